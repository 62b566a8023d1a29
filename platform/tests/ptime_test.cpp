#include <gtest/gtest.h>

#include "base/ptime.h"

TEST(Ptime, FakeClockMovesOnlyWhenTold)
{
    ptime_fake_install();
    struct timeval a, b;
    ptime_now(&a);
    int64_t m0 = ptime_monotonic_ms();
    ptime_now(&b);
    EXPECT_EQ(a.tv_sec, b.tv_sec);
    EXPECT_EQ(a.tv_usec, b.tv_usec);

    ptime_fake_advance_ms(1500);
    ptime_now(&b);
    EXPECT_EQ(m0 + 1500, ptime_monotonic_ms());
    EXPECT_EQ((b.tv_sec - a.tv_sec) * 1000000 + (b.tv_usec - a.tv_usec), 1500000);

    /* Setting the date moves the wall clock only. */
    struct timeval past = { 1000, 0 };
    ptime_fake_set_wall(&past);
    EXPECT_EQ(1000, ptime_seconds());
    EXPECT_EQ(m0 + 1500, ptime_monotonic_ms());
    ptime_fake_advance_ms(-5);                       /* refused: monotonic never goes back */
    EXPECT_EQ(m0 + 1500, ptime_monotonic_ms());
    ptime_fake_uninstall();
}

TEST(Ptime, SystemClockIsPlausible)
{
    ptime_set_source(nullptr);
    EXPECT_GT(ptime_seconds(), 1700000000);          /* after 2023 */
    int64_t m1 = ptime_monotonic_ms();
    EXPECT_GE(ptime_monotonic_ms(), m1);
}
