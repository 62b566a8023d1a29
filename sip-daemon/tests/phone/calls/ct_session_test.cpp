/*
 * Call-transfer sessions driven through their table.  The answers of a transfer target reach
 * the session through the signalling's INVITE callbacks; the events of requests still handled
 * by hand here (a BYE of the first call, a NOTIFY) are raised by the test itself, after doing
 * what the signalling does with them.  The tests check what the phone puts on the wire, what
 * the far ends make of it (sipp, one process per party) and what the line and the gateway are
 * told.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "calls_fixture.h"
#include "agent/call.h"
#include "phone/calls/ct_handlers.h"
#include "phone/calls/ct_session_timers.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/phone_media.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_dialog.h"

PROCESS_TESTS(OutcomeTest);
PROCESS_TESTS(TransferTest);

namespace {

struct TransferTest : CallsTest {
    void SetUp() override
    {
        CallsTest::SetUp();
        record_events();
    }
    /* The transfer INVITE of a received REFER to the target at `where`; its session. */
    ct_session *transfer_to(const std::string &where)
    {
        std::string target = "<sip:3003@" + where + ">";
        EXPECT_EQ(0, phone_transfer_invite(&ph, l, target.c_str()));
        std::vector<ct_session *> all = sessions();
        return all.empty() ? nullptr : all.front();
    }
    /* A role-0 session as the line machine makes it: the held call referred, taken off the
     * line, with the consultation call, if any, as the second call. */
    ct_session *referred(call *held, call *consult)
    {
        ct_session *s = ct_session_create(l);
        s->role = CT_ROLE_REFERRER;
        s->first_call = held;
        s->second_call = consult;
        s->state = CTS_WAITING_REFER_RESPONSE;
        klist_push_back(&l->ct_sessions, s);
        if (l->call == held || l->call == consult)
            l->call = nullptr;
        return s;
    }
    /* BYEs that went to where, once the loop has had time to send what was queued. */
    size_t byes_to(const std::string &where, size_t from = 0)
    {
        pump(100);
        size_t n = 0;
        for (size_t i = from; i < sent.size(); i++)
            n += sent[i].method() == "BYE" && sent[i].peer == where;
        return n;
    }
    size_t closes() { return mgw_peer_events(&gw, "close").size(); }
};

/* ---------------------------------------------------------------- role 1: we were referred */

/* The target rings, then answers: the transferor hears 200 at once, the target's call becomes
 * the line's call with its voice on, and the transferor's call ends 2 s later. */
TEST_F(TransferTest, TargetAnswers)
{
    sipp_peer &transferor = peer("uas_transferor_ok.xml");
    sipp_peer &target = peer("uas_ring_answer.xml");
    add_account(0, transferor.address().c_str(), { "1001" });
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << transferor.report();

    size_t g0 = got.size(), m0 = mg_requests().size();
    ct_session *s = transfer_to(target.address());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(CT_ROLE_REFERRED, s->role);
    EXPECT_EQ(CTS_CONNECTING, s->state);
    EXPECT_EQ(first, s->first_call);
    call *second = s->second_call;
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(first, l->call);                       /* the new call is the session's */
    EXPECT_EQ(second->inv_trans, a->last_inv_trans);
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "3" }), mg_shapes(m0));

    /* The target's 180 and 200 reach the session through the INVITE's callbacks. */
    ASSERT_TRUE(pump_until([&] { return s->state == CTS_REMOTE_RINGING; })) << target.report();
    ASSERT_NE(nullptr, second->dialog);
    size_t s0 = sent.size();
    m0 = mg_requests().size();
    recorded_events.clear();
    ASSERT_TRUE(pump_until([&] { return s->state == CTS_ENDED; })) << target.report();
    ASSERT_NE(nullptr, got_response(200, "INVITE", g0)) << target.report();
    EXPECT_EQ(DIALOG_CONFIRMED, second->dialog->state);
    EXPECT_EQ(second, l->call);
    EXPECT_EQ(nullptr, s->second_call);
    EXPECT_EQ(first, s->first_call);                 /* ended by the release */
    EXPECT_EQ(ptime_seconds(), second->start_time);
    EXPECT_EQ((std::vector<int>{ LNE_RETRIEVE, LNE_REFRESH }), recorded_events);
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "7 on 1", "5 te 101" }), mg_shapes(m0));
    const datagram *notify = sent_request("NOTIFY", s0);
    ASSERT_NE(nullptr, notify);
    EXPECT_EQ(transferor.address(), notify->peer);
    const datagram *ack = sent_request("ACK", s0);
    ASSERT_NE(nullptr, ack);
    EXPECT_EQ(target.address(), ack->peer);
    EXPECT_NE(nullptr, got_response(200, "NOTIFY", g0)) << transferor.report();
    EXPECT_EQ(0, finish(target)) << target.report();

    advance(CT_SESSION_RELEASE_MS - 1);
    EXPECT_EQ(0u, byes_to(transferor.address()));
    EXPECT_EQ(1u, sessions().size());
    advance(2);                                      /* a timer fires once its time has passed */
    EXPECT_EQ(1u, byes_to(transferor.address()));
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(second, l->call);
    EXPECT_EQ(0, finish(transferor)) << transferor.report();
}

