/*
 * outgoing - the line rows of an outgoing call before its answer: DIALING (INVITE sent),
 * REMOTE-RINGING (180) and REMOTE-IN-PROG (183, early media), and the 2xx that puts the call
 * on hold at once (HELD-ON-...).
 * The channel of an answered call is set up from the answer's SDP.  When a 183 already opened
 * it for early media, the answer's SDP may name another codec or address, so the channel is
 * switched off, set again and switched on rather than opened twice.
 */
#include "phone/machine/line_handlers.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "phone/media/phone_media.h"
#include "phone/calls/phone_call.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klist.h"
#include "runtime/klog.h"

enum progress { PROGRESS_DIALING, PROGRESS_RINGING, PROGRESS_IN_PROG };

static int give_up(line *l, progress at);
static int no_answer(line *l, progress at);
static int failed_after_progress(line *l, const char *ccp_format);
static int early_media(line *l);
static int arm_caller_drop(line *l);
static int answered(line *l, bool reset_channel);
static int take_held_instead(line *l);

/* ================================================================ giving up */

/* The user hangs up before the answer.  When a held call waits for a transfer to the number
 * just dialled, hanging up transfers it blindly.  A line left without its call (a held call
 * that could not be resumed in its place) still goes back to idle. */
static int give_up(line *l, progress at)
{
    if (!l->call)
        return line_idle_texts(l);
    if (at != PROGRESS_DIALING)
        l->call->early_media = 0;
    line_timer_reset(l, lne_caller_drop_call_timer);
    ui_say(handset()->hung_up_unanswered, l, at != PROGRESS_DIALING);
    line_cancel_call(l, l->call);
    line_blind_transfer(l);
    return 0;
}

int on_dialing_lue_hook_off(void *obj)
{
    return give_up(static_cast<line *>(obj), PROGRESS_DIALING);
}

int on_remote_ringing_lue_hook_off(void *obj)
{
    return give_up(static_cast<line *>(obj), PROGRESS_RINGING);
}

int on_remote_in_prog_lue_hook_off(void *obj)
{
    return give_up(static_cast<line *>(obj), PROGRESS_IN_PROG);
}

/* ================================================================ no final answer */

/* The INVITE got no final answer in time, or the caller-drop time ran out: it is cancelled and
 * the line waits for the user to hang up, or goes idle by itself 30 s later. */
static int no_answer(line *l, progress at)
{
    if (!l->call)
        return -1;
    if (at != PROGRESS_DIALING)
        l->call->early_media = 0;
    ui_say(handset()->timed_out, l, at == PROGRESS_IN_PROG);
    line_cancel_call(l, l->call);
    line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer);
    return 0;
}

int on_dialing_lne_timeout(void *obj)
{
    return no_answer(static_cast<line *>(obj), PROGRESS_DIALING);
}

int on_remote_ringing_lne_timeout(void *obj)
{
    return no_answer(static_cast<line *>(obj), PROGRESS_RINGING);
}

int on_remote_in_prog_lne_timeout(void *obj)
{
    return no_answer(static_cast<line *>(obj), PROGRESS_IN_PROG);
}

/* ================================================================ failure answers */

/* The signalling stored the status in last_status and closed the media; it drops the call
 * after the handler.  Without a number the short dialect records nothing. */
int on_dialing_lne_remote_busy(void *obj)
{
    auto *l = static_cast<line *>(obj);
    const char *busy = busy_display(l);
    ui_say(handset()->busy, l, busy);
    line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer);
    return 0;
}

static int failed_after_progress(line *l, const char *ccp_format)
{
    line_timer_reset(l, lne_caller_drop_call_timer);
    if (l->call)
        l->call->early_media = 0;
    const char *busy = busy_display(l);
    ui_say(handset()->busy_after_progress, l, busy, ccp_format);
    line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer);
    return 0;
}

int on_remote_ringing_lne_remote_busy(void *obj)
{
    return failed_after_progress(static_cast<line *>(obj), "reason: %s");
}

int on_remote_in_prog_lne_remote_busy(void *obj)
{
    return failed_after_progress(static_cast<line *>(obj), "reason: %s\n");
}

/* ================================================================ progress */

