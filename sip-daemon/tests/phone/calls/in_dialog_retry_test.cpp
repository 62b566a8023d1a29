/*
 * In-dialog requests that go out more than once, with the real stack and sipp as the far
 * end: a BYE whose kept credentials meet a stale nonce is answered again, and a dialog behind
 * a strict router sends every transmission of a request to the router.
 */
#include <gtest/gtest.h>

#include <string>

#include "calls_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/line.h"

PROCESS_TESTS(InDialogRetry);

namespace {

using InDialogRetry = CallsTest;

/* The INVITE was challenged and answered; at hang-up the proxy says that nonce went stale.
 * sipp checks that the BYE sent again answers the new nonce, and answers it. */
TEST_F(InDialogRetry, ByeMeetingAStaleNonceIsAnsweredAgain)
{
    sipp_peer &far = peer("uas_bye_stale_nonce.xml");
    add_account(0, far.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << far.report();
    l->call = nullptr;
    size_t g0 = got.size();
    ASSERT_EQ(0, phone_bye(&ph, c));
    EXPECT_NE(nullptr, got_response(407, "BYE", g0)) << far.report();
    EXPECT_NE(nullptr, got_response(200, "BYE", g0)) << far.report();
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* The stack retransmits the BYE while the router holds its answer back: every copy goes to
 * the router, each naming it as the Request-URI (sipp checks the first; the test sees where
 * each went). */
TEST_F(InDialogRetry, EveryRetransmissionGoesToTheStrictRouter)
{
    sipp_peer &far = peer("uas_strict_router.xml", { "-key", "target",
                                                     "127.0.0.1:" + std::to_string(sink_port) });
    add_account(0, far.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << far.report();
    l->call = nullptr;
    size_t s0 = sent.size(), g0 = got.size();
    ASSERT_EQ(0, phone_bye(&ph, c));
    ASSERT_NE(nullptr, sent_request("BYE", s0)) << far.report();
    for (int step : { 500, 1000, 2000 })          /* the stack's retransmission times */
        advance(step);
    int byes = 0;
    for (size_t i = s0; i < sent.size(); i++) {
        if (sent[i].method() != "BYE")
            continue;
        byes++;
        EXPECT_EQ(far.address(), sent[i].peer) << "transmission " << byes;
        EXPECT_EQ(0u, sent[i].bytes.find("BYE sip:" + far.address() + " SIP/2.0"))
            << sent[i].bytes;
    }
    EXPECT_LE(2, byes);
    EXPECT_NE(nullptr, got_response(200, "BYE", g0, 6000)) << far.report();
    EXPECT_EQ(0, finish(far)) << far.report();
}

}  // namespace
