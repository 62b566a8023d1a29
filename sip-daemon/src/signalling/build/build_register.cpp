/*
 * build_register - the REGISTER of one contact of an account.
 * Its Contact and Expires follow the account's state: unregistering asks for expiry 0, a
 * known expiry is asked for again, and before the expiry is known neither is written.
 */
#include "signalling/build/build_msg.h"

#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"

#include <arpa/inet.h>
#include <string>

// Turns an account, one of its contacts and an optional redirect into a complete REGISTER. The
// server for the Request-URI and the domain for To and From are chosen separately, but a redirect
// host replaces both. After the request is started, each step runs only if the one before it
// succeeded, and a single check at the end frees the message on failure.
static int register_contact_and_expires(ksip_message *sip, alias *a, phone *p, const char *number);
static std::string register_domain(alias *a, phone *p, const std::string &redirect_host);

// An empty home domain counts as none and falls through to account_domain.
static std::string register_domain(alias *a, phone *p, const std::string &redirect_host)
{
    std::string domain = !redirect_host.empty()                    ? redirect_host
                         : a->s_home_domain && *a->s_home_domain ? a->s_home_domain
                                                                   : account_domain(a);
    if (gi_reg_mode != 1)
        return domain;
    /* Some registrars want the domain as their address; a name that cannot be resolved is
     * kept as it is. */
    struct sockaddr_in addr{};
    // The address starts as all zero, so zero afterwards means that the name was not resolved.
    // inet_ntoa returns a static buffer, which the assignment to the string copies at once.
    sdp_c_addr_resolver(p, domain.c_str(), &addr, a);
    if (addr.sin_addr.s_addr != 0)
        domain = inet_ntoa(addr.sin_addr);
    return domain;
}

static int register_contact_and_expires(ksip_message *sip, alias *a, phone *p, const char *number)
{
    if (gi_reg_send_star == 1)
        return 0;                        /* the sender adds both itself */
    const char *addr = p->contact_addr ? p->contact_addr : "";
    const char *text;
    // Unregistering is tested first because i_reg_expires may still hold the old value: with 3600
    // stored, the Contact must say expires=0.
    if (a->i_state == ALIAS_UNREGISTERING)
        text = gs_printf("<sip:%s@%s>;expires=0", number, addr);
    else if (a->i_reg_expires > 0)
        text = gs_printf("<sip:%s@%s>;expires=%d", number, addr, a->i_reg_expires);
    else
        text = gs_printf("<sip:%s@%s>", number, addr);
    // The text lies in the shared scratch buffer, so it has to be handed over before the Expires
    // value is formatted.
    if (ksip_message_set_contact(sip, text) < 0)
        return -1;
    // With gi_exp_mode 0 the header repeats the value of the Contact, for instance 3600 in both;
    // in other modes the Contact parameter alone carries it.
    if (gi_exp_mode == 0 && (a->i_reg_expires > 0 || a->i_state == ALIAS_UNREGISTERING)) {
        int expires = a->i_state == ALIAS_UNREGISTERING ? 0 : a->i_reg_expires;
        if (ksip_message_set_header(sip, "Expires", gs_printf("%d", expires)) < 0)
            return -1;
    }
    return 0;
}

int build_register_msg(ksip_message **out, alias *a, const char *redirect, const char *number,
                       const ksip_from *from)
{
    *out = nullptr;
    phone *p = alias_phone(a);
    std::string redirect_host;
    if (redirect) {
        KLOG("contact:%s", redirect);
        ksip_from *parsed = nullptr;
        // Only the host is taken from the redirect. A text without one fails the build instead of
        // falling back to the usual registrar.
        bool bad = ksip_from_init(&parsed) < 0 || ksip_from_parse(parsed, redirect) < 0 ||
                   !parsed->url || !parsed->url->host;
        if (!bad)
            redirect_host = parsed->url->host;
        ksip_from_free(parsed);
        if (bad) {
            KLOG("contact error!");
            return -1;
        }
    }
    if (!number)
        number = get_dial_digits(a);
    contact *ct = get_contact_by_dial_digits(a, number);
    if (!ct || !p) {
        KLOG("SIP message init error!");
        return -1;
    }
    // From here on the number is the contact's own text, not the caller's.
    number = ct->s_dial_digits ? ct->s_dial_digits : "";

    // account_server logs a missing server itself, hence the silent return below.
    const char *server = redirect_host.empty() ? account_server(a, p) : redirect_host.c_str();
    if (!server)
        return -1;
    ksip_message *sip = nullptr;
    if (build_request_start(&sip, "REGISTER", gs_printf("sip:%s", server)) < 0) {
        KLOG("SIP message init error!");
        return -1;
    }
    std::string uri = account_uri(ct, register_domain(a, p, redirect_host).c_str());
    int rc = ksip_message_set_to(sip, uri.c_str());
    // A given From is cloned with its tag; otherwise the From is the same address as the To, plus
    // a new tag.
    if (rc == 0 && from) {
        ksip_from *copy = nullptr;
        rc = ksip_from_clone(from, &copy);
        sip->from = copy;
    } else if (rc == 0) {
        rc = build_set_from_with_tag(sip, uri.c_str());
    }
    if (rc == 0)
        rc = build_contact_call_id(sip, ct, p);
    if (rc == 0)
        rc = build_contact_cseq(sip, ct, "REGISTER");
    if (rc == 0)
        rc = build_common_headers(sip, p);
    if (rc == 0)
        rc = register_contact_and_expires(sip, a, p, number);
    // The To is tested as well as rc, so a message without one is never handed out. A CSeq already
    // drawn is not taken back.
    if (rc < 0 || !sip->to) {
        KLOG("REGISTER for %s not built", number);
        ksip_message_free(sip);
        return -1;
    }
    build_mac_header(sip);
    ksip_message_set_content_length(sip, "0");
    set_route_by_alias(sip, a);
    *out = sip;
    return 0;
}
