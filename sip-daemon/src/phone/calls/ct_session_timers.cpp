/*
 * ct_session_timers - a transfer session's release and NOTIFY timers, on the application's
 * timer list.  Destroying the session cancels both (ct_session_destroy).
 */
#include "phone/calls/ct_session_timers.h"

#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_dialog.h"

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
