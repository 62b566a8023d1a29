/*
 * build_refer - the requests of a call transfer: the REFER, its retry with credentials, and
 * the NOTIFY that reports how the transfer goes (a "message/sipfrag" status line).
 * A REFER aimed at a host puts that host in the Request-URI and, unless the phone has a
 * home domain, in the To, keeping the peer's tag: the servers of this network route a
 * transfer by its To.
 */
#include "signalling/build/build_dialog.h"

#include "base/nothrow.h"
#include "agent/call.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "signalling/build/dialog_form.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_header.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Builds the in-dialog REFER and NOTIFY of a transfer and sends the REFER again after a challenge.
// The two first-time builders start from the call's dialog and hand the finished message to the
// caller; the retry starts from the challenged request, adds credentials and sends the result
// itself. Each message sits in an owning handle until it is released, so an early return leaves
// nothing with the caller. The start of a message is filled before its CSeq is drawn, so a failure
// there uses up no number.
constexpr const char *NOTIFY_BODY_TYPE = "message/sipfrag";

static int refer_target(ksip_message *sip, phone *p, const ksip_dialog *d, const char *target);
static int refer_headers(ksip_message *sip, const ksip_from *refer_to);
static int refer_fill(ksip_message *sip, phone *p, call *c, const ksip_from *refer_to,
                      const char *target);
static int refer_retry_fill(ksip_message *sip, phone *p, call *c, contact *ct,
                            const ksip_message *challenged);
static int notify_fill(ksip_message *sip, phone *p, call *c, const char *event,
                       const char *state, const char *body);

/* ---------------------------------------------------------------- REFER */

static int refer_target(ksip_message *sip, phone *p, const ksip_dialog *d, const char *target)
{
    // The text lies in the shared scratch buffer and must be parsed before the next gs_printf,
    // which is the one for the To below.
    const char *uri_text = gs_printf("sip:%s", target);
    KLOG("Request-url:%s", uri_text);
    ksip_uri *uri = nullptr;
    if (ksip_uri_init(&uri) < 0 || ksip_uri_parse(uri, uri_text) < 0) {
        ksip_uri_free(uri);
        KLOG("bad REFER target %s", target);
        return -1;
    }
    // dialog_fill_start has already put the peer's URI here. It is released only once the new one
    // has parsed.
    ksip_uri_free(sip->req_uri);
    ksip_message_set_uri(sip, uri);

    // For target "pbx:5070" the Request-URI is sip:pbx:5070. The To is the same without a home
    // domain, and sip: plus the home domain with one; neither carries a user part.
    const char *host = p->home_domain && *p->home_domain ? p->home_domain : target;
    ksip_to *to = nullptr;
    // The tag comes from the dialog because the new To replaces the one that held it, and without
    // it the peer could not match the REFER to the call. A dialog without a remote tag gives a To
    // without one.
    if (ksip_to_init(&to) < 0 || ksip_to_parse(to, gs_printf("sip:%s", host)) < 0 ||
        (d->remote_tag && build_add_tag(to, d->remote_tag) < 0)) {
        ksip_to_free(to);
        KLOG("bad REFER To host %s", host);
        return -1;
    }
    ksip_to_free(sip->to);
    sip->to = to;
    // sip->to was assigned directly, so the message has to be told that its content changed.
    return ksip_message_force_update(sip);
}

// Needs the From that dialog_fill_start sets. Refer-to gets the whole name-address of refer_to,
// while Referred-by gets only the URI of our From, without display name or tag.
static int refer_headers(ksip_message *sip, const ksip_from *refer_to)
{
    char *to_text = nullptr, *by_text = nullptr;
    const ksip_from *from = ksip_message_get_from(sip);
    if (ksip_from_to_str(refer_to, &to_text) < 0 || !from ||
        ksip_uri_to_str(from->url, &by_text) < 0) {
        free(to_text);
        return -1;
    }
    int rc = ksip_message_set_header(sip, "Refer-to", to_text);
    if (rc == 0)
        rc = ksip_message_set_header(sip, "Referred-by", by_text);
    free(to_text);
    free(by_text);
    return rc;
}

static int refer_fill(ksip_message *sip, phone *p, call *c, const ksip_from *refer_to,
                      const char *target)
{
    ksip_dialog *d = c->dialog;
    // The target has to come after the dialog start, since it replaces the Request-URI and To
    // written there. A NULL target leaves both pointing to the dialog's peer.
    if (dialog_fill_start(sip, "REFER", d, nullptr) < 0 ||
        (target && refer_target(sip, p, d, target) < 0))
        return -1;
    // From this step on a failure no longer gives the CSeq back; the next request in the dialog
    // simply uses a higher one.
    if (dialog_set_cseq(sip, dialog_next_cseq(d, c->contact, DIALOG_CSEQ_STEP), "REFER") < 0 ||
        build_common_headers(sip, p) < 0 || request_fill_route_from_dialog(sip, d) < 0 ||
        dialog_contact_by_from(sip, p) < 0 || refer_headers(sip, refer_to) < 0)
        return -1;
    set_route(sip, p, nullptr);
    return 0;
}

