/*
 * What the answers to a REFER do, and the hand-over of finished transactions.  The call's
 * dialog comes from a peer's INVITE and our 200 run through the stack's dialog code; the
 * REFER's answers are matched against it as the stack would hand them over.  Line events are
 * caught by a small table in place of the line's; the transfer session's own table logs what
 * it was given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "incoming/sip_callbacks.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_authorization.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

namespace {

std::vector<int> heard;
int heard_success(void *) { heard.push_back(LNE_SUCCESS); return 0; }
int heard_fail(void *) { heard.push_back(LNE_FAIL); return 0; }
const state_op heard_ops[] = { { LNE_SUCCESS, heard_success, LS_IDLE_ERROR },
                               { LNE_FAIL, heard_fail, LS_IDLE_ERROR },
                               { 0, nullptr, 0 } };
const state_entry heard_entries[] = { { LS_IDLE_ERROR, heard_ops }, { -1, nullptr } };
const state_handle heard_handle = { heard_entries, nullptr };

const char *const PEER_INVITE =
    "INVITE sip:1001@192.0.2.1:5062 SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKpeer\n"
    "From: \"Peer\" <sip:2002@example.com>;tag=peer\n"
    "To: <sip:1001@example.com>\n"
    "Call-ID: abc@10.0.0.5\n"
    "CSeq: 7 INVITE\n"
    "Contact: <sip:2002@10.0.0.5:5060>\n"
    "Content-Length: 0\n\n";

const std::string REFER =
    "REFER sip:2002@10.0.0.5:5060 SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKrefer\n"
    "From: <sip:1001@example.com>;tag=ours\n"
    "To: \"Peer\" <sip:2002@example.com>;tag=peer\n"
    "Call-ID: abc@10.0.0.5\n"
    "CSeq: 8 REFER\n"
    "Contact: <sip:1001@192.0.2.1:5062>\n"
    "Refer-to: <sip:3003@example.com>\n"
    "Referred-by: <sip:1001@example.com>\n";

enum Holder { CURRENT, PENDING, REFERRER, REFERRED };

struct ReferOutcome : SignallingTest {
    alias *a = nullptr;
    line  *l = nullptr;

    void SetUp() override
    {
        SignallingTest::SetUp();
        a = add_account(0, { "1001" });
        l = add_line(1);
        l->alias = a;
        heard.clear();
        line_state_handle = &heard_handle;
    }
    void TearDown() override
    {
        line_state_handle_select(0);
        SignallingTest::TearDown();
    }
    /* A call we took from 2002, held as `holder` says. */
    call *taken_call(Holder holder)
    {
        call *c = call_create(l);
        c->contact = static_cast<contact *>(klist_first(&a->contacts));
        msg_ptr inv = parse_text(PEER_INVITE);
        ksip_message *ok = nullptr;
        EXPECT_EQ(0, build_response_msg(&ok, inv.get(), &ph, 200));
        msg_ptr own(ok);
        EXPECT_EQ(0, build_add_tag(ok->to, "ours"));
        ksip_message_force_update(ok);
        EXPECT_EQ(0, ksip_dialog_init_as_uas(&c->dialog, inv.get(), ok));
        if (holder == CURRENT) {
            l->call = c;
        } else if (holder == PENDING) {
            klist_push_back(&l->pending_calls, c);
        } else {
            ct_session *s = ct_session_create(l);
            s->role = holder == REFERRER ? CT_ROLE_REFERRER : CT_ROLE_REFERRED;
            s->first_call = c;
            klist_push_back(&l->ct_sessions, s);
        }
        return c;
    }
    /* Our REFER's transaction (extra header lines go before its end) with this answer as its
     * last response, handed to the callback the stack calls for the status. */
    ksip_transaction *answer(int status, const std::string &extra = "")
    {
        msg_ptr req = parse_text(REFER + extra + "Content-Length: 0\n\n");
        EXPECT_TRUE(req);
        ksip_transaction *tr = nullptr;
        EXPECT_EQ(0, ksip_transaction_init(&tr, KSIP_NICT, ph.ksip, req.get()));
        tr->orig_request = req.release();
        std::string text = "SIP/2.0 " + std::to_string(status) + " Answer\n"
                           "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKrefer\n"
                           "From: <sip:1001@example.com>;tag=ours\n"
                           "To: \"Peer\" <sip:2002@example.com>;tag=peer\n"
                           "Call-ID: abc@10.0.0.5\nCSeq: 8 REFER\n";
        if (status == 401)
            text += "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"6e\", qop=\"auth\"\n";
        msg_ptr resp = parse_text(text + "Content-Length: 0\n\n");
        EXPECT_TRUE(resp);
        tr->last_response = resp.release();
        if (status < 300)
            nict_status_2xx_received(0, tr, tr->last_response);
        else if (status < 500)
            nict_status_4xx_received(0, tr, tr->last_response);
        else
            nict_status_err_received(0, tr, tr->last_response);
        return tr;
    }
};

