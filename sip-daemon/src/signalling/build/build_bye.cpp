/*
 * build_bye - the requests that end or confirm a call: BYE and its retry with credentials,
 * the ACK of a 2xx, and CANCEL.
 * The ACK and the CANCEL belong to the INVITE: the ACK reuses its Via (and so its branch)
 * and carries the proxy credentials the INVITE carried; the CANCEL is the INVITE's own
 * Request-URI, To, From, Call-ID, CSeq number, top Via and Routes, as a proxy matches it
 * against the INVITE it forwarded.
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
#include "signalling/msg_lookup.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>

static alias *call_account(call *c);
static int bye_fill(ksip_message *sip, phone *p, call *c, alias *a);
static int bye_retry_fill(ksip_message *sip, phone *p, const ksip_message *challenged);
static int ack_fill(ksip_message *sip, phone *p, call *c, alias *a);
static int ack_vias(ksip_message *sip, phone *p, call *c);
static int cancel_fill(ksip_message *sip, phone *p, const ksip_message *invite);

/* The account of the call's line, else the registered one of its group. */
static alias *call_account(call *c)
{
    // The name passed to obj_find_parent and the type of the cast must agree, since nothing else
    // checks the conversion.
    auto *l = static_cast<line *>(obj_find_parent(c, "line"));
    // A line without an alias does not end the search: control falls through to the group, so a
    // call can still get an account. Null comes back when there is no group either, or when the
    // group yields no registered alias, and both builders that use this then refuse to build.
    if (l && l->alias)
        return l->alias;
    auto *g = static_cast<group *>(obj_find_parent(c, "group"));
    return g ? get_registered_alias(g) : nullptr;
}

/* ---------------------------------------------------------------- BYE */

static int bye_fill(ksip_message *sip, phone *p, call *c, alias *a)
{
    ksip_dialog *d = c->dialog;
    // The chain stops at the first step that fails. The CSeq number comes from the dialog through
    // dialog_next_cseq, because a BYE is a new request in the dialog and needs a number above the
    // earlier ones.
    if (dialog_fill_start(sip, "BYE", d, a) < 0 ||
        dialog_set_cseq(sip, dialog_next_cseq(d, c->contact, DIALOG_CSEQ_STEP), "BYE") < 0 ||
        build_common_headers(sip, p) < 0 || ksip_message_set_content_length(sip, "0") < 0 ||
        request_fill_route_from_dialog(sip, d) < 0 || dialog_contact_by_from(sip, p) < 0)
        return -1;
    // Runs once the dialog's Routes are in the message. The retry has no such call, as it gets its
    // Routes by copying the finished BYE.
    set_route(sip, p, nullptr);
    return 0;
}

