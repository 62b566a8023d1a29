/*
 * modes - the handlers of operation modes 1 to 5, which adapt transfers, conferences and
 * holds to what a PBX or softswitch expects: mode 1 transfers blindly as soon as a target is
 * typed, mode 2 transfers and conferences through REFERs the server acts on, mode 3 transfers
 * at once on ":transfer", mode 4 hands calls on through the server's flash hook, and mode 5
 * limits holding and turns a second call into an unattended transfer.
 *
 * Sections: mode 1; mode 2; mode 3; mode 4; mode 5.
 */
#include "phone/machine/line_handlers.h"

#include <cstdio>
#include <string>

#include "base/ptime.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/line.h"
#include "phone/machine/hold_steps.h"
#include "phone/machine/line_steps.h"
#include "phone/media/call_media.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip_dialog.h"

static int transfer_first_pending(line *l);
static void mode5_held_call_end_texts(line *l, call *c, bool last);
static int mode5_hold_with_limit(line *l);

/* ================================================================ mode 1 */

int on_mode1_ct_dial_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_take_input(l) < 0)
        return -1;
    return on_ct_waiting_lue_hook_off(l);
}

/* ================================================================ mode 2 */

/* With a held call the digits are a blind-transfer target: hanging up within two seconds
 * sends the REFER, otherwise the waiting timer calls the target. */
int on_mode2_dial_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_take_input(l) < 0)
        return -1;
    dial_cut_pound(l->dial_number);
    if (l->pending_calls.count > 0) {
        ui_say(handset()->blind_transfer_wait, l);
        line_timer_set(l, LINE_CT_WAITING_MS, line_ct_waiting_timeout);
        return 0;
    }
    if (phone_invite(line_get_phone(l), l, l->dial_number) < 0)
        return -1;
    ui_say(handset()->connecting, l, false);
    return 0;
}

/* A hang-up within the two seconds transfers the held call.  Once the waiting timer has
 * called the target the line also has that call: it is cancelled, since the held party is now
 * sent to the same target and the line leaves for IDLE, where nothing would ever answer or end
 * the call. */
int on_mode2_dialing_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    line_timer_reset(l, line_ct_waiting_timeout);
    if (call *held = line_take_pending(l, PENDING_FIRST)) {
        line_refer_held(l, held, l->dial_number, nullptr, nullptr);
        line_pending_report(l);
        if (l->call)
            line_cancel_call(l, l->call);
        return 0;
    }
    if (!l->call)                  /* the held call ended meanwhile: nothing is left to end */
        return line_idle_texts(l);
    ui_say(handset()->hung_up_unanswered, l, true);
    line_cancel_call(l, l->call);
    return 0;
}

/* The attended transfer of the first pending call to dial_number, after the dialect's
 * transferred texts and the pending report; -1 with everything as it was when there is no pending call or the REFER
 * cannot be sent. */
static int transfer_first_pending(line *l)
{
    if (!l->call)
        return -1;
    call *held = line_take_pending(l, PENDING_FIRST);
    if (!held)
        return -1;
    if (line_attended_transfer(l, held, l->dial_number) < 0)
        return -1;
    ui_say(handset()->transferred, l);
    line_pending_report(l);
    return 0;
}

int on_mode2_connected_lue_transfer(void *obj)
{
    return transfer_first_pending(static_cast<line *>(obj));
}

/* The peer of the current call is asked to call the conference address "conf_" + the own
 * number the held call was made with, in place of the held call.  The Replaces value goes to
 * phone_refer plain (the URI writer escapes it once). */
int on_mode2_connected_lue_conf(void *obj)
{
    auto *l = static_cast<line *>(obj);
    auto *held = static_cast<call *>(klist_first(&l->pending_calls));
    if (!l->call || !held || !held->dialog)
        return -1;
    ksip_dialog *d = held->dialog;
    const char *own = d->local_uri && d->local_uri->url && d->local_uri->url->username
                          ? d->local_uri->url->username
                          : "";
    std::string target = std::string("conf_") + own;
    std::string replaces = phone_replaces_value(d);
    if (phone_refer(line_get_phone(l), l->call, target.data(), replaces.c_str(), nullptr) < 0) {
        KLOG("refer error!");
        return -1;
    }
    l->transfer_flag = LINE_TRANSFER_REFER_SENT;
    return 0;
}

/* ================================================================ mode 3 */

/* Without a held call the zero-delay timer raises LUE_TRANSFER_EX, which starts a transfer as
 * the default set does. */
int on_mode3_connected_lue_transfer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    if (l->pending_calls.count > 0)
        return transfer_first_pending(l);
    line_timer_set(l, 0, line_transfer_ex_timer);
    return -1;
}

int on_mode3_connected_lue_transfer_ex(void *l)
{
    return on_connected_lue_transfer(l);
}

/* ================================================================ mode 4 */

int mode4_on_idle_in_held_lne_call_in(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    l->call->start_time = ptime_seconds();
    return phone_connect(line_get_phone(l), l);
}

