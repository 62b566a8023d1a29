/*
 * Checks the INVITE client transaction: when it sends, which callbacks it raises in which state,
 * and when it is killed. A table of timed scenarios covers the timers and status classes. The
 * tests after it drive one transaction by hand with start, receive and tick, then read the calls
 * recorded in fx and the fields of the transaction. Timer settings and the route switch are
 * process-wide, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_defaults.h"
#include "sipparser/ksip_from.h"
#include "sipstack/ksip_ict.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_transaction.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_via.h"
#include "machine_fixture.h"

namespace {

// Short names for the message callback slots, so that an expected sequence fits on one line of the
// table.
enum {
    S0 = KSIP_ICT_INVITE_SENT, S1 = KSIP_ICT_INVITE_SENT_AGAIN, S2 = KSIP_ICT_ACK_SENT,
    S3 = KSIP_ICT_ACK_SENT_AGAIN, S4 = KSIP_ICT_STATUS_1XX_RECEIVED,
    S5 = KSIP_ICT_STATUS_2XX_RECEIVED, S7 = KSIP_ICT_STATUS_3XX_RECEIVED,
    S8 = KSIP_ICT_STATUS_4XX_RECEIVED, S9 = KSIP_ICT_STATUS_5XX_RECEIVED,
    S10 = KSIP_ICT_STATUS_6XX_RECEIVED, S11 = KSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN,
};

// One timed scenario: steps are the input, while send_ms, slots and kill_ms are what must be seen
// by end_ms.
struct ict_case {
    const char                *name;
    const char                *proto;
    std::vector<scenario_step> steps;
    int64_t                    end_ms;
    // Holds every send, INVITE and ACK alike: in the case of the repeated 486, 0 is the INVITE and
    // 1000 and 2000 are the ACKs.
    std::vector<int64_t>       send_ms;
    std::vector<int>           slots;
    int64_t                    kill_ms;   /* -1: still alive at the end */
};

std::string rsp(int status, const char *proto = "UDP") { return scn_response(status, "INVITE", proto); }

// Timer A starts at 500 ms and doubles: waits of 500, 1000, 2000, 4000, 8000 and 16000 put the
// sends at 0, 500, 1500, 3500, 7500, 15500 and 31500. The next would be due at 63500, long after
// timer B has ended the transaction at 32000.
const std::vector<ict_case> &ict_cases()
{
    // Over UDP a non-2xx final response keeps the transaction for another 32 s to answer repeats.
    // That time runs from the first final response: with a 486 at 1000 and another at 2000 the
    // kill still comes at 33000. Over TCP the wait is 0 ms, so a 486 at 100 gives a kill at 101,
    // one pass later.
    static const std::vector<ict_case> cases = {
        { "no answer over UDP: seven sends, then timer B alone", "UDP", {}, 33000,
          { 0, 500, 1500, 3500, 7500, 15500, 31500 }, { S0, S1, S1, S1, S1, S1, S1 }, 32000 },
        { "no answer over TCP: one send", "TCP", {}, 33000, { 0 }, { S0 }, 32000 },
        { "a 1xx stops timers A and B: the call may ring for ever", "UDP",
          { { 200, SCN_RECV, rsp(180) } }, 70000, { 0 }, { S0, S4 }, -1 },
        { "180 then 486, 486 again: one ACK, then the same ACK", "UDP",
          { { 200, SCN_RECV, rsp(180) }, { 1000, SCN_RECV, rsp(486) },
            { 2000, SCN_RECV, rsp(486) } },
          34000, { 0, 1000, 2000 }, { S0, S4, S8, S2, S11, S3 }, 33000 },
        { "486 over TCP ends on the next timer pass (timer D of 0 ms)", "TCP",
          { { 100, SCN_RECV, rsp(486, "TCP") } }, 2000, { 0, 100 }, { S0, S8, S2 }, 101 },
        { "200 after 180: reported, ends at once, no ACK from the transaction", "UDP",
          { { 100, SCN_RECV, rsp(180) }, { 300, SCN_RECV, rsp(200) } }, 40000, { 0 },
          { S0, S4, S5 }, 300 },
        { "200 before any 1xx ends it too, between retransmissions", "UDP",
          { { 700, SCN_RECV, rsp(200) } }, 3000, { 0, 500 }, { S0, S1, S5 }, 700 },
        { "a 2xx in COMPLETED is dropped", "UDP",
          { { 100, SCN_RECV, rsp(404) }, { 200, SCN_RECV, rsp(200) } }, 33000, { 0, 100 },
          { S0, S8, S2 }, 32100 },
        { "responses after the end are dropped", "UDP",
          { { 100, SCN_RECV, rsp(200) }, { 200, SCN_RECV, rsp(486) },
            { 300, SCN_RECV, rsp(180) } },
          1000, { 0 }, { S0, S5 }, 100 },
        { "status classes: 302", "UDP", { { 10, SCN_RECV, rsp(302) } }, 100, { 0, 10 },
          { S0, S7, S2 }, -1 },
        { "status classes: 503", "UDP", { { 10, SCN_RECV, rsp(503) } }, 100, { 0, 10 },
          { S0, S9, S2 }, -1 },
        { "status classes: 603", "UDP", { { 10, SCN_RECV, rsp(603) } }, 100, { 0, 10 },
          { S0, S10, S2 }, -1 },
        { "status classes: 700 counts with 6xx", "UDP", { { 10, SCN_RECV, rsp(700) } }, 100,
          { 0, 10 }, { S0, S10, S2 }, -1 },
        { "a response for another branch is not ours", "UDP",
          { { 10, SCN_RECV, "SIP/2.0 486 Busy\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-other\n"
                            "From: <sip:a@h>;tag=a1\nTo: <sip:b@h>;tag=x\nCall-ID: c1@10.0.0.1\n"
                            "CSeq: 1 INVITE\n" } },
          100, { 0 }, { S0 }, -1 },
    };
    return cases;
}

