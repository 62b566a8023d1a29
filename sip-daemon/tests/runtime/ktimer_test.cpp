/*
 * Arms timers, moves a fake clock by hand and runs the list, then checks what fired and which
 * deadlines remain. Time stands still between the explicit advances, so expected deadlines can be
 * exact to the microsecond. Most callbacks append a label to one shared log and return a shared
 * result, which decides whether ktimer_run arms the timer again. Both are file-wide, so a test
 * that depends on them sets them before it runs any timer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ktimer.h"
#include "base/ptime.h"

/* Every test runs on the fake clock, which starts at 1,000,000 ms (1000 s). */
class KtimerTest : public ::testing::Test {
protected:
    ktimer t;
    void SetUp() override
    {
        // The fake clock goes in before the timer list is set up and comes out after it is
        // destroyed, so the list never sees real time.
        ptime_fake_install();
        ASSERT_EQ(0, ktimer_init(&t, nullptr));
    }
    void TearDown() override
    {
        ktimer_destroy(&t);
        ptime_fake_uninstall();
    }
    // The list is ordered by deadline, so its first item is the next timer due.
    ktimer_item *first() { return static_cast<ktimer_item *>(klist_first(&t.timers)); }
};

static std::vector<std::string> fired;
static int result_for_next = 0;

// The argument must be a C string by the time the timer fires; a timer armed with a null argument
// may be inspected or destroyed, but not run through this callback.
static int record(void *arg)
{
    fired.push_back(static_cast<const char *>(arg));
    return result_for_next;
}

TEST_F(KtimerTest, TimeoutIsMinusOneWhenIdleAndNeverNegative)
{
    fired.clear();
    result_for_next = 0;
    EXPECT_EQ(-1, ktimer_get_timeout(&t));
    ASSERT_EQ(0, ktimer_set(&t, 1500, record, (void *)"a"));
    EXPECT_EQ(1500, ktimer_get_timeout(&t));
    ptime_fake_advance_ms(400);
    EXPECT_EQ(1100, ktimer_get_timeout(&t));
    ptime_fake_advance_ms(1100 + 250);       /* 250 ms overdue, not yet run */
    EXPECT_EQ(0, ktimer_get_timeout(&t));
    ktimer_run(&t);
    EXPECT_EQ(std::vector<std::string>{"a"}, fired);
    EXPECT_EQ(-1, ktimer_get_timeout(&t));
}

TEST_F(KtimerTest, DeadlineCarriesMicrosecondsIntoSeconds)
{
    ptime_fake_advance_ms(600);              /* 1000 s 600,000 us */
    ASSERT_EQ(0, ktimer_set(&t, 1500, record, nullptr));
    // 1000 s 600,000 us plus 1500 ms gives 1001 s 1,100,000 us, and carrying the extra second
    // leaves 1002 s 100,000 us.
    EXPECT_EQ(1002, first()->deadline.tv_sec);
    EXPECT_EQ(100000, first()->deadline.tv_usec);
    EXPECT_EQ(1500, first()->interval);

    // The 2,500,000 us case needs two whole seconds carried, so a single subtraction of 1,000,000
    // would not pass.
    static const struct { long sec, usec, want_sec, want_usec; } cases[] = {
        { 5, 1000000, 6, 0 },                /* exactly one second carries */
        { 5, 2500000, 7, 500000 },
        { 5, 999999, 5, 999999 },
        { 5, 0, 5, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.usec);
        struct timeval tv = { c.sec, c.usec };
        EXPECT_EQ(0, correct_timeval(&tv));
        EXPECT_EQ(c.want_sec, tv.tv_sec);
        EXPECT_EQ(c.want_usec, tv.tv_usec);
    }
}

