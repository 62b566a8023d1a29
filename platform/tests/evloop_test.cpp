#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "evloop/evloop.h"
#include "base/ptime.h"

/* Every test starts with an empty loop on the fake clock, and times are read from its start. */
class Evloop : public ::testing::Test {
protected:
    int64_t t0 = 0;
    void SetUp() override
    {
        ptime_fake_install();
        app_init(0, nullptr, 0, "evtest");
        t0 = ptime_monotonic_ms();
    }
    void TearDown() override
    {
        app_init(0, nullptr, 0, "evtest");
        ptime_fake_uninstall();
    }
    int64_t elapsed() const { return ptime_monotonic_ms() - t0; }
};

/* ---- timers -------------------------------------------------------------------------------- */

struct fire_log {
    std::vector<std::pair<int, int64_t>> hits;   /* timer id, clock when it fired */
    int64_t t0;
};

struct tctx {
    int        id;
    fire_log  *log;
    app_timer *self;
    std::vector<app_timer *> stop, destroy;       /* what this callback does to other timers */
    app_timer *start = nullptr;
    int        restart_self = 0;
    int        destroy_self = 0;
};

static int record_cb(void *d)
{
    auto *c = static_cast<tctx *>(d);
    c->log->hits.push_back({ c->id, ptime_monotonic_ms() - c->log->t0 });
    for (app_timer *t : c->stop)
        stop_timer(t);
    for (app_timer *t : c->destroy)
        destroy_timer(t);
    if (c->start)
        start_timer(c->start, 1);
    if (c->restart_self)
        start_timer(c->self, 1);
    if (c->destroy_self)
        destroy_timer(c->self);
    return 0;
}

static std::vector<std::pair<int, int64_t>> P(std::initializer_list<std::pair<int, int64_t>> l)
{
    return l;
}

TEST_F(Evloop, TimersFireOnceInDeadlineOrderTiesInStartOrder)
{
    static const int intervals[] = { 300, 100, 200, 100, 0, 300 };
    fire_log log{ {}, t0 };
    std::vector<tctx> ctx(6);
    for (int i = 0; i < 6; i++) {
        ctx[i].id = i;
        ctx[i].log = &log;
        ctx[i].self = create_timer(intervals[i], &ctx[i], record_cb);
        ASSERT_NE(nullptr, ctx[i].self);
        ASSERT_EQ(0, start_timer(ctx[i].self, 1));
    }
    EXPECT_EQ(0, app_next_timeout());
    app_run_for(1000);
    EXPECT_EQ(P({ { 4, 0 }, { 1, 100 }, { 3, 100 }, { 2, 200 }, { 0, 300 }, { 5, 300 } }), log.hits);
    EXPECT_EQ(-1, app_next_timeout());
    EXPECT_EQ(1000, elapsed());
    for (auto &c : ctx)
        destroy_timer(c.self);
}

TEST_F(Evloop, StartRestartsStopAndSetIntervalRules)
{
    fire_log log{ {}, t0 };
    tctx a{ 1, &log, nullptr, {}, {} };
    a.self = create_timer(500, &a, record_cb);

    /* A running timer started again counts from the new start. */
    start_timer(a.self, 1);
    app_run_for(300);
    start_timer(a.self, 1);
    app_run_for(499);
    EXPECT_TRUE(log.hits.empty());
    app_run_for(1);
    EXPECT_EQ(P({ { 1, 800 } }), log.hits);

    /* A new interval waits for the next start; mode 2 also expires once. */
    log.hits.clear();
    start_timer(a.self, 2);
    set_timer_interval(a.self, 100);
    app_run_for(2000);
    EXPECT_EQ(P({ { 1, 1300 } }), log.hits);
    log.hits.clear();
    start_timer(a.self, 1);
    app_run_for(1000);
    EXPECT_EQ(P({ { 1, 2900 } }), log.hits);

    /* Stopped timers stay quiet; stopping twice, or nothing, is harmless. */
    log.hits.clear();
    start_timer(a.self, 1);
    EXPECT_EQ(0, stop_timer(a.self));
    EXPECT_EQ(0, stop_timer(a.self));
    EXPECT_EQ(0, stop_timer(nullptr));
    app_run_for(1000);
    EXPECT_TRUE(log.hits.empty());

    /* A running timer destroyed never fires (and the loop keeps no pointer to it). */
    start_timer(a.self, 1);
    destroy_timer(a.self);
    destroy_timer(nullptr);
    app_run_for(1000);
    EXPECT_TRUE(log.hits.empty());
    EXPECT_EQ(-1, app_next_timeout());
}

