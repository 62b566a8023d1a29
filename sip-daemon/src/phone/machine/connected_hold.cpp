/*
 * connected_hold - the CONNECTED rows that put the call aside: ":hold", the hook flash (which
 * also swaps between two calls), ":transfer" (hold, then dial the target) and ":conf" (mix the
 * call with the first held one on the gateway).
 * A held call waits in `pending_calls` with pending kind 2 and the line has no current call
 * until one is taken back.  When the hold re-INVITE cannot go, nothing changes.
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

#include <string>

static int flash_by_number(line *l, call *held, int *rc);

int on_connected_lue_hold(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_hold_current(l, false) < 0)
        return -1;
    ui_say(handset()->held, l);
    return 0;
}

/* With --pending-lbc the flash key names a number ("hf1".."hf4"): a call of that number other
 * than the one just held is taken back by a second flash in DIAL.  Without such a number the
 * held call comes straight back and the flash is refused.  1: the flash is settled (0 or -1
 * in *rc); 0: go on as a plain flash. */
static int flash_by_number(line *l, call *held, int *rc)
{
    contact *ct = get_contact_by_id(l);
    if (!ct) {
        auto *back = static_cast<call *>(klist_remove_get(&l->pending_calls, held, call_simple_cmp));
        if (back && line_resume_call(l, back, RESUME_CLEARS_PENDING) < 0)
            KLOG("the held call could not be resumed");
        *rc = -1;
        return 1;
    }
    int n = line_pending_count_of(l, ct);
    if (n > 1 || (n == 1 && held->contact != ct)) {
        line_timer_set(l, 0, line_hook_flash_timer);
        *rc = 0;
        return 1;
    }
    return 0;
}

/* A flash holds the call and gives a dial tone.  With the line's pending calls full, a second
 * flash follows at once from DIAL and takes the oldest call back: the two calls swap. */
int on_connected_lue_hook_flash(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (line_hold_current(l, false) < 0)
        return -1;
    if (gi_pending_lbc && l->account_no != 0) {
        int rc = 0;
        if (flash_by_number(l, c, &rc))
            return rc;
    } else if (l->pending_calls.count == gi_max_pending_call) {
        line_timer_set(l, 0, line_hook_flash_timer);
        return 0;
    }
    ui_say(handset()->flash_held, l);
    if (gi_mul_svr || gi_mul_num)
        line_pending_report(l);
    return 0;
}

/* ":transfer": the call is held at the head of the pending calls and the user dials the
 * target (CT-DIAL); hanging up later refers the held call. */
int on_connected_lue_transfer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!handset()->held_call_keys)
        return -1;
    if (line_hold_current(l, true) < 0)
        return -1;
    l->transfer_flag = LINE_TRANSFER_ASKED;
    ui_say(handset()->transfer_dialing, l);
    return 0;
}

/* ":conf": the current call's channel mixes, then the first held call is resumed into the
 * mix.  A call that was never answered (waiting) cannot join. */
int on_connected_lue_local_conf(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *cur = l->call;
    auto *other = static_cast<call *>(klist_first(&l->pending_calls));
    if (!cur || cur->pending == CALL_IN_CONF || !other || other->pending == CALL_WAITING)
        return -1;
    std::string first = call_get_user_name(cur), second = call_get_user_name(other);
    phone *p = line_get_phone(l);
    if (phone_enable_media_conf(p, cur) < 0)
        return -1;
    l->call = other;
    int rc = phone_reinvite(p, l, REINVITE_CONF);
    l->call = cur;
    if (rc < 0) {
        KLOG("reinvite failed!");
        return -1;
    }
    cur->pending = CALL_IN_CONF;
    other->pending = CALL_IN_CONF;
    ui_say(handset()->conference, l, first.c_str(), second.c_str());
    return 0;
}
