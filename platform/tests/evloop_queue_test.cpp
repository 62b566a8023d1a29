#include <gtest/gtest.h>

#include <cstring>

#include "evloop/evloop.h"

TEST(EvloopQueue, FirstInFirstOut)
{
    dataqueue q;
    memset(&q, 0, sizeof q);                              /* a zeroed owner is an empty queue */
    EXPECT_NE(0, dataqueue_is_empty(&q));
    EXPECT_EQ(nullptr, dataqueue_getnext(&q));

    int items[5] = {};
    /* Interleave adds and takes: order must hold across a queue that empties and refills. */
    ASSERT_EQ(0, dataqueue_add(&q, &items[0]));
    ASSERT_EQ(0, dataqueue_add(&q, &items[1]));
    EXPECT_EQ(0, dataqueue_is_empty(&q));
    EXPECT_EQ(&items[0], dataqueue_getnext(&q));
    ASSERT_EQ(0, dataqueue_add(&q, &items[2]));
    EXPECT_EQ(&items[1], dataqueue_getnext(&q));
    EXPECT_EQ(&items[2], dataqueue_getnext(&q));
    EXPECT_NE(0, dataqueue_is_empty(&q));
    EXPECT_EQ(nullptr, dataqueue_getnext(&q));
    ASSERT_EQ(0, dataqueue_add(&q, &items[3]));
    ASSERT_EQ(0, dataqueue_add(&q, &items[4]));
    EXPECT_EQ(&items[3], dataqueue_getnext(&q));
    EXPECT_EQ(&items[4], dataqueue_getnext(&q));

    EXPECT_EQ(-1, dataqueue_add(&q, nullptr));            /* NULL would read as "empty" */
    EXPECT_EQ(-1, dataqueue_add(nullptr, &items[0]));
    EXPECT_NE(0, dataqueue_is_empty(&q));
}

TEST(EvloopQueue, EmptyDropsEverythingAndTheQueueStaysUsable)
{
    dataqueue q{};
    int items[3] = {};
    for (int &i : items)
        dataqueue_add(&q, &i);
    dataqueue_empty(&q);                                  /* nodes freed: the leak check says */
    EXPECT_NE(0, dataqueue_is_empty(&q));
    EXPECT_EQ(nullptr, dataqueue_getnext(&q));
    dataqueue_empty(&q);
    dataqueue_add(&q, &items[2]);
    EXPECT_EQ(&items[2], dataqueue_getnext(&q));
    EXPECT_NE(0, dataqueue_is_empty(&q));
}
