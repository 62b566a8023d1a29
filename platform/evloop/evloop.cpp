/*
 * evloop - the loop, its descriptors, its timers and the interval timer.
 *
 * A pass polls the registered descriptors (waiting at most until the earliest timer), calls back
 * the ready ones in registration order, then fires the due timers in deadline order, ties in the
 * order they were started.
 *
 * Re-entrancy is the hard part.  The poll set is a snapshot, so before each callback the
 * registration is looked up again: one removed by an earlier callback of the same pass is not
 * called, and one replaced by a new registration of the same number (a closed descriptor reused
 * by accept) is not handed the old descriptor's readiness.  A timer is unlinked before its
 * callback runs, and every timer start takes a new sequence number; a pass fires only timers
 * started before its timer phase began, so a callback that starts a timer of interval 0 sees it
 * fire on the next pass, never inside itself or in a loop that never ends.
 */
#include "evloop/evloop.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <vector>

#include "evloop/evloop_private.h"
#include "base/ptime.h"

struct app_timer {
    app_timer   *prev;          /* armed list, sorted by deadline; NULL when first */
    app_timer   *next;
    int          armed;         /* linked in the armed list */
    int          interval_ms;   /* for the next start */
    int64_t      deadline;      /* monotonic ms */
    uint64_t     seq;           /* start order: breaks ties, and keeps new starts out of a pass */
    void        *data;
    app_timer_cb cb;
};

struct sock_reg {
    int         fd;
    int         mask;           /* EVLOOP_READABLE | EVLOOP_WRITABLE */
    void       *data;
    app_sock_cb cb;
    uint64_t    serial;         /* new for each registration, kept when one is replaced */
};

struct evloop {
    std::vector<sock_reg> socks;        /* in registration order */
    app_timer            *armed;        /* earliest first */
    uint64_t              start_seq;    /* last sequence number given to a started timer */
    uint64_t              reg_serial;
    app_timer             itimer;       /* the interval timer rides in the armed list */
    int                   itimer_period;
    void                 *itimer_data;
    app_timer_cb          itimer_tick;
};

static evloop loop;

static void       timer_link(app_timer *t);
static void       timer_unlink(app_timer *t);
static int        timers_run(void);
static int        itimer_fire(void *unused);
static sock_reg  *sock_find(int fd);
static int        sock_ready_mask(const sock_reg *r, short revents);
static int        socks_run(std::vector<pollfd> &pfds, const std::vector<uint64_t> &serials);
static int        poll_timeout(int max_wait_ms);
static int        loop_pass(int max_wait_ms);
static int        run_fake(int (*done)(void *), void *arg, int64_t limit_ms, int wait_io);


/* ---- the loop ------------------------------------------------------------------------------ */

int app_init(int argc, char **argv, int flags, const char *name)
{
    (void)argc;
    (void)argv;
    (void)flags;
    signal(SIGPIPE, SIG_IGN);
    evloop_log_set_program(name);

    loop.socks.clear();
    while (loop.armed)
        timer_unlink(loop.armed);
    loop.itimer = app_timer{};
    loop.itimer.cb = itimer_fire;
    loop.itimer_period = 0;
    loop.itimer_data = nullptr;
    loop.itimer_tick = nullptr;
    return 0;
}

int app_run(void)
{
    for (;;) {
        if (loop_pass(-1) < 0)
            return -1;                  /* poll failed; already logged */
    }
}

/* The poll waits for I/O, but never past the earliest timer, nor past max_wait_ms when that is
 * not negative. */
static int poll_timeout(int max_wait_ms)
{
    int64_t next = app_next_timeout();
    if (next < 0)
        return max_wait_ms;
    if (next > INT_MAX)
        next = INT_MAX;
    if (max_wait_ms >= 0 && max_wait_ms < next)
        return max_wait_ms;
    return (int)next;
}

static int loop_pass(int max_wait_ms)
{
    std::vector<pollfd> pfds;
    std::vector<uint64_t> serials;
    pfds.reserve(loop.socks.size());
    serials.reserve(loop.socks.size());
    for (const sock_reg &r : loop.socks) {
        short ev = 0;
        if (r.mask & EVLOOP_READABLE)
            ev |= POLLIN;
        if (r.mask & EVLOOP_WRITABLE)
            ev |= POLLOUT;
        pfds.push_back(pollfd{ r.fd, ev, 0 });
        serials.push_back(r.serial);
    }
    /* A test driving the clock wakes the pass when it moves it; no registration matches the
     * descriptor, so socks_run passes it by, and the timers below read the new time. */
    int clock_fd = ptime_control_fd();
    if (clock_fd >= 0) {
        pfds.push_back(pollfd{ clock_fd, POLLIN, 0 });
        serials.push_back(0);
    }

    int n = poll(pfds.data(), pfds.size(), poll_timeout(max_wait_ms));
    if (n < 0 && errno != EINTR) {
        EVLOG(1, "SYS ERROR: poll: %m");
        return -1;
    }
    if (clock_fd >= 0 && n > 0 && pfds.back().revents) {
        ptime_control_read();
        n--;
    }
    int ran = n > 0 ? socks_run(pfds, serials) : 0;
    return ran + timers_run();
}