TEST_F(Evloop, TimerArgumentsRefused)
{
    EXPECT_EQ(nullptr, create_timer(-1, nullptr, record_cb));
    EXPECT_EQ(nullptr, create_timer(10, nullptr, nullptr));
    app_timer *t = create_timer(0, nullptr, record_cb);
    EXPECT_EQ(-1, set_timer_interval(t, -5));
    EXPECT_EQ(-1, set_timer_interval(nullptr, 5));
    EXPECT_EQ(-1, start_timer(t, 0));
    EXPECT_EQ(-1, start_timer(t, 3));
    EXPECT_EQ(-1, start_timer(nullptr, 1));
    EXPECT_EQ(-1, app_next_timeout());                /* nothing was armed by the refusals */
    destroy_timer(t);
}

TEST_F(Evloop, ZeroIntervalFiresOnTheNextTurnNeverInside)
{
    fire_log log{ {}, t0 };
    tctx a{ 1, &log, nullptr, {}, {} };
    a.self = create_timer(0, &a, record_cb);
    a.restart_self = 1;                                 /* a timer that always wants "now" */

    start_timer(a.self, 1);
    EXPECT_TRUE(log.hits.empty());                      /* not from inside start_timer */
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ(1u, log.hits.size());
    EXPECT_EQ(1, app_run_once(0));                      /* once per pass, not a busy loop */
    EXPECT_EQ(2u, log.hits.size());
    EXPECT_EQ(0, app_next_timeout());

    a.restart_self = 0;
    app_run_once(0);
    EXPECT_EQ(0, app_run_once(0));
    EXPECT_EQ(3u, log.hits.size());
    destroy_timer(a.self);
}

TEST_F(Evloop, TimerCallbacksStopDestroyAndStartOthers)
{
    fire_log log{ {}, t0 };
    std::vector<tctx> c(6);
    for (int i = 0; i < 6; i++) {
        c[i].id = i;
        c[i].log = &log;
        c[i].self = create_timer(i == 3 ? 0 : 100, &c[i], record_cb);
    }
    /* All of 0, 1, 2, 4, 5 fall due together.  0 stops 1, destroys 2 and starts 3 (interval 0);
     * 4 destroys itself; 5 is untouched. */
    c[0].stop = { c[1].self };
    c[0].destroy = { c[2].self };
    c[0].start = c[3].self;
    c[4].destroy_self = 1;
    for (int i : { 0, 1, 2, 4, 5 })
        start_timer(c[i].self, 1);

    app_run_for(100);
    app_run_for(0);
    EXPECT_EQ(P({ { 0, 100 }, { 4, 100 }, { 5, 100 }, { 3, 100 } }), log.hits);
    for (int i : { 0, 1, 3, 5 })
        destroy_timer(c[i].self);
}

/* ---- the interval timer -------------------------------------------------------------------- */

struct tick_ctx {
    std::vector<int64_t> at;
    int64_t              t0;
    size_t               stop_after = 0;
};

static int tick_cb(void *d)
{
    auto *c = static_cast<tick_ctx *>(d);
    c->at.push_back(ptime_monotonic_ms() - c->t0);
    if (c->stop_after && c->at.size() == c->stop_after)
        stop_itimer();
    return 0;
}

TEST_F(Evloop, IntervalTimerKeepsItsPeriodAndStops)
{
    tick_ctx c{ {}, t0 };
    EXPECT_EQ(-1, start_itimer(40, 40));                /* nothing registered yet */
    EXPECT_EQ(-1, register_itimer(&c, nullptr));
    ASSERT_EQ(0, register_itimer(&c, tick_cb));
    ASSERT_EQ(0, start_itimer(40, 40));
    app_run_for(400);
    EXPECT_EQ((std::vector<int64_t>{ 40, 80, 120, 160, 200, 240, 280, 320, 360, 400 }), c.at);

    EXPECT_EQ(0, stop_itimer());
    EXPECT_EQ(0, stop_itimer());
    app_run_for(400);
    EXPECT_EQ(10u, c.at.size());

    /* The tick may stop its own timer; a new start sets a new phase. */
    c.at.clear();
    c.stop_after = 3;
    start_itimer(10, 40);
    app_run_for(1000);
    EXPECT_EQ((std::vector<int64_t>{ 810, 850, 890 }), c.at);

    /* Period 0: one expiry. */
    c.at.clear();
    c.stop_after = 0;
    start_itimer(5, 0);
    app_run_for(1000);
    EXPECT_EQ((std::vector<int64_t>{ 1805 }), c.at);
}

