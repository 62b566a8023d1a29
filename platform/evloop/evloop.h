/*
 * evloop - the event loop that panod and vopui live in.
 * A program registers descriptors and timers, then hands its one thread to app_run(); from then
 * on it runs only inside callbacks, one at a time.  A callback that blocks holds up everything.
 *
 * What a caller can get wrong: a timer or registration is not owned by the loop.  Unregister a
 * descriptor before closing it, and destroy a timer only through destroy_timer().  Callbacks may
 * register, unregister, start, stop and destroy freely, even the descriptor or timer they serve.
 *
 * All time comes from ptime_monotonic_ms(), so tests drive the loop on the fake clock with the
 * helpers at the end of this file.  Paths given to the socket helpers are device paths and are
 * mapped through devpath().
 *
 * Sections: the loop; descriptors; timers; the interval timer; sockets; the data queue; the log;
 * driving the loop from tests.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

/* ---- the loop ------------------------------------------------------------------------------ */

/* Once, first.  Ignores SIGPIPE (a client that goes away must cost a write error, not the
 * process) and remembers the program name for the log.  Calling it again, as tests do, forgets
 * every registration and stops every timer; the timer records stay valid.  Returns 0. */
int app_init(int argc, char **argv, int flags, const char *name);

/* Runs ready descriptors' and due timers' callbacks until the process ends.  Returns -1 only when
 * poll itself fails for good (logged); an interrupted poll is retried. */
int app_run(void);

/* ---- descriptors --------------------------------------------------------------------------- */

constexpr int EVLOOP_READABLE = 1;
constexpr int EVLOOP_WRITABLE = 4;
constexpr int EVLOOP_ERROR    = 8;   /* always watched; never needs registering */

/* callback(data, ready mask, descriptor).  The mask holds only bits that were registered, plus
 * EVLOOP_ERROR.  A hang-up reaches a reader as EVLOOP_READABLE (the read then sees end of
 * stream, after any data still buffered) and a writer-only registration as EVLOOP_ERROR. */
typedef int (*app_sock_cb)(void *data, int mask, int fd);

/* Watches fd for the mask.  Registering a descriptor again replaces its mask, data and callback.
 * -1 for a negative descriptor or no callback. */
int register_sock(int fd, int mask, void *data, app_sock_cb cb);

/* Removes the registration that matches all three; the caller closes the descriptor.  -1 when
 * none matches (nothing changes). */
int unregister_sock(int fd, void *data, app_sock_cb cb);

/* ---- timers -------------------------------------------------------------------------------- */

struct app_timer;                    /* opaque; made by create_timer */

/* callback(data) on expiry; the result is not used. */
typedef int (*app_timer_cb)(void *data);

/* A stopped one-shot timer.  interval_ms may be 0 and set later.  NULL when out of memory or for
 * a negative interval or no callback. */
app_timer *create_timer(int interval_ms, void *data, app_timer_cb cb);

/* For the next start; a running timer keeps its deadline.  0 expires at the next turn of the
 * loop, never inside the callback that started it.  -1 for no timer or a negative interval. */
int set_timer_interval(app_timer *t, int interval_ms);

/* Expires once, interval ms from now; a running timer starts afresh.  Mode 1 and mode 2 both
 * expire once.  -1 for no timer or another mode. */
int start_timer(app_timer *t, int mode);

/* Harmless on a stopped timer or NULL.  Returns 0. */
int stop_timer(app_timer *t);

/* Stops and frees; harmless on NULL. */
void destroy_timer(app_timer *t);

/* ---- the interval timer -------------------------------------------------------------------- */

/*
 * The process's one periodic tick (ring and music cadence).  It is kept by the loop itself, not
 * by a signal, so the tick runs between other callbacks and follows the same clock.  The phase
 * is kept: expiries are first_ms + k * period_ms after the start.  When the loop falls behind
 * (a blocking callback), the missed expiries collapse into one tick, as a pending SIGALRM would.
 */
int register_itimer(void *data, app_timer_cb tick);   /* -1 for no callback */
int start_itimer(int first_ms, int period_ms);         /* period 0: once; -1 when none registered
                                                          or a negative value */