/* ---- descriptors --------------------------------------------------------------------------- */

static sock_reg *sock_find(int fd)
{
    for (sock_reg &r : loop.socks)
        if (r.fd == fd)
            return &r;
    return nullptr;
}

int register_sock(int fd, int mask, void *data, app_sock_cb cb)
{
    if (fd < 0 || !cb)
        return -1;
    mask &= EVLOOP_READABLE | EVLOOP_WRITABLE;
    if (sock_reg *r = sock_find(fd)) {
        r->mask = mask;
        r->data = data;
        r->cb = cb;
        return 0;
    }
    loop.socks.push_back(sock_reg{ fd, mask, data, cb, ++loop.reg_serial });
    return 0;
}

int unregister_sock(int fd, void *data, app_sock_cb cb)
{
    for (auto it = loop.socks.begin(); it != loop.socks.end(); ++it) {
        if (it->fd == fd && it->data == data && it->cb == cb) {
            loop.socks.erase(it);
            return 0;
        }
    }
    return -1;
}

/* Readiness in the caller's terms, limited to what is registered now (an earlier callback of the
 * same pass may have changed the mask). */
static int sock_ready_mask(const sock_reg *r, short revents)
{
    int mask = 0;
    if ((revents & POLLIN) && (r->mask & EVLOOP_READABLE))
        mask |= EVLOOP_READABLE;
    if ((revents & POLLOUT) && (r->mask & EVLOOP_WRITABLE))
        mask |= EVLOOP_WRITABLE;
    if (revents & (POLLERR | POLLNVAL))
        mask |= EVLOOP_ERROR;
    /* A reader learns of a hang-up by reading end of stream, after whatever is still buffered;
     * reporting an error instead would make it drop that data. */
    if (revents & POLLHUP)
        mask |= (r->mask & EVLOOP_READABLE) ? EVLOOP_READABLE : EVLOOP_ERROR;
    return mask;
}

static int socks_run(std::vector<pollfd> &pfds, const std::vector<uint64_t> &serials)
{
    int ran = 0;
    for (size_t i = 0; i < pfds.size(); i++) {
        if (!pfds[i].revents)
            continue;
        sock_reg *r = sock_find(pfds[i].fd);
        if (!r || r->serial != serials[i])
            continue;                       /* removed, or a new registration, since the poll */
        int mask = sock_ready_mask(r, pfds[i].revents);
        if (!mask)
            continue;
        uint64_t serial = r->serial;
        void *data = r->data;
        app_sock_cb cb = r->cb;
        cb(data, mask, pfds[i].fd);         /* r may be gone after this */
        ran++;

        /* A descriptor closed without unregistering can never become ready again, and would be
         * reported on every pass: drop it once its owner has been told. */
        if (pfds[i].revents & POLLNVAL) {
            r = sock_find(pfds[i].fd);
            if (r && r->serial == serial) {
                EVLOG(2, "FAILED: fd %d closed while registered, dropped", pfds[i].fd);
                unregister_sock(r->fd, r->data, r->cb);
            }
        }
    }
    return ran;
}

/* ---- timers -------------------------------------------------------------------------------- */

app_timer *create_timer(int interval_ms, void *data, app_timer_cb cb)
{
    if (interval_ms < 0 || !cb)
        return nullptr;
    app_timer *t = new (std::nothrow) app_timer{};
    if (!t) {
        EVLOG(2, "FAILED: timer allocation");
        return nullptr;
    }
    t->interval_ms = interval_ms;
    t->data = data;
    t->cb = cb;
    return t;
}

int set_timer_interval(app_timer *t, int interval_ms)
{
    if (!t || interval_ms < 0)
        return -1;
    t->interval_ms = interval_ms;
    return 0;
}

int start_timer(app_timer *t, int mode)
{
    if (!t || (mode != 1 && mode != 2))
        return -1;
    timer_unlink(t);
    t->deadline = ptime_monotonic_ms() + t->interval_ms;
    timer_link(t);
    return 0;
}

int stop_timer(app_timer *t)
{
    if (t)
        timer_unlink(t);
    return 0;
}

void destroy_timer(app_timer *t)
{
    if (!t)
        return;
    timer_unlink(t);
    delete t;
}

