/*
 * The line machine's hold, transfer and conference rows and the mode variants with the real
 * stack on loopback: what each row puts on the wire, checked in the datagrams the phone sent
 * or by a sipp far end, and what the line and the handset are told.
 * Calls that only need a dialog lead to the fixture's sink (a socket that never answers); the
 * signalling's message callbacks are not part of this, so the test raises the events they
 * will raise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "calls_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/line_sdp.h"
#include "phone/media/phone_media.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

PROCESS_TESTS(HoldCalls);

namespace {

using Texts = std::vector<std::string>;

struct HoldCalls : CallsTest {
    size_t ui_mark = 0;
    std::string sink() const { return "127.0.0.1:" + std::to_string(sink_port); }
    void at(int state)
    {
        l->state = state;
        news();
    }
    int raise(int event) { return state_proc_event(line_state_handle, event, &l->state, l); }
    using CallsTest::raise;
    /* Texts the line sent its handset since the last look. */
    Texts news()
    {
        for (std::string &t : take_texts(l))
            ui.push_back(std::move(t));
        Texts out(ui.begin() + (long)ui_mark, ui.end());
        ui_mark = ui.size();
        return out;
    }
    /* A connected call to the sink with its offer, started now. */
    call *talking(const std::string &id)
    {
        call *c = quiet_call(id);
        c->local_sdp = line_create_sdp_with_call(l, c);
        c->start_time = ptime_seconds();
        return c;
    }
    /* The same held and pending (appended). */
    call *held(const std::string &id)
    {
        call *c = talking(id);
        c->pending = CALL_HELD;
        klist_push_back(&l->pending_calls, c);
        return c;
    }
    call *current(const std::string &id)
    {
        call *c = talking(id);
        l->call = c;
        return c;
    }
    /* The first request of the method sent from index `from` on in the dialog `id`. */
    const datagram *sent_in(const std::string &method, const std::string &id, size_t from = 0,
                            int ms = PROC_WAIT_MS)
    {
        return wait_sent([&](const datagram &d) {
            if (d.method() != method)
                return false;
            msg_ptr m = d.parse();
            return m && m->call_id && m->call_id->number && id == m->call_id->number;
        }, from, ms);
    }
    std::vector<call *> pending()
    {
        std::vector<call *> out;
        for (void *c = klist_first(&l->pending_calls); c; c = klist_next(&l->pending_calls, c))
            out.push_back(static_cast<call *>(c));
        return out;
    }
    std::string refer_to(const datagram *d)
    {
        msg_ptr m = d ? d->parse() : nullptr;
        std::string v = msg_header(m.get(), "Refer-To");
        return v.empty() ? msg_header(m.get(), "Refer-to") : v;
    }
};

/* A sipp scenario of this folder's own. */
std::string machine_data(const std::string &name)
{
    return PHONE_SOURCE_DIR "/sip-daemon/tests/phone/machine/data/" + name;
}

/* ---------------------------------------------------------------- HOLDING */

TEST_F(HoldCalls, HoldInHoldingResumesTheCallHeldLast)
{
    add_account(0, sink().c_str(), { "1001" });
    call *first = held("held-first");
    call *last = held("held-last");
    at(LS_HOLDING);
    size_t s0 = sent.size(), m0 = mg_requests().size();
    ASSERT_EQ(0, raise(LUE_HOLD));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(last, l->call);
    EXPECT_EQ(std::vector<call *>{ first }, pending());
    const datagram *resume = sent_in("INVITE", "held-last", s0);
    ASSERT_NE(nullptr, resume);
    EXPECT_NE(std::string::npos, msg_body(resume->parse().get()).find("a=sendrecv"));
    EXPECT_EQ(nullptr, sent_in("INVITE", "held-first", s0, 100));
    EXPECT_EQ((Texts{ "7 on 1" }), mg_shapes(m0));
    EXPECT_EQ((Texts{ "ss", "callstate 2002,,0", "SCRI 2002 pending", "LED:ON" }), news());
}

/* ---------------------------------------------------------------- the transfer target */

