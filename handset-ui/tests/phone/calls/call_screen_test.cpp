/* The call screen, its duration, mute and the keys of a call. */
#include "calls_fixture.h"

#include "phone/calls/borrowed.h"
#include "syscfg/syscfg.h"

// The whole panel text is compared byte for byte. With GUEST and 12 filled in it is 107 bytes
// long, which is the T0107 that MuteInTheCall expects on the wire, so a change of wording here
// changes that number too.
static const char *OLED_CALL =
    "disp\n<M%s\n<M%s\n<MCall In Progress\n\nnotify\n<MPress HLD to hold\n<Mor more options\n"
    "<MPress END to end call\n";
// The muted form puts the unmute key where the hold and options hints were. The blanks that centre
// its two middle lines are part of the comparison.
static const char *OLED_MUTED =
    "disp\n<M%s\n<M%s\n<M    Call In Progress    \n<M      MICROPHONE MUTE     \n\n"
    "notify\n<MPress FCN 6 to\n<Menable microphone\n<MPress END to end call\n";

// snprintf cuts at 511 characters, well above the 107 of the usual screen; a far longer name or
// number would shorten the expected text without a warning.
static std::string oled(const char *fmt, const char *name, const char *number)
{
    char t[512];
    snprintf(t, sizeof t, fmt, name, number);
    return t;
}

// One callstate has to fill the record, load the calling state and draw exactly one screen.
// event() runs the loop for 0 ms only, so a screen that waited for a later timer would fail the
// first check.
TEST_F(CallsTest, CallstateDrawsTheCallScreenAtOnce)
{
    ring("12,Bob)");
    // Drops what the ringing drew, so that the comparison below holds the call screen alone.
    new_packets();
    event("OnUpdateCallInfo", "12,Bob,65");
    EXPECT_STREQ("00:01:05", r.call_time);
    // 65 s is drawn as 00:01:05 and the redraw then counts one on, so the field already holds the
    // 66 for the next redraw.
    EXPECT_EQ(66, r.call_secs);
    EXPECT_STREQ("12", r.call_text);
    EXPECT_EQ("IN CALLING STATE", state());
    EXPECT_EQ(0, enable_speaker);
    /* the number alone is the call text: it has no name part */
    EXPECT_EQ(std::vector<std::string>{ oled(OLED_CALL, "GUEST", "12") }, new_screens());
    EXPECT_STREQ("GUEST", r.cid_name);
    EXPECT_STREQ("12", r.cid_number);

    /* The next word redraws with the new duration; without one the screen stays. */
    run_for(60000);
    EXPECT_TRUE(new_screens().empty());
    // 3725 s is 1 h, 2 min and 5 s. The daemon's count replaces the local one rather than adding
    // to it.
    event("OnUpdateCallInfo", "12,Bob,3725");
    EXPECT_STREQ("01:02:05", r.call_time);
    EXPECT_EQ(3726, r.call_secs);

    /* The longest count the daemon can give stops there instead of wrapping. */
    event("OnUpdateCallInfo", "12,Bob,2147483647");
    // 2147483647 s is 596523 h, 14 min and 7 s, so the hours take more than two digits. The usual
    // step of one is not taken here, as it would overflow an int.
    EXPECT_STREQ("596523:14:07", r.call_time);
    EXPECT_EQ(2147483647, r.call_secs);
}

// Text that cannot be split at two commas leaves the number from the last good callstate in place,
// yet the screen is still drawn once and the duration moves on by one.
TEST_F(CallsTest, CallstateWithoutTwoCommasKeepsTheTextAndRedraws)
{
    in_call("1002,Alice,10");
    for (const char *bad : { "1003,Carol", "garbage", "" }) {
        SCOPED_TRACE(bad);
        int secs = r.call_secs;
        event("OnUpdateCallInfo", bad);
        EXPECT_STREQ("1002", r.call_text);
        EXPECT_EQ(secs + 1, r.call_secs);   /* the redraw counts on */
        EXPECT_EQ(std::vector<std::string>{ oled(OLED_CALL, "GUEST", "1002") }, new_screens());
    }
}