TEST_F(KtimerTest, FiresByDeadlineThenInArmingOrder)
{
    fired.clear();
    result_for_next = 0;
    // The longest delay is armed first so that arming order alone cannot give the right answer;
    // the three equal delays then show that ties keep arming order.
    ktimer_set(&t, 300, record, (void *)"late");
    ktimer_set(&t, 100, record, (void *)"one");
    ktimer_set(&t, 100, record, (void *)"two");
    ktimer_set(&t, 100, record, (void *)"three");
    ktimer_set(&t, 200, record, (void *)"middle");

    ptime_fake_advance_ms(100);              /* deadline equals now: not due yet */
    ktimer_run(&t);
    EXPECT_TRUE(fired.empty());

    ptime_fake_advance_ms(1);
    ktimer_run(&t);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), fired);

    // The clock is now 601 ms past arming, so the timers due at 200 and 300 ms both fire in this
    // one run, earliest first.
    ptime_fake_advance_ms(500);
    ktimer_run(&t);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "middle", "late"}), fired);
    EXPECT_EQ(0, t.timers.count);
}

TEST_F(KtimerTest, OnlyResultOneRearms)
{
    // Pairs each callback result with the number of firings expected over three runs; any result
    // other than 1 in the table gives a single firing.
    static const struct { int result; int runs; } cases[] = {
        { 0, 1 }, { -1, 1 }, { 2, 1 }, { 1, 3 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        fired.clear();
        result_for_next = c.result;
        ASSERT_EQ(0, ktimer_set(&t, 1000, record, (void *)"x"));
        for (int i = 0; i < 3; i++) {
            // One millisecond more than the interval, because a timer is not yet due when its
            // deadline equals the current time.
            ptime_fake_advance_ms(1001);
            ktimer_run(&t);
        }
        EXPECT_EQ(c.runs, (int)fired.size());
        // Removes the timer that result 1 leaves armed, so that it cannot fire during a later
        // case; for the other results there is nothing to remove.
        ktimer_reset(&t, record, (void *)"x");
        EXPECT_EQ(0, t.timers.count);
    }
}

/* A periodic 30 s timer keeps its cadence unless it ran at least 3 whole seconds late. */
TEST_F(KtimerTest, PeriodicCadenceAndCatchUp)
{
    // The last column is measured from the missed deadline, not from the time of the run. In the
    // third case the deadline is 1030.9 s and the run comes at 1033.1 s: the whole seconds differ
    // by 3 although only 2.2 s passed, so the next deadline is 1063.1 s, which is 32.2 s after the
    // missed one.
    static const struct { const char *name; int before_ms; int late_ms; int next_after_due_ms; } cases[] = {
        { "due 10.0 runs 15.2", 0, 5200, 5200 + 30000 },   /* restarts from when it ran */
        { "due 10.0 runs 12.5", 0, 2500, 30000 },          /* keeps its cadence */
        { "due 10.9 runs 13.1", 900, 2200, 2200 + 30000 }, /* 3 apart in whole seconds */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fired.clear();
        result_for_next = 1;
        // Reinstalling puts the clock back to its starting value, so before_ms alone sets the
        // fraction of a second each case starts from.
        ptime_fake_uninstall();
        ptime_fake_install();
        ptime_fake_advance_ms(c.before_ms);
        ASSERT_EQ(0, ktimer_set(&t, 30000, record, (void *)"p"));
        // Copied before the run, since re-arming gives the first item a new deadline.
        struct timeval due = first()->deadline;
        ptime_fake_advance_ms(30000 + c.late_ms);
        ktimer_run(&t);
        ASSERT_EQ(1u, fired.size());
        struct timeval want = due;
        want.tv_sec += c.next_after_due_ms / 1000;
        // For the third case, 32,200 ms adds 32 s and 200,000 us to a deadline ending in 900,000
        // us, so correct_timeval has to carry one second.
        want.tv_usec += (c.next_after_due_ms % 1000) * 1000;
        correct_timeval(&want);
        ASSERT_NE(nullptr, first());
        EXPECT_EQ(want.tv_sec, first()->deadline.tv_sec);
        EXPECT_EQ(want.tv_usec, first()->deadline.tv_usec);
        ktimer_reset(&t, record, (void *)"p");
    }
}

TEST_F(KtimerTest, ResetRemovesOnlyTheEarliestMatch)
{
    fired.clear();
    result_for_next = 0;
    // Only the address is used: no timer was armed with it, so the second reset has nothing to
    // match.
    static int key;
    // The timer armed first has the later deadline. Reset takes out the one due at 100 ms, which
    // is why "other" fires before the remaining "same".
    ktimer_set(&t, 500, record, (void *)"same");
    ktimer_set(&t, 100, record, (void *)"same");
    ktimer_set(&t, 100, record, (void *)"other");
    EXPECT_EQ(0, ktimer_reset(&t, record, (void *)"same"));
    EXPECT_EQ(0, ktimer_reset(&t, record, &key));          /* nothing matches: still 0 */
    EXPECT_EQ(2, t.timers.count);
    ptime_fake_advance_ms(1000);
    ktimer_run(&t);
    EXPECT_EQ((std::vector<std::string>{"other", "same"}), fired);
}

/* Callbacks that change the list while it fires. */
static ktimer *cb_list;
// The victim has the same deadline and is armed just after this timer, so it is already due when
// cancelled. A run that had picked out its due timers beforehand would still fire it.
static int cancels_other(void *)
{
    fired.push_back("canceller");
    ktimer_reset(cb_list, record, (void *)"victim");
    return 0;
}
static int cancels_itself(void *)
{
    fired.push_back("self");
    ktimer_reset(cb_list, cancels_itself, nullptr);        /* already unlinked: finds nothing */
    return 1;
}
static int arms_zero(void *)
{
    fired.push_back("armer");
    ktimer_set(cb_list, 0, record, (void *)"zero");
    return 0;
}

TEST_F(KtimerTest, CallbacksMayArmAndCancel)
{
    fired.clear();
    result_for_next = 0;
    cb_list = &t;
    ktimer_set(&t, 100, cancels_other, nullptr);
    ktimer_set(&t, 100, record, (void *)"victim");
    ktimer_set(&t, 100, cancels_itself, nullptr);
    ktimer_set(&t, 100, arms_zero, nullptr);
    ptime_fake_advance_ms(101);
    ktimer_run(&t);
    EXPECT_EQ((std::vector<std::string>{"canceller", "self", "armer"}), fired);
    /* The self-cancelling timer returned 1, so it is armed again; the zero-delay timer is due
     * at the moment it was armed and fires once the clock has moved past it. */
    EXPECT_EQ(2, t.timers.count);
    // Moves the clock to 102 ms after arming, past the zero-delay deadline of 101 but well short
    // of the re-armed timer's, so one timer is left.
    ptime_fake_advance_ms(1);
    ktimer_run(&t);
    EXPECT_EQ("zero", fired.back());
    EXPECT_EQ(1, t.timers.count);
}

TEST(Ktimer, CreateMarksHeapAndDestroyKeepsTheRecord)
{
    ktimer *t = ktimer_create(nullptr);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(OBJ_MAGIC_HEAP, t->hdr.magic);
    EXPECT_STREQ("ktimer", t->hdr.name);
    ktimer_set(t, 10, record, nullptr);
    auto *item = static_cast<ktimer_item *>(klist_first(&t->timers));
    // The armed item names the timer list as its parent, which links it into the object tree.
    EXPECT_EQ(t, item->hdr.parent);
    EXPECT_EQ(0, ktimer_destroy(t));         /* frees the armed timer, not the list record */
    EXPECT_EQ(0, t->timers.count);
    EXPECT_EQ(-1, ktimer_destroy(nullptr));
    // Destroying emptied the list but left the heap record allocated, so the creator still has to
    // free it.
    free(t);
}
