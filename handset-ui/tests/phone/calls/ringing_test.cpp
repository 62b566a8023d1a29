/* The ringing screen, its keys and answering. */
#include "calls_fixture.h"

#include "audio/dsp.h"
#include "base/devpath.h"
#include "phone/screens/screens.h"
#include "vop/vopinfo.h"
#include "voicedsp/voicedsp.h"

#include <fstream>
#include <sstream>

TEST_F(CallsTest, RingingScreenShowsTheCaller)
{
    static const struct {
        int         lcd;
        const char *caller;
        const char *screen;
        const char *call_text;
    } cases[] = {
        /* a two-character number is an extension */
        { 3, "12,Bob)", "disp\n<SExtension 12\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
          "Bob 12" },
        { 3, "1002,Alice)",
          "disp\n<SAlice\n<S1002\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
          "Alice 1002" },
        { 3, ",Bob)", "disp\n<SUNKNOWN\n<S\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
          "UNKNOWN " },
        { 3, "123,)", "disp\n<SGUEST\n<S123\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
          "GUEST 123" },
        { 0, "1002,Alice)", "INCOMING CALL:\nAlice 1002", "Alice 1002" },
        { 1, "12,Bob)", "INCOMING CALL:\nBob 12", "Bob 12" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caller);
        r.owner.lcd_type = c.lcd;
        snprintf(r.call_time, sizeof r.call_time, "01:02:03");
        ring(c.caller);
        auto pk = new_packets();
        ASSERT_EQ(2u, pk.size());
        EXPECT_EQ(c.screen, pk[0].substr(5));
        EXPECT_EQ("o0004lock", pk[1]);   /* the ringing state is loaded after the screen */
        EXPECT_STREQ(c.call_text, r.call_text);
        EXPECT_STREQ("00:00:00", r.call_time);
        EXPECT_EQ("IN RINGING STATE", state());
        EXPECT_EQ(in_ringing_state, r.ui.state_table);
        EXPECT_EQ(1, enable_speaker);
        EXPECT_EQ(CALLS_RING_ADJUST, r.ring_adjust);
        ui_client_load_state(&r.ui, "TEST", call_end_wait_state, -1);
        EXPECT_EQ(0, enable_speaker);   /* leaving the ringing table */
        EXPECT_EQ(0, r.ring_adjust);
        new_packets();
    }
}

/* The daemon's "ci(" word at rest with a 200-character caller, longer than both its fields: the
 * number is cut to 63 characters and the name to 127, and the text panels' screen to 127. */
TEST_F(CallsTest, ALongCallerFromTheDaemonIsCut)
{
    const std::string number(70, '1'), name(128, 'a');
    const std::string word = "ci(" + number + "," + name + ")";   /* a line fits 254 */
    for (int lcd : { 3, 1 }) {
        SCOPED_TRACE(lcd);
        r.owner.lcd_type = lcd;
        ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
        new_packets();
        vopinfo_run_lines(&r, word.data(), word.size());
        app_run_for(0);
        EXPECT_EQ("IN RINGING STATE", state());
        EXPECT_EQ(std::string(63, '1'), r.cid_number);
        EXPECT_EQ(std::string(127, 'a'), r.cid_name);
        std::vector<std::string> screens = new_screens();
        ASSERT_FALSE(screens.empty());
        if (lcd == 3)
            EXPECT_EQ("disp\n<S" + std::string(127, 'a') + "\n<S" + std::string(63, '1') +
                          "\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
                      screens.back());
        else
            EXPECT_EQ("INCOMING CALL:\n" + std::string(127 - 15, 'a'), screens.back());
    }
}

TEST_F(CallsTest, RingingTurnsDtmfDetectionOn)
{
    with_audio();
    ring("12,Bob)");
    EXPECT_EQ(std::vector<std::string>{ "enable_dtmf 1" }, calls_seen);
}

/* Answering reads the ACP pin through the audio record; without one the call is still taken. */
TEST_F(CallsTest, SndWithoutAudioRecordStillAnswers)
{
    ring("12,Bob)");
    replies();
    ASSERT_EQ(nullptr, r.owner.audio);
    event("OnEnterKeyPress", "S");
    EXPECT_EQ(std::vector<std::string>{ "hd" }, replies());
    EXPECT_EQ("IN RINGING STATE", state());   /* the daemon's callstate moves it on */
}