// The call, its dialog and the Refer-To are checked before a message exists, because refer_fill
// uses all three without looking. *out is set only after everything succeeded and is NULL in every
// other case.
int build_refer_msg(ksip_message **out, phone *p, call *c, const ksip_from *refer_to,
                    const char *, const char *target)
{
    *out = nullptr;
    if (!c) {
        KLOG("call is empty!");
        return -1;
    }
    if (!c->dialog) {
        KLOG("dialog is empty");
        return -1;
    }
    if (!refer_to || !refer_to->url) {
        KLOG("no Refer-To for the REFER");
        return -1;
    }
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("refer message init error!");
        if (!sip)
            return -1;
        if (refer_fill(sip.get(), p, c, refer_to, target) < 0) {
            KLOG("REFER not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}

/* The retry goes the challenged REFER's way, its Routes kept (the proxy that challenged it is
 * often one of them), with the next CSeq of the dialog it was sent in: c is that call. */
static int refer_retry_fill(ksip_message *sip, phone *p, call *c, contact *ct,
                            const ksip_message *challenged)
{
    // Both values are looked up before anything is copied or counted, so a request without them
    // costs no CSeq. They are used again at the end of this function, so challenged must stay
    // alive and unchanged until then.
    const char *refer_to = dialog_header_value(challenged, "Refer-to");
    const char *referred_by = dialog_header_value(challenged, "Referred-by");
    if (!refer_to || !referred_by) {
        KLOG("the challenged REFER has no Refer-To or Referred-By");
        return -1;
    }
    if (dialog_copy_start(sip, "REFER", challenged) < 0) {
        KLOG("the challenged REFER cannot be copied");
        return -1;
    }
    // The new CSeq here and the new Via branch from build_common_headers make this a request of
    // its own; with the old ones a server would take it for a retransmission of the challenged
    // REFER.
    if (dialog_set_cseq(sip, dialog_next_cseq(c->dialog, ct, DIALOG_CSEQ_STEP), "REFER") < 0 ||
        dialog_contact_by_from(sip, p) < 0 || build_common_headers(sip, p) < 0 ||
        dialog_copy_routes(sip, challenged) < 0)
        return -1;
    if (ksip_message_set_header(sip, "Refer-To", refer_to) < 0 ||
        ksip_message_set_header(sip, "Referred-By", referred_by) < 0 ||
        ksip_message_set_header(sip, "Supported", "replaces") < 0)
        return -1;
    return 0;
}

int build_refer_msg_with_auth(const ksip_message *challenged, const ksip_message *challenge,
                              const ksip_message *, contact *ct, call *c)
{
    // Phone and account are found by walking up from the call and from the contact, so both must
    // still hang in the object tree when the challenge arrives.
    auto *p = static_cast<phone *>(obj_find_parent(c, "phone"));
    auto *a = static_cast<alias *>(obj_find_parent(ct, "alias"));
    if (!c || !c->dialog) {
        KLOG("dialog is empty");
        return -1;
    }
    if (!p || !a || !challenged || !challenge) {
        KLOG("REFER retry without phone, account or challenge");
        return -1;
    }
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("refer message init error!");
        // Credentials go in last because a digest answer covers the method and the Request-URI,
        // which must be final by then.
        if (!sip || refer_retry_fill(sip.get(), p, c, ct, challenged) < 0 ||
            dialog_add_credentials(sip.get(), challenge, a, ct) < 0)
            return -1;
        // build_send_nict takes over the message even when it fails, so the handle has to let go
        // of it first; keeping it would free it twice.
        return build_send_nict(sip.release(), p) ? 0 : -1;
    });
}

/* ---------------------------------------------------------------- NOTIFY */

static int notify_fill(ksip_message *sip, phone *p, call *c, const char *event,
                       const char *state, const char *body)
{
    ksip_dialog *d = c->dialog;
    if (dialog_fill_start(sip, "NOTIFY", d, nullptr) < 0 ||
        dialog_set_cseq(sip, dialog_next_cseq(d, c->contact, DIALOG_CSEQ_FOLLOW), "NOTIFY") < 0 ||
        build_common_headers(sip, p) < 0 || request_fill_route_from_dialog(sip, d) < 0 ||
        dialog_contact_by_from(sip, p) < 0)
        return -1;
    if (ksip_message_set_header(sip, "Event", event) < 0 ||
        ksip_message_set_header(sip, "Subscription-State", state) < 0)
        return -1;
    // The length is that of the text up to its terminating zero: "SIP/2.0 200 OK" gives 14. An
    // empty but non-NULL body still gets a Content-Type, with length 0; only NULL leaves the type
    // out.
    if (body) {
        if (ksip_message_set_content_length(sip, gs_printf("%zu", strlen(body))) < 0 ||
            ksip_message_set_content_type(sip, NOTIFY_BODY_TYPE) < 0 ||
            ksip_message_set_body(sip, body) < 0)
            return -1;
    } else if (ksip_message_set_content_length(sip, "0") < 0) {
        return -1;
    }
    set_route(sip, p, nullptr);
    return 0;
}

// Unlike in build_refer_msg, the message is made before the call and dialog are checked. The
// result is the same: the handle drops the unused message and *out stays NULL.
int build_notify_msg(ksip_message **out, phone *p, call *c, const char *event,
                     const char *state, const char *body)
{
    *out = nullptr;
    return nothrow_call(-1, [&] {
        dialog_msg sip = dialog_msg_new("sip message init error!");
        if (!sip)
            return -1;
        if (!c || !c->dialog) {
            KLOG("dialog is null!");
            return -1;
        }
        if (notify_fill(sip.get(), p, c, event, state, body) < 0) {
            KLOG("NOTIFY not built");
            return -1;
        }
        *out = sip.release();
        return 0;
    });
}
