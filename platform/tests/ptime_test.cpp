/* The clock's setter goes through the source: the fake clock moves its wall clock alone, and a
 * source without a setter refuses, so nothing under test ever sets the host's clock. */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/ptime.h"

namespace {

int no_now(struct timeval *tv) { tv->tv_sec = 1; tv->tv_usec = 0; return 0; }
int64_t no_monotonic(void) { return 5; }
const ptime_source without_setter = { .now = no_now, .monotonic_ms = no_monotonic, .set_wall = nullptr,
                                      .sleep_ms = nullptr };

TEST(PtimeSetWall, FakeClockMovesTheWallClockOnly)
{
    ptime_fake_install();
    int64_t mono = ptime_monotonic_ms();
    struct timeval tv = { 784887151, 0 };
    EXPECT_EQ(0, ptime_set_wall(&tv));
    EXPECT_EQ(784887151, ptime_seconds());
    EXPECT_EQ(mono, ptime_monotonic_ms());
    ptime_fake_uninstall();
}

TEST(PtimeSetWall, SourceWithoutSetterRefuses)
{
    ptime_set_source(&without_setter);
    struct timeval tv = { 784887151, 0 };
    errno = 0;
    EXPECT_EQ(-1, ptime_set_wall(&tv));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(1, ptime_seconds());
    EXPECT_EQ(-1, ptime_set_wall(nullptr));
    ptime_set_source(nullptr);
}

}  // namespace

/* A pause on the fake clock is the clock moving, wall and monotonic together, never a wait. */
TEST(PtimeSleep, FakeClockMovesInsteadOfWaiting)
{
    ptime_fake_install();
    int64_t mono = ptime_monotonic_ms();
    time_t wall = ptime_seconds();
    ptime_sleep_ms(200000);
    EXPECT_EQ(mono + 200000, ptime_monotonic_ms());
    EXPECT_EQ(wall + 200, ptime_seconds());
    ptime_sleep_ms(-5);
    ptime_sleep_ms(0);
    EXPECT_EQ(mono + 200000, ptime_monotonic_ms());
    ptime_fake_uninstall();
}
