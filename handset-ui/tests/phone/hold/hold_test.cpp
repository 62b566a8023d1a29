/* Hold and retrieve, the third party's input, blind transfer, the second call, swap,
 * conference, attended transfer and the transfer key. */
#include "hold_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "evloop/evloop.h"
#include "phone/hold/hold.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"

using lines = std::vector<std::string>;

/* want appears in got in its order; other packets (the call screens' mute icon, the idle
 * screen) may come between. */
static bool in_order(const lines &got, const lines &want)
{
    auto at = got.begin();
    for (const auto &w : want) {
        at = std::find(at, got.end(), w);
        if (at == got.end())
            return false;
        ++at;
    }
    return true;
}

static std::string pkt(char type, const std::string &payload)
{
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

static const std::string HOLD_PROMPT =
    "<i1\ndisp\n<M \n<M \n<MCall Holding\n\nnotify\n"
    "<MPress SND to call 3rd party\n<MPress END to transfer call\n";

static const std::string SECOND_CALL_SCREEN =
    "disp\n<MConference: Waiting\n<M1003\n<MCall Holding\n\nnotify\n<MPress FCN 3 for Conf.\n"
    "<MPress FCN 8 to Transfer\n<MPress END to end call\n<Mto 3rd party\n";

/* The call screen's HLD, as its row runs it. */
static void hold_key_in_call(vopui_struct *r)
{
    ASSERT_EQ(0, vopui_hold_in_calling_state(&r->ui, "OnHoldKeyPress", "h"));
}

TEST_F(HoldTest, HoldShowsTheHoldScreenOnTheDaemonsDialWord)
{
    strcpy(r.cid_number, "1002");
    strcpy(r.hold_digits, "9");
    r.entry_mode = 3;
    hold_key_in_call(&r);
    EXPECT_EQ((lines{ "hf\n" }), sent());
    EXPECT_EQ("HOLD STATE", state());
    EXPECT_STREQ("", r.hold_digits);
    fresh();
    audio_calls();
    word("dial");
    EXPECT_EQ((lines{ pkt('T', "disp\n<M1002\n<MCall Holding\n\nnotify\n<MPress HLD to retrieve "
                               "call\n<MDial ext. & END to transfer\n<MDial 3rd party & SND\n"
                               "<Mfor conference\n<MPress END to end call\n") }),
              fresh());
    EXPECT_EQ((lines{ "enable_dtmf 1" }), audio_calls());
    EXPECT_EQ(0, r.entry_mode);
    ASSERT_NE(nullptr, getsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS"));
    EXPECT_STREQ("0", getsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS"));
    EXPECT_EQ("HOLD STATE", state());
}

/* HLD and END on the hold screen both take the call back; a waiting call's word ends the held
 * one and goes to IDLE. */
TEST_F(HoldTest, RetrieveCancelAndAWaitingCall)
{
    struct {
        char        key;            /* 0: the daemon's "SCRI" word */
        lines       texts;
        const char *state;
    } rows[] = {
        { 'h', { "hf\n" }, "IN CALLING STATE" },
        { 'B', { "hf\n" }, "IN CALLING STATE" },
        { 0, { "hu\n" }, "IDLE" },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.key ? std::string(1, w.key) : "SCRI");
        hold_key_in_call(&r);
        sent();
        if (w.key)
            key(w.key);
        else
            word("SCRI call waiting");
        EXPECT_EQ(w.texts, sent());
        EXPECT_EQ(w.state, state());
    }
}

/* The digits 1 and 2 on hold, then END released: the blind transfer to 12. */
TEST_F(HoldTest, DigitsThenEndReleasedTransfer)
{
    r.kt_level = 3;
    kt_vol = -39;
    ep_vol = -45;
    hold_key_in_call(&r);
    sent();
    fresh();
    audio_calls();
    key('1');
    EXPECT_EQ("AWAITING INPUT IN HOLD STATE", state());
    EXPECT_STREQ("1", r.hold_digits);
    EXPECT_EQ(4, r.vol_target);
    EXPECT_EQ((lines{ "port 48 0", "port 32 -45", "stop_music", "tone 0", "port 48 5",
                      "port 32 -39", "dtmf 1" }),
              audio_calls());
    lines out = fresh();
    EXPECT_TRUE(in_order(out, { pkt('i', HOLD_PROMPT), pkt('S', "DTMF"), pkt('m', "1"),
                                pkt('o', "lock") }))
        << ::testing::PrintToString(out);
    key('2');
    EXPECT_STREQ("12", r.hold_digits);
    EXPECT_EQ((lines{ "port 48 0", "port 32 -45", "stop_music", "tone 0", "port 48 5",
                      "port 32 -39", "dtmf 2" }),
              audio_calls());
    EXPECT_EQ((lines{ pkt('o', "lock") }), fresh());   /* the input state again, for 60 s */
    EXPECT_TRUE(sent().empty());
    key('b');
    EXPECT_EQ((lines{ ":transfer\n", "12\n", "hu\n" }), sent());
    EXPECT_EQ("IDLE", state());
    EXPECT_TRUE(in_order(fresh(), { pkt('o', "unlock") }));
}

TEST_F(HoldTest, KeyTonesOffPlayNoDigit)
{
    r.kt_level = 0;
    hold_key_in_call(&r);
    audio_calls();
    key('5');
    EXPECT_EQ((lines{ "port 48 0", "port 32 -45", "stop_music", "tone 0" }), audio_calls());
    EXPECT_STREQ("5", r.hold_digits);
}

/* END released with nothing typed drops the held call and leaves the screen as it is. */
TEST_F(HoldTest, EndReleasedWithNoDigits)
{
    ui_client_load_state(&r.ui, "AWAITING INPUT IN HOLD STATE", awaiting_input_in_hold_state, 60);
    fresh();
    key('b');
    EXPECT_EQ((lines{ "hf\n", "hu\n" }), sent());
    EXPECT_EQ("AWAITING INPUT IN HOLD STATE", state());
    EXPECT_TRUE(fresh().empty());
}

/* Only the releases of END and SND act on the hold input. */
TEST_F(HoldTest, OtherKeysReleasedOnTheHoldInputDoNothing)
{
    strcpy(r.hold_digits, "12");
    strcpy(r.third_party, "1003");
    ui_client_load_state(&r.ui, "AWAITING INPUT IN HOLD STATE", awaiting_input_in_hold_state, 60);
    fresh();
    key('B');   /* END pressed, not yet released */
    for (const char *k : { "Z", "x", "" })
        vopui_send_key_in_hold_state(&r.ui, "OnESCKeyUp", k);
    vopui_send_key_in_hold_state(&r.ui, "OnESCKeyUp", nullptr);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(fresh().empty());
    EXPECT_STREQ("12", r.hold_digits);
    EXPECT_EQ("AWAITING INPUT IN HOLD STATE", state());
}

/* Once a third party's number came as input, HLD does nothing. */
TEST_F(HoldTest, HoldAfterASubmittedThirdPartyDoesNothing)
{
    hold_key_in_call(&r);
    key('1');
    sent();
    input("1003");
    EXPECT_STREQ("1003", r.third_party);
    key('h');
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("AWAITING INPUT IN HOLD STATE", state());
    /* with nothing submitted HLD takes the call back */
    r.third_party[0] = '\0';
    key('h');
    EXPECT_EQ((lines{ "hf\n" }), sent());
    EXPECT_EQ("IN CALLING STATE", state());
}

TEST_F(HoldTest, TypedTextAndDigitsAreCutAt63)
{
    std::string seventy(70, '7');
    ASSERT_EQ(0, oninput_in_awaiting_input_in_hold_state(&r.ui, "OnInput", seventy.c_str()));
    EXPECT_EQ(std::string(63, '7'), r.third_party);

    ui_client_load_state(&r.ui, "AWAITING INPUT IN HOLD STATE", awaiting_input_in_hold_state, 60);
    vopui_handfree_dial_in_hold_state(&r.ui, "OnKeyPress", "1");
    for (int i = 0; i < 69; i++)
        vopui_key_pressing_in_hold_state(&r.ui, "OnKeyPress", "2");
    EXPECT_EQ("1" + std::string(62, '2'), r.hold_digits);
    sent();
    key('b');
    EXPECT_EQ((lines{ ":transfer\n", "1" + std::string(62, '2') + "\n", "hu\n" }), sent());
}

TEST_F(HoldTest, PoundIsNoFirstDigit)
{
    hold_key_in_call(&r);
    ASSERT_EQ(0, vopui_handfree_dial_in_hold_state(&r.ui, "OnKeyPress", "#"));
    EXPECT_EQ("HOLD STATE", state());
    EXPECT_STREQ("", r.hold_digits);
}

/* SND released dials the typed third party; its answer brings the second call's screen, where
 * HLD swaps, the message key joins the conference and END hands the calls over. */
/* Digits pressed while the first one's prompt was on its way reached panod as keys of the hold
 * screen, so its input line sends the first digit alone: SND still dials every digit. */
TEST_F(HoldTest, SndReleasedDialsEveryDigitTheKeypadReported)
{
    struct {
        const char *typed;      /* the keys panod reported */
        const char *input;      /* what its input line took */
    } rows[] = {
        { "1003", "1" },        /* all but the first came before the prompt */
        { "1003", "103" },      /* one of them did */
        { "1003", "1003" },     /* none did */
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.input);
        hold_key_in_call(&r);
        for (char d : std::string(row.typed))   /* panod reports every digit as a key */
            key(d);
        input(row.input);
        sent();
        fresh();
        key('A');
        EXPECT_EQ((lines{ "1003\n" }), sent());
        EXPECT_STREQ("1003", r.third_party);
        lines out = fresh();
        ASSERT_FALSE(out.empty());
        EXPECT_NE(std::string::npos, out[0].find("<MDialling Third Party\n<M1003\n")) << out[0];
    }
}

TEST_F(HoldTest, ThirdPartyCallSwapAndConference)
{
    hold_key_in_call(&r);
    for (char d : std::string("1003"))
        key(d);
    input("1003");
    sent();
    fresh();
    key('A');
    EXPECT_EQ((lines{ "1003\n" }), sent());
    EXPECT_STREQ("", r.hold_digits);
    EXPECT_EQ((lines{ pkt('T', "disp\n<MDialling Third Party\n<M1003\n<MCall Holding\n\nnotify\n"
                               "<MPress FCN 3 for conf.\n<MPress END to end call\n<Mto 3rd party\n") }),
              fresh());

    word("callstate 1003,Carol,7");
    ASSERT_NE(nullptr, r.call_text);
    EXPECT_STREQ("1003", r.call_text);
    EXPECT_EQ(7, r.call_secs);
    EXPECT_EQ("AWAITING INPUT IN HOLD STATE", state());
    EXPECT_TRUE(fresh().empty()) << "the call text is taken without a redraw";

    word("CONNECTED");
    EXPECT_EQ("ANOTHER CALLING", state());
    app_run_for(0);
    EXPECT_EQ((lines{ pkt('o', "lock"), pkt('B', std::string{ '\x03', '\xFF' }),
                      pkt('T', SECOND_CALL_SCREEN), pkt('o', "lock") }),
              fresh());
    EXPECT_STREQ("00:00:07", r.call_time);
    EXPECT_EQ(8, r.call_secs);
    EXPECT_EQ(-1, app_next_timeout()) << "the screen stays until the next event";

    key('h');   /* swap */
    EXPECT_EQ((lines{ "hf\n" }), sent());
    app_run_for(999);
    fresh();
    EXPECT_TRUE(fresh().empty());
    fresh();
    app_run_for(1);
    lines after = fresh();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(pkt('T', SECOND_CALL_SCREEN), after[1]);

    key('s');   /* the message key: conference */
    EXPECT_EQ((lines{ ":conf\n" }), sent());
    EXPECT_EQ("IN CONFERENCE STATE", state());
    app_run_for(0);
    after = fresh();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(pkt('T', "disp\n<M \n<MCall in Progress\n\nnotify\n<MPress END to end call\n"),
              after[2]);
    EXPECT_EQ(1, r.vol_target);

    key('B');
    EXPECT_EQ((lines{ "hu\n" }), sent());
    EXPECT_EQ("IDLE", state());
}

TEST_F(HoldTest, AWaitingCallGoesToTheSecondCallDrawnAfterOneSecond)
{
    strcpy(r.scri_text, "CALL PENDING 1004");
    strcpy(r.cid_number, "1002");
    r.call_text = strdup("1003");
    hold_key_in_call(&r);
    EXPECT_EQ((lines{ "hf\n" }), sent());
    EXPECT_EQ("ANOTHER CALLING", state());
    fresh();
    app_run_for(999);
    EXPECT_TRUE(fresh().empty());
    app_run_for(1);
    lines out = fresh();
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(pkt('T', SECOND_CALL_SCREEN), out[1]);
}

TEST_F(HoldTest, TheMessageKeyWithPbxModeTwoSendsNothing)
{
    r.pbx_mode = '2';
    ui_client_load_state(&r.ui, "ANOTHER CALLING", another_call_in_progress_state, -1);
    key('s');
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("ANOTHER CALLING", state());
}

/* The second call's other ways out. */
TEST_F(HoldTest, AttendedTransferTransferKeyAndOnePartyLeft)
{
    struct {
        const char *how;
        lines       texts;
        const char *state;
    } rows[] = {
        { "B", { "hu\n" }, "ANOTHER CALLING" },                 /* END: the daemon joins them */
        { "a", { ":transfer\n", "hu\n" }, "IDLE" },             /* the PA key */
        { "idle", { "hd\n", "hf\n" }, "IN CALLING STATE" },     /* one party hung up */
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.how);
        ui_client_load_state(&r.ui, "ANOTHER CALLING", another_call_in_progress_state, -1);
        if (strlen(w.how) == 1)
            key(w.how[0]);
        else
            word(w.how);
        EXPECT_EQ(w.texts, sent());
        EXPECT_EQ(w.state, state());
    }
}

