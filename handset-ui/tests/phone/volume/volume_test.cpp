/* The three stored levels, STO, the display channel of the call screen's volume keys, and the
 * colour panel's up/down levels. */
#include "volume_fixture.h"

#include <algorithm>
#include <cstdio>

#include "evloop/evloop.h"
#include "phone/hold/hold.h"
#include "phone/volume/borrowed.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"

using namespace std::string_literals;

static std::string pkt(char type, const std::string &payload)
{
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

static std::string icon(int state)
{
    return pkt('B', std::string{ '\x03', (char)state });
}

static std::string level_screen(const char *title)
{
    return pkt('T', std::string("disp\n<S \n<M") + title +
                        "\n<M \n\nnotify\n<MPress STO to save\n<MPress CLR to exit\n");
}

using lines = std::vector<std::string>;

/* The volume screen and its icon go first; the state loaded again sends its panel word, and
 * the state's own entry and exit may add theirs (the call and idle screens hide the icon). */
static void expect_volume_screen(const lines &out, const char *title, int level, const char *word)
{
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(level_screen(title), out[0]);
    EXPECT_EQ(icon(level), out[1]);
    EXPECT_NE(out.end(), std::find(out.begin() + 2, out.end(), pkt('o', word)));
}

/* One key after the other in "IDLE", each row starting where the one before left the record. */
TEST_F(VolumeTest, LevelsGainsScreensAndClicks)
{
    r.ep_level = 5;
    ep_vol = vopui_gain(5);
    ASSERT_EQ(3, r.kt_level);
    ASSERT_EQ(-45, kt_vol);   /* start-up's formula */
    struct {
        const char *key;
        int         target;
        const char *store_key;
        const char *stored;
        const char *title;
        int         level;
        lines       calls;
    } rows[] = {
        /* the earpiece at 5: 'l' keeps 5; the click sounds on the ringer at the key-tone gain */
        { "l", 1, "EP_VOL", "5", "Earpiece Volume", 5,
          { "port 32 -11", "port 48 5", "port 32 -45", "tone 6" } },
        { "r", 1, "EP_VOL", "4", "Earpiece Volume", 4,
          { "port 32 -28", "port 48 5", "port 32 -45", "tone 6" } },
        /* 'G' turns the keys to the ringer and shows its level unchanged, stored again */
        { "G", 2, "RG_VOL", "3", "Ringer Volume", 3,
          { "port 32 -45", "port 48 5", "port 32 -45", "tone 6" } },
        { "l", 2, "RG_VOL", "4", "Ringer Volume", 4,
          { "port 32 -28", "port 48 5", "port 32 -45", "tone 6" } },
        /* the key tone: its own formula, and no gain port for the level itself */
        { "g", 4, "KT_VOL", "3", "Key Tone Volume", 3, { "port 48 5", "port 32 -39", "tone 6" } },
        { "l", 4, "KT_VOL", "4", "Key Tone Volume", 4, { "port 48 5", "port 32 -32", "tone 6" } },
        { "l", 4, "KT_VOL", "5", "Key Tone Volume", 5, { "port 48 5", "port 32 -25", "tone 6" } },
        { "l", 4, "KT_VOL", "5", "Key Tone Volume", 5, { "port 48 5", "port 32 -25", "tone 6" } },
        /* a key that is no level key shows the level again, unchanged */
        { "x", 4, "KT_VOL", "5", "Key Tone Volume", 5, { "port 48 5", "port 32 -25", "tone 6" } },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(std::string(w.key) + " -> " + w.stored);
        ASSERT_EQ(0, set_volume_in_idle_state(&r.ui, "OnLRKeyPress", w.key));
        EXPECT_EQ(w.target, r.vol_target);
        EXPECT_EQ(w.stored, store(w.store_key));
        EXPECT_EQ(w.calls, audio_calls());
        expect_volume_screen(fresh(0), w.title, w.level, "unlock");
        ASSERT_NE(nullptr, r.ui.state_name);
        EXPECT_STREQ("IDLE", r.ui.state_name);
        /* the click ends 100 ms later; the volume screen stays until the state's 2 s are up */
        app_run_for(100);
        EXPECT_EQ((lines{ "arrow_timeout" }), audio_calls());
        EXPECT_EQ(1900, app_next_timeout());
    }
    EXPECT_EQ(4, r.ep_level);
    EXPECT_EQ(4, r.rg_level);
    EXPECT_EQ(-28, ep_vol);
    EXPECT_EQ(-28, rg_vol);
    EXPECT_EQ(-25, kt_vol);
    /* every step was saved to the store's file, not only set in this process's view */
    syscfg_reload();
    EXPECT_EQ("5", store("KT_VOL"));
    EXPECT_EQ("4", store("RG_VOL"));
}

TEST_F(VolumeTest, LevelsStayWithinZeroToFive)
{
    struct {
        int         from;
        const char *key;
        int         to;
    } rows[] = {
        { 0, "r", 0 }, { 5, "l", 5 }, { 9, "l", 5 }, { 9, "r", 5 }, { -3, "r", 0 }, { -3, "x", 0 },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(std::to_string(w.from) + w.key);
        r.vol_target = 1;
        r.ep_level = w.from;
        set_volume2(&r, w.key);
        EXPECT_EQ(w.to, r.ep_level);
        EXPECT_EQ(std::to_string(w.to), store("EP_VOL"));
        EXPECT_EQ(vopui_gain(w.to), ep_vol);
    }
}

TEST_F(VolumeTest, ATargetOfNoLevelChangesNothing)
{
    r.vol_target = 3;
    ASSERT_EQ(0, set_volume2(&r, "l"));
    EXPECT_TRUE(audio_calls().empty());
    EXPECT_TRUE(fresh(0).empty());
    EXPECT_EQ("3", store("EP_VOL"));
}

/* While ringing the click carries the keep-sound flag, at the earpiece gain, and the ring's
 * sound and output are left alone. */
TEST_F(VolumeTest, TheClickWhileRingingKeepsTheRing)
{
    fake_audio.ringing = 1;
    r.ring_adjust = AUDIO_TONE_KEEP_SOUND;
    r.vol_target = 2;
    ASSERT_EQ(0, set_volume_in_ringing_state(&r.ui, "OnLRKeyPress", "l"));
    EXPECT_EQ((lines{ "port 32 -28", "port 32 -45", "tone 1073741830" }), audio_calls());
    EXPECT_STREQ("IN RINGING STATE", r.ui.state_name);   /* 1073741830 is 0x40000006 */
}

TEST_F(VolumeTest, StoSavesTheLevelOfTheTarget)
{
    struct {
        int         target;
        const char *working, *saved;
    } rows[] = {
        { 4, "KT_VOL", "SAVEKT_VOL" }, { 1, "EP_VOL", "SAVEEP_VOL" }, { 2, "RG_VOL", "SAVERG_VOL" },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.saved);
        ASSERT_EQ(0, setsyscfg(w.working, "1"));
        r.vol_target = w.target;
        ASSERT_EQ(0, save_volume(&r.ui, "OnSTOKeyPress", "Y"));
        syscfg_reload();   /* saved to the file */
        EXPECT_EQ("1", store(w.saved));
    }
    /* no level to save: nothing changes, and neither do the screen and the state */
    ASSERT_EQ(0, setsyscfg("EP_VOL", "2"));
    r.vol_target = 0;
    save_volume(&r.ui, "OnSTOKeyPress", "Y");
    EXPECT_EQ("1", store("SAVEEP_VOL"));
    EXPECT_TRUE(fresh(0).empty());
}

