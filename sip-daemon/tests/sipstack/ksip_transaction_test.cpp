/*
 * Tests the SIP transaction layer over a transaction's whole life: creation and timer setup,
 * queuing and running events, matching messages to transactions, sending, and release. Messages
 * are written as text, parsed by stack_fixture_message and handed to the stack held in fx. The
 * fixture tests read results from the transaction's own fields and from fx.calls, which records
 * the stack's callbacks in order. Timer checks depend on a fake clock that the tests advance by
 * hand. The state table ist_fsm is shared by the whole process, so a test that adds a row must
 * take it out again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_fsm.h"
#include "sipstack/ksip_ict.h"
#include "sipstack/ksip_ist.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_nict.h"
#include "sipstack/ksip_nist.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "base/ptime.h"
#include "stack_fixture.h"

/* A request as it arrives or leaves; each field can be replaced by a case. */
struct req_fields {
    std::string method = "INVITE";
    // The z9hG4bK prefix is the RFC 3261 cookie, so a default request is matched by branch. Cases
    // that drop the branch or the cookie fall under the older RFC 2543 rules.
    std::string via = "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc123";
    std::string from_tag = "f1";
    std::string to_tag;   /* "" : no tag */
    std::string call_id = "c1@10.0.0.1";
    // Kept apart from method, so a case that turns the request into an ACK or CANCEL has to change
    // both fields, as server_cases does.
    std::string cseq = "1 INVITE";
    // Every line in here needs its own newline, because request_text puts it unchanged in front of
    // the blank line that ends the headers.
    std::string extra;    /* more header lines */
};

static std::string request_text(const req_fields &r)
{
    std::string t = r.method + " sip:bob@10.0.0.2 SIP/2.0\n";
    t += "Via: " + r.via + "\n";
    t += "From: <sip:alice@10.0.0.1>;tag=" + r.from_tag + "\n";
    t += "To: <sip:bob@10.0.0.2>" + (r.to_tag.empty() ? std::string() : ";tag=" + r.to_tag) + "\n";
    t += "Call-ID: " + r.call_id + "\n";
    t += "CSeq: " + r.cseq + "\n";
    t += r.extra;
    return t + "\n";
}

// The caller owns the result. EXPECT is used because the fatal ASSERT macros do not compile in a
// function that returns a value, so after a parse failure a null pointer still comes back.
static ksip_message *request(const req_fields &r)
{
    ksip_message *sip = stack_fixture_message(request_text(r).c_str());
    EXPECT_NE(nullptr, sip);
    return sip;
}

// An empty via or cseq leaves that header out, which is how the cases for incomplete responses are
// made. From, To and Call-ID are fixed. The caller owns the result, and a failed parse is not
// reported here.
static ksip_message *response(int status, const std::string &via, const std::string &cseq)
{
    std::string t = "SIP/2.0 " + std::to_string(status) + " Whatever\n";
    if (!via.empty())
        t += "Via: " + via + "\n";
    t += "From: <sip:alice@10.0.0.1>;tag=f1\nTo: <sip:bob@10.0.0.2>;tag=t9\n";
    t += "Call-ID: c1@10.0.0.1\n";
    if (!cseq.empty())
        t += "CSeq: " + cseq + "\n";
    return stack_fixture_message((t + "\n").c_str());
}

class TransactionTest : public StackTest {
protected:
    // Creates a transaction of the given kind from a request that exists only during this call.
    // The result is null if creation fails, so tests that go on to use the pointer can assert on
    // it first.
    ksip_transaction *make(int kind, const req_fields &r)
    {
        ksip_message *sip = request(r);
        ksip_transaction *tr = nullptr;
        EXPECT_EQ(0, ksip_transaction_init(&tr, kind, fx.stack, sip));
        // ksip_transaction_init does not take the message over, whether it succeeds or fails.
        // Freeing it here also means that later reads of the transaction's CSeq or branch work on
        // copies, not on the parsed request.
        ksip_message_free(sip);
        return tr;
    }
};

/* ---------------------------------------------------------------- creation */

