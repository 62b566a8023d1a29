/*
 * hold - the line rows of a call held by the user (HOLDING) or by the peer (HELD, and the
 * held states before an answer), of the transfer target entry (CT-DIAL, CT-WAITING), of the
 * ring-back after a failed transfer (CT-FAILED) and of the local conference (LOCAL-CONF).
 * In HOLDING and CT-DIAL the line has no current call: the held calls wait in pending_calls,
 * so the rows that act on the current call refuse there.
 *
 * Sections: HOLDING; HELD; transfer target; CT-FAILED; LOCAL-CONF.
 */
#include "phone/machine/line_handlers.h"

#include <cstdlib>
#include <cstring>

#include "base/ptime.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "phone/machine/hold_steps.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/call_media.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/switches.h"

static void held_call_end_texts(line *l, call *c, bool last);
static int line_stay(line *l);

/* ================================================================ HOLDING */

/* The most recently held call is the one taken back. */
int on_holding_lue_hold(void *obj)
{
    return line_take_back(static_cast<line *>(obj), PENDING_LAST, RESUME_KEEPS_PENDING);
}

int on_holding_lne_held(void *obj)
{
    auto *l = static_cast<line *>(obj);
    return l->call ? on_connected_lne_held(l) : -1;
}

int on_holding_lue_hook_off(void *l)
{
    return on_dial_lue_hook_off(l);
}

int on_holding_lue_hook_flash(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!handset()->held_call_keys)
        return -1;
    ui_say(handset()->flash_holding, l);
    return 0;
}

int on_holding_lne_call_end(void *obj)
{
    auto *l = static_cast<line *>(obj);
    return l->call ? on_connected_lne_call_end(l) : -1;
}

/* The row leads to CALL-END, which is right only once no held call is left.  To stay in
 * HOLDING the handler declines the row after doing its work; the engine then sends no state
 * report, so the CCP dialect gets it from here. */
static int line_stay(line *l)
{
    line_send_state(l);
    return -1;
}

/* The last held call ends as a call the peer ended; before it only its record goes out. */
static void held_call_end_texts(line *l, call *c, bool last)
{
    if (last)
        ui_say(handset()->call_ended, l, c);
    else
        line_timed_record(l, c);
}

int on_holding_lne_refresh(void *l)
{
    static const held_call_end how = {
        .shown_as_line = false,
        .texts         = held_call_end_texts,
    };
    return line_holding_refresh(static_cast<line *>(l), &how);
}

int on_holding_lne_retrieve(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_retrieved_texts(l) < 0)
        return -1;
    phone_enable_media(line_get_phone(l), l->call);
    return 0;
}

int on_holding_lue_input(void *l)
{
    return gi_dial_on_hold ? on_dial_lue_input(l) : -1;
}

/* ================================================================ HELD */

/* In a transfer we were asked for (role 1) the session's first call is also the line's
 * current call; the session ends it, so the line lets go of it here or would keep a call the
 * session's release frees. */
int on_held_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    c->end_time = ptime_seconds();
    ui_say(handset()->hung_up_call, l, c);
    phone *p = line_get_phone(l);
    ct_session *s = p ? phone_search_ct_session_by_call(p, c) : nullptr;
    if (!s) {
        line_end_call(l, c);
        return 0;
    }
    if (s->first_call == c)
        state_proc_event(&ct_session_state_handle, CTE_FIRST_CALL_END, &s->state, s);
    if (l->call == c)
        l->call = nullptr;
    return 0;
}

int on_held_lne_retrieve(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    KLOG("line handle retrieve");
    ui_say(handset()->retrieve, l, line_get_user_name(l), line_get_display_name(l),
           line_call_seconds(l));
    phone_enable_media(line_get_phone(l), l->call);
    return 0;
}

int on_held_lne_call_end(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    ui_say(handset()->call_ended, l, l->call);
    line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer);
    line_release_call(l);
    return 0;
}

int on_held_lue_hook_flash(void *l)
{
    return line_hook_flash_by_timers(static_cast<line *>(l));
}

/* ================================================================ transfer target */

int on_ct_dial_lue_hook_off(void *obj)
{
    static_cast<line *>(obj)->transfer_flag = LINE_TRANSFER_NONE;
    return on_dial_lue_hook_off(obj);
}

/* The target is kept twice: dial_number as it will be dialled, transfer_target exactly as
 * typed, which an attended transfer completed later refers to. */
int on_ct_dial_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_take_input(l) < 0)
        return -1;
    KLOG("copy input %s to contact", l->input);
    char *target = strdup(l->input);
    if (!target)
        return -1;
    free(l->transfer_target);
    l->transfer_target = target;
    dial_cut_pound(l->dial_number);
    ui_say(handset()->blind_transfer_wait, l);
    line_timer_set(l, LINE_CT_WAITING_MS, line_ct_waiting_timeout);
    return 0;
}

