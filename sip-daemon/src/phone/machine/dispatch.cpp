/*
 * dispatch - the CONNECTED rows of the dispatch keys (--dispatch): the operator decides what
 * happens to the call that waits behind the current one.  Each key works on the first pending
 * call and is refused when there is none.
 * The call operations act on the line's current call, so a pending call is made current for
 * the moment of one operation and the current call put back straight after.
 */
#include "phone/machine/line_handlers.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "phone/calls/phone_call.h"
#include "phone/media/call_media.h"
#include "runtime/klist.h"
#include "runtime/klog.h"

static call *first_pending(line *l);
static int answer_next(line *l);

static call *first_pending(line *l)
{
    auto *c = static_cast<call *>(klist_first(&l->pending_calls));
    if (!c)
        KLOG("No pending call");
    return c;
}

/* Keep hold: the waiting call is answered now and held 100 ms later (dispatching_holding), so
 * its caller hears the operator's hold rather than ringing. */
int on_connected_dispatching_keep_hold(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = first_pending(l);
    if (!c)
        return -1;
    if (c->pending == CALL_WAITING) {
        call *cur = l->call;
        l->call = c;
        phone_connect(line_get_phone(l), l);
        l->call = cur;
        line_timer_set(l, LINE_DISPATCH_HOLD_MS, dispatching_holding);
    }
    return 0;
}

int dispatching_holding(void *obj)
{
    auto *l = static_cast<line *>(obj);
    auto *c = static_cast<call *>(klist_first(&l->pending_calls));
    if (!c || c->pending != CALL_WAITING)
        return 0;
    call *cur = l->call;
    l->call = c;
    c->start_time = ptime_seconds();
    int rc = phone_reinvite(line_get_phone(l), l, REINVITE_HOLD);
    l->call = cur;
    if (rc < 0) {
        KLOG("reinvite failed!");
        return 0;
    }
    c->pending = CALL_HELD;
    on_connected_lne_refresh(l);
    return 0;
}

/* Keep reject: the waiting caller hears busy; a held call is not touched. */
int on_connected_dispatching_keep_reject(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = first_pending(l);
    if (!c)
        return -1;
    if (c->pending != CALL_WAITING)
        return 0;
    call *cur = l->call;
    l->call = c;
    phone_unanswer(line_get_phone(l), l, 486);
    l->call = cur;
    klist_remove_get(&l->pending_calls, c, call_simple_cmp);
    call_close_media(c);
    call_destroy(c);
    return 0;
}

int on_connected_dispatching_keep_wait(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!first_pending(l))
        return -1;
    return on_connected_lne_refresh(l);
}

/* The first pending call becomes the current one: a waiting call is answered, a held one
 * resumed (so the operator gets the next caller, whichever kind it is). */
static int answer_next(line *l)
{
    auto *c = static_cast<call *>(klist_pop(&l->pending_calls));
    if (!c)
        return 0;
    if (line_resume_call(l, c, RESUME_CLEARS_PENDING) < 0)
        return 0;
    return on_connected_lne_refresh(l);
}

/* Drop answer: the current call is hung up and the next caller taken. */
int on_connected_dispatching_drop_answer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!first_pending(l))
        return -1;
    line_end_call(l, l->call);
    return answer_next(l);
}

/* Hold answer: the current call is held behind the others and the next caller taken. */
int on_connected_dispatching_hold_answer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!first_pending(l))
        return -1;
    if (line_hold_current(l, false) < 0)
        return -1;
    return answer_next(l);
}
