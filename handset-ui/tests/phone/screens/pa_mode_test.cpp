/* PA mode: the microphone on the loudspeaker while SND is held. */
#include "screens_fixture.h"

#include "evloop/evloop.h"
#include "phone/screens/screens.h"
#include "syscfg/syscfg.h"

using strings = std::vector<std::string>;

// Compared with the whole 'T' payload, so a changed line, markup letter or newline in either
// section fails the tests.
static const std::string PA_SCREEN =
    "disp\n<MPA MODE\n<MPress and hold SND to talk\n\nnotify\n<MPress END to exit PA Mode\n";

TEST_F(ScreensTest, PaModeTalksWhileSndIsHeld)
{
    setsyscfg("PA_MODE_ENABLE", "1");
    with_audio();
    ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    size_t from = packet_count();
    vopui_processPAMode_in_idle_state(&r.ui, "OnPAKeyPress", "a");
    EXPECT_EQ((strings{ PA_SCREEN }), screens(from));
    EXPECT_STREQ("PA_Mode_idle", state());

    key('S');
    // The list is exact and nothing cleared it since SetUp(), so it also shows that entering the
    // mode touches neither port: both switch only when SND goes down.
    EXPECT_EQ((strings{ "port 112 1", "port 80 10" }), screens_seen);
    EXPECT_STREQ("PA_Mode_talk", state());
    app_run_for(30000);                             /* talking has no time limit */
    EXPECT_STREQ("PA_Mode_talk", state());
    screens_seen.clear();
    key('A');
    EXPECT_EQ((strings{ "port 112 0", "port 80 0" }), screens_seen);
    EXPECT_STREQ("PA_Mode_idle", state());

    // 9000 + 1000 ms makes the ten seconds, counted from the release of SND; the 30 seconds of
    // talking before it do not count.
    app_run_for(9000);
    EXPECT_STREQ("PA_Mode_idle", state());
    app_run_for(1000);                              /* ten seconds without talking */
    EXPECT_STREQ("IDLE", state());
}

TEST_F(ScreensTest, PaModeEndsWithEndAndRefusesCalls)
{
    setsyscfg("PA_MODE_ENABLE", "1");
    with_audio();
    vopui_processPAMode_in_idle_state(&r.ui, "OnPAKeyPress", "a");
    // A call offered in PA mode is answered with "hu" at once and the state stays, in the idle
    // half and again in the talking half below.
    run("ci(12,Alice)");
    EXPECT_EQ("hu\n", reply());
    EXPECT_STREQ("PA_Mode_idle", state());
    key('S');
    run("ci(12,Alice)");
    EXPECT_EQ("hu\n", reply());
    EXPECT_STREQ("PA_Mode_talk", state());
    key('A');
    key('B');
    EXPECT_STREQ("IDLE", state());
}

TEST_F(ScreensTest, PaModeOnlyWhenEnabled)
{
    // The absent key has to come first: the later rows store a value, and nothing in the loop
    // takes it out again.
    const char *values[] = { nullptr, "0", "" };
    for (const char *v : values) {
        if (v)
            setsyscfg("PA_MODE_ENABLE", v);
        ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
        size_t from = packet_count();
        vopui_processPAMode_in_idle_state(&r.ui, "OnPAKeyPress", "a");
        EXPECT_STREQ("IDLE", state()) << (v ? v : "absent");
        EXPECT_TRUE(screens(from).empty());
    }
}

// Without with_audio() the record has no audio to switch, so no port line is recorded, yet SND
// must still move the state both ways.
TEST_F(ScreensTest, PaModeWithoutAudioStillRuns)
{
    setsyscfg("PA_MODE_ENABLE", "1");
    vopui_processPAMode_in_idle_state(&r.ui, "OnPAKeyPress", "a");
    key('S');
    EXPECT_STREQ("PA_Mode_talk", state());
    key('A');
    EXPECT_STREQ("PA_Mode_idle", state());
    EXPECT_TRUE(screens_seen.empty());
}
