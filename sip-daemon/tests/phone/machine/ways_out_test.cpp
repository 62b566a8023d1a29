/*
 * The ways out of the line states with the real stack on loopback: a transfer outcome that
 * comes while the line has moved on, the timers a take-back leaves behind, hanging up a call
 * offered back, mode 2 with nothing left, a ring-back whose resume cannot go, calls that
 * survive a gateway reconnect, and the number a transfer target is dialled and referred to.
 * Calls that only need a dialog lead to the fixture's sink (a socket that never answers);
 * the test raises the events the signalling's callbacks would raise.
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
#include "phone/machine/line_steps.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/call_media.h"
#include "phone/media/line_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mgcli.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_dialog.h"

PROCESS_TESTS(WaysOut);

namespace {

using Texts = std::vector<std::string>;

struct WaysOut : CallsTest {
    size_t ui_mark = 0;
    std::string sink() const { return "127.0.0.1:" + std::to_string(sink_port); }
    void SetUp() override
    {
        CallsTest::SetUp();
        add_account(0, sink().c_str(), { "1001" });
    }
    void at(int state)
    {
        l->state = state;
        news();
    }
    int raise(int event) { return state_proc_event(line_state_handle, event, &l->state, l); }
    using CallsTest::raise;
    Texts news()
    {
        for (std::string &t : take_texts(l))
            ui.push_back(std::move(t));
        Texts out(ui.begin() + (long)ui_mark, ui.end());
        ui_mark = ui.size();
        return out;
    }
    bool saw(const std::string &text)
    {
        Texts t = news();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    call *talking(const std::string &id)
    {
        call *c = quiet_call(id);
        c->local_sdp = line_create_sdp_with_call(l, c);
        c->start_time = ptime_seconds();
        return c;
    }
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
    std::vector<call *> pending()
    {
        std::vector<call *> out;
        for (void *c = klist_first(&l->pending_calls); c; c = klist_next(&l->pending_calls, c))
            out.push_back(static_cast<call *>(c));
        return out;
    }
    bool armed_on_line(ktimer_fn fn)
    {
        for (auto &t : armed())
            if (t.first == fn && t.second == l)
                return true;
        return false;
    }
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
    /* A referrer's session waiting for the outcome of the REFER of held (off every list). */
    ct_session *referred(call *first)
    {
        ct_session *s = ct_session_create(l);
        s->role = CT_ROLE_REFERRER;
        s->first_call = first;
        s->state = CTS_WAITING_NOTIFY;
        klist_push_back(&l->ct_sessions, s);
        return s;
    }
};

/* The user part of a sip: URI text ("" when there is none). */
std::string uri_user(const std::string &text)
{
    size_t from = text.find("sip:");
    size_t at = text.find('@', from);
    if (from == std::string::npos || at == std::string::npos)
        return "";
    return text.substr(from + 4, at - from - 4);
}

/* ---------------------------------------------------------------- a transfer outcome late */

/* The referred party is back while the line does something else: the user is rung back only
 * on an idle line; otherwise the held call waits among the pending calls, and the line's own
 * call stays the one a hang-up ends. */
TEST_F(WaysOut, FailedTransferOutcomeTakesTheHeldCallBackOnlyOnAnIdleLine)
{
    struct row {
        const char *name;
        int         state;
        bool        with_call;
        int         state_after;
        bool        held_is_current;
    };
    const row rows[] = {
        { "connected with a new call", LS_CONNECTED, true,  LS_CONNECTED,     false },
        { "dialling",                  LS_DIAL,      false, LS_DIAL,          false },
        { "idle",                      LS_IDLE,      false, LS_LOCAL_RINGING, true },
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        call *a = talking(std::string("held-") + std::to_string(r.state));
        a->pending = CALL_HELD;
        call *b = r.with_call ? current(std::string("new-") + std::to_string(r.state)) : nullptr;
        at(r.state);
        ct_session *s = referred(a);
        ASSERT_EQ(0, raise(s, CTE_NOTIFY_FAILED));
        EXPECT_EQ(r.state_after, l->state);
        if (r.held_is_current) {
            EXPECT_EQ(a, l->call);
            EXPECT_TRUE(pending().empty());
        } else {
            EXPECT_EQ(b, l->call);
            EXPECT_EQ(std::vector<call *>{ a }, pending());
            EXPECT_EQ(CALL_HELD, a->pending);
        }
        advance(CT_SESSION_RELEASE_MS + 1);
        EXPECT_TRUE(sessions().empty());
        if (b && l->call == b) {
            size_t s0 = sent.size();
            ASSERT_EQ(0, raise(LUE_HOOK_OFF));
            EXPECT_NE(nullptr, sent_in("BYE", std::string("new-") + std::to_string(r.state), s0));
            EXPECT_EQ(nullptr, sent_in("BYE", std::string("held-") + std::to_string(r.state), s0, 100));
            EXPECT_EQ(std::vector<call *>{ a }, pending());
        }
        /* clean slate for the next row */
        if (l->call == a)
            l->call = nullptr;
        klist_remove_get(&l->pending_calls, a, call_simple_cmp);
        call_close_media(a);
        call_destroy(a);
        if (l->call) {
            call_close_media(l->call);
            call_destroy(l->call);
            l->call = nullptr;
        }
    }
}

