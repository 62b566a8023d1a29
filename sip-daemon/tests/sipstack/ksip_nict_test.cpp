/*
 * Drives the non-INVITE client transaction with scripted traffic and checks when it sends, which
 * message callbacks it raises and when it is killed. Most tests give run() a request, timed steps
 * and an end time in milliseconds, then compare the recorded calls with the expected ones. The
 * failed-retransmission test steps the transaction by hand instead, because it has to change the
 * send result halfway. The table loops call fresh() before each row, so that a row is judged on
 * its own calls.
 */
#include <gtest/gtest.h>

#include "sipstack/ksip_defaults.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_nict.h"
#include "sipstack/ksip_transaction.h"
#include "machine_fixture.h"

namespace {

enum {
    S24 = KSIP_NICT_REGISTER_SENT, S32 = KSIP_NICT_REQUEST_SENT_AGAIN,
    S33 = KSIP_NICT_STATUS_1XX_RECEIVED, S34 = KSIP_NICT_STATUS_2XX_RECEIVED,
    S36 = KSIP_NICT_STATUS_3XX_RECEIVED, S37 = KSIP_NICT_STATUS_4XX_RECEIVED,
    S38 = KSIP_NICT_STATUS_5XX_RECEIVED, S39 = KSIP_NICT_STATUS_6XX_RECEIVED,
};

std::string rsp(int status, const char *proto = "UDP") { return scn_response(status, "REGISTER", proto); }

struct nict_case {
    const char                *name;
    const char                *proto;
    std::vector<scenario_step> steps;
    int64_t                    end_ms;
    std::vector<int64_t>       send_ms;
    std::vector<int>           slots;
    // -1 marks the rows whose end_ms comes before the transaction ends, such as a final response
    // at 10 with the run stopped at 20.
    int64_t                    kill_ms;
};

const std::vector<nict_case> &nict_cases()
{
    // Over UDP timer E waits 500, 1000, 2000 and then 4000 ms each time, giving sends at 0, 500,
    // 1500, 3500, 7500 and so on until F at 32000. A 1xx at 700 leaves the send due at 1500 alone,
    // but the next wait is 4000 at once, hence 5500. K runs 5000 ms from the first final response:
    // a 200 at 300 ends at 5300, and its repeat at 2000 does not move that. Over TCP K is 0, and
    // the end shows at 101 because a timer fires only past its deadline.
    static const std::vector<nict_case> cases = {
        { "no answer over UDP: E doubles up to T2, then F", "UDP", {}, 33000,
          { 0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500 },
          { S24, S32, S32, S32, S32, S32, S32, S32, S32, S32, S32 }, 32000 },
        { "no answer over TCP: one send, then F", "TCP", {}, 33000, { 0 }, { S24 }, 32000 },
        { "100 then 200; a repeated 200 within K is swallowed", "UDP",
          { { 100, SCN_RECV, rsp(100) }, { 300, SCN_RECV, rsp(200) },
            { 2000, SCN_RECV, rsp(200) } },
          6000, { 0 }, { S24, S33, S34 }, 5300 },
        { "1xx does not stop E: it goes on every 4 s until F", "UDP",
          { { 700, SCN_RECV, rsp(100) } }, 33000,
          { 0, 500, 1500, 5500, 9500, 13500, 17500, 21500, 25500, 29500 },
          { S24, S32, S33, S32, S32, S32, S32, S32, S32, S32, S32 }, 32000 },
        { "final response over TCP: K of 0 ms", "TCP", { { 100, SCN_RECV, rsp(200, "TCP") } }, 1000,
          { 0 }, { S24, S34 }, 101 },
        { "a late response after the end raises nothing", "UDP",
          { { 100, SCN_RECV, rsp(404) }, { 5200, SCN_RECV, rsp(404) } }, 6000, { 0 },
          { S24, S37 }, 5100 },
        { "status 299 is a 2xx", "UDP", { { 10, SCN_RECV, rsp(299) } }, 20, { 0 }, { S24, S34 }, -1 },
        { "status 302", "UDP", { { 10, SCN_RECV, rsp(302) } }, 20, { 0 }, { S24, S36 }, -1 },
        { "status 503", "UDP", { { 10, SCN_RECV, rsp(503) } }, 20, { 0 }, { S24, S38 }, -1 },
        { "status 700 counts with 6xx", "UDP", { { 10, SCN_RECV, rsp(700) } }, 20, { 0 },
          { S24, S39 }, -1 },
        { "a response to another method is not ours", "UDP",
          { { 10, SCN_RECV, scn_response(200, "OPTIONS") } }, 20, { 0 }, { S24 }, -1 },
    };
    return cases;
}

class NictTest : public MachineTest {};

TEST_F(NictTest, Scenarios)
{
    for (const nict_case &c : nict_cases()) {
        SCOPED_TRACE(c.name);
        fresh();
        scenario_result r = run({ KSIP_NICT, scn_request("REGISTER", c.proto), "", c.steps, c.end_ms });
        if (expect_scenario(r, c.send_ms, c.slots, c.kill_ms)) {
            EXPECT_EQ(NICT_TERMINATED, r.state);
        }
    }
}

/* With T2 at 8 s the trying intervals grow to 8 s; once a 1xx has come they are 4 s.  The
 * interval armed before the 1xx still runs out first. */
TEST_F(NictTest, ConfiguredT2AndTimerF)
{
    // These are globals, so they are put back straight after the run; otherwise later tests would
    // run with the longer timers.
    int t2 = retransmit_t2, f = non_invite_ts_exp;
    retransmit_t2 = 8000;
    non_invite_ts_exp = 40000;
    // E is armed at 15500 for 23500 when the 100 comes at 16000. That wait runs out unchanged,
    // then the step is 4000: 27500, 31500, 35500, 39500, with F at 40000.
    scenario_result r = run({ KSIP_NICT, scn_request("OPTIONS"), "",
                              { { 16000, SCN_RECV, scn_response(100, "OPTIONS") } }, 41000 });
    retransmit_t2 = t2;
    non_invite_ts_exp = f;
    EXPECT_TRUE(near_times({ 0, 500, 1500, 3500, 7500, 15500, 23500, 27500, 31500, 35500, 39500 },
                           r.send_ms));
    EXPECT_TRUE(near_times({ 40000 }, { r.kill_ms }, 2));
}

TEST_F(NictTest, SlotByMethod)
{
    // REGISTERX shares the REGISTER slot while lower-case register counts as unknown: the
    // comparison is case-sensitive but does not need the whole name to be equal.
    static const struct { const char *method; int slot; } cases[] = {
        { "REGISTER", KSIP_NICT_REGISTER_SENT },   { "REGISTERX", KSIP_NICT_REGISTER_SENT },
        { "BYE", KSIP_NICT_BYE_SENT },             { "OPTIONS", KSIP_NICT_OPTIONS_SENT },
        { "INFO", KSIP_NICT_INFO_SENT },           { "CANCEL", KSIP_NICT_CANCEL_SENT },
        { "NOTIFY", KSIP_NICT_NOTIFY_SENT },       { "SUBSCRIBE", KSIP_NICT_SUBSCRIBE_SENT },
        { "MESSAGE", KSIP_NICT_UNKNOWN_REQUEST_SENT }, { "REFER", KSIP_NICT_UNKNOWN_REQUEST_SENT },
        { "register", KSIP_NICT_UNKNOWN_REQUEST_SENT },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        fresh();
        scenario_result r = run({ KSIP_NICT, scn_request(c.method), "", {}, 0 });
        EXPECT_EQ((std::vector<int>{ c.slot }), r.slots);
        EXPECT_EQ(NICT_TRYING, r.state);
    }
}

/* The request goes to its first Route, loose or strict; without one the send callback
 * chooses.  The destination stays for the retransmissions. */
TEST_F(NictTest, Destination)
{
    static const struct { const char *extra; bool host_null; const char *host; int port; } cases[] = {
        { "", true, "", 5060 },
        { "Route: <sip:proxy.example:5070;lr>\nRoute: <sip:other.example>\n", false, "proxy.example", 5070 },
        { "Route: <sip:10.1.1.1>\n", false, "10.1.1.1", 5060 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra);
        fresh();
        // 600 ms covers the first send and timer E's first retransmission at 500, hence two sends
        // below.
        run({ KSIP_NICT, scn_request("BYE", "UDP", 2, c.extra), "", {}, 600 });
        auto sends = stack_fixture_calls(&fx, STACK_SEND);
        ASSERT_EQ(2u, sends.size());
        for (const auto &s : sends) {
            EXPECT_EQ(c.host_null, s.host_null);
            EXPECT_EQ(c.host, s.host);
            EXPECT_EQ(c.port, s.port);
        }
    }
}

TEST_F(NictTest, FailedRetransmissionEndsTheTransaction)
{
    ksip_transaction *tr = start(KSIP_NICT, scn_request("REGISTER"));
    stack_fixture_execute(&fx);
    // Set after the first pass, so the request itself goes out and only its retransmission fails.
    fx.send_result = 9;
    for (int i = 0; i < 2000; i++)
        tick();
    EXPECT_EQ(NICT_TERMINATED, tr->state);
    // S32 is absent: a failed retransmission raises the transport error callback, not the
    // sent-again one.
    EXPECT_EQ((std::vector<int>{ S24 }), stack_fixture_slots(&fx));
    auto errors = stack_fixture_calls(&fx, STACK_TRANSPORT_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(KSIP_NICT, errors[0].slot);
    EXPECT_EQ(9, errors[0].error);
    EXPECT_EQ(1, stack_fixture_kills(&fx, tr->transaction_id));
    EXPECT_EQ(2u, stack_fixture_calls(&fx, STACK_SEND).size());
}

/* On time-out the last 1xx is still there for the application to look at. */
TEST_F(NictTest, TimeoutKeepsLastProvisional)
{
    scenario_result r = run({ KSIP_NICT, scn_request("REGISTER"), "",
                              { { 100, SCN_RECV, rsp(100) } }, 33000 });
    ASSERT_EQ(1, r.kills);
    // The ended transaction is still in the stack's list after its kill callback, so its last
    // response can be read there.
    ksip_transaction *tr = static_cast<ksip_transaction *>(ksip_list_get(fx.stack->nict_transactions, 0));
    ASSERT_NE(nullptr, tr->last_response);
    EXPECT_EQ(100, tr->last_response->status_code);
}

}  // namespace
