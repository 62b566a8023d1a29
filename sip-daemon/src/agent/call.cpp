/*
 * call - one call of a line: its lifetime and the compares used on call lists.
 * Sections: lifetime; compares.
 */
#include "agent/call.h"

#include "base/ptime.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip_dialog.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Creates and tears down calls and supplies the compares by which lists of calls are searched. A
// call starts zeroed under its line, gathers its dialog, SDPs, credentials and texts from other
// code, and gives them all up in call_destroy. The compares return 0 for a match, the convention
// klist_search_ex works with, and take the key as an untyped pointer whose meaning depends on the
// compare: a call, a contact, a transaction, a message or a Replaces text.
static line  *call_line(call *c);
static bool   replaces_param(const std::string &text, size_t from, const char *name,
                             std::string *value);

/* ================================================================ lifetime */

int call_init(call *c, void *line)
{
    // Zeroing has to come before the header is set up, or it would wipe the parent and destructor
    // just stored there.
    memset(c, 0, sizeof *c);
    obj_header_init(&c->hdr, "call", line, call_destroy);
    c->dtmf_pt = gi_dtmf_pt;
    return 0;
}

/* Out-of-band DTMF starts off at the UI for every new call, until the signalling says
 * otherwise. */
call *call_create(line *l)
{
    call *c = obj_create(call_init, static_cast<void *>(l));
    if (!c)
        return nullptr;
    // The result is ignored: a line without a UI socket queues nothing, and the call is still
    // returned.
    line_ui_cmd(l, "T_OB_DTMF 0");
    return c;
}

int call_destroy(void *obj)
{
    auto *c = static_cast<call *>(obj);
    if (!c)
        return -1;
    line *l = call_line(c);
    if (l) {
        free(l->rpid);
        // Cleared because line_destroy frees rpid again after destroying its calls, and several
        // calls of one line can pass through here.
        l->rpid = nullptr;
    }
    if (auto *p = static_cast<phone *>(obj_find_parent(c, "phone")); p && p->links.timer)
        ktimer_reset_all(p->links.timer, c);   /* never into a freed call */
    // The contact must still exist here, which is why group_destroy takes the lines down before
    // the accounts.
    if (c->contact)
        c->contact->i_call--;
    ksip_dialog_free(c->dialog);
    sdp_message_free(c->remote_sdp);
    sdp_message_free(c->local_sdp);
    ksip_authorization_free(c->auth);
    ksip_authorization_free(c->proxy_auth);
    ksip_www_authenticate_free(c->www_challenge);
    ksip_www_authenticate_free(c->proxy_challenge);
    free(c->rpid_number);
    free(c->asserted_user);
    free(c->asserted_name);
    free(c->forward_info);
    return obj_release(c);
}

static line *call_line(call *c)
{
    return static_cast<line *>(obj_find_parent(c->hdr.parent, "line"));
}

/* ================================================================ compares */

int call_cmp(void *a, void *b)
{
    auto *x = static_cast<call *>(a);
    auto *y = static_cast<call *>(b);
    if (!x || !y || !x->dialog || !y->dialog || !x->dialog->call_id || !y->dialog->call_id)
        return 0;
    int rc = strcmp(x->dialog->call_id, y->dialog->call_id);
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

int call_simple_cmp(void *c, void *key)
{
    // Compares addresses without reading either object. line_forget_own_call uses it to learn
    // whether a session's call is also in the line's pending list.
    return c == key ? 0 : 1;
}

int call_contact_cmp(void *c, void *number)
{
    return static_cast<call *>(c)->contact == number ? 0 : 1;
}

int call_search_inv_trans_cmp(void *obj, void *tr)
{
    auto *c = static_cast<call *>(obj);
    if (c->inv_trans != tr)
        return 1;
    KLOG("match a call %p to %p", obj, tr);
    return 0;
}

int call_search_reinv_trans_cmp(void *obj, void *tr)
{
    auto *c = static_cast<call *>(obj);
    if (c->reinv_trans != tr)
        return 1;
    KLOG("match a call %p to %p", obj, tr);
    return 0;
}

int call_dialog_uas_cmp(void *obj, void *request)
{
    auto *c = static_cast<call *>(obj);
    // A call has no dialog at first; it then counts as no match and the matcher is not called.
    if (!c->dialog)
        return 1;
    return ksip_dialog_match_as_uas(c->dialog, static_cast<ksip_message *>(request)) == 0 ? 0 : 1;
}

int call_dialog_uac_cmp(void *obj, void *response)
{
    auto *c = static_cast<call *>(obj);
    if (!c->dialog)
        return 1;
    return ksip_dialog_match_as_uac(c->dialog, static_cast<ksip_message *>(response)) == 0 ? 0 : 1;
}

/* The value of parameter `name` (names without regard to case) among the ";name=value" pairs
 * from `from` on; blanks around the parts are dropped. */
static bool replaces_param(const std::string &text, size_t from, const char *name,
                           std::string *value)
{
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
        // Text that is all blanks gives an empty string; without this test substr would throw on
        // npos. For " A " both b and e are 1, so one character is kept.
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    // In "abc;to-tag=1;from-tag=2" with from at 4, the first part ends at the semicolon at 12 and
    // the next starts at 13.
    while (from < text.size()) {
        size_t end = text.find(';', from);
        std::string part = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        size_t eq = part.find('=');
        // Only the first equals sign splits a part, so a value may contain further ones. A part
        // without one is a bare flag and is passed over.
        if (eq != std::string::npos && strcasecmp(trim(part.substr(0, eq)).c_str(), name) == 0) {
            *value = trim(part.substr(eq + 1));
            return true;
        }
        // Stops after the last part: npos + 1 wraps to 0, and the scan would start over from the
        // beginning of the text without end.
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return false;
}

/* "call-id;to-tag=A;from-tag=B" names the dialog whose Call-ID is call-id, whose local tag
 * is A (the To tag as the sender of the Replaces saw our side) and whose remote tag is B. */
int call_replaces_cmp(void *obj, void *key)
{
    auto *c = static_cast<call *>(obj);
    const char *text = static_cast<const char *>(key);
    // Both tags are required too, since comparing a std::string with a null pointer below is
    // undefined.
    if (!c || !text || !c->dialog || !c->dialog->call_id || !c->dialog->local_tag ||
        !c->dialog->remote_tag)
        return 1;
    std::string value = text;
    size_t semi = value.find(';');
    std::string call_id = value.substr(0, semi);
    size_t b = call_id.find_first_not_of(" \t"), e = call_id.find_last_not_of(" \t");
    call_id = b == std::string::npos ? std::string() : call_id.substr(b, e - b + 1);
    std::string to_tag, from_tag;
    // The test for a missing semicolon comes first, so semi + 1 is never computed from npos. The
    // tags may stand in either order, but both must be present.
    if (semi == std::string::npos || !replaces_param(value, semi + 1, "to-tag", &to_tag) ||
        !replaces_param(value, semi + 1, "from-tag", &from_tag))
        return 1;
    // Whole strings are compared with regard to case: a Call-ID "ab1" does not match a dialog with
    // "ab12".
    return call_id == c->dialog->call_id && to_tag == c->dialog->local_tag &&
                   from_tag == c->dialog->remote_tag
               ? 0
               : 1;
}
