/*
 * ct_session - call-transfer sessions: their lifetime, their two timers and the compares the
 * phone's lookups use.
 * The session machine's table is in machine/ct_session_table.cpp, its handlers in calls/.
 */
#include "phone/ct_session.h"

#include "phone/call.h"
#include "phone/calls/phone_call.h"
#include "phone/line.h"
#include "phone/machine/state.h"
#include "phone/media/phone_media.h"
#include "phone/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_dialog.h"

#include <cstring>

static ktimer *session_timers(ct_session *s);

int ct_session_init(ct_session *s, void *line)
{
    memset(s, 0, sizeof *s);
    obj_header_init(&s->hdr, "ct_session", line, ct_session_destroy);
    return 0;
}

ct_session *ct_session_create(line *l)
{
    return obj_create(ct_session_init, static_cast<void *>(l));
}

int ct_session_destroy(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    if (!s)
        return -1;
    if (ktimer *t = session_timers(s)) {
        ktimer_reset(t, ct_session_release_timer, s);
        ktimer_reset(t, ct_session_notify_timer, s);
    }
    call_destroy(s->first_call);
    call_destroy(s->second_call);
    return obj_release(s);
}

int ct_session_cmp_common(void *s, void *key)
{
    return s == key ? 0 : 1;
}

int ct_session_cmp_trans(void *obj, void *tr)
{
    auto *s = static_cast<ct_session *>(obj);
    return (s->first_call && s->first_call->inv_trans == tr) ||
                   (s->second_call && s->second_call->inv_trans == tr)
               ? 0
               : 1;
}

int ct_session_cmp_dialog_uac(void *obj, void *response)
{
    auto *s = static_cast<ct_session *>(obj);
    auto *msg = static_cast<ksip_message *>(response);
    for (call *c : { s->first_call, s->second_call })
        if (c && c->dialog && ksip_dialog_match_as_uac(c->dialog, msg) == 0)
            return 0;
    return 1;
}

int ct_session_cmp_dialog_uas(void *obj, void *request)
{
    auto *s = static_cast<ct_session *>(obj);
    auto *msg = static_cast<ksip_message *>(request);
    KLOG("try to match uas in first call");
    if (s->first_call && s->first_call->dialog &&
        ksip_dialog_match_as_uas(s->first_call->dialog, msg) == 0)
        return 0;
    KLOG("try to match uas in second call");
    if (s->second_call && s->second_call->dialog &&
        ksip_dialog_match_as_uas(s->second_call->dialog, msg) == 0)
        return 0;
    return 1;
}

int ct_session_cmp_call(void *obj, void *c)
{
    auto *s = static_cast<ct_session *>(obj);
    return c && (s->first_call == c || s->second_call == c) ? 0 : 1;
}

/* ================================================================ timers */

static ktimer *session_timers(ct_session *s)
{
    auto *p = static_cast<phone *>(obj_find_parent(s, "phone"));
    return p ? p->links.timer : nullptr;
}

int ct_session_arm_release(ct_session *s)
{
    ktimer *t = session_timers(s);
    if (!t)
        return -1;
    ktimer_reset(t, ct_session_release_timer, s);
    return ktimer_set(t, CT_SESSION_RELEASE_MS, ct_session_release_timer, s);
}

/* Only an answered call gets a BYE.  One that never was (its INVITE failed, or is still
 * early) has its gateway session closed here instead, or the gateway would keep it after the
 * call is gone.  A call we answered keeps the early dialog it was made with (the answer does
 * not refresh it), so for a callee the start time tells that it was answered. */
int ct_session_release_timer(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    KLOG("CHECKPOINT");
    auto *p = static_cast<phone *>(obj_find_parent(s, "phone"));
    auto *l = static_cast<line *>(obj_find_parent(s, "line"));
    call *held[] = { s->first_call, s->second_call };
    s->first_call = s->second_call = nullptr;
    for (call *c : held) {
        if (!c)
            continue;
        bool answered = c->dialog && (c->dialog->state == DIALOG_CONFIRMED ||
                                      (c->dialog->type == KSIP_DIALOG_CALLEE && c->start_time));
        if (p && answered && phone_bye(p, c) == 0)
            continue;                               /* ended and destroyed by the BYE */
        if (p)
            phone_close_media(p, c);
        if (l && l->call == c)
            l->call = nullptr;
        call_destroy(c);
    }
    if (!l || klist_delete_ex(&l->ct_sessions, s, ct_session_cmp_common) < 0)
        ct_session_destroy(s);                      /* not listed: nobody else frees it */
    return 0;
}

int ct_session_notify_wait_ms(void)
{
    return unanswer_exp + CT_SESSION_NOTIFY_SPARE_T1 * retransmit_t1;
}

int ct_session_arm_notify_wait(ct_session *s)
{
    ktimer *t = session_timers(s);
    if (!t)
        return -1;
    ktimer_reset(t, ct_session_notify_timer, s);
    return ktimer_set(t, ct_session_notify_wait_ms(), ct_session_notify_timer, s);
}

/* The outcome never came: the transfer counts as failed, and the user is rung back with the
 * held party.  Should even that be refused, the session still ends. */
int ct_session_notify_timer(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    if (s->state != CTS_WAITING_NOTIFY)
        return 0;
    KLOG("no NOTIFY for the transfer in %d ms: failed", ct_session_notify_wait_ms());
    if (state_proc_event(&ct_session_state_handle, CTE_NOTIFY_FAILED, &s->state, s) < 0) {
        s->state = CTS_ENDED;
        ct_session_arm_release(s);
    }
    return 0;
}
