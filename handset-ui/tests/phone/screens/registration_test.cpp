/* The start-up state and the registration screens, with the daemon's words as they come. */
#include "screens_fixture.h"

#include <algorithm>
#include <fstream>

#include "evloop/evloop.h"
#include "phone/screens/screens.h"
#include "syscfg/syscfg.h"

using strings = std::vector<std::string>;

static const std::string WAITING =
    "disp\n<MWaiting for\n<MSystem Availability...\n\nnotify\n<MSetup Menu: Press FCN 4\n";
static const std::string UNABLE =
    "disp\n<LUnable\n<MTo Register\n\nnotify\n<MSetup Menu: Press FCN 4\n";
static const std::string DIAL_9_ACP =
    "disp\n<S  To Call USA/Canada,  \n<SDial 9+1+XXX+XXX+XXXX\n<STo Call Outside USA/Canada,\n"
    "<SDial 9+Country Code+Number\n<S                                    \n"
    "<SOr Dial Extension Number\n<S         ACP         \n\nnotify\n<LSetup Menu: Press FCN 4\n";

/* A call screen's state: END releases the line. */
static int end_call(ui_client *ctx, const char *, const char *)
{
    // The handler is given only &r.ui, so the cast relies on ui standing at the very start of
    // vopui_struct.
    hand_up(reinterpret_cast<vopui_struct *>(ctx));
    return 0;
}
// Stands for a call screen with END as its one key; the null row closes the table.
static const ui_state_row call_state[] = {
    { "OnESCKeyPress", end_call },
    { nullptr, nullptr },
};

TEST_F(ScreensTest, RsipWithoutSvrdForTenSecondsIsUnableToRegister)
{
    with_audio();
    ui_client_load_state(&r.ui, "START UP", startup_state, -1);
    run("SVRD");
    // Lets that draw happen before the packets are counted; otherwise its text would turn up in
    // screens(from) beside the waiting screen.
    app_run_for(1);                                /* the idle screen's first draw */
    ASSERT_STREQ("IDLE", state());
    size_t from = packet_count();
    run("RSIP");
    strings p = packets(from);
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ("W0000", p[0]);                      /* the wallpaper first, then the text */
    EXPECT_EQ((strings{ WAITING }), screens(from));
    EXPECT_STREQ("IDLE", state());                 /* idle, shown waiting */

    // The fixture's registration timer is 10000 ms: after 9000 nothing new may be drawn, and the
    // next 1000 bring the second screen and the fall back to start-up.
    app_run_for(9000);
    EXPECT_EQ((strings{ WAITING }), screens(from));
    app_run_for(1000);
    EXPECT_EQ((strings{ WAITING, UNABLE }), screens(from));
    EXPECT_STREQ("START UP", state());
    app_run_for(5000);                             /* start-up retries the audio, no redraw */
    EXPECT_EQ((strings{ WAITING, UNABLE }), screens(from));
    EXPECT_STREQ("START UP", state());
}

// SVRD comes at 5 of the 10 seconds. The 30 seconds after it run well past the moment the timer
// would have expired, so a timer left running would show up as the UNABLE screen or a change of
// state.
TEST_F(ScreensTest, SvrdWithinTenSecondsStopsTheRegistrationTimer)
{
    with_audio();
    ui_client_load_state(&r.ui, "START UP", startup_state, -1);
    size_t from = packet_count();
    run("RSIP");
    app_run_for(5000);
    run("SVRD");
    EXPECT_STREQ("IDLE", state());
    EXPECT_EQ(1, r.registered);
    app_run_for(30000);
    strings s = screens(from);
    // The number of redraws is left open; only the order is fixed, the waiting text once and
    // nothing but the registered text after it.
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(WAITING, s[0]);
    for (size_t i = 1; i < s.size(); i++)          /* registered, then the idle screen's redraw */
        EXPECT_EQ(DIAL_9_ACP, s[i]) << i;
    EXPECT_STREQ("IDLE", state());
}

