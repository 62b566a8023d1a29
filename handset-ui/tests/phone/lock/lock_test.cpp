/*
 * Drives the keypad lock and the change of its unlock code with key presses, passing time and call
 * events, then checks the packets sent to the display, the UI state and vopui_lock. LockedTest
 * starts from the lock question or, through lock(), from a locked handset; CodeTest uses reach()
 * to stop at a chosen step of the code change. Both helpers empty the packet queue and lock_seen
 * before returning, so later checks see only what the test itself caused. Unless a test calls
 * store(), the codes that match are 123 for unlocking and 123456 for security.
 */
#include "lock_fixture.h"

#include "phone/lock/lock.h"
#include "phone/menu/menu.h"
#include "syscfg/syscfg.h"
#include "testing/capture.h"
#include "vop/vopinfo.h"

static const char *const QUESTION =
    "disp\n<M \n<LLOCK HANDSET?\n\nnotify\n<MPress STO to lock handset\n<MPress END to cancel\n";
static const char *const LOCKED =
    "disp\n<M \n<LHandset Locked\n\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
// Differs from LOCKED only by the blank line before "notify". Screens are compared as whole
// strings, so this tells a cleared entry from a fresh lock.
static const char *const CLEARED =
    "disp\n<M \n<LHandset Locked\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
// The LOCKED text with "<i2" in front, expected when a call arrives while the handset is locked.
static const char *const HELD_CALL =
    "<i2\ndisp\n<M \n<LHandset Locked\n\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
static const char *const SECU =
    "<i2\ndisp\n<MEnter Security\n<MCode (6 Digits):\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n";
static const char *const NEW_CODE =
    "<i2\ndisp\n<MEnter new unlock code:\n<M \n\nnotify\n<MPress RCL for cur. code\n"
    "<MPress STO for new code\n<MPress END to cancel\n";
// Expected when STO leaves the view of the current code. CLR from that view brings NEW_CODE
// instead, so the small wording differences tell the two ways back apart.
static const char *const NEW_CODE_AGAIN =
    "<i2\ndisp\n<MEnter new unlock code\n<M \n\nnotify\n<SPress RCL for cur. code\n"
    "<SPress STO to store new code\n<MPress END to cancel\n";

/* The last screen ('T') among packets. */
static std::string last_screen_of(const std::vector<std::string> &p)
{
    // Stays empty when the list holds no 'T' packet, so a comparison with a real screen then fails
    // cleanly.
    std::string last;
    // A packet is a type letter, four length digits and the text, as in "S0004DTMF" with its
    // four-character text. Cutting five characters therefore leaves the text alone.
    for (const auto &x : p)
        if (x[0] == 'T')
            last = x.substr(5);
    return last;
}

// The locked screen with one X for each digit typed so far: after 1 and 2 the row reads XX. The
// digits themselves are not shown.
static std::string marks(const char *x)
{
    return std::string("disp\n<M \n<LHandset Locked\n<L") + x +
           "\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
}

// Unlike the unlock entry, the new code is shown in clear so that it can be checked before STO.
static std::string save_screen(const char *code)
{
    return std::string("disp\n<MSave?\n<M") + code + "\nnotify\n<MPress STO to save\n<MPress END to cancel\n";
}

class LockedTest : public LockTest {
protected:
    // Goes through the question and confirms it with STO ('Y'). A failed ASSERT returns from this
    // helper only, and the calling test would go on.
    void lock()
    {
        vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
        key('Y');
        ASSERT_EQ(LOCK_LOCKED, vopui_lock.lock_state);
        ASSERT_EQ(locked_state, r.ui.state_table);
        sent();
        lock_seen.clear();
    }
};

TEST_F(LockedTest, QuestionThenStoLocksAndTheCodeUnlocks)
{
    vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
    std::vector<std::string> p = sent();
    EXPECT_EQ(QUESTION, last_screen_of(p));
    EXPECT_EQ("LOCK", state());
    EXPECT_EQ(confirm_lock_state, r.ui.state_table);
    advance(60000);                                    /* the question waits */
    EXPECT_EQ(confirm_lock_state, r.ui.state_table);
    key('Y');
    EXPECT_EQ(LOCKED, last_screen());
    EXPECT_EQ("LOCK", state());

    // The third digit still draws its X although it also completes 123 and takes the state to
    // IDLE.
    static const struct { char key; const char *screen; const char *state; } steps[] = {
        { '1', "X", "UNLOCKING" }, { '2', "XX", "UNLOCKING" }, { '3', "XXX", "IDLE" },
    };
    for (const auto &s : steps) {
        key(s.key);
        EXPECT_EQ(marks(s.screen), last_screen());
        EXPECT_EQ(s.state, state());
    }
    EXPECT_EQ(LOCK_NONE, vopui_lock.lock_state);
    // The idle screen is entered once in the whole run, at the unlock and not while the question
    // or the lock is up.
    EXPECT_EQ((std::vector<std::string>{ "IDLE .enter" }), lock_seen);
}

