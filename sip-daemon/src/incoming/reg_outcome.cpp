/*
 * reg_outcome - answers to REGISTER and SUBSCRIBE, and the end of their transactions.
 * Refreshes come at half the granted expiry (30 % with exp-mode for long ones); an account's
 * refresh timer is one timer for all its contacts, re-armed (reset, then set) by each answer,
 * so n contacts answered 200 still give one refresh of each contact, not n.
 *
 * Sections: granted expiry; REGISTER 2xx; REGISTER 4xx; REGISTER ended; SUBSCRIBE.
 */
#include <climits>
#include "incoming/reg_outcome.h"

#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling/msg_lookup.h"
#include "signalling/register/alias_register.h"
#include "signalling/register/reg_clock.h"
#include "incoming/sip_callbacks.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>

static int  same_item(void *item, void *key);
static bool alias_in_group(group *g, alias *a);
static int  header_number(const ksip_message *sip, const char *name, int *value);
static int  contact_is_ours(const ksip_contact *c, const char *user, const std::string &host,
                            const std::string &port);
static contact *reg_contact_of(alias *a, ksip_transaction *tr);
static void forget_reg_trans(alias *a, ksip_transaction *tr, contact *named);
static bool asked_unregistration(ksip_transaction *tr);
static int  registration_failure_event(void);
static void register_granted(phone *p, alias *a, ksip_message *response);
static void register_unregister_later(alias *a);
static void register_ui_text(alias *a, contact *ct);
static void register_challenged(alias *a, ksip_transaction *tr, ksip_message *response);
static void register_keep_challenge(contact *ct, ksip_message *response);
static void register_challenge_timing(alias *a, contact *ct);
static void register_forbidden(alias *a, ksip_message *response);
static void register_interval_too_brief(alias *a, ksip_message *response);
static void register_failed_backup(alias *a, group *g);
static void register_failed(alias *a, contact *ct);
static void subscribe_keep_tag(alias *a, const ksip_message *response);

static int reg_forbidden_count = 0;   /* 403s to REGISTER since the handset last heard */

/* ================================================================ granted expiry */

static int same_item(void *item, void *key)
{
    return item == key ? 0 : 1;
}

static bool alias_in_group(group *g, alias *a)
{
    return g && klist_search_ex(&g->aliases, a, same_item);
}

static int header_number(const ksip_message *sip, const char *name, int *value)
{
    ksip_header *h = nullptr;
    if (ksip_message_header_get_byname(sip, name, 0, &h) < 0 || !h || !ksip_header_get_value(h))
        return -1;
    *value = atoi(ksip_header_get_value(h));
    return 0;
}

/* A registrar lists every binding of the number, another phone's on the same registrar
 * among them: only our own URI (user, host and port, 5060 when absent) gives our expiry. */
static int contact_is_ours(const ksip_contact *c, const char *user, const std::string &host,
                           const std::string &port)
{
    const ksip_uri *u = c ? c->url : nullptr;
    if (!u || !u->host || !u->username || strcmp(u->username, user) != 0)
        return 0;
    return host == u->host && port == (u->port ? u->port : "5060");
}

int get_expires_in_response(phone *p, ksip_message *response, int asked)
{
    int result = -1;
    if (header_number(response, "expires", &result) == 0) {
        KLOG("expires: %d", result);
    } else {
        std::string addr = p->contact_addr ? p->contact_addr : "";
        size_t colon = addr.find(':');
        std::string host = addr.substr(0, colon);
        std::string port = colon == std::string::npos ? "5060" : addr.substr(colon + 1);
        const char *user = get_username_from_msg(response);
        KSIP_LIST_FOREACH(it, user ? response->contacts : nullptr) {
            auto *c = static_cast<ksip_contact *>(ksip_list_iterator_get(&it));
            ksip_uri_param *exp = nullptr;
            if (!contact_is_ours(c, user, host, port) ||
                ksip_uri_param_get_byname(c->gen_params, "expires", &exp) < 0 || !exp ||
                !exp->value)
                continue;
            KLOG("expires: %s", exp->value);
            result = atoi(exp->value);
            break;
        }
    }
    if (gi_exp_mode && result > asked)
        result = asked;
    return result;
}

