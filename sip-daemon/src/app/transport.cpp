/*
 * transport - the SIP datagram transport.
 * Sections: the ciphers; sending; receiving; the spam filter; the STUN filter; the resend
 * filter and the ACK; the rerecv filter.
 *
 * STUN goes out in clear and its answer is picked out before any cipher sees the datagram:
 * the server speaks plain STUN, and a cipher without a frame check (RC4, ET263, ECM, fast)
 * would encipher the request and "decipher" the answer into noise, so a phone with both a
 * STUN server and such a cipher would never learn its address and never register.
 */
#include "app/transport.h"

#include "app/app.h"
#include "cipher/cipher_datagram.h"
#include "cipher/cipher_vos.h"
#include "net/relay.h"
#include "net/resolver.h"
#include "net/stun.h"
#include "agent/group.h"
#include "phone/media/ack_media.h"
#include "agent/phone.h"
#include "phone/phone_start.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/sip_log.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/socket.h>

const char *gs_spam_pattern =
    "486 *[Dd][Oo] *[Nn][Oo][Tt] *[Dd][Ii][Ss][Tt][Uu][Rr][Bb].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee]"
    "[Nn][Tt].*RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Cc][Aa][Nn][Cc][Ee][Ll]"
    ".*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone"
    "/1.0|[Bb][Yy][Ee].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2";

int g_stun_ok = 0;

constexpr int TRANSPORT_MAX_READ = GS_BUFFER_SIZE - 1;   /* room for the NUL after the text */
constexpr int TRANSPORT_MAPPED_TEXT = INET_ADDRSTRLEN + 8;   /* "a.b.c.d:65535" + NUL */

static void transport_ciphers(phone *p, cipher_switches *sw, vos_lookup *lk);
static const char *transport_vos_passwd(void *user, const char *id);
static int  transport_is_stun_request(const unsigned char *buf, int len);
static bool transport_via_relay(const phone *p, const ksock *s);
static int  transport_send_one(ksock *s, send_buf *b, bool *blocked);
static void transport_resend_deleted(void *);
static void transport_rerecv_deleted(void *);
static ssize_t transport_write(phone *p, ksock *s, bool relay, const unsigned char *out, int len,
                               const send_buf *b);
static int  transport_read(phone *p, ksock *s, struct sockaddr_in *from);
static void transport_log_received(ksip_message *sip);
static int  transport_dispatch(app *a, ksip_event *ev);
static int  transport_stun_server(app *a, struct sockaddr_in *server);

/* ================================================================ the ciphers */

/* The switches in force now: they are start-up switches, read on every datagram so the
 * transport has no copy of its own to get out of step. */
static void transport_ciphers(phone *p, cipher_switches *sw, vos_lookup *lk)
{
    lk->passwd_by_id = transport_vos_passwd;
    lk->user = p;
    *sw = cipher_switches{};
    sw->fast = gi_fast_crypt;
    sw->rc4 = gi_rc4_crypt;
    sw->et263 = gi_et263_crypt;
    sw->vos = gi_vos_crypt;
    sw->avs = gi_avs_crypt;
    sw->n2c = gi_n2c_crypt;
    sw->ecm = gi_ecm_crypt;
    sw->rc4_key = gs_rc4_key;
    sw->et263_type = gi_et263_crypt_t;
    sw->et263_depth = gi_et263_crypt_l;
    sw->vos_accounts = lk;
}

/* The password of the first number with these dial digits, groups and accounts in order. */
static const char *transport_vos_passwd(void *user, const char *id)
{
    auto *p = static_cast<phone *>(user);
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
             a = static_cast<alias *>(klist_next(&g->aliases, a)))
            for (auto *c = static_cast<contact *>(klist_first(&a->contacts)); c;
                 c = static_cast<contact *>(klist_next(&a->contacts, c)))
                if (c->s_dial_digits && strcmp(c->s_dial_digits, id) == 0)
                    return c->s_password;
    return nullptr;
}

/* A Binding Request: no SIP text starts with a zero byte, so the test is exact. */
static int transport_is_stun_request(const unsigned char *buf, int len)
{
    if (len < STUN_HEADER_SIZE || buf[0] != 0x00 || buf[1] != 0x01)
        return 0;
    StunMsg msg;
    return stunParseMessage((const char *)buf, (unsigned)len, &msg, false) ? 1 : 0;
}

