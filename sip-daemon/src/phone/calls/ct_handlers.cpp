/*
 * ct_handlers - what a call-transfer session does on each of its events.
 * A session that reaches CTS_ENDED must always have its release armed: the state has no rows,
 * so nothing else would ever take it (and the calls it holds) off its line.  The rows whose
 * handler hands on to another one therefore arm the release themselves when that one refuses.
 * The final NOTIFY goes in the first call, which is the transferor's in role 1.
 */
#include "phone/calls/ct_handlers.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "phone/calls/ct_session_timers.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/call_media.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "signalling/build/build_dialog.h"
#include "sipstack/ksip.h"

constexpr const char *SIPFRAG_OK = "SIP/2.0 200 OK\r\n";
constexpr const char *SIPFRAG_BUSY = "SIP/2.0 480 Remote Busy\r\n";

static line *session_line(ct_session *s);
static phone *session_phone(ct_session *s);
static int send_final_notify(ct_session *s, const char *sipfrag);
static void line_event(line *l, int event);
static int ended_anyway(ct_session *s, int rc);

static line *session_line(ct_session *s)
{
    return static_cast<line *>(obj_find_parent(s->hdr.parent, "line"));
}

static phone *session_phone(ct_session *s)
{
    return static_cast<phone *>(obj_find_parent(s->hdr.parent, "phone"));
}

static int send_final_notify(ct_session *s, const char *sipfrag)
{
    phone *p = session_phone(s);
    ksip_message *sip = nullptr;
    if (!p || build_notify_msg(&sip, p, s->first_call, "refer", "terminated", sipfrag) < 0) {
        KLOG("build notify message error!");
        return -1;
    }
    return phone_send_request(p, KSIP_NICT, sip) ? 0 : -1;
}

static void line_event(line *l, int event)
{
    state_proc_event(line_state_handle, event, &l->state, l);
}

/* The row goes to CTS_ENDED whatever the handler it ran gave. */
static int ended_anyway(ct_session *s, int rc)
{
    if (rc < 0)
        ct_session_arm_release(s);
    return 0;
}

/* ================================================================ role 1: calling the target */

int on_ct_connecting_remote_ringing(void *)
{
    KLOG("CHECKPOINT");
    return 0;
}

/* The transfer failed: the transferor hears so, and the call with it goes on. */
int on_ct_connecting_remote_busy(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    line *l = session_line(s);
    if (!s->first_call || !l) {
        KLOG("first_call is null!");
        return -1;
    }
    if (send_final_notify(s, SIPFRAG_BUSY) < 0)
        return -1;
    l->call = s->first_call;
    s->first_call = nullptr;
    ct_session_arm_release(s);
    return 0;
}

int on_ct_connecting_remote_answer(void *s)
{
    return ended_anyway(static_cast<ct_session *>(s), on_ct_remote_ringing_remote_answer(s));
}

/* The target's call replaces the transferor's, which the release ends 2 s later, after the
 * transferor has had the NOTIFY. */
int on_ct_remote_ringing_remote_answer(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    line *l = session_line(s);
    phone *p = session_phone(s);
    if (!s->first_call || !l || !p) {
        KLOG("first call is null!");
        return -1;
    }
    if (!s->second_call) {
        KLOG("second call is null!");
        return -1;
    }
    if (send_final_notify(s, SIPFRAG_OK) < 0)
        return -1;
    if (phone_ack(p, s->second_call) < 0) {
        KLOG("phone ack error!");
        return -1;
    }
    call *c = s->second_call;
    l->call = c;
    s->second_call = nullptr;
    if (phone_init_media(p, c, 0, l->state == LS_HELD ? 1 : 0) < 0)
        KLOG("media of the transferred call not set up");
    line_event(l, LNE_RETRIEVE);
    if (l->call == c)                   /* a row may end the call at once (mode 4 hangs it up) */
        c->start_time = ptime_seconds();
    line_event(l, LNE_REFRESH);
    ct_session_arm_release(s);
    return 0;
}

