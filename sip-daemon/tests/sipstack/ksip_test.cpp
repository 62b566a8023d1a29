#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sipstack/ksip.h"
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
#include "fault/alloc_fault.h"
#include "stack_fixture.h"

/* ---------------------------------------------------------------- messages */

static std::string request_text(const char *method, const char *branch, const char *cseq_method,
                                const char *via_proto = "UDP")
{
    std::string t = std::string(method) + " sip:bob@10.0.0.2 SIP/2.0\r\n";
    t += "Via: SIP/2.0/" + std::string(via_proto) + " 10.0.0.1;branch=" + branch + "\r\n";
    t += "From: <sip:alice@10.0.0.1>;tag=f1\r\nTo: <sip:bob@10.0.0.2>\r\n";
    t += "Call-ID: c1@10.0.0.1\r\nCSeq: 1 " + std::string(cseq_method) + "\r\n\r\n";
    return t;
}

static std::string response_text(int status, const char *branch, const char *cseq_method)
{
    std::string t = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
    t += "Via: SIP/2.0/UDP 10.0.0.1;branch=" + std::string(branch) + "\r\n";
    t += "From: <sip:alice@10.0.0.1>;tag=f1\r\nTo: <sip:bob@10.0.0.2>;tag=t1\r\n";
    t += "Call-ID: c1@10.0.0.1\r\nCSeq: 1 " + std::string(cseq_method) + "\r\n\r\n";
    return t;
}

/* A received message as the transport hands it over. */
static ksip_event *received(const std::string &text)
{
    ksip_event *ev = ksip_parse(text.c_str());
    EXPECT_NE(nullptr, ev);
    return ev;
}

/* A message the application sends. */
static ksip_event *to_send(const std::string &text)
{
    ksip_message *sip = stack_fixture_message(text.c_str());
    EXPECT_NE(nullptr, sip);
    ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
    EXPECT_NE(nullptr, ev);
    return ev;
}

/* ---------------------------------------------------------------- recording rows */

/* Rows put at the head of the machines' lists, so they win over the real rows and the
 * stack's own order can be watched without any machine. */
struct seen { int kind; int type; int transaction_id; };
static std::vector<seen> ran;
static std::function<void(ksip_transaction *, ksip_event *)> also;

static void record_row(ksip_transaction *tr, ksip_event *ev)
{
    ran.push_back({ tr->kind, ev->type, tr->transaction_id });
    ksip_message_free(ev->message);
    if (also)
        also(tr, ev);
}

class RowsTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        ran.clear();
        also = nullptr;
    }
    void TearDown() override
    {
        for (auto &r : rows) {
            ksip_list *li = r.first;
            KSIP_LIST_FOREACH(it, li)
                if (ksip_list_iterator_get(&it) == r.second.get()) {
                    ksip_list_iterator_remove(&it);
                    break;
                }
        }
        rows.clear();
        also = nullptr;
        StackTest::TearDown();
    }
    void row(ksip_list *fsm, int state, int type)
    {
        auto t = std::make_unique<fsm_transition>(fsm_transition{ state, type, record_row });
        ksip_list_add(fsm, t.get(), 0);
        rows.emplace_back(fsm, std::move(t));
    }
    /* A transaction made and queued the way the daemon does it. */
    ksip_transaction *start(ksip_event *ev)
    {
        ksip_transaction *tr = ksip_create_transaction(fx.stack, ev);
        EXPECT_NE(nullptr, tr);
        EXPECT_EQ(0, ksip_transaction_add_event(tr, ev));
        return tr;
    }
    std::vector<std::pair<ksip_list *, std::unique_ptr<fsm_transition>>> rows;
};

/* ---------------------------------------------------------------- set-up and callbacks */

