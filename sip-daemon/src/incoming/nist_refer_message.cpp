/*
 * nist_refer_message - incoming REFER and MESSAGE.
 * A REFER is taken only inside the line's current call: a transfer asked for in a held or
 * waiting call would move a call the user is not talking in.
 */
#include "incoming/nist_refer_message.h"

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "phone/calls/phone_call.h"
#include "agent/phone_search.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/in_reply.h"
#include "signalling/msg_lookup.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The limit covers the whole text, prefix, sender and message id included, so a long sender leaves
// less room for the body.
constexpr int MESSAGE_TEXT_MAX = 1023;     /* longest handset text made from a MESSAGE */

static group *group_of_number(phone *p, const char *number);
static std::string message_text(group *g, const ksip_message *request, const char *number,
                                const char *body);

/* ================================================================ REFER */

int refer_process(phone *p, ksip_message *request, ksip_transaction *tr)
{
    KLOG("Refer Method received!");
    call *c = phone_search_call_by_dialog_uas(p, request);
    if (!c) {
        KLOG("no call found, reject it!");
        return -1;
    }
    // A call that is held or waiting still has the line as its parent, so finding the line proves
    // nothing. Only the comparison with the line's current call does.
    auto *l = static_cast<line *>(obj_find_parent(c->hdr.parent, "line"));
    if (!l || l->call != c) {
        KLOG("Bad, not for current call. reject it!");
        return -1;
    }
    KLOG("Good, it is for current call!");
    ksip_header *refer_to = nullptr;
    // A Refer-To header that is present but has no value counts as missing. Only the first one is
    // read.
    if (ksip_message_header_get_byname(request, "refer-to", 0, &refer_to) < 0 || !refer_to ||
        !refer_to->hvalue) {
        KLOG("no refer-to header, reject it!");
        return -1;
    }
    KLOG("%s: %s", refer_to->hname, refer_to->hvalue);
    // The new call is started before the 202 is built, so a target that cannot be called ends in
    // the caller's 400 and is never reported as accepted.
    if (phone_transfer_invite(p, l, refer_to->hvalue) < 0) {
        KLOG("build transfer invite error!");
        return -1;
    }
    ksip_message *sip = in_reply_tagged(p, request, 202);
    if (!sip) {
        KLOG("build refer response error!");
        return -1;
    }
    in_reply_queue(tr, sip);
    return 0;
}

/* ================================================================ MESSAGE */

static group *group_of_number(phone *p, const char *number)
{
    return static_cast<group *>(klist_search_ex(&p->group_list, const_cast<char *>(number),
                                                group_search_by_alias));
}

/* With several accounts the text names the account's place, with several numbers of one
 * account the number's; the handset tells its lines' messages apart by it. */
static std::string message_text(group *g, const ksip_message *request, const char *number,
                                const char *body)
{
    const char *from = get_username_from_msg(request);
    const char *mid = get_mid(request);
    char text[MESSAGE_TEXT_MAX + 1];
    if (gi_mul_svr || gi_mul_num) {
        // The group was found by this same number. The search here picks the account inside it,
        // and if none matches the text keeps number 1.
        auto *a = static_cast<alias *>(klist_search_ex(&g->aliases, const_cast<char *>(number),
                                                        alias_search_by_dial_digits));
        int n = 1;
        // The account's place wins when both switches are on. An i_id of 3 gives "MSG#2", while in
        // the other branch a contact with i_index 0 gives "MSG#1".
        if (gi_mul_svr && a) {
            n = a->i_id - 1;
        } else if (gi_mul_num && a) {
            contact *ct = get_contact_from_received_msg(request, a);
            KLOG("lpst_contact=%p", (void *)ct);
            if (ct)
                n = ct->i_index + 1;
        }
        // The body comes last, so it is the first to be cut when the text exceeds the buffer. A
        // missing sender becomes an empty string, since %s must not get a null pointer.
        snprintf(text, sizeof text, "MSG#%d %s %s %s", n, from ? from : "", mid, body);
    } else {
        snprintf(text, sizeof text, "MSG %s %s %s", from ? from : "", mid, body);
    }
    // The return type makes this a copy, so the caller does not depend on the local buffer.
    return text;
}

int message_process(phone *p, ksip_message *request, ksip_transaction *tr)
{
    const char *number = request->req_uri ? request->req_uri->username : nullptr;
    if (!number) {
        KLOG("user name not found!");
        return -1;
    }
    group *g = group_of_number(p, number);
    if (!g) {
        KLOG("no group match the user name!");
        return -1;
    }
    auto *l = static_cast<line *>(klist_first(&g->lines));
    if (!l) {
        KLOG("no line found!");
        return -1;
    }
    ksip_body *body = nullptr;
    char *content = nullptr;
    // The tests run left to right, and the body is converted only once it is known to exist.
    if (ksip_message_get_body(request, 0, &body) < 0 || !body ||
        ksip_body_to_str(body, &content) < 0 || !content)
        return -1;
    KLOG("%s", content);
    // The text holds its own copy of the content, which can therefore be freed before the reply is
    // built, and no later return has to release it.
    std::string text = message_text(g, request, number, content);
    free(content);
    // The answer is built before anything is shown. If that fails, the sender gets a 400 and the
    // handset has not displayed a message reported as refused.
    ksip_message *sip = in_reply_tagged(p, request, 200);
    if (!sip) {
        KLOG("build invite response error!");
        return -1;
    }
    ui_say(handset()->message, l, text.c_str());
    in_reply_queue(tr, sip);
    return 0;
}
