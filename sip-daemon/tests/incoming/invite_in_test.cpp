/* A new incoming call in the test process: the line and account it lands on, forwarding,
 * replacement, call waiting and its limits, the caller's data, and the media and answer SDP,
 * each checked by what the caller, the handset, the gateway and the line machine get.  The
 * line machine's handlers are not all built: the recording table takes the events, and a test
 * puts a line into the state its case needs. */
#include <gtest/gtest.h>

#include <cstring>

#include "incoming_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/msg_lookup.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

PROCESS_TESTS(BusyLine);
PROCESS_TESTS(CallerData);
PROCESS_TESTS(Forwarding);
PROCESS_TESTS(LineChoice);
PROCESS_TESTS(IncomingTest);

namespace {

using ints = std::vector<int>;
using texts = std::vector<std::string>;

std::string own_contact(int port)
{
    return "<sip:1001@127.0.0.1:" + std::to_string(port) + ">";
}

/* ---------------------------------------------------------------- a call on a free line */

TEST_F(IncomingTest, NewCallRingsOnAFreeLine)
{
    begin();
    size_t m = mg_mark();
    call_leg leg("ring1");
    auto got = invite(leg);
    ASSERT_EQ((ints{ 100, 180 }), statuses(got));
    EXPECT_FALSE(got[0].to_tag().empty());
    EXPECT_EQ(got[0].to_tag(), got[1].to_tag());             /* one dialog from the 100 on */
    EXPECT_EQ(own_contact(sip_port), got[0].header("Contact"));
    EXPECT_EQ(own_contact(sip_port), got[1].header("Contact"));
    EXPECT_EQ("0", got[1].header("Content-Length"));        /* the answer waits for the 200 */

    line *l = line_n(1);
    EXPECT_EQ((std::vector<seen_event>{ { LNE_CALL_IN, LS_IDLE, 1 } }), events());
    call *c = l->call;
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, c->dialog);
    EXPECT_EQ(got[1].to_tag(), c->dialog->local_tag);
    EXPECT_EQ(transaction(KSIP_IST, 0), c->inv_trans);
    EXPECT_EQ(1, c->i_sdp_flag);
    EXPECT_NE(nullptr, c->remote_sdp);
    EXPECT_NE(nullptr, c->local_sdp);
    EXPECT_EQ(account(), c->alias);
    ASSERT_NE(nullptr, c->contact);
    EXPECT_EQ(1, c->contact->i_call);
    EXPECT_EQ(account(), l->alias);
    EXPECT_EQ(c->contact, account()->main_contact);
    EXPECT_EQ(1, l->ring_type);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ((texts{ "T_OB_DTMF 0" }), ui_texts());

    /* The channel opens towards the server until the answer gives the peer's address. */
    auto open = mg_requests(MG_OPEN_CHANNEL, m);
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ("127.0.0.1:" + std::to_string(peer_port), open[0].get("remote_rtcp"));
}

/* The line machine answers with phone_connect: the 200 carries the SDP made for the INVITE,
 * an answer to its offer or, for an INVITE without one, our own offer. */
TEST_F(IncomingTest, AnswerCarriesTheAnswerOrOurOffer)
{
    begin();
    struct { const char *id; std::string body; int sdp_flag; } cases[] = {
        { "with-offer", offer(), 1 },
        { "no-offer", "", 0 },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.id);
        line *l = line_n(1);
        l->state = LS_IDLE;
        call_leg leg(k.id);
        ASSERT_EQ((ints{ 100, 180 }), statuses(invite(leg, "", k.body)));
        ASSERT_NE(nullptr, l->call);
        EXPECT_EQ(k.sdp_flag, l->call->i_sdp_flag);
        EXPECT_EQ(k.sdp_flag == 1, l->call->remote_sdp != nullptr);
        l->state = LS_RINGING;
        ASSERT_EQ(0, phone_connect(&a.phone, l));
        pass(6);
        auto ok = received_on(caller, 500);
        ASSERT_EQ(1u, ok.size());
        sip_reply r{ ok[0] };
        EXPECT_EQ(200, r.status());
        EXPECT_EQ(leg.to_tag, r.to_tag());
        EXPECT_EQ("application/sdp", r.header("Content-Type"));
        std::string body = r.body();
        /* an answer with our port, or every codec of the line for the peer to choose from */
        EXPECT_EQ(k.sdp_flag ? "m=audio PORT RTP/AVP 0 8" : "m=audio PORT RTP/AVP 0 8 18 4 3",
                  audio_line(body)) << body;
        /* The peer ends it, so the next case finds the line free. */
        leg.cseq = 2;
        EXPECT_EQ((ints{ 200 }), statuses(exchange(request("BYE", leg))));
        EXPECT_EQ(LNE_CALL_END, events().back().event);
        release(l);
    }
}