TEST_F(TransactionTest, InitCopiesTheIdentityAndListsTheTransaction)
{
    req_fields r;
    r.method = "OPTIONS";
    r.cseq = "7 OPTIONS";
    ksip_transaction *a = make(KSIP_NIST, r);
    ksip_transaction *b = make(KSIP_NIST, r);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Ids are handed out in sequence, so two transactions made one after the other differ by
    // exactly one, even though their requests are identical.
    EXPECT_EQ(a->transaction_id + 1, b->transaction_id);
    EXPECT_EQ(NIST_NEW, a->state);
    EXPECT_EQ(fx.stack, a->ksip);
    EXPECT_STREQ("7", a->cseq->number);
    EXPECT_STREQ("OPTIONS", a->cseq->method);
    // Creation copies the identifying headers but does not keep the request itself; orig_request
    // is still empty at this point.
    EXPECT_EQ(nullptr, a->orig_request);
    // Only the context belonging to the transaction's kind is allocated, so code must check the
    // kind before it follows one of the context pointers.
    EXPECT_NE(nullptr, a->nist_context);
    EXPECT_EQ(nullptr, a->ict_context);
    EXPECT_EQ(2, ksip_list_size(fx.stack->nist_transactions));
    // New transactions go to the end of their kind's list, so the first one made stays at index 0.
    EXPECT_EQ(a, ksip_list_get(fx.stack->nist_transactions, 0));
}

// The five texts leave out Via, From, To, Call-ID and CSeq in that order, and each must be refused
// for every kind. The message stays with the caller after a refusal, so one parsed copy serves all
// rounds of the inner loop.
TEST_F(TransactionTest, InitFailsWithoutAnIdentifyingHeader)
{
    static const char *const cases[] = {
        "INVITE sip:bob@10.0.0.2 SIP/2.0\nFrom: <sip:a@h>;tag=1\nTo: <sip:b@h>\nCall-ID: c\nCSeq: 1 INVITE\n\n",
        "INVITE sip:bob@10.0.0.2 SIP/2.0\nVia: SIP/2.0/UDP h\nTo: <sip:b@h>\nCall-ID: c\nCSeq: 1 INVITE\n\n",
        "INVITE sip:bob@10.0.0.2 SIP/2.0\nVia: SIP/2.0/UDP h\nFrom: <sip:a@h>;tag=1\nCall-ID: c\nCSeq: 1 INVITE\n\n",
        "INVITE sip:bob@10.0.0.2 SIP/2.0\nVia: SIP/2.0/UDP h\nFrom: <sip:a@h>;tag=1\nTo: <sip:b@h>\nCSeq: 1 INVITE\n\n",
        "INVITE sip:bob@10.0.0.2 SIP/2.0\nVia: SIP/2.0/UDP h\nFrom: <sip:a@h>;tag=1\nTo: <sip:b@h>\nCall-ID: c\n\n",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        ksip_message *sip = stack_fixture_message(text);
        ASSERT_NE(nullptr, sip);
        for (int kind = 0; kind < KSIP_KIND_COUNT; kind++) {
            // Starts as a non-null junk value that is never dereferenced, so the check for nullptr
            // proves that a failed init writes to the output pointer.
            ksip_transaction *tr = reinterpret_cast<ksip_transaction *>(1);
            EXPECT_EQ(-1, ksip_transaction_init(&tr, kind, fx.stack, sip));
            EXPECT_EQ(nullptr, tr);
        }
        ksip_message_free(sip);
    }
    ksip_message *ok = request(req_fields());
    ksip_transaction *tr;
    // 4 and -1 lie just outside the valid kinds. The request is complete here, so the kind alone
    // causes the refusal.
    EXPECT_EQ(-1, ksip_transaction_init(&tr, 4, fx.stack, ok));
    EXPECT_EQ(-1, ksip_transaction_init(&tr, -1, fx.stack, ok));
    ksip_message_free(ok);
    // A failed init must not leave a half-built transaction on any of the four lists.
    for (ksip_list *li : { fx.stack->ict_transactions, fx.stack->ist_transactions,
                           fx.stack->nict_transactions, fx.stack->nist_transactions })
        EXPECT_EQ(0, ksip_list_size(li));
}

