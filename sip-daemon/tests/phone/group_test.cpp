/* Groups: registration start, account searches and the call a Replaces value names. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/phone_start.h"
#include "phone_fixture.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/register/alias_register.h"
#include "agent/contact.h"

namespace {

// Each test starts with a new group on the phone's group list. Accounts and lines are built by
// hand and pushed at the back, so the searches under test meet them in the order in which the test
// added them.
struct GroupTest : PhoneTest {
    group *g = nullptr;
    void SetUp() override
    {
        PhoneTest::SetUp();
        g = group_create(&ph);
        ASSERT_NE(nullptr, g);
        klist_push(&ph.group_list, g);
    }
    alias *add_account(int id, std::vector<const char *> numbers, int expires = 300)
    {
        alias *a = alias_create(g);
        a->i_id = id;
        a->i_expires = expires;
        for (const char *n : numbers) {
            contact *c = contact_create(a);
            c->s_dial_digits = strdup(n);
            klist_push_back(&a->contacts, c);
        }
        klist_push_back(&g->aliases, a);
        return a;
    }
    line *add_line(int id)
    {
        line *l = line_create(g);
        l->id = id;
        klist_push_back(&g->lines, l);
        return l;
    }
    // The test itself has to put the returned call in the line's call or on its pending_calls, the
    // two places the Replaces search looks in.
    call *with_dialog(line *l, const char *call_id, const char *local, const char *remote)
    {
        call *c = call_create(l);
        c->dialog = test_dialog(call_id, local, remote);
        EXPECT_NE(nullptr, c->dialog);
        return c;
    }
    std::vector<std::pair<ktimer_fn, void *>> armed()
    {
        std::vector<std::pair<ktimer_fn, void *>> out;
        for (auto *t = static_cast<ktimer_item *>(klist_first(&timer.timers)); t;
             t = static_cast<ktimer_item *>(klist_next(&timer.timers, t)))
            out.emplace_back(t->callback, t->arg);
        return out;
    }
};

TEST_F(GroupTest, RegistrationStartsWithTheFirstAccountOnly)
{
    // 600 differs from the default of 300 given to the second account, so the check on
    // i_reg_expires shows that the value was taken from this account's i_expires.
    alias *first = add_account(0, { "100" }, 600);
    add_account(1, { "200" });
    ASSERT_EQ(0, group_register(g, &timer));
    auto t = armed();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(alias_register_timer, t[0].first);
    EXPECT_EQ(first, t[0].second);
    EXPECT_EQ(600, first->i_reg_expires);

    // The timers of the run before have to go first, or they would be counted again in the next
    // one.
    ktimer_destroy(&timer);
    gi_reg_mode = 1;                                       /* with the OPTIONS keep-alive */
    ASSERT_EQ(0, group_register(g, &timer));
    t = armed();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(alias_options_timer, t[1].first);

    ktimer_destroy(&timer);
    // gi_reg_mode is still 1, so the empty list shows that this setting holds back the OPTIONS
    // timer along with the registration timer.
    gi_p2p = 2;                                            /* no server: nothing at all */
    ASSERT_EQ(0, group_register(g, &timer));
    EXPECT_TRUE(armed().empty());
}

TEST_F(GroupTest, AccountSearches)
{
    add_account(0, { "100" });
    alias *b = add_account(5, { "200", "201", "202" });
    // These searches answer like a compare function: 0 for a match, 1 for none. The text 20 begins
    // three of the numbers and still gives 1, as a number has to match whole.
    EXPECT_EQ(1, group_search_by_alias(g, (void *)"300"));
    EXPECT_EQ(0, group_search_by_alias(g, (void *)"100"));
    EXPECT_EQ(0, group_search_by_alias(g, (void *)"202"));  /* any number, not only the first */
    EXPECT_EQ(1, group_search_by_alias(g, (void *)"20"));
    // The account with id 5 is second on the list, so the id is compared with i_id and not taken
    // as a position.
    int id = 5;
    EXPECT_EQ(b, group_get_alias_by_id(g, &id));
    id = 4;
    EXPECT_EQ(nullptr, group_get_alias_by_id(g, &id));
}

/* The whole Call-ID and both tags name a dialog: to-tag our local tag, from-tag the peer's. */
TEST_F(GroupTest, ReplacesNamesOneDialog)
{
    line *one = add_line(1);
    line *two = add_line(2);
    one->call = with_dialog(one, "abc@host", "L1", "R1");
    call *held = with_dialog(two, "held@host", "L2", "R2");
    held->pending = CALL_HELD;
    klist_push_back(&two->pending_calls, held);

    static const struct { const char *text; int which; } cases[] = {  /* 1 current, 2 held */
        { "abc@host;to-tag=L1;from-tag=R1", 1 },
        { "abc@host;from-tag=R1;to-tag=L1", 1 },
        { " abc@host ; To-Tag = L1 ; from-tag=R1;early-only", 1 },
        { "held@host;to-tag=L2;from-tag=R2", 2 },
        { "abc@host;to-tag=R1;from-tag=L1", 0 },          /* the tags the wrong way round */
        { "abc@host;to-tag=L1;from-tag=R2", 0 },
        { "abc@host;to-tag=L1", 0 },                       /* a tag missing */
        { "abc@host", 0 },
        { "abc@hostile;to-tag=L1;from-tag=R1", 0 },        /* the call's Call-ID is only a prefix */
        { "abc;to-tag=L1;from-tag=R1", 0 },                /* a prefix of the call's Call-ID */
        { "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        call *want = c.which == 1 ? one->call : c.which == 2 ? held : nullptr;
        EXPECT_EQ(want, group_search_call_by_replaces(g, c.text));
    }
}

TEST_F(GroupTest, ReplacesSearchOrder)
{
    line *one = add_line(1);
    line *two = add_line(2);
    // All three calls have the same Call-ID and tags, so the order of the search alone decides
    // which is returned.
    call *waiting = with_dialog(one, "same@host", "L", "R");
    waiting->pending = CALL_WAITING;
    klist_push_back(&one->pending_calls, waiting);
    two->call = with_dialog(two, "same@host", "L", "R");
    one->call = with_dialog(one, "same@host", "L", "R");
    const char *text = "same@host;to-tag=L;from-tag=R";
    EXPECT_EQ(one->call, group_search_call_by_replaces(g, text));   /* first line, current call */
    // With line one's current call gone, its waiting call wins over line two's current call: a
    // line is searched to its end before the next. The pointer is cleared because the search would
    // otherwise read a destroyed call.
    call_destroy(one->call);
    one->call = nullptr;
    EXPECT_EQ(waiting, group_search_call_by_replaces(g, text));     /* then its pending calls */
}

}  // namespace