/* ---------------------------------------------------------------- timers across a take-back */

/* The call-end timer speaks for the failed or ended call: once the held call is taken back,
 * or the line left those states, it must not fire ("tonef5" in CONNECTED, a 408 to the next
 * call ringing). */
TEST_F(WaysOut, LeavingRemoteBusyOrCallEndDropsTheCallEndTimer)
{
    struct row {
        const char *name;
        int         state;
        int         event;
        int         state_after;
    };
    const row rows[] = {
        { "busy, retrieve",         LS_REMOTE_BUSY, LUE_RETRIEVE,   LS_CONNECTED },
        { "busy, transfer back",    LS_REMOTE_BUSY, LUE_TRANSFER,   LS_CONNECTED },
        { "busy, disconnect",       LS_REMOTE_BUSY, LNE_DISCONNECT, LS_DIAL_ERROR },
        { "call end, retrieve",     LS_CALL_END,    LUE_RETRIEVE,   LS_CONNECTED },
        { "call end, flash",        LS_CALL_END,    LUE_HOOK_FLASH, LS_CONNECTED },
        { "call end, disconnect",   LS_CALL_END,    LNE_DISCONNECT, LS_DIAL_ERROR },
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        call *h = held("held-" + std::to_string(n++));
        l->transfer_flag = r.event == LUE_TRANSFER ? LINE_TRANSFER_ASKED : LINE_TRANSFER_NONE;
        at(r.state);
        ASSERT_EQ(0, line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer));
        ASSERT_EQ(0, raise(r.event));
        EXPECT_EQ(r.state_after, l->state);
        EXPECT_FALSE(armed_on_line(line_call_end_timeout_timer));
        advance(LINE_CALL_END_MS + 1);
        EXPECT_EQ(r.state_after, l->state);
        EXPECT_FALSE(saw("tonef5"));
        if (l->call == h)
            l->call = nullptr;
        klist_remove_get(&l->pending_calls, h, call_simple_cmp);
        call_close_media(h);
        call_destroy(h);
        l->transfer_flag = LINE_TRANSFER_NONE;
    }
}

/* ---------------------------------------------------------------- RETRIEVING */

/* The call offered back is an established one: hanging up ends it with BYE, not with the
 * answer that declines a call still ringing. */
TEST_F(WaysOut, HangingUpACallOfferedBackSendsBye)
{
    call *c = current("offered-back");
    at(LS_RETRIEVING);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, sent_in("BYE", "offered-back", s0));
    EXPECT_EQ(nullptr, wait_sent([](const datagram &d) { return d.status() >= 400; }, s0, 100));
    (void)c;
}

/* ---------------------------------------------------------------- mode 2 */

/* The digits were typed for a held call whose peer has hung up since: hanging up leaves for
 * IDLE, and the waiting timer goes with it. */
TEST_F(WaysOut, Mode2HangUpInDialingWithNothingLeftGoesIdle)
{
    line_state_handle_select(2);
    call *h = held("held-gone");
    at(LS_DIAL);
    l->input = strdup("3003");
    ASSERT_EQ(0, raise(LUE_INPUT));
    ASSERT_EQ(LS_DIALING, l->state);
    klist_remove_get(&l->pending_calls, h, call_simple_cmp);    /* the peer's BYE */
    call_close_media(h);
    call_destroy(h);
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_FALSE(armed_on_line(line_ct_waiting_timeout));
    size_t s0 = sent.size();
    advance(LINE_CT_WAITING_MS + 1);
    EXPECT_EQ(nullptr, sent_request("INVITE", s0, 100));
    EXPECT_EQ(LS_IDLE, l->state);
}

/* ---------------------------------------------------------------- CT-FAILED */

