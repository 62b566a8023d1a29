/* CANCEL, BYE, INFO and OPTIONS received in the test process: which call they end or reach,
 * the answers on both transactions, the events, the missed-call record in each handset
 * dialect, DTMF and waiting-call orders from INFO bodies and telephone-event payloads, and
 * transfer sessions whose calls end. */
#include <gtest/gtest.h>

#include "incoming_fixture.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "incoming/nist_in.h"
#include "sipparser/ksip_message.h"

PROCESS_TESTS(MissedCall);

namespace {

using ints = std::vector<int>;
using texts = std::vector<std::string>;

/* ---------------------------------------------------------------- CANCEL */

TEST_F(IncomingTest, CancelMatchingNoCall)
{
    begin();
    call_leg leg("ghost");
    EXPECT_EQ((ints{ 481 }), statuses(cancel(leg)));
    EXPECT_TRUE(events().empty());
}

/* The ringing call: 200 to the CANCEL and 487 to the INVITE, both with the 180's tag; the line
 * machine hears of it first, then the call and its gateway session are gone. */
TEST_F(IncomingTest, CancelOfTheRingingCall)
{
    begin();
    line *l = line_n(1);
    call_leg leg("ringing");
    auto rung = invite(leg);
    ASSERT_EQ((ints{ 100, 180 }), statuses(rung));
    l->state = LS_RINGING;
    events();
    auto got = cancel(leg);
    ASSERT_EQ((ints{ 200, 487 }), statuses(got));
    EXPECT_EQ("1 CANCEL", got[0].header("CSeq"));
    EXPECT_EQ("1 INVITE", got[1].header("CSeq"));
    EXPECT_EQ(rung[1].to_tag(), got[0].to_tag());
    EXPECT_EQ(rung[1].to_tag(), got[1].to_tag());
    EXPECT_EQ((std::vector<seen_event>{ { LNE_CALL_END, LS_RINGING, 1 } }), events());
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, account()->main_contact->i_call);
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
        return mgw_peer_events(&gateway, "close").size() == 1;
    }));
}

struct missed_case {
    const char *name;
    std::vector<std::string> options;
    const char *number;          /* the number called */
    texts records;               /* what the handset gets, apart from "T_OB_DTMF 0" */
    const char *ccp_part;        /* or a CCP message holding this */
};

const missed_case missed_cases[] = {
    { "ShortWithAccounts", { "--mul-svr" }, "1001", { "CDR I #11000 \"Peer\" 0 0" }, nullptr },
    { "Short", {}, "1001", { "CDR I 1000 \"Peer\" 0 0" }, nullptr },
    { "ShortWithoutOurNumber", { "--p2p" }, "5555", {}, nullptr },
    { "Older", { "--oldui" }, "1001", {}, nullptr },
    { "Ccp", { "--newui" }, "1001", {}, "info-type: CDR\ndirection: IN\nnumber: 1000\nname: Peer\n" },
};

struct MissedCall : IncomingTest, ::testing::WithParamInterface<missed_case> {};

/* A waiting call cancelled is a missed call: the handset keeps a record of it, in the form of
 * its dialect, and the line shows its pending calls again. */
TEST_P(MissedCall, RecordedByDialect)
{
    const missed_case &k = GetParam();
    begin(k.options);
    account()->i_id = 2;
    line *l = line_n(1);
    l->state = LS_CONNECTED;
    call_leg leg("missed", k.number);
    ASSERT_EQ((ints{ 100, 180 }), statuses(invite(leg)));
    ASSERT_EQ(1, l->pending_calls.count);
    events();
    ui_texts();
    EXPECT_EQ((ints{ 200, 487 }), statuses(cancel(leg)));
    texts got = ui_texts();
    if (k.ccp_part) {
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(0u, got[0].find("INFO CCP/1.0\n")) << got[0];
        EXPECT_NE(std::string::npos, got[0].find(k.ccp_part)) << got[0];
    } else {
        EXPECT_EQ(k.records, got);
    }
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ((std::vector<seen_event>{ { LNE_REFRESH, LS_CONNECTED, 1 } }), events());
}