/* After a restart only the level saved with STO comes back: start-up copies the saved keys
 * over the working ones. */
TEST_F(VolumeTest, OnlyTheStoredLevelSurvivesARestart)
{
    set_volume_in_idle_state(&r.ui, "OnLRKeyPress", "l");   /* earpiece 4 */
    save_volume(&r.ui, "OnSTOKeyPress", "Y");
    set_volume_in_idle_state(&r.ui, "OnRgvolKeyPress", "G");
    set_volume_in_idle_state(&r.ui, "OnLRKeyPress", "l");   /* ringer 4, not saved */
    set_volume_in_idle_state(&r.ui, "OnKtvolKeyPress", "g");
    set_volume_in_idle_state(&r.ui, "OnLRKeyPress", "r");   /* key tone 2, not saved */
    ASSERT_EQ("4", store("RG_VOL"));

    syscfg_reload();   /* a new process's view of the store */
    vopui_struct fresh_record;
    init_vopui_struct(&fresh_record);
    EXPECT_EQ(4, fresh_record.ep_level);
    EXPECT_EQ(3, fresh_record.rg_level);
    EXPECT_EQ(3, fresh_record.kt_level);
    EXPECT_EQ(vopui_gain(4), ep_vol);
    EXPECT_EQ(vopui_gain(3), rg_vol);
    EXPECT_EQ("4", store("EP_VOL"));
    EXPECT_EQ("3", store("RG_VOL"));
    EXPECT_EQ("3", store("KT_VOL"));
    EXPECT_EQ(1, fresh_record.vol_target);
    vopui_release(&fresh_record);
}

