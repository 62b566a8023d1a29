/*
 * Takes the event queue through empty, holding and full, checking order, size and who owns an
 * event at each step. An event belongs to the queue once an add or insert returns 0, and to the
 * test again once tryget hands it back. Events still queued when a test ends are drained and freed
 * in TearDown before the queue itself goes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_private.h"

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ff = static_cast<ksip_fifo *>(calloc(1, sizeof(ksip_fifo)));
        ASSERT_EQ(0, ksip_fifo_init(ff));
    }
    void TearDown() override
    {
        while (ksip_event *ev = ksip_fifo_tryget(ff))
            ksip_event_free(ev);
        ksip_fifo_free(ff);
    }
    ksip_fifo *ff = nullptr;
};

TEST_F(FifoTest, EmptyQueueGivesNothingAtOnce)
{
    EXPECT_EQ(KSIP_FIFO_EMPTY, ff->fill_state);
    EXPECT_EQ(nullptr, ksip_fifo_tryget(ff));
    EXPECT_EQ(0, ksip_fifo_size(ff));
}

TEST_F(FifoTest, OldestFirstAndInsertAtHead)
{
    ksip_event *a = __ksip_event_new(EV_TIMER_A, 1), *b = __ksip_event_new(EV_TIMER_B, 1);
    ksip_event *c = __ksip_event_new(EV_TIMER_D, 1);
    ASSERT_EQ(0, ksip_fifo_add(ff, a));
    ASSERT_EQ(0, ksip_fifo_add(ff, b));
    // c goes in last but at the head, so the events come out as c, a, b.
    ASSERT_EQ(0, ksip_fifo_insert(ff, c));
    EXPECT_EQ(KSIP_FIFO_HOLDING, ff->fill_state);
    EXPECT_EQ(c, ksip_fifo_tryget(ff));
    EXPECT_EQ(a, ksip_fifo_tryget(ff));
    EXPECT_EQ(b, ksip_fifo_tryget(ff));
    EXPECT_EQ(KSIP_FIFO_EMPTY, ff->fill_state);
    ksip_event_free(a);
    ksip_event_free(b);
    ksip_event_free(c);
}

/* The thousandth event fills the queue; the next is refused (and stays the caller's) until
 * one is taken out. */
TEST_F(FifoTest, ThousandEventsFillTheQueue)
{
    // Ids count up from 0, so the id of the event taken out later proves that it was the oldest.
    // This stops one short of full.
    for (int i = 0; i < KSIP_FIFO_MAX - 1; i++)
        ASSERT_EQ(0, ksip_fifo_add(ff, __ksip_event_new(EV_TIMER_A, i)));
    EXPECT_EQ(KSIP_FIFO_HOLDING, ff->fill_state);
    ASSERT_EQ(0, ksip_fifo_add(ff, __ksip_event_new(EV_TIMER_A, 999)));
    EXPECT_EQ(KSIP_FIFO_FULL, ff->fill_state);
    EXPECT_EQ(KSIP_FIFO_MAX, ksip_fifo_size(ff));

    ksip_event *refused = __ksip_event_new(EV_TIMER_B, 1000);
    EXPECT_EQ(-1, ksip_fifo_add(ff, refused));
    EXPECT_EQ(-1, ksip_fifo_insert(ff, refused));
    EXPECT_EQ(KSIP_FIFO_MAX, ksip_fifo_size(ff));

    ksip_event *first = ksip_fifo_tryget(ff);
    EXPECT_EQ(0, first->transaction_id);
    ksip_event_free(first);
    EXPECT_EQ(KSIP_FIFO_HOLDING, ff->fill_state);
    // After two refusals the event is still the test's own, so it can be offered again; from here
    // TearDown frees it.
    EXPECT_EQ(0, ksip_fifo_add(ff, refused));
    EXPECT_EQ(KSIP_FIFO_FULL, ff->fill_state);
}
