/*
 * Exercises the linked list through its two interfaces, positions and iterators, and checks that
 * they agree on order and size. The elements are mostly pointers into one static array, so a test
 * can compare addresses or read the values back as digits, and only the disposal test hands the
 * list heap memory. A list is filled, changed, walked and then emptied again, because the list
 * structs on the stack do not release their nodes by themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_list.h"

static int vals[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Removes the nodes only: the elements point into vals and must not be freed.
static void clear(ksip_list *li)
{
    while (ksip_list_size(li) > 0)
        ksip_list_remove(li, 0);
}

// Initialises the list before filling it, so a list in use has to be cleared first or its nodes
// would be lost. Position -1 appends.
static void fill(ksip_list *li, int n)
{
    ksip_list_init(li);
    for (int i = 0; i < n; i++)
        ksip_list_add(li, &vals[i], -1);
}

TEST(KsipList, AddAtPositions)
{
    ksip_list li;
    fill(&li, 3);
    // Adding returns the new size, and position 0 moves the former first element to 1.
    EXPECT_EQ(4, ksip_list_add(&li, &vals[7], 0));
    EXPECT_EQ(&vals[7], ksip_list_get(&li, 0));
    EXPECT_EQ(&vals[0], ksip_list_get(&li, 1));

    clear(&li);
    fill(&li, 3);
    ksip_list_add(&li, &vals[6], 2);
    EXPECT_EQ(&vals[6], ksip_list_get(&li, 2));
    EXPECT_EQ(&vals[2], ksip_list_get(&li, 3));
    EXPECT_EQ(5, ksip_list_add(&li, &vals[5], 7));   /* past the end appends */
    EXPECT_EQ(&vals[5], ksip_list_get(&li, 4));
    EXPECT_EQ(nullptr, ksip_list_get(&li, 5));
    EXPECT_EQ(nullptr, ksip_list_get(&li, -1));
    clear(&li);
}

TEST(KsipList, EolAndRemove)
{
    ksip_list li;
    fill(&li, 2);
    EXPECT_EQ(-1, ksip_list_eol(nullptr, 0));
    EXPECT_EQ(-1, ksip_list_size(nullptr));
    // The end is reached as soon as the position equals the size; a negative position does not
    // count as past the end.
    EXPECT_EQ(1, ksip_list_eol(&li, 2));
    EXPECT_EQ(0, ksip_list_eol(&li, -1));
    EXPECT_EQ(0, ksip_list_eol(&li, 1));

    // A position outside the list gives -1 and changes nothing; a successful removal returns the
    // number of elements left.
    EXPECT_EQ(-1, ksip_list_remove(&li, 2));
    EXPECT_EQ(2, ksip_list_size(&li));
    EXPECT_EQ(1, ksip_list_remove(&li, 1));            /* the last one */
    EXPECT_EQ(&vals[0], ksip_list_get(&li, 0));
    EXPECT_EQ(0, ksip_list_remove(&li, 0));
    EXPECT_EQ(0, ksip_list_size(&li));
    EXPECT_EQ(1, ksip_list_eol(&li, 0));
    ksip_list_add(&li, &vals[3], -1);                  /* usable again after emptying */
    EXPECT_EQ(&vals[3], ksip_list_get(&li, 0));
    ksip_list_remove(&li, 0);
}

TEST(KsipList, WalkThenRemoveMiddle)
{
    ksip_list li;
    fill(&li, 5);
    EXPECT_EQ(4, ksip_list_remove(&li, 2));
    int seen[4], n = 0;
    for (int pos = 0; ksip_list_eol(&li, pos) == 0; pos++)
        seen[n++] = *static_cast<int *>(ksip_list_get(&li, pos));
    EXPECT_EQ(4, n);
    EXPECT_EQ(0, seen[0]); EXPECT_EQ(1, seen[1]); EXPECT_EQ(3, seen[2]); EXPECT_EQ(4, seen[3]);
    clear(&li);
}

static int freed;
static void count_free(void *p) { freed++; free(p); }

