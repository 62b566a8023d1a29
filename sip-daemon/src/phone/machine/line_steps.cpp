/*
 * line_steps - steps shared by the line handlers of several states.
 * The SIP operations that end a call (CANCEL, BYE) destroy it themselves; when one of them
 * cannot even be sent the call is dropped here, so that a line never sits idle with a call it
 * can no longer reach.
 */
#include "phone/machine/line_steps.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/call_media.h"
#include "agent/phone.h"
#include "phone/calls/phone_call.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klist.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "agent/contact.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int contact_of_account(void *item, void *id);

phone *line_get_phone(line *l)
{
    return static_cast<phone *>(obj_find_parent(l, "phone"));
}

group *line_get_group(line *l)
{
    return static_cast<group *>(obj_find_parent(l, "group"));
}

int line_idle_texts(line *l)
{
    ui_say(handset()->idle, l);
    return 0;
}

int line_copy_text(char **slot, const char *text)
{
    free(*slot);
    *slot = text ? strdup(text) : nullptr;
    return *slot ? 0 : -1;
}

void dial_cut_pound(char *number)
{
    if (!number || gi_pound_key_as_digit || gi_mul_svr || gi_mul_num || strlen(number) <= 1)
        return;
    char *pound = strrchr(number, '#');
    if (pound)
        *pound = '\0';
}

/* ================================================================ choosing a pending call */

static int contact_of_account(void *item, void *id)
{
    return static_cast<alias *>(item)->i_id == *static_cast<int *>(id) ? 0 : 1;
}

contact *get_contact_by_id(line *l)
{
    if (!gi_pending_lbc || l->account_no == 0)
        return nullptr;
    if (gi_mul_svr) {
        group *g = line_get_group(l);
        int id = l->account_no + 1;
        auto *a = g ? static_cast<alias *>(klist_search_ex(&g->aliases, &id, contact_of_account))
                    : nullptr;
        return a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
    }
    int index = l->account_no - 1;
    return l->alias ? alias_get_contact_by_id(l->alias, &index) : nullptr;
}

call *line_take_pending(line *l, pending_pick pick)
{
    if (pick == PENDING_LAST)
        return static_cast<call *>(klist_pop_back(&l->pending_calls));
    contact *ct = pick == PENDING_PICKED ? get_contact_by_id(l) : nullptr;
    if (!ct)
        return static_cast<call *>(klist_pop(&l->pending_calls));
    l->account_no = 0;
    return static_cast<call *>(klist_remove_get(&l->pending_calls, ct, call_contact_cmp));
}

void line_put_back_pending(line *l, call *c)
{
    if (klist_push(&l->pending_calls, c) < 0) {        /* out of memory: drop it cleanly */
        KLOG("pending call %p lost", (void *)c);
        call_close_media(c);
        call_destroy(c);
    }
}

int line_pending_count_of(line *l, contact *ct)
{
    int n = 0;
    for (auto *c = static_cast<call *>(klist_first(&l->pending_calls)); c;
         c = static_cast<call *>(klist_next(&l->pending_calls, c)))
        if (c->contact == ct)
            n++;
    return n;
}

/* ================================================================ a ringing call */

void line_caller_text(line *l, char *out, int size)
{
    const char *number = line_get_user_name(l);
    int id = get_line_id(l);
    if (id != -1)
        snprintf(out, (size_t)size, "#%d%s", id, number);
    else
        snprintf(out, (size_t)size, "%s", number);
}

void line_ring_timers(line *l, bool may_forward)
{
    line_timer_reset(l, line_incoming_call_noresponse_timeout);
    line_timer_reset(l, line_incoming_call_noanswer_forward);
    alias *a = l->alias ? l->alias : l->call ? l->call->alias : nullptr;
    if (may_forward && a && (a->i_forward_type == 3 || a->i_forward_type == 4) &&
        a->s_forward_number && *a->s_forward_number)
        line_timer_set(l, unanswer_fw_exp, line_incoming_call_noanswer_forward);
    else
        line_timer_set(l, unanswer_exp, line_incoming_call_noresponse_timeout);
}

/* ================================================================ taking a call back */

