/*
 * nist_info_options - incoming INFO and OPTIONS, and the small reads of a request the other
 * non-INVITE handlers share (nist_in.h).
 * An INFO within a call carries a DTMF digit for the handset, either as a text body
 * ("Signal=5") or as an RFC 2833 payload (audio/telephone-event), or an order about the
 * waiting-call display; it is always answered 200.  OPTIONS is answered for the device's own
 * numbers only, each answer with a To tag of its own.
 *
 * Sections: INFO bodies; the INFO callback; OPTIONS; Event headers.
 */
#include "incoming/nist_in.h"
#include "incoming/sip_callbacks.h"

#include <cstring>
#include <strings.h>
#include <string>

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "signalling/in_reply.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"

constexpr const char *NIST_ALLOW =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE";
constexpr size_t NIST_VALUE_MAX = GS_BUFFER_SIZE - 32;   /* a value and its order's words */

static bool        starts_nocase(const std::string &text, const char *word);
static bool        line_value(const std::string &text, char sep, std::string *value);
static bool        body_order(const std::string &text, line *l);
static bool        is_telephone_event(const ksip_message *sip);
static void        options_answer(phone *p, ksip_transaction *tr, ksip_message *sip, int status,
                                  group *g);

/* ================================================================ INFO bodies */

static bool starts_nocase(const std::string &text, const char *word)
{
    return strncasecmp(text.c_str(), word, strlen(word)) == 0;
}

/* The text after the first sep of the line, blanks after it skipped; false when nothing
 * remains. */
static bool line_value(const std::string &text, char sep, std::string *value)
{
    size_t at = text.find(sep);
    if (at == std::string::npos)
        return false;
    at = text.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos)
        return false;
    *value = text.substr(at, NIST_VALUE_MAX);
    return true;
}

/* One body line; true when it held an order (sent). */
static bool body_order(const std::string &text, line *l)
{
    std::string value;
    if (starts_nocase(text, "signal")) {
        if (!line_value(text, '=', &value))
            return false;
        ui_say(handset()->dtmf, l, value.c_str());
        return true;
    }
    if (starts_nocase(text, "calling-number")) {
        if (!line_value(text, ':', &value))
            return false;
        KLOG("calling number %s", value.c_str());
        ui_say(handset()->info_caller, l, value.c_str());
        return true;
    }
    if (starts_nocase(text, "stop CallWaitingTone")) {
        ui_say(handset()->info_caller_cleared, l);
        return true;
    }
    return false;
}

/* Lines end at CR or LF, so a body written with bare LFs reads as well as one with CRLFs. */
void parse_sip_body(const ksip_body *body, line *l)
{
    if (!body || !body->body || body->length == 0 || !l)
        return;
    std::string text(body->body, strnlen(body->body, body->length));
    KLOG("have body:%s", text.c_str());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        size_t start = text.find_first_not_of(" \t", at);
        if (start != std::string::npos && start < end && body_order(text.substr(start, end - start), l))
            return;
        at = end + 1;
    }
}

char info_event_digit(const ksip_body *body)
{
    static const char digits[] = "0123456789*#ABCD";
    if (!body || !body->body || body->length < 1)
        return 0;
    unsigned event = static_cast<unsigned char>(body->body[0]);
    return event < sizeof digits - 1 ? digits[event] : 0;
}

/* ================================================================ the INFO callback */

static bool is_telephone_event(const ksip_message *sip)
{
    const ksip_content_type *ct = sip->content_type;
    if (!ct || !ct->type)
        return false;
    std::string type = std::string(ct->type) + "/" + (ct->subtype ? ct->subtype : "");
    return starts_nocase(type, "audio/telephone-event");
}

/* A telephone-event INFO names its digit in the payload: the handset gets that digit, and
 * nothing when the payload is missing or names no digit (a DTMF tone the user never pressed
 * would be worse than none). */
void nist_info_received(int, ksip_transaction *tr, ksip_message *sip)
{
    KLOG("sip info received");
    phone *p = callback_phone(tr);
    if (!p || !sip)
        return;
    call *c = in_dialog_call(p, tr, sip, 481);
    if (!c)
        return;
    auto *l = static_cast<line *>(obj_find_parent(c, "line"));
    ksip_body *body = nullptr;
    ksip_message_get_body(sip, 0, &body);
    if (is_telephone_event(sip)) {
        KLOG("should generate DTMF!");
        if (char digit = info_event_digit(body)) {
            const char digits[2] = {digit, '\0'};
            ui_say(handset()->dtmf, l, digits);
        }
        else
            KLOG("telephone-event INFO without a digit");
    } else if (body) {
        parse_sip_body(body, l);
    }
    if (in_reply_send(p, tr, sip, 200, false) < 0)
        KLOG("build response message.");
}

/* ================================================================ OPTIONS */

static void options_answer(phone *p, ksip_transaction *tr, ksip_message *sip, int status, group *g)
{
    ksip_message *reply = in_reply_build(p, sip, status);
    if (!reply)
        return;
    int rc = in_reply_tag(reply, nullptr);
    if (rc == 0 && g) {
        set_contact(reply, g);
        rc = ksip_message_set_header(reply, "Allow", NIST_ALLOW);
    }
    if (rc < 0) {
        KLOG("options answer %d not built", status);
        ksip_message_free(reply);
        return;
    }
    in_reply_queue(tr, reply);
}

void nist_options_received(int, ksip_transaction *tr, ksip_message *sip)
{
    phone *p = callback_phone(tr);
    if (!p || !sip)
        return;
    ksip_uri *uri = ksip_message_get_uri(sip);
    if (!uri) {
        KLOG("no uri in message!");
        options_answer(p, tr, sip, 400, nullptr);
        return;
    }
    if (!uri->username || !*uri->username) {
        KLOG("user name not found!");
        options_answer(p, tr, sip, 400, nullptr);
        return;
    }
    KLOG("user name = %s", uri->username);
    auto *g = static_cast<group *>(klist_search_ex(&p->group_list, uri->username, group_search_by_alias));
    if (!g) {
        KLOG("no group match the user name!");
        options_answer(p, tr, sip, 404, nullptr);
        return;
    }
    if (g->lines.count == 0) {
        KLOG("no line found!");
        options_answer(p, tr, sip, 404, nullptr);
        return;
    }
    options_answer(p, tr, sip, 200, g);
}

/* ================================================================ Event headers */

/* The package is compared without its parameters: "refer;id=7" names the refer package as
 * much as "refer" does. */
int get_header_byname(const ksip_message *sip, const char *name)
{
    ksip_header *h = nullptr;
    if (!sip || ksip_message_header_get_byname(sip, name, 0, &h) < 0 || !h || !h->hvalue)
        return HEADER_EVENT_OTHER;
    std::string package = h->hvalue;
    package = package.substr(0, package.find(';'));
    package = package.substr(0, package.find_last_not_of(" \t") + 1);
    if (strcasecmp(package.c_str(), "refer") == 0) {
        KLOG("event is refer");
        return HEADER_EVENT_REFER;
    }
    if (strcasecmp(package.c_str(), "message-summary") == 0) {
        KLOG("event is message-summary");
        return HEADER_EVENT_MESSAGE_SUMMARY;
    }
    return HEADER_EVENT_OTHER;
}