TEST_F(LockedTest, EndOnTheQuestionLeavesUnlocked)
{
    vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
    key('B');
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(LOCK_NONE, vopui_lock.lock_state);
}

TEST_F(LockedTest, TwoDigitsThenFiveSecondsClearWithoutAnX)
{
    lock();
    keys("12");
    // Empties the queue so that the check at 4999 ms sees only packets sent by the wait.
    sent();
    advance(4999);
    EXPECT_EQ("UNLOCKING", state());
    EXPECT_TRUE(sent().empty());
    // 4999 + 1 = 5000 ms, so the two steps pin the timeout to the millisecond.
    advance(1);
    EXPECT_EQ(CLEARED, last_screen());
    EXPECT_EQ("LOCK", state());
    advance(60000);                                    /* locked again: no timeout */
    EXPECT_TRUE(sent().empty());
    // If the 12 were still remembered, this 3 would complete 123 and unlock. A single X proves
    // that the timeout dropped the digits as well as the marks.
    key('3');
    EXPECT_EQ(marks("X"), last_screen());
}

TEST_F(LockedTest, AWrongCodeClearsSilentlyAndTheNextDigitStartsAgain)
{
    lock();
    keys("999");
    std::vector<std::string> p = sent();
    EXPECT_EQ(CLEARED, last_screen_of(p));
    // "rror" matches both "Error" and "error", whatever the case of the first letter.
    for (const auto &x : p)
        EXPECT_EQ(std::string::npos, x.find("rror")) << x;
    EXPECT_EQ("LOCK", state());
    EXPECT_EQ(LOCK_LOCKED, vopui_lock.lock_state);
    // One X, not four: the rejected 999 is gone from the entry.
    key('1');
    EXPECT_EQ(marks("X"), last_screen());
}

TEST_F(LockedTest, RelockingShowsOneXForTheFirstDigit)
{
    lock();
    keys("123");
    ASSERT_EQ("IDLE", state());
    lock();
    // The 123 that unlocked must not survive into the next lock, or the first new digit would show
    // more than one X.
    key('4');
    EXPECT_EQ(marks("X"), last_screen());
}

TEST_F(LockedTest, OtherKeysDoNothingWhileLocked)
{
    lock();
    // One digit is typed first, so each ignored key is tried against a half-finished entry that it
    // could disturb.
    key('1');
    sent();
    /* '*', '#', MENU, ring volume, RCL, SND, FCN, lock, code key, pickup, STO */
    for (char k : std::string("*#MGVSzLypY")) {
        SCOPED_TRACE(std::string(1, k));
        key(k);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ("UNLOCKING", state());
    }
    EXPECT_EQ("1", std::string(vopui_lock.unlock_digits));
}

TEST_F(LockedTest, EndAndClrClearTheEntryAndStayLocked)
{
    for (char k : { 'B', 'C' }) {
        SCOPED_TRACE(std::string(1, k));
        // On the second pass the handset is still locked from the first, so this also covers
        // asking the question again from the locked state.
        lock();
        key('1');
        key(k);
        EXPECT_EQ(CLEARED, last_screen());
        EXPECT_EQ("LOCK", state());
        EXPECT_EQ(LOCK_LOCKED, vopui_lock.lock_state);
        EXPECT_EQ("", std::string(vopui_lock.unlock_digits));
    }
}

TEST_F(LockedTest, ACallOnTheQuestionIsShownAndTheHandsetStaysUnlocked)
{
    vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
    lock_seen.clear();
    EXPECT_EQ(0, ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)"));
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(LOCK_NONE, vopui_lock.lock_state);
    // The order matters: the idle state is entered first and then receives the call event with its
    // arguments unchanged.
    EXPECT_EQ((std::vector<std::string>{ "IDLE .enter", "IDLE OnIncomingCall:12,Alice)" }), lock_seen);
    EXPECT_EQ(nullptr, ci);
    advance(60000);                                    /* loaded without a timeout */
    EXPECT_FALSE(lock_seen_has("IDLE OnTimedOut"));
}

