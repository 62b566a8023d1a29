/*
 * caller_data - caller identity and media announced by an incoming request.
 * Header values are read over their first CALLER_DATA_VALUE_MAX characters only, so a
 * malformed or hostile value cannot make the call keep an unbounded text.
 */
#include "incoming/caller_data.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "agent/call.h"
#include "agent/line.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/sdp_message.h"

// Reads the SDP body, the caller's identity and the DTMF hint out of a SIP message and stores all
// but the SDP in the call. The identity readers share one path: header_value fetches a bounded
// copy of the header, string searches cut out the wanted part, and set_text swaps it into the
// call's heap field. get_sdp stands apart and hands a parsed record to its caller. Missing or
// malformed parts are skipped quietly, so the readers need no particular order.
static std::string header_value(const ksip_message *sip, const char *name, bool *found);
static bool        quoted(const std::string &text, size_t from, std::string *out);
static void        set_text(char **field, const std::string *value);

static std::string header_value(const ksip_message *sip, const char *name, bool *found)
{
    ksip_header *h = nullptr;
    *found = ksip_message_header_get_byname(sip, name, 0, &h) >= 0 && h;
    // A header without a value still counts as found, so get_p_asserted_identity then clears its
    // fields.
    if (!*found || !h->hvalue)
        return "";
    // The cut can drop a closing quote or the '@'; the searches then fail and no partial name is
    // stored.
    return std::string(h->hvalue).substr(0, CALLER_DATA_VALUE_MAX);
}

/* The text between the first double quote at or after `from` and the next one. */
static bool quoted(const std::string &text, size_t from, std::string *out)
{
    size_t open = text.find('"', from);
    if (open == std::string::npos)
        return false;
    size_t close = text.find('"', open + 1);
    // An unclosed quote leaves *out untouched.
    if (close == std::string::npos)
        return false;
    *out = text.substr(open + 1, close - open - 1);
    return true;
}

static void set_text(char **field, const std::string *value)
{
    // The old text goes before the copy is made, so value must not point into *field.
    free(*field);
    *field = value ? strdup(value->c_str()) : nullptr;
}

int get_sdp(const ksip_message *sip, sdp_message **out)
{
    *out = nullptr;
    ksip_body *body = nullptr;
    // Returns of 1 mean there is no SDP to read, while -1 means reading it failed.
    if (ksip_message_get_body(sip, 0, &body) < 0 || !body || !body->body) {
        KLOG("no body in message!");
        return 1;
    }
    const ksip_content_type *ct = sip->content_type;
    if (!ct || !ct->type || !ct->subtype || strcasecmp(ct->type, "application") != 0 ||
        strcasecmp(ct->subtype, "sdp") != 0) {
        KLOG("no sdp in message!");
        return 1;
    }
    sdp_message *sdp = nullptr;
    if (sdp_message_init(&sdp) < 0) {
        KLOG("sdp message init error!");
        return -1;
    }
    if (sdp_message_parse(sdp, body->body) < 0) {
        KLOG("sdp errror!");
        // Freed here because *out is still null and the caller has nothing to release.
        sdp_message_free(sdp);
        return -1;
    }
    KLOG("%s", body->body);
    *out = sdp;
    return 0;
}

void get_remote_party_id(const ksip_message *sip, call *c)
{
    set_text(&c->rpid_number, nullptr);
    bool found = false;
    std::string value = header_value(sip, "Remote-Party-ID", &found);
    size_t open = value.find('"');
    if (!found || open == std::string::npos)
        return;
    // Leading blanks are dropped, trailing ones kept: for `" Bob"` open is 0, start 2 and close 5,
    // giving Bob.
    size_t start = value.find_first_not_of(" \t", open + 1);
    size_t close = start == std::string::npos ? std::string::npos : value.find('"', start);
    if (close == std::string::npos)
        return;
    std::string name = value.substr(start, close - start);
    set_text(&c->rpid_number, &name);
}

void get_p_asserted_identity(const ksip_message *sip, call *c)
{
    bool found = false;
    std::string value = header_value(sip, "P-Asserted-Identity", &found);
    // Without the header the earlier values stay, unlike rpid_number, which is cleared regardless.
    if (!found)
        return;
    set_text(&c->asserted_user, nullptr);
    set_text(&c->asserted_name, nullptr);
    size_t sip_at = value.find("<sip:");
    if (sip_at != std::string::npos) {
        // Skips the five characters of "<sip:". In `"Bob" <sip:100@host>` sip_at is 6, start 11
        // and at 14, so the user is 100.
        size_t start = value.find_first_not_of(" \t", sip_at + 5);
        size_t at = start == std::string::npos ? std::string::npos : value.find('@', start);
        if (at != std::string::npos) {
            std::string user = value.substr(start, at - start);
            set_text(&c->asserted_user, &user);
            KLOG("P-Asserted-Identify=%s", c->asserted_user);
        }
    }
    std::string name;
    if (quoted(value, 0, &name))
        set_text(&c->asserted_name, &name);
}

void get_remote_party_outband_dtmf_type(const ksip_message *sip, call *c)
{
    ksip_content_type *second = nullptr;
    // Entries count from 0, so index 1 is the second.
    if (ksip_message_get_accept(sip, 1, &second) < 0 || !second)
        return;
    std::string type = std::string(second->type ? second->type : "") + "/" +
                       (second->subtype ? second->subtype : "");
    // Another type leaves dtmf_type as it was, yet the handset is still told below.
    if (strcasecmp(type.c_str(), "application/dtmf-relay") == 0)
        c->dtmf_type = 2;
    if (auto *l = static_cast<line *>(obj_find_parent(c, "line")))
        ui_say(handset()->outband_dtmf, l);
}