/* The target is busy: the transferor hears 480, its call is the line's again and goes on; the
 * failed call's gateway session goes with the session. */
TEST_F(TransferTest, TargetBusy)
{
    sipp_peer &transferor = peer("uas_transferor_busy.xml");
    sipp_peer &target = peer("uas_busy.xml");
    add_account(0, transferor.address().c_str(), { "1001" });
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << transferor.report();
    size_t g0 = got.size();
    size_t s0 = sent.size(), closed = closes();
    ct_session *s = transfer_to(target.address());
    ASSERT_NE(nullptr, s);
    ASSERT_NE(nullptr, got_response(486, "INVITE", g0)) << target.report();

    /* The 486 reaches the session through the INVITE's failure callback, which then ends
     * the call to the target and closes its gateway session. */
    ASSERT_TRUE(pump_until([&] { return s->state == CTS_ENDED; }));
    EXPECT_EQ(first, l->call);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(nullptr, s->second_call);
    EXPECT_EQ(486, l->last_status);
    const datagram *notify = sent_request("NOTIFY", s0);
    ASSERT_NE(nullptr, notify);
    EXPECT_EQ(transferor.address(), notify->peer);
    EXPECT_NE(nullptr, got_response(200, "NOTIFY", g0)) << transferor.report();
    EXPECT_EQ(0, mgw_peer_wait(&gw, [&](const std::vector<json_line> &) { return closes() > closed; }));

    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(first, l->call);
    EXPECT_GE(first->session, 0);                    /* still talking */
    EXPECT_EQ(0u, byes_to(transferor.address()));
    EXPECT_EQ(0, finish(target)) << target.report();
    EXPECT_EQ(0, finish(transferor)) << transferor.report();
}

/* The transferor hangs up while the target rings: the target's INVITE is cancelled. */
TEST_F(TransferTest, TransferorHangsUpWhileTheTargetRings)
{
    sipp_peer &transferor = peer("uas_answer.xml");
    sipp_peer &target = peer("uas_ring_cancel.xml");
    add_account(0, transferor.address().c_str(), { "1001" });
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << transferor.report();
    size_t g0 = got.size();
    ct_session *s = transfer_to(target.address());
    ASSERT_NE(nullptr, s);
    ASSERT_NE(nullptr, got_response(180, "INVITE", g0)) << target.report();
    ASSERT_TRUE(pump_until([&] { return s->state == CTS_REMOTE_RINGING; }));

    /* The BYE of the first call, as the signalling handles it. */
    phone_close_media(&ph, first);
    s->first_call = nullptr;
    l->call = nullptr;
    call_destroy(first);
    size_t s0 = sent.size();
    EXPECT_EQ(0, raise(s, CTE_FIRST_CALL_END));
    EXPECT_EQ(CTS_ENDED, s->state);
    EXPECT_EQ(nullptr, s->second_call);
    const datagram *cancel = sent_request("CANCEL", s0);
    ASSERT_NE(nullptr, cancel);
    EXPECT_EQ(target.address(), cancel->peer);
    EXPECT_NE(nullptr, got_response(487, "INVITE", g0)) << target.report();
    EXPECT_EQ(0, finish(target)) << target.report();

    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(0u, byes_to(target.address()) + byes_to(transferor.address()));
    EXPECT_EQ(0, finish(transferor)) << transferor.report();
}