/* A CANCEL that cannot go out leaves the call in the session, so the release still ends it. */
int on_ct_connecting_first_call_end(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    phone *p = session_phone(s);
    if (!s->second_call || !p) {
        KLOG("second call is null!");
        return -1;
    }
    if (phone_cancel(p, s->second_call) == 0)
        s->second_call = nullptr;
    ct_session_arm_release(s);
    return 0;
}

int on_ct_remote_ringing_first_call_end(void *s)
{
    return ended_anyway(static_cast<ct_session *>(s), on_ct_connecting_first_call_end(s));
}

/* ================================================================ role 0: we referred */

int on_ct_waiting_refer_response_success(void *obj)
{
    KLOG("CHECKPOINT");
    ct_session_arm_notify_wait(static_cast<ct_session *>(obj));
    return 0;
}

int on_ct_waiting_refer_response_failed(void *s)
{
    return ended_anyway(static_cast<ct_session *>(s), on_ct_waiting_notify_failed(s));
}

int on_ct_waiting_refer_response_notify_success(void *s)
{
    return ended_anyway(static_cast<ct_session *>(s), on_ct_waiting_notify_success(s));
}

int on_ct_waiting_refer_response_notify_failed(void *s)
{
    return ended_anyway(static_cast<ct_session *>(s), on_ct_waiting_notify_failed(s));
}

/* The held party now talks to the target: our call with it ends. */
int on_ct_waiting_notify_success(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    phone *p = session_phone(s);
    if (!s->first_call || !p) {
        KLOG("no first call!");
        return -1;
    }
    if (phone_bye(p, s->first_call) < 0) {
        KLOG("phoen bye error!");
        return -1;
    }
    s->first_call = nullptr;
    ct_session_arm_release(s);
    return 0;
}

/* The user is rung back with the held party; a consultation call ends.  The outcome may come
 * long after the user hung up (a target that rang unanswered): by then the line may have a call
 * of its own, or be off hook for one.  The held party then waits among the pending calls, as
 * a waiting call does, for the user to take it back; it never takes the place of the line's
 * call, which nothing would end afterwards. */
int on_ct_waiting_notify_failed(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    line *l = session_line(s);
    phone *p = session_phone(s);
    if (!s->first_call || !l || !p) {
        KLOG("no first call!");
        return -1;
    }
    call *held = s->first_call;
    s->first_call = nullptr;
    if (s->second_call && phone_bye(p, s->second_call) == 0)
        s->second_call = nullptr;            /* else the release ends it */
    bool rung_back = false;
    if (!l->call) {
        l->call = held;
        rung_back = state_proc_event(line_state_handle, LNE_LOCAL_RING, &l->state, l) == 0;
        if (!rung_back && l->call == held)
            l->call = nullptr;
    }
    if (!rung_back) {
        KLOG("the line is busy: the held call waits among the pending calls");
        held->pending = CALL_HELD;
        if (klist_push_back(&l->pending_calls, held) < 0) {
            KLOG("cannot keep the held call: it ends");
            if (phone_bye(p, held) < 0) {
                phone_close_media(p, held);
                call_destroy(held);
            }
        } else {
            line_event(l, LNE_REFRESH);
        }
    }
    ct_session_arm_release(s);
    return 0;
}

/* The signalling closes, destroys and clears the first call itself. */
int on_ct_waiting_notify_first_call_end(void *obj)
{
    KLOG("CHECKPOINT");
    ct_session_arm_release(static_cast<ct_session *>(obj));
    return 0;
}

int on_ct_waiting_notify_second_call_end(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    call *c = s->second_call;
    if (!c)
        return 0;
    line *l = session_line(s);
    if (l && l->call == c)
        l->call = nullptr;
    call_close_media(c);
    call_destroy(c);
    s->second_call = nullptr;
    return 0;
}

int on_ct_waiting_notify_remote_busy(void *obj)
{
    on_ct_waiting_notify_second_call_end(obj);
    ct_session_arm_release(static_cast<ct_session *>(obj));
    return 0;
}
