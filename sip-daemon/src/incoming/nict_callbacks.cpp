/*
 * nict_callbacks - outcomes of the device's own non-INVITE requests (REGISTER, SUBSCRIBE,
 * REFER, BYE, MESSAGE), and the end of every transaction.
 * The callbacks sort by method and hand REGISTER and SUBSCRIBE to reg_outcome; REFER results
 * become line or transfer-session events here.  Every transaction ends in the phone's
 * finished list exactly once: the success paths hand theirs over at once (the main loop
 * removes it from the stack on the next pass, before the stack could kill it), everything
 * else is handed over here when the stack kills it.
 *
 * Sections: finished transactions; the kill callback; 2xx; 4xx; 5xx and 6xx; REFER results;
 * a challenged MESSAGE.
 */
#include "incoming/sip_callbacks.h"

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "phone/calls/phone_call.h"
#include "agent/phone_search.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_dialog.h"
#include "agent/contact.h"
#include "signalling/msg_lookup.h"
#include "signalling/register/alias_register.h"
#include "incoming/reg_outcome.h"
#include "signalling/send_msg.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_via.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>

static const char *request_method(const ksip_transaction *tr);
static bool        method_is(const ksip_message *sip, const char *method);
static int         same_item(void *item, void *key);
static void        forget_account_refs(phone *p, ksip_transaction *tr);
static void        invite_killed(phone *p, ksip_transaction *tr);
static void        invite_reregister(line *l);
static void        refer_result(phone *p, ksip_message *response, int line_event, int ct_event,
                                const char *text);
static void        refer_challenged(phone *p, ksip_transaction *tr, ksip_message *response);
static void        bye_challenged(phone *p, ksip_transaction *tr, ksip_message *response);
static call       *session_call_of(ct_session *s, const ksip_message *response);
static alias      *account_by_number(phone *p, const char *number);
static void        message_challenged(phone *p, ksip_transaction *tr, ksip_message *response);
static int         message_fresh_copy(const ksip_message *challenged, contact *ct,
                                      ksip_message **out);

/* ================================================================ finished transactions */

static int same_item(void *item, void *key)
{
    return item == key ? 0 : 1;
}

/* Accounts and contacts that still name the transaction let go of it, whatever path handed
 * it over: the list frees it on the next pass, and a later search by transaction would
 * otherwise match a freed one (or a new one at the same address). */
static void forget_account_refs(phone *p, ksip_transaction *tr)
{
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
             a = static_cast<alias *>(klist_next(&g->aliases, a))) {
            for (ksip_transaction **ref : { &a->sub_trans, &a->last_bye_trans, &a->last_inv_trans })
                if (*ref == tr)
                    *ref = nullptr;
            for (auto *ct = static_cast<contact *>(klist_first(&a->contacts)); ct;
                 ct = static_cast<contact *>(klist_next(&a->contacts, ct)))
                if (ct->reg_trans == tr)
                    ct->reg_trans = nullptr;
        }
}

void trans_finished(phone *p, ksip_transaction *tr)
{
    if (!p || !tr)
        return;
    if (klist_search_ex(&p->trans_list, tr, same_item)) {
        KLOG("transaction %p is finished already", (void *)tr);
        return;
    }
    forget_account_refs(p, tr);
    if (klist_push_back(&p->trans_list, tr) < 0)
        KLOG("cannot queue finished transaction %p", (void *)tr);
}

/* ================================================================ the kill callback */

static const char *request_method(const ksip_transaction *tr)
{
    if (tr->orig_request && tr->orig_request->sip_method)
        return tr->orig_request->sip_method;
    return tr->cseq && tr->cseq->method ? tr->cseq->method : "";
}

static bool method_is(const ksip_message *sip, const char *method)
{
    return sip && sip->cseq && sip->cseq->method && strcmp(sip->cseq->method, method) == 0;
}

void kill_transaction(int kind, ksip_transaction *tr)
{
    KLOG("transaction killed!state = %d,type = %d,transaction = %p", tr ? tr->state : -1, kind,
         (void *)tr);
    print_alias(nullptr);
    if (!tr || !tr->your_instance) {
        KLOG("your intance is NULL.");
        return;
    }
    phone *p = callback_phone(tr);
    if (!p) {
        KLOG("kill_transaction: transaction %p has no phone", (void *)tr);
        return;
    }
    const char *method = request_method(tr);
    if (strncmp(method, "REGISTER", 8) == 0) {
        reg_register_killed(p, tr);
    } else if (strcmp(method, "INVITE") == 0) {
        invite_killed(p, tr);
    } else if (strcmp(method, "SUBSCRIBE") == 0 && p->mwi) {
        reg_subscribe_killed(p, tr);
    } else {
        trans_finished(p, tr);
        KLOG("CHECKPOINT");
    }
}

