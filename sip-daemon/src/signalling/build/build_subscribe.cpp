/*
 * build_subscribe - the account's message-summary subscription, and its retry after a
 * challenge.  The subscription keeps one From tag for the account's lifetime and, once the
 * server's 2xx gave one, the server's To tag, so every refresh stays in the same dialog.
 */
#include "signalling/build/build_msg.h"

#include "base/ptime.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_common.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <ctime>
#include <string>

constexpr const char *SUBSCRIBE_ACCEPT = "application/simple-message-summary";

static int subscribe_headers(ksip_message *sip, alias *a, phone *p, contact *ct,
                             const char *event);
static std::string subscribe_date(void);
static int subscribe_tag(ksip_from *addr, const char *tag);
static int subscribe_send(ksip_message *sip, alias *a, phone *p);

/* Local time labelled GMT: the servers of this network read the Date that way. */
static std::string subscribe_date(void)
{
    // The zone offset in whole hours is added to the clock first, and gmtime_r then splits the sum
    // without applying a zone of its own. At 10:00:00 with get_timezone giving 2, the text reads
    // 12:00:00 GMT.
    time_t t = ptime_seconds() + (time_t)get_timezone() * 3600;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    // Two blanks follow the comma and stand between day, month, year and time. With English names
    // that makes 33 characters, well inside the buffer.
    strftime(text, sizeof text, "%a,  %d  %b  %Y  %H:%M:%S GMT", &tm);
    return text;
}

static int subscribe_tag(ksip_from *addr, const char *tag)
{
    // A tag longer than BUILD_TAG_MAX is shortened in the message only; the account keeps the full
    // one. The cut is the same on each build, so refreshes still carry equal tags. The tag must
    // not be null, which both callers check beforehand.
    std::string cut = std::string(tag).substr(0, BUILD_TAG_MAX);
    return build_add_tag(addr, cut.c_str());
}

/* What the first SUBSCRIBE and its retry share after the start line and the dialog headers. */
static int subscribe_headers(ksip_message *sip, alias *a, phone *p, contact *ct,
                             const char *event)
{
    // The CSeq is taken from the contact for the retry as well, and not cloned from the challenged
    // request as To, From and Call-ID are.
    if (build_contact_cseq(sip, ct, "SUBSCRIBE") < 0 || build_common_headers(sip, p) < 0 ||
        build_contact_header(sip, p, ct->s_dial_digits) < 0)
        return -1;
    ksip_message_set_header(sip, "Event", event);
    // The value is the lifetime asked for, in seconds. In SIP an Expires of 0 ends the
    // subscription.
    ksip_message_set_header(sip, "Expires", gs_printf("%d", a->i_sub_expires));
    ksip_message_set_accept(sip, SUBSCRIBE_ACCEPT);
    ksip_message_set_content_length(sip, "0");
    set_route_by_alias(sip, a);
    return 0;
}

int build_subscribe_msg(ksip_message **out, alias *a, const char *event)
{
    *out = nullptr;
    phone *p = alias_phone(a);
    auto *ct = static_cast<contact *>(klist_first(&a->contacts));
    // The server is looked up only when the account has a phone, so one test below covers both
    // being absent.
    const char *server = p ? account_server(a, p) : nullptr;
    if (!server || !ct)
        return -1;
    ksip_message *sip = nullptr;
    if (build_request_start(&sip, "SUBSCRIBE",
                            gs_printf("sip:%s@%s", ct->s_dial_digits ? ct->s_dial_digits : "",
                                      server)) < 0)
        return -1;
    // The tag is made on the first build and stays in the account, even when this build fails
    // later. Making a new one each time would start a new dialog at the server instead of
    // refreshing the old one.
    if (!a->s_sub_local_tag)
        a->s_sub_local_tag = ksip_call_id_new_random();
    std::string uri = account_uri(ct, account_domain(a));
    // The message already exists, so a tag that could not be made is carried in rc to the common
    // cleanup below.
    int rc = a->s_sub_local_tag ? 0 : -1;
    if (rc == 0)
        rc = ksip_message_set_to(sip, uri.c_str());
    // The first SUBSCRIBE has no To tag, as the server has not given one yet. Once
    // s_sub_remote_tag is set, each refresh carries it. The To must be set before the tag can be
    // added to it.
    if (rc == 0 && a->s_sub_remote_tag)
        rc = subscribe_tag(ksip_message_get_to(sip), a->s_sub_remote_tag);
    if (rc == 0)
        rc = ksip_message_set_from(sip, uri.c_str());
    if (rc == 0)
        rc = subscribe_tag(ksip_message_get_from(sip), a->s_sub_local_tag);
    if (rc == 0)
        rc = build_contact_call_id(sip, ct, p);
    if (rc == 0)
        rc = subscribe_headers(sip, a, p, ct, event);
    // The Date is set here and not in subscribe_headers, so the retry after a challenge does not
    // get one.
    if (rc == 0)
        rc = ksip_message_set_header(sip, "Date", subscribe_date().c_str());
    if (rc < 0) {
        KLOG("SUBSCRIBE not built");
        ksip_message_free(sip);
        return -1;
    }
    *out = sip;
    return 0;
}