TEST_F(ReferOutcome, ResultsReachTheCallOrTheTransferSession)
{
    const struct {
        const char *name;
        Holder      holder;
        int         status;
        int         event;        /* line event, 0 for none */
        const char *log;          /* what the log must hold, "" for nothing in particular */
    } cases[] = {
        { "accepted in the current call", CURRENT, 202, LNE_SUCCESS, "" },
        { "refused in the current call", CURRENT, 403, LNE_FAIL, "" },
        { "server failure in the current call", CURRENT, 503, LNE_FAIL, "" },
        { "accepted in a held call", PENDING, 202, 0, "not current call!" },
        { "accepted, we transfer", REFERRER, 202, 0, "refer successful!" },
        { "refused, we transfer", REFERRER, 486, 0, "refer fail!" },
        { "server failure, we transfer", REFERRER, 500, 0, "refer failed!" },
        { "accepted, we were referred", REFERRED, 202, 0, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        taken_call(c.holder);
        testing::internal::CaptureStderr();
        answer(c.status);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.event ? std::vector<int>{ c.event } : std::vector<int>{}, heard);
        if (*c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
        if (c.holder == REFERRED) {
            EXPECT_EQ(std::string::npos, log.find("refer successful!")) << log;
        }
        /* the next case starts from an empty line */
        if (l->call) {
            call_destroy(l->call);
            l->call = nullptr;
        }
        klist_destroy(&l->pending_calls);
        klist_destroy(&l->ct_sessions);
    }
}

/* A challenged REFER of a transfer is sent again with credentials, once: a REFER that already
 * answered a challenge for itself and is challenged again has failed. */
TEST_F(ReferOutcome, ChallengeIsAnsweredOnce)
{
    taken_call(REFERRER);
    ksip_transaction *tr = answer(401);
    ksip_transaction *retry = newest_nict(ph);
    ASSERT_NE(tr, retry);
    ksip_message *sent = queued_request(retry);
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ(1, auth_answers_itself(sent));

    testing::internal::CaptureStderr();
    ksip_transaction *again = answer(401, "Authorization: Digest username=\"1001\", realm=\"example.com\", "
                                          "nonce=\"6e\", uri=\"sip:2002@10.0.0.5:5060\", "
                                          "response=\"00\"\n");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(again, newest_nict(ph));        /* nothing sent */
    EXPECT_NE(std::string::npos, log.find("refer fail!")) << log;
}

/* A credential for the REFER's own Request-URI with that nonce, as a retry carries it. */
std::string answered_with(const std::string &nonce)
{
    return "Authorization: Digest username=\"1001\", realm=\"example.com\", nonce=\"" + nonce +
           "\", uri=\"sip:2002@10.0.0.5:5060\", response=\"00\"\n";
}

/* Our request's transaction (text without its end) answered with status and the challenge
 * header given, handed to the 4xx callback. */
ksip_transaction *challenged(phone &ph, const std::string &request, int status,
                             const std::string &challenge)
{
    msg_ptr req = parse_text(request + "Content-Length: 0\n\n");
    EXPECT_TRUE(req);
    ksip_transaction *tr = nullptr;
    EXPECT_EQ(0, ksip_transaction_init(&tr, KSIP_NICT, ph.ksip, req.get()));
    tr->orig_request = req.release();
    std::string method = cseq_method(tr->orig_request);
    std::string text = "SIP/2.0 " + std::to_string(status) + " Unauthorized\n"
                       "Via: " + header(tr->orig_request, "Via") + "\n"
                       "From: <sip:1001@example.com>;tag=ours\n"
                       "To: \"Peer\" <sip:2002@example.com>;tag=peer\n"
                       "Call-ID: abc@10.0.0.5\nCSeq: " +
                       std::to_string(cseq_number(tr->orig_request)) + " " + method + "\n" +
                       challenge;
    msg_ptr resp = parse_text(text + "Content-Length: 0\n\n");
    EXPECT_TRUE(resp);
    tr->last_response = resp.release();
    nict_status_4xx_received(0, tr, tr->last_response);
    return tr;
}

/* A request that answered a challenge is answered again when the new challenge names another
 * nonce (one gone stale during a long call, say so or not); the same nonce again is left. */
TEST_F(ReferOutcome, ChallengeWithAnotherNonceIsAnsweredAgain)
{
    const struct {
        const char *name;
        int         status;
        const char *challenge;
        bool        again;
    } cases[] = {
        { "401 new nonce", 401,
          "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n2\", qop=\"auth\"\n", true },
        { "401 stale", 401,
          "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n3\", stale=true\n", true },
        { "407 stale", 407,
          "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n4\", stale=TRUE\n", true },
        { "401 same nonce", 401,
          "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n1\", qop=\"auth\"\n", false },
        { "407 same nonce, stale", 407,
          "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n1\", stale=true\n", false },
    };
    taken_call(REFERRER);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string held = c.status == 407 ? "Proxy-" + answered_with("n1") : answered_with("n1");
        ksip_transaction *tr = challenged(ph, REFER + held, c.status, c.challenge);
        ksip_transaction *newest = newest_nict(ph);
        if (!c.again) {
            EXPECT_EQ(tr, newest);
            continue;
        }
        ASSERT_NE(tr, newest);
        ksip_message *sent = queued_request(newest);
        ASSERT_NE(nullptr, sent);
        EXPECT_EQ(1, auth_answers_itself(sent));
    }
}