/* A hang-up within two seconds of typing the target REFERs the held party to it, without
 * Replaces (the far end checks the Refer-To whole); the waiting timer goes with the hang-up. */
TEST_F(HoldCalls, HangUpWithinTwoSecondsReferrsTheHeldCallBlindly)
{
    sipp_peer &far = peer("uas_referee_blind.xml");
    add_account(0, far.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << far.report();
    l->call = nullptr;                          /* held, as ":transfer" leaves it */
    c->pending = CALL_HELD;
    klist_push_back(&l->pending_calls, c);
    l->transfer_flag = LINE_TRANSFER_ASKED;
    at(LS_CT_DIAL);

    l->input = strdup("3003");
    ASSERT_EQ(0, raise(LUE_INPUT));
    EXPECT_EQ(LS_CT_WAITING, l->state);
    advance(1900);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ(LINE_TRANSFER_NONE, l->transfer_flag);
    const datagram *refer = sent_request("REFER", s0);
    ASSERT_NE(nullptr, refer) << far.report();
    EXPECT_EQ(std::string::npos, refer_to(refer).find("Replaces"));
    std::vector<ct_session *> all = sessions();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(CT_ROLE_REFERRER, all[0]->role);
    EXPECT_EQ(c, all[0]->first_call);
    EXPECT_EQ(nullptr, all[0]->second_call);
    EXPECT_EQ(CTS_WAITING_REFER_RESPONSE, all[0]->state);
    EXPECT_EQ((Texts{ "ss", "display HANGUP FOR BLNDXFR", "idle", "SCRI", "LED:OFF" }), news());

    ASSERT_NE(nullptr, got_response(202, "REFER")) << far.report();
    size_t s1 = sent.size();
    advance(200);                               /* past the two seconds: nothing is dialled */
    EXPECT_EQ(nullptr, sent_request("INVITE", s1, 100));
    EXPECT_EQ(CTS_WAITING_NOTIFY, all[0]->state);   /* the 202 reached the session */
    EXPECT_EQ(0, raise(all[0], CTE_NOTIFY_SUCCESS));
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* Two seconds without a hang-up call the target; the transfer stays asked for, so hanging up
 * once it answers completes an attended transfer. */
TEST_F(HoldCalls, TwoSecondsWithoutHangUpCallTheTarget)
{
    add_account(0, sink().c_str(), { "1001" });
    call *h = held("held-a");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    at(LS_CT_DIAL);
    l->input = strdup("3003#");
    ASSERT_EQ(0, raise(LUE_INPUT));
    size_t s0 = sent.size();
    advance(LINE_CT_WAITING_MS);
    EXPECT_EQ(nullptr, sent_request("INVITE", s0, 50));
    advance(1);
    const datagram *inv = sent_request("INVITE", s0);
    ASSERT_NE(nullptr, inv);
    EXPECT_EQ(0u, msg_request_uri(inv->parse().get()).rfind("sip:3003@", 0));
    EXPECT_EQ(LS_DIALING, l->state);
    ASSERT_NE(nullptr, l->call);
    EXPECT_NE(h, l->call);
    EXPECT_EQ(std::vector<call *>{ h }, pending());
    EXPECT_EQ(LINE_TRANSFER_ASKED, l->transfer_flag);
    EXPECT_EQ((Texts{ "ss", "display HANGUP FOR BLNDXFR", "T_OB_DTMF 0", "ss",
                      "display CONNECTING 3003" }),
              news());
}

/* ":transfer" again while typing the target takes the held call back. */
TEST_F(HoldCalls, TransferAgainInCtDialResumesTheHeldCall)
{
    add_account(0, sink().c_str(), { "1001" });
    call *h = held("held-a");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    at(LS_CT_DIAL);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_TRANSFER));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(h, l->call);
    EXPECT_EQ(LINE_TRANSFER_NONE, l->transfer_flag);
    EXPECT_NE(nullptr, sent_in("INVITE", "held-a", s0));
}

/* ---------------------------------------------------------------- CT-FAILED */