int64_t app_next_timeout(void)
{
    if (!loop.armed)
        return -1;
    int64_t left = loop.armed->deadline - ptime_monotonic_ms();
    return left > 0 ? left : 0;
}

/* Inserts after every timer with the same deadline, so equal deadlines fire in start order. */
static void timer_link(app_timer *t)
{
    t->seq = ++loop.start_seq;
    app_timer *prev = nullptr;
    app_timer *cur = loop.armed;
    while (cur && cur->deadline <= t->deadline) {
        prev = cur;
        cur = cur->next;
    }
    t->prev = prev;
    t->next = cur;
    if (prev)
        prev->next = t;
    else
        loop.armed = t;
    if (cur)
        cur->prev = t;
    t->armed = 1;
}

static void timer_unlink(app_timer *t)
{
    if (!t->armed)
        return;
    if (t->prev)
        t->prev->next = t->next;
    else
        loop.armed = t->next;
    if (t->next)
        t->next->prev = t->prev;
    t->prev = t->next = nullptr;
    t->armed = 0;
}

/* Fires the timers that are due and were started before this phase began.  The walk starts over
 * after every callback, because the callback may have stopped, destroyed or started any timer;
 * no pointer into the list is kept across a call. */
static int timers_run(void)
{
    int64_t now = ptime_monotonic_ms();
    uint64_t last = loop.start_seq;
    int ran = 0;
    for (;;) {
        app_timer *t = loop.armed;
        while (t && t->deadline <= now && t->seq > last)
            t = t->next;
        if (!t || t->deadline > now)
            return ran;
        timer_unlink(t);
        t->cb(t->data);                     /* t may be destroyed by now */
        ran++;
    }
}

/* ---- the interval timer -------------------------------------------------------------------- */

int register_itimer(void *data, app_timer_cb tick)
{
    if (!tick)
        return -1;
    loop.itimer.cb = itimer_fire;
    loop.itimer_data = data;
    loop.itimer_tick = tick;
    return 0;
}

int start_itimer(int first_ms, int period_ms)
{
    if (!loop.itimer_tick || first_ms < 0 || period_ms < 0)
        return -1;
    loop.itimer.cb = itimer_fire;
    loop.itimer_period = period_ms;
    timer_unlink(&loop.itimer);
    loop.itimer.deadline = ptime_monotonic_ms() + first_ms;
    timer_link(&loop.itimer);
    return 0;
}

int stop_itimer(void)
{
    timer_unlink(&loop.itimer);
    return 0;
}

/* Re-arms before the tick runs, so the tick may stop the timer (or restart it) itself. */
static int itimer_fire(void *unused)
{
    (void)unused;
    if (loop.itimer_period > 0) {
        int64_t now = ptime_monotonic_ms();
        int64_t next = loop.itimer.deadline + loop.itimer_period;
        if (next <= now)                    /* fell behind: skip to the next expiry ahead */
            next += ((now - next) / loop.itimer_period + 1) * loop.itimer_period;
        loop.itimer.deadline = next;
        timer_link(&loop.itimer);
    }
    return loop.itimer_tick ? loop.itimer_tick(loop.itimer_data) : 0;
}

/* ---- driving the loop from tests ----------------------------------------------------------- */

int app_run_once(int max_wait_ms)
{
    return loop_pass(max_wait_ms);
}

static int run_fake(int (*done)(void *), void *arg, int64_t limit_ms, int wait_io)
{
    int64_t end = ptime_monotonic_ms() + (limit_ms > 0 ? limit_ms : 0);
    for (;;) {
        if (done && done(arg))
            return 0;
        int ran = loop_pass(0);
        if (ran < 0)
            return -1;
        if (ran > 0)
            continue;
        int64_t now = ptime_monotonic_ms();
        if (now >= end)
            return -1;
        int64_t next = app_next_timeout();
        if (next >= 0 && now + next <= end) {
            ptime_fake_advance_ms(next);
            continue;
        }
        if (!wait_io) {
            ptime_fake_advance_ms(end - now);
            continue;
        }
        int step = (int)(end - now < EVLOOP_TEST_IO_STEP_MS ? end - now : EVLOOP_TEST_IO_STEP_MS);
        ran = loop_pass(step);
        if (ran < 0)
            return -1;
        if (ran == 0)
            ptime_fake_advance_ms(step);
    }
}

int app_run_until(int (*done)(void *arg), void *arg, int64_t limit_ms)
{
    if (!done)
        return -1;
    return run_fake(done, arg, limit_ms, 1);
}

void app_run_for(int64_t ms)
{
    run_fake(nullptr, nullptr, ms, 0);
}
