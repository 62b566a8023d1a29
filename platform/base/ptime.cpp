/*
 * ptime - the one clock of every program.
 * The source pointer is process-wide and not locked: every program here runs one thread.
 */
#include "base/ptime.h"

#include <cerrno>
#include <ctime>

static int     system_now(struct timeval *tv);
static int64_t system_monotonic_ms(void);
static int     fake_now(struct timeval *tv);
static int64_t fake_monotonic_ms(void);
static int     system_set_wall(const struct timeval *tv);
static int     fake_set_wall(const struct timeval *tv);
static void    system_sleep_ms(int ms);
static void    fake_sleep_ms(int ms);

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

static const ptime_source *current = &system_source;

static constexpr int64_t FAKE_WALL_START_US = 1798761600LL * 1000000;  /* 2027-01-01 00:00 UTC */
static constexpr int64_t FAKE_MONO_START_MS = 1000000;                /* far from 0 on purpose */
static int64_t fake_wall_us = FAKE_WALL_START_US;
static int64_t fake_mono_ms = FAKE_MONO_START_MS;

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

int ptime_now(struct timeval *tv)
{
    if (current->now(tv) < 0) {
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
    return current->monotonic_ms();
}

int ptime_set_wall(const struct timeval *tv)
{
    if (!tv || !current->set_wall) {
        errno = EPERM;
        return -1;
    }
    return current->set_wall(tv);
}

void ptime_sleep_ms(int ms)
{
    if (ms <= 0)
        return;
    if (current->sleep_ms)
        current->sleep_ms(ms);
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