/* ---------------------------------------------------------------- role 0: we referred */

/* A blind transfer whose NOTIFY 200 overtakes the REFER's 202: the referred call ends at
 * once, and whatever comes for the session later changes nothing. */
TEST_F(TransferTest, NotifyOfSuccessBeforeTheAccept)
{
    sipp_peer &held_party = peer("uas_referee_blind.xml");
    add_account(0, held_party.address().c_str(), { "1001" });
    call *held = call_out("2002");
    ASSERT_NE(nullptr, held) << held_party.report();
    char target[] = "3003";                          /* a number: the account's proxy */
    size_t s0 = sent.size(), g0 = got.size();
    ASSERT_EQ(0, phone_refer(&ph, held, target, nullptr, nullptr));
    ASSERT_NE(nullptr, sent_request("REFER", s0));
    ct_session *s = referred(held, nullptr);

    EXPECT_EQ(0, raise(s, CTE_NOTIFY_SUCCESS));
    EXPECT_EQ(CTS_ENDED, s->state);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(1u, byes_to(held_party.address(), s0));
    s0 = sent.size();
    EXPECT_EQ(-1, raise(s, CTE_NOTIFY_SUCCESS));     /* after the end: refused, nothing sent */
    EXPECT_EQ(-1, raise(s, CTE_REFER_SUCCESS));
    EXPECT_EQ(CTS_ENDED, s->state);
    EXPECT_NE(nullptr, got_response(202, "REFER", g0)) << held_party.report();
    EXPECT_NE(nullptr, got_response(200, "BYE", g0)) << held_party.report();
    EXPECT_EQ(s0, sent.size());
    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(0, finish(held_party)) << held_party.report();
}

/* An attended transfer the held party could not complete (NOTIFY 486): the consultation call
 * ends, the held call is the line's again and the user is rung back. */
TEST_F(TransferTest, NotifyOfFailureWithAConsultationCall)
{
    sipp_peer &held_party = peer("uas_referee_attended.xml");
    sipp_peer &consulted = peer("uas_answer_bye.xml");
    add_account(0, held_party.address().c_str(), { "1001" });
    call *held = call_out("2002");
    ASSERT_NE(nullptr, held) << held_party.report();
    held->pending = CALL_HELD;
    klist_push_back(&l->pending_calls, held);
    l->call = nullptr;
    call *consult = call_out(("sip:4004@" + consulted.address()).c_str());
    ASSERT_NE(nullptr, consult) << consulted.report();

    /* The line machine: the held call out of the pending calls, the Replaces value of the
     * consultation dialog escaped as it travels. */
    ASSERT_EQ(held, klist_remove_get(&l->pending_calls, held, call_simple_cmp));
    char target[] = "3003";
    size_t s0 = sent.size(), g0 = got.size();
    ASSERT_EQ(0, phone_refer(&ph, held, target, "c9%40h%3Bto-tag%3DT1%3Bfrom-tag%3DF1", nullptr));
    const datagram *refer = sent_request("REFER", s0);
    ASSERT_NE(nullptr, refer);
    EXPECT_EQ(held_party.address(), refer->peer);
    ct_session *s = referred(held, consult);
    EXPECT_EQ(0, raise(s, CTE_REFER_SUCCESS));
    EXPECT_EQ(CTS_WAITING_NOTIFY, s->state);
    EXPECT_NE(nullptr, got_response(202, "REFER", g0)) << held_party.report();

    recorded_events.clear();
    s0 = sent.size();
    EXPECT_EQ(0, raise(s, CTE_NOTIFY_FAILED));
    EXPECT_EQ(CTS_ENDED, s->state);
    EXPECT_EQ(held, l->call);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(nullptr, s->second_call);
    EXPECT_EQ((std::vector<int>{ LNE_LOCAL_RING }), recorded_events);
    EXPECT_EQ(1u, byes_to(consulted.address(), s0));
    EXPECT_NE(nullptr, got_response(200, "BYE", g0)) << consulted.report();
    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(0u, byes_to(held_party.address()));
    EXPECT_EQ(held, l->call);
    EXPECT_EQ(0, finish(consulted)) << consulted.report();
    EXPECT_EQ(0, finish(held_party)) << held_party.report();
}