// Calls show_svrd_info() directly, with no state loaded. PBX mode '2' selects the "00" text, 0 and
// '1' the "9" text; the PA setting only changes the word in the last line of the text.
TEST_F(ScreensTest, RegisteredScreenByPbxModeAndPaWord)
{
    struct row {
        char        pbx;
        const char *pa;       /* PA_MODE_ENABLE, nullptr: absent */
        int         lcd;
        std::string want;
    };
    const std::string dial_00 =
        "disp\n<S  To Place a Call,  \n<SDial 00+Country Code+Number\n<S  To Call USA/Canada,  \n"
        "<SDial 00+1++XXX+XXX+XXX\n<S                                    \n"
        "<SOr Dial Extension Number\n<S         %s         \n\nnotify\n<LSetup Menu: Press FCN 4\n";
    // Takes the text by value, so the template keeps its "%s" for the next row; the 2 is the
    // length of "%s".
    auto with = [](std::string text, const std::string &word) {
        return text.replace(text.find("%s"), 2, word);
    };
    // Turns the finished constant back into a template, so that both dialling texts get their word
    // through the same helper.
    std::string dial_9 = DIAL_9_ACP;
    dial_9.replace(dial_9.find("ACP"), 3, "%s");
    const row rows[] = {                           /* the key absent first: it cannot go again */
        { '2', nullptr, 3, with(dial_00, "ACP") },
        { 0, nullptr, 0, with(dial_9, "ACP") },
        { '2', "1", 3, with(dial_00, "PA") },
        { '1', "1", 3, with(dial_9, "PA") },
        { 0, "10", 3, with(dial_9, "PA") },        /* the first character decides */
        { 0, "0", 3, with(dial_9, "ACP") },
        { '2', "1", 1, with(dial_00, "PA") },      /* the text panels get the same text */
    };
    for (const row &c : rows) {
        r.pbx_mode = c.pbx;
        r.owner.lcd_type = c.lcd;
        if (c.pa)
            setsyscfg("PA_MODE_ENABLE", c.pa);
        size_t from = packet_count();
        show_svrd_info(&r);
        EXPECT_EQ((strings{ c.want }), screens(from)) << c.pbx << " " << (c.pa ? c.pa : "-");
    }
}

// A registration lost and regained during a call may change the LED, the flag and the stored
// GK_REG, but must not draw over the call.
TEST_F(ScreensTest, RegistrationFlapInACallKeepsTheCallScreen)
{
    with_audio();
    ui_client_load_state(&r.ui, "START UP", startup_state, -1);
    run("SVRD");
    ui_client_load_state(&r.ui, "IN CALLING STATE", call_state, -1);
    ui_client_display(&r.ui, "disp\n<S12\n<LBob\n");
    // Counted after the call's own text was sent, so every later 'T' or 'W' packet would be the
    // registration drawing over it.
    size_t from = packet_count();

    run("RSIP");
    EXPECT_EQ(0, r.registered);
    EXPECT_TRUE(screens_seen.size() >= 1 && screens_seen[0] == "network_led 1");
    app_run_for(10000);                            /* the timer runs out in the call */
    run("SVRD");
    EXPECT_EQ(1, r.registered);
    // The second flap is short: SVRD after 3 of the 10 seconds has to stop the timer, and the 20
    // seconds that follow would reveal one still running.
    run("RSIP");
    app_run_for(3000);
    run("SVRD");
    app_run_for(20000);
    for (const std::string &p : packets(from))
        EXPECT_TRUE(p[0] != 'T' && p[0] != 'W') << p;
    EXPECT_STREQ("IN CALLING STATE", state());
    EXPECT_STREQ("REGISTERED", getsyscfg("GK_REG"));

    key('B');                                      /* END still ends the call */
    EXPECT_EQ("hu\n", reply());

    // The timeout of 0 makes the idle state draw on the next turn of the loop, hence the one
    // millisecond below. Up to here no text was sent since from, so the last screen can only be
    // the idle state's.
    ui_client_load_state(&r.ui, "IDLE", idle_state, 0);   /* the call's end */
    app_run_for(1);
    ASSERT_FALSE(screens(from).empty());
    EXPECT_EQ(DIAL_9_ACP, screens(from).back());
    EXPECT_STREQ("IDLE", state());
}

/* The same flap in the call screens themselves: a call rung in, answered by SND and drawn by
 * the daemon's callstate.  Every screen while it lasts is the call's, END releases the call
 * and the daemon's idle then shows the registered screen. */