TEST_F(Evloop, IntervalTimerCollapsesMissedTicksAndKeepsPhase)
{
    tick_ctx c{ {}, t0 };
    register_itimer(&c, tick_cb);
    start_itimer(40, 40);
    ptime_fake_advance_ms(130);                         /* a callback blocked for 130 ms */
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ((std::vector<int64_t>{ 130 }), c.at);
    EXPECT_EQ(30, app_next_timeout());                  /* next expiry still on the 40 ms grid */
    app_run_for(30);
    EXPECT_EQ((std::vector<int64_t>{ 130, 160 }), c.at);
    stop_itimer();
}

TEST_F(Evloop, IntervalTimerAndTimersShareDeadlineOrder)
{
    fire_log log{ {}, t0 };
    tctx a{ 1, &log, nullptr, {}, {} };
    a.self = create_timer(60, &a, record_cb);
    struct both { fire_log *log; } b{ &log };
    register_itimer(&b, [](void *d) {
        auto *l = static_cast<both *>(d)->log;
        l->hits.push_back({ 0, ptime_monotonic_ms() - l->t0 });
        return 0;
    });
    start_itimer(40, 40);
    start_timer(a.self, 1);
    app_run_for(80);
    stop_itimer();
    EXPECT_EQ(P({ { 0, 40 }, { 1, 60 }, { 0, 80 } }), log.hits);
    destroy_timer(a.self);
}

/* ---- descriptors --------------------------------------------------------------------------- */

struct sctx {
    int                       calls = 0;
    std::vector<int>          masks;
    int                       fd = -1;
    std::string               got;
    std::vector<std::pair<int, sctx *>> unregister;   /* registrations this callback removes */
    int                       close_self = 0;
};

static int sock_cb(void *d, int mask, int fd)
{
    auto *c = static_cast<sctx *>(d);
    c->calls++;
    c->masks.push_back(mask);
    c->fd = fd;
    if (mask & EVLOOP_READABLE) {
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            c->got.append(buf, n);
    }
    for (auto &u : c->unregister)
        unregister_sock(u.first, u.second, sock_cb);
    if (c->close_self)
        close(fd);
    return 0;
}

struct pair_fds {
    int s[2] = { -1, -1 };
    pair_fds() { socketpair(AF_UNIX, SOCK_STREAM, 0, s); }
    ~pair_fds()
    {
        for (int fd : s)
            if (fd >= 0)
                close(fd);
    }
};

TEST_F(Evloop, ReadableCallbackGetsDataMaskAndDescriptor)
{
    pair_fds p;
    sctx c;
    ASSERT_EQ(0, register_sock(p.s[0], EVLOOP_READABLE, &c, sock_cb));
    app_run_for(100);
    EXPECT_EQ(0, c.calls);                              /* nothing to read: not called */
    ASSERT_EQ(4, write(p.s[1], "ping", 4));
    ASSERT_EQ(0, app_run_until([&] { return c.got == "ping"; }, 1000));
    EXPECT_EQ(p.s[0], c.fd);
    EXPECT_EQ(std::vector<int>{ EVLOOP_READABLE }, c.masks);
    EXPECT_EQ(-1, register_sock(-1, EVLOOP_READABLE, &c, sock_cb));
    EXPECT_EQ(-1, register_sock(p.s[0], EVLOOP_READABLE, &c, nullptr));
}

TEST_F(Evloop, WriteReadinessAndReRegisteringReplacesTheMask)
{
    pair_fds p;
    sctx c;
    register_sock(p.s[0], EVLOOP_WRITABLE, &c, sock_cb);
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ(std::vector<int>{ EVLOOP_WRITABLE }, c.masks);

    /* Back to reading only, as a server does once its output queue is empty. */
    register_sock(p.s[0], EVLOOP_READABLE, &c, sock_cb);
    EXPECT_EQ(0, app_run_once(0));
    EXPECT_EQ(1, c.calls);

    /* Both at once come in one call. */
    write(p.s[1], "x", 1);
    register_sock(p.s[0], EVLOOP_READABLE | EVLOOP_WRITABLE, &c, sock_cb);
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ(EVLOOP_READABLE | EVLOOP_WRITABLE, c.masks.back());
    unregister_sock(p.s[0], &c, sock_cb);
}