class IctTest : public MachineTest {};

TEST_F(IctTest, Scenarios)
{
    for (const ict_case &c : ict_cases()) {
        SCOPED_TRACE(c.name);
        // Starting afresh keeps the calls recorded for one case out of the next one's
        // expectations.
        fresh();
        // The empty third field is the answer queued from the INVITE callback, which only the
        // server side uses.
        scenario s{ KSIP_ICT, scn_request("INVITE", c.proto), "", c.steps, c.end_ms };
        scenario_result r = run(s);
        // A case with kill_ms of -1 ends while the transaction is still alive, so the terminated
        // state can't be asked of every case.
        if (expect_scenario(r, c.send_ms, c.slots, c.kill_ms)) {
            EXPECT_EQ(ICT_TERMINATED, r.state);
        }
    }
}

/* The configured T1 and timer B are the ones that count. */
TEST_F(IctTest, ConfiguredTimersAreHonoured)
{
    int t1 = retransmit_t1, b = invite_ts_exp;
    retransmit_t1 = 200;
    invite_ts_exp = 5000;
    scenario_result r = run({ KSIP_ICT, scn_request("INVITE"), "", {}, 6000 });
    // Both settings outlive the test, so they are put back before anything is judged.
    retransmit_t1 = t1;
    invite_ts_exp = b;
    // With T1 at 200 the waits are 200, 400, 800 and 1600. The next send would fall at 6200, after
    // timer B has fired at 5000.
    EXPECT_TRUE(near_times({ 0, 200, 600, 1400, 3000 }, r.send_ms));
    EXPECT_TRUE(near_times({ 5000 }, { r.kill_ms }, 2));
}

/* The kill callback sees the terminated state; message callbacks the state the event came in. */
TEST_F(IctTest, CallbacksSeeStateBeforeAndKillAfter)
{
    run({ KSIP_ICT, scn_request("INVITE"), "", { { 100, SCN_RECV, rsp(180) }, { 200, SCN_RECV, rsp(200) } }, 300 });
    // Pairs of slot and state in the order raised. Sends are left out, and the kill is entered as
    // -1 in place of a slot.
    std::vector<std::pair<int, int>> seen;
    for (const stack_call &c : fx.calls)
        if (c.what != STACK_SEND)
            seen.push_back({ c.what == STACK_KILL ? -1 : c.slot, c.state });
    std::vector<std::pair<int, int>> want = {
        { S0, ICT_NEW }, { S4, ICT_CALLING }, { S5, ICT_PROCEEDING }, { -1, ICT_TERMINATED },
    };
    EXPECT_EQ(want, seen);
}

