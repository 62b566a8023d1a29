/* Line texts: the names and numbers shown, call records, busy texts, the pending-call report
 * and the named steps the line handlers are made of, in each dialect. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sipparser/ksip_mem.h"
#include "base/ptime.h"
#include "line_fixture.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_from.h"
#include "sipstack/ksip_dialog.h"

namespace {

using Texts = std::vector<std::string>;

// Gives the tests a line whose queued texts are already taken. take_texts empties the queue as it
// returns it, so an expected list later holds what the test itself caused and nothing from the
// setup.
struct LineText : LineTest {
    line *l = nullptr;
    void SetUp() override
    {
        LineTest::SetUp();
        l = add_line(1);
        take_texts(l);
    }
    /* A call with a dialog from "2002"; the "T_OB_DTMF 0" that every new call sends is taken. */
    call *new_call(line *on, const char *call_id = "c1@host")
    {
        call *c = with_dialog(on, call_id);
        take_texts(on);
        return c;
    }
    void set_display_name(call *c, const char *name)
    {
        ksip_mem_free(c->dialog->remote_uri->displayname);
        c->dialog->remote_uri->displayname = name ? strdup(name) : nullptr;
    }
    // The id matters for the expected texts: where accounts are told apart, the shown line number
    // is the id minus 1.
    alias *account(int id)
    {
        alias *a = alias_create(g);
        a->i_id = id;
        klist_push_back(&g->aliases, a);
        return a;
    }
    // The index counts from 0 while the shown line number is the index plus 1, unlike accounts,
    // whose id is lowered by 1.
    contact *number(alias *a, int index)
    {
        contact *c = contact_create(a);
        c->i_index = index;
        klist_push_back(&a->contacts, c);
        return c;
    }
    // Calls are appended, so the order in which a test makes them is the order in which the
    // reports meet them. Their dialogs all have 2002 as the remote user, so in the expected texts
    // the calls differ by kind and account.
    call *pending(const char *call_id, int kind)
    {
        call *c = new_call(l, call_id);
        c->pending = kind;
        klist_push_back(&l->pending_calls, c);
        return c;
    }
};

/* ---------------------------------------------------------------- names and numbers */