void clear_alias_reg_trans(alias *a)
{
    for (auto *ct = static_cast<contact *>(klist_first(&a->contacts)); ct;
         ct = static_cast<contact *>(klist_next(&a->contacts, ct))) {
        ct->reg_trans = nullptr;
        ct->i_auth_retries = 0;
    }
}

static contact *reg_contact_of(alias *a, ksip_transaction *tr)
{
    return static_cast<contact *>(klist_search_ex(&a->contacts, tr, contact_transaction_cmp));
}

/* Whichever contact holds the transaction lets go of it (normally the one the From names);
 * named, when given, also starts counting challenges again. */
static void forget_reg_trans(alias *a, ksip_transaction *tr, contact *named)
{
    if (contact *holder = reg_contact_of(a, tr))
        holder->reg_trans = nullptr;
    if (named) {
        if (named->reg_trans == tr)
            named->reg_trans = nullptr;
        named->i_auth_retries = 0;
    }
}

/* The REGISTER sent asked to remove our binding (its Contact carries expires=0). */
static bool asked_unregistration(ksip_transaction *tr)
{
    ksip_contact *c = nullptr;
    if (!tr || !tr->orig_request || ksip_message_get_contact(tr->orig_request, 0, &c) < 0 || !c)
        return false;
    ksip_uri_param *exp = nullptr;
    return ksip_uri_param_get_byname(c->gen_params, "expires", &exp) == 0 && exp && exp->value &&
           strcmp(exp->value, "0") == 0;
}

static int registration_failure_event(void)
{
    return handset()->mode2_states && gi_omode == 2 ? LNE_REGISTRY_FAIL : LNE_DISCONNECT;
}

/* ================================================================ REGISTER 2xx */

void reg_register_2xx(phone *p, ksip_transaction *tr, ksip_message *response)
{
    if (response->status_code != 200)
        return;
    alias *a = phone_search_alias_by_transaction(p, tr);
    if (!a) {
        KLOG("crtical error: alias not found!");
        return;
    }
    if (gi_update_system_time)
        reg_clock_update(p, tr, response);
    contact *ct = get_contact_from_msg(response, a);
    if (asked_unregistration(tr) && a->i_state != ALIAS_UNREGISTERING) {
        /* the user logged in again before the registrar answered the logout: the
         * registration armed since then goes on */
        KLOG("unregistration answered after a new login; registration goes on");
        forget_reg_trans(a, tr, ct);
        return;
    }
    if (a->i_state == ALIAS_UNREGISTERING) {
        a->i_state = ALIAS_UNREGISTERED;
        alias_cancel(a, alias_register_timer, a);
        forget_reg_trans(a, tr, ct);
        register_ui_text(a, ct);
        return;
    }
    register_granted(p, a, response);
    if ((gi_backup_svr || gi_pmode == 2) && !gi_mul_svr)
        register_unregister_later(a);
    forget_reg_trans(a, tr, ct);
    trans_finished(p, tr);
    alias_group_event(a, LNE_CONNECT);
    if (gi_reg_send_star == 1)
        gi_reg_send_star = 0;
    register_ui_text(a, ct);
}

/* The refresh falls due after a share of the granted seconds (per mille); a registrar may grant
 * more seconds than the timer's milliseconds can hold. */
