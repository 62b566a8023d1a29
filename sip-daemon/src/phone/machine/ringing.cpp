/*
 * ringing - the line rows of RINGING (an incoming call rings) and RETRIEVING (a held call the
 * peer took back is offered to the on-hook user): answer, decline, do not disturb, the caller
 * giving up, and the timers that end an unanswered call.
 * Every way out of these states removes the ringing timers: one left armed would end the
 * line's next call.  Number and name are taken before the call is released.
 * A call waiting behind the ringing one is bounded as a ringing call is, and rings the line
 * once the line is idle with nothing else ringing: otherwise it would wait for ever, its
 * transaction and record kept and every later call shown as pending behind it.
 */
#include "phone/machine/line_handlers.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "phone/calls/phone_call.h"
#include "phone/ui/line_text.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "sipstack/ksip_transaction.h"
#include "signalling/in_reply.h"

static void stop_ringing(line *l);
static void ring_next(line *l);
static int waiting_cmp(void *c, void *unused);
static void ring_end_texts(line *l);
static int caller_gone(line *l);
static int decline(line *l, int status);
static void unanswered_texts(line *l);

static void stop_ringing(line *l)
{
    line_timer_reset(l, line_incoming_call_noresponse_timeout);
    line_timer_reset(l, line_incoming_call_noanswer_forward);
}

/* ================================================================ waiting calls */

static int waiting_cmp(void *c, void *)
{
    return static_cast<call *>(c)->pending == CALL_WAITING ? 0 : 1;
}

/* The ringing call is gone and the line goes idle: a call that waited behind it rings now,
 * once the row has taken the line to IDLE. */
static void ring_next(line *l)
{
    if (klist_search_ex(&l->pending_calls, nullptr, waiting_cmp))
        line_timer_set(l, 0, line_ring_waiting_timer);
}

/* An idle line with no call of its own rings with its first waiting call, as with a new one.
 * Where the line's mode does not ring an idle line (the row refuses), the caller hears what
 * a busy line answers. */
int line_ring_waiting_timer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (l->call || (l->state != LS_IDLE && l->state != LS_IDLE_IN_HELD))
        return 0;
    auto *c = static_cast<call *>(klist_remove_get(&l->pending_calls, nullptr, waiting_cmp));
    if (!c)
        return 0;
    KLOG("the waiting call rings the line");
    c->pending = CALL_NOT_PENDING;
    l->call = c;
    if (state_proc_event(line_state_handle, LNE_CALL_IN, &l->state, l) == 0)
        return 0;
    if (l->call == c) {
        phone_unanswer(line_get_phone(l), l, 486);
        line_release_call(l);
    }
    line_pending_report(l);
    return 0;
}

int call_arm_waiting_timeout(call *c)
{
    auto *p = static_cast<phone *>(obj_find_parent(c, "phone"));
    if (!p || !p->links.timer)
        return -1;
    ktimer_reset(p->links.timer, call_waiting_timeout, c);
    return ktimer_set(p->links.timer, unanswer_exp, call_waiting_timeout, c);
}

/* The waiting call had as long as a ringing one: its caller hears what an unanswered call
 * hears (408, in mode 5 after a 180), and the handset stops showing it. */
int call_waiting_timeout(void *obj)
{
    auto *c = static_cast<call *>(obj);
    auto *l = static_cast<line *>(obj_find_parent(c, "line"));
    if (!l || c->pending != CALL_WAITING || l->call == c ||
        !klist_search_ex(&l->pending_calls, c, call_simple_cmp))
        return 0;
    KLOG("the waiting call was not answered in %d ms", unanswer_exp);
    klist_remove_get(&l->pending_calls, c, call_simple_cmp);
    phone *p = line_get_phone(l);
    call *cur = l->call;
    l->call = c;
    if (gi_omode == 5)
        phone_unanswer(p, l, 180);
    phone_unanswer(p, l, 408);
    line_in_record(l);
    line_release_call(l);
    l->call = cur;
    state_proc_event(line_state_handle, LNE_REFRESH, &l->state, l);
    return 0;
}