TEST_F(LockedTest, ACallWhileLockedIsPresentedAfterTheRightCode)
{
    lock();
    EXPECT_EQ(0, ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)"));
    std::vector<std::string> p = sent();
    // One call gives exactly three packets in a fixed order: the screen, the masked prompt and the
    // DTMF setting.
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ('T', p[0][0]);
    EXPECT_EQ(HELD_CALL, p[0].substr(5));
    EXPECT_EQ('p', p[1][0]);                           /* the same text as a masked prompt */
    EXPECT_EQ(HELD_CALL, p[1].substr(5));
    EXPECT_EQ("S0004DTMF", p[2]);
    EXPECT_EQ(LOCK_HELD_CALL, vopui_lock.lock_state);
    EXPECT_EQ("LOCK", state());                        /* not reloaded */
    EXPECT_TRUE(lock_seen.empty());

    // Two of three digits must not release the held call; it is passed on only once the code is
    // complete.
    keys("12");
    EXPECT_TRUE(lock_seen.empty());
    key('3');
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ((std::vector<std::string>{ "IDLE .enter", "IDLE OnIncomingCall:12,Alice)" }), lock_seen);
    EXPECT_EQ(nullptr, ci);
}

TEST_F(LockedTest, ACallThatEndedWhileLockedIsNotPresented)
{
    lock();
    ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)");
    // The end of the call arrives while locked and drops the held call.
    EXPECT_EQ(0, ui_client_emit_event(&r.ui, "OnCDR", ""));
    EXPECT_EQ(nullptr, ci);
    keys("123");
    EXPECT_EQ("IDLE", state());
    // A call still held would add "IDLE OnIncomingCall:12,Alice)" as a second entry.
    EXPECT_EQ((std::vector<std::string>{ "IDLE .enter" }), lock_seen);
}

TEST_F(LockedTest, ACallShownInAMenuIsNotShownAgainByALaterUnlock)
{
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    // The call arrives before the lock, so it must not be kept as a held call. lock() clears
    // lock_seen, which leaves only the events of the unlock to compare.
    ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)");
    lock();
    keys("123");
    EXPECT_EQ((std::vector<std::string>{ "IDLE .enter" }), lock_seen);
}

/* Locking with a code no entry can match would leave the handset locked (and a held call
 * unanswerable) until a restart: STO then goes back to the idle screen, unlocked. */
TEST_F(LockedTest, StoWithoutAThreeDigitCodeLeavesTheHandsetUnlocked)
{
    // The cases are a missing key, an empty value, two digits, four digits, a letter and a leading
    // blank. The last two are three characters long, so a test of the length alone would let them
    // through.
    static const char *const stores[] = {
        "OTHER=1\n", "LOCK_CODE=\n", "LOCK_CODE=12\n", "LOCK_CODE=1234\n", "LOCK_CODE=12a\n",
        "LOCK_CODE= 12\n",
    };
    for (const char *s : stores) {
        SCOPED_TRACE(s);
        store(s);
        vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
        sent();
        lock_seen.clear();
        // Only the STO press is captured, which ties the message to the confirmation and not to
        // the question.
        std::string err = capture_stderr([&] { key('Y'); });
        EXPECT_EQ("IDLE", state());
        EXPECT_EQ(LOCK_NONE, vopui_lock.lock_state);
        EXPECT_EQ((std::vector<std::string>{ "IDLE .enter" }), lock_seen);
        EXPECT_NE(std::string::npos, err.find("keypad not locked, the unlock code in the store "
                                              "is not three digits")) << err;
        for (const auto &x : sent())
            EXPECT_EQ(std::string::npos, x.find("Handset Locked")) << x;
    }
    // Leading zeros count: 007 is a valid three-digit code and has to be typed in full.
    store("LOCK_CODE=007\n");
    vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
    key('Y');
    EXPECT_EQ(LOCK_LOCKED, vopui_lock.lock_state);
    keys("007");
    EXPECT_EQ("IDLE", state());
}

/* ---- the code change ---- */

class CodeTest : public LockTest {
protected:
    /* Into lock_state 16, 32, 64 or 256; the packets on the way are dropped. */
    void reach(int to)
    {
        vopui_lock_code(&r.ui, "OnCodeKeyPress", "y");
        // Relies on the numeric order of the states: LOCK_VIEW_CODE and LOCK_SAVE are above
        // LOCK_NEW_CODE, and both are reached only after the security code.
        if (to >= LOCK_NEW_CODE)
            input("123456");
        if (to == LOCK_VIEW_CODE)
            key('V');
        // The third digit moves on to LOCK_SAVE by itself; STO is needed only to store the code.
        if (to == LOCK_SAVE)
            keys("456");
        ASSERT_EQ(to, vopui_lock.lock_state);
        sent();
        lock_seen.clear();
    }
};