TEST_F(ScreensTest, RegistrationFlapKeepsTheAnsweredCall)
{
    with_audio();
    ui_client_load_state(&r.ui, "START UP", startup_state, -1);
    run("SVRD");
    ASSERT_STREQ("IDLE", state());
    run("ci(12,Bob)");
    ASSERT_STREQ("IN RINGING STATE", state());
    key('S');
    EXPECT_EQ("hd\n", reply());
    run("callstate 12,Bob,65");
    ASSERT_STREQ("IN CALLING STATE", state());
    // Taken once the call screen is up, so that the ringing and answering screens are not held
    // against the checks below.
    size_t from = packet_count();

    run("RSIP");
    app_run_for(10000);                            /* the timer runs out in the call */
    run("SVRD");
    run("RSIP");
    app_run_for(3000);
    run("SVRD");
    app_run_for(2000);
    EXPECT_STREQ("IN CALLING STATE", state());
    EXPECT_STREQ("REGISTERED", getsyscfg("GK_REG"));
    // Here the call redraws itself, so the absence of text proves nothing; each text is checked
    // for the call's own line instead, and the wallpaper must stay away altogether.
    strings shown = screens(from);
    ASSERT_FALSE(shown.empty());                   /* the call's clock went on */
    for (const std::string &t : shown)
        EXPECT_NE(std::string::npos, t.find("<MCall In Progress")) << t;
    for (const std::string &p : packets(from))
        EXPECT_NE('W', p[0]) << p;

    key('B');                                      /* END */
    EXPECT_EQ("hu\n", reply());
    // END alone only sends "hu"; it is the daemon's word that brings the idle state back.
    run("idle");
    app_run_for(1);
    EXPECT_STREQ("IDLE", state());
    ASSERT_FALSE(screens(from).empty());
    EXPECT_EQ(DIAL_9_ACP, screens(from).back());
}

// Both flags are needed for the registered text: with either one at 0 the idle state still loads,
// but shows the waiting text.
TEST_F(ScreensTest, IdleScreenWaitsForAudioAndRegistration)
{
    struct row {
        int         audio_ready, registered;
        std::string want;
    } rows[] = {
        { 0, 1, WAITING },
        { 1, 0, WAITING },
        { 1, 1, DIAL_9_ACP },
    };
    for (const row &c : rows) {
        r.owner.audio_ready = c.audio_ready;
        r.registered = c.registered;
        // Set to something other than the expected 1, so that the check below proves the idle
        // state put it back.
        r.vol_target = 2;
        size_t from = packet_count();
        ui_client_load_state(&r.ui, "IDLE", idle_state, 0);
        app_run_for(1);
        EXPECT_EQ((strings{ c.want }), screens(from)) << c.audio_ready << c.registered;
        EXPECT_STREQ("IDLE", state());
        EXPECT_EQ(1, r.vol_target);
        EXPECT_EQ(-1, app_next_timeout());          /* reloaded without a timeout */
        // The unlock packet is looked for anywhere among the packets, as its place between the
        // others is not part of the rule.
        strings p = packets(from);
        EXPECT_NE(p.end(), std::find(p.begin(), p.end(), "o0006unlock"));
    }
}

TEST_F(ScreensTest, StartUpRetriesTheAudioEverySecond)
{
    // With a timeout of 0 the first try at the audio is due at once, and app_run_for(0) runs it
    // without moving the clock; the next is then a full 1000 ms away.
    ui_client_load_state(&r.ui, "START UP", startup_state, 0);
    app_run_for(0);
    EXPECT_STREQ("START UP", state());
    EXPECT_EQ(1000, app_next_timeout());
    EXPECT_EQ(0, r.owner.audio_ready);              /* no voice DSP yet */
    app_run_for(3000);
    EXPECT_EQ(0, r.owner.audio_ready);

    // The two device files are what the retry was lacking. One more second gives exactly one more
    // try, which succeeds, and the state stays START UP because registration is still to come.
    dir.sub("dev/");
    std::ofstream(dir.path + "/dev/vpdspctl").put('\0');
    std::ofstream(dir.path + "/dev/vpdsp").put('\0');
    app_run_for(1000);
    EXPECT_EQ(1, r.owner.audio_ready);
    EXPECT_STREQ("START UP", state());
}

TEST_F(ScreensTest, SndHeldOnStartUpSetsNetworkVisa)
{
    // Loaded with -1, so no audio retry runs; the setting follows the key alone, "1" on the press
    // and "0" on the release.
    ui_client_load_state(&r.ui, "START UP", startup_state, -1);
    key('S');
    ASSERT_NE(nullptr, getsyscfg("NETWORK_VISA"));
    EXPECT_STREQ("1", getsyscfg("NETWORK_VISA"));
    key('A');
    EXPECT_STREQ("0", getsyscfg("NETWORK_VISA"));
}
