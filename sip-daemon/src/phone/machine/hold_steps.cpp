/*
 * hold_steps - the steps the hold, transfer and mode handlers share.
 */
#include "phone/machine/hold_steps.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ptime.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "phone/media/call_media.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "sipstack/ksip_dialog.h"

// Moves calls between the line's current slot, its pending list and a transfer session, and tells
// the handset about it through the dialect. The transfer joins a held call to the current one and
// then empties the slot. The refresh step takes one ended call out of the pending list, reports
// and destroys it, and its result decides whether the line leaves holding. The comparison
// callbacks answer 0 for a match.
static int call_held_cmp(void *c, void *unused);
static int call_media_closed_cmp(void *c, void *unused);

int line_take_input(line *l)
{
    if (!l->input)
        return -1;
    // Copied before the old number is freed, so a failed strdup leaves dial_number as it was.
    char *copy = strdup(l->input);
    if (!copy)
        return -1;
    free(l->dial_number);
    l->dial_number = copy;
    return 0;
}

static int call_held_cmp(void *c, void *)
{
    return static_cast<call *>(c)->pending == CALL_HELD ? 0 : 1;
}

int line_held_count(line *l)
{
    int n = 0;
    for (void *c = klist_first(&l->pending_calls); c; c = klist_next(&l->pending_calls, c))
        n += call_held_cmp(c, nullptr) == 0;
    return n;
}

/* ---------------------------------------------------------------- transfers */

/* The Replaces value goes to phone_refer plain: the URI writer escapes header values when it
 * prints the Refer-To, and a value escaped here as well would reach the target escaped twice,
 * naming no dialog. */
int line_attended_transfer(line *l, call *held, char *target)
{
    call *cur = l->call;
    ksip_dialog *d = cur ? cur->dialog : nullptr;
    if (!d || !target) {
        line_put_back_pending(l, held);
        return -1;
    }
    std::string replaces = phone_replaces_value(d);
    KLOG("replaces: %s", replaces.c_str());
    // On failure line_refer_held has already put held back on the pending list, so putting it back
    // here too would list it twice.
    if (line_refer_held(l, held, target, replaces.c_str(), cur) < 0)
        return -1;
    l->call = nullptr;                   /* the session holds both calls now */
    l->transfer_flag = LINE_TRANSFER_NONE;
    return 0;
}

/* ---------------------------------------------------------------- ending */

int line_call_target(line *l)
{
    // A missing dial number counts as -1, so the flag passed to dial_failed is true only when
    // phone_invite itself returned -2.
    int rc = l->dial_number ? phone_invite(line_get_phone(l), l, l->dial_number) : -1;
    if (rc < 0) {
        ui_say(handset()->dial_failed, l, rc == -2);
        return -1;
    }
    ui_say(handset()->connecting, l, false);
    return 0;
}

int line_retrieved_texts(line *l)
{
    if (!l->call)
        return -1;
    KLOG("line handle retrieve");
    ui_say(handset()->stop_sound, l);
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    long d = line_call_seconds(l);
    ui_say(handset()->retrieved, l, number, name, d);
    line_used_report(l);
    return 0;
}

/* ---------------------------------------------------------------- a held call ends */

static int call_media_closed_cmp(void *c, void *)
{
    return static_cast<call *>(c)->session == -1 ? 0 : 1;
}

int line_holding_refresh(line *l, const held_call_end *how)
{
    auto *c = static_cast<call *>(
        klist_remove_get(&l->pending_calls, nullptr, call_media_closed_cmp));
    if (!c) {                                      /* a waiting call came, or one changed */
        line_pending_report(l);
        line_send_state(l);
        return -1;
    }
    // The ended call is lent to the line only while the slot is empty, so a live current call is
    // never displaced.
    bool borrowed = how->shown_as_line && !l->call;
    if (borrowed)
        l->call = c;
    c->end_time = ptime_seconds();
    // Counted after c has left the list: two held calls with one ended give 1, so last is false.
    // Waiting calls do not count.
    bool last = line_held_count(l) == 0;
    how->texts(l, c, last);
    // Cleared before call_destroy, or the line would keep a pointer to a destroyed call.
    if (borrowed)
        l->call = nullptr;
    call_close_media(c);
    call_destroy(c);
    if (last) {
        line_timer_set(l, LINE_CALL_END_MS, line_call_end_timeout_timer);
        return 0;
    }
    line_pending_report(l);
    line_send_state(l);
    return -1;
}
