/*
 * The rows of a ringing incoming call and of a held call offered back: answering (sipp calls
 * and checks the 200), declining, do not disturb, the caller giving up, nobody answering, and
 * what each dialect hears.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ptime.h"
#include "machine_fixture.h"
#include "agent/call.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "agent/alias.h"
#include "runtime/switches.h"

PROCESS_TESTS(MachineCalls);

namespace {

const Texts gone_short = { "ss", "idle", "SCRI", "LED:OFF", "CDR I 2002 \"\" 0 0" };

/* Every way a ringing call ends without an answer: the line is idle, the call released and
 * no ringing timer is left to end the next call. */
TEST_F(MachineLine, RingingCallEnds)
{
    const struct {
        const char *name;
        int dialect;
        const char *text;       /* from the handset, or NULL: the event */
        int event, state;
        Texts want;
    } cases[] = {
        { "declined", 0, "hu", 0, LS_RINGING, gone_short },
        { "declined", 1, "hu", 0, LS_RINGING, { "hu" } },
        { "do not disturb", 0, "DND", 0, LS_RINGING, gone_short },
        { "caller gave up", 0, nullptr, LNE_CALL_END, LS_RINGING, gone_short },
        { "caller gave up", 1, nullptr, LNE_CALL_END, LS_RINGING, { "hu" } },
        { "nobody answered", 0, nullptr, LNE_LOCAL_TIMEOUT, LS_RINGING, gone_short },
        { "nobody answered", 1, nullptr, LNE_LOCAL_TIMEOUT, LS_RINGING, { "ss" } },
        { "offered back, declined", 0, "hu", 0, LS_RETRIEVING, gone_short },
        { "offered back, caller gone", 0, nullptr, LNE_CALL_END, LS_RETRIEVING, gone_short },
        { "offered back, not taken", 0, nullptr, LNE_LOCAL_TIMEOUT, LS_RETRIEVING,
          { "ss", "idle", "SCRI", "LED:OFF" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " D" + std::to_string(c.dialect));
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        l->state = LS_IDLE;
        incoming();
        ASSERT_EQ(0, line_event(l, c.state == LS_RINGING ? LNE_CALL_IN : LNE_RETRIEVE));
        ASSERT_EQ(c.state, l->state);
        texts();
        if (c.text)
            line_says(l, c.text);
        else
            line_event(l, c.event);
        EXPECT_EQ(LS_IDLE, l->state);
        EXPECT_EQ(nullptr, l->call);
        EXPECT_EQ(c.want, texts());
        EXPECT_FALSE(armed_now(line_incoming_call_noresponse_timeout));
        EXPECT_FALSE(armed_now(line_incoming_call_noanswer_forward));
    }
}

/* CCP: the call record is an INFO message, then the STATE of idle with the pending report. */
TEST_F(MachineLine, DeclinedInTheCcpDialect)
{
    gi_old_ui = 2;
    handset_dialect_choose();
    l->state = LS_IDLE;
    incoming();
    line_event(l, LNE_CALL_IN);
    texts();
    line_says(l, "DND");
    Texts t = texts();
    ASSERT_EQ(2u, t.size());
    char cdr[UI_CCP_MAX];
    build_cdr(cdr, "IN", "2002", "", 0, 0);
    EXPECT_EQ(cdr, t[0]);
    EXPECT_EQ(ccp_state(LS_IDLE, "pending: \n"), t[1]);
}

/* 180000 ms of ringing (the default) ends the call as unanswered. */
TEST_F(MachineLine, UnansweredAfterItsTime)
{
    l->state = LS_IDLE;
    incoming();
    line_event(l, LNE_CALL_IN);
    texts();
    advance(unanswer_exp - 10);
    EXPECT_EQ(LS_RINGING, l->state);
    advance(20);
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(gone_short, texts());
}

/* The forward timer hands the call on; the line is free again whatever the redirection did. */
TEST_F(MachineLine, ForwardedWhenUnanswered)
{
    alias *a = account(0);
    a->i_forward_type = 3;
    free(a->s_forward_number);
    a->s_forward_number = strdup("3003");
    l->alias = a;
    a->i_call_waiting = 1;
    l->state = LS_IDLE;
    incoming();
    line_event(l, LNE_CALL_IN);
    texts();
    advance(unanswer_fw_exp + 1);
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(gone_short, texts());
}

/* The user takes the offered-back call: it goes on with its time so far, and a tone tells
 * the user it is the held call 500 ms later. */
TEST_F(MachineLine, OfferedBackCallTaken)
{
    l->state = LS_IDLE;
    incoming()->start_time = ptime_seconds() - 42;
    line_event(l, LNE_RETRIEVE);
    texts();
    line_says(l, "hd");
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ((Texts{ "dial", "ss", "callstate 2002,,42", "SCRI", "LED:OFF" }), texts());
    EXPECT_FALSE(armed_now(line_incoming_call_noresponse_timeout));
    advance(LINE_INDICATION_TONE_MS + 1);
    EXPECT_EQ((Texts{ "tonef5" }), texts());
    line_release_call(l);
}

/* ---------------------------------------------------------------- with a caller */

/* sipp calls; "hd" answers with 200 and the SDP answer, the voice is set up on the gateway,
 * and "hu" later hangs up with BYE. */
TEST_F(MachineCalls, IncomingCallAnsweredAndHungUp)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    a->i_call_waiting = 1;
    l->state = LS_IDLE;
    sipp_peer &far = far_end("uac_answered.xml", { "127.0.0.1:" + std::to_string(sip_port) });
    ASSERT_NE(nullptr, ring_in(far));
    EXPECT_EQ((Texts{ "ci(2002,Peer)", "rg1" }), texts());
    mg_new();
    size_t s0 = sent.size();
    say("hd");
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ((Texts{ "ss", "CONNECTED", "callstate 2002,Peer,0", "SCRI", "LED:OFF" }), texts());
    EXPECT_NE(nullptr, wait_sent([](const datagram &d) { return d.status() == 200; }, s0));
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "7 on 1", "5 te 101" }), mg_new());
    EXPECT_NE(nullptr, wait_got([](const datagram &d) { return d.method() == "ACK"; }));
    s0 = sent.size();
    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_NE(nullptr, sent_request("BYE", s0));
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* Declined, do not disturb, nobody answering: each caller gets its status on the wire. */
TEST_F(MachineCalls, IncomingCallNotAnswered)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    const struct {
        const char *scenario, *text;    /* text NULL: the ringing time runs out */
        int status;
    } cases[] = {
        { "uac_declined.xml", "hu", 486 },
        { "uac_dnd.xml", "DND", 480 },
        { "uac_unanswered.xml", nullptr, 408 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        l->state = LS_IDLE;
        sipp_peer &far = far_end(c.scenario, { "127.0.0.1:" + std::to_string(sip_port) });
        ASSERT_NE(nullptr, ring_in(far));
        size_t s0 = sent.size();
        if (c.text)
            say(c.text);
        else
            advance(unanswer_exp + 1);
        EXPECT_EQ(LS_IDLE, l->state);
        EXPECT_EQ(nullptr, l->call);
        EXPECT_NE(nullptr, wait_sent([&](const datagram &d) { return d.status() == c.status; }, s0));
        EXPECT_EQ(0, finish(far)) << far.report();
        texts();
    }
}

}  // namespace