/* In mode 4 the line hangs up the target's call as soon as it is handed over (its retrieve
 * row): the session touches that call no more, and the release still ends the transferor's. */
TEST_F(TransferTest, ModeFourHangsUpTheTargetsCallOnItsAnswer)
{
    line_state_handle_select(4);                     /* the real rows, not the recording set */
    sipp_peer &transferor = peer("uas_transferor_ok.xml");
    sipp_peer &target = peer("uas_ring_answer.xml");
    add_account(0, transferor.address().c_str(), { "1001" });
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << transferor.report();
    l->state = LS_CONNECTED;
    ct_session *s = transfer_to(target.address());
    ASSERT_NE(nullptr, s);
    size_t s0 = sent.size();
    ASSERT_TRUE(pump_until([&] { return s->state == CTS_ENDED; })) << target.report();
    EXPECT_EQ(LS_IDLE_IN_HELD, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(1u, byes_to(target.address(), s0));
    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(0, finish(transferor)) << transferor.report();
}

/* ---------------------------------------------------------------- every outcome ends */

/* Sessions of calls that talk to nobody (quiet_call): what the phone sends is read where it
 * went, told apart by Call-ID. */
struct OutcomeTest : TransferTest {
    void SetUp() override
    {
        TransferTest::SetUp();
        add_account(0, "127.0.0.1:9", { "1001" });
    }
    /* BYEs of the call, retransmissions not counted. */
    size_t byes_of(const std::string &id)
    {
        pump(50);
        std::set<std::string> branches;
        for (const datagram &d : sent) {
            if (d.method() != "BYE" || d.bytes.find("Call-ID: " + id + "\r\n") == std::string::npos)
                continue;
            size_t at = d.bytes.find("branch=");
            branches.insert(d.bytes.substr(at, d.bytes.find_first_of(";\r", at) - at));
        }
        return branches.size();
    }
};

TEST_F(OutcomeTest, EverySessionThatEndsIsReleased)
{
    enum { NONE, FIRST, SECOND };
    const struct {
        const char *name;
        int role, state;
        bool first, second;
        std::vector<int> events, results;
        int end_state;
        int current;                     /* the line's call afterwards */
        std::vector<int> line_events;
        size_t byes_first, byes_second;  /* counted after the release */
        bool released;
    } cases[] = {
        { "accepted, then NOTIFY 200", 0, 2, true, true, { 0, 7 }, { 0, 0 }, 1, NONE, {}, 1, 1, true },
        { "accepted, then NOTIFY 486", 0, 2, true, true, { 0, 8 }, { 0, 0 }, 1, FIRST, { 42 }, 0, 1, true },
        { "REFER refused", 0, 2, true, true, { 1 }, { 0 }, 1, FIRST, { 42 }, 0, 1, true },
        { "NOTIFY 486 before the accept", 0, 2, true, false, { 8 }, { 0 }, 1, FIRST, { 42 }, 0, 0, true },
        { "consultation call hung up", 0, 2, true, true, { 0, 6 }, { 0, 0 }, 3, NONE, {}, 0, 0, false },
        { "consultation call failed", 0, 2, true, true, { 0, 3 }, { 0, 0 }, 1, NONE, {}, 1, 0, true },
        { "held call hung up", 0, 2, true, false, { 0, 5 }, { 0, 0 }, 1, NONE, {}, 0, 0, true },
        { "a second outcome", 0, 2, true, false, { 7, 7, 8 }, { 0, -1, -1 }, 1, NONE, {}, 1, 0, true },
        { "REFER refused, no first call", 0, 2, false, true, { 1 }, { 0 }, 1, NONE, {}, 0, 1, true },
        { "target answers, no first call", 1, 6, false, true, { 4 }, { 0 }, 1, NONE, {}, 0, 1, true },
        { "target answers, no first call (ringing)", 1, 5, false, true, { 4 }, { -1 }, 5, NONE, {}, 0, 0, false },
        { "transferor gone, no second call", 1, 5, true, false, { 5 }, { 0 }, 1, FIRST, {}, 1, 0, true },
    };
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::string f = "f" + std::to_string(n), sc = "s" + std::to_string(n);
        n++;
        call *first = k.first ? quiet_call(f) : nullptr;
        call *second = k.second ? quiet_call(sc) : nullptr;
        ct_session *s = ct_session_create(l);
        s->role = k.role;
        s->first_call = first;
        s->second_call = second;
        s->state = k.state;
        klist_push_back(&l->ct_sessions, s);
        l->call = k.role == CT_ROLE_REFERRED ? first : nullptr;
        recorded_events.clear();
        std::vector<int> results;
        for (int ev : k.events) {
            if (ev == CTE_FIRST_CALL_END && k.role == CT_ROLE_REFERRER) {
                phone_close_media(&ph, first);   /* the signalling ends the held call first */
                call_destroy(first);
                s->first_call = nullptr;
                first = nullptr;
            }
            results.push_back(raise(s, ev));
        }
        EXPECT_EQ(k.results, results);
        EXPECT_EQ(k.end_state, s->state);
        call *want = k.current == FIRST ? first : k.current == SECOND ? second : nullptr;
        EXPECT_EQ(want, l->call);
        EXPECT_EQ(k.line_events, recorded_events);
        advance(CT_SESSION_RELEASE_MS + 1);
        EXPECT_EQ(k.released, sessions().empty());
        EXPECT_EQ(k.byes_first, byes_of(f));
        EXPECT_EQ(k.byes_second, byes_of(sc));

        klist_destroy(&l->ct_sessions);          /* what is left, for the next case */
        if (l->call) {
            phone_close_media(&ph, l->call);
            call_destroy(l->call);
            l->call = nullptr;
        }
    }
}