/* ================================================================ RINGING */

int on_ringing_lue_hook_on(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    KLOG("line handle hook up");
    c->start_time = ptime_seconds();
    stop_ringing(l);
    line_timer_reset(l, lne_caller_drop_call_timer);
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->picked_up, l, number, name);
    line_used_report(l);
    KLOG("call i_sdp_flag:%d", c->i_sdp_flag);
    phone_connect(line_get_phone(l), l);
    return 0;
}

/* The texts of a call that rang and is gone, with the record of an incoming call that never
 * connected where the dialect keeps records. */
static void ring_end_texts(line *l)
{
    ui_say(handset()->ring_ended, l);
}

/* The caller gave up (CANCEL); the signalling answers it. */
static int caller_gone(line *l)
{
    if (!l->call)
        return -1;
    ring_end_texts(l);
    line_release_call(l);
    stop_ringing(l);
    ring_next(l);
    return 0;
}

int on_ringing_lne_call_end(void *obj)
{
    return caller_gone(static_cast<line *>(obj));
}

int on_retrieving_lne_call_end(void *obj)
{
    return caller_gone(static_cast<line *>(obj));
}

static int decline(line *l, int status)
{
    if (!l->call)
        return -1;
    ring_end_texts(l);
    phone_unanswer(line_get_phone(l), l, status);
    line_release_call(l);
    stop_ringing(l);
    ring_next(l);
    return 0;
}

int on_ringing_lue_hook_off(void *obj)
{
    return decline(static_cast<line *>(obj), 486);
}

/* The call offered back was answered long ago: it ends with BYE, as any established call.
 * Declining it as a ringing one would send nothing and leave its peer in a call we forgot. */
int on_retrieving_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    ring_end_texts(l);
    stop_ringing(l);
    line_timer_reset(l, lne_caller_drop_call_timer);
    line_end_call(l, l->call);
    ring_next(l);
    return 0;
}

int on_ringing_lue_dnd(void *obj)
{
    return decline(static_cast<line *>(obj), 480);
}

static void unanswered_texts(line *l)
{
    ui_say(handset()->stop_sound, l);
    ui_say(handset()->idle, l);
}

/* Mode 5 tells the caller the phone rang before it says nobody answered. */
int on_ringing_noresponse_timeout(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    phone *p = line_get_phone(l);
    stop_ringing(l);
    unanswered_texts(l);
    if (gi_omode == 5)
        phone_unanswer(p, l, 180);
    phone_unanswer(p, l, 408);
    line_in_record(l);
    line_release_call(l);
    ring_next(l);
    return 0;
}

int on_ringing_noanswer_forward(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    KLOG("no answer forward");
    stop_ringing(l);
    unanswered_texts(l);
    ksip_transaction *tr = c->inv_trans;
    if (!tr || forward_process(tr, l->alias ? l->alias : c->alias, tr->orig_request) < 0)
        KLOG("no answer forward failed");
    line_in_record(l);
    line_release_call(l);
    ring_next(l);
    return 0;
}

/* The user lifts the handset for the offered-back call: it goes on where it was.  The CCP
 * duration line ends with a line break, as the pending report follows it. */
int on_retrieving_lue_hook_on(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    KLOG("line handle hook up");
    long d = line_call_seconds(l);
    line_timer_reset(l, line_incoming_call_noresponse_timeout);
    line_timer_reset(l, lne_caller_drop_call_timer);
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->call_state_ringing, l, number, name, d);
    line_used_report(l);
    line_timer_set(l, LINE_INDICATION_TONE_MS, lne_indication_tone_timer);
    return 0;
}

int on_retrieving_noresponse_timeout(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    stop_ringing(l);
    unanswered_texts(l);
    line_end_call(l, l->call);
    ring_next(l);
    return 0;
}
