/*
 * Feeds requests and application answers to the non-INVITE server transaction and checks what it
 * sends, which callbacks it raises and the state it is left in. The table test and the failed-send
 * test go through run(), which can also answer from the first callback. The last test works on the
 * event queue directly, to force a response ahead of its request. Both loops call fresh() before
 * run(), so that no row sees the calls of the one before.
 */
#include <gtest/gtest.h>

#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_nist.h"
#include "sipstack/ksip_transaction.h"
#include "machine_fixture.h"

namespace {

enum {
    S41 = KSIP_NIST_REGISTER_RECEIVED, S42 = KSIP_NIST_BYE_RECEIVED,
    S43 = KSIP_NIST_OPTIONS_RECEIVED, S47 = KSIP_NIST_SUBSCRIBE_RECEIVED,
    S48 = KSIP_NIST_UNKNOWN_REQUEST_RECEIVED, S49 = KSIP_NIST_REQUEST_RECEIVED_AGAIN,
    S50 = KSIP_NIST_STATUS_1XX_SENT, S51 = KSIP_NIST_STATUS_2XX_SENT,
    S52 = KSIP_NIST_STATUS_2XX_SENT_AGAIN, S53 = KSIP_NIST_STATUS_3XX_SENT,
    S54 = KSIP_NIST_STATUS_4XX_SENT, S55 = KSIP_NIST_STATUS_5XX_SENT,
    S56 = KSIP_NIST_STATUS_6XX_SENT, S57 = KSIP_NIST_STATUS_3456XX_SENT_AGAIN,
};

struct nist_case {
    const char                *name;
    const char                *method;
    const char                *proto;
    int                        first_status;   /* answered from the first callback; 0 none */
    std::vector<scenario_step> steps;
    int64_t                    end_ms;
    std::vector<int64_t>       send_ms;
    std::vector<int>           slots;
    int64_t                    kill_ms;
    int                        state;
};

std::string rsp(int status, const char *method = "BYE", const char *proto = "UDP")
{
    return scn_response(status, method, proto);
}

const std::vector<nist_case> &nist_cases()
{
    // Over UDP J runs 32000 ms from the final response: the BYE repeated at 2000 is answered
    // again, but the end stays at 32000. Over TCP J is 0 and the end shows at 1, just past the
    // deadline. A repeated request gets the last response again, so S49 is followed by S50, S52 or
    // S57 depending on that response; before any answer the repeat raises nothing. No timer ends
    // an unanswered transaction, as REGISTER still trying at 40000 shows.
    static const std::vector<nist_case> cases = {
        { "BYE answered 200 from the callback; BYE again 2 s later", "BYE", "UDP", 200,
          { { 2000, SCN_RECV, scn_request("BYE") } }, 33000, { 0, 2000 }, { S42, S51, S49, S52 },
          32000, NIST_TERMINATED },
        { "the same over TCP: J of 0 ms", "BYE", "TCP", 200, {}, 1000, { 0 }, { S42, S51 }, 1,
          NIST_TERMINATED },
        { "a repeat before the answer raises nothing", "BYE", "UDP", 0,
          { { 500, SCN_RECV, scn_request("BYE") } }, 1000, {}, { S42 }, -1, NIST_TRYING },
        { "OPTIONS answered 100 then 200", "OPTIONS", "UDP", 100,
          { { 300, SCN_ANSWER, rsp(200, "OPTIONS") } }, 1000, { 0, 300 }, { S43, S50, S51 }, -1,
          NIST_COMPLETED },
        { "a repeat while proceeding gets the 1xx again", "OPTIONS", "UDP", 100,
          { { 300, SCN_RECV, scn_request("OPTIONS") } }, 1000, { 0, 300 }, { S43, S50, S49, S50 },
          -1, NIST_PROCEEDING },
        { "a repeat after a 404 gets the 404 again", "MESSAGE", "UDP", 404,
          { { 300, SCN_RECV, scn_request("MESSAGE") } }, 1000, { 0, 300 }, { S48, S54, S49, S57 },
          -1, NIST_COMPLETED },
        { "a second final response is not sent", "BYE", "UDP", 200,
          { { 10, SCN_ANSWER, rsp(500) }, { 20, SCN_ANSWER, rsp(100) } }, 100, { 0 }, { S42, S51 },
          -1, NIST_COMPLETED },
        { "REFER raises the other-method slot; 302", "REFER", "UDP", 302, {}, 10, { 0 }, { S48, S53 },
          -1, NIST_COMPLETED },
        { "PRACK; 503", "PRACK", "UDP", 503, {}, 10, { 0 }, { S48, S55 }, -1, NIST_COMPLETED },
        { "status 700 counts with 6xx", "INFO", "UDP", 700, {}, 10, { 0 },
          { KSIP_NIST_INFO_RECEIVED, S56 }, -1, NIST_COMPLETED },
        { "REGISTER unanswered stays trying", "REGISTER", "UDP", 0, {}, 40000, {}, { S41 }, -1,
          NIST_TRYING },
        { "SUBSCRIBE unanswered stays trying", "SUBSCRIBE", "UDP", 0, {}, 10, {}, { S47 }, -1,
          NIST_TRYING },
        { "the request after the end raises nothing", "BYE", "TCP", 200,
          { { 100, SCN_RECV, scn_request("BYE", "TCP") } }, 200, { 0 }, { S42, S51 }, 1,
          NIST_TERMINATED },
    };
    return cases;
}

class NistTest : public MachineTest {};

TEST_F(NistTest, Scenarios)
{
    for (const nist_case &c : nist_cases()) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string first = c.first_status ? rsp(c.first_status, c.method, c.proto) : "";
        scenario_result r = run({ KSIP_NIST, scn_request(c.method, c.proto), first, c.steps, c.end_ms });
        // Checked for every row, including those with a kill_ms of -1, where it tells trying,
        // proceeding and completed apart.
        EXPECT_EQ(c.state, r.state);
        expect_scenario(r, c.send_ms, c.slots, c.kill_ms);
    }
}