/* A call we answered keeps the early dialog it was made with (the provisional answer made it;
 * the 200 does not refresh it), so the release tells an answered call by its start time: it
 * gets its BYE, a call never answered gets none. */
TEST_F(OutcomeTest, ReleaseSaysByeToACallWeAnsweredFromItsEarlyDialog)
{
    const struct { const char *id; time_t start; size_t byes; } cases[] = {
        { "answered", 1000, 1 },
        { "never-answered", 0, 0 },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.id);
        call *c = quiet_call(k.id);
        c->dialog->state = DIALOG_EARLY;
        c->start_time = k.start;
        ct_session *s = ct_session_create(l);
        s->role = CT_ROLE_REFERRED;
        s->first_call = c;
        s->state = CTS_ENDED;
        klist_push_back(&l->ct_sessions, s);
        ASSERT_EQ(0, ct_session_arm_release(s));
        advance(CT_SESSION_RELEASE_MS + 1);
        EXPECT_TRUE(sessions().empty());
        EXPECT_EQ(k.byes, byes_of(k.id));
    }
}

/* No outcome ever comes: once the target could have rung out and the NOTIFY's own
 * transaction died, the transfer counts as failed and the user is rung back. */
TEST_F(OutcomeTest, NotifyThatNeverComesEndsTheTransfer)
{
    call *held = quiet_call("h1"), *consult = quiet_call("c1");
    ct_session *s = referred(held, consult);
    ASSERT_EQ(0, raise(s, CTE_REFER_SUCCESS));
    EXPECT_EQ(unanswer_exp + 64 * retransmit_t1, ct_session_notify_wait_ms());
    recorded_events.clear();
    advance(ct_session_notify_wait_ms() - 1);
    EXPECT_EQ(CTS_WAITING_NOTIFY, s->state);
    EXPECT_EQ(nullptr, l->call);
    advance(2);
    EXPECT_EQ(CTS_ENDED, s->state);
    EXPECT_EQ(held, l->call);
    EXPECT_EQ((std::vector<int>{ LNE_LOCAL_RING }), recorded_events);
    EXPECT_EQ(1u, byes_of("c1"));
    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(0u, byes_of("h1"));
}