TEST_F(VolumeTest, HideVolIconSendsStateFF)
{
    hide_vol_icon(&r);
    EXPECT_EQ((lines{ icon(0xFF) }), fresh(0));
}

/* In a call the volume screen goes out on a new display connection that covers the call
 * screen; a second key while it is up uses the same one; going back to channel 1 closes it. */
TEST_F(VolumeTest, TheCallScreensVolumeKeysDrawOnChannelTwo)
{
    ui_client_load_state(&r.ui, "IN CALLING STATE", nullptr, -1);
    fresh(0);
    int main_fd = r.ui.display_fd;
    ASSERT_EQ(0, set_volume_in_calling_state(&r.ui, "OnLRKeyPress", "r"));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    EXPECT_EQ(2, r.channel);
    EXPECT_NE(main_fd, r.ui.display_fd);
    expect_volume_screen(fresh(1), "Earpiece Volume", 2, "lock");
    EXPECT_TRUE(fresh(0).empty());
    EXPECT_STREQ("IN CALLING STATE", r.ui.state_name);

    app_run_for(1000);
    ASSERT_EQ(0, set_volume_in_calling_state(&r.ui, "OnLRKeyPress", "r"));
    fake_display_poll(&disp, 0);
    EXPECT_EQ(2u, disp.conns.size());
    expect_volume_screen(fresh(1), "Earpiece Volume", 1, "lock");
    EXPECT_TRUE(fresh(0).empty());

    ASSERT_EQ(0, change_channel(&r, 1));   /* what the call screen's redraw does */
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 1));
    EXPECT_EQ(main_fd, r.ui.display_fd);
}

TEST_F(VolumeTest, TheDiallingScreensVolumeKeysDrawOnChannelTwo)
{
    ASSERT_EQ(0, set_volume_in_dialing_state(&r.ui, "OnRgvolKeyPress", "G"));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    EXPECT_EQ(2, r.channel);
    expect_volume_screen(fresh(1), "Ringer Volume", 3, "lock");
    EXPECT_STREQ("AWAITING INPUT", r.ui.state_name);
    app_run_for(100);
    EXPECT_EQ(1900, app_next_timeout());
}

/* In the second call and the conference the screen is redrawn at once: the state comes back
 * with no wait, and its entry hides the icon again. */
TEST_F(VolumeTest, SecondCallAndConferenceRedrawAtOnce)
{
    struct {
        ui_handler  wrapper;
        const char *state;
    } rows[] = {
        { set_volume_in_another_calling_state, "ANOTHER CALLING" },
        { set_volume_in_conf_state, "IN CONFERENCE STATE" },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.state);
        ASSERT_EQ(0, w.wrapper(&r.ui, "OnLRKeyPress", "l"));
        EXPECT_STREQ(w.state, r.ui.state_name);
        EXPECT_EQ(0, r.vol_icon_shown);
        lines out = fresh(0);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(level_screen("Earpiece Volume"), out[0]);
        EXPECT_EQ(icon(4), out[1]);
        /* hidden by the old table's exit or the new one's entry, around the panel word */
        EXPECT_NE(out.end(), std::find(out.begin() + 2, out.end(), icon(0xFF)));
        EXPECT_EQ(0, app_next_timeout());
        r.ep_level = 3;
    }
}

/* ---- the colour panel's up/down keys ------------------------------------------------------- */

static const ui_state_row up_down_state[] = {
    { "OnUpDownKeyPress", tavrel_set_volume },
    { nullptr, nullptr },
};

