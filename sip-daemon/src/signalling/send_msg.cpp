/*
 * send_msg - the stack's send callback and the datagrams it queues.
 * An INVITE server or client transaction's 2xx and 180 answers are also kept as resend_msg
 * entries: the transport sends a 2xx again every 500 ms until the ACK (RFC 3261 leaves that to
 * the user agent, 13.3.1.4) and a 180 every minute while the call rings.  A call keeps one 180
 * at most, and none once it has a final answer: a failure answer carries a To tag of its own,
 * so no ACK would ever take a 180 kept beside it off the list.
 * The stack sends a retransmission through this callback again, with the message it keeps: a
 * message for a strict router is therefore rewritten on a copy, and every sending of it goes
 * to the router.
 */
#include "signalling/send_msg.h"

#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "net/resolver.h"
#include "signalling/resend_msg.h"
#include "signalling/sip_common.h"
#include "signalling/sip_log.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

static int send_msg_destination(ksip_message *sip, std::string *host, int *port);
static int send_msg_is_raw_event(ksip_message *sip);
static int send_msg_keep_answer(phone *p, ksip_transaction *tr, ksip_message *sip,
                                const char *host, int port);
static int send_msg_drop_kept(phone *p, ksip_message *sip);
static int kept_same_call(void *entry, void *key);

constexpr const char *SEND_RAW_TYPE = "audio/telephone-event";

int send_msg(ksip_transaction *tr, ksip_message *sip, const char *host, int port, int out_socket)
{
    (void)out_socket;
    auto *p = tr ? static_cast<phone *>(ksip_get_application_context(tr->ksip)) : nullptr;
    if (!p || !sip)
        return -1;
    std::string dest = host ? host : "";
    ksip_message *strict = nullptr;
    if (sipmsg_first_route_strict(sip) && (ksip_message_clone(sip, &strict) < 0 || !strict)) {
        KLOG("clone message error!");
        return -1;
    }
    ksip_message *out = strict ? strict : sip;
    if (send_msg_destination(out, &dest, &port) < 0 || dest.empty()) {
        KLOG("get destination error!");
        ksip_message_free(strict);
        return -1;
    }
    char *text = nullptr;
    int len = cal_message_len(out, &text);
    ksip_message_free(strict);
    if (len < 1) {
        free(text);
        return -1;
    }
    KLOG("Sending Message to %s:%d:\n%s\n", dest.c_str(), port, sip_log_text(text).c_str());
    msg_send(p, text, len, dest.c_str(), port);
    free(text);
    send_msg_keep_answer(p, tr, sip, dest.c_str(), port);
    return 0;
}

/* The message's own routing picks the destination of a request (and of a response whose first
 * Route is loose); other responses keep the stack's choice.  The host is copied at once: the
 * one handed back points into the message or a shared buffer. */
static int send_msg_destination(ksip_message *sip, std::string *host, int *port)
{
    std::string offered = *host;
    const char *h = offered.empty() ? nullptr : offered.c_str();
    if (sipmsg_get_destination(sip, &h, port) < 0)
        return -1;
    *host = h ? std::string(h) : offered;
    return 0;
}

/* Only answers of INVITE transactions: a 2xx (until the ACK) or exactly 180 (while ringing). */
static int send_msg_keep_answer(phone *p, ksip_transaction *tr, ksip_message *sip,
                                const char *host, int port)
{
    const char *method = tr->orig_request ? tr->orig_request->sip_method : nullptr;
    if (!method && tr->cseq)
        method = tr->cseq->method;
    if (!method || strncmp(method, "INVITE", 6) != 0)
        return 0;
    int status = sip->status_code;
    bool is_2xx = status >= 200 && status <= 299;
    if (status == 180 || status >= 200)
        send_msg_drop_kept(p, sip);
    if (!is_2xx && status != 180)
        return 0;
    KLOG("the message is INVITE");

    ksip_message *copy = nullptr;
    if (ksip_message_clone(sip, &copy) < 0 || !copy) {
        KLOG("clone message error!");
        return -1;
    }
    resend_msg *rm = resend_msg_create(p);
    int life = is_2xx ? RESEND_2XX_LIFE_S : unanswer_exp / 1000 - RESEND_180_MARGIN_S;
    if (!rm || resend_msg_fill(rm, copy, host, port, tr->your_instance, life) < 0) {
        KLOG("resend message create error!");
        if (rm)
            resend_msg_destroy(rm);
        else
            ksip_message_free(copy);
        return -1;
    }
    if (klist_push(&p->resend_list, rm) < 0) {
        resend_msg_destroy(rm);
        return -1;
    }
    ktimer_set(p->links.timer, is_2xx ? RESEND_2XX_MS : RESEND_180_MS, transport_resend, rm);
    return 0;
}

