/*
 * How a call the line places ends, for every kind of answer the called side gives.  sipp is
 * the called side (one process per party, each checking what it receives); the call goes out
 * through phone_invite and the answers come back through the stack into the signalling's
 * INVITE callbacks.  The line's table is the recording one, so each test reads the events the
 * answers raised; where a line handler would act on one (the ACK of an answer, a hang-up),
 * the test does what the handler will do.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "calls_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/alias.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_via.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip_dialog.h"

PROCESS_TESTS(InviteOutcome);

namespace {

std::string to_tag_of(const ksip_message *m)
{
    ksip_uri_param *tag = nullptr;
    if (!m->to || ksip_uri_param_get_byname(m->to->gen_params, "tag", &tag) < 0 || !tag->value)
        return "";
    return tag->value;
}

struct InviteOutcome : CallsTest {
    void SetUp() override
    {
        CallsTest::SetUp();
        record_events();
    }
    /* The call to `dial` the line places; NULL when phone_invite refused. */
    call *place(const char *dial)
    {
        char text[128];
        snprintf(text, sizeof text, "%s", dial);
        EXPECT_EQ(0, phone_invite(&ph, l, text));
        return l->call;
    }
    bool raised(int event)
    {
        for (int e : recorded_events)
            if (e == event)
                return true;
        return false;
    }
    bool wait_event(int event, int ms = PROC_WAIT_MS)
    {
        return pump_until([&] { return raised(event); }, ms);
    }
    /* Requests of that method the phone sent to `where`, retransmissions (same branch) once. */
    std::vector<msg_ptr> requests_to(const std::string &where, const std::string &method)
    {
        std::vector<msg_ptr> out;
        std::set<std::string> branches;
        for (const datagram &d : sent) {
            if (d.peer != where || d.method() != method)
                continue;
            msg_ptr m = d.parse();
            ksip_via *via = nullptr;
            ksip_uri_param *branch = nullptr;
            if (!m || ksip_message_get_via(m.get(), 0, &via) < 0 ||
                ksip_uri_param_get_byname(via->via_params, "branch", &branch) < 0 ||
                !branches.insert(branch->value).second)
                continue;
            out.push_back(std::move(m));
        }
        return out;
    }
    size_t closes() { return mgw_peer_events(&gw, "close").size(); }
};

/* Plain ringing (31) makes the early dialog; the answer (33) confirms it with the peer's
 * SDP, and the line's handler then ACKs. */
TEST_F(InviteOutcome, RingingThenAnswer)
{
    sipp_peer &callee = peer("uas_ring_answer.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    call *c = place("2002");
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(wait_event(LNE_REMOTE_RINGING)) << callee.report();
    ASSERT_NE(nullptr, c->dialog);
    EXPECT_EQ(DIALOG_EARLY, c->dialog->state);
    EXPECT_EQ(nullptr, c->remote_sdp);
    ASSERT_TRUE(wait_event(LNE_REMOTE_ANSWER)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_RINGING, LNE_REMOTE_ANSWER }), recorded_events);
    EXPECT_EQ(DIALOG_CONFIRMED, c->dialog->state);
    EXPECT_NE(nullptr, c->remote_sdp);
    EXPECT_EQ(0, phone_ack(&ph, c));
    EXPECT_EQ(0, finish(callee)) << callee.report();
}

/* Early media: a 180 with SDP counts as progress with media (32), and keeps the peer's SDP
 * and the early dialog; the 200 that follows with c=0.0.0.0 is an answer on hold (36). */