TEST_F(StackTest, CallbackSettersCheckTheirIndex)
{
    static const struct { int index; int slot_rc; int kind_rc; } cases[] = {
        { -1, -1, -1 }, { 0, 0, 0 }, { 3, 0, 0 }, { 4, 0, -1 }, { 57, 0, -1 }, { 58, -1, -1 },
        { -1000, -1, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.slot_rc, ksip_set_message_callback(fx.stack, c.index, nullptr));
        EXPECT_EQ(c.kind_rc, ksip_set_kill_transaction_callback(fx.stack, c.index, nullptr));
        EXPECT_EQ(c.kind_rc, ksip_set_transport_error_callback(fx.stack, c.index, nullptr));
    }
    EXPECT_EQ(-1, ksip_set_message_callback(nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, ksip_get_application_context(nullptr));
    EXPECT_EQ(&fx, ksip_get_application_context(fx.stack));
}

/* The dispatchers call the slot of the transaction's own instance and nothing else. */
TEST_F(RowsTest, DispatchersIgnoreEmptyAndOutOfRangeSlots)
{
    ksip_transaction *tr = start(received(request_text("OPTIONS", "z9hG4bKo1", "OPTIONS")));
    __ksip_message_callback(KSIP_NIST_OPTIONS_RECEIVED, tr, nullptr);
    __ksip_message_callback(-1, tr, nullptr);
    __ksip_message_callback(KSIP_MESSAGE_CALLBACK_COUNT, tr, nullptr);
    __ksip_kill_transaction_callback(4, tr);
    __ksip_transport_error_callback(-1, tr, 3);
    ksip_set_message_callback(fx.stack, KSIP_NIST_BYE_RECEIVED, nullptr);
    __ksip_message_callback(KSIP_NIST_BYE_RECEIVED, tr, nullptr);
    EXPECT_EQ(std::vector<int>{ KSIP_NIST_OPTIONS_RECEIVED }, stack_fixture_slots(&fx));
    EXPECT_EQ(1u, fx.calls.size());
}

/* The transition lists are shared: a second instance going away leaves them to the first. */
TEST_F(StackTest, SharedSetUpOutlivesASecondInstance)
{
    ksip *other;
    ASSERT_EQ(0, ksip_init(&other));
    ASSERT_NE(nullptr, other);
    EXPECT_NE(fx.stack, other);
    ksip_release(other);
    EXPECT_NE(nullptr, __ict_get_fsm());
    EXPECT_NE(nullptr, __ist_get_fsm());
    EXPECT_NE(nullptr, __nict_get_fsm());
    EXPECT_NE(nullptr, __nist_get_fsm());
}

/* Every allocation of the first ksip_init may fail: it then returns -1 with *out NULL and
 * keeps no machine, so no instance ever runs with a kind whose events would go unrun; the
 * first try with enough memory builds the whole stack. */
TEST(KsipInit, FailsWholeWhenAnAllocationFails)
{
    ASSERT_EQ(nullptr, __ict_get_fsm());   /* no instance alive: this is the first set-up */
    int n = 1;
    for (;; n++) {
        SCOPED_TRACE(n);
        ksip *stack = reinterpret_cast<ksip *>(1);
        alloc_fault_fail_malloc(n);
        int rc = ksip_init(&stack);
        int failed = alloc_fault_fired();
        alloc_fault_disarm();
        if (!failed) {
            ASSERT_EQ(0, rc);
            ASSERT_NE(nullptr, stack);
            EXPECT_EQ(11, ksip_list_size(__ict_get_fsm()));
            ksip_release(stack);
            break;
        }
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(nullptr, stack);
        EXPECT_EQ(nullptr, __ict_get_fsm());
        EXPECT_EQ(nullptr, __ist_get_fsm());
        EXPECT_EQ(nullptr, __nict_get_fsm());
        EXPECT_EQ(nullptr, __nist_get_fsm());
    }
    EXPECT_GT(n, 30);   /* the rows of four machines went by */
}

/* ---------------------------------------------------------------- creating transactions */

TEST_F(StackTest, CreateTransactionPicksTheKindByDirectionAndExactMethod)
{
    static const struct {
        const char *name;
        bool        rcv;
        const char *method;
        const char *cseq_method;
        int         kind;   /* -1: no transaction */
    } cases[] = {
        { "received INVITE", true, "INVITE", "INVITE", KSIP_IST },
        { "received OPTIONS", true, "OPTIONS", "OPTIONS", KSIP_NIST },
        { "received CANCEL", true, "CANCEL", "CANCEL", KSIP_NIST },
        /* Typed as a plain request and given a non-INVITE machine, which has a row for it;
         * an INVITE machine would never have run it and the transaction would never end. */
        { "received INVITEX", true, "INVITEX", "INVITEX", KSIP_NIST },
        { "sent INVITE", false, "INVITE", "INVITE", KSIP_ICT },
        { "sent BYE", false, "BYE", "BYE", KSIP_NICT },
        { "received ACK", true, "ACK", "ACK", -1 },
        { "sent ACK", false, "ACK", "ACK", -1 },
        { "CSeq method differs", true, "INVITE", "BYE", -1 },
        { "CSeq method in another case", false, "BYE", "bye", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = request_text(c.method, "z9hG4bKk1", c.cseq_method);
        ksip_event *ev = c.rcv ? received(text) : to_send(text);
        ASSERT_NE(nullptr, ev);
        ksip_transaction *tr = ksip_create_transaction(fx.stack, ev);
        if (c.kind < 0) {
            EXPECT_EQ(nullptr, tr);
            EXPECT_EQ(0, ev->transaction_id);
        } else {
            ASSERT_NE(nullptr, tr);
            EXPECT_EQ(c.kind, tr->kind);
            EXPECT_EQ(tr->transaction_id, ev->transaction_id);
            EXPECT_EQ(0, ksip_fifo_size(tr->event_queue));   /* queuing is the caller's */
        }
        ksip_event_free(ev);
    }
    ksip_event *resp = received(response_text(200, "z9hG4bKk1", "INVITE"));
    EXPECT_EQ(nullptr, ksip_create_transaction(fx.stack, resp));
    ksip_event_free(resp);
    EXPECT_EQ(nullptr, ksip_create_transaction(fx.stack, nullptr));
}

/* ---------------------------------------------------------------- finding transactions */

TEST_F(StackTest, FindTransactionByListAndRule)
{
    ksip_event *inv = received(request_text("INVITE", "z9hG4bKi1", "INVITE"));
    ksip_transaction *ist = ksip_create_transaction(fx.stack, inv);
    ksip_event *bye = to_send(request_text("BYE", "z9hG4bKb1", "BYE"));
    ksip_transaction *nict = ksip_create_transaction(fx.stack, bye);
    ASSERT_NE(nullptr, ist);
    ASSERT_NE(nullptr, nict);

    static const struct {
        const char *name;
        int         rcv;     /* 1 received, 0 to send */
        std::string text;
        int         which;   /* 0 none, 1 the IST, 2 the NICT */
    } cases[] = {
        { "INVITE retransmission", 1, request_text("INVITE", "z9hG4bKi1", "INVITE"), 1 },
        { "ACK for the INVITE", 1, request_text("ACK", "z9hG4bKi1", "ACK"), 1 },
        /* A CANCEL is looked up among non-INVITE server transactions only. */
        { "CANCEL of the INVITE", 1, request_text("CANCEL", "z9hG4bKi1", "CANCEL"), 0 },
        { "response to the BYE", 1, response_text(200, "z9hG4bKb1", "BYE"), 2 },
        { "response with the BYE's branch for an INVITE", 1, response_text(200, "z9hG4bKb1", "INVITE"), 0 },
        { "response with another branch", 1, response_text(200, "z9hG4bKb2", "BYE"), 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ksip_event *ev = received(c.text);
        ksip_transaction *want = c.which == 1 ? ist : c.which == 2 ? nict : nullptr;
        EXPECT_EQ(want, ksip_find_transaction(fx.stack, ev));
        ksip_event_free(ev);
    }

    /* Events to send go by transaction id. */
    ksip_event *ringing = to_send(response_text(180, "z9hG4bKi1", "INVITE"));
    EXPECT_EQ(nullptr, ksip_find_transaction(fx.stack, ringing));
    ringing->transaction_id = ist->transaction_id;
    EXPECT_EQ(ist, ksip_find_transaction(fx.stack, ringing));
    ringing->transaction_id = nict->transaction_id;   /* right id, wrong list */
    EXPECT_EQ(nullptr, ksip_find_transaction(fx.stack, ringing));
    ksip_event_free(ringing);

    ksip_event *timer = __ksip_event_new(EV_TIMER_A, ist->transaction_id);
    EXPECT_EQ(nullptr, ksip_find_transaction(fx.stack, timer));   /* no message */
    ksip_event_free(timer);

    ksip_event_free(inv);
    ksip_event_free(bye);
}

TEST_F(StackTest, FindAndAddQueuesOrLeavesTheEvent)
{
    ksip_event *inv = received(request_text("INVITE", "z9hG4bKi1", "INVITE"));
    ksip_transaction *ist = ksip_create_transaction(fx.stack, inv);
    ASSERT_EQ(0, ksip_transaction_add_event(ist, inv));

    ksip_event *again = received(request_text("INVITE", "z9hG4bKi1", "INVITE"));
    EXPECT_EQ(0, ksip_find_transaction_and_add_event(fx.stack, again));
    EXPECT_EQ(2, ksip_fifo_size(ist->event_queue));
    EXPECT_EQ(ist->transaction_id, again->transaction_id);

    ksip_event *stranger = received(request_text("INVITE", "z9hG4bKzz", "INVITE"));
    EXPECT_EQ(-1, ksip_find_transaction_and_add_event(fx.stack, stranger));
    ksip_event_free(stranger);   /* still ours */

    /* A matching transaction whose queue is full drops the event itself: the caller must
     * not create a second transaction for it nor free it (the sanitizer checks both). */
    while (ksip_fifo_size(ist->event_queue) < KSIP_FIFO_MAX)
        ASSERT_EQ(0, ksip_transaction_add_event(ist, __ksip_event_new(EV_TIMER_G, 0)));
    ksip_event *flood = received(request_text("INVITE", "z9hG4bKi1", "INVITE"));
    EXPECT_EQ(0, ksip_find_transaction_and_add_event(fx.stack, flood));
    EXPECT_EQ(KSIP_FIFO_MAX, ksip_fifo_size(ist->event_queue));
}

TEST_F(StackTest, RemoveTransactionOnceOnly)
{
    ksip_event *ev = to_send(request_text("OPTIONS", "z9hG4bKr1", "OPTIONS"));
    ksip_transaction *a = ksip_create_transaction(fx.stack, ev);
    ksip_transaction *b = ksip_create_transaction(fx.stack, ev);
    ksip_event_free(ev);
    EXPECT_EQ(0, ksip_remove_transaction(fx.stack, a));
    EXPECT_EQ(-1, ksip_remove_transaction(fx.stack, a));
    EXPECT_EQ(b, ksip_list_get(fx.stack->nict_transactions, 0));
    EXPECT_EQ(-1, ksip_remove_transaction(fx.stack, nullptr));
    int kind = a->kind;
    a->kind = 7;
    EXPECT_EQ(-1, ksip_remove_transaction(fx.stack, a));
    a->kind = kind;
    ksip_transaction_free2(a);
    EXPECT_EQ(1, ksip_list_size(fx.stack->nict_transactions));
}

/* ---------------------------------------------------------------- running events */

/* Made in the opposite order, run in the daemon's: ICT, NICT, IST, NIST. */
TEST_F(RowsTest, ExecutePassRunsTheKindsInOrder)
{
    row(nist_fsm, NIST_NEW, EV_RCV_REQUEST);
    row(ist_fsm, IST_NEW, EV_RCV_INVITE);
    row(nict_fsm, NICT_NEW, EV_SND_REQUEST);
    row(ict_fsm, ICT_NEW, EV_SND_INVITE);
    start(received(request_text("OPTIONS", "z9hG4bKn1", "OPTIONS")));
    start(received(request_text("INVITE", "z9hG4bKn2", "INVITE")));
    start(to_send(request_text("BYE", "z9hG4bKn3", "BYE")));
    start(to_send(request_text("INVITE", "z9hG4bKn4", "INVITE")));

    stack_fixture_execute(&fx);
    ASSERT_EQ(4u, ran.size());
    EXPECT_EQ(KSIP_ICT, ran[0].kind);
    EXPECT_EQ(KSIP_NICT, ran[1].kind);
    EXPECT_EQ(KSIP_IST, ran[2].kind);
    EXPECT_EQ(KSIP_NIST, ran[3].kind);
    stack_fixture_execute(&fx);
    EXPECT_EQ(4u, ran.size());   /* nothing runs twice */
}

/* An answer queued from inside a handler runs in the same pass when it is for the
 * transaction being run, and in the next pass when that transaction was already passed. */
TEST_F(RowsTest, EventsQueuedWhileRunning)
{
    row(ist_fsm, IST_NEW, EV_RCV_INVITE);
    row(ist_fsm, IST_NEW, EV_SND_1XX);
    row(ict_fsm, ICT_CALLING, EV_TIMER_A);
    ksip_transaction *ict = start(to_send(request_text("INVITE", "z9hG4bKq1", "INVITE")));
    /* (the ICT's own machine sends its INVITE on the first pass, unrecorded) */
    ksip_transaction *ist = start(received(request_text("INVITE", "z9hG4bKq2", "INVITE")));
    also = [&](ksip_transaction *tr, ksip_event *ev) {
        if (tr != ist || ev->type != EV_RCV_INVITE)
            return;
        ksip_transaction_add_event(ist, to_send(response_text(180, "z9hG4bKq2", "INVITE")));
        ksip_transaction_add_event(ict, __ksip_event_new(EV_TIMER_A, 0));
    };
    stack_fixture_execute(&fx);
    ASSERT_EQ(2u, ran.size());
    EXPECT_EQ(EV_RCV_INVITE, ran[0].type);
    EXPECT_EQ(EV_SND_1XX, ran[1].type);
    EXPECT_EQ(1, ksip_fifo_size(ict->event_queue));
    stack_fixture_execute(&fx);
    ASSERT_EQ(3u, ran.size());
    EXPECT_EQ(EV_TIMER_A, ran[2].type);
    EXPECT_EQ(ict->transaction_id, ran[2].transaction_id);
}

/* ---------------------------------------------------------------- time to the next timer */

static long ms_of(const struct timeval &tv)
{
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

TEST_F(StackTest, TimeoutWithoutTransactionsIsTheIdleSleep)
{
    struct timeval tv = { -5, -5 };
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(KSIP_IDLE_TIMEOUT_S, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
}

TEST_F(StackTest, TimeoutIsTheEarliestArmedTimerInItsState)
{
    ksip_event *ev = to_send(request_text("REGISTER", "z9hG4bKt1", "REGISTER"));
    ksip_transaction *nict = ksip_create_transaction(fx.stack, ev);
    ksip_event_free(ev);
    struct timeval tv;

    /* Not yet sent: no timer counts in the first state. */
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(KSIP_IDLE_TIMEOUT_S, tv.tv_sec);

    nict->state = NICT_TRYING;
    ptime_fake_advance_ms(100);
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(retransmit_t1 - 100, ms_of(tv));   /* timer E */

    ev = to_send(request_text("INVITE", "z9hG4bKt2", "INVITE"));
    ksip_transaction *ict = ksip_create_transaction(fx.stack, ev);
    ksip_event_free(ev);
    ict->state = ICT_CALLING;
    ict->ict_context->timer_a_deadline.tv_sec = KSIP_TIMER_OFF;
    __ksip_timer_arm(&ict->ict_context->timer_b_deadline, 150);
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(150, ms_of(tv));                    /* timer B, earlier than E */

    ev = received(request_text("INVITE", "z9hG4bKt3", "INVITE"));
    ksip_transaction *ist = ksip_create_transaction(fx.stack, ev);
    ksip_event_free(ev);
    ist->state = IST_COMPLETED;
    __ksip_timer_arm(&ist->ist_context->timer_g_deadline, 40);
    __ksip_timer_arm(&ist->ist_context->timer_h_deadline, 32000);
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(40, ms_of(tv));                     /* timer G */
    ist->state = IST_CONFIRMED;                   /* G and H do not run there */
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(150, ms_of(tv));

    ptime_fake_advance_ms(151);                   /* B overdue */
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(0, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
}

/* Only an INVITE client transaction's queued event cuts the sleep to nothing. */
TEST_F(StackTest, QueuedEventsAndTheTimeout)
{
    ksip_event *opt = received(request_text("OPTIONS", "z9hG4bKw1", "OPTIONS"));
    ksip_transaction *nist = ksip_create_transaction(fx.stack, opt);
    ksip_transaction_add_event(nist, opt);
    struct timeval tv;
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(KSIP_IDLE_TIMEOUT_S, tv.tv_sec);

    ksip_event *inv = to_send(request_text("INVITE", "z9hG4bKw2", "INVITE"));
    ksip_transaction *ict = ksip_create_transaction(fx.stack, inv);
    ksip_transaction_add_event(ict, inv);
    ksip_timers_gettimeout(fx.stack, &tv);
    EXPECT_EQ(0, tv.tv_sec);
    EXPECT_EQ(0, tv.tv_usec);
}

TEST_F(StackTest, ScanTracesEachInviteServerTransaction)
{
    for (const char *branch : { "z9hG4bKs1", "z9hG4bKs2" }) {
        ksip_event *ev = received(request_text("INVITE", branch, "INVITE"));
        ksip_create_transaction(fx.stack, ev);
        ksip_event_free(ev);
    }
    testing::internal::CaptureStderr();
    struct timeval tv;
    ksip_timers_gettimeout(fx.stack, &tv);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string line = ":ksip_timers_gettimeout():ist list is not empty!\n";
    size_t first = err.find(line);
    ASSERT_NE(std::string::npos, first) << err;
    EXPECT_NE(std::string::npos, err.find(line, first + line.size())) << err;
    EXPECT_EQ(0u, err.rfind("ksip.cpp:", 0)) << err;
}

/* ---------------------------------------------------------------- firing timers */

static std::vector<int> queued_types(ksip_transaction *tr)
{
    std::vector<int> out;
    for (int i = 0; i < ksip_fifo_size(tr->event_queue); i++)
        out.push_back(static_cast<ksip_event *>(ksip_list_get(tr->event_queue->items, i))->type);
    return out;
}

/* With several timers due, one call queues one event: the first in the fixed order. */
TEST_F(StackTest, TimerScansQueueOneEventInOrder)
{
    auto make = [&](ksip_event *ev) {
        ksip_transaction *tr = ksip_create_transaction(fx.stack, ev);
        ksip_event_free(ev);
        return tr;
    };
    ksip_transaction *ict = make(to_send(request_text("INVITE", "z9hG4bKf1", "INVITE")));
    ksip_transaction *nict = make(to_send(request_text("BYE", "z9hG4bKf2", "BYE")));
    ksip_transaction *ist = make(received(request_text("INVITE", "z9hG4bKf3", "INVITE")));
    ksip_transaction *nist = make(received(request_text("INFO", "z9hG4bKf4", "INFO")));
    ict->state = ICT_CALLING;
    nict->state = NICT_TRYING;
    ist->state = IST_COMPLETED;
    __ksip_timer_arm(&ist->ist_context->timer_g_deadline, 500);
    __ksip_timer_arm(&ist->ist_context->timer_h_deadline, 32000);
    nist->state = NIST_COMPLETED;
    __ksip_timer_arm(&nist->nist_context->timer_j_deadline, 32000);

    ptime_fake_advance_ms(32000);                  /* everything reached, nothing passed... */
    stack_fixture_timers(&fx);
    EXPECT_EQ(std::vector<int>{ EV_TIMER_A }, queued_types(ict));   /* ...but A and E, armed */
    EXPECT_EQ(std::vector<int>{ EV_TIMER_E }, queued_types(nict));  /* 500 ms in */
    EXPECT_EQ(std::vector<int>{ EV_TIMER_G }, queued_types(ist));
    EXPECT_TRUE(queued_types(nist).empty());

    ptime_fake_advance_ms(1);
    stack_fixture_timers(&fx);
    /* The INVITE client is passed over while it has work queued; the others are not. */
    EXPECT_EQ(std::vector<int>{ EV_TIMER_A }, queued_types(ict));
    EXPECT_EQ((std::vector<int>{ EV_TIMER_E, EV_TIMER_F }), queued_types(nict));
    EXPECT_EQ((std::vector<int>{ EV_TIMER_G, EV_TIMER_H }), queued_types(ist));
    EXPECT_EQ(std::vector<int>{ EV_TIMER_J }, queued_types(nist));

    while (ksip_event *ev = ksip_fifo_tryget(ict->event_queue))
        ksip_event_free(ev);
    stack_fixture_timers(&fx);
    EXPECT_EQ(std::vector<int>{ EV_TIMER_B }, queued_types(ict));   /* B before A */

    /* I before H: the state decides which of them runs at all. */
    ist->state = IST_CONFIRMED;
    __ksip_timer_arm(&ist->ist_context->timer_i_deadline, 0);
    ptime_fake_advance_ms(1);
    while (ksip_event *ev = ksip_fifo_tryget(ist->event_queue))
        ksip_event_free(ev);
    stack_fixture_timers(&fx);
    EXPECT_EQ(std::vector<int>{ EV_TIMER_I }, queued_types(ist));

    /* K before F and E. */
    nict->state = NICT_COMPLETED;
    __ksip_timer_arm(&nict->nict_context->timer_k_deadline, 0);
    ptime_fake_advance_ms(1);
    while (ksip_event *ev = ksip_fifo_tryget(nict->event_queue))
        ksip_event_free(ev);
    stack_fixture_timers(&fx);
    EXPECT_EQ(std::vector<int>{ EV_TIMER_K }, queued_types(nict));
}

/* A timer event queued after the poll runs on the next pass, through the machine's row. */
TEST_F(RowsTest, TimerEventsRunOnTheNextPass)
{
    row(nict_fsm, NICT_TRYING, EV_TIMER_E);
    ksip_event *ev = to_send(request_text("OPTIONS", "z9hG4bKe1", "OPTIONS"));
    ksip_transaction *tr = ksip_create_transaction(fx.stack, ev);
    ksip_event_free(ev);
    tr->state = NICT_TRYING;
    ptime_fake_advance_ms(retransmit_t1);
    stack_fixture_execute(&fx);
    stack_fixture_timers(&fx);
    EXPECT_TRUE(ran.empty());   /* at the deadline, not yet past it */
    ptime_fake_advance_ms(1);
    stack_fixture_timers(&fx);
    EXPECT_TRUE(ran.empty());
    stack_fixture_execute(&fx);
    ASSERT_EQ(1u, ran.size());
    EXPECT_EQ(EV_TIMER_E, ran[0].type);
}

/* ---------------------------------------------------------------- the end of a transaction */

static void send_and_fail(ksip_transaction *tr, ksip_event *ev)
{
    tr->orig_request = ev->message;
    __ksip_transaction_send(tr, tr->orig_request, nullptr, 5060);
}

/* A transaction that ends is reported once, however many events and timers reach it
 * afterwards while it waits in its list. */
TEST_F(RowsTest, KillCallbackIsRaisedOnce)
{
    auto t = std::make_unique<fsm_transition>(fsm_transition{ NICT_NEW, EV_SND_REQUEST, send_and_fail });
    ksip_list_add(nict_fsm, t.get(), 0);
    rows.emplace_back(nict_fsm, std::move(t));
    fx.send_result = 5;
    ksip_transaction *tr = start(to_send(request_text("MESSAGE", "z9hG4bKx1", "MESSAGE")));
    for (int pass = 0; pass < 80; pass++) {
        stack_fixture_execute(&fx);
        ksip_transaction_add_event(tr, to_send(response_text(200, "z9hG4bKx1", "MESSAGE")));
        ptime_fake_advance_ms(500);
        stack_fixture_timers(&fx);
    }
    stack_fixture_execute(&fx);
    EXPECT_EQ(NICT_TERMINATED, tr->state);
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
    ASSERT_EQ(1u, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR).size());
    EXPECT_EQ(5, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR)[0].error);
    EXPECT_EQ(0, ksip_fifo_size(tr->event_queue));
}