static bool transport_via_relay(const phone *p, const ksock *s)
{
    return p->relay && s->fd == p->sock;
}

/* ================================================================ sending */

/* What a pass queued goes out in that pass: after the first datagram the others follow while
 * the socket takes them (so an INVITE's 100 and 180 leave together), up to a batch, so one
 * busy socket cannot hold the loop.  Each datagram is sent exactly as the first. */
int transport_send(ksock *s)
{
    int rc = 0;
    bool blocked = false;
    for (int sent = 0; sent < TRANSPORT_SEND_BATCH && !blocked && rc == 0; sent++) {
        auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue));
        if (!b)
            break;
        rc = transport_send_one(s, b, &blocked);
    }
    return rc;
}

static int transport_send_one(ksock *s, send_buf *b, bool *blocked)
{
    phone *p = &static_cast<app *>(s->user)->phone;
    bool relay = transport_via_relay(p, s);
    const unsigned char *out = b->buf;
    int len = b->len;
    if (!relay && !transport_is_stun_request(b->buf, b->len)) {
        cipher_switches sw;
        vos_lookup lk;
        transport_ciphers(p, &sw, &lk);
        len = cipher_datagram_send(&sw, &b->buf, b->len, (unsigned char *)gs_buffer,
                                   GS_BUFFER_SIZE, &out);
        if (len < 0) {                   /* too big to frame; logged by the cipher */
            send_buf_destroy(b);
            return 0;
        }
    }
    ssize_t n = transport_write(p, s, relay, out, len, b);
    int err = errno;
    send_buf_destroy(b);
    if (n < 0) {
        if (err == EAGAIN) {             /* socket full: this datagram is lost */
            *blocked = true;
            return 0;
        }
        KLOG("send error:%s", strerror(err));
        return -1;
    }
    if (!gi_is_stun)
        phone_keepalive(p);
    return 0;
}