TEST(KsipList, FreeOperationsDisposeOfElements)
{
    auto *li = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    ksip_list_init(li);
    for (int i = 0; i < 3; i++)
        ksip_list_add(li, malloc(4), -1);
    freed = 0;
    // Disposes of the list struct as well as the elements, which is why li comes from malloc and
    // is reassigned below without a free.
    ksip_list_special_free(li, count_free);
    EXPECT_EQ(3, freed);
    ksip_list_special_free(nullptr, count_free);   /* ignored */

    li = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    ksip_list_init(li);
    ksip_list_add(li, strdup("a"), -1);
    ksip_list_add(li, nullptr, -1);                 /* skipped, not freed */
    ksip_list_add(li, strdup("b"), -1);
    ksip_list_ofchar_free(li);                      /* the sanitizer build checks for leaks */
}

/* The elements a walk visits, in order, as their values. */
static std::string walk(const ksip_list *li)
{
    std::string out;
    KSIP_LIST_FOREACH(it, li)
        out += char('0' + *static_cast<int *>(ksip_list_iterator_get(&it)));
    return out;
}

TEST(KsipListIterator, WalksInOrderAndRemovesWhereItStands)
{
    // A null list is walked as an empty one.
    EXPECT_EQ("", walk(nullptr));
    ksip_list li;
    fill(&li, 0);
    EXPECT_EQ("", walk(&li));

    /* Remove by value: first, a run in the middle, last, then everything. */
    static const struct { const char *drop; const char *left; } cases[] = {
        { "0", "12345" }, { "23", "0145" }, { "5", "01234" }, { "45", "0123" },
        { "012345", "" }, { "", "012345" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drop);
        fill(&li, 6);
        // The loop header has no step because removal already puts the iterator on the following
        // element; a next after it would skip one. With "23", removing 2 leaves the iterator on 3,
        // which is then removed in the same way.
        for (ksip_list_iterator it = ksip_list_iterator_begin(&li); ksip_list_iterator_ok(&it);) {
            int v = *static_cast<int *>(ksip_list_iterator_get(&it));
            if (strchr(c.drop, '0' + v))
                ksip_list_iterator_remove(&it);
            else
                ksip_list_iterator_next(&it);
        }
        EXPECT_EQ(c.left, walk(&li));
        EXPECT_EQ((int)strlen(c.left), ksip_list_size(&li));
        for (int pos = 0; c.left[pos]; pos++)   /* the positional operations agree */
            EXPECT_EQ(c.left[pos] - '0', *static_cast<int *>(ksip_list_get(&li, pos)));
        ksip_list_add(&li, &vals[7], -1);       /* and the list still grows at its end */
        EXPECT_EQ(std::string(c.left) + "7", walk(&li));
        clear(&li);
    }
}

/* A walk reaches what is appended while it runs, also after removing the last element. */
TEST(KsipListIterator, SeesElementsAppendedDuringTheWalk)
{
    ksip_list li;
    fill(&li, 2);
    std::string seen;
    for (ksip_list_iterator it = ksip_list_iterator_begin(&li); ksip_list_iterator_ok(&it);) {
        int v = *static_cast<int *>(ksip_list_iterator_get(&it));
        seen += char('0' + v);
        if (v == 1) {
            // Removing 1 leaves the iterator at the end of the list, and the 5 appended right
            // after becomes its next element, so the loop goes on and seen grows to "015".
            ksip_list_iterator_remove(&it);
            ksip_list_add(&li, &vals[5], -1);
        } else {
            ksip_list_iterator_next(&it);
        }
    }
    EXPECT_EQ("015", seen);
    EXPECT_EQ("05", walk(&li));
    clear(&li);
}

/* The last node's next link is never read: a list whose tail link holds rubbish walks and
 * loses its last element cleanly. */
TEST(KsipListIterator, NeverReadsTheLastNodesNextLink)
{
    ksip_list li;
    fill(&li, 3);
    ksip_list_node *last = li.node->next->next;
    last->next = reinterpret_cast<ksip_list_node *>(0x1);
    EXPECT_EQ("012", walk(&li));
    ksip_list_iterator it = ksip_list_iterator_begin(&li);
    ksip_list_iterator_next(&it);
    ksip_list_iterator_next(&it);
    // Two steps have brought the iterator to the last node, whose link is the bad address; the
    // removal must reach the end by other means than following it.
    ksip_list_iterator_remove(&it);
    EXPECT_FALSE(ksip_list_iterator_ok(&it));
    EXPECT_EQ("01", walk(&li));
    clear(&li);
}
