/*
 * Exercises the klist container: its three kinds, insertion, removal, search and walking. The
 * lists hold plain pointers to records on the test's stack, so identity is checked by address and
 * the destroy callback only notes what it was given. The comparison set at initialisation decides
 * what a key is: an int for searches and deletes, a whole record for sorted inserts. Notes go to
 * one global vector, which tests clear before the step they measure.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/klist.h"

struct rec { int key; int id; };

// The sign is that of the record relative to the key: 1 when the record is greater. The key must
// point to an int; passing a record belongs to by_rec.
static int by_key(void *data, void *key)
{
    int a = static_cast<rec *>(data)->key, b = *static_cast<int *>(key);
    return a == b ? 0 : (a > b ? 1 : -1);
}

// A sorted insert passes the new record as the key, so both sides are records here.
static int by_rec(void *data, void *key)
{
    int a = static_cast<rec *>(data)->key, b = static_cast<rec *>(key)->key;
    return a == b ? 0 : (a > b ? 1 : -1);
}

static int by_rec_two(void *data, void *key)   /* says 2, not 1, for "after" */
{
    return by_rec(data, key) == 1 ? 2 : by_rec(data, key);
}

static std::vector<rec *> destroyed;
static int note_destroy(void *data)
{
    destroyed.push_back(static_cast<rec *>(data));
    return 0;
}

static std::vector<int> ids(klist *l)
{
    std::vector<int> out;
    // Steps from record to record by address, so equal keys do not confuse the walk; it ends on
    // null.
    for (void *d = klist_first(l); d; d = klist_next(l, d))
        out.push_back(static_cast<rec *>(d)->id);
    return out;
}