/* An unanswered outgoing call may be given up after gi_caller_drop_call_exp ms of ringing. */
static int arm_caller_drop(line *l)
{
    if (gi_caller_drop_call_exp) {
        line_timer_reset(l, lne_caller_drop_call_timer);
        line_timer_set(l, gi_caller_drop_call_exp, lne_caller_drop_call_timer);
    }
    return 0;
}

int on_dialing_lne_remote_ringing(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->remote_ringing, l);
    return arm_caller_drop(l);
}

/* A 183 brings the far end's tones: the channel opens now, unless the phone plays its own
 * ring-back tone. */
static int early_media(line *l)
{
    call *c = l->call;
    if (!c)
        return -1;
    if (!gi_virtual_rb_tone) {
        c->early_media = 1;
        ui_say(handset()->stop_sound, l);
        phone_init_media(line_get_phone(l), c, 0, 0);
    }
    return arm_caller_drop(l);
}

int on_dialing_lne_remote_in_prog(void *obj)
{
    return early_media(static_cast<line *>(obj));
}

int on_remote_ringing_lne_remote_in_prog(void *obj)
{
    return early_media(static_cast<line *>(obj));
}

/* ================================================================ the answer */

int on_dialing_lne_remote_answer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    phone *p = line_get_phone(l);
    phone_ack(p, c);
    phone_init_media(p, c, 0, 0);
    c->start_time = ptime_seconds();
    line_answered_texts(l);
    line_used_report(l);
    return 0;
}

static int answered(line *l, bool reset_channel)
{
    call *c = l->call;
    if (!c)
        return -1;
    phone *p = line_get_phone(l);
    line_timer_reset(l, lne_caller_drop_call_timer);
    phone_ack(p, c);
    bool fax = l->t38 && c->t38;
    if (reset_channel) {
        phone_disable_media(p, c);
        if (fax)
            phone_set_t38_channel_info(p, c, 1);
        else
            phone_set_channel_info(p, c);
        phone_enable_media(p, c);
    } else if (fax) {
        phone_init_t38_media(p, c, 0, 1);
    } else {
        phone_init_media(p, c, 0, 0);
    }
    c->early_media = 0;
    c->start_time = ptime_seconds();
    line_answered_texts(l);
    line_used_report(l);
    return 0;
}

int on_remote_ringing_lne_remote_answer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    return answered(l, l->call && l->call->early_media);
}

int on_remote_in_prog_lne_remote_answer(void *obj)
{
    return answered(static_cast<line *>(obj), true);
}

/* The 2xx holds the call from the start: acknowledged, and the line waits for the peer. */
int on_dialing_lne_held(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    phone_ack(line_get_phone(l), l->call);
    return 0;
}

int on_remote_ringing_lue_held(void *obj)
{
    return on_dialing_lne_held(obj);
}

/* ================================================================ the user's keys */

/* A flash before the answer hangs up and lifts again: a fresh dial tone. */
int on_dialing_lue_hook_flash(void *obj)
{
    return line_hook_flash_by_timers(static_cast<line *>(obj));
}

int on_remote_ringing_lue_hook_flash(void *obj)
{
    return line_hook_flash_by_timers(static_cast<line *>(obj));
}

int on_remote_in_prog_lue_hook_flash(void *obj)
{
    return line_hook_flash_by_timers(static_cast<line *>(obj));
}

/* ":transfer" again before the target answered: the target is given up and the held call
 * comes back. */
static int take_held_instead(line *l)
{
    if (!l->call || l->transfer_flag != LINE_TRANSFER_ASKED || l->pending_calls.count == 0)
        return -1;
    line_cancel_call(l, l->call);
    auto *c = static_cast<call *>(klist_pop(&l->pending_calls));
    l->transfer_flag = LINE_TRANSFER_NONE;
    return line_take_back_call(l, c, RESUME_CLEARS_PENDING);
}

int on_dialing_lue_transfer(void *obj)
{
    return take_held_instead(static_cast<line *>(obj));
}

int on_remote_ringing_lue_transfer(void *obj)
{
    return take_held_instead(static_cast<line *>(obj));
}

int on_remote_in_prog_lue_transfer(void *obj)
{
    return take_held_instead(static_cast<line *>(obj));
}
