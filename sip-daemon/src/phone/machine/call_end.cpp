/*
 * call_end - the line rows of REMOTE-BUSY (the INVITE failed) and CALL-END (the call ended
 * from the network side): the line shows why and waits for the user to hang up, or goes idle
 * by itself when the call-end timer runs out.  A held call may be taken back from here.
 * The failed call itself is gone by now (the signalling drops it after a failure answer):
 * these rows work on the pending calls only.
 * The timers armed for the ended call (the 30 s call-end timer above all) go on every way out
 * of these states: left armed, the call-end timer would sound "tonef5" in a call taken back,
 * or refuse with 408 a call that rings later.
 */
#include "phone/machine/line_handlers.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "phone/ui/line_text.h"
#include "runtime/klist.h"
#include "runtime/klog.h"

static void drop_end_timers(line *l);
static int left(line *l, int rc);
static int back_to_idle(line *l);

static void drop_end_timers(line *l)
{
    line_timer_reset(l, line_call_end_timeout_timer);
    line_timer_reset(l, line_incoming_call_noresponse_timeout);
    line_timer_reset(l, line_incoming_call_noanswer_forward);
    line_timer_reset(l, lne_caller_drop_call_timer);
}

/* rc of a row that leaves the state when 0: the ended call's timers go then. */
static int left(line *l, int rc)
{
    if (rc == 0)
        drop_end_timers(l);
    return rc;
}

/* The user hangs up: whatever timer still speaks for the ended call goes with it. */
static int back_to_idle(line *l)
{
    drop_end_timers(l);
    return line_idle_texts(l);
}

int on_remote_busy_lue_hook_off(void *obj)
{
    return back_to_idle(static_cast<line *>(obj));
}

int on_call_end_lue_hook_off(void *obj)
{
    return back_to_idle(static_cast<line *>(obj));
}

int on_remote_busy_lne_local_timeout(void *obj)
{
    return line_idle_texts(static_cast<line *>(obj));
}

int on_call_end_lne_local_timeout(void *obj)
{
    return line_idle_texts(static_cast<line *>(obj));
}

int on_remote_busy_lne_disconnect(void *obj)
{
    KLOG("registration lost while the line shows a failed call");
    return left(static_cast<line *>(obj), 0);
}

int on_call_end_lne_disconnect(void *obj)
{
    KLOG("registration lost while the line shows an ended call");
    return left(static_cast<line *>(obj), 0);
}

int on_remote_busy_lue_hook_flash(void *obj)
{
    return line_hook_flash_by_timers(static_cast<line *>(obj));
}

/* ":transfer" after the transfer target failed: the held call comes back.  transfer_flag
 * stays as it is. */
int on_remote_busy_lue_transfer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (l->transfer_flag != LINE_TRANSFER_ASKED) {
        KLOG("not in transfer mode!");
        return -1;
    }
    auto *c = static_cast<call *>(klist_pop(&l->pending_calls));
    if (!c) {
        KLOG("no pending call!");
        return -1;
    }
    if (line_take_back_call(l, c, RESUME_CLEARS_PENDING) < 0)
        return -1;
    return left(l, 0);
}

/* A flash with nothing to take back is a flash of an idle handset: on hook and off again. */
int on_call_end_lue_hook_flash(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (on_dial_lue_hold(l) == 0)
        return left(l, 0);
    line_hook_flash_by_timers(l);
    return -1;
}

int on_call_end_lue_retrieve(void *obj)
{
    return left(static_cast<line *>(obj), on_dial_lue_hold(obj));
}

int on_call_end_lne_retrieve(void *obj)
{
    return left(static_cast<line *>(obj), on_dial_lne_retrieve(obj));
}