// The two plain panel types take one text without OLED markup. Type 0 adds a last line for mute,
// pending call or hands-free; type 1 leaves that line out whatever the flags say.
TEST_F(CallsTest, PlainCallScreens)
{
    static const struct {
        int         lcd;
        int         muted;
        const char *scri;
        int         hands_free;
        const char *screen;
    } cases[] = {
        { 0, 0, "", 0, "CONNECT WITH:\n12\n00:01:05\n\n" },
        { 1, 0, "  CALL PENDING", 0, "CONNECT WITH:\n12\n00:01:05\n  CALL PENDING\n" },
        { 0, 1, "", 0, "CONNECT WITH:\n12\n00:01:05\n\nMUTE ON  " },
        { 0, 1, "  CALL PENDING", 0, "CONNECT WITH:\n12\n00:01:05\n\nMUTE ON   CALL PENDING " },
        { 1, 1, "", 0, "CONNECT WITH:\n12\n00:01:05\n\n" },   /* type 1 shows no mute text */
        { 0, 0, "", 1, "CONNECT WITH:\n12\n00:01:05\n\nHANDFREE" },
        { 1, 0, "", 1, "CONNECT WITH:\n12\n00:01:05\n\n" },
    };
    // The muted flag is read from the audio record, so the mute rows need one in place.
    with_audio();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        r.owner.lcd_type = c.lcd;
        fake_audio.muted = c.muted;
        r.hands_free = c.hands_free;
        snprintf(r.scri_text, sizeof r.scri_text, "%s", c.scri);
        // Ringing again for each row gives a fresh call on the panel type just set; its own screen
        // is thrown away before the callstate is sent.
        ring("12,Bob)");
        new_packets();
        event("OnUpdateCallInfo", "12,Bob,65");
        EXPECT_EQ(std::vector<std::string>{ c.screen }, new_screens());
    }
}

// Both limits show in one screen: of the 100 digits 63 are kept, and the whole text stops at 127.
// The checked head is 14 + 63 + 10 = 87 characters, which leaves 40 for the text after the
// duration.
TEST_F(CallsTest, PlainCallScreenIsCutTo127)
{
    r.owner.lcd_type = 0;
    std::string number(100, '7');
    in_call((number + ",Bob,1").c_str());
    // 200 characters are far more than the 40 that still fit, so the cut is sure to fall inside
    // this text.
    memset(r.scri_text, 'S', 200);
    r.scri_text[200] = '\0';
    // The callstate gave 1 s and its redraw counted on, so this redraw shows 00:00:02.
    event("OnCancelKeyPress", "C");
    auto s = new_screens();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(127u, s[0].size());
    EXPECT_EQ("CONNECT WITH:\n" + std::string(63, '7') + "\n00:00:02\n", s[0].substr(0, 87));
}

// Muting sends its icon first, before the redraw, so that the panel follows the key at once. The
// redraw of a muted call sends the icon a second time, while the redraw after unmuting sends none;
// hence two icon packets in the first half and one in the second.
TEST_F(CallsTest, MuteInTheCall)
{
    with_audio();
    in_call();
    event("OnMuteKeyPress", "E");
    EXPECT_EQ(1, fake_audio.muted);
    EXPECT_EQ(std::vector<std::string>{ "mute 1" }, calls_seen);
    auto pk = new_packets();
    ASSERT_FALSE(pk.empty());
    EXPECT_EQ(mute_icon_packet(1), pk[0]);
    std::vector<std::string> screens, icons;
    // A packet is a type letter, four digits of length and the payload, so the text starts at
    // offset 5.
    for (const auto &p : pk) {
        if (p[0] == 'T')
            screens.push_back(p.substr(5));
        if (p[0] == 'B')
            icons.push_back(p);
    }
    EXPECT_EQ(std::vector<std::string>{ oled(OLED_MUTED, "GUEST", "12") }, screens);
    EXPECT_EQ(std::vector<std::string>(2, mute_icon_packet(1)), icons);   /* toggle and redraw */
    EXPECT_EQ("IN CALLING STATE", state());

    calls_seen.clear();
    event("OnMuteKeyPress", "E");
    EXPECT_EQ(0, fake_audio.muted);
    EXPECT_EQ(std::vector<std::string>{ "mute 0" }, calls_seen);
    pk = new_packets();
    /* the icon, then the redraw: the state's panel word, the screen, the state again */
    EXPECT_EQ((std::vector<std::string>{ mute_icon_packet(0), "o0004lock",
                                         "T0107" + oled(OLED_CALL, "GUEST", "12"), "o0004lock" }),
              pk);
}