/* Client timers start at creation; a reliable transport drops the retransmission timer. */
TEST_F(TransactionTest, ContextTimersFollowTheTransport)
{
    // The deadlines below are compared with ==, which works only while the fake clock stands still
    // between this reading and the creation of the transactions.
    struct timeval now;
    ptime_now(&now);
    req_fields r;
    // Two Route headers show that the topmost one sets the next hop: the destination becomes
    // proxy.lan:5070 and second.lan is not used.
    r.extra = "Route: <sip:proxy.lan:5070;lr>\nRoute: <sip:second.lan>\n";
    ksip_transaction *udp = make(KSIP_ICT, r);
    ASSERT_NE(nullptr, udp);
    struct timeval a = now, b = now;
    add_gettimeofday(&a, retransmit_t1);
    add_gettimeofday(&b, invite_ts_exp);
    EXPECT_EQ(retransmit_t1, udp->ict_context->timer_a_length);
    EXPECT_TRUE(timercmp(&a, &udp->ict_context->timer_a_deadline, ==));
    EXPECT_TRUE(timercmp(&b, &udp->ict_context->timer_b_deadline, ==));
    // Timer D has its length from the start but no deadline, since creating the transaction arms
    // only timers A and B.
    EXPECT_EQ(KSIP_TIMER_OFF, udp->ict_context->timer_d_deadline.tv_sec);
    EXPECT_EQ(KSIP_ICT_TIMER_D_MS, udp->ict_context->timer_d_length);
    EXPECT_STREQ("proxy.lan", udp->ict_context->destination_host);
    EXPECT_EQ(5070, udp->ict_context->destination_port);
    char *host = nullptr;
    int port = 0;
    EXPECT_EQ(0, ksip_transaction_get_destination(udp, &host, &port));
    EXPECT_STREQ("proxy.lan", host);
    EXPECT_EQ(5070, port);

    // The lower-case protocol name must count as TCP as well. Timer A then stays off with length
    // -1, and timer D gets length 0.
    r.via = "SIP/2.0/tcp 10.0.0.1;branch=z9hG4bKt";
    r.extra = "";
    ksip_transaction *tcp = make(KSIP_ICT, r);
    ASSERT_NE(nullptr, tcp);
    EXPECT_EQ(-1, tcp->ict_context->timer_a_length);
    EXPECT_EQ(KSIP_TIMER_OFF, tcp->ict_context->timer_a_deadline.tv_sec);
    EXPECT_EQ(0, tcp->ict_context->timer_d_length);
    EXPECT_EQ(nullptr, tcp->ict_context->destination_host);
    EXPECT_EQ(5060, tcp->ict_context->destination_port);

    // r still carries the TCP Via from above, so the retransmission timer E is off and timer K has
    // length 0, while the overall timeout F is armed as usual.
    r.method = "REGISTER";
    r.cseq = "1 REGISTER";
    ksip_transaction *nict = make(KSIP_NICT, r);
    ASSERT_NE(nullptr, nict);
    EXPECT_EQ(-1, nict->nict_context->timer_e_length);
    EXPECT_EQ(0, nict->nict_context->timer_k_length);
    struct timeval f = now;
    add_gettimeofday(&f, non_invite_ts_exp);
    EXPECT_TRUE(timercmp(&f, &nict->nict_context->timer_f_deadline, ==));

    ksip_transaction *ist = make(KSIP_IST, req_fields());
    // Only client transactions have a stored destination. On failure the outputs are cleared too:
    // host and port still held proxy.lan and 5070 from the earlier call.
    EXPECT_EQ(-1, ksip_transaction_get_destination(ist, &host, &port));
    EXPECT_EQ(nullptr, host);
    EXPECT_EQ(0, port);
    EXPECT_EQ(retransmit_t1, ist->ist_context->timer_g_length);
    EXPECT_EQ(KSIP_IST_TIMER_I_MS, ist->ist_context->timer_i_length);
    EXPECT_EQ(KSIP_TIMER_OFF, ist->ist_context->timer_h_deadline.tv_sec);
    // Back to UDP, because timer J is expected to have its full length here. Like H on the INVITE
    // side, it has no deadline yet.
    r.via = "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKn";
    ksip_transaction *nist = make(KSIP_NIST, r);
    EXPECT_EQ(KSIP_NIST_TIMER_J_MS, nist->nist_context->timer_j_length);
    EXPECT_EQ(KSIP_TIMER_OFF, nist->nist_context->timer_j_deadline.tv_sec);
}

/* ---------------------------------------------------------------- events */

/* A refused event is released (the leak checker would see it otherwise) and reported. */
TEST_F(TransactionTest, FullQueueReleasesTheEventAndSaysSo)
{
    ksip_transaction *tr = make(KSIP_IST, req_fields());
    for (int i = 0; i < KSIP_FIFO_MAX; i++)
        ASSERT_EQ(0, ksip_transaction_add_event(tr, __ksip_event_new(EV_TIMER_G, 0)));
    // The queue is full by now, so this event is refused. Both the event and its 180 response are
    // gone after the call, and ev must not be touched again.
    ksip_event *ev = ksip_new_outgoing_sipmessage(response(180, "SIP/2.0/UDP h", "1 INVITE"));
    EXPECT_EQ(-1, ksip_transaction_add_event(tr, ev));
    EXPECT_EQ(KSIP_FIFO_MAX, ksip_fifo_size(tr->event_queue));
    ksip_event *first = ksip_fifo_tryget(tr->event_queue);
    // The events were created with id 0; adding one to a transaction stamps that transaction's id
    // on it.
    EXPECT_EQ(tr->transaction_id, first->transaction_id);
    ksip_event_free(first);

    EXPECT_EQ(-1, ksip_transaction_add_event(nullptr, __ksip_event_new(EV_TIMER_G, 0)));
    // Taking the first event out has made room in the queue, so this refusal comes from the null
    // event and not from a full queue.
    EXPECT_EQ(-1, ksip_transaction_add_event(tr, nullptr));
}