static int refresh_ms(int seconds, int per_mille)
{
    long long ms = static_cast<long long>(seconds) * per_mille;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

/* A granted 0 is not taken: the refresh would follow at once, and again on every answer. */
static void register_granted(phone *p, alias *a, ksip_message *response)
{
    int granted = get_expires_in_response(p, response, a->i_expires);
    a->i_state = ALIAS_REGISTERED;
    if (granted > 0 && granted >= a->i_min_expires) {
        a->i_expires = granted;
        a->i_reg_expires = granted;
    }
    KLOG("register_expires=%d real_expires=%d", a->i_expires, granted);
    int ms = gi_exp_mode && a->i_expires > 299 ? refresh_ms(a->i_expires, 300) : refresh_ms(a->i_expires, 500);
    alias_rearm(a, ms, alias_register_timer, a);
}

/* The account that answered is the one in use: the backup accounts after it let go. */
static void register_unregister_later(alias *a)
{
    group *g = alias_get_group(a);
    if (!g || !alias_in_group(g, a))
        return;
    bool after = false;
    for (auto *other = static_cast<alias *>(klist_first(&g->aliases)); other;
         other = static_cast<alias *>(klist_next(&g->aliases, other))) {
        if (other == a) {
            after = true;
            continue;
        }
        if (!after)
            continue;
        alias_cancel(other, alias_register_timer, other);
        if (other->i_state != ALIAS_UNREGISTERED && other->i_state != ALIAS_UNREGISTERING)
            alias_unregister(other, alias_get_timers(other));
    }
}

static void register_ui_text(alias *a, contact *ct)
{
    group *g = alias_get_group(a);
    if (!g || !alias_in_group(g, a))
        return;
    std::string text = handset()->registered_text(a, ct);
    if (!text.empty())
        alias_group_text(a, text.c_str());
}

/* ================================================================ REGISTER 4xx */

void reg_register_4xx(phone *p, ksip_transaction *tr, ksip_message *response)
{
    alias *a = phone_search_alias_by_transaction(p, tr);
    if (!a)
        return;
    int status = tr->last_response ? tr->last_response->status_code : 0;
    switch (status) {
    case 401:
    case 407:
        register_challenged(a, tr, response);
        return;
    case 403:
        register_forbidden(a, response);
        return;
    case 423:
        register_interval_too_brief(a, response);
        return;
    case 409:
        if (gi_ignore_reg_409)
            alias_rearm(a, refresh_ms(a->i_expires, 500), alias_register_timer, a);
        else
            alias_group_text(a, handset()->logged_out_text(a).c_str());
        return;
    default:
        return;                      /* the end of the transaction retries */
    }
}

/* The transaction is forgotten before it goes to the finished list in every case here: a
 * challenge without any authenticate header left the contact holding a freed transaction. */
static void register_challenged(alias *a, ksip_transaction *tr, ksip_message *response)
{
    phone *p = alias_get_phone(a);
    contact *ct = get_contact_from_msg(response, a);
    if (!ct)
        return;
    if ((gi_pmode == 2 || gi_login_logout) && (!ct->s_login || !*ct->s_login)) {
        alias_first_line_event(a, LNE_AUTH);
        alias_rearm(a, REG_NO_LOGIN_MS, alias_register_timer, a);
        forget_reg_trans(a, tr, nullptr);
        trans_finished(p, tr);
        return;
    }
    register_keep_challenge(ct, response);
    ksip_from_free(ct->reg_from);
    ct->reg_from = nullptr;
    if (ksip_from_clone(ksip_message_get_from(response), &ct->reg_from) < 0)
        ct->reg_from = nullptr;
    register_challenge_timing(a, ct);
    forget_reg_trans(a, tr, nullptr);
    trans_finished(p, tr);
}

/* The new challenge replaces whatever the contact kept; its nonce count starts again. */
static void register_keep_challenge(contact *ct, ksip_message *response)
{
    contact_forget_auth(ct);
    ksip_www_authenticate *www = nullptr, *proxy = nullptr;
    ksip_message_get_www_authenticate(response, 0, &www);
    ksip_message_get_proxy_authenticate(response, 0, &proxy);
    if (www) {
        if (ksip_www_authenticate_clone(www, &ct->www_challenge) < 0 || !ct->www_challenge) {
            ct->www_challenge = nullptr;
            KLOG("www authen is null");
        } else if (!ksip_www_authenticate_get_realm(ct->www_challenge)) {
            ksip_www_authenticate_set_realm(ct->www_challenge, ksip_strdup("\"\""));
        }
    } else if (proxy && ksip_www_authenticate_clone(proxy, &ct->proxy_challenge) < 0) {
        ct->proxy_challenge = nullptr;
    }
    KLOG("sip_www_authen=%p sip_proxy_authen=%p", (void *)www, (void *)proxy);
}

/* The first challenge is answered at once, the next four after 4 s each, later ones after
 * the retry interval: a wrong password costs a few REGISTERs, not a flood. */
static void register_challenge_timing(alias *a, contact *ct)
{
    if (ct->i_auth_retries == 0) {
        ct->i_auth_retries = 1;
        alias_rearm(a, 0, contact_register_timer, ct);
        return;
    }
    int before = ct->i_auth_retries++;
    int ms = before <= REG_CHALLENGES_FAST ? REG_CHALLENGE_MS : gi_register_retry_interval * 1000;
    KLOG("re-register expire is %d", ms);
    alias_rearm(a, ms, contact_register_timer, ct);
}

static void register_forbidden(alias *a, ksip_message *response)
{
    if (!(gi_pmode == 2 || gi_login_logout))
        return;
    contact *ct = get_contact_from_msg(response, a);
    if (!ct)
        return;
    if (++reg_forbidden_count <= REG_FORBIDDEN_EVENTS)
        return;
    reg_forbidden_count = 0;
    alias_first_line_event(a, ct->i_auth_retries ? LNE_REAUTH : LNE_ERRID);
}

/* A value that is not a positive number is no minimum: taking it would re-register at once
 * with no expiry, and again on every such answer. */
static void register_interval_too_brief(alias *a, ksip_message *response)
{
    int value = 0;
    if (header_number(response, "min-expires", &value) < 0 &&
        header_number(response, "expires", &value) < 0)
        return;
    if (value <= 0) {
        KLOG("min-expires=%d ignored", value);
        return;
    }
    KLOG("min-expires=%d", value);
    a->i_expires = value;
    a->i_reg_expires = value;
    a->i_min_expires = value;
    alias_rearm(a, 0, alias_register_timer, a);
}

/* ================================================================ REGISTER ended */

void reg_register_killed(phone *p, ksip_transaction *tr)
{
    alias *a = phone_search_alias_by_transaction(p, tr);
    if (!a) {
        trans_finished(p, tr);
        return;
    }
    contact *ct = reg_contact_of(a, tr);
    group *g = alias_get_group(a);
    int status = tr->last_response ? tr->last_response->status_code : 0;
    if (status != 0 && status != 401 && status != 407) {
        if (ct)
            alias_rearm(a, REG_OTHER_FAILURE_MS, contact_register_timer, ct);
        else
            alias_rearm(a, REG_OTHER_FAILURE_MS, alias_register_timer, a);
    } else if (a->i_state == ALIAS_UNREGISTERING) {
        KLOG("%s unregister timedout", a->s_server ? a->s_server : "");
        alias_cancel(a, alias_register_timer, a);
        alias_group_text(a, handset()->logged_out_text(a).c_str());
    } else {
        alias_rearm(a, gi_register_retry_interval * 1000, alias_register_timer, a);
        if ((gi_backup_svr || gi_pmode == 2) && !gi_mul_svr)
            register_failed_backup(a, g);
        else
            register_failed(a, ct);
    }
    KLOG("%s register timedout", a->s_server ? a->s_server : "");
    if (ct) {
        ct->reg_trans = nullptr;
        ct->i_auth_retries = 0;
    } else {
        clear_alias_reg_trans(a);
    }
    a->i_state = ALIAS_UNREGISTERED;
    trans_finished(p, tr);
}

/* No answer: the group's next account takes over at once, when it is idle. */
static void register_failed_backup(alias *a, group *g)
{
    KLOG("register failed.  login to backup server");
    auto *next = g ? static_cast<alias *>(klist_next(&g->aliases, a)) : nullptr;
    if (!next) {
        alias_group_event(a, registration_failure_event());
        return;
    }
    if (next->i_state == ALIAS_UNREGISTERED) {
        next->i_reg_expires = next->i_expires;
        alias_rearm(next, 0, alias_register_timer, next);
    }
}

/* The account's own state still counts here unless texts are sent per account or number:
 * a registered account whose refresh went unanswered keeps the lines connected. */
static void register_failed(alias *a, contact *ct)
{
    if (gi_mul_svr || gi_mul_num) {
        if (gi_mul_num && ct)
            alias_group_text(a, handset()->not_registered_text(a, ct).c_str());
        else if (gi_mul_svr)
            alias_group_text(a, handset()->not_registered_text(a, nullptr).c_str());
        a->i_state = ALIAS_UNREGISTERED;
    }
    group *g = alias_get_group(a);
    int registered = 0;
    if (g)
        klist_do(&g->aliases, &registered, alias_registered_count);
    if (registered == 0)
        alias_group_event(a, registration_failure_event());
}

/* ================================================================ SUBSCRIBE */

static void subscribe_keep_tag(alias *a, const ksip_message *response)
{
    ksip_uri_param *tag = nullptr;
    const ksip_from *to = ksip_message_get_to(response);
    if (!to || ksip_uri_param_get_byname(to->gen_params, "tag", &tag) < 0 || !tag || !tag->value)
        return;
    char *copy = ksip_strdup(tag->value);
    if (!copy)
        return;
    free(a->s_sub_remote_tag);
    a->s_sub_remote_tag = copy;
}

/* The granted expiry is capped (exp-mode) at what the account asked for; a granted 0 keeps
 * the expiry asked for, since a refresh at once would be answered at once again. */
void reg_subscribe_2xx(phone *p, ksip_transaction *tr, ksip_message *response)
{
    if (response->status_code != 200 || !p->mwi)
        return;
    alias *a = phone_search_alias_by_sub_trans(p, tr);
    if (!a)
        return;
    int granted = get_expires_in_response(p, response, a->i_sub_expires);
    subscribe_keep_tag(a, response);
    if (granted > 0)
        a->i_sub_expires = granted;
    a->i_sub_failures = 0;
    alias_rearm(a, refresh_ms(a->i_sub_expires, 500), alias_subscriber_timer, a);
    a->sub_trans = nullptr;
    trans_finished(p, tr);
}

/* A challenge is answered once: a SUBSCRIBE that already carried an answer for itself and is
 * challenged again (a wrong password) is left to fail and back off. */
void reg_subscribe_4xx(phone *p, ksip_transaction *tr, ksip_message *response)
{
    if (!p->mwi)
        return;
    alias *a = phone_search_alias_by_sub_trans(p, tr);
    if (!a)
        return;
    subscribe_keep_tag(a, response);
    int status = response->status_code;
    if (status != 401 && status != 407)
        return;
    if (auth_answers_itself(tr->orig_request)) {
        KLOG("SUBSCRIBE challenged again: not answered");
        return;
    }
    build_subscribe_msg_with_auth(tr->orig_request, response, a);
}

void reg_subscribe_killed(phone *p, ksip_transaction *tr)
{
    alias *a = phone_search_alias_by_sub_trans(p, tr);
    if (!a) {
        trans_finished(p, tr);
        return;
    }
    int status = tr->last_response ? tr->last_response->status_code : 0;
    if (status == 200) {
        a->i_sub_failures = 0;
        alias_rearm(a, refresh_ms(a->i_sub_expires, 500), alias_subscriber_timer, a);
    } else if (status == 405 || status == 403) {
        a->i_sub_failures = 0;
        alias_cancel(a, alias_subscriber_timer, a);
    } else {
        int ms;
        if (++a->i_sub_failures < SUB_BACKOFF_MAX_COUNT) {
            ms = a->i_sub_failures * SUB_BACKOFF_STEP_MS;
        } else {
            a->i_sub_failures = SUB_BACKOFF_MAX_COUNT;
            ms = SUB_BACKOFF_LONG_MS;
        }
        KLOG("l_timeout=%d", ms);
        alias_rearm(a, ms, alias_subscriber_timer, a);
    }
    a->sub_trans = nullptr;
    trans_finished(p, tr);
}
