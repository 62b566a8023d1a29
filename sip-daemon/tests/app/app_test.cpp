/* Start-up with the real stack, and the main loop's pass: its order and its poll time-out. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "app/transport.h"
#include "app_fixture.h"
#include "base/ptime.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/line_media.h"
#include "runtime/cmdline.h"
#include "runtime/ksock.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "signalling/register/alias_register.h"
#include "incoming/sip_callbacks.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

namespace {

int sends = 0;
// Takes the place of the real sender. Returning 0 tells the stack the message went out; any other
// value would start its transport-failure sequence and terminate the transaction under test.
int count_send(ksip_transaction *, ksip_message *, const char *, int, int)
{
    sends++;
    return 0;
}

// Runs the real start-up against a private device root and a fake clock. A test calls start()
// first, since the helpers below it read what app_init() built, then moves time by hand.
struct AppTest : ::testing::Test {
    test_dir                 root;
    app                      a{};
    cmd_config               config{};
    // Owns the characters that argv points to. Both are members so that the pointers stay valid
    // after start() returns.
    std::vector<std::string> text;
    std::vector<char *>      argv;
    std::vector<int>         fds;

    void SetUp() override
    {
        switches_reset();
        // Must come before start(), so that the deadlines set during start-up lie on the clock the
        // tests advance.
        ptime_fake_install();
        setenv("DEVICE_ROOT", root.path.c_str(), 1);
        app_device_files(root);
        app_socket_file(root, "/tmp/mg0");
        app_socket_file(root, "/tmp/.vopui0");
        sends = 0;
    }
    void TearDown() override
    {
        // Also runs after a start() that failed. It goes before the clock is uninstalled and the
        // test's own descriptors are closed, because the application still has some of them
        // registered.
        app_release(&a);
        for (int fd : fds)
            close(fd);
        ptime_fake_uninstall();
        switches_reset();
        unsetenv("DEVICE_ROOT");
    }
    int start(std::vector<std::string> args)
    {
        text = { "voxua" };
        text.insert(text.end(), args.begin(), args.end());
        argv.clear();
        // Pointers are taken only once text is complete: growing the vector can move its strings,
        // and a short string keeps its characters inside the object.
        for (auto &t : text)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        // The count leaves out the closing null. -100 keeps a parse error apart from the -1 of
        // app_init().
        if (parse_cmd((int)text.size(), argv.data(), &config) < 0)
            return -100;
        return app_init(&a, &config);
    }
    std::vector<std::string> server_args()
    {
        return { "-s", "127.0.0.1:5070", "-u", "100", "--lport", std::to_string(app_free_udp_port()) };
    }
    /* A descriptor that is always readable, so a pass never sleeps in poll. */
    void keep_awake()
    {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        ASSERT_EQ(1, write(p[1], "x", 1));
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        // Registered without callbacks, so nothing reads the byte and the descriptor stays
        // readable on every later pass.
        ksock_register(&a.socks, p[0], nullptr, nullptr, nullptr, nullptr);
    }
    /* The account's REGISTERs would add sends and a stack timer to what these tests count. */
    void hold_registration()
    {
        auto *g = static_cast<group *>(klist_first(&a.phone.group_list));
        // The timer is picked out by callback and argument together, so the argument has to be the
        // alias itself.
        ktimer_reset(&a.timer, alias_register_timer, klist_first(&g->aliases));
    }
    line *first_line()
    {
        auto *g = static_cast<group *>(klist_first(&a.phone.group_list));
        return g ? static_cast<line *>(klist_first(&g->lines)) : nullptr;
    }
    /* An OPTIONS on a new non-INVITE client transaction, queued to be sent. */
    ksip_transaction *options()
    {
        // The Via names UDP on purpose: over a reliable transport timer E is never armed, and the
        // tests below that wait for a retransmission would see none.
        std::string req = "OPTIONS sip:127.0.0.1:5070 SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKopt\r\n"
                          "From: <sip:100@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\n"
                          "Call-ID: opt@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        ksip_message *m = nullptr;
        ksip_message_init(&m);
        EXPECT_EQ(0, ksip_message_parse(m, req.c_str()));
        ksip_transaction *tr = nullptr;
        EXPECT_EQ(0, ksip_transaction_init(&tr, KSIP_NICT, a.phone.ksip, m));
        ksip_transaction_set_your_instance(tr, &a);
        // This only queues the event. Nothing is sent until ksip_transaction_loop() or a pass runs
        // it.
        ksip_transaction_add_event(tr, ksip_new_outgoing_sipmessage(m));
        return tr;
    }
};

TEST_F(AppTest, StartUpBuildsTheApplication)
{
    ASSERT_EQ(0, start(server_args()));
    EXPECT_STREQ("app", a.hdr.name);
    EXPECT_EQ(&a, a.phone.hdr.parent);
    EXPECT_NE(nullptr, gs_buffer);
    ASSERT_NE(nullptr, first_line());
    EXPECT_EQ(1, first_line()->id);
    EXPECT_EQ(nullptr, a.phone.relay);                    /* no relay list: its own socket */

    ksock *sip = ksock_find(&a.socks, a.phone.sock);
    ASSERT_NE(nullptr, sip);
    EXPECT_EQ(transport_send, sip->on_writable);
    EXPECT_EQ(transport_recv, sip->on_readable);
    EXPECT_EQ(transport_error, sip->on_error);
    EXPECT_EQ(&a, sip->user);
    ksock *dns = ksock_find(&a.socks, a.resolver.fd);
    ASSERT_NE(nullptr, dns);
    EXPECT_EQ(resolv_recv, dns->on_readable);
    EXPECT_EQ(&a.resolver, dns->user);

    std::vector<ktimer_fn> armed;
    for (auto *t = static_cast<ktimer_item *>(klist_first(&a.timer.timers)); t;
         t = static_cast<ktimer_item *>(klist_next(&a.timer.timers, t)))
        armed.push_back(t->callback);
    // The comparison covers order as well as content, so a timer that is added, dropped or moved
    // at start-up fails here.
    EXPECT_EQ((std::vector<ktimer_fn>{ alias_register_timer, line_connect_mg_timer,
                                       phone_check_keepalive }),
              armed);
}