// -1 means that no handler has run. These variables outlive a test, so handled_type is reset
// before each execute call that checks it.
static int handled_type = -1;
static ksip_message *handled_message = nullptr;
// Stands in for a real state handler and keeps the message as last_response. It leaves ev->message
// set, so ksip_transaction_execute must free only the event, and not the message, once a handler
// has run.
static void take_message(ksip_transaction *tr, ksip_event *ev)
{
    handled_type = ev->type;
    handled_message = ev->message;
    ksip_message_free(tr->last_response);
    tr->last_response = ev->message;
}

TEST_F(TransactionTest, ExecuteRunsTheFirstMatchingRowOrDropsTheEvent)
{
    ksip_transaction *tr = make(KSIP_IST, req_fields());
    tr->state = IST_PROCEEDING;
    // The list stores a pointer to this local row, so the row has to be removed before the
    // function returns. Position 0 puts it ahead of any other rows, where the search meets it
    // first.
    fsm_transition row = { IST_PROCEEDING, EV_SND_1XX, take_message };
    ksip_list_add(ist_fsm, &row, 0);

    ksip_message *ringing = response(180, "SIP/2.0/UDP h", "1 INVITE");
    handled_type = -1;
    // The result 1 is returned whether or not a row matched; the kill event in the next test gives
    // 0 instead.
    EXPECT_EQ(1, ksip_transaction_execute(tr, ksip_new_outgoing_sipmessage(ringing)));
    EXPECT_EQ(EV_SND_1XX, handled_type);
    EXPECT_EQ(ringing, handled_message);
    EXPECT_EQ(ringing, tr->last_response);

    /* No row for this pair: the message goes with the event (the leak checker watches). */
    handled_type = -1;
    EXPECT_EQ(1, ksip_transaction_execute(tr, ksip_new_outgoing_sipmessage(response(200, "SIP/2.0/UDP h", "1 INVITE"))));
    EXPECT_EQ(-1, handled_type);

    // Reached even after a failed check, because the test uses only EXPECT macros, which do not
    // return early. An ASSERT above could leave a dangling row in ist_fsm.
    ksip_list_remove(ist_fsm, 0);
}

TEST_F(TransactionTest, KillEventIsFreedUnrunAndLeavesItsMessage)
{
    ksip_transaction *tr = make(KSIP_IST, req_fields());
    // This row would match the new transaction and its kill event, so handled_type staying at -1
    // shows that EV_KILL is dealt with before the table is searched.
    fsm_transition row = { IST_NEW, EV_KILL, take_message };
    ksip_list_add(ist_fsm, &row, 0);
    ksip_event *ev = __ksip_event_new(EV_KILL, tr->transaction_id);
    ksip_message *sip = response(200, "SIP/2.0/UDP h", "1 INVITE");
    ev->message = sip;
    handled_type = -1;
    EXPECT_EQ(0, ksip_transaction_execute(tr, ev));
    EXPECT_EQ(-1, handled_type);
    ksip_message_free(sip);   /* still ours: the kill event left it alone */
    ksip_list_remove(ist_fsm, 0);
}

/* Freeing a transaction frees what is still queued on it, messages included. */
TEST_F(TransactionTest, FreeReleasesQueuedEvents)
{
    ksip_transaction *tr = make(KSIP_NICT, req_fields());
    // One queued event carries a message and the other does not, so releasing the queue has to
    // cope with both. last_response adds a message held by the transaction itself.
    ksip_transaction_add_event(tr, ksip_new_outgoing_sipmessage(request(req_fields())));
    ksip_transaction_add_event(tr, __ksip_event_new(EV_TIMER_E, 0));
    tr->last_response = response(100, "SIP/2.0/UDP h", "1 INVITE");
    // Unlinked before it is freed, so that the stack's list is not left pointing at released
    // memory.
    EXPECT_EQ(0, ksip_remove_transaction(fx.stack, tr));
    EXPECT_EQ(0, ksip_transaction_free2(tr));
    EXPECT_EQ(-1, ksip_transaction_free2(nullptr));
}

