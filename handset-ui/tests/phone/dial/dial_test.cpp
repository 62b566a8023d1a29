/*
 * The dialling screen: typing, the pause, redial, the dial itself, the daemon-ordered dial and
 * the rows that leave the screen; the feature codes as they act while the user types.
 */
#include "dial_fixture.h"

#include <string>

#include "evloop/evloop.h"
#include "syscfg/syscfg.h"

using namespace std::string_literals;

/* A plain number as the daemon receives it: the digits, their NUL, the line end. */
static std::string dialled(const std::string &number) { return number + "\0\n"s; }

/* ---- typing and the pause -------------------------------------------------------------------- */

TEST_F(DialTest, DigitsWaitForTheAutoDialPauseThenDial)
{
    open_screen();
    EXPECT_STREQ(DIAL_STATE, state());
    type("1002");
    EXPECT_STREQ("1002", r.digits);
    app_run_for(DIAL_AUTO_DEFAULT * 1000 - 1);
    EXPECT_EQ("", replies());
    app_run_for(1);
    EXPECT_EQ(dialled("1002"), replies());
    EXPECT_STREQ("1002", r.last_number);
    EXPECT_STREQ("1002", r.cid_number);
    EXPECT_STREQ("1002", r.call_text);
    EXPECT_TRUE(shown('T', "disp\n<S \n<M1002\n<LDialing\n\nnotify\n<MPress END to end call\n"));
    EXPECT_STREQ(DIAL_STATE, state());
    app_run_for(600000);                    /* dialled: no timeout until the daemon answers */
    EXPECT_EQ("", replies());
}

