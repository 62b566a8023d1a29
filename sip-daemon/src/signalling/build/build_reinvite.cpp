/*
 * build_reinvite - the re-INVITE of a call (hold, resume, conference, fax) and the INFO that
 * carries a digit or a hook flash.  Both speak with the number of the call (else the
 * account's first number) and let the contact's CSeq counter follow the dialog, so the
 * next new call of that number counts on from there.
 */
#include "signalling/build/build_dialog.h"

#include "base/nothrow.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "signalling/build/dialog_form.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_header.h"
#include "sipstack/ksip_dialog.h"

#include <algorithm>
#include <string>

constexpr const char *INFO_DEFAULT_TYPE = "application/dtmf-relay";

static contact *call_number(call *c, alias *a);
static int reinvite_uri_transport(ksip_message *sip);
static int reinvite_fill(ksip_message *sip, phone *p, call *c, alias *a, const char *rpid);
static int reinvite_build(ksip_message **out, phone *p, call *c, alias *a, const char *rpid);
static alias *info_account(ksip_message *sip, line *l);
static int info_fill(ksip_message *sip, phone *p, line *l, call *c, const char *content_type);

/* The number a call speaks with: its own, else the account's first. */
static contact *call_number(call *c, alias *a)
{
    if (c->contact)
        return c->contact;
    return a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
}

/* The peer's contact plus transport=udp, unless it names a transport already: a second
 * transport parameter makes the URI one that strict peers refuse. */
static int reinvite_uri_transport(ksip_message *sip)
{
    ksip_uri_param *transport = nullptr;
    ksip_uri_param_get_byname(sip->req_uri->params, "transport", &transport);
    if (transport)
        return 0;
    if (ksip_uri_param_add(sip->req_uri->params, ksip_strdup("transport"), ksip_strdup("udp")) < 0)
        return -1;
    return ksip_message_force_update(sip);
}

/* The blank after the semicolon of the Contact and the missing one before '<' of the
 * Remote-Party-ID are the forms the servers of this network were tested with: keep them. */
static int reinvite_fill(ksip_message *sip, phone *p, call *c, alias *a, const char *rpid)
{
    ksip_dialog *d = c->dialog;
    if (dialog_fill_start(sip, "INVITE", d, nullptr) < 0 || reinvite_uri_transport(sip) < 0)
        return -1;
    contact *ct = call_number(c, a);
    if (!ct) {
        KLOG("the account has no number for the re-INVITE");
        return -1;
    }
    const char *number = ct->s_dial_digits ? ct->s_dial_digits : "";
    if (dialog_set_cseq(sip, dialog_next_cseq(d, ct, DIALOG_CSEQ_FOLLOW), "INVITE") < 0 ||
        build_common_headers(sip, p) < 0)
        return -1;
    if (rpid) {
        std::string text = std::string("\"") + rpid + "\"<sip:" + number + "@" +
                           (a->s_home_domain ? a->s_home_domain : "") +
                           ">;party=calling;screen=no;privacy=off";
        text.resize(std::min<size_t>(text.size(), DIALOG_RPID_MAX));
        ksip_message_set_header(sip, "Remote-Party-ID", text.c_str());
    }
    /* Kept as text: parsed into a Contact record, the blank would not be written again. */
    if (ksip_message_set_header(sip, "Contact", gs_printf("<sip:%s@%s; transport=udp>", number,
                                                          p->contact_addr ? p->contact_addr : "")) < 0)
        return -1;
    build_mac_header(sip);
    return request_fill_route_from_dialog(sip, d);
}

static int reinvite_build(ksip_message **out, phone *p, call *c, alias *a, const char *rpid)
{
    *out = nullptr;
    if (!c) {
        KLOG("current call is empty!");
        return -1;
    }
    if (!c->dialog) {
        KLOG("dialog is empty");
        return -1;
    }
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip message init error!");
        if (!sip)
            return -1;
        if (!a) {
            KLOG("alias not found!");
            return -1;
        }
        if (reinvite_fill(sip.get(), p, c, a, rpid) < 0) {
            KLOG("re-INVITE not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}

int build_reinvite_msg(ksip_message **out, phone *p, line *l, alias *a)
{
    return reinvite_build(out, p, l ? l->call : nullptr, a, l ? l->rpid : nullptr);
}

int build_reinvite_msg2(ksip_message **out, phone *p, call *c, alias *a)
{
    return reinvite_build(out, p, c, a, nullptr);
}

/* ---------------------------------------------------------------- INFO */

/* The account whose number the dialog's From carries, else the line's. */
static alias *info_account(ksip_message *sip, line *l)
{
    const ksip_from *from = ksip_message_get_from(sip);
    if (!from || !from->url) {
        KLOG("no uri in msg");
        return nullptr;
    }
    if (!from->url->username) {
        KLOG("user name not found!");
        return nullptr;
    }
    auto *g = static_cast<group *>(obj_find_parent(l, "group"));
    alias *a = g ? static_cast<alias *>(klist_search_ex(&g->aliases, from->url->username,
                                                        alias_search_by_dial_digits))
                 : nullptr;
    if (!a)
        a = l->alias;
    if (!a)
        KLOG("alias not found!");
    return a;
}

static int info_fill(ksip_message *sip, phone *p, line *l, call *c, const char *content_type)
{
    if (dialog_fill_start(sip, "INFO", c->dialog, nullptr) < 0 || build_common_headers(sip, p) < 0)
        return -1;
    alias *a = info_account(sip, l);
    if (!a)
        return -1;
    contact *ct = call_number(c, a);
    if (!ct) {
        KLOG("the account has no number for the INFO");
        return -1;
    }
    if (build_contact_header(sip, p, ct->s_dial_digits) < 0 ||
        dialog_set_cseq(sip, dialog_next_cseq(c->dialog, ct, DIALOG_CSEQ_FOLLOW), "INFO") < 0 ||
        ksip_message_set_content_type(sip, content_type ? content_type : INFO_DEFAULT_TYPE) < 0 ||
        request_fill_route_from_dialog(sip, c->dialog) < 0)
        return -1;
    set_route(sip, p, nullptr);
    return 0;
}

int build_info_msg(ksip_message **out, line *l, const char *content_type)
{
    *out = nullptr;
    call *c = l ? l->call : nullptr;
    if (!c || !c->dialog) {           /* callers never ask then; refuse rather than guess */
        KLOG("no call in a dialog for the INFO");
        return -1;
    }
    auto *p = static_cast<phone *>(obj_find_parent(l, "phone"));
    if (!p) {
        KLOG("line %d has no phone", l->id);
        return -1;
    }
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip message init error!");
        if (!sip)
            return -1;
        if (info_fill(sip.get(), p, l, c, content_type) < 0) {
            KLOG("INFO not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}
