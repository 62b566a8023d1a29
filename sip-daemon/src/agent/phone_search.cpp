/*
 * phone_search - the phone's lookups by transaction and by dialog, and the release of finished
 * transactions.
 * Finished transactions are all released on the pass that finds them: releasing one per pass
 * let the list grow without bound whenever more than one transaction ended per pass.
 */
#include "agent/phone_search.h"

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

// Maps what the stack hands to a callback, a transaction or a message, back to the line, call,
// account or transfer session it belongs to, and frees transactions that have ended. One walk
// covers the lines of each group, another the accounts of each group; the public lookups mainly
// supply the compare. Compares return 0 for a match, the first match in list order wins, and NULL
// means none. Results are borrowed from their lists, so callers must not free them.
template <class F> static void *phone_each_line(phone *p, F fn);
static alias *phone_search_alias(phone *p, void *key, klist_cmp_fn cmp);
static call  *phone_search_call(phone *p, void *key, bool (*current)(call *, void *),
                                klist_cmp_fn pending);
static ct_session *phone_search_session(phone *p, void *key, klist_cmp_fn cmp);

/* The first non-NULL result of fn over the lines, groups and lines in list order. */
template <class F> static void *phone_each_line(phone *p, F fn)
{
    // The next line is read from the current one after fn returns, so fn must not remove or free a
    // line for which it returns NULL.
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
             l = static_cast<line *>(klist_next(&g->lines, l)))
            if (void *found = fn(l))
                return found;
    return nullptr;
}

// Looks only at each line's current call; the transaction of a pending call gives NULL here and
// needs phone_search_call_by_inv_trans. The lambda turns the 0 of a match into the line, since the
// walk stops on non-NULL.
line *phone_search_line_by_transaction(phone *p, ksip_transaction *tr)
{
    return static_cast<line *>(
        phone_each_line(p, [tr](line *l) { return line_search_trans_cmp(l, tr) == 0 ? l : nullptr; }));
}

/* ---------------------------------------------------------------- accounts */

static alias *phone_search_alias(phone *p, void *key, klist_cmp_fn cmp)
{
    // Accounts hang on the group, not on a line, so phone_each_line cannot serve here.
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        if (auto *a = static_cast<alias *>(klist_search_ex(&g->aliases, key, cmp)))
            return a;
    KLOG("alias not found!");
    return nullptr;
}

alias *phone_search_alias_by_transaction(phone *p, ksip_transaction *tr)
{
    return phone_search_alias(p, tr, alias_transaction_cmp);
}

alias *phone_search_alias_by_inv_transaction(phone *p, ksip_transaction *tr)
{
    return phone_search_alias(p, tr, alias_inv_transaction_cmp);
}

alias *phone_search_alias_by_sub_trans(phone *p, ksip_transaction *tr)
{
    return phone_search_alias(p, tr, alias_subtrans_cmp);
}

alias *phone_search_alias_by_bye_transaction(phone *p, ksip_transaction *tr)
{
    return phone_search_alias(p, tr, alias_bye_transaction_cmp);
}

/* ---------------------------------------------------------------- calls */

/* A line's current call (tested by `current`) before its pending calls (searched with
 * `pending`). */
static call *phone_search_call(phone *p, void *key, bool (*current)(call *, void *),
                               klist_cmp_fn pending)
{
    // Both places are needed, as the current call is not in pending_calls. The order is line by
    // line: a pending call of the first line is found before the current call of the second. The
    // return type is spelled out because the two returns differ in pointer type.
    return static_cast<call *>(phone_each_line(p, [=](line *l) -> void * {
        if (l->call && current(l->call, key)) {
            KLOG("match current call %p to %p", (void *)l->call, key);
            return l->call;
        }
        return klist_search_ex(&l->pending_calls, key, pending);
    }));
}

// tr must not be NULL: a current call whose inv_trans is NULL would compare equal to it.
call *phone_search_call_by_inv_trans(phone *p, ksip_transaction *tr)
{
    KLOG("CHECKPOINT");
    return phone_search_call(p, tr, [](call *c, void *k) { return c->inv_trans == k; },
                             call_search_inv_trans_cmp);
}

call *phone_search_call_by_reinv_trans(phone *p, ksip_transaction *tr)
{
    KLOG("CHECKPOINT");
    call *c = phone_search_call(p, tr, [](call *x, void *k) { return x->reinv_trans == k; },
                                call_search_reinv_trans_cmp);
    // Only picks a log text, as phone_search_call has already logged a match on a current call. It
    // relies on a found call having a line above it.
    if (!c || static_cast<line *>(obj_find_parent(c, "line"))->call != c)
        KLOG("CHECKPOINT: %s", c ? "a pending call" : "no call");
    return c;
}

call *phone_search_call_by_dialog_uas(phone *p, ksip_message *request)
{
    return phone_search_call(
        p, request,
        [](call *c, void *k) {
            // A call without a dialog is passed over before the match function sees it.
            return c->dialog && ksip_dialog_match_as_uas(c->dialog, static_cast<ksip_message *>(k)) == 0;
        },
        call_dialog_uas_cmp);
}

// In a response to this side's request the From tag is the local one, while in a request from the
// peer it is the To tag; hence separate lookups for the two roles.
call *phone_search_call_by_dialog_uac(phone *p, ksip_message *response)
{
    return phone_search_call(
        p, response,
        [](call *c, void *k) {
            return c->dialog && ksip_dialog_match_as_uac(c->dialog, static_cast<ksip_message *>(k)) == 0;
        },
        call_dialog_uac_cmp);
}

/* ---------------------------------------------------------------- transfer sessions */

static ct_session *phone_search_session(phone *p, void *key, klist_cmp_fn cmp)
{
    // Sessions are kept per line; a NULL from one line's list lets the walk go on to the next.
    return static_cast<ct_session *>(
        phone_each_line(p, [=](line *l) { return klist_search_ex(&l->ct_sessions, key, cmp); }));
}

ct_session *phone_search_ct_session_by_transaction(phone *p, ksip_transaction *tr)
{
    return phone_search_session(p, tr, ct_session_cmp_trans);
}

ct_session *phone_search_ct_session_by_dialog_uac(phone *p, ksip_message *response)
{
    return phone_search_session(p, response, ct_session_cmp_dialog_uac);
}

ct_session *phone_search_ct_session_by_dialog_uas(phone *p, ksip_message *request)
{
    return phone_search_session(p, request, ct_session_cmp_dialog_uas);
}

ct_session *phone_search_ct_session_by_call(phone *p, call *c)
{
    return phone_search_session(p, c, ct_session_cmp_call);
}

/* ---------------------------------------------------------------- finished transactions */

int phone_trans_remove(phone *p)
{
    // Each transaction leaves the stack's lists before the free, so the stack keeps no pointer to
    // released memory. It must be on trans_list only once: a second entry would be popped after
    // its memory is gone.
    while (auto *tr = static_cast<ksip_transaction *>(klist_pop(&p->trans_list))) {
        ksip_remove_transaction(p->ksip, tr);
        ksip_transaction_free2(tr);
    }
    return 0;
}
