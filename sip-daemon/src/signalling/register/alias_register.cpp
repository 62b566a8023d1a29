/*
 * alias_register - registration, OPTIONS keep-alive and message-summary subscription of an
 * account.
 * The timers are the application's, reached through the account's phone; each fires once and
 * is armed again by the outcome callbacks.  A REGISTER answers the challenge its contact
 * keeps with a fresh digest (next nonce count, new client nonce), so a registrar that checks
 * counts accepts every refresh; with auth mode 0 the challenge is dropped after one use.
 *
 * Sections: start and stop; REGISTER; OPTIONS; SUBSCRIBE; shared helpers.
 */
#include "signalling/register/alias_register.h"

#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling/send_msg.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>

static int  register_credentials(ksip_message *sip, alias *a, contact *ct, phone *p);
static int  register_binding(ksip_message *sip, contact *ct, phone *p, int expires);
static void register_texts_now(alias *a);
static void group_text(alias *a, std::string (*text)(const alias *, const contact *),
                       const contact *ct);

static const alias_texts *texts;   /* the handset's words; NULL: none */

/* ================================================================ start and stop */

int alias_register(void *account, void *)
{
    auto *a = static_cast<alias *>(account);
    if (a->i_state == ALIAS_UNREGISTERING)
        a->i_state = ALIAS_UNREGISTERED;   /* a login overrides a logout still unanswered */
    if (a->i_expires != 0) {
        if (gi_mul_svr && !a->i_rsip_sent)
            group_text(a, texts ? texts->not_registered : nullptr, nullptr);
        a->i_rsip_sent = 1;
        a->i_reg_expires = a->i_expires;
        alias_rearm(a, 0, alias_register_timer, a);
        return 0;
    }
    a->i_state = ALIAS_REGISTERED;      /* used without registration */
    register_texts_now(a);
    return 0;
}

/* An account with expiry 0 counts as registered at once: the handset hears it as if a 200
 * had come, per account or per number. */
static void register_texts_now(alias *a)
{
    if (gi_mul_svr) {
        group_text(a, texts ? texts->registered_at_once : nullptr, nullptr);
    } else if (gi_mul_num) {
        for (auto *ct = static_cast<contact *>(klist_first(&a->contacts)); ct;
             ct = static_cast<contact *>(klist_next(&a->contacts, ct)))
            group_text(a, texts ? texts->registered_at_once : nullptr, ct);
    } else {
        return;
    }
    alias_group_event(a, LNE_CONNECT);
}

int alias_unregister(void *account, void *)
{
    auto *a = static_cast<alias *>(account);
    a->i_state = ALIAS_UNREGISTERING;
    a->i_reg_expires = 0;
    alias_rearm(a, 0, alias_register_timer, a);
    return 0;
}

/* ================================================================ REGISTER */

int alias_register_timer(void *account)
{
    auto *a = static_cast<alias *>(account);
    if (!a) {
        KLOG("critical:parameter is null!");
        return -1;
    }
    for (auto *ct = static_cast<contact *>(klist_first(&a->contacts)); ct;
         ct = static_cast<contact *>(klist_next(&a->contacts, ct))) {
        if (gi_mul_num && !ct->i_rsip_sent)
            group_text(a, texts ? texts->not_registered : nullptr, ct);
        ct->i_rsip_sent = 1;
        alias_register_send(a, nullptr, ct);
    }
    return 0;
}

int contact_register_timer(void *obj)
{
    auto *ct = static_cast<contact *>(obj);
    if (!ct) {
        KLOG("critical:parameter is null!");
        return -1;
    }
    ct->i_rsip_sent = 1;
    alias_register_send(static_cast<alias *>(ct->hdr.parent), nullptr, ct);
    return 0;
}