// The ACK draws on both messages: the To tag comes from the response, the Request-URI, Via and
// Routes from the INVITE. The CSeq number 7 and the tag busy9 are unusual values, so a default
// slipping in would show.
TEST_F(IctTest, AckOfFinalResponse)
{
    // The first Route has a port of its own, so the sends below can be told from ones that fell
    // back to 5060.
    const char *routes = "Route: <sip:p1.example:5070;lr>\nRoute: <sip:p2.example;lr>\n";
    ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE", "UDP", 7, routes));
    ASSERT_NE(nullptr, tr);
    tick();
    receive(scn_response(486, "INVITE", "UDP", "busy9", 7));
    tick();
    ASSERT_EQ(ICT_COMPLETED, tr->state);
    ksip_message *ack = tr->ack;
    ASSERT_NE(nullptr, ack);
    EXPECT_STREQ("ACK", ack->sip_method);
    // A status code of 0 goes with a request; the ACK must not take over the 486 of the response.
    EXPECT_EQ(0, ack->status_code);
    EXPECT_STREQ("bob", ack->req_uri->username);
    EXPECT_STREQ("10.0.0.2", ack->req_uri->host);
    ksip_uri_param *tag;
    ASSERT_EQ(0, ksip_uri_param_get_byname(ack->to->gen_params, "tag", &tag));
    EXPECT_STREQ("busy9", tag->value);
    EXPECT_STREQ("7", ack->cseq->number);
    EXPECT_STREQ("ACK", ack->cseq->method);
    // The ACK has just one Via, equal to the INVITE's top one, as the ACK of a non-2xx belongs to
    // the same transaction and must carry its branch.
    ASSERT_EQ(1, ksip_list_size(ack->vias));
    ksip_via *via;
    ksip_message_get_via(ack, 0, &via);
    ksip_via *invite_via;
    ksip_message_get_via(tr->orig_request, 0, &invite_via);
    EXPECT_EQ(0, ksip_via_match(via, invite_via));
    ASSERT_EQ(2, ksip_list_size(ack->routes));
    ksip_route *r0, *r1;
    ksip_message_get_route(ack, 0, &r0);
    ksip_message_get_route(ack, 1, &r1);
    EXPECT_STREQ("p1.example", r0->url->host);
    EXPECT_STREQ("p2.example", r1->url->host);
    EXPECT_EQ(0, ksip_list_size(ack->bodies));

    /* Both INVITE and ACK go to the first Route. */
    auto sends = stack_fixture_calls(&fx, STACK_SEND, tr->transaction_id);
    ASSERT_EQ(2u, sends.size());
    for (const auto &s : sends) {
        EXPECT_EQ("p1.example", s.host);
        EXPECT_EQ(5070, s.port);
    }
}

TEST_F(IctTest, AckWithoutRoutesWhenSwitchedOff)
{
    int disable_route_field = 1;   /* the daemon's switch, as start-up hands it over */
    set_ksip_route_switch(&disable_route_field);
    ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE", "UDP", 1, "Route: <sip:p1.example;lr>\n"));
    tick();
    receive(rsp(486));
    tick();
    // The switch was handed over as the address of a local variable, so it is cleared before the
    // ASSERT below can leave the function.
    set_ksip_route_switch(nullptr);
    ASSERT_NE(nullptr, tr->ack);
    EXPECT_EQ(0, ksip_list_size(tr->ack->routes));
}

/* Without a Route the INVITE leaves the destination to the send callback; the ACK goes to
 * the Request-URI's host, and keeps going there when it is repeated. */
TEST_F(IctTest, AckDestinationWithoutRoute)
{
    ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE"));
    tick();
    receive(rsp(486));
    tick();
    receive(rsp(486));
    tick();
    auto sends = stack_fixture_calls(&fx, STACK_SEND, tr->transaction_id);
    ASSERT_EQ(3u, sends.size());
    // Only the host is left open for the INVITE; the port is already filled in with 5060.
    EXPECT_TRUE(sends[0].host_null);
    EXPECT_EQ(5060, sends[0].port);
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ("10.0.0.2", sends[i].host);
        EXPECT_EQ(5060, sends[i].port);
        // The repeat sends the stored ACK message itself, not a newly built one.
        EXPECT_EQ(tr->ack, sends[i].sip);
    }
}