TEST(Klist, InitKinds)
{
    klist l;
    EXPECT_EQ(-1, klist_init(&l, 3, nullptr, nullptr));
    EXPECT_EQ(-1, klist_init(nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0, klist_init(&l, KLIST_DESCENDING, nullptr, by_rec));
    EXPECT_EQ(nullptr, l.head);
    EXPECT_EQ(0, l.count);
}

TEST(Klist, PushOnlyUnsortedInsertOnlySorted)
{
    rec a{1, 1};
    klist sorted, plain;
    klist_init(&sorted, KLIST_ASCENDING, nullptr, by_rec);
    klist_init(&plain, KLIST_UNSORTED, nullptr, by_rec);
    // A refused call must leave the list untouched, hence the count checks: a push could break the
    // sort order, and a sorted insert has no meaning on a plain list.
    EXPECT_EQ(-1, klist_push(&sorted, &a));
    EXPECT_EQ(-1, klist_push_back(&sorted, &a));
    EXPECT_EQ(0, sorted.count);
    EXPECT_EQ(-1, klist_insert(&plain, &a));
    EXPECT_EQ(0, plain.count);
    EXPECT_EQ(0, klist_push(&plain, &a));
    klist_destroy(&plain);
}

TEST(Klist, SortedInsertKeepsArrivalOrderOfEqualKeys)
{
    static const struct { int kind; std::vector<int> expect; } cases[] = {
        { KLIST_ASCENDING,  { 4, 1, 2, 3, 5 } },    /* keys 1, 5, 5, 5, 9 */
        { KLIST_DESCENDING, { 5, 1, 2, 3, 4 } },    /* keys 9, 5, 5, 5, 1 */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // Three equal keys arrive as ids 1, 2, 3 and must keep that order in both directions, so a
        // descending list is not just an ascending one reversed.
        rec r[] = { {5, 1}, {5, 2}, {5, 3}, {1, 4}, {9, 5} };
        klist l;
        klist_init(&l, c.kind, nullptr, by_rec);
        for (auto &x : r)
            ASSERT_EQ(0, klist_insert(&l, &x));
        EXPECT_EQ(c.expect, ids(&l));
        EXPECT_EQ(5, l.count);
        klist_destroy(&l);
    }
}

TEST(Klist, CompareAnsweringTwoAppendsEverything)
{
    rec r[] = { {9, 1}, {1, 2}, {5, 3} };
    klist l;
    klist_init(&l, KLIST_ASCENDING, nullptr, by_rec_two);
    for (auto &x : r)
        klist_insert(&l, &x);
    // Inserting key 1 behind key 9 gets the answer 2. Only 1 marks the place to insert before, so
    // the record goes to the end, and arrival order remains.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ids(&l));
    klist_destroy(&l);
}

TEST(Klist, PopBackAndDeleteKeepTail)
{
    rec a{1, 1}, b{2, 2}, c{3, 3}, d{4, 4};
    klist l;
    klist_init(&l, KLIST_UNSORTED, note_destroy, by_key);
    klist_push_back(&l, &a);
    EXPECT_EQ(&a, klist_pop_back(&l));
    EXPECT_EQ(nullptr, l.head);
    // Removing the only record has to clear both ends; a stale tail would be used by the next
    // push_back.
    EXPECT_EQ(nullptr, l.tail);
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(nullptr, klist_pop_back(&l));
    EXPECT_EQ(nullptr, klist_pop(&l));

    klist_push_back(&l, &a);
    klist_push_back(&l, &b);
    klist_push_back(&l, &c);
    destroyed.clear();
    int key = 3;
    EXPECT_EQ(0, klist_delete(&l, &key));              /* the tail */
    EXPECT_EQ((std::vector<rec *>{&c}), destroyed);
    EXPECT_EQ(&b, klist_last(&l));
    // Appending right after the tail was deleted shows that the tail moved back to b: d must
    // follow it and give 1, 2, 4.
    klist_push_back(&l, &d);
    EXPECT_EQ((std::vector<int>{1, 2, 4}), ids(&l));
    key = 7;
    EXPECT_EQ(-1, klist_delete(&l, &key));
    key = 2;
    EXPECT_EQ(&b, klist_remove_get(&l, &key, by_key));
    EXPECT_EQ(1u, destroyed.size());                   /* remove_get does not destroy */
    EXPECT_EQ(&a, klist_pop(&l));
    EXPECT_EQ(&d, klist_first(&l));
    EXPECT_EQ(&d, klist_last(&l));
    destroyed.clear();
    klist_destroy(&l);
    EXPECT_EQ((std::vector<rec *>{&d}), destroyed);
}

TEST(Klist, SearchNextAndDo)
{
    rec a{1, 1}, b{2, 2}, stranger{2, 9};
    klist l;
    klist_init(&l, KLIST_UNSORTED, nullptr, by_key);
    klist_push(&l, &b);
    klist_push(&l, &a);                                 /* front: a, b */
    int key = 2;
    EXPECT_EQ(&b, klist_search(&l, &key));
    EXPECT_NE(nullptr, klist_search_ex_base(&l, &key, by_key));
    key = 5;
    EXPECT_EQ(nullptr, klist_search(&l, &key));
    EXPECT_EQ(&b, klist_next(&l, &a));
    EXPECT_EQ(nullptr, klist_next(&l, &b));             /* the last one */
    // The search is by address: stranger has b's key but was never added, so it has no successor.
    EXPECT_EQ(nullptr, klist_next(&l, &stranger));      /* equal key, other record */

    int sum = 0;
    // Without captures the lambda converts to a plain function pointer, so the sum travels through
    // the argument: 1 + 2 = 3.
    auto add = [](void *d, void *arg) { *static_cast<int *>(arg) += static_cast<rec *>(d)->key; return 0; };
    EXPECT_EQ(0, klist_do(&l, &sum, add));
    EXPECT_EQ(3, sum);
    // A nonzero answer from the callback ends the walk and turns the result into -1.
    auto stop = [](void *d, void *) { return static_cast<rec *>(d)->key == 1 ? 1 : 0; };
    EXPECT_EQ(-1, klist_do(&l, nullptr, stop));
    klist_destroy(&l);
}

TEST(Klist, EmptyAndNullLists)
{
    klist l;
    klist_init(&l, KLIST_UNSORTED, note_destroy, nullptr);
    destroyed.clear();
    EXPECT_EQ(0, klist_destroy(&l));
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(-1, klist_destroy(nullptr));
    EXPECT_EQ(-1, klist_empty(nullptr));
    EXPECT_EQ(nullptr, klist_first(nullptr));
    // Here &l is merely some non-null data pointer; the null list is what is refused.
    EXPECT_EQ(-1, klist_push(nullptr, &l));
    EXPECT_EQ(-1, klist_delete(&l, nullptr));
}

/* Every match goes in one walk, in list order, head and tail kept right, the callback after
 * each destroy. */
TEST(Klist, DeleteAllMatchesInOneWalk)
{
    // Key 1 sits at the head, in the middle and twice in a row at the tail, so the walk has to
    // relink in each position.
    rec r[6] = { {1, 1}, {2, 2}, {1, 3}, {3, 4}, {1, 5}, {1, 6} };
    klist l;
    klist_init(&l, KLIST_UNSORTED, note_destroy, by_key);
    for (rec &x : r)
        klist_push_back(&l, &x);
    destroyed.clear();
    std::vector<size_t> seen;
    int key = 1;
    // The callback records how many destroys have happened so far. 1, 2, 3, 4 proves that it runs
    // once after each, and not in a batch at the end.
    EXPECT_EQ(4, klist_delete_all_ex(&l, &key, by_key, [](void *arg) {
        static_cast<std::vector<size_t> *>(arg)->push_back(destroyed.size());
    }, &seen));
    EXPECT_EQ((std::vector<rec *>{ &r[0], &r[2], &r[4], &r[5] }), destroyed);
    EXPECT_EQ((std::vector<size_t>{ 1, 2, 3, 4 }), seen);
    EXPECT_EQ((std::vector<int>{ 2, 4 }), ids(&l));
    EXPECT_EQ(&r[3], klist_last(&l));
    EXPECT_EQ(2, l.count);
    key = 9;
    EXPECT_EQ(0, klist_delete_all_ex(&l, &key, by_key, nullptr, nullptr));
    // Deleting the last two records one by one empties the list through this path, which must
    // clear head and tail as well.
    key = 2;
    EXPECT_EQ(1, klist_delete_all_ex(&l, &key, by_key, nullptr, nullptr));
    key = 3;
    EXPECT_EQ(1, klist_delete_all_ex(&l, &key, by_key, nullptr, nullptr));
    EXPECT_EQ(nullptr, l.head);
    EXPECT_EQ(nullptr, l.tail);
    // The result is a count of removals, so a null list gives 0 and not the -1 of other calls.
    EXPECT_EQ(0, klist_delete_all_ex(nullptr, &key, by_key, nullptr, nullptr));
    klist_destroy(&l);
}