int alias_register_send(alias *a, const char *redirect, contact *ct)
{
    phone *p = alias_get_phone(a);
    if (!a || !ct || !p) {
        KLOG("critical:parameter is null!");
        return -1;
    }
    if (!ct->s_reg_call_id && !(ct->s_reg_call_id = ksip_call_id_new_random())) {
        KLOG("no Call-ID for %s", ct->s_dial_digits);
        return -1;
    }
    ksip_message *sip = nullptr;
    if (build_register_msg(&sip, a, redirect, ct->s_dial_digits, ct->reg_from) < 0) {
        KLOG("build registration message error!");
        return -1;
    }
    /* A saved From serves one REGISTER: the next one gets a new tag unless a challenge
     * saves it again. */
    ksip_from_free(ct->reg_from);
    ct->reg_from = nullptr;
    if (register_credentials(sip, a, ct, p) < 0) {
        ksip_message_free(sip);
        return -1;
    }
    ksip_transaction *tr = nullptr;
    if (alias_send_request(p, sip, &tr) < 0)
        return -1;
    if (gi_auth_mode == 0)
        contact_forget_auth(ct);
    KLOG("alias addr:%p reg_trans addr:%p, digits:%s server:%s", (void *)a, (void *)tr,
         ct->s_dial_digits, a->s_server ? a->s_server : "");
    ct->reg_trans = tr;
    return 0;
}

/* The kept challenge is answered afresh each time.  Under the star switch the REGISTER
 * builder leaves Contact and Expires out: an answer to a challenge asks for the number's own
 * binding, a first REGISTER without one removes every binding of the number. */
static int register_credentials(ksip_message *sip, alias *a, contact *ct, phone *p)
{
    if (ct->www_challenge) {
        if (add_www_auth(sip, a, nullptr, ct, ct->www_challenge) < 0) {
            KLOG("add www authorization error!");
            return -1;
        }
        return gi_reg_send_star == 1 ? register_binding(sip, ct, p, a->i_expires) : 0;
    }
    if (ct->proxy_challenge) {
        if (add_proxy_auth(sip, a, nullptr, ct, ct->proxy_challenge) < 0) {
            KLOG("add proxy authorization error!");
            return -1;
        }
        return gi_reg_send_star == 1 ? register_binding(sip, ct, p, a->i_expires) : 0;
    }
    if (gi_reg_send_star == 1)
        return register_binding(sip, nullptr, p, 0);
    return 0;
}

/* ct NULL: the wildcard Contact. */
static int register_binding(ksip_message *sip, contact *ct, phone *p, int expires)
{
    const char *text = ct ? gs_printf("<sip:%s@%s>", ct->s_dial_digits ? ct->s_dial_digits : "",
                                      p->contact_addr ? p->contact_addr : "")
                          : "*";
    if (ksip_message_set_contact(sip, text) < 0 ||
        ksip_message_set_header(sip, "Expires", gs_printf("%d", expires)) < 0) {
        KLOG("REGISTER binding not set");
        return -1;
    }
    return 0;
}

/* ================================================================ OPTIONS */

int alias_options_timer(void *account)
{
    auto *a = static_cast<alias *>(account);
    if (!a) {
        KLOG("critical:parameter is null!");
        return -1;
    }
    alias_cancel(a, alias_options_timer, a);
    if (a->i_state != ALIAS_REGISTERED) {
        KLOG("Alias not registered! state=%d", a->i_state);
        alias_rearm(a, ALIAS_POLL_MS, alias_options_timer, a);
        return -1;
    }
    for (auto *ct = static_cast<contact *>(klist_first(&a->contacts)); ct;
         ct = static_cast<contact *>(klist_next(&a->contacts, ct)))
        alias_options_send(a, ct);
    alias_rearm(a, ALIAS_OPTIONS_MS, alias_options_timer, a);
    return 0;
}

int alias_options_send(alias *a, contact *ct)
{
    phone *p = alias_get_phone(a);
    if (!a || !p) {
        KLOG("critical:parameter is null!");
        return -1;
    }
    ksip_message *sip = nullptr;
    if (build_options_msg(&sip, a, ct) < 0) {
        KLOG("build registration message error!");
        return -1;
    }
    return alias_send_request(p, sip, nullptr);   /* nobody waits for the answer */
}