TEST_F(InviteOutcome, EarlyMediaThenAnAnswerOnHold)
{
    sipp_peer &callee = peer("uas_early_media_held.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    call *c = place("2002");
    ASSERT_NE(nullptr, c);

    ASSERT_TRUE(wait_event(LNE_REMOTE_IN_PROG)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_IN_PROG }), recorded_events);
    ASSERT_NE(nullptr, c->dialog);
    EXPECT_EQ(DIALOG_EARLY, c->dialog->state);
    EXPECT_NE(nullptr, c->remote_sdp);
    EXPECT_GT(c->ack_cseq, 0);
    EXPECT_EQ(c->dialog->local_cseq, c->ack_cseq);

    ASSERT_TRUE(wait_event(LNE_HELD)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_IN_PROG, LNE_HELD }), recorded_events);
    EXPECT_EQ(c, l->call);
    EXPECT_EQ(DIALOG_CONFIRMED, c->dialog->state);
    EXPECT_NE(nullptr, c->dialog->remote_tag);
    EXPECT_EQ(nullptr, c->inv_trans);
    EXPECT_EQ(nullptr, a->last_inv_trans);

    EXPECT_EQ(0, phone_ack(&ph, c));                 /* what the answer's handler does */
    EXPECT_EQ(0, phone_bye(&ph, c));
    EXPECT_EQ(0, finish(callee)) << callee.report();
}

/* A server that challenges every INVITE gets five retries with credentials, each on the same
 * Call-ID with a higher CSeq; the sixth challenge is the call's failure. */
TEST_F(InviteOutcome, SixChallengesGiveFiveRetriesThenTheFailure)
{
    sipp_peer &proxy = peer("uas_challenged_six.xml");
    add_account(0, proxy.address().c_str(), { "1001" });
    size_t closed = closes();
    ASSERT_NE(nullptr, place("2002"));

    ASSERT_TRUE(wait_event(LNE_REMOTE_BUSY)) << proxy.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_BUSY }), recorded_events);
    EXPECT_EQ(407, l->last_status);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(nullptr, a->last_inv_trans);
    EXPECT_EQ(0, finish(proxy)) << proxy.report();

    std::vector<msg_ptr> invites = requests_to(proxy.address(), "INVITE");
    ASSERT_EQ(6u, invites.size());
    for (size_t i = 1; i < invites.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msg_header(invites[0].get(), "Call-ID"), msg_header(invites[i].get(), "Call-ID"));
        EXPECT_GT(msg_cseq(invites[i].get()), msg_cseq(invites[i - 1].get()));
        EXPECT_EQ(1, ksip_list_size(invites[i]->proxy_authorizations));
        EXPECT_EQ(msg_request_uri(invites[0].get()), msg_request_uri(invites[i].get()));
        EXPECT_FALSE(msg_body(invites[i].get()).empty());
    }
    EXPECT_EQ(0, mgw_peer_wait(&gw, [&](const std::vector<json_line> &) { return closes() > closed; }));
}

/* Busy: the status is kept for the busy text, the media closed, the call gone. */
TEST_F(InviteOutcome, BusyEndsTheCall)
{
    sipp_peer &callee = peer("uas_busy.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    size_t closed = closes();
    ASSERT_NE(nullptr, place("2002"));
    ASSERT_TRUE(wait_event(LNE_REMOTE_BUSY)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_BUSY }), recorded_events);
    EXPECT_EQ(486, l->last_status);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, mgw_peer_wait(&gw, [&](const std::vector<json_line> &) { return closes() > closed; }));
    EXPECT_EQ(0, finish(callee)) << callee.report();
}

/* A re-INVITE refused with 488 leaves the call as it was (49 only); refused with 500 it
 * ends the call (40). */
TEST_F(InviteOutcome, RefusedReinvites)
{
    sipp_peer &callee = peer("uas_reinvite_refused.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << callee.report();
    recorded_events.clear();

    ASSERT_EQ(0, phone_reinvite(&ph, l, REINVITE_HOLD));
    ASSERT_TRUE(wait_event(LNE_INVITE_FAIL)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_INVITE_FAIL }), recorded_events);
    EXPECT_EQ(c, l->call);

    ASSERT_EQ(0, phone_reinvite(&ph, l, REINVITE_RESUME));
    ASSERT_TRUE(wait_event(LNE_REINVITE_FAIL)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_INVITE_FAIL, LNE_REINVITE_FAIL }), recorded_events);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, finish(callee)) << callee.report();
}