/* The pin and the path are the DSP's: another back end keeps its path and still answers. */
TEST_F(CallsTest, SndOnAnotherBackEndLeavesThePath)
{
    with_audio();
    ring("12,Bob)");
    replies();
    calls_seen.clear();
    acp_out = 1;
    event("OnEnterKeyPress", "S");
    EXPECT_EQ(std::vector<std::string>{ "hd" }, replies());
    EXPECT_TRUE(calls_seen.empty());
    EXPECT_EQ(1, acp_out);   /* no pin was read and no DSP path chosen */
}

TEST_F(CallsTest, SndPicksTheVoicePathByTheAcpPin)
{
    with_dsp();
    static const struct { int pin; int acp; const char *afe; } cases[] = {
        { 0, 1, "afe 1" },   /* low: the external ACP audio */
        { 1, 0, "afe 9" },   /* high: the handset path (selector 9 without side tone) */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pin);
        voicedsp_host_switch("pin 34 " + std::to_string(c.pin));
        acp_out = -1;
        ring("12,Bob)");
        replies();
        std::ifstream before(devpath("/var/vpdsp/ctl.log"));
        std::stringstream b;
        b << before.rdbuf();
        size_t mark = b.str().size();
        event("OnEnterKeyPress", "S");
        EXPECT_EQ(c.acp, acp_out);
        EXPECT_EQ(std::vector<std::string>{ "hd" }, replies());
        std::ifstream after(devpath("/var/vpdsp/ctl.log"));
        std::stringstream a;
        a << after.rdbuf();
        std::string added = a.str().substr(mark);
        EXPECT_NE(std::string::npos, added.find("gpio read 34 -> " + std::to_string(c.pin))) << added;
        EXPECT_NE(std::string::npos, added.find(c.afe)) << added;
    }
}

TEST_F(CallsTest, OnlySndAnswers)
{
    in_call();
    for (const char *key : { "t", "f", "s" })
        event("OnTransferKeyPress", key);
    EXPECT_TRUE(replies().empty());
    event("OnEnterKeyPress", "S");
    EXPECT_EQ(std::vector<std::string>{ "hd" }, replies());
}

TEST_F(CallsTest, EndOrCallRecordWhileRingingRefuses)
{
    for (const char *ev : { "OnESCKeyPress", "OnCDR" }) {
        SCOPED_TRACE(ev);
        ring("12,Bob)");
        replies();
        event(ev, "B");
        EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
        EXPECT_EQ("IDLE", state());
        ui_client_load_state(&r.ui, "TEST", call_end_wait_state, -1);
    }
}

TEST_F(CallsTest, RingVolumeKeysChooseTheLevelAndTheScreenComesBack)
{
    ring("1002,Alice)");
    /* Each key from the ringing screen: the first one opens the volume screen, whose table
     * takes only the level keys, so the ringing screen comes back before the next. */
    event("OnRgvolKeyPress", "G");
    EXPECT_EQ(2, r.vol_target);
    EXPECT_EQ(adjust_volume_in_ringing_state, r.ui.state_table);
    ui_client_load_state(&r.ui, CALLS_RINGING, in_ringing_state, -1);
    event("OnKtvolKeyPress", "g");
    EXPECT_EQ(4, r.vol_target);
    ui_client_load_state(&r.ui, CALLS_RINGING, in_ringing_state, -1);
    event("OnLRKeyPress", "l");
    EXPECT_EQ(2, r.vol_target);
    new_packets();

    /* The volume table stands in under the ringing name; CLR gives the ringing screen back. */
    ui_client_load_state(&r.ui, CALLS_RINGING, adjust_volume_in_ringing_state, 2);
    EXPECT_EQ(1, enable_speaker);
    EXPECT_EQ(CALLS_RING_ADJUST, r.ring_adjust);
    new_packets();
    event("OnCancelKeyPress", "C");
    EXPECT_EQ(in_ringing_state, r.ui.state_table);
    EXPECT_EQ(std::vector<std::string>{
                  "disp\n<SAlice\n<S1002\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n" },
              new_screens());

    /* And so does the volume screen's timeout. */
    ui_client_load_state(&r.ui, CALLS_RINGING, adjust_volume_in_ringing_state, 2);
    run_for(1999);
    EXPECT_EQ(adjust_volume_in_ringing_state, r.ui.state_table);
    run_for(1);
    EXPECT_EQ(in_ringing_state, r.ui.state_table);
    EXPECT_EQ("IN RINGING STATE", state());
    EXPECT_EQ(1, enable_speaker);
}
