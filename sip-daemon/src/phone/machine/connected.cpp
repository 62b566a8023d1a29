/*
 * connected - the line rows of the established call (CONNECTED): hanging up, which completes
 * an attended transfer when a held call waits for one, the peer hanging up or holding, DTMF,
 * the refresh and tone texts and the switch to fax.  Hold, flash, ":transfer" and ":conf" are
 * in connected_hold.cpp, the dispatch keys in dispatch.cpp.
 */
#include "phone/machine/line_handlers.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "phone/media/phone_media.h"
#include "phone/calls/phone_call.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klist.h"
#include "runtime/klog.h"
#include "sipstack/ksip_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>

constexpr int REPLACES_TEXT = 512;   /* Call-ID and both tags of the consultation call */

static int attended_transfer(line *l);
static void ended_texts(line *l);

/* ================================================================ hanging up */

/* The user hangs up the consultation call while the other one is held for transfer: the held
 * peer is referred to the consultation peer, with Replaces naming the consultation dialog so
 * that the target swaps its call with us for the new one.  The REFER goes to the number the
 * consultation call dialled (the target as typed, cut as it was for the INVITE).  When the
 * REFER cannot go, both calls stay as they were and the user is told. */
static int attended_transfer(line *l)
{
    call *cur = l->call;
    ksip_dialog *d = cur->dialog;
    char replaces[REPLACES_TEXT];
    snprintf(replaces, sizeof replaces, "%s;to-tag=%s;from-tag=%s", d && d->call_id ? d->call_id : "",
             d && d->remote_tag ? d->remote_tag : "", d && d->local_tag ? d->local_tag : "");
    KLOG("replaces: %s", replaces);
    std::string target = l->transfer_target ? l->transfer_target
                                            : l->dial_number ? l->dial_number : "";
    dial_cut_pound(target.data());
    target.resize(strlen(target.c_str()));
    auto *held = static_cast<call *>(klist_pop(&l->pending_calls));
    bool referred = d && !target.empty();
    if (!referred)
        klist_push(&l->pending_calls, held);
    else
        referred = line_refer_held(l, held, target.data(), replaces, cur) == 0;
    if (!referred) {
        ui_say(handset()->transfer_failed, l);
        return -1;
    }
    ui_say(handset()->attended_transfer_done, l);
    line_pending_report(l);
    l->call = nullptr;
    l->transfer_flag = LINE_TRANSFER_NONE;
    return 0;
}

/* Without a current call (a dispatch key ended it and nothing came in its place) hanging up
 * still takes the line back to idle. */
int on_connected_lue_hook_off(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return line_idle_texts(l);
    if (l->transfer_flag == LINE_TRANSFER_ASKED && l->pending_calls.count > 0)
        return attended_transfer(l);
    ui_say(handset()->hung_up_call, l, l->call);
    line_end_call(l, l->call);
    return 0;
}

/* ================================================================ the peer */

static void ended_texts(line *l)
{
    ui_say(handset()->call_ended, l, l->call);
}

/* The peer hung up (BYE, answered by the signalling). */
int on_connected_lne_call_end(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    ended_texts(l);
    if (gi_auto_idle)
        line_timer_set(l, gi_auto_idle, line_call_end_timeout_timer);
    line_release_call(l);
    return 0;
}

/* The peer's re-INVITE could not be read, or our own re-INVITE failed: the call cannot go on
 * and is hung up. */
int on_connected_retrieve_fail(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    phone_close_media(line_get_phone(l), c);
    ui_say(handset()->call_failed, l, c);
    line_end_call(l, l->call);
    return 0;
}

/* The peer holds the call: our channel goes quiet, and the handset may play music meanwhile. */
int on_connected_lne_held(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    phone_disable_media(line_get_phone(l), l->call);
    ui_say(handset()->held_by_peer, l);
    return 0;
}

/* ================================================================ during the call */

int on_connected_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    if (line_copy_text(&l->dial_number, l->input) < 0)
        return -1;
    if (phone_dtmf(line_get_phone(l), l) < 0)
        KLOG("dtmf '%s' not sent", l->input);
    return 0;
}

/* The CCP state text ends its duration line: the pending report is appended to it, and
 * without the line break the two fields would run together. */
int on_connected_lne_refresh(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    long d = line_call_seconds(l);
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->call_state, l, number, name, d);
    line_pending_report(l);
    line_used_report(l);
    return 0;
}

int on_connected_lne_gen_indication_tone(void *obj)
{
    ui_say(handset()->indication_tone, static_cast<line *>(obj));
    return 0;
}

/* "ced": the fax tone was heard; a line that allows T.38 switches the call to fax. */
int on_connected_lue_t38(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    if (!l->t38)
        return 0;
    if (phone_reinvite(line_get_phone(l), l, REINVITE_T38) < 0) {
        KLOG("reinvite failed!");
        return -1;
    }
    return 0;
}