TEST_F(CodeTest, SecurityCodeThenThreeDigitsThenStoSaves)
{
    vopui_lock_code(&r.ui, "OnCodeKeyPress", "y");
    std::vector<std::string> p = sent();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(SECU, p[0].substr(5));
    EXPECT_EQ('p', p[1][0]);
    EXPECT_EQ(SECU, p[1].substr(5));
    EXPECT_EQ("S0004DTMF", p[2]);
    EXPECT_EQ(lock_code_state, r.ui.state_table);
    EXPECT_EQ(LOCK_SECU, vopui_lock.lock_state);

    input("654321");                                   /* wrong: the error for 2 s */
    EXPECT_EQ("<i2\ndisp\n<MSecuritay code\n<Merror\n<M \n\nnotify\n<MTry again please\n",
              last_screen());
    EXPECT_EQ("ERROR_CODE", state());
    advance(1999);
    EXPECT_EQ("ERROR_CODE", state());
    // 1999 + 1 = 2000 ms, after which the security question returns without a key press.
    advance(1);
    EXPECT_EQ(lock_code_state, r.ui.state_table);
    EXPECT_EQ(SECU, last_screen());

    input("123456");
    p = sent();
    EXPECT_EQ(NEW_CODE, p.at(0).substr(5));
    EXPECT_EQ('i', p.at(1)[0]);                        /* a plain prompt */
    EXPECT_EQ(LOCK_NEW_CODE, vopui_lock.lock_state);
    // The first two digits send nothing to the display; the third brings the save screen.
    keys("45");
    EXPECT_TRUE(sent().empty());
    key('6');
    EXPECT_EQ(save_screen("456"), last_screen());
    key('7');                                          /* past the third: ignored */
    EXPECT_TRUE(sent().empty());
    key('Y');
    EXPECT_EQ("disp\n<M \n<MSaved!\n\nnotify\n<M \n", last_screen());
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(LOCK_NONE, vopui_lock.lock_state);
    EXPECT_EQ(std::string("456"), getsyscfg("LOCK_CODE"));
    // The newline in the searched text fixes the end of the value, so a stored 4567 would not
    // pass.
    EXPECT_NE(std::string::npos, saved().find("LOCK_CODE=456\n"));
    advance(1999);                                     /* "Saved!" stays 2 s */
    EXPECT_FALSE(lock_seen_has("IDLE OnTimedOut"));
    advance(1);
    EXPECT_TRUE(lock_seen_has("IDLE OnTimedOut"));
}

TEST_F(CodeTest, OneDigitRclStoAndTwoMoreGiveAllThree)
{
    reach(LOCK_NEW_CODE);
    key('4');
    key('V');
    EXPECT_EQ("disp\n<MCURRENT UNLOCK CODE:\n<M123\n\nnotify\n<MPress STO to change code\n"
              "<MPress END to Cancel\n", last_screen());
    EXPECT_EQ(LOCK_VIEW_CODE, vopui_lock.lock_state);
    // The 4 typed before RCL is kept and this 5 is ignored, so 5 and 6 later give 456. Were it
    // taken, the next 5 would complete 455; were the 4 lost, no save screen would appear.
    key('5');                                          /* not taken while the code is shown */
    key('Y');
    std::vector<std::string> p = sent();
    EXPECT_EQ(NEW_CODE_AGAIN, p.at(0).substr(5));
    EXPECT_EQ('i', p.at(1)[0]);
    keys("56");
    EXPECT_EQ(save_screen("456"), last_screen());
}