// The handlers are called directly, without the event lookup, so that they all start from the same
// neutral state and only the state they load tells them apart. The last row loads nothing and must
// leave both name and table as they were.
TEST_F(CallsTest, MuteKeysRedrawTheirOwnStates)
{
    static const struct {
        ui_handler          handler;
        const char         *name;
        const ui_state_row *table;
    } cases[] = {
        { mutekey_pressed_in_idle_state, "IDLE", idle_state },
        { mutekey_pressed_in_calling_state, "IN CALLING STATE", in_calling_state },
        { mutekey_pressed_in_another_calling_state, "ANOTHER CALLING", another_call_in_progress_state },
        { mutekey_pressed_in_input_state, "AWAITING INPUT", awaiting_input_state },
        { mutekey_pressed, "TEST", call_end_wait_state },   /* the hold screens stay as they are */
    };
    with_audio();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ui_client_load_state(&r.ui, "TEST", call_end_wait_state, -1);
        new_packets();
        calls_seen.clear();
        // The flag is not reset between rows, so the handlers meet it off and on by turns and both
        // directions of the toggle are covered.
        int before = fake_audio.muted;
        c.handler(&r.ui, "OnMuteKeyPress", "E");
        EXPECT_EQ(!before, fake_audio.muted);
        EXPECT_EQ(std::vector<std::string>{ "mute " + std::to_string(!before) }, calls_seen);
        EXPECT_EQ(mute_icon_packet(!before), new_packets().at(0));
        EXPECT_EQ(c.name, state());
        EXPECT_EQ(c.table, r.ui.state_table);
    }
}

// Without an audio record there is nothing to mute: no icon may go out, and the redraw shows the
// unmuted screen.
TEST_F(CallsTest, MuteWithoutAudioRecordOnlyRedraws)
{
    in_call();
    event("OnMuteKeyPress", "E");
    std::vector<std::string> screens;
    for (const auto &p : new_packets()) {
        EXPECT_NE('B', p[0]) << p;
        if (p[0] == 'T')
            screens.push_back(p.substr(5));
    }
    EXPECT_EQ(std::vector<std::string>{ oled(OLED_CALL, "GUEST", "12") }, screens);
}

// The audio is touched only when it was muted, but the icon goes out even when it was not, so a
// panel still showing the icon is put right.
TEST_F(CallsTest, MuteOffSendsTheIconOffInEveryCase)
{
    with_audio();
    fake_audio.muted = 1;
    mute_off(&r);
    EXPECT_EQ(0, fake_audio.muted);
    EXPECT_EQ(std::vector<std::string>{ "mute 0" }, calls_seen);
    EXPECT_EQ(std::vector<std::string>{ mute_icon_packet(0) }, new_packets());
    calls_seen.clear();
    mute_off(&r);
    EXPECT_TRUE(calls_seen.empty());
    EXPECT_EQ(std::vector<std::string>{ mute_icon_packet(0) }, new_packets());
}