TEST_F(AppTest, ConfigurationFailureIsReported)
{
    testing::internal::CaptureStderr();
    // -1 rather than -100 shows that the command line itself parsed and app_init() refused the
    // configuration.
    EXPECT_EQ(-1, start({ "-s", "127.0.0.1:5070" }));    /* no dial digits */
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("app init error!"));
}

TEST_F(AppTest, PollTimeoutIsTheEarlierOfStackAndTimers)
{
    ASSERT_EQ(0, start(server_args()));
    keep_awake();
    hold_registration();
    ptime_fake_advance_ms(1);                              /* a timer is due once time passed it */
    app_pass(&a);
    // 1000 ms set at start-up less the 1 ms advanced. Each timer removed below uncovers the next
    // one: 10000 - 1 = 9999.
    EXPECT_EQ(999, app_poll_timeout(&a));                  /* the line's gateway connection */
    ktimer_reset(&a.timer, line_connect_mg_timer, first_line());
    EXPECT_EQ(9999, app_poll_timeout(&a));                 /* the keep-alive check */

    // With the last of the three start-up timers gone, only the stack's own figure is left.
    ktimer_reset(&a.timer, phone_check_keepalive, &a.phone);
    EXPECT_EQ(1421163520, app_poll_timeout(&a));           /* the idle stack, wrapped to 32 bits */

    ksip_set_cb_send_message(a.phone.ksip, count_send);
    // Put back so that both sources have a wait to offer: the stack's 500 must win over 10000.
    ktimer_set(&a.timer, 10000, phone_check_keepalive, &a.phone);
    options();
    ksip_transaction_loop(a.phone.ksip);
    EXPECT_EQ(1, sends);
    EXPECT_EQ(500, app_poll_timeout(&a));                  /* the retransmission, T1 */
    ptime_fake_advance_ms(200);
    // The wait is counted to the deadline and not started afresh: 500 - 200 = 300.
    EXPECT_EQ(300, app_poll_timeout(&a));
}

/* Events run before the poll and the stack's timers after it: a retransmission that falls due
 * is queued by one pass and sent by the next. */
TEST_F(AppTest, TimerEventsRunOnTheNextPass)
{
    ASSERT_EQ(0, start(server_args()));
    keep_awake();
    hold_registration();
    ksip_set_cb_send_message(a.phone.ksip, count_send);
    options();
    app_pass(&a);
    EXPECT_EQ(1, sends);
    // One more than T1, because a stack timer is due only when the clock is strictly past its
    // deadline; at exactly 500 nothing would be queued.
    ptime_fake_advance_ms(501);
    app_pass(&a);
    EXPECT_EQ(1, sends);                                   /* queued after the poll */
    app_pass(&a);
    EXPECT_EQ(2, sends);
}

TEST_F(AppTest, FinishedTransactionsAreReleasedByThePass)
{
    ASSERT_EQ(0, start(server_args()));
    keep_awake();
    hold_registration();
    ksip_set_cb_send_message(a.phone.ksip, count_send);
    ksip_transaction *tr = options();
    // Called by hand with an event still queued. The transaction has to outlive this call, as that
    // event is run through it.
    kill_transaction(KSIP_NICT, tr);
    // The pass releases the transaction, so tr must not be used from here on.
    app_pass(&a);
    EXPECT_EQ(0, a.phone.trans_list.count);
    EXPECT_EQ(0, ksip_list_size(a.phone.ksip->nict_transactions));
    EXPECT_EQ(1, sends);                                   /* its queued event ran first */
}

TEST_F(AppTest, PeerToPeerTellsTheFirstLine)
{
    ASSERT_EQ(0, start({ "--p2p", "--lport", std::to_string(app_free_udp_port()) }));
    // 2 is peer-to-peer without a server, the only one of the two values tried here for which the
    // login state is sent.
    EXPECT_EQ(2, gi_p2p);
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, pair));
    // Only the far end is listed for closing; closing pair[0] here as well would close it twice.
    fds.push_back(pair[1]);
    line *l = first_line();
    l->ui_fd = pair[0];                                    /* the line closes it */
    free(l->ui_addr);
    l->ui_addr = strdup("/tmp/.vopui0");
    ksock_register(&a.socks, pair[0], nullptr, nullptr, nullptr, l);
    p2p_send_dumy_login_state(&a);
    ksock *s = ksock_find(&a.socks, pair[0]);
    ASSERT_EQ(1, s->send_queue.count);
    auto *b = static_cast<send_buf *>(klist_first(&s->send_queue));
    // The length of 6 counts the terminating zero, which is part of the message: five letters and
    // the null byte.
    EXPECT_EQ(std::string("SVRD2", 6), std::string((char *)b->buf, (size_t)b->len));

    gi_p2p = 1;                                            /* with a server: nothing */
    p2p_send_dumy_login_state(&a);
    // No pass has run to drain the queue, so a count still at 1 means the second call added
    // nothing.
    EXPECT_EQ(1, s->send_queue.count);
}

}  // namespace
