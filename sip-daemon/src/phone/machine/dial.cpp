/*
 * dial - the line rows of DIAL and DIAL-ERROR: the user is off hook collecting a number.  The
 * number is dialled, a held or waiting call is taken back, or a new call comes in meanwhile.
 * A dial that cannot be placed leaves the line where it was, so the user can dial again.
 */
#include "phone/machine/line_handlers.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "phone/calls/phone_call.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"

#include <cstdlib>

static int dial_hang_up(line *l);

/* Going on hook without dialling; the calling number the UI set for this call goes too. */
static int dial_hang_up(line *l)
{
    ui_say(handset()->hung_up, l);
    free(l->rpid);
    l->rpid = nullptr;
    return 0;
}

int on_dial_lue_hook_off(void *obj)
{
    return dial_hang_up(static_cast<line *>(obj));
}

int on_dial_error_lue_hook_off(void *obj)
{
    return dial_hang_up(static_cast<line *>(obj));
}

int on_dial_lue_input(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (line_copy_text(&l->dial_number, l->input) < 0)
        return -1;
    dial_cut_pound(l->dial_number);
    int rc = phone_invite(line_get_phone(l), l, l->dial_number);
    if (rc < 0) {
        ui_say(handset()->dial_failed, l, rc == -2);
        return -1;
    }
    ui_say(handset()->connecting, l, gi_virtual_rb_tone != 0);
    return 0;
}

int on_dial_lne_disconnect(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->server_lost_dialing, l);
    return 0;
}

/* ":hold", ":retrieve" or a flash while dialling takes a held or waiting call back. */
int on_dial_lue_hold(void *obj)
{
    return line_take_back(static_cast<line *>(obj), PENDING_PICKED, RESUME_CLEARS_PENDING);
}

int on_dial_lue_hook_flash(void *obj)
{
    KLOG("hook flash in dial");
    return on_dial_lue_hold(obj);
}

int on_dial_lue_transfer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (l->pending_calls.count == 0)
        return -1;
    l->transfer_flag = LINE_TRANSFER_ASKED;
    return 0;
}

int on_dial_lne_refresh(void *obj)
{
    line_pending_report(static_cast<line *>(obj));
    return 0;
}

/* The peer took the call back off hold while the user was dialling: the signalling made it
 * the current call again; a tone tells the user shortly after.  The CCP duration line ends
 * with a line break, as the pending report follows it. */
int on_dial_lne_retrieve(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    long d = line_call_seconds(l);
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->stop_sound, l);
    ui_say(handset()->call_state, l, number, name, d);
    line_pending_report(l);
    line_used_report(l);
    line_timer_set(l, LINE_INDICATION_TONE_MS, lne_indication_tone_timer);
    return 0;
}

/* A call for this line while the user dials rings it; it is never forwarded from here. */
int on_dial_lne_call_in(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    char caller[LINE_CALLER_TEXT];
    line_caller_text(l, caller, sizeof caller);
    ui_say(handset()->call_in_dialing, l, caller, line_get_display_name(l));
    line_ring_timers(l, false);
    return 0;
}

int on_dial_error_lne_connect(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->server_ready_dialing, l);
    return 0;
}