/* ---------------------------------------------------------------- which line */

struct line_case {
    const char *name;
    std::vector<std::string> options;
    int  line1_state, line2_state;
    const char *uri_params;
    ints statuses;
    int  rings_on;         /* line that gets LNE_CALL_IN, 0 none */
    int  waits_on;         /* line the call waits on (LNE_REFRESH), 0 none */
};

/* Lines are listed highest number first, so "any idle line" is line 2 when both are. */
const line_case line_cases[] = {
    { "AnyIdle", {}, LS_IDLE, LS_IDLE, "", { 100, 180 }, 2, 0 },
    { "IdleInHeldCounts", {}, LS_IDLE_IN_HELD, LS_CONNECTED, "", { 100, 180 }, 1, 0 },
    { "DefaultLine", { "--df-line", "1" }, LS_IDLE, LS_IDLE, "", { 100, 180 }, 1, 0 },
    { "DefaultLineBusy", { "--df-line", "1" }, LS_CONNECTED, LS_IDLE, "", { 100, 180 }, 2, 0 },
    { "PortBeatsDefault", { "--df-line", "1" }, LS_IDLE, LS_IDLE, ";port=2", { 100, 180 }, 2, 0 },
    { "PortInHex", {}, LS_IDLE, LS_IDLE, ";port=0x1", { 100, 180 }, 1, 0 },
    { "PortBusy", {}, LS_IDLE, LS_CONNECTED, ";port=2", { 486 }, 0, 0 },
    { "PortNotThere", {}, LS_IDLE, LS_IDLE, ";port=3", { 403 }, 0, 0 },
    { "PortWithoutValueWaits", {}, LS_IDLE, LS_IDLE, ";port", { 100, 180 }, 0, 2 },
    { "AllBusyWaits", {}, LS_CONNECTED, LS_DIAL, "", { 100, 180 }, 0, 2 },
    { "DialCountsForUserType2", { "--user-type", "2" }, LS_CONNECTED, LS_DIAL, "", { 100, 180 }, 2, 0 },
    { "PeerToPeerTakesAnErrorIdleLine", { "--p2p" }, LS_CONNECTED, LS_IDLE_ERROR, "", { 100, 180 }, 2, 0 },
};

struct LineChoice : IncomingTest, ::testing::WithParamInterface<line_case> {};