/* An INVITE that dies before any answer made a dialog says the server is gone: the group's
 * registered account registers again at once. */
static void invite_killed(phone *p, ksip_transaction *tr)
{
    line *l = phone_search_line_by_transaction(p, tr);
    if (!l)
        KLOG("line not found!");
    else if (l->call && !l->call->dialog)
        invite_reregister(l);
    if (call *c = phone_search_call_by_inv_trans(p, tr)) {
        KLOG("remove call's inv trans!");
        c->inv_trans = nullptr;
    } else if (call *r = phone_search_call_by_reinv_trans(p, tr)) {
        KLOG("remove call's reinv trans!");
        r->reinv_trans = nullptr;
    }
    trans_finished(p, tr);
}

static void invite_reregister(line *l)
{
    int event = LNE_TIMEOUT;
    line_change_state(l, &event);
    auto *g = static_cast<group *>(obj_find_parent(l, "group"));
    alias *a = g ? get_registered_alias(g) : nullptr;
    if (!a)
        return;
    a->i_state = ALIAS_UNREGISTERED;
    alias_rearm(a, 0, alias_register_timer, a);
    auto *next = static_cast<alias *>(klist_next(&g->aliases, a));
    if (next && next->i_state == ALIAS_UNREGISTERED)
        alias_rearm(next, 0, alias_register_timer, next);
    a->last_inv_trans = nullptr;
}

/* ================================================================ 2xx */

void nict_status_2xx_received(int, ksip_transaction *tr, ksip_message *sip)
{
    phone *p = callback_phone(tr);
    if (!p || !sip || sip->status_code == 0)
        return;
    if (method_is(sip, "REGISTER")) {
        reg_register_2xx(p, tr, sip);
    } else if (method_is(sip, "REFER")) {
        refer_result(p, sip, LNE_SUCCESS, CTE_REFER_SUCCESS, "refer successful!");
    } else if (method_is(sip, "SUBSCRIBE")) {
        reg_subscribe_2xx(p, tr, sip);
    } else if (method_is(sip, "BYE")) {
        if (alias *a = phone_search_alias_by_bye_transaction(p, tr))
            a->last_bye_trans = nullptr;
    }
}

/* ================================================================ 4xx */

void nict_status_4xx_received(int, ksip_transaction *tr, ksip_message *sip)
{
    phone *p = callback_phone(tr);
    if (!p || !sip || sip->status_code == 0)
        return;
    if (method_is(sip, "REGISTER"))
        reg_register_4xx(p, tr, sip);
    else if (method_is(sip, "REFER"))
        refer_challenged(p, tr, sip);
    else if (method_is(sip, "SUBSCRIBE"))
        reg_subscribe_4xx(p, tr, sip);
    else if (method_is(sip, "BYE"))
        bye_challenged(p, tr, sip);
    else if (method_is(sip, "MESSAGE"))
        message_challenged(p, tr, sip);
}

/* The call of the session whose dialog the REFER went in (the held call, in an attended
 * transfer; not the consultation call): the retry counts on from that dialog's CSeq. */
static call *session_call_of(ct_session *s, const ksip_message *response)
{
    for (call *c : { s->first_call, s->second_call })
        if (c && c->dialog && ksip_dialog_match_as_uac(c->dialog, response) == 0)
            return c;
    return nullptr;
}

/* A REFER challenged again for the nonce it answered is refused: it fails. */
static void refer_challenged(phone *p, ksip_transaction *tr, ksip_message *response)
{
    int status = response->status_code;
    ct_session *s = phone_search_ct_session_by_dialog_uac(p, response);
    if (s && (status == 401 || status == 407) && auth_may_answer(tr->orig_request, response)) {
        call *c = session_call_of(s, response);
        if (!c || build_refer_msg_with_auth(tr->orig_request, response, response, c->contact, c) < 0)
            KLOG("REFER not sent again");
        return;
    }
    refer_result(p, response, LNE_FAIL, CTE_REFER_FAILED, "refer fail!");
}

static void bye_challenged(phone *p, ksip_transaction *tr, ksip_message *response)
{
    alias *a = phone_search_alias_by_bye_transaction(p, tr);
    int status = response->status_code;
    if (!a || (status != 401 && status != 407))
        return;
    if (!auth_may_answer(tr->orig_request, response)) {
        KLOG("BYE challenged again: not answered");
        return;
    }
    if (build_bye_msg_with_auth(tr->orig_request, response, response, a) < 0)
        KLOG("BYE not sent again");
}

/* ================================================================ 5xx and 6xx */

void nict_status_err_received(int, ksip_transaction *tr, ksip_message *sip)
{
    phone *p = callback_phone(tr);
    if (!p || !sip || sip->status_code == 0 || !method_is(sip, "REFER"))
        return;
    refer_result(p, sip, LNE_FAIL, CTE_REFER_FAILED, "refer failed!");
}