/* END and CLR step back from every point of the change. */
TEST_F(CodeTest, EndAndClrBackSteps)
{
    // A null screen with idle false means that no packet at all may be sent. With idle true the
    // packets are not checked.
    struct c { int from; char key; int to; const char *screen; bool idle; };
    static const c cases[] = {
        { LOCK_SECU, 'B', LOCK_NONE, nullptr, true },
        { LOCK_SECU, 'C', LOCK_SECU, nullptr, false },         /* CLR does nothing here */
        { LOCK_NEW_CODE, 'B', LOCK_SECU, SECU, false },
        { LOCK_NEW_CODE, 'C', LOCK_NEW_CODE, NEW_CODE, false },
        { LOCK_VIEW_CODE, 'B', LOCK_NONE, nullptr, true },
        { LOCK_VIEW_CODE, 'C', LOCK_NEW_CODE, NEW_CODE, false },
        { LOCK_SAVE, 'B', LOCK_NEW_CODE, NEW_CODE, false },
        { LOCK_SAVE, 'C', LOCK_NEW_CODE, NEW_CODE, false },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + " " + k.key);
        // Each case enters the change afresh, whatever state the one before it ended in.
        reach(k.from);
        std::string err = capture_stderr([&] { key(k.key); });
        if (k.key == 'B') {
            EXPECT_NE(std::string::npos, err.find("current lock state = " + std::to_string(k.from)))
                << err;
        }
        EXPECT_EQ(k.to, vopui_lock.lock_state);
        EXPECT_EQ(k.idle ? "IDLE" : "LOCK", state());
        std::vector<std::string> p = sent();
        if (k.screen) {
            ASSERT_GE(p.size(), 2u);
            EXPECT_EQ(k.screen, p[0].substr(5));
            // Compares pointers, which works because the table stores SECU itself. The security
            // code has a masked prompt ('p'), the new code a plain one ('i').
            EXPECT_EQ(k.screen == SECU ? 'p' : 'i', p[1][0]);
        } else if (!k.idle) {
            EXPECT_TRUE(p.empty());
        }
        // Coming back to the entry empties it: from LOCK_SAVE the 456 typed by reach() must be
        // gone.
        if (k.to == LOCK_NEW_CODE) {
            EXPECT_EQ("", std::string(vopui_lock.new_lock_code));
        }
        EXPECT_EQ(std::string("123"), getsyscfg("LOCK_CODE"));
    }
}

TEST_F(CodeTest, ACallEndsTheChangeAndTheCodeStays)
{
    // At this point 456 is typed but not stored, so the call must leave 123 in place.
    reach(LOCK_SAVE);
    EXPECT_EQ(0, ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)"));
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(LOCK_NONE, vopui_lock.lock_state);
    EXPECT_EQ((std::vector<std::string>{ "IDLE .enter", "IDLE OnIncomingCall:12,Alice)" }), lock_seen);
    EXPECT_EQ(std::string("123"), getsyscfg("LOCK_CODE"));
    EXPECT_EQ(nullptr, ci);
}

TEST_F(CodeTest, AnAbsentSecurityCodeMatchesNothing)
{
    // This store has no SECU_CODE, so even the code that other tests use is refused.
    store("LOCK_CODE=123\n");
    vopui_lock_code(&r.ui, "OnCodeKeyPress", "y");
    input("123456");
    EXPECT_EQ("ERROR_CODE", state());
}

/* Typed codes go nowhere but the store: not to standard output, not to the log. */
TEST_F(CodeTest, NoTypedDigitInTheOutput)
{
    store("LOCK_CODE=739\nSECU_CODE=918273\n");
    std::string err;
    std::string out = capture_stdout([&] {
        err = capture_stderr([&] {
            vopui_lock_keypad(&r.ui, "OnLockKeyPress", "L");
            key('Y');
            ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)");
            keys("739");
            vopui_lock_code(&r.ui, "OnCodeKeyPress", "y");
            // Wrong only in its last digit. It shares 9182 with the right code, so one search
            // below covers both.
            input("918270");
            // Lets the two-second error screen end, so that the next input meets the security
            // question again.
            advance(2000);
            input("918273");
            keys("564");
            key('Y');
            advance(2000);
        });
    });
    // Proves that the whole sequence ran; otherwise the searches could pass on output in which no
    // code was ever handled.
    ASSERT_EQ(std::string("564"), getsyscfg("LOCK_CODE"));
    for (const char *secret : { "739", "9182", "564" }) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, out.find(secret)) << out;
        EXPECT_EQ(std::string::npos, err.find(secret)) << err;
    }
}

/* ---- registration words while locked ---- */

/* The registration words and the registration timer change the screen only from "START UP"
 * and "IDLE": while locked, "SVRD", "RSIP" and the timer's expiry 10 s later leave the locked
 * screen and its state as they are, and the code still unlocks. */
TEST_F(LockedTest, RegistrationWordsKeepTheLock)
{
    lock();
    char svrd[] = "SVRD";
    process_vop_info(&r, svrd);
    EXPECT_EQ(locked_state, r.ui.state_table);
    EXPECT_EQ(LOCK_LOCKED, vopui_lock.lock_state);
    char rsip[] = "RSIP";
    process_vop_info(&r, rsip);
    advance(10000);
    EXPECT_EQ(locked_state, r.ui.state_table);
    EXPECT_EQ("LOCK", state());
    // lock() has emptied the queue, so an empty result means that no screen was sent since.
    EXPECT_EQ("", last_screen());                      /* no registration screen over it */
    keys("123");
    EXPECT_EQ("IDLE", state());
}
