/*
 * send_msg - the stack's send callback and the datagrams it queues.
 * An INVITE server or client transaction's 2xx and 180 answers are also kept as resend_msg
 * entries: the transport sends a 2xx again every 500 ms until the ACK (RFC 3261 leaves that to
 * the user agent, 13.3.1.4) and a 180 every minute while the call rings.
 */
#include "signalling/send_msg.h"

#include "phone/phone.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "net/resolver.h"
#include "signalling/resend_msg.h"
#include "signalling/sip_callbacks.h"
#include "signalling/sip_common.h"
#include "signalling/sip_log.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"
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

constexpr const char *SEND_RAW_TYPE = "audio/telephone-event";

int send_msg(ksip_transaction *tr, ksip_message *sip, const char *host, int port, int out_socket)
{
    (void)out_socket;
    auto *p = tr ? static_cast<phone *>(ksip_get_application_context(tr->ksip)) : nullptr;
    if (!p || !sip)
        return -1;
    std::string dest = host ? host : "";
    if (send_msg_destination(sip, &dest, &port) < 0 || dest.empty()) {
        KLOG("get destination error!");
        return -1;
    }
    char *text = nullptr;
    int len = cal_message_len(sip, &text);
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