/* ================================================================ REFER results */

/* Without a transfer session the REFER belongs to a call, whose line hears the result only
 * while that call is its current one; with one, the session hears it when this side sent
 * the REFER in the session's first call. */
static void refer_result(phone *p, ksip_message *response, int line_event, int ct_event,
                         const char *text)
{
    ct_session *s = phone_search_ct_session_by_dialog_uac(p, response);
    if (!s) {
        KLOG("no transfer session found for refer response!");
        call *c = phone_search_call_by_dialog_uac(p, response);
        if (!c) {
            KLOG("no call found for refer response!");
            return;
        }
        auto *l = static_cast<line *>(obj_find_parent(c->hdr.parent, "line"));
        if (l && l->call == c)
            line_change_state(l, &line_event);
        else
            KLOG("not current call!");
        return;
    }
    call *first = s->first_call;
    if (s->role == CT_ROLE_REFERRER && first && first->dialog &&
        ksip_dialog_match_as_uac(first->dialog, response) == 0) {
        KLOG("%s", text);
        state_proc_event(&ct_session_state_handle, ct_event, &s->state, s);
    }
}

/* ================================================================ a challenged MESSAGE */

static alias *account_by_number(phone *p, const char *number)
{
    if (!number)
        return nullptr;
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        if (auto *a = static_cast<alias *>(klist_search_ex(&g->aliases, const_cast<char *>(number),
                                                            alias_search_by_dial_digits)))
            return a;
    return nullptr;
}

/* A MESSAGE carries the credentials its contact's REGISTER last computed, which a proxy
 * that checks the digest's method and URI refuses.  The challenge is answered once, with a
 * digest for the MESSAGE itself; a MESSAGE challenged although it carried that is left. */
static void message_challenged(phone *p, ksip_transaction *tr, ksip_message *response)
{
    int status = response->status_code;
    const ksip_message *req = tr->orig_request;
    if ((status != 401 && status != 407) || !req)
        return;
    if (auth_answers_itself(req)) {
        KLOG("MESSAGE challenged again: not answered");
        return;
    }
    const char *number = get_username_from_msg(req);
    alias *a = account_by_number(p, number);
    contact *ct = a ? get_contact_by_dial_digits(a, number) : nullptr;
    ksip_www_authenticate *www = nullptr, *proxy = nullptr;
    ksip_message_get_www_authenticate(response, 0, &www);
    ksip_message_get_proxy_authenticate(response, 0, &proxy);
    if (!ct || (!www && !proxy)) {
        KLOG("MESSAGE challenge not answered: no account or no challenge");
        return;
    }
    ksip_message *sip = nullptr;
    if (message_fresh_copy(req, ct, &sip) < 0) {
        KLOG("MESSAGE not sent again");
        return;
    }
    int rc = proxy ? add_proxy_auth2(sip, a, nullptr, ct, proxy)
                   : add_www_auth2(sip, a, nullptr, ct, www);
    if (rc < 0) {
        KLOG("%s", proxy ? "add proxy auth error!" : "add www auth error!");
        ksip_message_free(sip);
        return;
    }
    alias_send_request(p, sip, nullptr);
}

/* The same MESSAGE as a new request: no credentials, a new Via branch and the contact's next
 * CSeq on the same Call-ID. */
static int message_fresh_copy(const ksip_message *challenged, contact *ct, ksip_message **out)
{
    ksip_message *sip = nullptr;
    if (ksip_message_clone(challenged, &sip) < 0 || !sip)
        return -1;
    for (ksip_list *list : { sip->authorizations, sip->proxy_authorizations })
        while (ksip_list_size(list) > 0) {
            ksip_authorization_free(static_cast<ksip_authorization *>(ksip_list_get(list, 0)));
            ksip_list_remove(list, 0);
        }
    ksip_via *via = nullptr;
    ksip_uri_param *branch = nullptr;
    if (ksip_message_get_via(sip, 0, &via) < 0 || !via ||
        ksip_uri_param_get_byname(via->via_params, "branch", &branch) < 0 || !branch ||
        !sip->cseq) {
        ksip_message_free(sip);
        return -1;
    }
    ksip_mem_free(branch->value);
    branch->value = ksip_strdup(gs_printf("z9hG4bK%u", ksip_build_random_number()));
    ct->i_cseq++;
    ksip_mem_free(sip->cseq->number);
    sip->cseq->number = ksip_strdup(gs_printf("%d", ct->i_cseq));
    if (!branch->value || !sip->cseq->number) {
        ksip_message_free(sip);
        return -1;
    }
    sip->message_property = KSIP_MESSAGE_CHANGED;
    *out = sip;
    return 0;
}