/* Retries of a re-INVITE count like those of an INVITE: five, every one still offering hold,
 * then the sixth challenge fails the re-INVITE. */
TEST_F(InviteOutcome, ChallengedReinviteIsRetriedFiveTimes)
{
    sipp_peer &callee = peer("uas_reinvite_challenged.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << callee.report();
    recorded_events.clear();
    ASSERT_EQ(0, phone_reinvite(&ph, l, REINVITE_HOLD));

    ASSERT_TRUE(wait_event(LNE_REINVITE_FAIL)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REINVITE_FAIL }), recorded_events);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, finish(callee)) << callee.report();
    std::vector<msg_ptr> invites = requests_to(callee.address(), "INVITE");
    ASSERT_EQ(7u, invites.size());                   /* the call's INVITE and six re-INVITEs */
    for (size_t i = 2; i < invites.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(to_tag_of(invites[i].get()).empty());    /* in the dialog */
        EXPECT_EQ(1, ksip_list_size(invites[i]->authorizations));
    }
}

/* Our switch to fax accepted: the re-INVITE's 200 is ACKed here, and the call's channel is
 * opened again for T.38 on the peer's answer. */
TEST_F(InviteOutcome, FaxSwitchAcceptedReopensTheChannelForT38)
{
    sipp_peer &callee = peer("uas_fax_switch.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    l->t38 = 1;
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << callee.report();
    size_t m0 = mg_requests().size(), acks = requests_to(callee.address(), "ACK").size();
    ASSERT_EQ(0, phone_reinvite(&ph, l, REINVITE_T38));
    ASSERT_EQ(1, c->t38);

    ASSERT_TRUE(pump_until([&] { return !c->reinv_trans; }, 5000)) << callee.report();
    EXPECT_EQ(0, finish(callee)) << callee.report();
    EXPECT_EQ(acks + 1, requests_to(callee.address(), "ACK").size());
    EXPECT_EQ(0, c->t38);                            /* the channel is T.38 now */
    EXPECT_NE(nullptr, c->remote_sdp);
    EXPECT_EQ(std::string("image"), sdp_message_m_media_get(c->remote_sdp, 0));
    /* The session closed, a channel opened again and pointed at the fax format, then on. */
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "3", "5 mode 3", "7 on 1" }), mg_shapes(m0));
    std::vector<json_line> asked = mg_requests();
    ASSERT_GE(asked.size(), m0 + 3);
    EXPECT_EQ("t38fax", asked[m0 + 2].get("fmt"));
    EXPECT_EQ(c, l->call);
}

/* A 302 places the call again on the same line towards its Contact; the INVITE transaction
 * ACKed the 302 itself, so exactly one ACK went to the first party. */
TEST_F(InviteOutcome, RedirectPlacesTheCallAgain)
{
    sipp_peer &moved = peer("uas_answer.xml");
    sipp_peer &first = peer("uas_redirect.xml", { "-key", "target", moved.address() });
    add_account(0, first.address().c_str(), { "1001" });
    call *c = place("2002");
    ASSERT_NE(nullptr, c);

    ASSERT_TRUE(wait_event(LNE_REMOTE_ANSWER)) << first.report() << moved.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_ANSWER }), recorded_events);
    call *again = l->call;
    ASSERT_NE(nullptr, again);
    std::vector<msg_ptr> invites = requests_to(moved.address(), "INVITE");
    ASSERT_EQ(1u, invites.size());
    EXPECT_EQ("sip:4004@" + moved.address() + ";transport=udp", msg_request_uri(invites[0].get()));
    EXPECT_EQ(0, finish(first)) << first.report();
    EXPECT_EQ(1u, requests_to(first.address(), "ACK").size());

    EXPECT_EQ(0, phone_ack(&ph, again));
    EXPECT_EQ(0, finish(moved)) << moved.report();
}

