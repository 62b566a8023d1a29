/*
 * nist_cancel_bye - incoming CANCEL and BYE: the peer gives up a call that rings or waits, or
 * ends an established one.
 * A line's current call is ended through its state machine (LNE_CALL_END); a waiting or held
 * call is taken off the pending list here and the line shows its pending calls again
 * (LNE_REFRESH).  A BYE may also end a call of a transfer session, whose machine decides.
 * The machine's handler runs before the call is released, so it still sees the call.
 *
 * Sections: CANCEL; BYE.
 */
#include "incoming/sip_callbacks.h"

#include <string>

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/call_media.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/in_reply.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

static int  cancel_invite(phone *p, call *c);
static void cancel_missed_call(phone *p, line *l, call *c, const ksip_message *cancel);
static bool bye_session_call(phone *p, ksip_transaction *tr, ksip_message *bye);
static void bye_end_first_call(ct_session *s);

/* ================================================================ CANCEL */

/* 487 on the INVITE's own transaction, with the tag the 180 carried. */
static int cancel_invite(phone *p, call *c)
{
    ksip_transaction *inv = c->inv_trans;
    if (!inv || !inv->orig_request)
        return 0;
    ksip_message *reply = in_reply_build(p, inv->orig_request, 487);
    if (!reply) {
        KLOG("build_response 487 error!");
        return -1;
    }
    in_reply_tag(reply, c->dialog ? c->dialog->local_tag : nullptr);
    in_reply_queue(inv, reply);
    return 0;
}

/* The handset's missed-call record, in the dialect it speaks (the older one keeps none). */
static void cancel_missed_call(phone *p, line *l, call *c, const ksip_message *cancel)
{
    std::string name = call_get_display_name(c);      /* both in shared buffers */
    std::string number = call_get_user_name(c);
    ksip_uri *uri = ksip_message_get_uri(cancel);
    void *user = uri && uri->username ? uri->username : nullptr;
    auto *g = user ? static_cast<group *>(klist_search_ex(&p->group_list, user, group_search_by_alias))
                   : nullptr;
    if (!g)
        g = static_cast<group *>(klist_first(&p->group_list));
    auto *a = g && user ? static_cast<alias *>(klist_search_ex(&g->aliases, user,
                                                               alias_search_by_dial_digits))
                        : nullptr;
    ui_say(handset()->missed_call, l, a, number.c_str(), name.c_str());
}

void nist_cancel_received(int, ksip_transaction *tr, ksip_message *sip)
{
    KLOG("CHECKPOINT");
    phone *p = callback_phone(tr);
    if (!p || !sip)
        return;
    call *c = in_dialog_call(p, tr, sip, 481);
    if (!c)
        return;
    if (ksip_message *ok = in_reply_build(p, sip, 200)) {
        in_reply_tag(ok, c->dialog ? c->dialog->local_tag : nullptr);
        in_reply_queue(tr, ok);
    }
    if (cancel_invite(p, c) < 0)
        return;
    auto *l = static_cast<line *>(obj_find_parent(c, "line"));
    if (!l)
        return;
    if (l->call == c) {
        callback_line_event(l, LNE_CALL_END);
        if (l->call == c) {              /* the handler left it: it goes here */
            phone_close_media(p, c);
            call_destroy(c);
            l->call = nullptr;
        }
        return;
    }
    cancel_missed_call(p, l, c, sip);
    call_close_media(c);
    klist_delete_ex(&l->pending_calls, c, call_simple_cmp);
    callback_line_event(l, LNE_REFRESH);
}

/* ================================================================ BYE */

/* The session's first call is the call the REFER came in, which is also the line's current
 * (or a pending) call: it is taken off the line as well, or the line would keep a freed
 * call. */
static void bye_end_first_call(ct_session *s)
{
    call *first = s->first_call;
    auto *l = static_cast<line *>(obj_find_parent(s, "line"));
    call_close_media(first);
    if (l && l->call == first)
        l->call = nullptr;
    if (l)
        klist_remove_get(&l->pending_calls, first, call_simple_cmp);
    s->first_call = nullptr;
    call_destroy(first);
}

/* A BYE on a call of a transfer session goes to the session's machine; true when it did. */
static bool bye_session_call(phone *p, ksip_transaction *tr, ksip_message *bye)
{
    ct_session *s = phone_search_ct_session_by_dialog_uas(p, bye);
    if (!s)
        return false;
    auto matches = [bye](call *c) { return c && c->dialog && ksip_dialog_match_as_uas(c->dialog, bye) == 0; };
    if (matches(s->first_call)) {
        in_reply_send(p, tr, bye, 200, false);
        state_proc_event(&ct_session_state_handle, CTE_FIRST_CALL_END, &s->state, s);
        if (s->first_call)
            bye_end_first_call(s);
        return true;
    }
    if (matches(s->second_call)) {
        in_reply_send(p, tr, bye, 200, false);
        state_proc_event(&ct_session_state_handle, CTE_SECOND_CALL_END, &s->state, s);
        return true;
    }
    return false;
}

void nist_bye_received(int, ksip_transaction *tr, ksip_message *sip)
{
    KLOG("CHECKPOINT");
    phone *p = callback_phone(tr);
    if (!p || !sip || bye_session_call(p, tr, sip))
        return;
    call *c = in_dialog_call(p, tr, sip, gi_pmode == 1 ? 200 : 481);
    if (!c)
        return;
    in_reply_send(p, tr, sip, 200, false);
    auto *l = static_cast<line *>(obj_find_parent(c, "line"));
    if (!l)
        return;
    if (l->call == c) {
        callback_line_event(l, LNE_CALL_END);
        /* The handler may have parked the call among the pending ones; only the pointer is
         * compared, so this holds even when the handler released it. */
        if (klist_remove_get(&l->pending_calls, c, call_simple_cmp))
            line_show_pending_call(l);
        return;
    }
    call_close_media(c);
    if (l->state != LS_HOLDING)
        klist_delete_ex(&l->pending_calls, c, call_simple_cmp);
    callback_line_event(l, LNE_REFRESH);
}
