/*
 * Checks the INVITE server transaction: which responses it sends and repeats, where it sends them,
 * which callbacks it raises and when it ends. The scenario table gives an INVITE, optionally an
 * answer queued from within its callback, and then timed messages from the peer or the
 * application. The later tests cover timer settings, destinations taken from the Via, failed sends
 * and the response skeleton. Their expectations are read from the calls recorded in fx.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_defaults.h"
#include "sipparser/ksip_from.h"
#include "sipstack/ksip_ist.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_transaction.h"
#include "sipparser/ksip_via.h"
#include "machine_fixture.h"

namespace {

// Short names for the message callback slots. A repeated 1xx raises S16 again, while a repeated
// final response from 3xx to 6xx raises S23 whatever its class.
enum {
    S12 = KSIP_IST_INVITE_RECEIVED, S13 = KSIP_IST_INVITE_RECEIVED_AGAIN,
    S14 = KSIP_IST_ACK_RECEIVED, S15 = KSIP_IST_ACK_RECEIVED_AGAIN,
    S16 = KSIP_IST_STATUS_1XX_SENT, S17 = KSIP_IST_STATUS_2XX_SENT,
    S19 = KSIP_IST_STATUS_3XX_SENT, S20 = KSIP_IST_STATUS_4XX_SENT,
    S21 = KSIP_IST_STATUS_5XX_SENT, S22 = KSIP_IST_STATUS_6XX_SENT,
    S23 = KSIP_IST_STATUS_3456XX_SENT_AGAIN,
};

std::string rsp(int status, const char *proto = "UDP") { return scn_response(status, "INVITE", proto); }
std::string invite(const char *proto = "UDP") { return scn_request("INVITE", proto); }
/* The ACK of a non-2xx carries the INVITE's branch and the tag the server added. */
std::string ack(const char *proto = "UDP")
{
    std::string s = scn_request("ACK", proto);
    // The 22 is the length of the To header searched for, so the two must change together. If the
    // header were not found, replace would throw std::out_of_range.
    s.replace(s.find("To: <sip:bob@10.0.0.2>"), 22, "To: <sip:bob@10.0.0.2>;tag=b1");
    return s;
}

struct ist_case {
    const char                *name;
    const char                *proto;
    // Only whether this is null matters to the test; the status sent is taken from first_status.
    const char                *first_answer;   /* status queued from the INVITE callback, 0 none */
    int                        first_status;
    std::vector<scenario_step> steps;
    int64_t                    end_ms;
    std::vector<int64_t>       send_ms;
    std::vector<int>           slots;
    int64_t                    kill_ms;
    // Checked for every case. It is IST_TERMINATED exactly where kill_ms is not -1.
    int                        state;
};

// Timer G starts at 500 ms and doubles up to 4000. A 486 sent at 100 is repeated at 600, 1600,
// 3600 and 7600, then every 4000 ms until 31600. The next would be at 35600, but timer H ends the
// transaction 32 s after the first send, at 32100.
const std::vector<ist_case> &ist_cases()
{
    static const std::vector<ist_case> cases = {
        { "180, then the INVITE again: the 180 goes out again", "UDP", "180", 180,
          { { 1000, SCN_RECV, invite() } }, 2000, { 0, 1000 }, { S12, S16, S13, S16 }, -1,
          IST_PROCEEDING },
        { "INVITE again before any answer: reported, nothing sent", "UDP", nullptr, 0,
          { { 500, SCN_RECV, invite() } }, 1000, {}, { S12, S13 }, -1, IST_PROCEEDING },
        { "486 and no ACK over UDP: ten repeats capped at 4 s, then timer H", "UDP", nullptr, 0,
          { { 100, SCN_ANSWER, rsp(486) } }, 33000,
          { 100, 600, 1600, 3600, 7600, 11600, 15600, 19600, 23600, 27600, 31600 },
          { S12, S20, S23, S23, S23, S23, S23, S23, S23, S23, S23, S23 }, 32100, IST_TERMINATED },
        { "486, ACK, ACK 3 s later: timer I runs from the last ACK", "UDP", "486", 486,
          { { 1000, SCN_RECV, ack() }, { 4000, SCN_RECV, ack() } }, 10000, { 0, 500 },
          { S12, S20, S23, S14, S15 }, 9000, IST_TERMINATED },
        { "INVITE again after the 486: the 486 goes out again", "UDP", "486", 486,
          { { 200, SCN_RECV, invite() } }, 400, { 0, 200 }, { S12, S20, S13, S23 }, -1,
          IST_COMPLETED },
        { "INVITE again after the ACK: dropped", "UDP", "486", 486,
          { { 100, SCN_RECV, ack() }, { 200, SCN_RECV, invite() } }, 1000, { 0 },
          { S12, S20, S14 }, -1, IST_CONFIRMED },
        { "486 over TCP without ACK: no repeat, timer H", "TCP", "486", 486, {}, 33000, { 0 },
          { S12, S20 }, 32000, IST_TERMINATED },
        { "486 over TCP with ACK: timer I of 0 ms", "TCP", "486", 486,
          { { 1000, SCN_RECV, ack("TCP") } }, 2000, { 0 }, { S12, S20, S14 }, 1001,
          IST_TERMINATED },
        { "200: ends at once; its ACK and a late INVITE reach no handler", "UDP", "200", 200,
          { { 100, SCN_RECV, ack() }, { 200, SCN_RECV, invite() } }, 1000, { 0 },
          { S12, S17 }, 0, IST_TERMINATED },
        { "180 then 200", "UDP", "180", 180, { { 300, SCN_ANSWER, rsp(200) } }, 1000,
          { 0, 300 }, { S12, S16, S17 }, 300, IST_TERMINATED },
        { "a second final response is not sent", "UDP", "404", 404,
          { { 10, SCN_ANSWER, rsp(500) }, { 20, SCN_ANSWER, rsp(180) } }, 100, { 0 },
          { S12, S20 }, -1, IST_COMPLETED },
        { "an ACK while proceeding is dropped", "UDP", "180", 180,
          { { 10, SCN_RECV, ack() } }, 100, { 0 }, { S12, S16 }, -1, IST_PROCEEDING },
        { "status classes: 302", "UDP", "302", 302, {}, 10, { 0 }, { S12, S19 }, -1, IST_COMPLETED },
        { "status classes: 503", "UDP", "503", 503, {}, 10, { 0 }, { S12, S21 }, -1, IST_COMPLETED },
        { "status classes: 600", "UDP", "600", 600, {}, 10, { 0 }, { S12, S22 }, -1, IST_COMPLETED },
        { "status classes: 99", "UDP", "99", 99, {}, 10, { 0 }, { S12, S22 }, -1, IST_COMPLETED },
    };
    return cases;
}

