/*
 * ptime - the one clock of every program.
 * The source pointer is process-wide and not locked: every program here runs one thread.  It
 * starts empty and is chosen on the first use: the driven clock when the environment names its
 * FIFO, else the system clock.
 */
#include "base/ptime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

static int     system_now(struct timeval *tv);
static int64_t system_monotonic_ms(void);
static int     fake_now(struct timeval *tv);
static int64_t fake_monotonic_ms(void);
static int     system_set_wall(const struct timeval *tv);
static int     fake_set_wall(const struct timeval *tv);
static void    system_sleep_ms(int ms);
static void    fake_sleep_ms(int ms);
static int     driven_now(struct timeval *tv);
static int64_t driven_monotonic_ms(void);
static int     driven_set_wall(const struct timeval *tv);
static void    driven_sleep_ms(int ms);
static const ptime_source *source(void);

static const ptime_source system_source = {
    .now          = system_now,
    .monotonic_ms = system_monotonic_ms,
    .set_wall     = system_set_wall,
    .sleep_ms     = system_sleep_ms,
};

static const ptime_source fake_source = {
    .now          = fake_now,
    .monotonic_ms = fake_monotonic_ms,
    .set_wall     = fake_set_wall,
    .sleep_ms     = fake_sleep_ms,
};

static const ptime_source driven_source = {
    .now          = driven_now,
    .monotonic_ms = driven_monotonic_ms,
    .set_wall     = driven_set_wall,
    .sleep_ms     = driven_sleep_ms,
};

static const ptime_source *current;      /* chosen on first use, see source() */

static constexpr int64_t FAKE_WALL_START_US = 1798761600LL * 1000000;  /* 2027-01-01 00:00 UTC */
static constexpr int64_t FAKE_MONO_START_MS = 1000000;                /* far from 0 on purpose */
static int64_t fake_wall_us = FAKE_WALL_START_US;
static int64_t fake_mono_ms = FAKE_MONO_START_MS;

/* The driven clock: where it stands, and the partial line of a move not fully written yet. */
static int     control_fd = -1;
static int64_t driven_wall_us;
static int64_t driven_mono_ms;
static char    control_line[32];
static size_t  control_len;

static int system_now(struct timeval *tv)
{
    return gettimeofday(tv, nullptr);
}

static int64_t system_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int system_set_wall(const struct timeval *tv)
{
    return settimeofday(tv, nullptr);
}

static int fake_set_wall(const struct timeval *tv)
{
    ptime_fake_set_wall(tv);
    return 0;
}

static int fake_now(struct timeval *tv)
{
    tv->tv_sec = fake_wall_us / 1000000;
    tv->tv_usec = fake_wall_us % 1000000;
    return 0;
}

static int64_t fake_monotonic_ms(void)
{
    return fake_mono_ms;
}

/* A signal cuts nanosleep short; the rest is slept, so the pause is as long as asked. */
static void system_sleep_ms(int ms)
{
    struct timespec left = { ms / 1000, (long)(ms % 1000) * 1000000 };
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

static void fake_sleep_ms(int ms)
{
    ptime_fake_advance_ms(ms);
}

/* ---- the driven clock ---------------------------------------------------------------------- */

/* One line of the FIFO: "+<ms>".  Anything else is reported and left out. */
static void driven_move(const char *line)
{
    char *end = nullptr;
    long long ms = line[0] == '+' ? strtoll(line + 1, &end, 10) : -1;
    if (!end || end == line + 1 || *end != '\0' || ms < 0) {
        fprintf(stderr, "ptime: clock move \"%s\" is not +<ms>; left out\n", line);
        return;
    }
    driven_mono_ms += ms;
    driven_wall_us += ms * 1000;
}

void ptime_control_read(void)
{
    if (control_fd < 0)
        return;
    char buf[256];
    ssize_t n;
    while ((n = read(control_fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\n') {
                control_line[control_len] = '\0';
                if (control_len > 0)
                    driven_move(control_line);
                control_len = 0;
            } else if (control_len + 1 < sizeof control_line) {
                control_line[control_len++] = buf[i];
            }
        }
    }
}

int ptime_control_fd(void)
{
    source();
    return control_fd;
}

/* A reading never takes in a move: a handler that reads the clock twice sees one time, and a
 * timer it starts counts from the time its event came at, even when the test moves the clock
 * while it runs.  Moves come in between the loop's passes. */
static int driven_now(struct timeval *tv)
{
    tv->tv_sec = driven_wall_us / 1000000;
    tv->tv_usec = driven_wall_us % 1000000;
    return 0;
}

static int64_t driven_monotonic_ms(void)
{
    return driven_mono_ms;
}

static int driven_set_wall(const struct timeval *tv)
{
    driven_wall_us = (int64_t)tv->tv_sec * 1000000 + tv->tv_usec;
    return 0;
}

/* A pause the program makes on purpose moves its clock, as on the fake clock: the test is not
 * made to know of it, and the program's timers see the time pass. */
static void driven_sleep_ms(int ms)
{
    driven_mono_ms += ms;
    driven_wall_us += (int64_t)ms * 1000;
}

/* The FIFO is opened for reading and writing, so it never reads as hung up when a test closes
 * its end; the variable goes so that programs started from here keep the system clock. */
static const ptime_source *environment_source(void)
{
    const char *path = getenv("PTIME_CONTROL");
    if (!path || !*path)
        return &system_source;
    int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "ptime: clock control %s: %s; the system clock runs\n", path,
                strerror(errno));
        unsetenv("PTIME_CONTROL");
        return &system_source;
    }
    unsetenv("PTIME_CONTROL");
    control_fd = fd;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    driven_wall_us = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
    driven_mono_ms = system_monotonic_ms();
    return &driven_source;
}

static const ptime_source *source(void)
{
    if (!current)
        current = environment_source();
    return current;
}

/* ---- readings ------------------------------------------------------------------------------ */

int ptime_now(struct timeval *tv)
{
    if (source()->now(tv) < 0) {
        tv->tv_sec = 0;
        tv->tv_usec = 0;
        return -1;
    }
    return 0;
}

time_t ptime_seconds(void)
{
    struct timeval tv;
    ptime_now(&tv);
    return tv.tv_sec;
}

int64_t ptime_monotonic_ms(void)
{
    return source()->monotonic_ms();
}

int ptime_set_wall(const struct timeval *tv)
{
    if (!tv || !source()->set_wall) {
        errno = EPERM;
        return -1;
    }
    return source()->set_wall(tv);
}

void ptime_sleep_ms(int ms)
{
    if (ms <= 0)
        return;
    const ptime_source *s = source();
    if (s->sleep_ms)
        s->sleep_ms(ms);
    else
        system_sleep_ms(ms);
}

void ptime_set_source(const ptime_source *src)
{
    current = src ? src : &system_source;
}

void ptime_fake_install(void)
{
    fake_wall_us = FAKE_WALL_START_US;
    fake_mono_ms = FAKE_MONO_START_MS;
    current = &fake_source;
}

void ptime_fake_uninstall(void)
{
    current = &system_source;
}

void ptime_fake_advance_ms(int64_t ms)
{
    if (ms < 0)          /* the monotonic clock never goes back; use set_wall for that */
        return;
    fake_mono_ms += ms;
    fake_wall_us += ms * 1000;
}

void ptime_fake_set_wall(const struct timeval *tv)
{
    fake_wall_us = (int64_t)tv->tv_sec * 1000000 + tv->tv_usec;
}