/* A final response that lacks a header the ACK copies ends the transaction without an ACK. */
TEST_F(IctTest, FinalResponseWithoutFromEndsWithoutAck)
{
    ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE"));
    tick();
    // Branch, Call-ID and CSeq fit the INVITE, so the response reaches the transaction and the
    // missing From is all that is wrong with it.
    receive("SIP/2.0 486 Busy\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-t1\n"
            "To: <sip:bob@10.0.0.2>;tag=b\nCall-ID: c1@10.0.0.1\nCSeq: 1 INVITE\n");
    tick();
    EXPECT_EQ(ICT_TERMINATED, tr->state);
    EXPECT_EQ(nullptr, tr->ack);
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
    // The one send is the INVITE. No transport error is raised, which tells this ending from that
    // of a failed send.
    EXPECT_EQ(1u, stack_fixture_calls(&fx, STACK_SEND).size());
    EXPECT_TRUE(stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR).empty());
}

/* A failed send ends the transaction at once: transport error, then kill, no slot. */
TEST_F(IctTest, FailedSends)
{
    static const struct { const char *name; int fail_after; std::vector<int> slots; } cases[] = {
        { "the INVITE", 0, {} },
        { "a retransmission", 1, { S0 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // With fail_after 0 the very first send fails. With 1 the INVITE gets through, and the 7
        // set after the first tick meets the retransmission due at 500 ms, which the 600 ticks
        // reach.
        fx.send_result = c.fail_after == 0 ? 7 : 0;
        ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE"));
        tick();
        fx.send_result = 7;
        for (int i = 0; i < 600; i++)
            tick();
        EXPECT_EQ(ICT_TERMINATED, tr->state);
        // A slot is raised only after its send has succeeded, so a failed retransmission leaves S0
        // without an S1.
        EXPECT_EQ(c.slots, stack_fixture_slots(&fx));
        auto errors = stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR);
        ASSERT_EQ(1u, errors.size());
        // For a transport error the slot field holds the kind of transaction, not a message
        // callback.
        EXPECT_EQ(KSIP_ICT, errors[0].slot);
        EXPECT_EQ(7, errors[0].error);
        EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
    }
}

TEST_F(IctTest, FailedAckSend)
{
    ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE"));
    tick();
    fx.send_result = -1;
    receive(rsp(486));
    tick();
    EXPECT_EQ(ICT_TERMINATED, tr->state);
    // Not even S8 is raised, although a 486 did arrive: the ACK is sent before the response is
    // reported, and its failure cuts the report off.
    EXPECT_EQ((std::vector<int>{ S0 }), stack_fixture_slots(&fx));
    EXPECT_EQ(1u, stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR).size());
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
}

/* A very long timer B lets timer A double many times; the interval must not wrap around
 * into a burst of retransmissions. */
TEST_F(IctTest, TimerADoublingStaysSane)
{
    ksip_transaction *tr = start(KSIP_ICT, scn_request("INVITE"));
    tick();
    // Twice this value is 2147483648, one more than a signed 32-bit int can hold, so the next
    // doubling would overflow if nothing held it back.
    tr->ict_context->timer_a_length = 1 << 30;
    // Timer B is switched off so that it can't end the transaction first, and moving timer A's
    // deadline back by a second makes it due on the next tick.
    tr->ict_context->timer_b_deadline.tv_sec = KSIP_TIMER_OFF;
    tr->ict_context->timer_a_deadline.tv_sec -= 1;
    tick();
    tick();
    EXPECT_GE(tr->ict_context->timer_a_length, 1 << 30);
    tick(1000);
    // The INVITE and the one forced retransmission. A wrapped interval would have added more
    // during the last 1000 ms.
    EXPECT_EQ(2u, stack_fixture_calls(&fx, STACK_SEND).size());
}

// The first stack to start sets the list up and the last to go takes it down. This is a plain TEST
// because the stack held by the IctTest fixture would keep the list alive and the final check for
// null would fail.
TEST(IctFsm, TransitionListIsProcessWide)
{
    stack_fixture a, b;
    ASSERT_EQ(0, stack_fixture_init(&a));
    ASSERT_EQ(0, stack_fixture_init(&b));
    ASSERT_NE(nullptr, __ict_get_fsm());
    EXPECT_EQ(11, ksip_list_size(__ict_get_fsm()));
    stack_fixture_destroy(&a);
    EXPECT_NE(nullptr, __ict_get_fsm());
    stack_fixture_destroy(&b);
    EXPECT_EQ(nullptr, __ict_get_fsm());
}

}  // namespace
