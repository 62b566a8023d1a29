#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "base/prand.h"
#include "base/ptime.h"

TEST(Prand, SeedReplaysTheSequence)
{
    prand_seed(4711);
    uint32_t first[8];
    for (uint32_t &v : first) {
        v = prand_next();
        EXPECT_LE(v, PRAND_MAX);
    }
    srand(4711);   /* the system library's generator is another one */
    (void)rand();
    prand_seed(4711);
    for (uint32_t v : first)
        EXPECT_EQ(v, prand_next());

    std::set<uint32_t> seen(first, first + 8);
    EXPECT_EQ(8u, seen.size());
}

/* Unseeded, the first draw seeds from the microseconds of the time of day.  Checked in a
 * fresh process, where nothing has drawn yet. */
static void first_draw_at_microsecond(suseconds_t usec)
{
    ptime_fake_install();
    struct timeval tv;
    tv.tv_sec = 1800000000;
    tv.tv_usec = usec;
    ptime_fake_set_wall(&tv);
    std::mt19937 expect((uint32_t)usec);
    uint32_t want = expect() & PRAND_MAX;
    exit(prand_next() == want ? 0 : 1);
}

TEST(Prand, FirstDrawSeedsFromTheMicroseconds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_draw_at_microsecond(123456), testing::ExitedWithCode(0), "");
}
