/* Lines: the state they start in, the searches over lines and pending calls, the line timers
 * and the line's connection to the media gateway. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "line_fixture.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/line_media.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/ksock.h"
#include "runtime/switches.h"

namespace {

using LineRecord = LineTest;

TEST_F(LineRecord, InitialState)
{
    const struct { int old_ui, omode, state; } cases[] = {
        { 2, 2, LS_START_IN_PROGRESS },   /* the CCP dialect in mode 2 */
        { 2, 1, LS_IDLE_ERROR },
        { 0, 2, LS_IDLE_ERROR },
        { 0, 0, LS_IDLE_ERROR },
    };
    for (const auto &c : cases) {
        gi_old_ui = c.old_ui;
        // The dialect follows from gi_old_ui, so it is chosen after the switch is set and before
        // line_create, which picks the starting state.
        handset_dialect_choose();
        gi_omode = c.omode;
        line *l = line_create(g);
        EXPECT_EQ(c.state, l->state) << c.old_ui << " " << c.omode;
        EXPECT_EQ(-1, l->ui_fd);
        EXPECT_EQ(-1, l->mg_fd);
        EXPECT_EQ(1, l->ring_type);
        // These lines are never put on g->lines, so the test destroys each one itself.
        line_destroy(l);
    }
}

TEST_F(LineRecord, ChangeStateRunsTheEventOnEveryLine)
{
    record_events();
    line *a = add_line(1), *b = add_line(2);
    int event = LNE_CONNECT;
    klist_do(&g->lines, &event, line_change_state);
    EXPECT_EQ((std::vector<int>{ LNE_CONNECT, LNE_CONNECT }), recorded_events);
    (void)a, (void)b;
}

/* ---------------------------------------------------------------- searches */

TEST_F(LineRecord, IdleSearches)
{
    line *l = add_line(3);
    // The last three columns are search results, where 0 means that the line fits. LS_IDLE fits
    // all of them, LS_IDLE_ERROR only the error search, and LS_IDLE_IN_HELD all but that one.
    // LS_DIAL fits line_search_idle alone, and only with user type 2.
    const struct { int state, user_type, idle, error_idle, by_id; } cases[] = {
        { LS_IDLE,         0, 0, 0, 0 },
        { LS_IDLE_IN_HELD, 0, 0, 1, 0 },
        { LS_IDLE_ERROR,   0, 1, 0, 1 },
        { LS_DIAL,         0, 1, 1, 1 },
        { LS_DIAL,         2, 0, 1, 1 },      /* user type 2: a lifted handset may ring */
        { LS_CONNECTED,    2, 1, 1, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.user_type));
        l->state = c.state;
        gi_user_type = c.user_type;
        int id = 3, other = 4;
        EXPECT_EQ(c.idle, line_search_idle(l, nullptr));
        EXPECT_EQ(c.error_idle, line_search_error_idle(l, nullptr));
        EXPECT_EQ(c.by_id, line_search_default_and_idle(l, &id));
        EXPECT_EQ(c.by_id, match_idle_line_by_id(l, &id));
        // A wrong id fails in every state, LS_IDLE included: id and state both have to fit.
        EXPECT_EQ(1, line_search_default_and_idle(l, &other));
    }
}

TEST_F(LineRecord, FewestPendingCallsFirstOfThem)
{
    line *a = add_line(1), *b = add_line(2), *c = add_line(3);
    klist_push_back(&a->pending_calls, call_create(a));
    // Null means that no line has been chosen yet. Line a has one pending call while b and c have
    // none, so b replaces a, and c, being only equal, does not replace b.
    line *chosen = nullptr;
    klist_do(&g->lines, &chosen, line_search_min_pending);
    EXPECT_EQ(b, chosen);
    (void)c;
}

TEST_F(LineRecord, TransactionAndDialogSearches)
{
    line *l = add_line(1);
    // Only the address of this int serves as the transaction. The search has to compare pointers
    // and must not read through them, as there is no transaction behind it.
    int tr_key = 0;
    auto *tr = reinterpret_cast<ksip_transaction *>(&tr_key);
    EXPECT_EQ(1, line_search_trans_cmp(l, tr));                  /* no call */
    l->call = call_create(l);
    EXPECT_EQ(1, line_search_dialog_uac(l, nullptr));            /* no dialog */
    l->call->inv_trans = tr;
    EXPECT_EQ(0, line_search_trans_cmp(l, tr));
    EXPECT_EQ(1, line_search_trans_cmp(l, nullptr));
}