TEST_F(LineText, DisplayNames)
{
    call *c = new_call(l);
    // The same call is made the line's current one, so the call's getter and the line's getter
    // must agree on all names below.
    l->call = c;
    const struct { const char *name, *shown; } cases[] = {
        { "\"Bob\"", "Bob" },
        { "x \"Bob Smith\" y", "Bob Smith" },         /* the quoted part alone */
        { "\"Bob", "Bob" },                           /* one quote: what follows it */
        { "Bob", "Bob" },
        { "", "" },
        { nullptr, "" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(none)");
        set_display_name(c, k.name);
        EXPECT_STREQ(k.shown, call_get_display_name(c));
        EXPECT_STREQ(k.shown, line_get_display_name(l));
    }
    set_display_name(c, std::string(300, 'n').c_str());
    EXPECT_EQ(255u, strlen(call_get_display_name(c)));   /* cut to its buffer */
    EXPECT_STREQ("", call_get_display_name(nullptr));
}

// The sources of the number are added one at a time and none is taken away, so each new value has
// to win over those set before it: dialled number, URI user, rpid_number, asserted_user.
TEST_F(LineText, AssertedIdentityWins)
{
    EXPECT_STREQ("", line_get_user_name(l));
    l->dial_number = strdup("300");
    EXPECT_STREQ("300", line_get_user_name(l));           /* no call: the dialled number */
    EXPECT_STREQ("", line_get_display_name(l));

    l->call = new_call(l);
    set_display_name(l->call, "\"Uri Name\"");
    EXPECT_STREQ("2002", line_get_user_name(l));          /* the remote URI's user */
    l->call->rpid_number = strdup("4004");
    EXPECT_STREQ("4004", line_get_user_name(l));
    l->call->asserted_user = strdup("5005");
    l->call->asserted_name = strdup("Asserted");
    EXPECT_STREQ("5005", line_get_user_name(l));
    EXPECT_STREQ("Asserted", line_get_display_name(l));
    EXPECT_STREQ("2002", call_get_user_name(l->call));    /* the call's own stays the URI's */
}

TEST_F(LineText, LineIdAndShortRecord)
{
    alias *a = account(3);
    contact *n = number(a, 1);
    l->alias = a;
    l->call = new_call(l);
    l->call->contact = n;
    // The contact is set on the call by hand, so its count of calls is raised by hand as well.
    n->i_call++;
    const struct { int mul_svr, mul_num, id; const char *cdr; } cases[] = {
        { 0, 0, -1, "CDR O 100 \"Bob\" 0 0" },
        { 1, 0, 2,  "CDR O #2100 \"Bob\" 0 0" },          /* account id 3, minus 1 */
        { 0, 1, 2,  "CDR O #2100 \"Bob\" 0 0" },          /* number index 1, plus 1 */
    };
    // With an id the record puts "#" and the id directly before the number: id 2 and number 100
    // give "#2100". The id -1 leaves the number as it is.
    for (const auto &c : cases) {
        gi_mul_svr = c.mul_svr;
        gi_mul_num = c.mul_num;
        EXPECT_EQ(c.id, get_line_id(l));
        // The record is left in gs_buffer, which is shared, so it must be checked before the next
        // build overwrites it. The return value is the length of the text without its terminating
        // zero.
        int n_written = build_cdr_1(l, "O", "100", "Bob", 0, 0);
        EXPECT_STREQ(c.cdr, gs_buffer);
        EXPECT_EQ((int)strlen(c.cdr), n_written);
    }
    // The account switch alone is not enough: without an account on the line there is no id, and
    // the record falls back to the plain form.
    gi_mul_svr = 1;
    l->alias = nullptr;
    EXPECT_EQ(-1, get_line_id(l));
    EXPECT_EQ(0, build_cdr_1(l, "I", "7", "", 12, 3) - (int)strlen("CDR I 7 \"\" 12 3"));
    EXPECT_STREQ("CDR I 7 \"\" 12 3", gs_buffer);          /* no id: the plain form */
}

TEST_F(LineText, BusyTexts)
{
    // 404, 408 and 484 have texts of their own. 503 and even 0, where no status has been stored,
    // share the text of 486.
    const struct { int code; const char *text; } cases[] = {
        { 404, "VACANT NUMBER" }, { 408, "NO ANSWER" }, { 484, "PARTIAL DIAL" },
        { 486, "LINE BUSY" }, { 503, "LINE BUSY" }, { 0, "LINE BUSY" },
    };
    for (const auto &c : cases) {
        l->last_status = c.code;
        EXPECT_STREQ(c.text, busy_display(l)) << c.code;
    }
}

TEST_F(LineText, UsedReport)
{
    // Account id 2 minus 1 and number index 0 plus 1 both come to 1, so the same LINE1 text is
    // expected whichever switch is on.
    alias *a = account(2);
    l->call = new_call(l);
    l->call->alias = a;
    line_used_report(l);
    EXPECT_TRUE(take_texts(l).empty());                   /* only with the switches */
    gi_mul_svr = 1;
    line_used_report(l);
    EXPECT_EQ((Texts{ "LINE1 USED 2002" }), take_texts(l));
    gi_mul_svr = 0;
    gi_mul_num = 1;
    line_used_report(l);
    EXPECT_TRUE(take_texts(l).empty());                   /* the call has no number */
    l->call->contact = number(a, 0);
    l->call->contact->i_call++;
    line_used_report(l);
    EXPECT_EQ((Texts{ "LINE1 USED 2002" }), take_texts(l));
}

/* ---------------------------------------------------------------- the pending-call report */

TEST_F(LineText, PendingReportByDialect)
{
    // An empty pending list is reported too: the short dialect clears the display and turns the
    // lamp off, the CCP dialect writes an empty "pending:" field into the state text, and the
    // older one says nothing.
    line_show_pending_call(l);
    EXPECT_EQ((Texts{ "SCRI", "LED:OFF" }), take_texts(l));
    gi_old_ui = 2;
    // Needed after a change of gi_old_ui, since the table chosen before stays in use until this
    // call.
    handset_dialect_choose();
    line_show_pending_call(l);
    EXPECT_TRUE(take_texts(l).empty());
    EXPECT_STREQ("pending: \n", l->state_text);
    gi_old_ui = 1;
    handset_dialect_choose();
    line_show_pending_call(l);
    EXPECT_TRUE(take_texts(l).empty());

    // Two calls wait, but the report names just the first and must leave both in the list.
    pending("w1@host", CALL_WAITING);
    pending("w2@host", CALL_HELD);
    gi_old_ui = 0;
    handset_dialect_choose();
    line_show_pending_call(l);
    EXPECT_EQ((Texts{ "SCRI 2002 pending", "LED:ON" }), take_texts(l));
    EXPECT_EQ(2, l->pending_calls.count);                 /* the first call stays first */
    gi_old_ui = 2;
    handset_dialect_choose();
    memset(l->state_text, 0, sizeof l->state_text);
    // The CCP dialect adds its field behind what the state text already holds, so the number line
    // has to survive.
    strcpy(l->state_text, "number: 1\n");
    line_show_pending_call(l);
    EXPECT_STREQ("number: 1\npending: 2002\n", l->state_text);
}

TEST_F(LineText, NoPendingWithSeveralAccountsClearsEveryLine)
{
    gi_mul_num = 1;
    line_show_pending_call(l);
    // The extra text comes last, after the two that the short dialect sends anyway.
    EXPECT_EQ((Texts{ "SCRI", "LED:OFF", "LINEX NOPEND" }), take_texts(l));
}

TEST_F(LineText, PendingCallsListedPerLine)
{
    gi_pending_lbc = 1;
    gi_mul_svr = 1;
    alias *one = account(1), *three = account(3);
    // Account ids 1 and 3 become LINE0 and LINE2. A waiting call is listed as INCOMING and a held
    // one as PENDING. The leading "LINEX NOPEND" clears the lines first; if it came later it would
    // wipe out the entries just listed.
    pending("a@host", CALL_WAITING)->alias = one;
    pending("b@host", CALL_WAITING)->alias = three;
    pending("c@host", CALL_HELD)->alias = one;
    pending("d@host", CALL_HELD);                         /* no account: not listed */
    line_show_pending_call(l);
    EXPECT_EQ((Texts{ "LINEX NOPEND", "LINE0 INCOMING 2002", "LINE2 INCOMING 2002",
                      "LINE0 PENDING 2002" }),
              take_texts(l));

    // Of the four calls only d@host has no account, so it alone gives the P2P text and the three
    // owned calls are left out.
    gi_mul_svr = 0;                                       /* peer to peer: the unowned calls */
    gi_p2p = 1;
    line_show_pending_call(l);
    EXPECT_EQ((Texts{ "LINEX NOPEND", "LINE1 PENDING P2P" }), take_texts(l));
}

/* ---------------------------------------------------------------- the named steps */

TEST_F(LineText, RecordsOfUnansweredCalls)
{
    // There is no call here, so both records take the dialled number and have an empty name, start
    // 0 and duration 0. The direction comes from the function used, not from a dialog.
    l->dial_number = strdup("300");
    line_out_record(l);
    line_in_record(l);
    EXPECT_EQ((Texts{ "CDR O 300 \"\" 0 0", "CDR I 300 \"\" 0 0" }), take_texts(l));
    gi_old_ui = 2;
    handset_dialect_choose();
    line_out_record(l);
    EXPECT_EQ((Texts{ "INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 300\nname: \n"
                      "start: 0\nduration: 0\n\n" }),
              take_texts(l));
    gi_old_ui = 1;
    handset_dialect_choose();
    line_in_record(l);
    EXPECT_TRUE(take_texts(l).empty());
}

TEST_F(LineText, TimedRecord)
{
    call *in = new_call(l);                            /* a callee dialog: an incoming call */
    set_display_name(in, "\"Ann\"");
    l->call = in;
    time_t now = ptime_seconds();
    // The record sets the end time itself and reports the difference: now minus (now - 65) gives
    // the duration 65.
    in->start_time = now - 65;
    line_timed_record(l, in);
    EXPECT_EQ(now, in->end_time);
    EXPECT_EQ((Texts{ "CDR I 2002 \"Ann\" " + std::to_string(now - 65) + " 65" }), take_texts(l));

    in->dialog->type = KSIP_DIALOG_CALLER;
    gi_old_ui = 2;
    handset_dialect_choose();
    line_timed_record(l, in);
    EXPECT_EQ((Texts{ "INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 2002\nname: Ann\n"
                      "start: " + std::to_string(now - 65) + "\nduration: 65\n\n" }),
              take_texts(l));
}

/* A call that never connected lasted 0 seconds, not since 1970. */
TEST_F(LineText, TimedRecordOfANeverConnectedCall)
{
    l->call = new_call(l);
    line_timed_record(l, l->call);
    EXPECT_EQ((Texts{ "CDR I 2002 \"\" 0 0" }), take_texts(l));
}

TEST_F(LineText, ConnectedAndAnsweredTexts)
{
    // The answered texts are the connected texts with 0 seconds, followed by the pending report
    // and CONNECTED. In the CCP dialect the same facts go into the state text, and nothing is
    // queued until the state itself is sent.
    l->call = new_call(l);
    set_display_name(l->call, "Bob");
    line_connected_texts(l, 42);
    EXPECT_EQ((Texts{ "ss", "callstate 2002,Bob,42" }), take_texts(l));
    line_answered_texts(l);
    EXPECT_EQ((Texts{ "ss", "callstate 2002,Bob,0", "SCRI", "LED:OFF", "CONNECTED" }),
              take_texts(l));

    gi_old_ui = 2;
    handset_dialect_choose();
    line_connected_texts(l, 42);
    EXPECT_STREQ("number: 2002\nname: Bob\nduration: 42\n", l->state_text);
    // The second call starts the state text afresh: the duration 42 is replaced by 0 instead of a
    // second set of fields being added.
    line_answered_texts(l);
    EXPECT_STREQ("number: 2002\nname: Bob\nduration: 0\npending: \n", l->state_text);
    EXPECT_TRUE(take_texts(l).empty());
}

TEST_F(LineText, StateTextStopsAtItsEnd)
{
    // 600 characters are more than the state text holds, so it is cut to LINE_STATE_TEXT - 1,
    // which leaves the last byte for the terminating zero. Setting starts again from the
    // beginning, while appending goes on at the current end.
    std::string long_text(600, 'x');
    line_state_text_set(l, "%s", long_text.c_str());
    EXPECT_EQ((size_t)LINE_STATE_TEXT - 1, strlen(l->state_text));
    line_state_text_append(l, "pending: \n");             /* full: nothing more */
    EXPECT_EQ((size_t)LINE_STATE_TEXT - 1, strlen(l->state_text));
    line_state_text_set(l, "a");
    line_state_text_append(l, "b%d", 1);
    EXPECT_STREQ("ab1", l->state_text);
}

TEST_F(LineText, SecondsAndRelease)
{
    EXPECT_EQ(0, line_call_seconds(l));
    // A call with no start time counts as 0 seconds, just like no call at all.
    l->call = new_call(l);
    EXPECT_EQ(0, line_call_seconds(l));                   /* never connected */
    l->call->start_time = ptime_seconds() - 5;
    EXPECT_EQ(5, line_call_seconds(l));
    line_release_call(l);
    EXPECT_EQ(nullptr, l->call);
    line_release_call(l);                                 /* nothing to release */
}

}  // namespace
