/*
 * hold_steps - the steps the hold, transfer and mode handlers share.
 */
#include "phone/machine/hold_steps.h"

#include <cstdio>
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
#include "phone/ui/line_text.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "sipstack/ksip_dialog.h"

static int call_held_cmp(void *c, void *unused);

int line_take_input(line *l)
{
    if (!l->input)
        return -1;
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
    std::string replaces = std::string(d->call_id ? d->call_id : "") +
                           ";to-tag=" + (d->remote_tag ? d->remote_tag : "") +
                           ";from-tag=" + (d->local_tag ? d->local_tag : "");
    KLOG("replaces: %s", replaces.c_str());
    if (line_refer_held(l, held, target, replaces.c_str(), cur) < 0)
        return -1;
    l->call = nullptr;                   /* the session holds both calls now */
    l->transfer_flag = LINE_TRANSFER_NONE;
    return 0;
}

/* ---------------------------------------------------------------- ending */

int line_call_target(line *l)
{
    int rc = l->dial_number ? phone_invite(line_get_phone(l), l, l->dial_number) : -1;
    if (rc < 0) {
        if (gi_old_ui == 0) {
            line_ui_cmd(l, "ss");
            line_ui_cmdf(l, "display %s", rc == -2 ? "NOT REGISTERED" : "LINE ERROR");
            line_ui_cmd(l, "bz");
        }
        return -1;
    }
    line_connecting_texts(l);
    return 0;
}

void line_connecting_texts(line *l)
{
    const char *number = l->dial_number ? l->dial_number : "";
    if (gi_old_ui == 0) {
        char text[128];
        snprintf(text, sizeof text, "display CONNECTING %s", number);
        line_ui_cmd(l, "ss");
        line_ui_cmd(l, text);
    } else if (gi_old_ui == 2) {
        line_state_text_set(l, "number: %s\n", number);
    }
}

int line_retrieved_texts(line *l)
{
    if (!l->call)
        return -1;
    KLOG("line handle retrieve");
    line_ui_cmd(l, "ss");
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    long d = line_call_seconds(l);
    if (gi_old_ui == 0)
        line_ui_cmdf(l, "callstate %s,%s,%ld", number, name, d);
    else if (gi_old_ui == 2)
        line_ui_cmdf(l, "CONNECTED\nreason: retrieve\nnumber: %s\nname: %s\nduration: %lu\n",
                     number, name, (unsigned long)d);
    line_used_report(l);
    return 0;
}

void line_call_end_texts(line *l, call *c)
{
    if (gi_old_ui == 0) {
        line_ui_cmd(l, "bz");
        line_ui_cmd(l, "display CALL END");
        line_timed_record(l, c);
    } else if (gi_old_ui == 2) {
        line_timed_record(l, c);
    } else {
        line_ui_cmd(l, "REASON CALLEND");
        line_ui_cmd(l, "hu");
    }
}