// The message belongs to a local holder until it is complete, so each early return drops a
// half-built BYE and leaves *out null. Only release() hands it over, and the caller then owns it.
int build_bye_msg(ksip_message **out, phone *p, call *c)
{
    *out = nullptr;
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip msg init error!");
        if (!sip)
            return -1;
        if (!c) {
            KLOG("call is null!");
            return -1;
        }
        if (!c->dialog) {
            KLOG("dialog is null!");
            return -1;
        }
        alias *a = call_account(c);
        if (!a) {
            KLOG("alias not found!");
            return -1;
        }
        if (bye_fill(sip.get(), p, c, a) < 0) {
            KLOG("BYE not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}

/* The retry keeps the challenged BYE's Routes (the dialog's route set, behind the outbound
 * proxy when it had one): the proxy that challenged it is often one of them. */
static int bye_retry_fill(ksip_message *sip, phone *p, const ksip_message *challenged)
{
    const ksip_cseq *cseq = ksip_message_get_cseq(challenged);
    // The retry's number is computed from the challenged request, so without a readable CSeq there
    // is nothing to count from and the retry is given up.
    if (!cseq || !cseq->number || dialog_copy_start(sip, "BYE", challenged) < 0) {
        KLOG("the challenged BYE cannot be copied");
        return -1;
    }
    // A request sent again with credentials is a new transaction and needs the next number: a
    // challenged "5 BYE" is retried as "6 BYE". build_common_headers also gives it a Via with a
    // new random branch.
    if (dialog_set_cseq(sip, atoi(cseq->number) + 1, "BYE") < 0 ||
        build_common_headers(sip, p) < 0 || ksip_message_set_content_length(sip, "0") < 0 ||
        dialog_contact_by_from(sip, p) < 0 || dialog_copy_routes(sip, challenged) < 0)
        return -1;
    return 0;
}

// Works from the challenged message alone and needs neither call nor dialog. The contact is looked
// up from the response, so a missing account or response shows up as a null ct and is caught by
// the one check below, before a is dereferenced.
int build_bye_msg_with_auth(const ksip_message *challenged, const ksip_message *challenge,
                            const ksip_message *response, alias *a)
{
    phone *p = a ? alias_phone(a) : nullptr;
    contact *ct = a && response ? get_contact_from_msg(response, a) : nullptr;
    if (!ct || !p || !challenged || !challenge) {
        KLOG("no number of the account for the BYE retry");
        return -1;
    }
    // Cleared first, so that after a failed build or send the account does not still point at the
    // transaction of an earlier BYE.
    a->last_bye_trans = nullptr;
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip msg init error!");
        // Credentials come last because the digest covers the method and the Request-URI, which
        // bye_retry_fill must have put in place.
        if (!sip || bye_retry_fill(sip.get(), p, challenged) < 0 ||
            dialog_add_credentials(sip.get(), challenge, a, ct) < 0)
            return -1;
        // build_send_nict disposes of the message on failure too, so the holder must let go of it
        // before the call; keeping it would free the message twice.
        ksip_transaction *tr = build_send_nict(sip.release(), p);
        if (!tr)
            return -1;
        a->last_bye_trans = tr;
        return 0;
    });
}

/* ---------------------------------------------------------------- ACK */

/* A response kept by the INVITE transaction carries the INVITE's own Vias. */
static int ack_vias(ksip_message *sip, phone *p, call *c)
{
    const ksip_message *last = c->inv_trans ? c->inv_trans->last_response : nullptr;
    if (last && ksip_list_size(last->vias) > 0)
        return vias_copy(last, sip);
    // Without a stored response the ACK gets a Via of its own. The branch is the z9hG4bK prefix
    // that RFC 3261 requires plus a random number, so 4711 gives z9hG4bK4711.
    return ksip_message_set_via(sip, gs_printf("SIP/2.0/UDP %s;branch=z9hG4bK%u",
                                               p->contact_addr ? p->contact_addr : "",
                                               ksip_build_random_number()));
}

static int ack_fill(ksip_message *sip, phone *p, call *c, alias *a)
{
    ksip_dialog *d = c->dialog;
    // An ACK carries the number of the INVITE it confirms. An ack_cseq of 0 means none was noted:
    // with ack_cseq 5 and local_cseq 7 the ACK says 5, with ack_cseq 0 it says 7.
    int number = c->ack_cseq ? c->ack_cseq : d->local_cseq;
    if (dialog_fill_start(sip, "ACK", d, a) < 0 || dialog_set_cseq(sip, number, "ACK") < 0)
        return -1;
    // The noted number serves one ACK; the next one built falls back to the dialog's local_cseq
    // unless ack_cseq is set again.
    c->ack_cseq = 0;
    const char *agent = p->user_agent && *p->user_agent ? p->user_agent : BUILD_DEFAULT_USER_AGENT;
    // These headers are set one by one instead of through build_common_headers, which would add a
    // Via with a fresh branch where ack_vias has to decide the Via.
    if (ksip_message_set_header(sip, "Max-Forwards", gs_printf("%d", p->max_forwards)) < 0 ||
        ack_vias(sip, p, c) < 0 || ksip_message_set_header(sip, "User-Agent", agent) < 0 ||
        ksip_message_set_content_length(sip, "0") < 0 || request_fill_route_from_dialog(sip, d) < 0)
        return -1;
    if (c->proxy_auth) {
        ksip_authorization *copy = nullptr;
        // The message gets its own clone, so the call's credential stays usable after the message
        // is freed.
        if (ksip_authorization_clone(c->proxy_auth, &copy) < 0)
            return -1;
        ksip_list_add(sip->proxy_authorizations, copy, 0);
        // The credential was put straight into the list and not through a message setter, so the
        // message has to be told that it changed.
        ksip_message_force_update(sip);
    }
    return 0;
}

// Gives the same ownership as build_bye_msg: *out stays null unless the whole ACK was built.
int build_ack_msg(ksip_message **out, phone *p, call *c)
{
    *out = nullptr;
    KLOG("CHECKPOINT");
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip message init error!");
        if (!sip)
            return -1;
        if (!c || !c->dialog) {
            KLOG("dialog is null!");
            return -1;
        }
        alias *a = call_account(c);
        if (!a) {
            KLOG("alias not found!");
            return -1;
        }
        if (ack_fill(sip.get(), p, c, a) < 0) {
            KLOG("ACK not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}

/* ---------------------------------------------------------------- CANCEL */

static int cancel_fill(ksip_message *sip, phone *p, const ksip_message *invite)
{
    const ksip_cseq *cseq = ksip_message_get_cseq(invite);
    if (!cseq || !cseq->number || dialog_copy_start(sip, "CANCEL", invite) < 0) {
        KLOG("the INVITE cannot be copied");
        return -1;
    }
    // The number is taken over unchanged, unlike in the BYE retry: "3 INVITE" is cancelled by "3
    // CANCEL". A higher number would no longer match the INVITE.
    if (dialog_set_cseq(sip, atoi(cseq->number), "CANCEL") < 0 ||
        ksip_message_set_header(sip, "Max-Forwards", gs_printf("%d", p->max_forwards)) < 0)
        return -1;
    ksip_via *top = nullptr;
    char *text = nullptr;
    // Index 0 is the topmost Via, the only one copied, since a CANCEL goes hop by hop and carries
    // a single Via.
    if (ksip_message_get_via(invite, 0, &top) < 0 || !top) {
        KLOG("something wrong!");
        return -1;
    }
    if (ksip_via_to_str(top, &text) < 0)
        return -1;
    // The result is kept in rc so that text is freed on both outcomes before the failure is acted
    // on.
    int rc = ksip_message_set_via(sip, text);
    free(text);
    const char *agent = p->user_agent && *p->user_agent ? p->user_agent : BUILD_DEFAULT_USER_AGENT;
    // User-Agent and Max-Forwards are set by hand here, because build_common_headers would also
    // add a Via with a new branch and the CANCEL would lose its INVITE.
    if (rc < 0 || ksip_message_set_header(sip, "User-Agent", agent) < 0 ||
        ksip_message_set_content_length(sip, "0") < 0)
        return -1;
    return dialog_copy_routes(sip, invite);
}

// Needs no account and no dialog, as everything but the phone's own headers comes from the INVITE.
// A call can therefore be cancelled before any response has created a dialog.
int build_cancel_msg(ksip_message **out, phone *p, call *c)
{
    *out = nullptr;
    if (!c) {
        KLOG("call not exist");
        return -1;
    }
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip message init error!");
        if (!sip)
            return -1;
        if (!c->inv_trans) {
            KLOG("invite transaction is null!");
            return -1;
        }
        // The transaction's own request is preferred; the call's inv_msg is used when the
        // transaction holds none.
        const ksip_message *invite = c->inv_trans->orig_request ? c->inv_trans->orig_request
                                                                : c->inv_msg;
        if (!invite) {
            KLOG("Cannot find orig sip msg!");
            return -1;
        }
        if (cancel_fill(sip.get(), p, invite) < 0) {
            KLOG("CANCEL not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}