TEST_F(Evloop, UnregisterMatchesAllThree)
{
    pair_fds p;
    sctx c, other;
    register_sock(p.s[0], EVLOOP_WRITABLE, &c, sock_cb);
    EXPECT_EQ(-1, unregister_sock(p.s[0], &other, sock_cb));
    EXPECT_EQ(-1, unregister_sock(p.s[0], &c, [](void *, int, int) { return 0; }));
    EXPECT_EQ(-1, unregister_sock(p.s[1], &c, sock_cb));
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ(0, unregister_sock(p.s[0], &c, sock_cb));
    EXPECT_EQ(-1, unregister_sock(p.s[0], &c, sock_cb));
    EXPECT_EQ(0, app_run_once(0));
    EXPECT_EQ(1, c.calls);
}

TEST_F(Evloop, CallbacksUnregisterDuringThePass)
{
    /* Three ready descriptors in one pass: the first removes itself (closing it, as a client
     * that went away) and the second; the third is still served. */
    pair_fds a, b, d;
    sctx ca, cb, cd;
    for (auto *p : { &a, &b, &d })
        write(p->s[1], "x", 1);
    register_sock(a.s[0], EVLOOP_READABLE, &ca, sock_cb);
    register_sock(b.s[0], EVLOOP_READABLE, &cb, sock_cb);
    register_sock(d.s[0], EVLOOP_READABLE, &cd, sock_cb);
    ca.unregister = { { a.s[0], &ca }, { b.s[0], &cb } };
    ca.close_self = 1;

    EXPECT_EQ(2, app_run_once(0));
    a.s[0] = -1;
    EXPECT_EQ(1, ca.calls);
    EXPECT_EQ(0, cb.calls);
    EXPECT_EQ(1, cd.calls);
    app_run_for(100);
    EXPECT_EQ(1, ca.calls);
    EXPECT_EQ(0, cb.calls);
}

TEST_F(Evloop, ReadinessIsNotHandedToANewRegistrationOfTheSameNumber)
{
    /* Two descriptors are ready.  The first one's callback closes the second and opens a fresh
     * socket, which the kernel gives the same number; the old readiness of that number must not
     * reach the new registration in this pass (its blocking read would hang the program). */
    pair_fds c, e;
    write(c.s[1], "x", 1);
    write(e.s[1], "x", 1);
    struct swap { int victim; int *victim_slot; sctx fresh; int newfd = -1; } sw;
    sw.victim = e.s[0];
    sw.victim_slot = &e.s[0];
    register_sock(c.s[0], EVLOOP_READABLE, &sw, [](void *d, int, int fd) {
        auto *s = static_cast<swap *>(d);
        char ch;
        if (read(fd, &ch, 1) != 1 || s->newfd >= 0)
            return 0;
        unregister_sock(s->victim, &s->fresh, sock_cb);
        close(s->victim);
        *s->victim_slot = -1;
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);       /* lowest free number: the victim's */
        s->newfd = fds[0];
        close(fds[1]);                                  /* readable (end of stream) next pass */
        register_sock(fds[0], EVLOOP_READABLE, &s->fresh, sock_cb);
        return 0;
    });
    register_sock(e.s[0], EVLOOP_READABLE, &sw.fresh, sock_cb);
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ(sw.victim, sw.newfd);                     /* the number was reused */
    EXPECT_EQ(0, sw.fresh.calls);                       /* and not served in the old pass */
    EXPECT_EQ(1, app_run_once(0));
    EXPECT_EQ(1, sw.fresh.calls);
    unregister_sock(sw.newfd, &sw.fresh, sock_cb);
    close(sw.newfd);
}