TEST_F(HoldTest, TheConferenceEndsOnTheDaemonsIdle)
{
    ui_client_load_state(&r.ui, "IN CONFERENCE STATE", conf_state, -1);
    word("idle");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("IDLE", state());
}

/* The text panels show the second call as the first call's screen. */
TEST_F(HoldTest, TheSecondCallOnTheTextPanels)
{
    struct {
        int         lcd, muted, hands_free;
        const char *scri;
        const char *screen;
    } rows[] = {
        { 1, 0, 0, "", "CONNECT WITH:\n1003\n00:01:05\n\n" },
        { 1, 1, 1, "  PENDING  ", "CONNECT WITH:\n1003\n00:01:05\n  PENDING  \n" },
        { 0, 1, 0, "", "CONNECT WITH:\n1003\n00:01:05\n\nMUTE ON  " },
        { 0, 1, 1, "WAIT", "CONNECT WITH:\n1003\n00:01:05\n\nMUTE ON WAIT HANDFREE" },
        { 0, 0, 1, "", "CONNECT WITH:\n1003\n00:01:05\n\nHANDFREE" },
    };
    r.call_text = strdup("1003");
    for (const auto &w : rows) {
        SCOPED_TRACE(w.screen);
        r.owner.lcd_type = w.lcd;
        fake_audio.muted = w.muted;
        r.hands_free = w.hands_free;
        strcpy(r.scri_text, w.scri);
        r.call_secs = 65;
        fresh();
        ASSERT_EQ(0, vopui_update_another_call_time(&r.ui, "OnTimedOut", nullptr));
        lines out = fresh();
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(pkt('T', w.screen), out[1]);
        EXPECT_EQ(66, r.call_secs);
    }
}