TEST_F(HoldCalls, AnsweringTheRingBackResumesTheCallToTransfer)
{
    add_account(0, sink().c_str(), { "1001" });
    call *c = current("to-transfer");
    c->pending = CALL_HELD;
    at(LS_LOCAL_RINGING);
    size_t s0 = sent.size();
    advance(3000);
    ASSERT_EQ(0, raise(LUE_HOOK_ON));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(c, l->call);
    EXPECT_NE(nullptr, sent_in("INVITE", "to-transfer", s0));
    EXPECT_EQ((Texts{ "ss", "dial", "callstate 2002,,3", "SCRI", "LED:OFF" }), news());
}

/* ---------------------------------------------------------------- HELD */

TEST_F(HoldCalls, HangingUpWhileHeldSendsBye)
{
    add_account(0, sink().c_str(), { "1001" });
    current("held-by-peer");
    at(LS_HELD);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, sent_in("BYE", "held-by-peer", s0));
}

/* Referred while held: the transferor's call is both the line's and the session's.  Hanging
 * up ends the transfer through the session, and the line lets go of the call, which the
 * session's release ends with a BYE (under ASan a call kept by both would be freed twice). */
TEST_F(HoldCalls, HangingUpWhileHeldDuringAReferredTransferLeavesTheCallToTheSession)
{
    add_account(0, sink().c_str(), { "1001" });
    call *c = current("transferor");
    std::string target = "<sip:3003@" + sink() + ">";
    ASSERT_EQ(0, phone_transfer_invite(&ph, l, target.c_str()));
    ASSERT_EQ(1u, sessions().size());
    ASSERT_EQ(c, sessions()[0]->first_call);
    at(LS_HELD);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, sent_request("CANCEL", s0));
    advance(CT_SESSION_RELEASE_MS + 1);
    EXPECT_NE(nullptr, sent_in("BYE", "transferor", s0));
    EXPECT_TRUE(sessions().empty());
}

/* ---------------------------------------------------------------- LOCAL-CONF */

TEST_F(HoldCalls, HangingUpInAConferenceEndsBothCalls)
{
    add_account(0, sink().c_str(), { "1001" });
    current("conf-a")->pending = CALL_IN_CONF;
    held("conf-b")->pending = CALL_IN_CONF;
    at(LS_LOCAL_CONF);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_NE(nullptr, sent_in("BYE", "conf-a", s0));
    EXPECT_NE(nullptr, sent_in("BYE", "conf-b", s0));
}

/* ---------------------------------------------------------------- modes */

TEST_F(HoldCalls, Mode1TransfersAsSoonAsTheTargetIsTyped)
{
    line_state_handle_select(1);
    add_account(0, sink().c_str(), { "1001" });
    call *h = held("held-a");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    at(LS_CT_DIAL);
    l->input = strdup("3003#");
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_INPUT));
    EXPECT_EQ(LS_IDLE, l->state);
    const datagram *refer = sent_in("REFER", "held-a", s0);
    ASSERT_NE(nullptr, refer);
    EXPECT_NE(std::string::npos, refer_to(refer).find("sip:3003%23@")) << refer_to(refer);
    EXPECT_EQ(std::string::npos, refer_to(refer).find("Replaces"));
    ASSERT_EQ(1u, sessions().size());
    EXPECT_EQ(h, sessions()[0]->first_call);
}

/* Mode 2's conference: a REFER in the current call asks its peer to call "conf_" + our own
 * number of the held call in place of it; the Replaces goes out escaped once. */
TEST_F(HoldCalls, Mode2ConferenceRefersTheCurrentCallToTheConferenceAddress)
{
    line_state_handle_select(2);
    add_account(0, sink().c_str(), { "1001" });
    current("talking");
    held("heldconf");
    at(LS_CONNECTED);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_CONF));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(LINE_TRANSFER_REFER_SENT, l->transfer_flag);
    const datagram *refer = sent_in("REFER", "talking", s0);
    ASSERT_NE(nullptr, refer);
    std::string to = refer_to(refer);
    EXPECT_NE(std::string::npos, to.find("sip:conf_1001@")) << to;
    size_t at_r = to.find("Replaces=");
    ASSERT_NE(std::string::npos, at_r) << to;
    std::string value = to.substr(at_r + 9, to.find_first_of(">&", at_r) - at_r - 9);
    EXPECT_EQ(std::string::npos, value.find("%25")) << value;      /* not escaped twice */
    __ksip_uri_unescape(value.data());
    EXPECT_STREQ("heldconf;to-tag=rheldconf;from-tag=lheldconf", value.c_str());
    EXPECT_EQ(1, l->pending_calls.count);       /* the held call stays */
}