/* A 302 that names no Contact leads nowhere: it ends the call like any failure, so the line
 * does not wait on a call that is gone. */
TEST_F(InviteOutcome, RedirectWithoutContactFailsTheCall)
{
    sipp_peer &moved = peer("uas_redirect_nowhere.xml");
    add_account(0, moved.address().c_str(), { "1001" });
    ASSERT_NE(nullptr, place("2002"));
    ASSERT_TRUE(wait_event(LNE_REMOTE_BUSY)) << moved.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_BUSY }), recorded_events);
    EXPECT_EQ(302, l->last_status);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, finish(moved)) << moved.report();
    EXPECT_EQ(1u, requests_to(moved.address(), "INVITE").size());
}

/* A 200 without any SDP answer is ACKed (else the peer sends it again and then gives up),
 * then the call ends with a BYE and the failure texts. */
TEST_F(InviteOutcome, AnswerWithoutSdpIsAckedThenEnded)
{
    sipp_peer &callee = peer("uas_answer_no_body.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    ASSERT_NE(nullptr, place("2002"));
    ASSERT_TRUE(wait_event(LNE_REMOTE_BUSY)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_BUSY }), recorded_events);
    EXPECT_EQ(488, l->last_status);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, finish(callee)) << callee.report();
    EXPECT_EQ(1u, requests_to(callee.address(), "ACK").size());
    EXPECT_EQ(1u, requests_to(callee.address(), "BYE").size());
}

/* An answer that came early (183) stands for a 200 without body. */
TEST_F(InviteOutcome, EarlyAnswerStandsForA200WithoutBody)
{
    sipp_peer &callee = peer("uas_early_answer_no_body.xml");
    add_account(0, callee.address().c_str(), { "1001" });
    call *c = place("2002");
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(wait_event(LNE_REMOTE_ANSWER)) << callee.report();
    EXPECT_EQ((std::vector<int>{ LNE_REMOTE_IN_PROG, LNE_REMOTE_ANSWER }), recorded_events);
    EXPECT_EQ(c, l->call);
    EXPECT_NE(nullptr, c->remote_sdp);
    EXPECT_EQ(0, phone_ack(&ph, c));
    EXPECT_EQ(0, phone_bye(&ph, c));
    EXPECT_EQ(0, finish(callee)) << callee.report();
}

/* The INVITE to a transfer target, challenged: the retry goes to the target itself with the
 * Replaces of the first; the target's busy then ends the session's call and the transferor
 * hears of it. */
TEST_F(InviteOutcome, ChallengedTransferTargetKeepsReplaces)
{
    sipp_peer &transferor = peer("uas_transferor_busy.xml");
    sipp_peer &target = peer("uas_target_challenged.xml");
    add_account(0, transferor.address().c_str(), { "1001" });
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << transferor.report();
    std::string to = "<sip:3003@" + target.address() + ";replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>";
    ASSERT_EQ(0, phone_transfer_invite(&ph, l, to.c_str()));
    ct_session *s = static_cast<ct_session *>(klist_first(&l->ct_sessions));
    ASSERT_NE(nullptr, s);

    ASSERT_TRUE(pump_until([&] { return s->state == CTS_ENDED; }, 5000)) << target.report();
    EXPECT_EQ(nullptr, s->second_call);
    EXPECT_EQ(first, l->call);
    EXPECT_EQ(0, finish(target)) << target.report();
    std::vector<msg_ptr> invites = requests_to(target.address(), "INVITE");
    ASSERT_EQ(2u, invites.size());
    EXPECT_EQ(msg_header(invites[0].get(), "Replaces"), msg_header(invites[1].get(), "Replaces"));
    EXPECT_EQ(0, finish(transferor)) << transferor.report();
}

}  // namespace