TEST_F(HoldTest, TheColourPanelsMutedSecondCall)
{
    fake_audio.muted = 1;
    r.call_text = strdup("1003,Carol)");
    ASSERT_EQ(0, vopui_update_another_call_time(&r.ui, "OnTimedOut", nullptr));
    lines out = fresh();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(pkt('T', "disp\n<MConference: Waiting\n<M1003\n<MCall Holding\n<MMICROPHONE MUTE\n"
                       "\nnotify\n<MPress FCN 6 to enable mic.\n<MPress FCN 3 for Conf.\n"
                       "<MPress FCN 8 to Transfer\n<MPress END to end call\n<Mto 3rd party\n"),
              out[1]);
    EXPECT_STREQ("Carol", r.cid_name);
}

/* The level keys in the second call and the conference change the level and come back to
 * their state, which hides the icon and draws its own screen again at once. */
TEST_F(HoldTest, VolumeKeysInTheSecondCallAndTheConference)
{
    r.ep_level = 2;
    ui_client_load_state(&r.ui, "ANOTHER CALLING", another_call_in_progress_state, -1);
    key('l');
    app_run_for(0);
    EXPECT_EQ(3, r.ep_level);
    EXPECT_EQ("ANOTHER CALLING", state());
    EXPECT_EQ(0, r.vol_icon_shown);
    EXPECT_EQ(1, r.vol_target);

    ui_client_load_state(&r.ui, "IN CONFERENCE STATE", conf_state, -1);
    fresh();
    key('g');
    app_run_for(0);
    EXPECT_EQ("IN CONFERENCE STATE", state());
    lines out = fresh();
    const std::string kt = pkt('T', "disp\n<S \n<MKey Tone Volume\n<M \n\nnotify\n"
                                    "<MPress STO to save\n<MPress CLR to exit\n");
    const std::string conf =
        pkt('T', "disp\n<M \n<MCall in Progress\n\nnotify\n<MPress END to end call\n");
    auto at_kt = std::find(out.begin(), out.end(), kt);
    ASSERT_NE(out.end(), at_kt);
    EXPECT_NE(out.end(), std::find(at_kt, out.end(), conf));
    EXPECT_EQ(1, r.vol_target);   /* the conference screen turns the keys back to the earpiece */
}