/* ---------------------------------------------------------------- matching */

struct server_case {
    const char *name;
    req_fields    stored;     /* the request that created the transaction */
    req_fields    received;
    // 0 when received must match the transaction made from stored, -1 when it must not.
    int         rc;
};

// Takes the fields by value and returns the changed copy, so the base case stays intact and calls
// can be nested. For example, with(inv, &req_fields::call_id, "other") differs from inv in the
// Call-ID only.
static req_fields with(req_fields r, std::string req_fields::*field, const char *value)
{
    r.*field = value;
    return r;
}

// With the cookie on both sides, a match needs the same branch, compared exactly, the same sent-by
// host and port, and a fitting method. Without it, the Via text, Call-ID, From tag, CSeq number
// and To tag decide.
static std::vector<server_case> server_cases()
{
    req_fields inv;
    req_fields ack = with(with(inv, &req_fields::method, "ACK"), &req_fields::cseq, "1 ACK");
    // A CANCEL reuses the branch of the INVITE it cancels but forms a transaction of its own, so
    // it must not match. An ACK with that branch belongs to the INVITE transaction.
    req_fields cancel = with(with(inv, &req_fields::method, "CANCEL"), &req_fields::cseq, "1 CANCEL");
    req_fields old = with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1:5060;branch=abc123456789");
    req_fields nobranch = with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1:5060");
    // The stored INVITE had no To tag, while this ACK carries the one the server put in its
    // response. The old rules have to accept that difference for an ACK, but not for other
    // requests.
    req_fields old_ack = with(with(with(nobranch, &req_fields::method, "ACK"), &req_fields::cseq, "1 ACK"),
                            &req_fields::to_tag, "srv1");
    // In each row the stored request comes before the received one. The branch abc1234 against
    // abc123 would catch a comparison that looks only at a common prefix, and the 5060 rows show
    // that a missing port equals 5060 in both directions.
    return {
        { "retransmission", inv, inv, 0 },
        { "ACK with the INVITE's branch", inv, ack, 0 },
        { "CANCEL with the INVITE's branch", inv, cancel, -1 },
        { "other cookie branch", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc124"), -1 },
        { "longer cookie branch", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc1234"), -1 },
        { "branch in another case", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1;branch=Z9HG4BKABC123"), -1 },
        { "sent-by 5060 against none", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKabc123"), 0 },
        { "sent-by 5061 against none", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1:5061;branch=z9hG4bKabc123"), -1 },
        { "none against 5060", with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKabc123"), inv, 0 },
        { "other sent-by host", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKabc123"), -1 },
        { "the cookie rule ignores Call-ID", inv, with(inv, &req_fields::call_id, "other"), 0 },
        { "branch on one side only", inv, nobranch, -1 },
        { "branch parameter name in capitals", inv, with(inv, &req_fields::via, "SIP/2.0/UDP 10.0.0.1;BRANCH=z9hG4bKabc123"), 0 },
        /* RFC 2543 rules: no branch, or a branch without the cookie. */
        { "old: retransmission", nobranch, nobranch, 0 },
        { "old: branch without cookie", old, old, 0 },
        { "old: ACK carrying the server's To tag", nobranch, old_ack, 0 },
        { "old: ACK without the stored To tag", with(nobranch, &req_fields::to_tag, "x"),
          with(old_ack, &req_fields::to_tag, ""), -1 },
        { "old: other request with a To tag", nobranch, with(nobranch, &req_fields::to_tag, "srv1"), -1 },
        { "old: other Call-ID", nobranch, with(nobranch, &req_fields::call_id, "c2@10.0.0.1"), -1 },
        { "old: other From tag", nobranch, with(nobranch, &req_fields::from_tag, "f2"), -1 },
        { "old: other CSeq number", nobranch, with(nobranch, &req_fields::cseq, "2 INVITE"), -1 },
        { "old: other Via text", nobranch, with(nobranch, &req_fields::via, "SIP/2.0/UDP 10.0.0.1:5062"), -1 },
    };
}

TEST_F(TransactionTest, ServerMatchingTable)
{
    for (const auto &c : server_cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets a new transaction and drops it at the end of the round, so no case sees
        // one left by another.
        ksip_transaction *tr = make(KSIP_IST, c.stored);
        ksip_message *sip = request(c.received);
        EXPECT_EQ(c.rc, __ksip_transaction_matching_request_ksip_to_xist_17_2_3(tr, sip));
        ksip_message_free(sip);
        ksip_remove_transaction(fx.stack, tr);
        ksip_transaction_free2(tr);
    }
}

TEST_F(TransactionTest, ClientMatchingTable)
{
    static const struct {
        const char *name;
        const char *via;
        const char *cseq;
        int rc;
    } cases[] = {
        { "same branch and method", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc123", "1 INVITE", 0 },
        { "sent-by is not compared", "SIP/2.0/UDP 192.0.2.7:5099;branch=z9hG4bKabc123", "1 INVITE", 0 },
        { "other CSeq method", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc123", "1 CANCEL", -1 },
        { "other branch", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc124", "1 INVITE", -1 },
        { "no branch", "SIP/2.0/UDP 10.0.0.1", "1 INVITE", -1 },
        { "no Via", "", "1 INVITE", -1 },
        { "no CSeq", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc123", "", -1 },
    };
    ksip_transaction *ict = make(KSIP_ICT, req_fields());
    ksip_transaction *ist = make(KSIP_IST, req_fields());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ksip_message *sip = response(486, c.via, c.cseq);
        EXPECT_EQ(c.rc, __ksip_transaction_matching_response_ksip_to_xict_17_1_3(ict, sip));
        // The server transaction has the same branch and CSeq method, so its kind is what rules it
        // out in the rows that match ict. The check after the loop is the reverse: a client
        // transaction refuses a request.
        EXPECT_EQ(-1, __ksip_transaction_matching_response_ksip_to_xict_17_1_3(ist, sip));
        ksip_message_free(sip);
    }
    ksip_message *inv = request(req_fields());
    EXPECT_EQ(-1, __ksip_transaction_matching_request_ksip_to_xist_17_2_3(ict, inv));
    ksip_message_free(inv);
}

/* ---------------------------------------------------------------- sending */

TEST_F(TransactionTest, FailedSendEndsTheTransactionOnce)
{
    ksip_transaction *tr = make(KSIP_NICT, with(req_fields(), &req_fields::cseq, "1 BYE"));
    ksip_message *sip = request(req_fields());
    // The send callback reports this value, and it must arrive unchanged as the error given to the
    // transport-error callback.
    fx.send_result = 7;
    EXPECT_EQ(-1, __ksip_transaction_send(tr, sip, "10.0.0.2", 5062));
    EXPECT_EQ(NICT_TERMINATED, tr->state);
    // The order is fixed: the send attempt, then the error report while the state is still
    // NICT_NEW, then the kill once the state is NICT_TERMINATED.
    ASSERT_EQ(3u, fx.calls.size());
    EXPECT_EQ(STACK_SEND, fx.calls[0].what);
    EXPECT_EQ("10.0.0.2", fx.calls[0].host);
    EXPECT_EQ(5062, fx.calls[0].port);
    EXPECT_EQ(STACK_TRANSPORT_ERROR, fx.calls[1].what);
    EXPECT_EQ(KSIP_NICT, fx.calls[1].slot);
    EXPECT_EQ(7, fx.calls[1].error);
    EXPECT_EQ(NICT_NEW, fx.calls[1].state);         /* before the state changes */
    EXPECT_EQ(STACK_KILL, fx.calls[2].what);
    EXPECT_EQ(NICT_TERMINATED, fx.calls[2].state);  /* after it */
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));

    fx.calls.clear();
    fx.send_result = 0;
    // A null host is passed on to the send callback as it is. The transaction is already
    // terminated here, yet the send goes through, so the state is not checked at this level.
    EXPECT_EQ(0, __ksip_transaction_send(tr, sip, nullptr, 5060));
    ASSERT_EQ(1u, fx.calls.size());
    EXPECT_TRUE(fx.calls[0].host_null);

    /* Without a send callback nothing can leave: that is a failure too. */
    fx.calls.clear();
    ksip_set_cb_send_message(fx.stack, nullptr);
    EXPECT_EQ(-1, __ksip_transaction_send(tr, sip, nullptr, 5060));
    EXPECT_EQ(1u, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR).size());
    // No callback ran that could supply an error value, so -1 is reported.
    EXPECT_EQ(-1, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR)[0].error);
    ksip_message_free(sip);
}

TEST_F(TransactionTest, ResponseDestinationTable)
{
    static const struct {
        const char *via;
        const char *host;   /* NULL: no host */
        int port;
    } cases[] = {
        { "SIP/2.0/UDP 10.0.0.1", "10.0.0.1", 5060 },
        { "SIP/2.0/UDP 10.0.0.1:5070", "10.0.0.1", 5070 },
        { "SIP/2.0/UDP 10.0.0.1:5070;received=192.0.2.4;rport=6000", "192.0.2.4", 6000 },
        { "SIP/2.0/UDP 10.0.0.1:5070;received=192.0.2.4;rport", "192.0.2.4", 5070 },
        { "SIP/2.0/UDP 10.0.0.1;rport", "10.0.0.1", 5060 },
        { "SIP/2.0/UDP 10.0.0.1;received=192.0.2.4;maddr=239.1.1.1", "239.1.1.1", 5060 },
        { "SIP/2.0/UDP 10.0.0.1;received", nullptr, 5060 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.via);
        ksip_message *sip = response(200, c.via, "1 INVITE");
        // Neither a valid host nor null, so the last row, where received has no value, passes only
        // if the function really writes a null host.
        const char *host = "unset";
        int port = 0;
        EXPECT_EQ(0, __ksip_response_destination(sip, &host, &port));
        if (c.host)
            EXPECT_STREQ(c.host, host);
        else
            EXPECT_EQ(nullptr, host);
        EXPECT_EQ(c.port, port);
        ksip_message_free(sip);
    }
}

TEST_F(TransactionTest, ResponseWithoutViaFailsWithoutSending)
{
    ksip_transaction *tr = make(KSIP_IST, req_fields());
    ksip_message *sip = response(200, "", "1 INVITE");
    // With no Via there is nowhere to send to. The failure still takes the same path as a failed
    // send: one error report, the terminated state and one kill.
    EXPECT_EQ(-1, __ksip_transaction_send_response(tr, sip));
    EXPECT_TRUE(stack_fixture_calls(&fx, STACK_SEND).empty());
    ASSERT_EQ(1u, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR).size());
    EXPECT_EQ(-1, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR)[0].error);
    EXPECT_EQ(IST_TERMINATED, tr->state);
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
    ksip_message_free(sip);

    fx.calls.clear();
    tr = make(KSIP_NIST, with(req_fields(), &req_fields::cseq, "1 OPTIONS"));
    sip = response(200, "SIP/2.0/UDP 10.0.0.1:5070;received=192.0.2.4", "1 OPTIONS");
    EXPECT_EQ(0, __ksip_transaction_send_response(tr, sip));
    ASSERT_EQ(1u, fx.calls.size());
    // The host comes from received, but the port stays that of sent-by, because no rport is
    // present.
    EXPECT_EQ("192.0.2.4", fx.calls[0].host);
    EXPECT_EQ(5070, fx.calls[0].port);
    ksip_message_free(sip);
}

TEST(TransactionHelpers, ReliableTransport)
{
    static const struct { const char *via; int rc; } cases[] = {
        { "SIP/2.0/UDP h", 0 }, { "SIP/2.0/TCP h", 1 }, { "SIP/2.0/tcp h", 1 },
        { "SIP/2.0/TLS h", 0 }, { "SIP/2.0/TCPX h", 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.via);
        ksip_message *sip = response(200, c.via, "1 INVITE");
        // The protocol name is compared without regard to case and only at its beginning, which is
        // why TCPX counts as TCP.
        EXPECT_EQ(c.rc, __ksip_transport_is_reliable(sip));
        ksip_message_free(sip);
    }
    ksip_message *none = response(200, "", "1 INVITE");
    // A missing Via gives -1, which is also nonzero, so a caller has to compare with 1 rather than
    // test for truth.
    EXPECT_EQ(-1, __ksip_transport_is_reliable(none));
    ksip_message_free(none);
}

// Names are matched by prefix and with regard to case: REGISTERX lands on 0 like REGISTER, while
// bye and the too short BY fall through to 7, the offset shared by everything unlisted, null
// included.
TEST(TransactionHelpers, CallbackSlotOffsets)
{
    static const struct { const char *method; int offset; } methods[] = {
        { "REGISTER", 0 }, { "BYE", 1 }, { "OPTIONS", 2 }, { "INFO", 3 }, { "CANCEL", 4 },
        { "NOTIFY", 5 }, { "SUBSCRIBE", 6 }, { "MESSAGE", 7 }, { "REFER", 7 },
        { "REGISTERX", 0 }, { "bye", 7 }, { "BY", 7 },
    };
    for (const auto &m : methods) {
        SCOPED_TRACE(m.method);
        EXPECT_EQ(m.offset, __ksip_method_slot_offset(m.method));
    }
    EXPECT_EQ(7, __ksip_method_slot_offset(nullptr));
    // The hundreds digit selects the offset: 3xx gives 0, 4xx gives 1 and 5xx gives 2. Everything
    // else gives 3, even values such as 99 that are no valid status.
    static const struct { int status, offset; } statuses[] = {
        { 300, 0 }, { 399, 0 }, { 400, 1 }, { 486, 1 }, { 500, 2 }, { 599, 2 },
        { 600, 3 }, { 700, 3 }, { 99, 3 },
    };
    for (const auto &s : statuses) {
        SCOPED_TRACE(s.status);
        EXPECT_EQ(s.offset, __ksip_status_slot_offset(s.status));
    }
}

/* ---------------------------------------------------------------- time */

TEST(TransactionTime, AddCarriesMicroseconds)
{
    // Adding 1 ms makes 1000999 microseconds, which must be carried into 11 s and 999 microseconds
    // to keep tv_usec below one million.
    struct timeval tv = { 10, 999999 };
    add_gettimeofday(&tv, 1);
    EXPECT_EQ(11, tv.tv_sec);
    EXPECT_EQ(999, tv.tv_usec);
    tv = { 10, 0 };
    add_gettimeofday(&tv, 2500);
    EXPECT_EQ(12, tv.tv_sec);
    EXPECT_EQ(500000, tv.tv_usec);
}

TEST(TransactionTime, MinIgnoresUnarmedAndKeepsEqual)
{
    struct timeval result = { 100, 500 };
    struct timeval off = { KSIP_TIMER_OFF, 0 };
    min_timercmp(&result, &off);
    EXPECT_EQ(100, result.tv_sec);
    struct timeval same = { 100, 500 };
    min_timercmp(&result, &same);
    EXPECT_EQ(500, result.tv_usec);
    struct timeval earlier = { 100, 499 };
    min_timercmp(&result, &earlier);
    EXPECT_EQ(499, result.tv_usec);
    // 101 s and 0 microseconds: the smaller microsecond part must not win, because the seconds are
    // compared first.
    struct timeval later = { 99 + 2, 0 };
    min_timercmp(&result, &later);
    EXPECT_EQ(100, result.tv_sec);
}

/* A timer is due only once now has passed its deadline, and only in its own state. */
TEST_F(TransactionTest, TimerIsDueStrictlyAfterItsDeadline)
{
    struct timeval deadline;
    __ksip_timer_arm(&deadline, 500);
    // The clock now equals the deadline exactly, which is not yet due; the single millisecond
    // added next makes it so.
    ptime_fake_advance_ms(500);
    EXPECT_EQ(nullptr, __ksip_timer_due_event(1, 1, &deadline, EV_TIMER_E, 3));
    ptime_fake_advance_ms(1);
    ksip_event *ev = __ksip_timer_due_event(1, 1, &deadline, EV_TIMER_E, 3);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_TIMER_E, ev->type);
    EXPECT_EQ(3, ev->transaction_id);
    EXPECT_EQ(nullptr, ev->message);
    ksip_event_free(ev);
    // The deadline has passed, so the missing event is due to the first two arguments alone, which
    // have to agree.
    EXPECT_EQ(nullptr, __ksip_timer_due_event(1, 0, &deadline, EV_TIMER_E, 3));
    EXPECT_EQ(nullptr, __ksip_timer_due_event(0, 1, &deadline, EV_TIMER_E, 3));
    __ksip_timer_disarm(&deadline);
    EXPECT_EQ(nullptr, __ksip_timer_due_event(1, 1, &deadline, EV_TIMER_E, 3));

    ksip_transaction *ict = make(KSIP_ICT, req_fields());
    // Timer A is past its deadline now, so the state passed in decides: ICT_NEW gives no event and
    // ICT_CALLING gives one. The state is an argument, so the transaction itself need not be moved
    // on.
    ptime_fake_advance_ms(retransmit_t1 + 1);
    EXPECT_EQ(nullptr, __ksip_ict_need_timer_a_event(ict->ict_context, ICT_NEW, 1));
    ev = __ksip_ict_need_timer_a_event(ict->ict_context, ICT_CALLING, 1);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_TIMER_A, ev->type);
    ksip_event_free(ev);
    EXPECT_EQ(nullptr, __ksip_ict_need_timer_a_event(nullptr, ICT_CALLING, 1));
}