/* An outcome in time stops the wait: nothing happens when it would have run out. */
TEST_F(OutcomeTest, OutcomeInTimeStopsTheWait)
{
    call *held = quiet_call("h2");
    ct_session *s = referred(held, nullptr);
    ASSERT_EQ(0, raise(s, CTE_REFER_SUCCESS));
    advance(1000);
    ASSERT_EQ(0, raise(s, CTE_NOTIFY_SUCCESS));
    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_TRUE(sessions().empty());
    recorded_events.clear();
    advance(ct_session_notify_wait_ms());       /* the session is gone, and so is its timer */
    EXPECT_TRUE(recorded_events.empty());
    EXPECT_EQ(nullptr, l->call);
    for (const auto &t : armed())
        EXPECT_TRUE(t.first != ct_session_notify_timer && t.first != ct_session_release_timer);
}

/* A line that goes away with its sessions takes their timers along. */
TEST_F(OutcomeTest, DestroyedSessionLeavesNoTimer)
{
    ct_session *s = referred(quiet_call("h3"), nullptr);
    ASSERT_EQ(0, raise(s, CTE_REFER_SUCCESS));
    ASSERT_EQ(0, raise(s, CTE_FIRST_CALL_END));      /* release armed too */
    klist_destroy(&l->ct_sessions);
    for (const auto &t : armed())
        EXPECT_TRUE(t.first != ct_session_notify_timer && t.first != ct_session_release_timer);
}

}  // namespace

namespace {

/* Referred with the call to replace named in the target URI (an attended transfer): the
 * INVITE to the target carries it as a Replaces header, decoded, and the URI headers stay out
 * of the Request-URI and To; a target without one gets no Replaces. */
TEST_F(TransferTest, AttendedTargetGetsTheReplacesHeader)
{
    sipp_peer &transferor = peer("uas_transferor_ok.xml");
    sipp_peer &target = peer("uas_ring_answer.xml");
    add_account(0, transferor.address().c_str(), { "1001" });
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << transferor.report();
    const struct {
        const char *uri_headers;
        const char *replaces;
    } cases[] = {
        { "?Replaces=abc%40h%3Bto-tag%3Dx%3Bfrom-tag%3Dy", "abc@h;to-tag=x;from-tag=y" },
        { "", "" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.uri_headers);
        size_t s0 = sent.size();
        std::string t = "<sip:3003@" + target.address() + k.uri_headers + ">";
        ASSERT_EQ(0, phone_transfer_invite(&ph, l, t.c_str()));
        const datagram *inv = sent_request("INVITE", s0);
        ASSERT_NE(nullptr, inv);
        msg_ptr m = inv->parse();
        ASSERT_TRUE(m);
        EXPECT_EQ(k.replaces, msg_header(m.get(), "Replaces"));
        EXPECT_EQ(std::string::npos, inv->bytes.find("?Replaces")) << inv->bytes;
    }
}

}  // namespace