TEST_F(Evloop, HangUpAndErrorBits)
{
    /* A reader sees a hang-up as readable (then reads end of stream); a writer-only registration
     * sees it as the error bit. */
    pair_fds r, w;
    sctx cr, cw;
    write(r.s[1], "last", 4);
    close(r.s[1]);
    r.s[1] = -1;
    close(w.s[1]);
    w.s[1] = -1;
    register_sock(r.s[0], EVLOOP_READABLE, &cr, sock_cb);
    register_sock(w.s[0], EVLOOP_WRITABLE, &cw, sock_cb);
    EXPECT_EQ(2, app_run_once(0));
    EXPECT_EQ(EVLOOP_READABLE, cr.masks.at(0));
    EXPECT_EQ("last", cr.got);                          /* buffered data is not lost */
    EXPECT_TRUE(cw.masks.at(0) & EVLOOP_ERROR);
    unregister_sock(r.s[0], &cr, sock_cb);
    unregister_sock(w.s[0], &cw, sock_cb);

    /* A descriptor closed while still registered is reported once, then dropped. */
    ::testing::internal::CaptureStderr();             /* first: its file must not take the number */
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    sctx cc;
    register_sock(fds[0], EVLOOP_READABLE, &cc, sock_cb);
    close(fds[0]);
    close(fds[1]);
    app_run_once(0);
    app_run_once(0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<int>{ EVLOOP_ERROR }, cc.masks);
    EXPECT_NE(std::string::npos, err.find("FAILED"));
}

TEST_F(Evloop, SocketCallbackStartsZeroTimerThatFiresAfterIt)
{
    pair_fds p;
    struct ctx { app_timer *t; int fired = 0; int fired_inside = -1; } c;
    c.t = create_timer(0, &c, [](void *d) { static_cast<ctx *>(d)->fired++; return 0; });
    app_sock_cb cb = [](void *d, int, int) {
        auto *cc = static_cast<ctx *>(d);
        start_timer(cc->t, 1);
        cc->fired_inside = cc->fired;
        return 0;
    };
    register_sock(p.s[0], EVLOOP_WRITABLE, &c, cb);
    EXPECT_EQ(2, app_run_once(0));                      /* the socket, then the timer */
    EXPECT_EQ(0, c.fired_inside);
    EXPECT_EQ(1, c.fired);
    unregister_sock(p.s[0], &c, cb);
    destroy_timer(c.t);
}

/* ---- the loop and the test drivers ---------------------------------------------------------- */

TEST_F(Evloop, RunUntilStopsAtTheConditionOrTheLimit)
{
    int fired = 0;
    app_timer *t = create_timer(250, &fired, [](void *d) { ++*static_cast<int *>(d); return 0; });
    start_timer(t, 1);
    EXPECT_EQ(0, app_run_until([&] { return fired == 1; }, 1000));
    EXPECT_EQ(250, elapsed());                          /* stopped right when it held */

    start_timer(t, 1);
    EXPECT_EQ(-1, app_run_until([&] { return fired == 5; }, 100));
    EXPECT_EQ(350, elapsed());                          /* exactly at the limit */
    EXPECT_EQ(1, fired);

    /* With nothing armed it waits for I/O in real steps, still bounded by the limit. */
    stop_timer(t);
    EXPECT_EQ(-1, app_run_until([&] { return fired == 5; }, 3 * EVLOOP_TEST_IO_STEP_MS));
    EXPECT_EQ(350 + 3 * EVLOOP_TEST_IO_STEP_MS, elapsed());
    EXPECT_EQ(-1, app_run_until(nullptr, nullptr, 10));
    destroy_timer(t);
}

TEST_F(Evloop, AppRunServesUntilTheProcessEnds)
{
    /* app_run never returns on its own, so it runs in a child that a timer ends. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        app_init(0, nullptr, 0, "evchild");
        pair_fds p;
        write(p.s[1], "x", 1);
        static int seen;
        register_sock(p.s[0], EVLOOP_READABLE, nullptr, [](void *, int, int fd) {
            char c;
            if (read(fd, &c, 1) == 1)
                seen = 1;
            return 0;
        });
        app_timer *t = create_timer(0, nullptr, [](void *) -> int { _exit(seen ? 7 : 1); });
        start_timer(t, 1);
        app_run();
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST_F(Evloop, WriteToAGoneClientIsAnErrorNotADeath)
{
    pair_fds p;
    close(p.s[1]);
    p.s[1] = -1;
    errno = 0;
    EXPECT_EQ(-1, write(p.s[0], "x", 1));               /* SIGPIPE would have ended the test */
    EXPECT_EQ(EPIPE, errno);
}