TEST_F(HoldCalls, Mode2HangUpWhileTheTargetWaitsTransfersTheHeldCall)
{
    line_state_handle_select(2);
    add_account(0, sink().c_str(), { "1001" });
    held("held-a");
    at(LS_DIAL);
    l->input = strdup("3003");
    ASSERT_EQ(0, raise(LUE_INPUT));
    EXPECT_EQ(LS_DIALING, l->state);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_NE(nullptr, sent_in("REFER", "held-a", s0));
    advance(LINE_CT_WAITING_MS + 1);            /* the timer went with the hang-up */
    EXPECT_EQ(nullptr, sent_request("INVITE", s0, 100));
}

/* Once the waiting timer has called the target, a hang-up still sends the held party there,
 * and our own call to the target is cancelled: the line leaves for IDLE. */
TEST_F(HoldCalls, Mode2HangUpAfterTheTargetWasCalledCancelsThatCall)
{
    line_state_handle_select(2);
    add_account(0, sink().c_str(), { "1001" });
    held("held-a");
    at(LS_DIAL);
    l->input = strdup("3003");
    ASSERT_EQ(0, raise(LUE_INPUT));
    size_t s0 = sent.size();
    advance(LINE_CT_WAITING_MS + 1);
    ASSERT_NE(nullptr, sent_request("INVITE", s0));
    ASSERT_NE(nullptr, l->call);
    EXPECT_EQ(LS_DIALING, l->state);
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, sent_in("REFER", "held-a", s0));
    EXPECT_NE(nullptr, sent_request("CANCEL", s0));
}

TEST_F(HoldCalls, Mode3TransferWithAHeldCallTransfersAtOnce)
{
    line_state_handle_select(3);
    add_account(0, sink().c_str(), { "1001" });
    call *cur = current("consult");
    call *h = held("held-a");
    l->dial_number = strdup("3003");
    at(LS_CONNECTED);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_TRANSFER));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    const datagram *refer = sent_in("REFER", "held-a", s0);
    ASSERT_NE(nullptr, refer);
    EXPECT_NE(std::string::npos, refer_to(refer).find("Replaces=consult")) << refer_to(refer);
    ASSERT_EQ(1u, sessions().size());
    EXPECT_EQ(h, sessions()[0]->first_call);
    EXPECT_EQ(cur, sessions()[0]->second_call);
    EXPECT_EQ((Texts{ "idle", "SCRI", "LED:OFF" }), news());
}

TEST_F(HoldCalls, Mode4FlashSendsTheFlashHookInfo)
{
    line_state_handle_select(4);
    add_account(0, sink().c_str(), { "1001" });
    current("talking");
    at(LS_CONNECTED);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_FLASH));
    EXPECT_EQ(LS_CONNECTED, l->state);
    const datagram *info = sent_in("INFO", "talking", s0);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("event flashhook\r\n", msg_body(info->parse().get()));
}

/* The call coming back from the server ends there (the call was handed on); with a transfer
 * asked for it completes that instead. */
TEST_F(HoldCalls, Mode4RetrieveEndsTheCallOrCompletesTheTransfer)
{
    line_state_handle_select(4);
    add_account(0, sink().c_str(), { "1001" });
    current("handed-on");
    at(LS_CONNECTED);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LNE_RETRIEVE));
    EXPECT_EQ(LS_IDLE_IN_HELD, l->state);
    EXPECT_NE(nullptr, sent_in("BYE", "handed-on", s0));

    current("consult");
    held("held-a");
    l->dial_number = strdup("3003");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    at(LS_CONNECTED);
    s0 = sent.size();
    ASSERT_EQ(0, raise(LNE_RETRIEVE));
    EXPECT_EQ(LS_IDLE_IN_HELD, l->state);
    EXPECT_NE(nullptr, sent_in("REFER", "held-a", s0));
    EXPECT_EQ(nullptr, sent_in("BYE", "consult", s0, 100));
}