/* ================================================================ SUBSCRIBE */

int alias_subscriber(void *account, void *)
{
    auto *a = static_cast<alias *>(account);
    alias_rearm(a, ALIAS_SUBSCRIBE_MS, alias_subscriber_timer, a);
    return 0;
}

int alias_subscriber_timer(void *account)
{
    auto *a = static_cast<alias *>(account);
    KLOG("CHECKPOINT");
    if (!a) {
        KLOG("critical:parameter is NULL!");
        return -1;
    }
    if (a->i_state != ALIAS_REGISTERED) {
        KLOG("Alias not registered! state=%d", a->i_state);
        alias_rearm(a, ALIAS_POLL_MS, alias_subscriber_timer, a);
        return -1;
    }
    ksip_message *sip = nullptr;
    if (build_subscribe_msg(&sip, a, "message-summary") < 0) {
        KLOG("build subcriber message error!");
        return -1;
    }
    ksip_transaction *tr = nullptr;
    if (alias_send_request(alias_get_phone(a), sip, &tr) < 0)
        return -1;
    a->sub_trans = tr;
    return 0;
}

/* ================================================================ shared helpers */

/* On failure nothing stays in the stack's lists: the transaction is unlinked and freed with
 * the message, or the event took the message with it. */
int alias_send_request(phone *p, ksip_message *sip, ksip_transaction **out)
{
    if (out)
        *out = nullptr;
    ksip_transaction *tr = nullptr;
    if (!p || ksip_transaction_init(&tr, KSIP_NICT, p->ksip, sip) < 0) {
        KLOG("transaction init error!");
        ksip_message_free(sip);
        return -1;
    }
    ksip_transaction_set_your_instance(tr, p->hdr.parent);
    ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
    if (!ev) {
        KLOG("transaction init error!");
        ksip_message_free(sip);
        ksip_transaction_free(tr);
        return -1;
    }
    if (ksip_transaction_add_event(tr, ev) < 0) {   /* the event went, and its message */
        KLOG("transaction init error!");
        ksip_transaction_free(tr);
        return -1;
    }
    if (out)
        *out = tr;
    return 0;
}

phone *alias_get_phone(alias *a)
{
    return a ? static_cast<phone *>(obj_find_parent(a, "phone")) : nullptr;
}

group *alias_get_group(alias *a)
{
    return a ? static_cast<group *>(obj_find_parent(a, "group")) : nullptr;
}

ktimer *alias_get_timers(alias *a)
{
    phone *p = alias_get_phone(a);
    return p ? p->links.timer : nullptr;
}

int alias_rearm(alias *a, int ms, int (*callback)(void *), void *arg)
{
    ktimer *t = alias_get_timers(a);
    if (!t) {
        KLOG("no timer list for account %p", (void *)a);
        return -1;
    }
    ktimer_reset(t, callback, arg);
    return ktimer_set(t, ms, callback, arg);
}

int alias_cancel(alias *a, int (*callback)(void *), void *arg)
{
    if (ktimer *t = alias_get_timers(a))
        ktimer_reset(t, callback, arg);
    return 0;
}

void alias_texts_set(const alias_texts *t)
{
    texts = t;
}

/* The group hears the text of a for ct, nothing without one. */
static void group_text(alias *a, std::string (*text)(const alias *, const contact *),
                       const contact *ct)
{
    if (text)
        alias_group_text(a, text(a, ct).c_str());
}

void alias_group_text(alias *a, const char *text)
{
    group *g = alias_get_group(a);
    if (!g)
        return;
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        line_ui_cmd(l, text);
}

void alias_group_event(alias *a, int event)
{
    if (group *g = alias_get_group(a))
        klist_do(&g->lines, &event, line_change_state);
}

void alias_first_line_event(alias *a, int event)
{
    group *g = alias_get_group(a);
    if (auto *l = g ? static_cast<line *>(klist_first(&g->lines)) : nullptr)
        line_change_state(l, &event);
}