// The whole string must be digits, # or *, and an empty one passes. The byte b5 is negative where
// char is signed, which a lookup by plain char would get wrong.
TEST_F(CallsTest, DialText)
{
    static const struct { const char *text; int ok; } cases[] = {
        { "5", 1 }, { "#", 1 }, { "*", 1 }, { "0123456789*#", 1 }, { "", 1 },
        { "A", 0 }, { "5x", 0 }, { " 5", 0 }, { "\xb5", 0 }, { "D", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ok, is_dial_text(c.text));
    }
}

// Two settings act independently: kt_level decides whether the key is heard locally (0 is silent),
// INBAND_DTMF whether it is also sent to the daemon. With in-band on, nothing is sent; with it off
// or not set, the key goes out as a reply.
TEST_F(CallsTest, DtmfInTheCall)
{
    static const struct {
        const char *inband;      /* INBAND_DTMF, NULL: not set */
        int         kt_level;
        const char *key;
        std::vector<std::string> heard;
        std::vector<std::string> sent;
        int         inband_flag;
    } cases[] = {
        { "1", 3, "5", { "port 48 5", "port 32 -45", "dtmf 5" }, {}, 1 },
        { "1", 0, "#", {}, {}, 1 },
        { "0", 3, "*", { "port 48 5", "port 32 -45", "dtmf *" }, { "*" }, 0 },
        { nullptr, 0, "9", {}, { "9" }, 0 },
        { nullptr, 3, "A", {}, {}, 7 },   /* not a dial key: ignored, the flag untouched */
        { "1", 3, "5x", {}, {}, 7 },
    };
    with_audio();
    in_call();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.inband ? c.inband : "-") + " " + c.key);
        if (c.inband)
            setsyscfg("INBAND_DTMF", c.inband);
        else
            syscfg_reload();
        r.kt_level = c.kt_level;
        r.vol_target = 1;
        // 7 is a value the handler never writes, so finding it afterwards proves that the key was
        // refused before anything was changed.
        fake_audio.inband_dtmf = 7;
        calls_seen.clear();
        // Only # has an event of its own; * arrives as an ordinary key.
        event(c.key[0] == '#' ? "OnPoundKeyPress" : "OnKeyPress", c.key);
        EXPECT_EQ(c.heard, calls_seen);
        EXPECT_EQ(c.sent, replies());
        EXPECT_EQ(c.inband_flag, fake_audio.inband_dtmf);
        // An accepted key moves the volume target from 1 to 4, even when kt_level is 0 and nothing
        // is heard; a refused key leaves it at 1.
        EXPECT_EQ(c.inband_flag == 7 ? 1 : 4, r.vol_target);
    }
}

TEST_F(CallsTest, DtmfWithoutAudioRecordIsStillSent)
{
    in_call();
    event("OnKeyPress", "7");
    EXPECT_EQ(std::vector<std::string>{ "7" }, replies());
}

// Typed input goes to the daemon as one reply, not key by key, and draws nothing, so the single
// screen at the end comes from the cancel key.
TEST_F(CallsTest, TypedInputAndRedraw)
{
    in_call();
    event("OnInput", "1234#");
    EXPECT_EQ(std::vector<std::string>{ "1234#" }, replies());
    event("OnCancelKeyPress", "C");
    EXPECT_EQ(std::vector<std::string>{ oled(OLED_CALL, "GUEST", "12") }, new_screens());
}

// While vol_icon_shown is set, the timeout only clears it and puts the target back to 1. It
// neither draws nor counts a second, unlike an ordinary redraw, which would have moved call_secs
// on by one.
TEST_F(CallsTest, BackFromTheVolumeScreenDrawsNothing)
{
    in_call();
    int secs = r.call_secs;
    r.vol_icon_shown = 1;
    r.vol_target = 2;
    vopui_update_call_time(&r.ui, "OnTimedOut", nullptr);
    EXPECT_EQ(0, r.vol_icon_shown);
    EXPECT_EQ(1, r.vol_target);
    EXPECT_EQ(secs, r.call_secs);
    EXPECT_TRUE(new_screens().empty());
}