int stop_itimer(void);                                  /* harmless when stopped; 0 */

/* ---- sockets ------------------------------------------------------------------------------- */

/*
 * With fd < 0 a new socket is made (and closed again on failure); otherwise the caller's socket
 * is used and left open on failure.  Every failure is logged once.  Sockets are blocking: the
 * callers read whole packets once the loop says they are readable.
 */

/* Listening Unix stream socket on the device path; a stale socket file left by an earlier run is
 * removed first.  The descriptor, or -1 (also for a path longer than a socket address holds). */
int unix_listen(int fd, const char *path);

/* Unix stream socket connected to the device path.  The descriptor, or -1. */
int unix_connect(int fd, const char *path);

/* UDP socket bound to the IPv4 address.  The descriptor, or -1 (also for a length too small for
 * an IPv4 address, or another family). */
int udp_bind(int fd, const struct sockaddr_in *addr, socklen_t len);

/* ---- the data queue ------------------------------------------------------------------------ */

/*
 * First-in first-out queue of caller-allocated items, embedded in the caller's record.  An
 * all-zero record is an empty queue, so a calloc'ed owner needs no init call.  The queue never
 * frees an item: the caller frees what it takes out, and takes everything out before
 * dataqueue_empty() if the items are to be freed.
 */
struct dataqueue_node;
struct dataqueue {
    dataqueue_node *head;     /* oldest; NULL when empty */
    dataqueue_node *tail;     /* newest */
};

int   dataqueue_add(dataqueue *q, void *item);   /* at the tail; -1 out of memory or NULL item */
void *dataqueue_getnext(dataqueue *q);           /* takes out the oldest; NULL when empty */
int   dataqueue_is_empty(const dataqueue *q);    /* non-zero when empty */
void  dataqueue_empty(dataqueue *q);             /* drops every item, freeing none */

/* ---- the log ------------------------------------------------------------------------------- */

/*
 * One line on standard error: "program: function() file:line: text", with a line end added when
 * the text has none.  "%m" stands for the text of errno as it was on entry, and errno is left as
 * it was.  Levels in use: 1 a failed system call ("SYS ERROR: %m"), 2 "FAILED", 3 "CHECK POINT",
 * 4 free text; every level is written.
 */
void __debug_log(int level, const char *func, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define EVLOG(level, ...) __debug_log((level), __func__, __FILE__, __LINE__, __VA_ARGS__)

/* ---- driving the loop from tests ----------------------------------------------------------- */

/* One pass: waits for I/O at most max_wait_ms (0: only what is ready now; -1: until a timer is
 * due), runs the ready descriptors' callbacks, then the due timers.  The number of callbacks
 * run, or -1 when poll failed. */
int app_run_once(int max_wait_ms);

/* Milliseconds until the earliest armed timer is due (0: due now), or -1 when none is armed. */
int64_t app_next_timeout(void);

/*
 * For tests on the fake clock (ptime_fake_install).  No pass ever sleeps on a timer: when nothing
 * is ready, the fake clock jumps to the next deadline.  app_run_until() also waits for I/O from
 * outside the process, but only while no timer falls due before its limit: then it polls in real
 * steps of EVLOOP_TEST_IO_STEP_MS and moves the fake clock by each step it waited in vain, so
 * neither clock runs past the limit.
 */
constexpr int EVLOOP_TEST_IO_STEP_MS = 10;

/* Runs until done(arg) returns non-zero (checked before every pass) or limit_ms ms of clock time
 * have passed.  0 when the condition held, -1 at the limit or when poll failed. */
int app_run_until(int (*done)(void *arg), void *arg, int64_t limit_ms);

template <typename Cond>
int app_run_until(Cond cond, int64_t limit_ms)
{
    return app_run_until([](void *c) { return (*static_cast<Cond *>(c))() ? 1 : 0; }, &cond,
                         limit_ms);
}

/* Runs whatever is ready now and every timer that falls due within the next ms; the clock ends
 * exactly ms later.  Never waits for I/O. */
void app_run_for(int64_t ms);