/* In IDLE-IN-HELD a new call is answered at once: 200 without a ring, and no texts. */
TEST_F(HoldCalls, Mode4AnswersANewCallInIdleInHeldWithoutRinging)
{
    line_state_handle_select(4);
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    at(LS_IDLE_IN_HELD);
    sipp_peer &far = peer(machine_data("uac_answered_at_once.xml"),
                          { "127.0.0.1:" + std::to_string(sip_port) });
    /* The INVITE handling makes the call and raises LNE_CALL_IN; the row answers it. */
    ASSERT_TRUE(pump_until([&] { return l->state == LS_CONNECTED; })) << far.report();
    ASSERT_NE(nullptr, l->call);
    EXPECT_NE(0, l->call->start_time);
    EXPECT_EQ(0, finish(far)) << far.report();
    for (const std::string &t : news())
        EXPECT_TRUE(t.rfind("rg", 0) != 0 && t.rfind("ci(", 0) != 0) << t;
}

/* Mode 5: the hold re-INVITE refused with 488 in HOLDING; the held call goes on as it was. */
TEST_F(HoldCalls, Mode5RefusedHoldResumesTheCall)
{
    line_state_handle_select(5);
    add_account(0, sink().c_str(), { "1001" });
    call *h = held("held-a");
    at(LS_HOLDING);
    size_t m0 = mg_requests().size();
    ASSERT_EQ(0, raise(LNE_INVITE_FAIL));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(h, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ((Texts{ "7 on 1" }), mg_shapes(m0));
    EXPECT_EQ((Texts{ "callstate 2002,,0" }), news());

    at(LS_HOLDING);                              /* nothing held: refused */
    l->call = nullptr;
    EXPECT_EQ(-1, raise(LNE_INVITE_FAIL));
    l->call = h;
}

/* Mode 5's hold stops short of the limit before anything goes out. */
TEST_F(HoldCalls, Mode5HoldAtTheLimitSendsNothing)
{
    line_state_handle_select(5);
    add_account(0, sink().c_str(), { "1001" });
    held("held-a");
    current("talking");
    at(LS_CONNECTED);
    size_t s0 = sent.size();
    EXPECT_EQ(-1, raise(LUE_HOLD));
    EXPECT_EQ(nullptr, sent_request("INVITE", s0, 100));
    gi_max_pending_call = 3;
    ASSERT_EQ(0, raise(LUE_HOLD));
    EXPECT_EQ(LS_HOLDING, l->state);
    EXPECT_NE(nullptr, sent_in("INVITE", "talking", s0));
    EXPECT_EQ(2, l->pending_calls.count);
    EXPECT_EQ((Texts{ "LED:ON", "display HOLDING", "ss" }), news());
}

/* Mode 5's blind transfer while the target is called: the held call ends, the call to the
 * target is cancelled. */
TEST_F(HoldCalls, Mode5BlindTransferWhileCallingEndsTheHeldCall)
{
    line_state_handle_select(5);
    add_account(0, sink().c_str(), { "1001" });
    held("held-a");
    at(LS_DIAL);
    l->input = strdup("3003");
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_INPUT));
    ASSERT_NE(nullptr, sent_request("INVITE", s0));
    EXPECT_EQ((Texts{ "T_OB_DTMF 0", "ss", "display PRESS 'Esc' FOR UNATTENDED TRANSFER" }),
              news());
    ASSERT_EQ(0, raise(LUE_BLIND_TRANSFER));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_NE(nullptr, sent_in("BYE", "held-a", s0));
    EXPECT_NE(nullptr, sent_request("CANCEL", s0));
}

}  // namespace
