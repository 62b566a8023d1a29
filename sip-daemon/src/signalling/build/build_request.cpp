/*
 * build_request - MESSAGE, NOTIFY outside a dialog, and OPTIONS: one contact's requests to
 * the account's server, on the contact's Call-ID and CSeq counter.
 */
#include "signalling/build/build_msg.h"

#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"

#include <cstring>
#include <string>

// The limit counts bytes, not characters, so a text in a multi-byte script is cut after fewer
// characters than this number.
constexpr size_t MESSAGE_TEXT_MAX = 1023;   /* bytes of a MESSAGE body */

static int contact_request(ksip_message **out, alias *a, contact *ct, const char *method,
                           const char *uri, const char *to);
static int set_body(ksip_message *sip, const char *content_type, const std::string &body);

/*
 * Start line, To, From with a new tag, the contact's Call-ID and CSeq, the common headers and
 * our Contact.  uri and to are formats with one %s for the server and domain, already holding
 * the user; NULL when the account has no server (logged).
 */
static int contact_request(ksip_message **out, alias *a, contact *ct, const char *method,
                           const char *uri, const char *to)
{
    *out = nullptr;
    // Everything that can be refused without a message is refused first, so these exits have
    // nothing to free. A null contact handed on by build_message_msg also stops here.
    phone *p = alias_phone(a);
    if (!p || !ct)
        return -1;
    ksip_message *sip = nullptr;
    // The callers in this file pass finished URIs, with the user and server already joined by
    // plain string building.
    if (build_request_start(&sip, method, uri) < 0)
        return -1;
    std::string from = account_uri(ct, account_domain(a));
    // The chain stops at the first step that fails, and one cleanup serves them all. A To that was
    // accepted but left no header counts as a failure too, so later code can rely on it being
    // there.
    if (ksip_message_set_to(sip, to) < 0 || !ksip_message_get_to(sip) ||
        build_set_from_with_tag(sip, from.c_str()) < 0 || build_contact_call_id(sip, ct, p) < 0 ||
        build_contact_cseq(sip, ct, method) < 0 || build_common_headers(sip, p) < 0 ||
        build_contact_header(sip, p, ct->s_dial_digits) < 0) {
        KLOG("%s not built", method);
        ksip_message_free(sip);
        return -1;
    }
    *out = sip;
    // The caller owns the message from here and must free it if a later step fails. On -1 there is
    // nothing to free, as *out stays null.
    return 0;
}

static int set_body(ksip_message *sip, const char *content_type, const std::string &body)
{
    // The body goes in as a C string while the length comes from size(). The two agree because
    // both callers make the string from a C string, which cannot hold a NUL inside.
    if (ksip_message_set_content_type(sip, content_type) < 0 ||
        ksip_message_set_body(sip, body.c_str()) < 0)
        return -1;
    return ksip_message_set_content_length(sip, gs_printf("%zu", body.size()));
}

/* Cut at a character boundary, so a long text in UTF-8 never ends in half a character. */
static std::string message_text(const char *text)
{
    // A null text becomes an empty one, so the MESSAGE is still built, with a Content-Length of 0.
    std::string s = text ? text : "";
    if (s.size() <= MESSAGE_TEXT_MAX)
        return s;
    size_t n = MESSAGE_TEXT_MAX;
    // s[n] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut moves back to the character's lead byte, which is then dropped as well. With a two-byte
    // character at offsets 1022 and 1023, n goes from 1023 to 1022 and 1022 bytes are kept. The
    // text is longer than the limit here, so s[1023] exists.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        n--;
    return s.substr(0, n);
}

int build_message_msg(ksip_message **out, alias *a, contact *ct, const char *to, const char *text)
{
    *out = nullptr;
    // Without a contact from the caller, the account's first one sends, and its Call-ID and CSeq
    // are used.
    if (!ct)
        ct = static_cast<contact *>(klist_first(&a->contacts));
    const char *server = account_server(a, alias_phone(a));
    if (!server || !to)
        return -1;
    std::string uri = std::string("sip:") + to + "@" + server;
    // The Request-URI names the server but To names the account's domain, and the two can differ.
    std::string to_text = std::string("sip:") + to + "@" + account_domain(a);
    ksip_message *sip = nullptr;
    if (contact_request(&sip, a, ct, "MESSAGE", uri.c_str(), to_text.c_str()) < 0)
        return -1;
    if (set_body(sip, "text/plain", message_text(text)) < 0) {
        KLOG("MESSAGE body not set");
        ksip_message_free(sip);
        return -1;
    }
    set_route_by_alias(sip, a);
    *out = sip;
    return 0;
}

int build_notify_msg2(ksip_message **out, alias *a, contact *ct, const char *to,
                      const char *event, const char *content_type, const char *body)
{
    *out = nullptr;
    if (!ct)
        ct = static_cast<contact *>(klist_first(&a->contacts));
    const char *server = account_server(a, alias_phone(a));
    if (!server || !to)
        return -1;
    std::string uri = std::string("sip:") + to + "@" + server;
    // To is the account's own URI, the same text that contact_request puts in From. The `to`
    // argument only shapes the Request-URI.
    std::string self = account_uri(ct, account_domain(a));
    ksip_message *sip = nullptr;
    if (contact_request(&sip, a, ct, "NOTIFY", uri.c_str(), self.c_str()) < 0)
        return -1;
    ksip_message_set_header(sip, "Event", event);
    // A null body gives Content-Length 0 and no Content-Type from here, and content_type is not
    // looked at. An empty but non-null body still goes through set_body and gets its Content-Type.
    int rc = body ? set_body(sip, content_type, body) : ksip_message_set_content_length(sip, "0");
    if (rc < 0) {
        KLOG("NOTIFY body not set");
        ksip_message_free(sip);
        return -1;
    }
    set_route_by_alias(sip, a);
    *out = sip;
    return 0;
}

int build_options_msg(ksip_message **out, alias *a, contact *ct)
{
    *out = nullptr;
    // There is no fallback to the first contact here: a null contact leaves the server null and
    // ends in -1.
    const char *server = ct ? account_server(a, alias_phone(a)) : nullptr;
    if (!server)
        return -1;
    // In link test mode the URI has no user part, "sip:server" instead of "sip:user@server".
    std::string uri = gi_link_test ? std::string("sip:") + server
                                   : std::string("sip:") + (ct->s_dial_digits ? ct->s_dial_digits : "") +
                                         "@" + server;
    std::string self = account_uri(ct, account_domain(a));
    ksip_message *sip = nullptr;
    if (contact_request(&sip, a, ct, "OPTIONS", uri.c_str(), self.c_str()) < 0)
        return -1;
    set_route_by_alias(sip, a);
    *out = sip;
    return 0;
}