TEST_F(VolumeTest, UpDownOnTheColourPanel)
{
    ui_client_load_state(&r.ui, "IN CALLING STATE", up_down_state, -1);
    fresh(0);
    struct {
        int         ringing;
        int         from;
        char        key;
        int         to;
        lines       calls;
        const char *text;
    } rows[] = {
        { 0, 0, 'd', 0, { "port 32 0" }, "SPEAKER: *" },
        { 0, 4, 'u', 5, { "port 32 5" }, "SPEAKER: ******" },
        { 0, 5, 'u', 5, { "port 32 5" }, "SPEAKER: ******" },
        { 1, 1, 'd', 0, { "port 32 0", "mute 2" }, "RING: *" },
        { 1, 0, 'd', 0, { "port 32 0", "mute 2" }, "RING: *" },
        { 1, 0, 'u', 1, { "port 32 1", "mute 0" }, "RING: **" },
    };
    bool first = true;
    for (const auto &w : rows) {
        SCOPED_TRACE(std::string(w.ringing ? "ringing " : "") + std::to_string(w.from) + w.key);
        fake_audio.ringing = w.ringing;
        (w.ringing ? fake_audio.ring_level : fake_audio.speaker_level) = w.from;
        key(w.key);
        if (first) {
            ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));   /* channel 3 beside channel 1 */
            first = false;
        }
        EXPECT_EQ(w.to, w.ringing ? fake_audio.ring_level : fake_audio.speaker_level);
        EXPECT_EQ(w.calls, audio_calls());
        /* a screen panod draws, the level's words on its second line */
        EXPECT_EQ((lines{ pkt('T', "disp\n<L \n<M"s + w.text + "\n") }), fresh(1));
        EXPECT_EQ(lines{}, fresh(0));
        EXPECT_EQ(1, r.vol_changed);
        EXPECT_EQ(3, r.channel);
    }
    fake_display_poll(&disp, 0);
    EXPECT_EQ(2u, disp.conns.size());   /* every key used the one second connection */
}

TEST_F(VolumeTest, UpDownChangesNothingOnTheTextPanels)
{
    r.owner.lcd_type = 1;
    ui_client_load_state(&r.ui, "IN CALLING STATE", up_down_state, -1);
    fresh(0);
    fake_audio.speaker_level = 2;
    key('u');
    key('d');
    EXPECT_EQ(2, fake_audio.speaker_level);
    EXPECT_TRUE(audio_calls().empty());
    EXPECT_TRUE(fresh(0).empty());
    EXPECT_EQ(0, r.vol_changed);
    EXPECT_EQ(1, r.channel);
    EXPECT_EQ(-1, app_next_timeout());   /* no saving is due */
    fake_display_poll(&disp, 0);
    EXPECT_EQ(1u, disp.conns.size());
}

/* Whether the call screens' store writer is linked in: until that concern lands its stand-in
 * writes nothing.  The probe's zeros differ from every level the test then saves. */
static bool levels_writer_linked()
{
    save_volume_and_gray(0, 0, 0, 0);
    const char *v = getsyscfg("speaker");
    return v && std::string(v) == "0";
}

/* The levels are saved 1 s after the LAST key, and then the second connection is closed. */
TEST_F(VolumeTest, TheColourPanelsLevelsAreSavedOneSecondAfterTheLastKey)
{
    bool writer = levels_writer_linked();
    ui_client_load_state(&r.ui, "IN CALLING STATE", up_down_state, -1);
    fake_audio.speaker_level = 1;
    fake_audio.handset_level = 2;
    fake_audio.ring_level = 3;
    fake_audio.gray_level = 1;
    key('u');
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    app_run_for(600);
    key('u');
    app_run_for(999);
    fake_display_poll(&disp, 0);
    EXPECT_GE(disp.conns[1].fd, 0) << "closed before its second";
    EXPECT_EQ(3, r.channel);
    app_run_for(1);
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 1));
    EXPECT_EQ(3, fake_audio.speaker_level);
    if (writer) {
        EXPECT_EQ("3", store("speaker"));
        EXPECT_EQ("2", store("handset"));
        EXPECT_EQ("3", store("ring"));
        EXPECT_EQ("1", store("gray"));
    }
}
