/* The phone's lookups, in their fixed order, and the release of finished transactions. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone_search.h"
#include "phone_fixture.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

namespace {

/* Distinct transaction pointers: the lookups only compare them. */
ksip_transaction *token(int n)
{
    // The storage is static, so a token stays the same for the whole run: token(1) is one address
    // wherever it is asked for. n must lie between 0 and 15, and the pointer must not be read
    // through, since no transaction lies behind it.
    static char storage[16];
    return reinterpret_cast<ksip_transaction *>(&storage[n]);
}

// Builds the BYE as the remote side sends it, so the remote tag goes into From and the local tag
// into To. With "a@h", "L", "R" the From tag is R and the To tag is L, which is how the
// callee-side lookup has to match them against the dialog.
std::string bye_in(const char *call_id, const char *local, const char *remote)
{
    return std::string("BYE sip:1001@192.0.2.1 SIP/2.0\n"
                       "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK1\n"
                       "From: <sip:2002@192.0.2.9>;tag=") + remote + "\n"
           "To: <sip:1001@192.0.2.1>;tag=" + local + "\n"
           "Call-ID: " + call_id + "\nCSeq: 9 BYE\nContent-Length: 0\n\n";
}

// Two lines in one group under the phone. The list order of the lines decides which call wins when
// two dialogs are equal, so SetUp appends one before two.
struct SearchTest : PhoneTest {
    group *g = nullptr;
    line  *one = nullptr, *two = nullptr;        /* in this order in the group */
    void SetUp() override
    {
        PhoneTest::SetUp();
        g = group_create(&ph);
        klist_push(&ph.group_list, g);
        one = line_create(g);
        two = line_create(g);
        klist_push_back(&g->lines, one);
        klist_push_back(&g->lines, two);
    }
    call *add_call(line *l, const char *call_id, bool pending)
    {
        call *c = call_create(l);
        // The tags are the same for all calls made here, which leaves the Call-ID as the one thing
        // that tells their dialogs apart.
        c->dialog = test_dialog(call_id, "L", "R");
        if (pending) {
            c->pending = CALL_HELD;
            klist_push_back(&l->pending_calls, c);
        } else {
            // This replaces the line's current call without releasing an earlier one, so ask for a
            // current call at most once per line.
            l->call = c;
        }
        return c;
    }
    call *by_uas(const char *call_id)
    {
        ksip_message *m = sip_message(bye_in(call_id, "L", "R").c_str());
        call *c = phone_search_call_by_dialog_uas(&ph, m);
        ksip_message_free(m);
        return c;
    }
};

TEST_F(SearchTest, CallsByDialogInListOrder)
{
    // Both Call-IDs exist twice, crosswise: a@h is current on the first line and pending on the
    // second, b@h the other way round. A hit therefore shows the search order, not just that a
    // match exists.
    call *first_current = add_call(one, "a@h", false);
    call *first_pending = add_call(one, "b@h", true);
    call *second_current = add_call(two, "b@h", false);
    add_call(two, "a@h", true);
    EXPECT_EQ(first_current, by_uas("a@h"));
    EXPECT_EQ(first_pending, by_uas("b@h"));               /* the first line before the second */
    EXPECT_EQ(nullptr, by_uas("c@h"));
    // With the first line's b@h off its list, the same BYE falls through to the current call of
    // the second line.
    klist_delete_ex(&one->pending_calls, first_pending, call_simple_cmp);
    EXPECT_EQ(second_current, by_uas("b@h"));

    add_call(one, "a@h", true);                            /* current before pending */
    EXPECT_EQ(first_current, by_uas("a@h"));
}