namespace {

/* A call that waits behind a ringing one is never left waiting for good: declined the ringing
 * call, the waiting one rings the line as a new call; behind an answered call it gets the
 * no-answer time of a ringing call and then 408. */
TEST_F(MachineCalls, WaitingCallRingsOnceTheLineIsFree)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    a->i_call_waiting = 1;
    l->state = LS_IDLE;
    std::string at = "127.0.0.1:" + std::to_string(sip_port);
    sipp_peer &first = far_end("uac_declined.xml", { at });
    call *ringing = ring_in(first);
    ASSERT_NE(nullptr, ringing);
    sipp_peer &second = far_end("uac_declined.xml", { at });
    ASSERT_TRUE(pump_until([&] { return l->pending_calls.count == 1; })) << second.report();
    auto *waiting = static_cast<call *>(klist_first(&l->pending_calls));
    texts();
    say("hu");
    advance(1);
    EXPECT_EQ(LS_RINGING, l->state);
    EXPECT_EQ(waiting, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    Texts t = texts();
    EXPECT_NE(t.end(), std::find(t.begin(), t.end(), "rg1")) << testing::PrintToString(t);
    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, finish(first)) << first.report();
    EXPECT_EQ(0, finish(second)) << second.report();
}

TEST_F(MachineCalls, WaitingCallEndsAfterTheRingingTime)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    a->i_call_waiting = 1;
    l->state = LS_IDLE;
    std::string at = "127.0.0.1:" + std::to_string(sip_port);
    sipp_peer &first = far_end("uac_answered.xml", { at });
    ASSERT_NE(nullptr, ring_in(first));
    say("hd");
    ASSERT_EQ(LS_CONNECTED, l->state);
    sipp_peer &second = far_end("uac_unanswered.xml", { at });
    ASSERT_TRUE(pump_until([&] { return l->pending_calls.count == 1; })) << second.report();
    size_t s0 = sent.size();
    advance(unanswer_exp - 1);
    EXPECT_EQ(nullptr, wait_sent([](const datagram &d) { return d.status() == 408; }, s0, 100));
    advance(2);
    EXPECT_NE(nullptr, wait_sent([](const datagram &d) { return d.status() == 408; }, s0));
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(0, finish(second)) << second.report();
    say("hu");
    EXPECT_EQ(0, finish(first)) << first.report();
}

}  // namespace