/* An interrupted send goes again with the same, already enciphered, bytes. */
static ssize_t transport_write(phone *p, ksock *s, bool relay, const unsigned char *out, int len,
                               const send_buf *b)
{
    for (;;) {
        ssize_t n;
        if (relay) {
            n = relay_sendto(p->relay, out, (size_t)len, 0, (const sockaddr_in *)b->addr,
                             (socklen_t)b->addr_len);
            if (n < 0)
                errno = relay_get_last_error(p->relay);
        } else {
            n = sendto(s->fd, out, (size_t)len, 0, b->addr, (socklen_t)b->addr_len);
        }
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

/* ================================================================ receiving */

int transport_recv(ksock *s)
{
    auto *a = static_cast<app *>(s->user);
    phone *p = &a->phone;
    struct sockaddr_in from{};
    int n = transport_read(p, s, &from);
    if (n < 0) {
        if (errno == EAGAIN)             /* nothing after all, or a relay keep-alive */
            return 0;
        KLOG("recv error:%s", strerror(errno));
        return -1;
    }
    KLOG("recv %d bytes from:%s:%d", n, inet_ntoa(from.sin_addr), ntohs(from.sin_port));
    gs_buffer[n] = '\0';

    if (transport_stun_filter(a, gs_buffer, n, &from) == 0) {
        phone_keepalive(p);
        KLOG("recv stun msg filtered!");
        return 0;
    }
    cipher_switches sw;
    vos_lookup lk;
    transport_ciphers(p, &sw, &lk);
    int len = cipher_datagram_recv(&sw, (unsigned char *)gs_buffer, n);
    if (len < 0)                         /* a fast datagram of no whole blocks; logged */
        return -1;
    gs_buffer[len] = '\0';

    if (transport_spam_filter(gs_buffer)) {
        KLOG("message filtered by spam filter!");
        return 0;
    }
    phone_keepalive(p);
    /* A body may hold NUL bytes (an RFC 2833 payload in an INFO): such a datagram is parsed
     * over its length, which a text parse would cut at the first NUL and refuse. */
    ksip_event *ev = memchr(gs_buffer, '\0', (size_t)len) ? ksip_parse2(gs_buffer, (size_t)len)
                                                          : ksip_parse(gs_buffer);
    if (!ev)
        return 0;
    p->recv_msg = ev->message;
    p->recv_from = from;
    transport_log_received(ev->message);
    if (transport_resend_filter(a, ev->message) == 1) {
        KLOG("resend message filtered!");
        ksip_event_free(ev);
        return 0;
    }
    if (transport_rerecv_filter(a, ev->message) == 1) {
        KLOG("rerecv message filtered!");
        ksip_event_free(ev);
        return 0;
    }
    return transport_dispatch(a, ev);
}

static int transport_read(phone *p, ksock *s, struct sockaddr_in *from)
{
    for (;;) {
        socklen_t flen = sizeof *from;
        ssize_t n;
        if (transport_via_relay(p, s)) {
            n = relay_recvfrom(p->relay, gs_buffer, TRANSPORT_MAX_READ, 0, from, &flen);
            if (n < 0)
                errno = relay_get_last_error(p->relay);
        } else {
            n = recvfrom(s->fd, gs_buffer, TRANSPORT_MAX_READ, 0, (struct sockaddr *)from, &flen);
        }
        if (n >= 0 || errno != EINTR)
            return (int)n;
    }
}

static void transport_log_received(ksip_message *sip)
{
    char *text = nullptr;
    if (ksip_message_to_str(sip, &text) == 0 && text)
        KLOG("Receive a Message:\n%s", sip_log_text(text).c_str());
    free(text);
}

/* To its transaction, or a new server transaction for a request; anything else is dropped. */
static int transport_dispatch(app *a, ksip_event *ev)
{
    ksip *stack = a->phone.ksip;
    if (ksip_find_transaction_and_add_event(stack, ev) == 0)
        return 0;
    KLOG("no transaction found! type = %d", ev->type);
    if (ksip_event_is_rcv_request(ev->type)) {
        KLOG("new transaction!");
        ksip_transaction *tr = ksip_create_transaction(stack, ev);
        if (tr) {
            ksip_transaction_set_your_instance(tr, a);
            ksip_transaction_add_event(tr, ev);     /* a refused event is released there */
            return 0;
        }
    }
    ksip_event_free(ev);
    return 0;
}

int transport_error(ksock *)
{
    return 0;
}

/* ================================================================ the spam filter */

/* The pattern's parts stand on different lines of a real message (the start line, then the
 * User-Agent or Server header), so '.' must cross line ends; and a match counts only when it
 * begins in the start line, so it is the message's own method or status that is matched and
 * not, say, "BYE" or "CANCEL" listed in an Allow header of an INVITE.  Among the matches the
 * leftmost is reported, so if any begins in the start line, that one does. */
int transport_spam_filter(const char *text)
{
    if (!gi_spam_filter)
        return 0;
    regmatch_t m[1];
    if (regexec(&gt_regex, text, 1, m, 0) != 0)
        return 0;
    if ((size_t)m[0].rm_so >= strcspn(text, "\r\n"))
        return 0;
    KLOG("msg match spam pattern!");
    return 1;
}

/* ================================================================ the STUN filter */

int transport_stun_filter(app *a, const char *data, int len, const struct sockaddr_in *from)
{
    phone *p = &a->phone;
    if (!p->stun_server || !p->stun_asked || len < STUN_HEADER_SIZE)
        return -1;
    StunMsg msg;
    if (!stunParseMessage(data, (unsigned)len, &msg, false) || msg.msgHdr.type != STUN_BIND_RESPONSE)
        return -1;
    struct sockaddr_in server{};
    UInt128 id;
    memcpy(id.octet, p->stun_id, sizeof id.octet);
    if (transport_stun_server(a, &server) < 0 || !stun_response_matches(&msg, from, &server, &id)) {
        KLOG("stun answer from %s:%d not believed", inet_ntoa(from->sin_addr), ntohs(from->sin_port));
        return -1;
    }
    if (!msg.hasMappedAddress)
        return -1;

    struct in_addr mapped;
    mapped.s_addr = htonl(msg.mappedAddress.ipv4.addr);
    char addr[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &mapped, addr, sizeof addr);
    int port = msg.mappedAddress.ipv4.port;
    char text[TRANSPORT_MAPPED_TEXT];        /* not gs_buffer: it still holds the datagram */
    if (port == PHONE_DEFAULT_PORT)
        snprintf(text, sizeof text, "%s", addr);
    else
        snprintf(text, sizeof text, "%s:%d", addr, port);
    free(p->contact_addr);
    p->contact_addr = strdup(text);
    p->contact_port = port;
    KLOG("NAT IP:%s:%d", addr, port);
    if (g_stun_ok)
        return 0;

    if (phone_stun_answered(p, &a->timer) < 0)
        return -1;
    g_stun_ok = 1;
    return 0;
}

/* The server asked: its dotted address, or the name as the resolver found it for the
 * request (a name not in the cache matches nobody). */
static int transport_stun_server(app *a, struct sockaddr_in *server)
{
    std::string host = a->phone.stun_server;
    int port = PHONE_STUN_PORT;
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    server->sin_family = AF_INET;
    server->sin_port = htons((uint16_t)port);
    if (inet_aton(host.c_str(), &server->sin_addr))
        return 0;
    server->sin_addr.s_addr = resolver_lookup(&a->resolver, host.c_str());
    return server->sin_addr.s_addr ? 0 : -1;
}

/* ================================================================ the resend filter and the ACK */

/* The purges of the two filters delete every expired entry in one walk of the list (entries
 * are pushed at the head, so the expired ones sit at its end, and starting over after each
 * deletion cost a walk per entry); each deletion is logged as the filter logs it. */
static void transport_resend_deleted(void *)
{
    plog(stderr, PLOG_MARKED, (plog_site{ __FILE_NAME__, __LINE__, "transport_resend_filter" }),
         "Delete 1 resend message!\n");
}

static void transport_rerecv_deleted(void *)
{
    plog(stderr, PLOG_MARKED, (plog_site{ __FILE_NAME__, __LINE__, "transport_rerecv_filter" }),
         "Delete 1 message!\n");
}

int transport_resend_filter(app *a, ksip_message *sip)
{
    phone *p = &a->phone;
    klist_delete_all_ex(&p->resend_list, &a->timer, resend_msg_timeout_cmp, transport_resend_deleted, nullptr);
    const char *method = sip->sip_method;
    if (!method)
        return 0;
    if (strncmp(method, "ACK", 3) == 0) {
        KLOG("is ack!");
        int rc = 0;
        while (auto *rm = static_cast<resend_msg *>(
                   klist_remove_get(&p->resend_list, sip, resend_msg_ack_cmp))) {
            bool ok = rm->msg && rm->msg->status_code == 200;
            resend_msg_destroy(rm);               /* cancels its timer */
            if (ok)
                rc = transport_process_ack(a, sip);
        }
        return rc;
    }
    if (strncmp(method, "CANCEL", 6) == 0) {
        KLOG("is Cancel!");
        resend_msg_destroy(klist_remove_get(&p->resend_list, sip, resend_msg_cancel_cmp));
    }
    return 0;
}

int transport_process_ack(app *a, ksip_message *ack)
{
    KLOG("transport process ack");
    return phone_ack_media(&a->phone, ack);
}


/* ================================================================ the rerecv filter */

int transport_rerecv_filter(app *a, ksip_message *sip)
{
    klist *list = &a->phone.rerecv_list;
    klist_delete_all_ex(list, nullptr, rerecv_msg_timeout_cmp, transport_rerecv_deleted, nullptr);
    if (sip->status_code != 0) {
        if (!sip->cseq || !sip->cseq->method || strcmp(sip->cseq->method, "INVITE") != 0)
            return 0;
        KLOG("is invite response");
        KLOG("rerecv_list size = %d", list->count);
        auto *rr = static_cast<rerecv_msg *>(klist_search_ex(list, sip, rerecv_msg_inv_resp_cmp));
        if (!rr)
            return 0;
        rerecv_send(rr);
        return 1;
    }
    if (!sip->sip_method || strncmp(sip->sip_method, "INVITE", 6) != 0)
        return 0;
    KLOG("is invite msg!");
    return klist_search_ex(list, sip, rerecv_msg_inv_cmp) ? 1 : 0;
}