/* The whole Call-ID and both tags, never a prefix of the Call-ID. */
TEST_F(LineRecord, ReplacesNamesAPendingCall)
{
    line *l = add_line(1);
    call *held = with_dialog(l, "abc@host", "L1", "R1");
    klist_push_back(&l->pending_calls, held);
    // It stands behind the held call, so a text that does not fit held goes on to this one and the
    // search has to cope with the null dialog.
    klist_push_back(&l->pending_calls, call_create(l));          /* no dialog: never matches */
    static const struct { const char *text; bool match; } cases[] = {
        { "abc@host;to-tag=L1;from-tag=R1", true },
        { "abc@host;from-tag=R1;to-tag=L1", true },
        { "abc@hostile;to-tag=L1;from-tag=R1", false },
        { "abc@host;to-tag=L1;from-tag=R2", false },
        { "abc@host;to-tag=L1", false },
        { "abc@host", false },
        { "abc", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        void *found = klist_search_ex(&l->pending_calls, (void *)c.text, line_search_replaces);
        EXPECT_EQ(c.match ? held : nullptr, found);
    }
}

/* ---------------------------------------------------------------- timers */

TEST_F(LineRecord, EachTimerRaisesItsEventOnce)
{
    record_events();
    line *l = add_line(1);
    // Three of these functions raise the same LNE_LOCAL_TIMEOUT, so the event number alone does
    // not tell which timer ran.
    const struct { ktimer_fn fn; int event; } cases[] = {
        { line_incoming_call_noresponse_timeout, LNE_LOCAL_TIMEOUT },
        { line_incoming_call_noanswer_forward,   LNE_NOANSWER_FORWARD },
        { lne_indication_tone_timer,             LNE_LOCAL_TIMEOUT },
        { lne_caller_drop_call_timer,            LNE_DROP_TIMEOUT },
        { line_ct_waiting_timeout,               LNE_CT_WT_TIMEOUT },
        { line_hook_flash_timer,                 LUE_HOOK_FLASH },
        { line_call_end_timeout_timer,           LNE_LOCAL_TIMEOUT },
        { line_hook_off_timer,                   LUE_HOOK_OFF },
        { line_hook_on_timer,                    LUE_HOOK_ON },
        { line_transfer_ex_timer,                LUE_TRANSFER_EX },
    };
    for (const auto &c : cases) {
        recorded_events.clear();
        ASSERT_EQ(0, line_timer_set(l, 250, c.fn));
        // A timer of 250 ms is still waiting at 250 and runs at 251, which is why the tests below
        // advance by a delay plus 1.
        advance(250);
        EXPECT_TRUE(recorded_events.empty());                    /* due only once passed */
        advance(1);
        EXPECT_EQ((std::vector<int>{ c.event }), recorded_events);
        EXPECT_TRUE(armed().empty());                            /* runs once */
    }
}

TEST_F(LineRecord, IndicationToneTakesTheCallEndTimerAway)
{
    record_events();
    line *l = add_line(1);
    line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer);
    line_timer_set(l, LINE_INDICATION_TONE_MS, lne_indication_tone_timer);
    // Both timers raise LNE_LOCAL_TIMEOUT. One recorded event and an empty timer list together
    // show that the tone timer ran and that the call end timer was taken off without running.
    advance(LINE_INDICATION_TONE_MS + 1);
    EXPECT_EQ((std::vector<int>{ LNE_LOCAL_TIMEOUT }), recorded_events);
    EXPECT_TRUE(armed().empty());
}

/* A hook flash made of timers hangs up first, then lifts. */
TEST_F(LineRecord, HookFlashTimersHangUpThenLift)
{
    record_events();
    line *l = add_line(1);
    ASSERT_EQ(0, line_hook_flash_by_timers(l));
    EXPECT_EQ((std::vector<std::pair<ktimer_fn, void *>>{ { line_hook_off_timer, l },
                                                          { line_hook_on_timer, l } }),
              armed());
    // Both timers run within this single millisecond, so the order of the two events rests on
    // their order in the timer list.
    advance(1);
    EXPECT_EQ((std::vector<int>{ LUE_HOOK_OFF, LUE_HOOK_ON }), recorded_events);
}

TEST_F(LineRecord, TimerResetTakesTheFirstOfThatLine)
{
    line *a = add_line(1), *b = add_line(2);
    line_timer_set(a, 10, line_call_end_timeout_timer);
    line_timer_set(b, 20, line_call_end_timeout_timer);
    line_timer_set(a, 30, line_call_end_timeout_timer);
    // Function and line both have to match. Of a at 10, b at 20 and a at 30, only the first goes,
    // so a timer set twice for one line needs two resets.
    line_timer_reset(a, line_call_end_timeout_timer);
    EXPECT_EQ((std::vector<std::pair<ktimer_fn, void *>>{ { line_call_end_timeout_timer, b },
                                                          { line_call_end_timeout_timer, a } }),
              armed());
}

TEST_F(LineRecord, TimersNeedAPhone)
{
    // Without a group the line has no way to a phone and its timer list. Setting a timer fails,
    // while a reset returns 0 because there is nothing to take off.
    line *orphan = line_create(nullptr);
    EXPECT_EQ(-1, line_timer_set(orphan, 0, line_hook_on_timer));
    EXPECT_EQ(0, line_timer_reset(orphan, line_hook_on_timer));
    line_destroy(orphan);
}

/* ---------------------------------------------------------------- the gateway connection */