TEST_P(LineChoice, Lands)
{
    const line_case &k = GetParam();
    begin(k.options, 2);
    line_n(1)->state = k.line1_state;
    line_n(2)->state = k.line2_state;
    call_leg leg("pick");
    EXPECT_EQ(k.statuses, statuses(invite(leg, "", offer(), k.uri_params)));
    std::vector<seen_event> want;
    if (k.rings_on)
        want.push_back({ LNE_CALL_IN, line_n(k.rings_on)->state, k.rings_on });
    if (k.waits_on)
        want.push_back({ LNE_REFRESH, line_n(k.waits_on)->state, k.waits_on });
    EXPECT_EQ(want, events());
    for (int n = 1; n <= 2; n++) {
        call *c = find_call(line_n(n), "pick");
        EXPECT_EQ(n == k.rings_on || n == k.waits_on, c != nullptr) << "line " << n;
        if (c) {
            EXPECT_EQ(n == k.waits_on ? CALL_WAITING : CALL_NOT_PENDING, c->pending);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Incoming, LineChoice, ::testing::ValuesIn(line_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(IncomingTest, UnknownNumberAndMissingUser)
{
    begin();
    call_leg stranger("nobody", "9999");
    EXPECT_EQ((ints{ 404 }), statuses(invite(stranger)));
    std::string no_user = request("INVITE", call_leg("nouser"), "", offer());
    no_user.replace(no_user.find("sip:1001@"), 9, "sip:");
    auto got = exchange(no_user);
    ASSERT_EQ((ints{ 400 }), statuses(got));
    EXPECT_FALSE(got[0].to_tag().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(nullptr, line_n(1)->call);
}

/* An INVITE whose To has a tag but matches no dialog is no new call: 400, and its answer
 * names the one tag the request gave (two tags would name no dialog). */
TEST_F(IncomingTest, ToTagWithoutDialog)
{
    begin();
    call_leg leg("tagged");
    leg.to_tag = "stale7";
    auto got = invite(leg);
    ASSERT_EQ((ints{ 400 }), statuses(got));
    std::string to = got[0].header("To");
    EXPECT_EQ(to.find(";tag="), to.rfind(";tag=")) << to;
    EXPECT_EQ("stale7", got[0].to_tag());
    EXPECT_EQ(nullptr, line_n(1)->call);
}

TEST_F(IncomingTest, PeerToPeerTakesAnyNumber)
{
    begin({ "--p2p" });
    call_leg leg("p2p", "5555");
    EXPECT_EQ((ints{ 100, 180 }), statuses(invite(leg)));
    ASSERT_NE(nullptr, line_n(1)->call);
    EXPECT_EQ(account(), line_n(1)->call->alias);
    EXPECT_EQ(klist_first(&account()->contacts), line_n(1)->call->contact);
}

/* ---------------------------------------------------------------- forwarding */

struct forward_case {
    const char *name;
    int  type;
    bool line_free;
    ints statuses;
};

const forward_case forward_cases[] = {
    { "Unconditional", 1, true, { 302 } },
    { "BusyWhenFree", 2, true, { 100, 180 } },
    { "BusyWhenBusy", 2, false, { 302 } },
    { "Type4WhenBusy", 4, false, { 302 } },
    { "NoAnswerRingsFirst", 3, true, { 100, 180 } },
};

struct Forwarding : IncomingTest, ::testing::WithParamInterface<forward_case> {};

TEST_P(Forwarding, ByType)
{
    const forward_case &k = GetParam();
    begin();
    alias *acc = account();
    acc->i_forward_type = k.type;
    free(acc->s_forward_number);
    acc->s_forward_number = strdup("7007");
    if (!k.line_free)
        line_n(1)->state = LS_CONNECTED;
    call_leg leg("fwd");
    auto got = invite(leg);
    ASSERT_EQ(k.statuses, statuses(got));
    if (got.back().status() == 302) {
        EXPECT_NE(std::string::npos, got[0].header("Contact").find("sip:7007@")) << got[0].text;
        EXPECT_FALSE(got[0].to_tag().empty());
        EXPECT_EQ(nullptr, find_call(line_n(1), "fwd"));
        EXPECT_TRUE(events().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Incoming, Forwarding, ::testing::ValuesIn(forward_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---------------------------------------------------------------- call waiting */

/* A group whose lines are gone (taken out for the test) has nowhere to ring or wait a call:
 * the INVITE is busy, without a call made, and OPTIONS is not answered for it. */
TEST_F(IncomingTest, GroupWithoutLines)
{
    begin();
    line *l = line_n(1);
    ASSERT_EQ(l, klist_remove_get(&group0()->lines, l, [](void *a, void *b) { return a == b ? 0 : -1; }));
    call_leg leg("nolines");
    EXPECT_EQ((ints{ 486 }), statuses(invite(leg)));
    call_leg ask("optnolines");
    EXPECT_EQ((ints{ 404 }), statuses(exchange(request("OPTIONS", ask))));
    klist_push_back(&group0()->lines, l);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
}

/* One waiting call per line: the second caller hears ringing, then busy under another tag,
 * and its call and gateway session are gone again. */
TEST_F(IncomingTest, SecondWaitingCallIsBusy)
{
    begin();
    line *l = line_n(1);
    call_leg first("talk");
    invite(first);
    l->state = LS_CONNECTED;
    events();
    ui_texts();

    call_leg waits("wait1");
    EXPECT_EQ((ints{ 100, 180 }), statuses(invite(waits)));
    EXPECT_EQ((std::vector<seen_event>{ { LNE_REFRESH, LS_CONNECTED, 1 } }), events());
    call *w = find_call(l, "wait1");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(CALL_WAITING, w->pending);
    EXPECT_EQ(find_call(l, "talk"), l->call);

    size_t m = mg_mark();
    call_leg second("wait2");
    auto got = invite(second);
    ASSERT_EQ((ints{ 100, 180, 486 }), statuses(got));
    EXPECT_NE(got[1].to_tag(), got[2].to_tag());
    EXPECT_EQ(nullptr, find_call(l, "wait2"));
    EXPECT_EQ(1, l->pending_calls.count);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(1u, mg_requests(MG_OPEN_CHANNEL, m).size());
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {   /* its session */
        return mgw_peer_events(&gateway, "close").size() == 1;
    }));
}

struct busy_case {
    const char *name;
    std::vector<std::string> options;
    int  call_waiting;     /* the account's switch */
    ints statuses;
};

const busy_case busy_cases[] = {
    { "NoWaitingForTheAccount", {}, 0, { 486 } },
    { "NoWaitingByDefault", { "--nowait" }, 0, { 486 } },
    { "ModeFiveRingsThenBusy", { "--mode", "5" }, 1, { 180, 486 } },
};

struct BusyLine : IncomingTest, ::testing::WithParamInterface<busy_case> {};

TEST_P(BusyLine, NoCallIsMade)
{
    const busy_case &k = GetParam();
    begin(k.options);
    account()->i_call_waiting = k.call_waiting;
    line_n(1)->state = LS_CONNECTED;
    size_t m = mg_mark();
    call_leg leg("busy");
    auto got = invite(leg);
    ASSERT_EQ(k.statuses, statuses(got));
    if (got.size() == 2) {
        EXPECT_NE(got[0].to_tag(), got[1].to_tag());
    }
    EXPECT_EQ(0, line_n(1)->pending_calls.count);
    EXPECT_EQ(nullptr, line_n(1)->call);
    EXPECT_TRUE(mg_requests(MG_OPEN_CHANNEL, m).empty());
    EXPECT_TRUE(events().empty());
}

INSTANTIATE_TEST_SUITE_P(Incoming, BusyLine, ::testing::ValuesIn(busy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Dispatch mode tells the handset directly, with the account number the handset counts. */
TEST_F(IncomingTest, DispatchReportsTheWaitingCall)
{
    begin({ "--dispatch" });
    account()->i_id = 3;
    line_n(1)->state = LS_CONNECTED;
    call_leg leg("disp");
    EXPECT_EQ((ints{ 100, 180 }), statuses(invite(leg)));
    EXPECT_EQ((texts{ "T_OB_DTMF 0", "PEND21000" }), ui_texts());
    EXPECT_TRUE(events().empty());
}

/* With pending calls listed per line, the limit is one waiting call per number of ours. */
TEST_F(IncomingTest, PendingPerNumber)
{
    begin({ "--pending-lbc" });
    contact *second = contact_create(account());
    second->s_dial_digits = strdup("1002");
    second->s_login = strdup("1002");
    second->s_password = strdup("pw1002");
    second->s_display_name = strdup("");
    second->i_index = 1;
    klist_push_back(&account()->contacts, second);
    line *l = line_n(1);
    l->state = LS_CONNECTED;

    call_leg w1("lbc1", "1001"), w2("lbc2", "1002"), w3("lbc3", "1001");
    EXPECT_EQ((ints{ 100, 180 }), statuses(invite(w1)));
    EXPECT_EQ((ints{ 100, 180 }), statuses(invite(w2)));        /* another number: waits too */
    EXPECT_EQ((ints{ 100, 180, 486 }), statuses(invite(w3)));   /* 1001 has one waiting */
    EXPECT_EQ(2, l->pending_calls.count);
    EXPECT_EQ(1, account()->main_contact->i_call);
}

/* ---------------------------------------------------------------- replacement */

std::string replaces(const call_leg &leg)
{
    return "Replaces: " + leg.call_id + ";to-tag=" + leg.to_tag + ";from-tag=" + leg.from_tag + "\n";
}

/* The current call is replaced at once: BYE to the old peer, the new call answered. */
TEST_F(IncomingTest, ReplacesTheCurrentCall)
{
    begin();
    line *l = line_n(1);
    call_leg old("old");
    invite(old);
    l->state = LS_CONNECTED;
    events();
    size_t m = mg_mark();

    call_leg fresh("new");
    auto got = invite(fresh, replaces(old));
    EXPECT_EQ((ints{ 100, 180, 200 }), statuses(got));
    EXPECT_EQ("application/sdp", got.back().header("Content-Type"));
    ASSERT_EQ(1u, stray.size());
    EXPECT_EQ(0u, stray[0].find("BYE ")) << stray[0];
    EXPECT_NE(std::string::npos, stray[0].find("Call-ID: old\r\n")) << stray[0];
    EXPECT_EQ(find_call(l, "new"), l->call);
    EXPECT_EQ(nullptr, find_call(l, "old"));
    EXPECT_GT(l->call->start_time, 0);
    EXPECT_EQ((std::vector<seen_event>{ { LNE_REFRESH, LS_CONNECTED, 1 } }), events());
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {   /* the old call's */
        return mgw_peer_events(&gateway, "close").size() == 1;
    }));
    EXPECT_EQ(1u, mg_requests(MG_OPEN_CHANNEL, m).size());
}

/* A Replaces must name a call by its Call-ID and both tags; one that names none is refused
 * and replaces nothing. */
TEST_F(IncomingTest, ReplacesNamingNoCallIsRefused)
{
    begin();
    line *l = line_n(1);
    call_leg old("keep");
    invite(old);
    l->state = LS_CONNECTED;
    events();
    call_leg wrong_tags = old, other_id = old, prefix = old;
    wrong_tags.to_tag = "nottheirs";
    other_id.call_id = "other";
    prefix.call_id = "kee";              /* the beginning of the Call-ID is not the Call-ID */
    for (const call_leg *named : { &wrong_tags, &other_id, &prefix }) {
        SCOPED_TRACE(replaces(*named));
        call_leg fresh("intruder" + named->call_id + named->to_tag);
        EXPECT_EQ((ints{ 481 }), statuses(invite(fresh, replaces(*named))));
    }
    EXPECT_TRUE(stray.empty());
    EXPECT_EQ(find_call(l, "keep"), l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_TRUE(events().empty());
}

/* A waiting call that is replaced gives its place to the new one, which waits there. */
TEST_F(IncomingTest, ReplacesAWaitingCall)
{
    begin();
    line *l = line_n(1);
    call_leg talk("talk"), waiting("waiting");
    invite(talk);
    l->state = LS_CONNECTED;
    invite(waiting);
    events();
    call_leg fresh("instead");
    EXPECT_EQ((ints{ 100, 180 }), statuses(invite(fresh, replaces(waiting))));
    ASSERT_EQ(1u, stray.size());
    EXPECT_NE(std::string::npos, stray[0].find("Call-ID: waiting\r\n")) << stray[0];
    EXPECT_EQ(nullptr, find_call(l, "waiting"));
    call *c = find_call(l, "instead");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(CALL_WAITING, c->pending);
    EXPECT_EQ(1, l->pending_calls.count);
    EXPECT_EQ(find_call(l, "talk"), l->call);
    EXPECT_EQ((std::vector<seen_event>{ { LNE_REFRESH, LS_CONNECTED, 1 } }), events());
}

/* ---------------------------------------------------------------- caller data */

struct data_case {
    const char *name;
    std::string headers;
    const char *rpid, *user, *name_text;   /* NULL: not stored */
    int  dtmf_type;
    texts ui;
    int  ring_type;
};

const data_case data_cases[] = {
    { "RemotePartyId", "Remote-Party-ID: \"  Alice Smith\" <sip:2002@x>;party=calling\n", "Alice Smith",
      nullptr, nullptr, 0, { "T_OB_DTMF 0" }, 1 },
    { "RemotePartyIdUnquoted", "Remote-Party-ID: <sip:2002@x>\n", nullptr, nullptr, nullptr, 0,
      { "T_OB_DTMF 0" }, 1 },
    { "AssertedIdentity", "P-Asserted-Identity: \"Bob\" <sip: 3003@example.com>\n", nullptr, "3003", "Bob",
      0, { "T_OB_DTMF 0" }, 1 },
    { "AssertedWithoutHost", "P-Asserted-Identity: \"Bob\" <sip:3003>\n", nullptr, nullptr, "Bob", 0,
      { "T_OB_DTMF 0" }, 1 },
    { "AcceptsDtmfRelay", "Accept: application/sdp, application/dtmf-relay\n", nullptr, nullptr, nullptr, 2,
      { "T_OB_DTMF 0", "T_OB_DTMF 1" }, 1 },
    { "AcceptsAnotherSecond", "Accept: application/sdp, text/plain\n", nullptr, nullptr, nullptr, 0,
      { "T_OB_DTMF 0", "T_OB_DTMF 1" }, 1 },
    { "AcceptsOne", "Accept: application/sdp\n", nullptr, nullptr, nullptr, 0, { "T_OB_DTMF 0" }, 1 },
    { "AlertInfoTone", "Alert-Info: <5>\n", nullptr, nullptr, nullptr, 0, { "T_OB_DTMF 0" }, 5 },
    { "AlertInfoUrl", "Alert-Info: <http://example.com/ring.wav>\n", nullptr, nullptr, nullptr, 0,
      { "T_OB_DTMF 0" }, 1 },
};

struct CallerData : IncomingTest, ::testing::WithParamInterface<data_case> {};

TEST_P(CallerData, TakenIntoTheCall)
{
    const data_case &k = GetParam();
    begin();
    line *l = line_n(1);
    l->ring_type = 9;
    call_leg leg("data");
    ASSERT_EQ((ints{ 100, 180 }), statuses(invite(leg, k.headers)));
    call *c = l->call;
    ASSERT_NE(nullptr, c);
    auto text = [](const char *s) { return s ? std::string(s) : std::string("(none)"); };
    EXPECT_EQ(text(k.rpid), text(c->rpid_number));
    EXPECT_EQ(text(k.user), text(c->asserted_user));
    EXPECT_EQ(text(k.name_text), text(c->asserted_name));
    EXPECT_EQ(k.dtmf_type, c->dtmf_type);
    EXPECT_EQ(k.ui, ui_texts());
    EXPECT_EQ(k.ring_type, l->ring_type);
}

INSTANTIATE_TEST_SUITE_P(Incoming, CallerData, ::testing::ValuesIn(data_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* With the VOS cipher the call's key is the character code of the Call-ID's first character:
 * a digit counts as its character, not its value.  (The cipher also wraps every datagram,
 * which the test's plain caller does not speak, so the lookup is tested on its own here and
 * the gateway's side of it with the media tests.) */
TEST(VosKey, FromTheCallIdsFirstCharacter)
{
    const struct { const char *call_id; int on; int key; } cases[] = {
        { "a17f@h", 1, 97 }, { "1abc", 1, 49 }, { "a17f", 0, 0 },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.call_id);
        ksip_message *sip = test_sip(std::string("INVITE sip:1001@127.0.0.1 SIP/2.0\n"
                                                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\n"
                                                 "From: <sip:2@127.0.0.1>;tag=a\nTo: <sip:1001@127.0.0.1>\n"
                                                 "Call-ID: ") + k.call_id +
                                     "\nCSeq: 1 INVITE\nContent-Length: 0\n\n");
        ASSERT_NE(nullptr, sip);
        gi_vos_crypt = k.on;
        call c{};
        get_vos_key(sip, &c);
        gi_vos_crypt = 0;
        EXPECT_EQ(k.key, c.vos_key);
        ksip_message_free(sip);
    }
}

/* ---------------------------------------------------------------- media and SDP */

/* An offer that points at the device itself opens the channel towards 0.0.0.0; the server
 * address, the placeholder of every other channel, is left as it was.  An address that only
 * begins like ours is somebody else's. */
TEST_F(IncomingTest, OwnAddressOpensTowardsNowhere)
{
    begin();
    sockaddr_in server = a.phone.server_addr;
    std::string port = std::to_string(peer_port);
    struct { const char *addr; std::string remote; } cases[] = {
        { "127.0.0.1", "0.0.0.0:" + port },
        { "127.0.0.2", "127.0.0.1:" + port },
        { "127.0.0", "127.0.0.1:" + port },
    };
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.addr);
        size_t m = mg_mark();
        call_leg leg("own" + std::to_string(n++));
        ASSERT_EQ((ints{ 100, 180 }), statuses(invite(leg, "", offer(k.addr))));
        auto open = mg_requests(MG_OPEN_CHANNEL, m);
        ASSERT_EQ(1u, open.size());
        EXPECT_EQ(k.remote, open[0].get("remote_rtcp"));
        EXPECT_EQ(0, memcmp(&server, &a.phone.server_addr, sizeof server));
        cancel(leg);                            /* the line is free for the next case */
    }
}

/* Under early media the 183 carries the SDP at once (the answer, or our offer) and the
 * channel is set up from it. */
TEST_F(IncomingTest, EarlyMediaAnswersIn183)
{
    begin({ "--early-media" });
    struct { const char *id; std::string body; const char *media; } cases[] = {
        { "early-answer", offer(), "m=audio PORT RTP/AVP 0 8" },
        { "early-offer", "", "m=audio PORT RTP/AVP 0 8 18 4 3" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.id);
        size_t m = mg_mark();
        call_leg leg(k.id);
        auto got = invite(leg, "", k.body);
        ASSERT_EQ((ints{ 100, 183 }), statuses(got));
        EXPECT_EQ(got[0].to_tag(), got[1].to_tag());
        EXPECT_EQ("application/sdp", got[1].header("Content-Type"));
        EXPECT_EQ(k.media, audio_line(got[1].body())) << got[1].body();
        EXPECT_EQ(std::to_string(got[1].body().size()), got[1].header("Content-Length"));
        if (!k.body.empty()) {     /* an offer to answer tells where the voice goes */
            EXPECT_FALSE(mg_requests(MG_SET_CHANNEL_INFO, m).empty());
        }
        cancel(leg);
    }
}

TEST_F(IncomingTest, OfferPayloadTypeOfEvents)
{
    begin();
    std::string body = offer();
    body.replace(body.find(" 101\n"), 5, " 96\n");
    body.replace(body.find("rtpmap:101"), 10, "rtpmap:96");
    call_leg leg("pt96");
    ASSERT_EQ((ints{ 100, 180 }), statuses(invite(leg, "", body)));
    ASSERT_NE(nullptr, line_n(1)->call);
    EXPECT_EQ(96, line_n(1)->call->dtmf_pt);
}

/* Every failure once the call exists leaves nothing behind: no call, the gateway session
 * closed again, no event. */
TEST_F(IncomingTest, FailuresReleaseTheCall)
{
    begin();
    std::string events_only = "v=0\no=peer 1 1 IN IP4 127.0.0.2\ns=-\nc=IN IP4 127.0.0.2\nt=0 0\n"
                              "m=audio 40000 RTP/AVP 101\na=rtpmap:101 telephone-event/8000\n";
    struct { const char *id; std::string body; const char *fault; ints statuses; } cases[] = {
        { "unreadable", "this is no sdp", nullptr, { 400 } },
        { "events-only", events_only, nullptr, { 606 } },
        { "gateway-refuses", offer(), "fail 3", { 606 } },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.id);
        if (k.fault) {
            ASSERT_EQ(0, mgw_peer_switch(&gateway, k.fault));
        }
        size_t closes = mgw_peer_events(&gateway, "close").size();
        call_leg leg(k.id);
        EXPECT_EQ(k.statuses, statuses(invite(leg, "", k.body)));
        EXPECT_EQ(nullptr, line_n(1)->call);
        EXPECT_EQ(0, line_n(1)->pending_calls.count);
        EXPECT_EQ(0, account()->main_contact->i_call);
        EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
            return mgw_peer_events(&gateway, "close").size() == closes + 1;
        }));
        EXPECT_TRUE(events().empty());
        if (k.fault) {
            ASSERT_EQ(0, mgw_peer_switch(&gateway, "clear"));
        }
    }
}

}  // namespace
