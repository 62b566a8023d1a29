/*
 * dialog_form - the common form of the requests sent inside a call.
 */
#include "signalling/build/dialog_form.h"

#include "agent/phone.h"
#include "runtime/klog.h"
#include "signalling/auth.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipstack/ksip_dialog.h"

static int copy_addr(ksip_from **slot, const ksip_from *from);

dialog_msg dialog_msg_new(const char *init_error)
{
    ksip_message *sip = nullptr;
    if (ksip_message_init(&sip) < 0) {
        KLOG("%s", init_error);
        return nullptr;
    }
    return dialog_msg(sip);
}

static int copy_addr(ksip_from **slot, const ksip_from *from)
{
    ksip_from *copy = nullptr;
    // The copy is made before the old address is freed, so a failure leaves the slot as it was. A
    // null source is a failure, not an empty result.
    if (!from || ksip_from_clone(from, &copy) < 0)
        return -1;
    ksip_from_free(*slot);
    *slot = copy;
    return 0;
}

int dialog_fill_start(ksip_message *sip, const char *method, const ksip_dialog *d, alias *a)
{
    ksip_message_set_method(sip, ksip_strdup(method));
    ksip_message_set_version(sip, ksip_strdup("SIP/2.0"));
    // A failure here or below leaves sip partly filled. It is not freed in this function: that is
    // left to its owner, such as the dialog_msg from dialog_msg_new.
    if (request_fill_request_uri_from_dialog(a, sip, d) < 0)
        return -1;
    if (copy_addr(&sip->to, d->remote_uri) < 0 || copy_addr(&sip->from, d->local_uri) < 0) {
        KLOG("dialog of %s has no party to copy", d->call_id ? d->call_id : "?");
        return -1;
    }
    // copy_addr wrote To and From straight into the fields, so the change has to be marked by
    // hand.
    sip->message_property = KSIP_MESSAGE_CHANGED;
    // The field is checked after the setter as well, so a Call-ID that was accepted but not stored
    // still counts as bad.
    if (!d->call_id || ksip_message_set_call_id(sip, d->call_id) < 0 || !sip->call_id) {
        KLOG("bad Call-ID in the dialog");
        return -1;
    }
    return 0;
}

// To and From keep their places, since the source is a request sent in the same direction. No CSeq
// is copied: the caller sets it, with a new number for a retry or the INVITE's own for a CANCEL.
int dialog_copy_start(ksip_message *sip, const char *method, const ksip_message *from)
{
    ksip_message_set_method(sip, ksip_strdup(method));
    ksip_message_set_version(sip, ksip_strdup("SIP/2.0"));
    ksip_uri *uri = nullptr;
    ksip_call_id *call_id = nullptr;
    if (!from->req_uri || ksip_uri_clone(from->req_uri, &uri) < 0)
        return -1;
    ksip_message_set_uri(sip, uri);
    if (copy_addr(&sip->to, from->to) < 0 || copy_addr(&sip->from, from->from) < 0)
        return -1;
    if (!from->call_id || ksip_call_id_clone(from->call_id, &call_id) < 0)
        return -1;
    // The field is overwritten without freeing what it held, so sip should be a new message
    // without a Call-ID.
    sip->call_id = call_id;
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

int dialog_copy_routes(ksip_message *sip, const ksip_message *from)
{
    ksip_route *route = nullptr;
    // The walk ends at the first position without a Route, so a source with none adds nothing and
    // is no error. When a clone fails, the routes added so far stay in sip.
    for (int pos = 0; ksip_message_get_route(from, pos, &route) >= 0; pos++) {
        ksip_route *copy = nullptr;
        if (ksip_from_clone(route, &copy) < 0)
            return -1;
        ksip_list_add(sip->routes, copy, -1);
    }
    // The routes went directly into the list, so the message is told to rebuild its text.
    return ksip_message_force_update(sip);
}

int dialog_next_cseq(ksip_dialog *d, contact *ct, int rule)
{
    // local_cseq stays at -1 on this path, so the next request comes through here again. With the
    // contact's counter at 3, two requests get 4 and then 5.
    if (d->local_cseq == -1)
        return ct ? ++ct->i_dialog_cseq : ++d->remote_cseq;
    d->local_cseq++;
    // With the dialog at 7 and the contact at 3, both rules return 8. FOLLOW leaves the contact at
    // 8, STEP leaves it at 4.
    if (ct && rule == DIALOG_CSEQ_FOLLOW)
        ct->i_dialog_cseq = d->local_cseq;
    else if (ct)
        ct->i_dialog_cseq++;
    return d->local_cseq;
}

int dialog_set_cseq(ksip_message *sip, int number, const char *method)
{
    // Number 8 with BYE gives "8 BYE". SIP requires this method to equal the one in the start
    // line.
    return ksip_message_set_cseq(sip, gs_printf("%d %s", number, method));
}

int dialog_contact_by_from(ksip_message *sip, phone *p)
{
    // From must already be in the request, so this belongs after dialog_fill_start or
    // dialog_copy_start. Without a user there, the user part is left empty.
    const ksip_from *from = ksip_message_get_from(sip);
    const char *user = from && from->url && from->url->username ? from->url->username : "";
    return ksip_message_set_contact(sip, gs_printf("<sip:%s@%s>", user,
                                                   p->contact_addr ? p->contact_addr : ""));
}

const char *dialog_header_value(const ksip_message *sip, const char *name)
{
    ksip_header *h = nullptr;
    if (ksip_message_header_get_byname(sip, name, 0, &h) < 0 || !h)
        return nullptr;
    // The text still belongs to the message's header, so it must be copied if it is needed after
    // the message is freed.
    return h->hvalue;
}

int dialog_add_credentials(ksip_message *sip, const ksip_message *challenge, alias *a,
                           contact *ct)
{
    ksip_www_authenticate *www = nullptr, *proxy = nullptr;
    ksip_message_get_www_authenticate(challenge, 0, &www);
    ksip_message_get_proxy_authenticate(challenge, 0, &proxy);
    KLOG("sip_www_authen=%p sip_proxy_authen=%p", (void *)www, (void *)proxy);
    // With a proxy challenge present, its result is final: a failure does not fall back to the
    // WWW-Authenticate.
    if (proxy) {
        if (add_proxy_auth2(sip, a, nullptr, ct, proxy) < 0) {
            KLOG("add proxy auth error!");
            return -1;
        }
        return 0;
    }
    // A response without either challenge ends here as an error too.
    if (!www || add_www_auth2(sip, a, nullptr, ct, www) < 0) {
        KLOG("add www auth error!");
        return -1;
    }
    return 0;
}