TEST_F(NistTest, FailedSends)
{
    // The first row expects the send callback's own result, 4, to be passed on as the error. In
    // the second that result is 0, so the -1 comes from the response having no Via to send it by.
    static const struct { const char *name; int send_result; const char *answer; int error; } cases[] = {
        { "send refused", 4, "SIP/2.0 200 OK\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-t1\n"
                             "From: <sip:a@h>;tag=a1\nTo: <sip:b@h>;tag=b\nCall-ID: c1@10.0.0.1\n"
                             "CSeq: 1 BYE\n", 4 },
        { "response without Via", 0, "SIP/2.0 200 OK\nFrom: <sip:a@h>;tag=a1\nTo: <sip:b@h>;tag=b\n"
                                     "Call-ID: c1@10.0.0.1\nCSeq: 1 BYE\n", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Has to be set before run(), since the answer goes out while run() is still going.
        fx.send_result = c.send_result;
        scenario_result r = run({ KSIP_NIST, scn_request("BYE"), c.answer, {}, 100 });
        EXPECT_EQ(NIST_TERMINATED, r.state);
        // The 200 raises no S51, because its send did not succeed.
        EXPECT_EQ((std::vector<int>{ S42 }), r.slots);
        auto errors = stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(KSIP_NIST, errors[0].slot);
        EXPECT_EQ(c.error, errors[0].error);
        EXPECT_EQ(1, r.kills);
    }
}

/* A response queued before the request has run finds no transition and is not sent. */
TEST_F(NistTest, ResponseBeforeRequestIsDropped)
{
    ksip_transaction *tr = receive(scn_request("BYE"));
    ASSERT_NE(nullptr, tr);
    // Takes the request off the queue unrun, so the answer queued next is the first event the
    // transaction sees. The test holds the event until it is queued again below.
    ksip_event *first = ksip_fifo_tryget(tr->event_queue);
    ASSERT_NE(nullptr, first);
    answer(tr, rsp(200));
    stack_fixture_execute(&fx);
    EXPECT_TRUE(stack_fixture_calls(&fx, STACK_SEND).empty());
    EXPECT_EQ(NIST_NEW, tr->state);
    ksip_transaction_add_event(tr, first);
    stack_fixture_execute(&fx);
    // Trying rather than completed: the early 200 was used up in the first pass and is not kept
    // for when the request has run.
    EXPECT_EQ(NIST_TRYING, tr->state);
}

}  // namespace