class IstTest : public MachineTest {};

TEST_F(IstTest, Scenarios)
{
    for (const ist_case &c : ist_cases()) {
        SCOPED_TRACE(c.name);
        fresh();
        // An empty string means that no answer is queued from the INVITE callback, leaving the
        // transaction proceeding until a step answers it.
        std::string first = c.first_answer ? rsp(c.first_status, c.proto) : "";
        scenario s{ KSIP_IST, invite(c.proto), first, c.steps, c.end_ms };
        scenario_result r = run(s);
        EXPECT_EQ(c.state, r.state);
        expect_scenario(r, c.send_ms, c.slots, c.kill_ms);
    }
}

/* Timer G starts at the configured T1; its cap stays 4 s whatever T2 says. */
TEST_F(IstTest, TimerGFollowsT1NotT2)
{
    int t1 = retransmit_t1, t2 = retransmit_t2;
    retransmit_t1 = 1000;
    retransmit_t2 = 16000;
    scenario_result r = run({ KSIP_IST, invite(), rsp(486), {}, 20000 });
    retransmit_t1 = t1;
    retransmit_t2 = t2;
    // The waits are 1000, 2000 and then 4000 each time. Had the cap followed T2, the wait after
    // 7000 would have been 8000 and the sends at 11000 and 19000 would be missing.
    EXPECT_TRUE(near_times({ 0, 1000, 3000, 7000, 11000, 15000, 19000 }, r.send_ms));
}

/* Each response goes where its own top Via says. */
TEST_F(IstTest, ResponseDestination)
{
    // For the host, maddr wins over received, and received over the address in the Via. A port
    // given in rport replaces the Via's, but an rport without a value changes nothing, and with no
    // port at all 5060 is used. A maddr without a value leaves the host null instead of falling
    // back to the address.
    static const struct { const char *via; bool host_null; const char *host; int port; } cases[] = {
        { "10.0.0.1:5070;branch=z9hG4bK-t1", false, "10.0.0.1", 5070 },
        { "10.0.0.1;branch=z9hG4bK-t1", false, "10.0.0.1", 5060 },
        { "10.0.0.1:5070;branch=z9hG4bK-t1;received=192.0.2.9;rport=6000", false, "192.0.2.9", 6000 },
        { "10.0.0.1:5070;branch=z9hG4bK-t1;received=192.0.2.9;rport", false, "192.0.2.9", 5070 },
        { "10.0.0.1;branch=z9hG4bK-t1;rport", false, "10.0.0.1", 5060 },
        { "10.0.0.1;branch=z9hG4bK-t1;received=192.0.2.9;maddr=239.1.1.1", false, "239.1.1.1", 5060 },
        { "10.0.0.1;branch=z9hG4bK-t1;maddr", true, "", 5060 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.via);
        fresh();
        std::string resp = "SIP/2.0 180 Ringing\nVia: SIP/2.0/UDP " + std::string(c.via) +
                           "\nFrom: <sip:alice@10.0.0.1>;tag=a1\nTo: <sip:bob@10.0.0.2>;tag=b1\n"
                           "Call-ID: c1@10.0.0.1\nCSeq: 1 INVITE\n";
        // An end time of 0 is enough, because the response is queued from the INVITE callback and
        // sent at once.
        run({ KSIP_IST, invite(), resp, {}, 0 });
        auto sends = stack_fixture_calls(&fx, STACK_SEND);
        ASSERT_EQ(1u, sends.size());
        EXPECT_EQ(c.host_null, sends[0].host_null);
        EXPECT_EQ(c.host, sends[0].host);
        EXPECT_EQ(c.port, sends[0].port);
    }
}