/* ":transfer" again takes the held call back instead. */
int on_ct_dial_lue_transfer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!handset()->held_call_keys || l->transfer_flag == LINE_TRANSFER_NONE)
        return -1;
    call *c = line_take_pending(l, PENDING_FIRST);
    if (!c)
        return -1;
    l->call = c;
    l->transfer_flag = LINE_TRANSFER_NONE;
    if (phone_reinvite(line_get_phone(l), l, REINVITE_RESUME) < 0) {
        KLOG("reinvite failed!");
        l->call = nullptr;
        line_put_back_pending(l, c);
        return -1;
    }
    line_connected_texts(l, line_call_seconds(l));
    line_pending_report(l);
    line_used_report(l);
    return 0;
}

/* Hanging up within the two seconds transfers the held call blindly.  The waiting timer goes
 * with it: left armed it would dial the target from whatever state the user reaches next (in
 * mode 2 a DIALING that listens for it). */
int on_ct_waiting_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    line_timer_reset(l, line_ct_waiting_timeout);
    call *held = line_take_pending(l, PENDING_FIRST);
    if (!held) {
        ui_say(handset()->nothing_held, l);
        line_pending_report(l);
        return 0;
    }
    line_refer_held(l, held, l->dial_number, nullptr, nullptr);
    ui_say(handset()->idle, l);
    l->transfer_flag = LINE_TRANSFER_NONE;
    return 0;
}

/* The number was cut when it was typed (CT-DIAL, or DIAL in mode 2): cut again, a target
 * with two '#' would be dialled as another number than the one a REFER names. */
int on_ct_waiting_lne_ct_wt_timeout(void *obj)
{
    return line_call_target(static_cast<line *>(obj));
}

/* ================================================================ CT-FAILED */

/* The user answers the ring-back: the call that was to be transferred goes on. */
int on_local_ringing_lue_hook_on(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    l->call = nullptr;
    if (line_resume_call(l, c, RESUME_KEEPS_PENDING) < 0)
        return -1;
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    long d = line_call_seconds(l);
    ui_say(handset()->call_state_dialing, l, number, name, d);
    line_pending_report(l);
    line_used_report(l);
    return 0;
}

int on_local_ringing_lne_call_end(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    ui_say(handset()->hung_up_held, l);
    line_release_call(l);
    return 0;
}

/* The user hangs up on the ring-back: the call that was to be transferred ends.  When its
 * resume could not go ("hd" refused), it waits held among the pending calls and the line is
 * simply idle again, as after any hang-up with a held call. */
int on_local_ringing_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->hung_up, l);
    if (l->call)
        line_end_call(l, l->call);
    return 0;
}

/* A pending call changed.  Without a current call (its resume could not go, and it ended
 * since or waits held) nothing rings any more: the line is idle.  With one it still rings. */
int on_local_ringing_lne_refresh(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (l->call) {
        line_pending_report(l);
        return line_stay(l);
    }
    return line_idle_texts(l);
}

/* ================================================================ LOCAL-CONF */

static bool first_pending_in_conf(line *l)
{
    auto *c = static_cast<call *>(klist_first(&l->pending_calls));
    return c && c->pending == CALL_IN_CONF;
}

/* The user hangs up: both calls of the conference end. */
int on_local_conf_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    line_timed_record(l, l->call);
    line_end_call(l, l->call);
    if (!first_pending_in_conf(l))
        return 0;
    call *c = line_take_pending(l, PENDING_FIRST);
    l->call = c;
    ui_say(handset()->hung_up_call, l, c);
    line_end_call(l, c);
    return 0;
}

static void conf_left_one(line *l)
{
    call *c = l->call;
    c->pending = CALL_NOT_PENDING;
    ui_say(handset()->conference_left_one, l, call_get_user_name(c), line_call_seconds(l));
}

/* The remote party of the current call hung up: the other call of the conference goes on. */
int on_local_conf_lne_call_end(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    if (!first_pending_in_conf(l)) {
        KLOG("something very wrong!");
        return -1;
    }
    call *other = line_take_pending(l, PENDING_FIRST);
    line_timed_record(l, l->call);
    line_release_call(l);
    l->call = other;
    conf_left_one(l);
    return 0;
}

/* A pending call changed: once the other call of the conference is gone, the current call is
 * an ordinary call again. */
int on_local_conf_lne_refresh(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call || first_pending_in_conf(l))
        return -1;
    conf_left_one(l);
    return 0;
}