TEST_F(SearchTest, ByTransaction)
{
    // The current call sits on the second line and the pending one on the first, so the searches
    // have to go through both lines and both places. Token 5 is stored nowhere and stands for a
    // miss.
    call *cur = add_call(two, "x@h", false);
    call *held = add_call(one, "y@h", true);
    cur->inv_trans = token(1);
    held->inv_trans = token(2);
    cur->reinv_trans = token(3);
    held->reinv_trans = token(4);
    EXPECT_EQ(two, phone_search_line_by_transaction(&ph, token(1)));
    EXPECT_EQ(nullptr, phone_search_line_by_transaction(&ph, token(2)));  /* current calls only */
    EXPECT_EQ(cur, phone_search_call_by_inv_trans(&ph, token(1)));
    EXPECT_EQ(held, phone_search_call_by_inv_trans(&ph, token(2)));
    EXPECT_EQ(cur, phone_search_call_by_reinv_trans(&ph, token(3)));
    EXPECT_EQ(held, phone_search_call_by_reinv_trans(&ph, token(4)));
    EXPECT_EQ(nullptr, phone_search_call_by_inv_trans(&ph, token(5)));
}

TEST_F(SearchTest, AccountsByTheirTransactions)
{
    alias *a = alias_create(g), *b = alias_create(g);
    klist_push_back(&g->aliases, a);
    klist_push_back(&g->aliases, b);
    contact *c = contact_create(b);
    klist_push_back(&b->contacts, contact_create(b));
    // The registration is put on the second contact, so a search that looked at the first contact
    // of an account alone would miss it.
    klist_push_back(&b->contacts, c);
    c->reg_trans = token(1);
    a->last_inv_trans = token(2);
    b->sub_trans = token(3);
    b->last_bye_trans = token(4);
    EXPECT_EQ(b, phone_search_alias_by_transaction(&ph, token(1)));      /* its second number's */
    EXPECT_EQ(a, phone_search_alias_by_inv_transaction(&ph, token(2)));
    EXPECT_EQ(b, phone_search_alias_by_sub_trans(&ph, token(3)));
    EXPECT_EQ(b, phone_search_alias_by_bye_transaction(&ph, token(4)));
    testing::internal::CaptureStderr();
    // Tokens 2 and 1 are in use, but in other fields: last_inv_trans and reg_trans. The misses
    // show that these searches don't mix the kinds of transaction.
    EXPECT_EQ(nullptr, phone_search_alias_by_transaction(&ph, token(2)));
    EXPECT_EQ(nullptr, phone_search_alias_by_bye_transaction(&ph, token(1)));
    std::string log = testing::internal::GetCapturedStderr();
    size_t first = log.find("alias not found!");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, log.find("alias not found!", first + 1));  /* every time */
}

/* A call may be a line's current call and a transfer session's call at once: each search finds
 * its own record, and the line still releases the call once. */
TEST_F(SearchTest, TransferSessions)
{
    call *cur = add_call(two, "first@h", false);
    cur->inv_trans = token(1);
    ct_session *s = ct_session_create(two);
    s->role = CT_ROLE_REFERRED;
    s->first_call = cur;
    // The second call hangs on the session alone, neither as the line's current call nor in its
    // pending list, so token 2 and the second dialog can be found just by way of the session.
    s->second_call = call_create(two);
    s->second_call->dialog = test_dialog("second@h", "L", "R");
    s->second_call->inv_trans = token(2);
    klist_push(&two->ct_sessions, s);

    EXPECT_EQ(cur, phone_search_call_by_inv_trans(&ph, token(1)));
    EXPECT_EQ(s, phone_search_ct_session_by_transaction(&ph, token(1)));
    EXPECT_EQ(s, phone_search_ct_session_by_transaction(&ph, token(2)));
    EXPECT_EQ(s, phone_search_ct_session_by_call(&ph, cur));
    EXPECT_EQ(nullptr, phone_search_ct_session_by_transaction(&ph, token(3)));
    ksip_message *m = sip_message(bye_in("second@h", "L", "R").c_str());
    EXPECT_EQ(s, phone_search_ct_session_by_dialog_uas(&ph, m));
    ksip_message_free(m);
}

}  // namespace
