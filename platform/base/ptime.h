/*
 * ptime - the one clock of every program.
 * Two readings: the wall clock (the SIP stack's transaction deadlines follow it, so setting the
 * system time moves them) and a monotonic millisecond count (the daemons' own timers).  Modules
 * read time only here.  Tests replace the source with the fake clock below and move it by hand,
 * so no timer test ever sleeps.  Setting the wall clock goes through the source as well.
 *
 * The driven clock, for tests of a whole program: when PTIME_CONTROL names a FIFO in the
 * program's environment, its clock starts at the real time of its first reading and then
 * stands still; it moves only by what the test writes into the FIFO, one line per move,
 * "+<ms>" (both readings move together).  The FIFO is opened on the first reading and the
 * variable removed, so programs it starts keep the system clock.  An event loop watches
 * ptime_control_fd() and takes the moves in between its passes (ptime_control_read), so a
 * move wakes it and the timers it made due fire at once, and a handler never sees the clock
 * jump while it runs.
 */
#pragma once

#include <cstdint>
#include <sys/time.h>

struct ptime_source {
    int     (*now)(struct timeval *tv);   /* wall clock, as gettimeofday; 0 or -1 */
    int64_t (*monotonic_ms)(void);        /* milliseconds from an arbitrary start */
    int     (*set_wall)(const struct timeval *tv);   /* sets the wall clock; NULL refuses */
    void    (*sleep_ms)(int ms);          /* waits; NULL: the system's own wait */
};

/* Wall-clock time of day.  0, or -1 when the source fails (tv is then zeroed). */
int ptime_now(struct timeval *tv);

/* Wall-clock seconds, as time(NULL). */
time_t ptime_seconds(void);

/* Monotonic milliseconds; never goes back. */
int64_t ptime_monotonic_ms(void);

/* Sets the wall clock through the source: the system's (settimeofday, which needs the right
 * to) or the fake clock's, so a test that makes a program set the time never sets the host's.
 * The monotonic clock does not move.  0, or -1 with errno set when the source refuses. */
int ptime_set_wall(const struct timeval *tv);

/* Holds up the calling thread for ms milliseconds, as a program that blocks on purpose does (a
 * pause between two driver requests).  On the fake clock, and on the driven clock, it moves the
 * clock by ms instead, so the program's timers see the time pass and the test never waits.
 * ms <= 0 returns at once. */
void ptime_sleep_ms(int ms);

/* The driven clock's FIFO, for a loop to watch (readable when a move waits), or -1 on any
 * other clock.  ptime_control_read() takes in the moves written so far; readings of the
 * clock do not. */
int  ptime_control_fd(void);
void ptime_control_read(void);

/* Installs another source; NULL puts the system clock back.  The table must outlive its use. */
void ptime_set_source(const ptime_source *src);

/*
 * The fake clock.  ptime_fake_install() starts it at a fixed, plausible date (wall clock) and at
 * 1,000,000 ms (monotonic); ptime_fake_advance_ms() moves both together; ptime_fake_set_wall()
 * moves the wall clock alone, as an administrator setting the date would.
 */
void ptime_fake_install(void);
void ptime_fake_uninstall(void);
void ptime_fake_advance_ms(int64_t ms);
void ptime_fake_set_wall(const struct timeval *tv);