int line_resume_call(line *l, call *c, resume_mark mark)
{
    phone *p = line_get_phone(l);
    l->call = c;
    if (c->pending == CALL_WAITING) {
        c->start_time = ptime_seconds();
        if (mark == RESUME_CLEARS_PENDING)
            c->pending = CALL_NOT_PENDING;
        phone_connect(p, l);
        return 0;
    }
    if (phone_reinvite(p, l, REINVITE_RESUME) < 0) {
        KLOG("reinvite failed!");
        l->call = nullptr;
        line_put_back_pending(l, c);
        return -1;
    }
    if (mark == RESUME_CLEARS_PENDING)
        c->pending = CALL_NOT_PENDING;
    return 0;
}

int line_take_back_call(line *l, call *c, resume_mark mark)
{
    if (line_resume_call(l, c, mark) < 0)
        return -1;
    line_connected_texts(l, line_call_seconds(l));
    line_pending_report(l);
    line_used_report(l);
    return 0;
}

int line_take_back(line *l, pending_pick pick, resume_mark mark)
{
    if (!handset()->held_call_keys)
        return -1;
    call *c = line_take_pending(l, pick);
    return c ? line_take_back_call(l, c, mark) : -1;
}

int line_hold_current(line *l, bool at_head)
{
    call *c = l->call;
    if (!c)
        return -1;
    if (phone_reinvite(line_get_phone(l), l, REINVITE_HOLD) < 0) {
        KLOG("reinvite failed!");
        return -1;
    }
    if ((at_head ? klist_push(&l->pending_calls, c) : klist_push_back(&l->pending_calls, c)) < 0) {
        KLOG("cannot keep the held call");
        return -1;
    }
    c->pending = CALL_HELD;
    l->call = nullptr;
    return 0;
}

/* ================================================================ ending the current call */

static void line_drop_call(line *l, call *c)
{
    if (l->call == c)
        l->call = nullptr;
    call_close_media(c);
    call_destroy(c);
}

/* phone_bye and phone_cancel clear the current call of the call's own line; the line given
 * here is cleared as well, whatever line the record names. */
void line_end_call(line *l, call *c)
{
    if (!c)
        return;
    bool current = l->call == c;
    if (phone_bye(line_get_phone(l), c) < 0) {
        KLOG("no BYE for call %p: ended here", (void *)c);
        line_drop_call(l, c);
    }
    if (current)
        l->call = nullptr;
}

/* The caller-drop timer belongs to the call being given up: left armed it would end the
 * line's next call early. */
void line_cancel_call(line *l, call *c)
{
    if (!c)
        return;
    bool current = l->call == c;
    if (current)
        line_timer_reset(l, lne_caller_drop_call_timer);
    if (phone_cancel(line_get_phone(l), c) < 0) {
        KLOG("no CANCEL for call %p: ended here", (void *)c);
        line_drop_call(l, c);
    }
    if (current)
        l->call = nullptr;
}

/* ================================================================ transfers by hanging up */

/* The session is made, and kept in the line's list, before the REFER goes out: once it is
 * sent, the answer must find a session to follow, and out of memory afterwards would leave
 * nobody to finish the transfer.  When the REFER cannot go the session goes again, so that no
 * session waits for the answer to a REFER that never left. */
int line_refer_held(line *l, call *held, char *target, const char *replaces, call *second)
{
    ct_session *s = ct_session_create(l);
    if (!s || klist_push_back(&l->ct_sessions, s) < 0) {
        KLOG("cannot keep the transfer session");
        ct_session_destroy(s);
        line_put_back_pending(l, held);
        return -1;
    }
    if (!target || phone_refer(line_get_phone(l), held, target, replaces, nullptr) < 0) {
        KLOG("refer failed");
        klist_remove_get(&l->ct_sessions, s, ct_session_cmp_common);
        ct_session_destroy(s);
        line_put_back_pending(l, held);
        return -1;
    }
    s->role = CT_ROLE_REFERRER;
    s->first_call = held;
    s->second_call = second;
    s->state = CTS_WAITING_REFER_RESPONSE;
    return 0;
}

void line_blind_transfer(line *l)
{
    if (l->transfer_flag != LINE_TRANSFER_ASKED)
        return;
    l->transfer_flag = LINE_TRANSFER_NONE;
    auto *held = static_cast<call *>(klist_pop(&l->pending_calls));
    if (!held)
        return;
    if (line_refer_held(l, held, l->dial_number, nullptr, nullptr) < 0)
        return;
    line_pending_report(l);
}