static int subscribe_send(ksip_message *sip, alias *a, phone *p)
{
    ksip_transaction *tr = build_send_nict(sip, p);
    if (!tr)
        return -1;
    // The transaction is remembered only once it exists; a failed send leaves the earlier value in
    // place.
    a->sub_trans = tr;
    return 0;
}

// Unlike build_subscribe_msg, which hands its message back, this one sends the retry itself and
// returns only the result. The dialog headers are copied from the challenged request, while the
// CSeq and the other common headers are made anew.
int build_subscribe_msg_with_auth(const ksip_message *challenged, const ksip_message *response,
                                  alias *a)
{
    phone *p = alias_phone(a);
    auto *ct = static_cast<contact *>(klist_first(&a->contacts));
    ksip_message *sip = nullptr;
    // The message is created last in this test, so no earlier refusal leaves one to free.
    if (!p || !ct || !challenged || !challenged->req_uri || ksip_message_init(&sip) < 0) {
        KLOG("sip message init error!");
        return -1;
    }
    ksip_uri *uri = nullptr;
    ksip_from *to = nullptr, *from = nullptr;
    ksip_call_id *call_id = nullptr;
    ksip_message_set_method(sip, ksip_strdup("SUBSCRIBE"));
    ksip_message_set_version(sip, ksip_strdup("SIP/2.0"));
    int rc = ksip_uri_clone(challenged->req_uri, &uri);
    // The clone is handed over before rc is tested, so freeing the message on a later failure
    // releases the URI as well.
    ksip_message_set_uri(sip, uri);
    if (rc == 0)
        rc = ksip_from_clone(ksip_message_get_to(challenged), &to);
    sip->to = to;
    if (rc == 0)
        rc = ksip_from_clone(ksip_message_get_from(challenged), &from);
    sip->from = from;
    if (rc == 0)
        rc = ksip_call_id_clone(ksip_message_get_call_id(challenged), &call_id);
    sip->call_id = call_id;
    if (rc == 0)
        rc = subscribe_headers(sip, a, p, ct, "message-summary");
    if (rc < 0) {
        KLOG("sip message init error!");
        ksip_message_free(sip);
        return -1;
    }

    ksip_www_authenticate *www = nullptr, *proxy = nullptr;
    // Only the first challenge of each kind, at position 0, is looked at.
    ksip_message_get_www_authenticate(response, 0, &www);
    ksip_message_get_proxy_authenticate(response, 0, &proxy);
    KLOG("sip_www_authen=%p sip_proxy_authen=%p", (void *)www, (void *)proxy);
    // A proxy challenge wins: when the response holds both kinds, only this one is answered.
    if (proxy && add_proxy_auth2(sip, a, nullptr, ct, proxy) < 0) {
        KLOG("add proxy auth error!");
        ksip_message_free(sip);
        return -1;
    }
    // Reached with an error also when the response has no challenge at all, since there would be
    // nothing to answer and the retry would only repeat the refused request.
    if (!proxy && (!www || add_www_auth2(sip, a, nullptr, ct, www) < 0)) {
        KLOG("add www auth error!");
        ksip_message_free(sip);
        return -1;
    }
    return subscribe_send(sip, a, p);
}