/* The resume of the rung-back call cannot go (no dialog left to send it in): "hd" is refused
 * and the call waits held; hanging up, or that call's end, still takes the line to IDLE. */
TEST_F(WaysOut, RingBackWhoseResumeCannotGoStillLeaves)
{
    struct row {
        const char *name;
        int         event;
    };
    const row rows[] = {
        { "hang-up",           LUE_HOOK_OFF },
        { "the held call ends", LNE_REFRESH },
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        call *c = current("ring-back-" + std::to_string(n++));
        c->pending = CALL_HELD;
        ksip_dialog_free(c->dialog);
        c->dialog = nullptr;
        at(LS_LOCAL_RINGING);
        EXPECT_EQ(-1, raise(LUE_HOOK_ON));
        EXPECT_EQ(LS_LOCAL_RINGING, l->state);
        EXPECT_EQ(nullptr, l->call);
        ASSERT_EQ(std::vector<call *>{ c }, pending());
        if (r.event == LNE_REFRESH) {                  /* its BYE, as the signalling takes it */
            klist_remove_get(&l->pending_calls, c, call_simple_cmp);
            call_close_media(c);
            call_destroy(c);
        }
        ASSERT_EQ(0, raise(r.event));
        EXPECT_EQ(LS_IDLE, l->state);
        for (call *left : pending()) {
            klist_remove_get(&l->pending_calls, left, call_simple_cmp);
            call_close_media(left);
            call_destroy(left);
        }
    }
}

/* Hanging up on the ring-back ends the call that was to be transferred, with BYE. */
TEST_F(WaysOut, HangingUpOnTheRingBackEndsTheCall)
{
    call *c = current("ring-back");
    c->pending = CALL_HELD;
    at(LS_LOCAL_RINGING);
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_TRUE(pending().empty());
    EXPECT_NE(nullptr, sent_in("BYE", "ring-back", s0));
}

/* ---------------------------------------------------------------- gateway reconnect */

/* A new gateway client hands out its session ids afresh: a call that survived the reconnect
 * must not close, when it ends, the session a newer call got under the same id. */
TEST_F(WaysOut, CallsSurvivingAGatewayReconnectDoNotCloseNewerSessions)
{
    call *old = current("survivor");
    ASSERT_GE(old->session, 0);
    at(LS_CONNECTED);
    ASSERT_EQ(0, line_connect_mg_timer(l));
    ASSERT_NE(nullptr, l->mgcli);
    call *newer = talking("newer");
    ASSERT_GE(newer->session, 0);
    klist_push_back(&l->pending_calls, newer);
    newer->pending = CALL_HELD;
    ASSERT_NE(nullptr, l->mgcli->ops->get_session_info(l->mgcli, newer->session));
    size_t s0 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    EXPECT_NE(nullptr, sent_in("BYE", "survivor", s0));
    EXPECT_NE(nullptr, l->mgcli->ops->get_session_info(l->mgcli, newer->session))
        << "the survivor's hang-up closed session " << newer->session;
}

/* ---------------------------------------------------------------- the transfer target */

/* A target with two '#' is cut at its last one once: the consultation call dials that number
 * and the REFER that completes the attended transfer names the same one. */
TEST_F(WaysOut, TransferTargetIsCutOnceForTheCallAndTheRefer)
{
    held("held-a");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    at(LS_CT_DIAL);
    l->input = strdup("12#34#");
    ASSERT_EQ(0, raise(LUE_INPUT));
    size_t s0 = sent.size();
    advance(LINE_CT_WAITING_MS + 1);
    const datagram *inv = sent_request("INVITE", s0);
    ASSERT_NE(nullptr, inv);
    std::string dialled = uri_user(msg_request_uri(inv->parse().get()));
    EXPECT_EQ("12%2334", dialled);
    ASSERT_EQ(LS_DIALING, l->state);

    /* the target answered: the consultation call talks (its dialog the sink's) */
    line_cancel_call(l, l->call);
    current("consult");
    at(LS_CONNECTED);
    ASSERT_EQ(LINE_TRANSFER_ASKED, l->transfer_flag);
    size_t s1 = sent.size();
    ASSERT_EQ(0, raise(LUE_HOOK_OFF));
    const datagram *refer = sent_in("REFER", "held-a", s1);
    ASSERT_NE(nullptr, refer);
    msg_ptr m = refer->parse();
    std::string to = msg_header(m.get(), "Refer-To");
    if (to.empty())
        to = msg_header(m.get(), "Refer-to");
    EXPECT_EQ(dialled, uri_user(to)) << to;
}

}  // namespace