int on_mode4_connected_lue_hook_flash(void *obj)
{
    auto *l = static_cast<line *>(obj);
    return l->call ? phone_flashhook(line_get_phone(l), l) : -1;
}

/* The call comes back from the server: with a transfer asked for, it completes it; otherwise
 * the call was handed on and ends here. */
int mode4_on_connected_lne_retrieve(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    if (l->transfer_flag == LINE_TRANSFER_ASKED && l->pending_calls.count > 0)
        return transfer_first_pending(l);
    return phone_bye(line_get_phone(l), l->call);
}

/* ================================================================ mode 5 */

int mode5_on_dial_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_take_input(l) < 0)
        return -1;
    dial_cut_pound(l->dial_number);
    if (phone_invite(line_get_phone(l), l, l->dial_number) < 0)
        return -1;
    if (l->pending_calls.count > 0) {
        ui_say(handset()->mode5_transfer_offer, l);
    } else {
        ui_say(handset()->mode5_connecting, l);
    }
    return 0;
}

/* The hold re-INVITE was refused with 488: the call goes on as it was. */
static int mode5_invite_fail(line *l)
{
    call *c = line_take_pending(l, PENDING_FIRST);
    if (!c) {
        KLOG("Cann't find pending call");
        return -1;
    }
    l->call = c;
    phone_enable_media(line_get_phone(l), c);
    ui_say(handset()->mode5_call_state, l, line_get_user_name(l), line_get_display_name(l),
           line_call_seconds(l));
    line_used_report(l);
    return 0;
}

int mode5_on_dial_lne_invite_fail(void *l)
{
    return mode5_invite_fail(static_cast<line *>(l));
}

int mode5_on_holding_lne_invite_fail(void *l)
{
    return mode5_invite_fail(static_cast<line *>(l));
}

int mode5_on_dialing_lue_blind_transfer(void *l)
{
    return mode5_on_ct_waiting_lue_hook_off(l);
}

int mode5_on_remote_ringing_lue_blind_transfer(void *l)
{
    return mode5_on_ct_waiting_lue_hook_off(l);
}

int mode5_on_remote_in_prog_lue_blind_transfer(void *l)
{
    return mode5_on_ct_waiting_lue_hook_off(l);
}

/* The target is called at once; the user hangs up (or presses ":btransfer") to leave. */
int mode5_on_ct_dial_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_take_input(l) < 0)
        return -1;
    dial_cut_pound(l->dial_number);
    if (line_call_target(l) < 0)
        return -1;
    ui_say(handset()->mode5_blind_transfer_wait, l);
    return 0;
}

/* Hang-up, ":btransfer" or ":hold" while the target is being called: the held call ends and
 * the call to the target is cancelled.  Without a held call the texts come first, while the
 * call whose number and name they show still exists. */
int mode5_on_ct_waiting_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (call *held = line_take_pending(l, PENDING_FIRST)) {
        line_end_call(l, held);
        if (l->call)
            line_cancel_call(l, l->call);
        ui_say(handset()->idle, l);
        l->transfer_flag = LINE_TRANSFER_NONE;
        return 0;
    }
    ui_say(handset()->mode5_target_dropped, l);
    if (l->call)
        line_cancel_call(l, l->call);
    return 0;
}

/* The media stay as the peer's re-INVITE left them. */
int mode5_on_holding_lne_retrieve(void *obj)
{
    return line_retrieved_texts(static_cast<line *>(obj));
}

static void mode5_held_call_end_texts(line *l, call *c, bool last)
{
    ui_say(handset()->mode5_held_ended, l, c, last);
}

/* As in the default set (line_holding_refresh), but the ended call's texts show its own
 * number and name. */
int mode5_on_holding_lne_refresh(void *l)
{
    static const held_call_end how = {
        .shown_as_line = true,
        .texts         = mode5_held_call_end_texts,
    };
    return line_holding_refresh(static_cast<line *>(l), &how);
}

int mode5_on_holding_lne_remote_busy(void *l)
{
    return on_dialing_lne_remote_busy(l);
}

int mode5_on_connected_lne_remote_busy(void *l)
{
    return on_dialing_lne_remote_busy(l);
}

/* The line holds at most gi_max_pending_call - 1 calls, so one slot stays for a call waiting. */
static int mode5_hold_with_limit(line *l)
{
    if (!l->call)
        return -1;
    if (l->pending_calls.count + 1 >= gi_max_pending_call) {
        KLOG("disable retrieve");
        return -1;
    }
    return line_hold_current(l, false);
}

int mode5_on_connected_lue_hold(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (mode5_hold_with_limit(l) < 0)
        return -1;
    ui_say(handset()->mode5_held, l);
    return 0;
}

int mode5_on_connected_lue_hook_flash(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (mode5_hold_with_limit(l) < 0)
        return -1;
    if (l->pending_calls.count == gi_max_pending_call) {
        line_timer_set(l, 0, line_hook_flash_timer);
    } else {
        ui_say(handset()->mode5_flash_held, l);
    }
    return 0;
}