/* The BYE the same: the kept credentials of a long call meet a new nonce. */
TEST_F(ReferOutcome, ByeWithAStaleNonceIsAnsweredAgain)
{
    const std::string bye = "BYE sip:2002@10.0.0.5:5060 SIP/2.0\n"
                            "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKbye\n"
                            "Route: <sip:10.0.0.9:5070;lr>\n"
                            "From: <sip:1001@example.com>;tag=ours\n"
                            "To: \"Peer\" <sip:2002@example.com>;tag=peer\n"
                            "Call-ID: abc@10.0.0.5\n"
                            "CSeq: 9 BYE\n" +
                            std::string("Proxy-") + answered_with("n1");
    const std::string stale =
        "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n5\", stale=true\n";
    msg_ptr req = parse_text(bye + "Content-Length: 0\n\n");
    ksip_transaction *first = nullptr;
    ASSERT_EQ(0, ksip_transaction_init(&first, KSIP_NICT, ph.ksip, req.get()));
    first->orig_request = req.release();
    a->last_bye_trans = first;
    msg_ptr resp = parse_text("SIP/2.0 407 Proxy Authentication Required\n"
                              "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKbye\n"
                              "From: <sip:1001@example.com>;tag=ours\n"
                              "To: \"Peer\" <sip:2002@example.com>;tag=peer\n"
                              "Call-ID: abc@10.0.0.5\nCSeq: 9 BYE\n" + stale +
                              "Content-Length: 0\n\n");
    first->last_response = resp.release();
    nict_status_4xx_received(0, first, first->last_response);
    ksip_transaction *retry = newest_nict(ph);
    ASSERT_NE(first, retry);
    ksip_message *sent = queued_request(retry);
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ("BYE", cseq_method(sent));
    EXPECT_EQ(10, cseq_number(sent));
    EXPECT_EQ(1, auth_answers_itself(sent));
    EXPECT_EQ("<sip:10.0.0.9:5070;lr>", route_text(sent, 0));     /* the route set kept */
    EXPECT_EQ("", route_text(sent, 1));
}

/* An attended transfer's REFER goes in the held call: its retry counts on from that dialog,
 * not from the consultation call's, and keeps the route set it was sent with. */
TEST_F(ReferOutcome, ReferRetryCountsOnInTheDialogItWasSentIn)
{
    call *held = taken_call(REFERRER);
    held->dialog->local_cseq = 8;                      /* the REFER was its 8th request */
    call *consult = call_create(l);
    consult->contact = held->contact;
    std::string inv = PEER_INVITE;
    inv.replace(inv.find("abc@"), 4, "cns@");
    msg_ptr in = parse_text(inv);
    ksip_message *ok = nullptr;
    ASSERT_EQ(0, build_response_msg(&ok, in.get(), &ph, 200));
    msg_ptr own(ok);
    ASSERT_EQ(0, build_add_tag(ok->to, "ours2"));
    ksip_message_force_update(ok);
    ASSERT_EQ(0, ksip_dialog_init_as_uas(&consult->dialog, in.get(), ok));
    consult->dialog->local_cseq = 2;
    auto *s = static_cast<ct_session *>(klist_first(&l->ct_sessions));
    s->second_call = consult;

    ksip_transaction *tr = challenged(ph, REFER + "Route: <sip:10.0.0.9:5070;lr>\n", 401,
                                      "WWW-Authenticate: Digest realm=\"example.com\", "
                                      "nonce=\"6e\", qop=\"auth\"\n");
    ksip_transaction *retry = newest_nict(ph);
    ASSERT_NE(tr, retry);
    ksip_message *sent = queued_request(retry);
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ("REFER", cseq_method(sent));
    EXPECT_EQ(9, cseq_number(sent));
    EXPECT_EQ("abc@10.0.0.5", call_id_text(sent));
    EXPECT_EQ("<sip:10.0.0.9:5070;lr>", route_text(sent, 0));
}

/* A transaction goes to the finished list once, however many paths hand it over, and the
 * account and contact that named it let go first: the list frees it on the next pass. */
TEST_F(ReferOutcome, FinishedTransactionIsListedOnceAndForgotten)
{
    msg_ptr req = parse_text(REFER + "Content-Length: 0\n\n");
    ksip_transaction *tr = nullptr;
    ASSERT_EQ(0, ksip_transaction_init(&tr, KSIP_NICT, ph.ksip, req.get()));
    auto *ct = static_cast<contact *>(klist_first(&a->contacts));
    ct->reg_trans = tr;
    a->sub_trans = tr;
    a->last_bye_trans = tr;
    trans_finished(&ph, tr);
    trans_finished(&ph, tr);
    EXPECT_EQ(1, ph.trans_list.count);
    EXPECT_EQ(nullptr, ct->reg_trans);
    EXPECT_EQ(nullptr, a->sub_trans);
    EXPECT_EQ(nullptr, a->last_bye_trans);
}

}  // namespace