struct GatewaySocket : LineTest {
    // Stays -1 in tests that open no listener, and TearDown then closes nothing.
    int listener = -1;
    int listen_unix(const std::string &device_path)
    {
        std::string path = devpath(device_path.c_str());
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strcpy(sa.sun_path, path.c_str());
        // A socket file left at this path would make bind fail with EADDRINUSE.
        unlink(path.c_str());
        EXPECT_EQ(0, bind(listener, (sockaddr *)&sa, sizeof sa));
        // No test calls accept: a connect already succeeds when the connection is queued in the
        // listener's backlog.
        EXPECT_EQ(0, listen(listener, 4));
        return listener;
    }
    int listen_tcp()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listener, (sockaddr *)&sa, sizeof sa));
        EXPECT_EQ(0, listen(listener, 4));
        // The zeroed address asked for port 0, so the kernel picked a free port, and getsockname
        // is the way to learn which.
        socklen_t len = sizeof sa;
        getsockname(listener, (sockaddr *)&sa, &len);
        return ntohs(sa.sin_port);
    }
    void TearDown() override
    {
        if (listener >= 0)
            close(listener);
        LineTest::TearDown();
    }
};

TEST_F(GatewaySocket, UnixConnectionBindsTheSharedClientPath)
{
    listen_unix("/tmp/mg0");
    int fd = create_mg_socket("/tmp/mg0", SOCK_STREAM);
    ASSERT_GE(fd, 0);
    struct stat st;
    EXPECT_EQ(0, stat(devpath(LINE_MG_CLI_PATH).c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The first connection is still open, yet its socket file has to go before a second bind to
    // the same path can work. Removing the file does not break the open connection.
    int second = create_mg_socket("/tmp/mg0", SOCK_STREAM);   /* the next line takes the path over */
    EXPECT_GE(second, 0);
    close(fd);
    close(second);
}

TEST_F(GatewaySocket, TcpConnection)
{
    int port = listen_tcp();
    int fd = create_mg_socket(("127.0.0.1:" + std::to_string(port)).c_str(), SOCK_STREAM);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(GatewaySocket, Failures)
{
    EXPECT_EQ(-1, create_mg_socket("/tmp/mg7", SOCK_STREAM));           /* nobody there */
    // The path has 125 characters even before the device root is added, more than the 108 bytes of
    // sun_path on Linux, so it has to be refused.
    EXPECT_EQ(-1, create_mg_socket(("/tmp/" + std::string(120, 'm')).c_str(), SOCK_STREAM));
    EXPECT_EQ(-1, create_mg_socket(nullptr, SOCK_STREAM));
}

/* A gateway that stays away is logged when the tries start failing and when one succeeds. */
TEST_F(GatewaySocket, LastingAbsenceIsLoggedAtItsStartAndEnd)
{
    line *l = add_line(1);
    l->mg_addr = strdup("/tmp/mg0");
    line_connect_mg(l, &timer);
    testing::internal::CaptureStderr();
    // line_connect_mg only armed the first try, so each of the three rounds runs one try, which
    // fails and arms the next.
    for (int i = 0; i < 3; i++)
        advance(LINE_MG_RETRY_MS + 1);
    std::string log = testing::internal::GetCapturedStderr();
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(1u, count(log, "mg connect error!")) << log;
    // This text ends in a colon and the one above in an exclamation mark, so neither count
    // includes the other message.
    EXPECT_EQ(1u, count(log, "connect error:")) << log;
    EXPECT_EQ(3, l->mg_failed_tries);

    listen_unix("/tmp/mg0");
    testing::internal::CaptureStderr();
    // The fourth try is the first to find a listener. The message gives the 3 failures before it,
    // and the counter then starts again from 0.
    advance(LINE_MG_RETRY_MS + 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("mg connected after 3 failed tries")) << log;
    EXPECT_EQ(0, l->mg_failed_tries);
}

TEST_F(GatewaySocket, ConnectionIsTriedEverySecond)
{
    line *l = add_line(1);
    l->mg_addr = strdup("/tmp/mg0");
    line_connect_mg(l, &timer);
    EXPECT_EQ((std::vector<std::pair<ktimer_fn, void *>>{ { line_connect_mg_timer, l } }), armed());
    advance(LINE_MG_RETRY_MS + 1);                        /* no gateway: "mg connect error!" */
    EXPECT_EQ(-1, l->mg_fd);
    EXPECT_EQ(1u, armed().size());                        /* armed again */

    listen_unix("/tmp/mg0");                              /* accepts, but cannot describe itself */
    // The connect itself succeeds this time and the try fails later, so the count is taken
    // beforehand: a socket left registered would add one more with every retry.
    int registered = socks.count;
    advance(LINE_MG_RETRY_MS + 1);
    EXPECT_EQ(-1, l->mg_fd);
    EXPECT_EQ(registered, socks.count);                   /* the watch socket was withdrawn */
    EXPECT_EQ(1u, armed().size());
}

}  // namespace