TEST_F(DialTest, AutoDialTimeFromTheStore)
{
    struct { const char *value; int secs; } cases[] = {
        { nullptr, 5 }, { "", 5 }, { "0", 5 }, { "-3", 5 }, { "12", 12 }, { "1", 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        if (c.value)
            setsyscfg("AUTO_DIAL_TIME", c.value);
        EXPECT_EQ(c.secs, get_auto_dial_timer());
    }
    setsyscfg("AUTO_DIAL_TIME", "12");
    open_screen();
    type("7");
    app_run_for(11999);
    EXPECT_EQ("", replies());
    app_run_for(1);
    EXPECT_EQ(dialled("7"), replies());
}

/* An empty screen waits 60 s and hangs up; CLR takes the last digit and, when none is left,
 * the wait is the empty screen's again. */
TEST_F(DialTest, EmptyScreenHangsUpAndBackspaceWaitsAgain)
{
    open_screen();
    app_run_for(DIAL_EMPTY_WAIT * 1000 - 1);
    EXPECT_EQ("", replies());
    app_run_for(1);
    EXPECT_EQ("hu\n", replies());

    open_screen();
    type("12");
    ev("OnCancelKeyPress", "C");
    EXPECT_STREQ("1", r.digits);
    ev("OnCancelKeyPress", "C");
    ev("OnCancelKeyPress", "C");
    EXPECT_STREQ("", r.digits);
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ("", replies());
    app_run_for(DIAL_EMPTY_WAIT * 1000);
    EXPECT_EQ("hu\n", replies());
}

/* A key from the idle screen: the key tone, "hd", and the daemon's dial word opens the screen
 * with that digit; '#' there does nothing. */
TEST_F(DialTest, AKeyOnTheIdleScreenStartsTheDial)
{
    r.kt_level = 3;
    EXPECT_EQ(0, vopui_handfree_dial(&r.ui, "OnKeyPress", "#"));
    EXPECT_EQ("", replies());
    vopui_handfree_dial(&r.ui, "OnKeyPress", "1");
    EXPECT_EQ("hd\n", replies());
    EXPECT_TRUE(dial_seen_has("dtmf 1"));
    EXPECT_STREQ("1", r.predial);
    EXPECT_EQ(4, r.vol_target);
    mark();
    vopui_start_dial(&r.ui, "OnDialOut", nullptr);
    EXPECT_STREQ("", r.predial);
    EXPECT_STREQ("1", r.digits);
    EXPECT_TRUE(shown('m', "1"));            /* the digit is the input's first text */
    type("0");
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(dialled("10"), replies());
}

/* Only dial keys are digits, and at most 63 of them are kept. */
TEST_F(DialTest, OnlyDialKeysAreCollected)
{
    open_screen();
    type("1D*#U2");
    EXPECT_STREQ("1*#2", r.digits);
    type(std::string(100, '9'));
    EXPECT_EQ(63u, strlen(r.digits));
}

/* The text panels get the translated prompt, and a first digit as the input's length. */
TEST_F(DialTest, TextPanelPrompts)
{
    r.owner.lcd_type = 1;
    open_screen();                           /* marks after opening: open again to see it */
    vopui_start_dial(&r.ui, "OnDialOut", nullptr);
    EXPECT_TRUE(shown('i', "PHONE NO:\n"));
    mark();
    snprintf(r.predial, sizeof r.predial, "%s", "5");
    vopui_start_dial(&r.ui, "OnDialOut", nullptr);
    EXPECT_TRUE(shown('i', ""));
    EXPECT_TRUE(shown('L', "1"));
    EXPECT_STREQ("5", r.digits);
}

/* The volume icon on the screen: the pause only takes it away, the next one dials. */
TEST_F(DialTest, PauseWithTheVolumeIconShownOnlyHidesIt)
{
    open_screen();
    type("12");
    r.vol_icon_shown = 1;
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(0, r.vol_icon_shown);
    EXPECT_EQ("", replies());
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(dialled("12"), replies());
}

/* The speaker key on a screen that was not hands-free dials what was typed. */
TEST_F(DialTest, SpeakerKeyDialsTheDigits)
{
    open_screen();
    type("34");
    r.hands_free = 0;
    ev("OnSKeyPress", "R");
    std::string got = replies();
    ASSERT_GE(got.size(), dialled("34").size());
    EXPECT_EQ(dialled("34"), got.substr(got.size() - dialled("34").size()));
}

/* ---- redial and SND ------------------------------------------------------------------------- */

TEST_F(DialTest, PoundRedialsTheLastNumberOrDoesNothing)
{
    open_screen();
    ev("OnPoundKeyPress", "#");
    EXPECT_EQ("", replies());
    EXPECT_STREQ(DIAL_STATE, state());
    EXPECT_STREQ("", r.digits);

    snprintf(r.last_number, VOPUI_LAST_NUMBER, "%s", "1003");
    ev("OnPoundKeyPress", "#");
    EXPECT_EQ("hd\n", replies());
    EXPECT_STREQ("1003", r.digits);          /* dialled after the pause */
    EXPECT_TRUE(shown('m', "1003"));
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(dialled("1003"), replies());
}

/* POUND_KEY_AS_DIGIT "1": '#' is a digit of the number. */
TEST_F(DialTest, PoundAsADigit)
{
    setsyscfg("POUND_KEY_AS_DIGIT", "1");
    snprintf(r.last_number, VOPUI_LAST_NUMBER, "%s", "1003");
    open_screen();
    type("12");
    ev("OnPoundKeyPress", "#");
    EXPECT_STREQ("12#", r.digits);
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(dialled("12#"), replies());
}

/* The text typed into the input is what SND released dials; an empty one redials. */
TEST_F(DialTest, SndReleasedDialsTheTypedText)
{
    open_screen();
    ev("OnInput", "55");
    EXPECT_STREQ("55", r.input_number);
    EXPECT_EQ("", replies());
    ev("OnEnterKeyUp", "A");
    EXPECT_EQ(dialled("55"), replies());
    EXPECT_STREQ("55", r.last_number);
    ev("OnEnterKeyUp", "A");                 /* dialled: SND again sends nothing */
    EXPECT_EQ("", replies());

    open_screen();
    ev("OnInput", "");
    ev("OnEnterKeyUp", "A");
    EXPECT_EQ("hd\n", replies());            /* the redial of 55 */
    EXPECT_STREQ("55", r.digits);
}

/* A dial the daemon orders: "hd" and the number; a dial string that cannot be sent fails. */
TEST_F(DialTest, DaemonOrderedDialAndAFailedSend)
{
    open_screen();
    ev("OnAppDial", "1004");
    EXPECT_EQ("hd\n"s + dialled("1004"), replies());

    r.from_len = 0;                          /* nobody to send to */
    EXPECT_EQ(-1, vopui_dial(&r, nullptr, "1005"));
    EXPECT_EQ(nullptr, strstr(r.call_text, "1005"));
}

/* END hangs up and goes back to IDLE; the daemon's "CONNECTED" and "CDR" move on. */
TEST_F(DialTest, RowsThatLeaveTheScreen)
{
    open_screen();
    ev("OnESCKeyPress", "B");
    EXPECT_EQ("hu\n", replies());
    EXPECT_STREQ("IDLE", state());
    EXPECT_TRUE(dial_seen_has("IDLE"));

    open_screen();
    ev("OnConnected");
    EXPECT_STREQ("IN CALLING STATE", state());

    open_screen();
    ev("OnCDR", "");
    EXPECT_STREQ("IN WAITING CALL END STATE", state());
    EXPECT_EQ(2000, app_next_timeout());
}

/* ---- feature codes while typing --------------------------------------------------------------- */

TEST_F(DialTest, CodeActsAtItsLastKeyAndThePauseDialsNothing)
{
    set("USER_CMD_ENABLE", "1");
    open_screen();
    type("*8");
    EXPECT_EQ(0, r.dnd);
    type("0");
    EXPECT_EQ(1, r.dnd);
    EXPECT_STREQ("1", getsyscfg("ENABLE_DO_NOT_DISTURB"));
    EXPECT_TRUE(dial_seen_has("tone 3"));    /* the beep */
    app_run_for(DIAL_CODE_WAIT * 1000 - 1);
    EXPECT_EQ("", replies());
    app_run_for(1);                          /* the pause after a code: 120 s */
    EXPECT_EQ("", replies());
    ASSERT_EQ(0, syscfg_reload());
    EXPECT_STREQ("1", getsyscfg("ENABLE_DO_NOT_DISTURB"));   /* saved */

    open_screen();
    type("*80");
    EXPECT_EQ(0, r.dnd);
    EXPECT_STREQ("0", getsyscfg("ENABLE_DO_NOT_DISTURB"));
}

TEST_F(DialTest, CodeThenSeparatorThenNumberDialsTheNumber)
{
    set("USER_CMD_ENABLE", "1");
    open_screen();
    type("*80*55");
    EXPECT_EQ(1, r.dnd);
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(dialled("55"), replies());
}

TEST_F(DialTest, CodesOffAreDialledAsNumbers)
{
    for (const char *off : { "0", "" }) {
        SCOPED_TRACE(off);
        set("USER_CMD_ENABLE", off);
        open_screen();
        type("*80");
        EXPECT_EQ(0, r.dnd);
        app_run_for(DIAL_AUTO_DEFAULT * 1000);
        EXPECT_EQ(dialled("*80"), replies());
    }
}

/* A code replaced through its key answers to the new code only (leading blanks dropped). */
TEST_F(DialTest, ReplacedCodeLeavesTheBuiltInOneInert)
{
    set("USER_CMD_ENABLE", "1");
    set("STAR_CMD_DO_NOT_DISTURB", "  *99");
    set("STAR_CMD_RESET_NET_CFG", "*777");
    open_screen();
    type("*80");
    EXPECT_EQ(0, r.dnd);
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ(dialled("*80"), replies());

    open_screen();
    type("*06612391");
    EXPECT_EQ(nullptr, getsyscfg("DEFAULT_ROUTE"));

    open_screen();
    type("*99");
    EXPECT_EQ(1, r.dnd);

    set("STAR_CMD_DO_NOT_DISTURB", "");      /* emptied: the built-in code is back */
    reconfig_star_cmd();
    open_screen();
    type("*80");
    EXPECT_EQ(0, r.dnd);
}

/* The other codes' actions: words to the daemon, the caller identity, the phone book entry. */
TEST_F(DialTest, WordAndIdentityCodes)
{
    set("USER_CMD_ENABLE", "1");
    struct { const char *code; std::string reply; } words[] = {
        { "*41", ":transfer\n" }, { "*42", ":hold\n" },
    };
    for (const auto &w : words) {
        SCOPED_TRACE(w.code);
        open_screen();
        type(w.code);
        EXPECT_EQ(w.reply, replies());
    }
    open_screen();
    type("*81");
    EXPECT_EQ(1, r.hide_all_cid);
    EXPECT_STREQ("1", getsyscfg("DISABLE_ALL_CID"));
    open_screen();
    type("*82");
    EXPECT_EQ(0, r.hide_all_cid);
    EXPECT_STREQ("0", getsyscfg("DISABLE_ALL_CID"));
    open_screen();
    type("*83");
    EXPECT_EQ(3, r.next_cid);
    open_screen();
    type("*84");
    EXPECT_EQ(2, r.next_cid);

    open_screen();
    type("*50");
    EXPECT_EQ(3, r.entry_mode);
    EXPECT_STREQ("1", getsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS"));
    ev("OnPoundKeyPress", "#");              /* the code is on the screen: nothing */
    EXPECT_EQ("", replies());
    EXPECT_EQ(-1, ev("OnInput", "*507"));    /* no such entry in an empty book */
    EXPECT_TRUE(shown('T', on_colour_panel("EMPTY NUMBER!")));
    std::string got = replies();             /* nothing dialled; the call's end says "hu" */
    EXPECT_TRUE(got == "" || got == "hu\n") << got;
}
