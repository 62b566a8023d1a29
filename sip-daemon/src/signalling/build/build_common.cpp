/*
 * build_common - the common form of the device's requests.
 */
#include "signalling/build/build_common.h"

#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "syscfg/syscfg.h"

#include <cstdlib>

// Treats null and "" alike, so a setting left blank falls through to the next choice in the
// functions below.
static int nonempty(const char *s)
{
    return s && *s;
}

phone *alias_phone(alias *a)
{
    return static_cast<phone *>(obj_find_parent(a, "phone"));
}

// Prefers the home domain, then the server, then "". The result is never null, so it can go
// straight into account_uri, which appends it to a string.
const char *account_domain(alias *a)
{
    if (nonempty(a->s_home_domain))
        return a->s_home_domain;
    return a->s_server ? a->s_server : "";
}

// The account's own server wins over the phone's registrar, and p may be null. Unlike
// account_domain this returns null when neither is set, so callers must check.
const char *account_server(alias *a, phone *p)
{
    if (nonempty(a->s_server))
        return a->s_server;
    if (p && nonempty(p->registrar))
        return p->registrar;
    KLOG("server not set!");
    return nullptr;
}

// Number 201 on domain home gives sip:201@home. With a display name the same URI goes in angle
// brackets behind the quoted name. A missing contact or number leaves the user part empty; domain
// must not be null.
std::string account_uri(const contact *ct, const char *domain)
{
    const char *number = ct && ct->s_dial_digits ? ct->s_dial_digits : "";
    if (ct && nonempty(ct->s_display_name))
        return std::string("\"") + ct->s_display_name + "\" <sip:" + number + "@" + domain + ">";
    return std::string("sip:") + number + "@" + domain;
}

// On success the caller owns *out, which has only its request line so far; on failure *out is
// null.
int build_request_start(ksip_message **out, const char *method, const char *uri_text)
{
    *out = nullptr;
    ksip_message *sip = nullptr;
    ksip_uri *uri = nullptr;
    if (ksip_message_init(&sip) < 0) {
        KLOG("sip message init error!");
        return -1;
    }
    if (ksip_uri_init(&uri) < 0 || ksip_uri_parse(uri, uri_text) < 0) {
        KLOG("bad Request-URI %s", uri_text);
        // The URI is not yet part of the message at this point, so each is freed on its own.
        ksip_uri_free(uri);
        ksip_message_free(sip);
        return -1;
    }
    // The setters get heap copies, because a literal such as the version could not be freed along
    // with the message.
    ksip_message_set_method(sip, ksip_strdup(method));
    ksip_message_set_uri(sip, uri);
    ksip_message_set_version(sip, ksip_strdup("SIP/2.0"));
    *out = sip;
    return 0;
}

int build_response_start(ksip_message **out, int status)
{
    *out = nullptr;
    ksip_message *sip = nullptr;
    if (ksip_message_init(&sip) < 0) {
        KLOG("sip message init error!");
        return -1;
    }
    ksip_message_set_version(sip, ksip_strdup("SIP/2.0"));
    ksip_message_set_status_code(sip, status);
    ksip_message_set_reason_phrase(sip, ksip_strdup(get_reason(status)));
    *out = sip;
    return 0;
}

// Adds copies of both strings, so the caller keeps its tag. A null tag gives -1, which is how
// build_set_from_with_tag notices that no random text could be made.
int build_add_tag(ksip_from *addr, const char *tag)
{
    if (!addr || !tag)
        return -1;
    return ksip_uri_param_add(addr->gen_params, ksip_strdup("tag"), ksip_strdup(tag));
}

int build_set_from_with_tag(ksip_message *sip, const char *text)
{
    if (ksip_message_set_from(sip, text) < 0 || !ksip_message_get_from(sip)) {
        KLOG("bad From %s", text);
        return -1;
    }
    char *tag = ksip_call_id_new_random();
    int rc = build_add_tag(ksip_message_get_from(sip), tag);
    free(tag);
    return rc;
}

// The Call-ID is made once and kept on the contact, so its later requests repeat it, as RFC 3261
// recommends for registrations to one registrar. The host is set on the message's copy, not on the
// stored text.
int build_contact_call_id(ksip_message *sip, contact *ct, phone *p)
{
    if (!ct->s_reg_call_id && !(ct->s_reg_call_id = ksip_call_id_new_random()))
        return -1;
    if (ksip_message_set_call_id(sip, ct->s_reg_call_id) < 0 || !sip->call_id)
        return -1;
    return call_id_set_host(sip->call_id, p);
}

int build_contact_cseq(ksip_message *sip, contact *ct, const char *method)
{
    // Counts before use: a stored 0 sends 1, the next request 2. All methods built through here
    // for a contact share the counter, so its numbers keep rising.
    ct->i_cseq++;
    return ksip_message_set_cseq(sip, gs_printf("%d %s", ct->i_cseq, method));
}

int build_common_headers(ksip_message *sip, phone *p)
{
    const char *addr = p->contact_addr ? p->contact_addr : "";
    if (ksip_message_set_header(sip, "Max-Forwards", gs_printf("%d", p->max_forwards)) < 0)
        return -1;
    // Each call draws a new branch and so marks a new transaction. Requests that must keep the
    // INVITE's branch cannot use this function.
    if (ksip_message_set_via(sip, gs_printf("SIP/2.0/UDP %s;branch=z9hG4bK%u", addr,
                                            ksip_build_random_number())) < 0) {
        KLOG("bad Via for %s", addr);
        return -1;
    }
    const char *agent = nonempty(p->user_agent) ? p->user_agent : BUILD_DEFAULT_USER_AGENT;
    return ksip_message_set_header(sip, "User-Agent", agent);
}

int build_contact_header(ksip_message *sip, phone *p, const char *number)
{
    return ksip_message_set_contact(sip, gs_printf("<sip:%s@%s>", number ? number : "",
                                                   p->contact_addr ? p->contact_addr : ""));
}

// Adds the header only when gi_fast_crypt is on and the setting exists. It returns 0 in either
// case, so a request is never given up for lack of it.
int build_mac_header(ksip_message *sip)
{
    const char *mac = gi_fast_crypt ? getsyscfg("MAC0%-") : nullptr;
    if (mac)
        ksip_message_set_header(sip, "MAC", mac);
    return 0;
}

// Takes over sip whatever the outcome: the caller must not touch or free it after a null return.
// On success the returned transaction has been given the outgoing event that carries the message.
ksip_transaction *build_send_nict(ksip_message *sip, phone *p)
{
    ksip_transaction *tr = nullptr;
    if (ksip_transaction_init(&tr, KSIP_NICT, p->ksip, sip) < 0) {
        KLOG("transaction init error!");
        ksip_message_free(sip);
        return nullptr;
    }
    // Ties the transaction to the phone's parent object before the event is added, so the link is
    // there once the event is handled.
    ksip_transaction_set_your_instance(tr, p->hdr.parent);
    ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
    if (!ev) {
        ksip_message_free(sip);
        ksip_transaction_free(tr);
        KLOG("CHECKPOINT");
        return nullptr;
    }
    if (ksip_transaction_add_event(tr, ev) < 0) {   /* the event went with its message */
        ksip_transaction_free(tr);
        KLOG("CHECKPOINT");
        return nullptr;
    }
    return tr;
}