INSTANTIATE_TEST_SUITE_P(Incoming, MissedCall, ::testing::ValuesIn(missed_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---------------------------------------------------------------- BYE */

TEST_F(IncomingTest, ByeOfTheCurrentCall)
{
    begin();
    line *l = line_n(1);
    call_leg leg("talk");
    invite(leg);
    l->state = LS_CONNECTED;
    events();
    leg.cseq = 2;
    EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", leg))));
    EXPECT_EQ((std::vector<seen_event>{ { LNE_CALL_END, LS_CONNECTED, 1 } }), events());
    EXPECT_NE(nullptr, l->call);              /* the line machine releases it */
    release(l);
}

/* A waiting call the peer hangs up is gone; a held call while the line holds stays listed,
 * only its gateway session closed.  Both make the line show its pending calls again. */
TEST_F(IncomingTest, ByeOfWaitingAndHeldCalls)
{
    begin();
    line *l = line_n(1);
    call_leg talk("talk"), waiting("waiting"), held("held");
    invite(talk);
    l->state = LS_CONNECTED;
    invite(waiting);
    ASSERT_EQ(1, l->pending_calls.count);
    events();

    waiting.cseq = 2;
    EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", waiting))));
    EXPECT_EQ((std::vector<seen_event>{ { LNE_REFRESH, LS_CONNECTED, 1 } }), events());
    EXPECT_EQ(nullptr, find_call(l, "waiting"));

    invite(held);
    call *h = find_call(l, "held");
    ASSERT_NE(nullptr, h);
    h->pending = CALL_HELD;
    l->state = LS_HOLDING;
    events();
    held.cseq = 2;
    EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", held))));
    EXPECT_EQ((std::vector<seen_event>{ { LNE_REFRESH, LS_HOLDING, 1 } }), events());
    EXPECT_EQ(h, find_call(l, "held"));
    EXPECT_EQ(-1, h->session);
    EXPECT_EQ(find_call(l, "talk"), l->call);
}

TEST_F(IncomingTest, ByeMatchingNoCall)
{
    begin();
    call_leg leg("ghost");
    leg.to_tag = "gone";
    EXPECT_EQ((ints{ 481 }), statuses(exchange(request("BYE", leg))));
}

TEST_F(IncomingTest, ByeMatchingNoCallInProviderModeOne)
{
    begin({ "--pmode", "1" });
    call_leg leg("ghost");
    leg.to_tag = "gone";
    EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", leg))));
}

/* The calls of a transfer session end through the session's machine.  The first call, which
 * is also one of the line's calls, is released and taken off the line too: a line left
 * pointing at it would later release it a second time. */
TEST_F(IncomingTest, ByeEndsTheCallsOfATransferSession)
{
    for (bool first_is_current : { true, false }) {
        SCOPED_TRACE(first_is_current ? "first call current" : "first call held");
        begin();
        line *l = line_n(1);
        call_leg first("first"), second("second");
        invite(first);
        l->state = LS_CONNECTED;
        invite(second);                     /* waits on the busy line */
        call *c1 = find_call(l, "first"), *c2 = find_call(l, "second");
        ASSERT_NE(nullptr, c1);
        ASSERT_NE(nullptr, c2);
        klist_remove_get(&l->pending_calls, c2, call_simple_cmp);
        if (!first_is_current) {            /* the referrer's first call is the held one */
            l->call = c2;
            c1->pending = CALL_HELD;
            klist_push_back(&l->pending_calls, c1);
        }
        ct_session *s = ct_session_create(l);
        s->role = CT_ROLE_REFERRER;
        s->state = CTS_WAITING_NOTIFY;
        s->first_call = c1;
        s->second_call = first_is_current ? c2 : nullptr;
        klist_push_back(&l->ct_sessions, s);
        events();

        first.cseq = 2;
        EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", first))));
        EXPECT_EQ(nullptr, s->first_call);
        EXPECT_EQ(CTS_ENDED, s->state);
        EXPECT_EQ(nullptr, find_call(l, "first"));
        EXPECT_TRUE(events().empty());      /* a session call is no line event */
        if (first_is_current) {
            EXPECT_EQ(nullptr, l->call);
        } else {
            EXPECT_EQ(c2, l->call);
            EXPECT_EQ(0, l->pending_calls.count);
        }
        TearDown();                         /* a fresh application for the next round */
        SetUp();
    }
}

TEST_F(IncomingTest, ByeOfTheSecondCallGoesToTheSession)
{
    begin();
    line *l = line_n(1);
    call_leg first("first"), second("second");
    invite(first);
    l->state = LS_CONNECTED;
    invite(second);
    call *c2 = find_call(l, "second");
    klist_remove_get(&l->pending_calls, c2, call_simple_cmp);
    ct_session *s = ct_session_create(l);
    s->role = CT_ROLE_REFERRER;
    s->state = CTS_WAITING_NOTIFY;
    s->first_call = l->call;
    l->call = nullptr;
    s->second_call = c2;
    klist_push_back(&l->ct_sessions, s);
    second.cseq = 2;
    EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", second))));
    EXPECT_EQ(nullptr, s->second_call);     /* the session's handler released it */
    EXPECT_NE(nullptr, s->first_call);
    EXPECT_EQ(CTS_WAITING_NOTIFY, s->state);
}

/* ---------------------------------------------------------------- INFO */

std::string bytes(std::initializer_list<int> b)
{
    std::string out;
    for (int v : b)
        out += (char)v;
    return out;
}

struct info_case {
    const char *name;
    const char *type;
    std::string body;
    texts ui;
};

/* Text bodies give the first order they hold; a telephone-event payload gives the digit it
 * names, or nothing when it names none. */
const info_case info_cases[] = {
    { "SignalAndDuration", "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", { "DTMF 5" } },
    { "BlankAfterEquals", "application/dtmf-relay", "Signal= 1\r\nDuration=160\r\n", { "DTMF 1" } },
    { "SignalOnALaterLine", "application/dtmf-relay", "Duration=160\r\n  Signal=#\r\n", { "DTMF #" } },
    { "BareLineFeeds", "application/dtmf-relay", "Duration=160\nSignal=9\n", { "DTMF 9" } },
    { "AnyCase", "application/dtmf-relay", "SIGNAL=*\r\n", { "DTMF *" } },
    { "SignalWithoutValue", "application/dtmf-relay", "Signal=\r\nDuration=160\r\n", {} },
    { "CallingNumber", "text/plain", "Calling-Number: 2002\r\n", { "SCRI 2002 pending" } },
    { "StopWaitingTone", "text/plain", "stop CallWaitingTone\r\n", { "SCRI" } },
    { "NothingKnown", "text/plain", "hello\r\n", {} },
    { "EventDigit", "audio/telephone-event", bytes({ 5, 0x8a, 0, 160 }), { "DTMF 5" } },
    { "EventZero", "audio/telephone-event", bytes({ 0, 0x8a, 0, 160 }), { "DTMF 0" } },
    { "EventStar", "audio/telephone-event", bytes({ 10, 0x0a, 0, 160 }), { "DTMF *" } },
    { "EventPound", "audio/telephone-event", bytes({ 11, 0x0a, 0, 160 }), { "DTMF #" } },
    { "EventA", "audio/telephone-event", bytes({ 12, 0x0a, 0, 160 }), { "DTMF A" } },
    { "EventD", "audio/telephone-event", bytes({ 15, 0x0a, 0, 160 }), { "DTMF D" } },
    { "EventNoDigit", "audio/telephone-event", bytes({ 16, 0x0a, 0, 160 }), {} },
    { "EventWithoutPayload", "audio/telephone-event", "", {} },
};

TEST_F(IncomingTest, InfoOrders)
{
    begin();
    call_leg leg("info");
    invite(leg);
    ui_texts();
    events();
    for (const info_case &k : info_cases) {
        SCOPED_TRACE(k.name);
        leg.cseq++;
        std::string text = request("INFO", leg, "", k.body, k.type);
        if (k.body.empty())                   /* a Content-Type without a body */
            text.insert(text.find("Content-Length"), std::string("Content-Type: ") + k.type + "\r\n");
        EXPECT_EQ((ints{ 200 }), statuses(exchange(text)));
        EXPECT_EQ(k.ui, ui_texts());
    }
    EXPECT_TRUE(events().empty());
}

/* Every telephone-event INFO gives its own digit, however many come. */
TEST_F(IncomingTest, RepeatedEventInfosRepeatTheDigit)
{
    begin();
    call_leg leg("events");
    invite(leg);
    ui_texts();
    for (int n = 0; n < 3; n++) {
        leg.cseq++;
        exchange(request("INFO", leg, "", bytes({ 7, 0x8a, 0, 160 }), "audio/telephone-event"));
    }
    EXPECT_EQ((texts{ "DTMF 7", "DTMF 7", "DTMF 7" }), ui_texts());
}

TEST_F(IncomingTest, InfoOutsideACall)
{
    begin();
    call_leg leg("nocall");
    leg.to_tag = "none";
    EXPECT_EQ((ints{ 481 }), statuses(exchange(request("INFO", leg, "", "Signal=5\r\n", "application/dtmf-relay"))));
    EXPECT_TRUE(ui_texts().empty());
}

/* ---------------------------------------------------------------- OPTIONS */

TEST_F(IncomingTest, OptionsForOurNumbersOnly)
{
    begin();
    struct { const char *number; int status; bool contact; } cases[] = {
        { "1001", 200, true },
        { "9999", 404, false },
        { "", 400, false },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.number);
        call_leg leg(std::string("opt") + k.number, k.number);
        std::string text = request("OPTIONS", leg);
        for (size_t at; !*k.number && (at = text.find("sip:@")) != std::string::npos;)
            text.replace(at, 5, "sip:");
        auto got = exchange(text);
        ASSERT_EQ((ints{ k.status }), statuses(got));
        EXPECT_FALSE(got[0].to_tag().empty());
        EXPECT_EQ("0", got[0].header("Content-Length"));
        if (k.contact) {
            EXPECT_EQ("<sip:1001@127.0.0.1:" + std::to_string(sip_port) + ">", got[0].header("Contact"));
            EXPECT_EQ("INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE",
                      got[0].header("Allow"));
        } else {
            EXPECT_EQ("", got[0].header("Contact"));
        }
    }
}

/* ---------------------------------------------------------------- the Event a request names */

TEST(GetHeaderByName, EventPackages)
{
    struct { const char *header; int want; } cases[] = {
        { "Event: refer\n", HEADER_EVENT_REFER },
        { "Event: REFER;id=93\n", HEADER_EVENT_REFER },
        { "event: message-summary\n", HEADER_EVENT_MESSAGE_SUMMARY },
        { "Event: presence\n", HEADER_EVENT_OTHER },
        { "Event: referral\n", HEADER_EVENT_OTHER },
        { "", HEADER_EVENT_OTHER },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.header);
        ksip_message *sip = test_sip(std::string("NOTIFY sip:1001@127.0.0.1 SIP/2.0\n"
                                                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\n"
                                                 "From: <sip:2@127.0.0.1>;tag=a\nTo: <sip:1001@127.0.0.1>;tag=b\n"
                                                 "Call-ID: n1\nCSeq: 1 NOTIFY\n") +
                                     k.header + "Content-Length: 0\n\n");
        ASSERT_NE(nullptr, sip);
        EXPECT_EQ(k.want, get_header_byname(sip, "Event"));
        ksip_message_free(sip);
    }
}

}  // namespace