TEST_F(IstTest, FailedSends)
{
    // A refused send is reported with the send callback's own result, here 5. A response without a
    // Via has no destination and is reported as -1, although send_result is 0.
    static const struct { const char *name; const char *answer; int send_result; int error; } cases[] = {
        { "send refused", "SIP/2.0 486 Busy\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-t1\n"
                          "From: <sip:a@h>;tag=a1\nTo: <sip:b@h>;tag=b\nCall-ID: c1@10.0.0.1\n"
                          "CSeq: 1 INVITE\n", 5, 5 },
        { "response without Via", "SIP/2.0 486 Busy\nFrom: <sip:a@h>;tag=a1\nTo: <sip:b@h>;tag=b\n"
                                  "Call-ID: c1@10.0.0.1\nCSeq: 1 INVITE\n", 0, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fx.send_result = c.send_result;
        scenario_result r = run({ KSIP_IST, invite(), c.answer, {}, 1000 });
        EXPECT_EQ(IST_TERMINATED, r.state);
        // S20 is missing because a response is reported only once it has been sent.
        EXPECT_EQ((std::vector<int>{ S12 }), r.slots);
        auto errors = stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(KSIP_IST, errors[0].slot);
        EXPECT_EQ(c.error, errors[0].error);
        EXPECT_EQ(1, r.kills);
    }
}

/* A failed repeat on timer G ends the transaction too, and no more repeats follow. */
TEST_F(IstTest, FailedRepeat)
{
    ksip_transaction *tr = start(KSIP_IST, invite());
    // The INVITE is processed before the answer is queued, and the 486 is sent before send_result
    // changes, so only the repeats fail.
    stack_fixture_execute(&fx);
    answer(tr, rsp(486));
    stack_fixture_execute(&fx);
    fx.send_result = 3;
    // Long enough for the repeat due at 500 ms and for the one that would follow at 1500 if the
    // transaction were still running.
    for (int i = 0; i < 2000; i++)
        tick();
    EXPECT_EQ(IST_TERMINATED, tr->state);
    // The 486 and its one failed repeat; a send that fails is recorded too.
    EXPECT_EQ(2u, stack_fixture_calls(&fx, STACK_SEND).size());
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
}

TEST_F(IstTest, ResponseSkeleton)
{
    // The second Via shows that the whole list is copied in order, which a response needs to find
    // its way back through each hop.
    ksip_transaction *tr = start(KSIP_IST, scn_request("INVITE", "UDP", 1,
                                                       "Via: SIP/2.0/UDP 10.9.9.9;branch=z9hG4bK-p\n"));
    stack_fixture_execute(&fx);
    ksip_message *resp = ist_create_resp_100(tr, tr->orig_request);
    ASSERT_NE(nullptr, resp);
    // The skeleton has neither a status nor a method: the copied headers are there, and the status
    // is still to be filled in.
    EXPECT_EQ(0, resp->status_code);
    EXPECT_EQ(nullptr, resp->sip_method);
    EXPECT_EQ(0, ksip_from_compare(resp->from, tr->orig_request->from));
    EXPECT_STREQ("1", resp->cseq->number);
    ASSERT_EQ(2, ksip_list_size(resp->vias));
    ksip_via *v1;
    ksip_message_get_via(resp, 1, &v1);
    EXPECT_STREQ("10.9.9.9", v1->host);
    // The skeleton belongs to the caller, not to the transaction.
    ksip_message_free(resp);

    ksip_message *no_from = scn_message("INVITE sip:b@h SIP/2.0\nTo: <sip:b@h>\n"
                                                  "Call-ID: x\nCSeq: 1 INVITE\n");
    // The headers come from the request passed in, not from the transaction's own INVITE, which
    // does have a From. Without one there is no skeleton at all, rather than a partial one.
    EXPECT_EQ(nullptr, ist_create_resp_100(tr, no_from));
    ksip_message_free(no_from);
}

}  // namespace