/* A kept answer of the same call as key (Call-ID and the caller's tag): its 180, or a 2xx
 * to the same CSeq when key is a 2xx (the stack sends that again for a repeated INVITE). */
static int kept_same_call(void *entry, void *key)
{
    const ksip_message *kept = static_cast<resend_msg *>(entry)->msg;
    const auto *sip = static_cast<const ksip_message *>(key);
    if (!kept || !kept->call_id || !sip->call_id || !kept->call_id->number ||
        !sip->call_id->number || strcmp(kept->call_id->number, sip->call_id->number) != 0)
        return 1;
    const char *h1 = kept->call_id->host ? kept->call_id->host : "";
    const char *h2 = sip->call_id->host ? sip->call_id->host : "";
    ksip_uri_param *t1 = nullptr, *t2 = nullptr;
    if (strcmp(h1, h2) != 0 || !kept->from || !sip->from)
        return 1;
    ksip_uri_param_get_byname(kept->from->gen_params, "tag", &t1);
    ksip_uri_param_get_byname(sip->from->gen_params, "tag", &t2);
    if ((t1 && t1->value) != (t2 && t2->value) ||
        (t1 && t1->value && strcmp(t1->value, t2->value) != 0))
        return 1;
    if (kept->status_code == 180)
        return 0;
    bool both_2xx = kept->status_code / 100 == 2 && sip->status_code / 100 == 2;
    return both_2xx && kept->cseq && sip->cseq && kept->cseq->number && sip->cseq->number &&
                   strcmp(kept->cseq->number, sip->cseq->number) == 0
               ? 0
               : 1;
}

static int send_msg_drop_kept(phone *p, ksip_message *sip)
{
    int n = 0;
    while (auto *rm = static_cast<resend_msg *>(klist_remove_get(&p->resend_list, sip,
                                                                 kept_same_call))) {
        resend_msg_destroy(rm);                 /* cancels its timer */
        n++;
    }
    if (n)
        KLOG("%d kept answer(s) of the call dropped", n);
    return n;
}

/* ================================================================ the datagram */

static int send_msg_is_raw_event(ksip_message *sip)
{
    ksip_content_type *ct = ksip_message_get_content_type(sip);
    char *text = nullptr;
    if (!ct || ksip_content_type_to_str(ct, &text) < 0 || !text)
        return 0;
    int raw = strncasecmp(text, SEND_RAW_TYPE, strlen(SEND_RAW_TYPE)) == 0;
    free(text);
    return raw;
}

int cal_message_len(ksip_message *sip, char **out)
{
    *out = nullptr;
    if (!send_msg_is_raw_event(sip)) {
        if (ksip_message_to_str_route(sip, out, gi_disable_route_field) < 0 || !*out)
            return -1;
        return (int)strlen(*out);
    }
    /* The 4 body bytes may hold NULs: the length is where they start, plus 4. */
    if (ksip_message_to_str2_route(sip, out, gi_disable_route_field) < 0 || !*out)
        return -1;
    const char *mark = strstr(*out, SEND_RAW_BODY_MARK);
    if (!mark) {
        free(*out);
        *out = nullptr;
        return -1;
    }
    /* the header, CR LF ending it, CR LF of the empty line */
    size_t body = (size_t)(mark - *out) + strlen(SEND_RAW_BODY_MARK) + 4;
    return (int)body + SEND_RAW_BODY_LEN;
}

int msg_send(phone *p, const void *data, int len, const char *host, int port)
{
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (inet_aton(host, &to.sin_addr)) {
        KLOG("%s:%d", host, port);
        return ksock_sendto(p->links.socks, p->sock, data, len, (struct sockaddr *)&to, sizeof to);
    }
    return ksock_dns_sendto(p->links.socks, p->sock, data, len, host, port, p->links.resolver);
}

void print_alias(alias *)
{
}
