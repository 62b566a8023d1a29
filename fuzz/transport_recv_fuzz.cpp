/*
 * Datagrams from the network through the SIP transport's receive path, as the socket delivers
 * them: every cipher switch (the first byte picks one, and the spam filter), the STUN answer
 * (the server asked is the fuzzer's own socket, with a fixed request id), the parser, the
 * resend and rerecv filters with an entry of each kind stored, and the transaction search.
 * The stack's transactions and the stored entries are dropped after each input.
 */
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "app/transport.h"
#include "base/ptime.h"
#include "cipher/cipher_et263.h"
#include "incoming/sip_callbacks.h"
#include "agent/group.h"
#include "runtime/ksock.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/resend_msg.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

static app  the_app;
static int  sip_fd = -1, sender = -1;
static ksock *sip_sock;

/* The parser's and the transport's lines go to stdout and stderr at every input: both are
 * closed for the run (libFuzzer keeps its own copy for its reports). */
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char quiet[] = "-close_fd_mask=3";
    args.assign(*argv, *argv + *argc);
    args.push_back(quiet);
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();
    return 0;
}

static int bound_udp(int flags)
{
    int s = socket(AF_INET, SOCK_DGRAM | flags, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    return s;
}

static int port_of(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    return ntohs(a.sin_port);
}

static ksip_message *message(const char *text)
{
    ksip_message *m = nullptr;
    ksip_message_init(&m);
    ksip_message_parse(m, text);
    return m;
}

static const char *ok_200 =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKf\r\n"
    "From: <sip:2@127.0.0.1>;tag=f1\r\nTo: <sip:1001@127.0.0.1>;tag=t1\r\n"
    "Call-ID: c@127.0.0.1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
static const char *ack =
    "ACK sip:2@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKa\r\n"
    "From: <sip:2@127.0.0.1>;tag=f1\r\nTo: <sip:1001@127.0.0.1>;tag=t1\r\n"
    "Call-ID: c@127.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
static const char *invite =
    "INVITE sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKf\r\n"
    "From: <sip:2@127.0.0.1>;tag=f1\r\nTo: <sip:1001@127.0.0.1>\r\n"
    "Call-ID: c@127.0.0.1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

static void setup(void)
{
    ptime_fake_install();                     /* stored entries never expire */
    gs_buffer_create();
    app *a = &the_app;
    a->hdr.name = "app";
    phone_init(&a->phone, a);
    phone_set_callback(&a->phone);
    ktimer_init(&a->timer, nullptr);
    klist_init(&a->socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp);
    resolver_init(&a->resolver, a);
    a->resolver.socks = &a->socks;
    phone_links links = { &a->timer, &a->socks, &a->resolver, transport_send, transport_recv,
                          transport_error, nullptr, nullptr };
    phone_set_links(&a->phone, &links);
    regcomp(&gt_regex, gs_spam_pattern, TRANSPORT_SPAM_FLAGS);

    /* One account whose number 1001 has a password, for the VOS2000 frames. */
    group *g = group_create(&a->phone);
    alias *al = alias_create(g);
    contact *c = contact_create(al);
    c->s_dial_digits = strdup("1001");
    c->s_password = strdup("fuzzpw");
    klist_push_back(&al->contacts, c);
    klist_push_back(&g->aliases, al);
    klist_push(&a->phone.group_list, g);

    sip_fd = bound_udp(SOCK_NONBLOCK);
    sender = bound_udp(0);
    a->phone.sock = sip_fd;
    ksock_register(&a->socks, sip_fd, transport_send, transport_recv, transport_error, a);
    sip_sock = ksock_find(&a->socks, sip_fd);

    /* The fuzzer's socket is the STUN server asked, with a request id of 0x11 bytes. */
    std::string server = "127.0.0.1:" + std::to_string(port_of(sender));
    a->phone.stun_server = strdup(server.c_str());
    memset(a->phone.stun_id, 0x11, sizeof a->phone.stun_id);
    a->phone.stun_asked = 1;
}

static void store_entries(void)
{
    phone *p = &the_app.phone;
    resend_msg *rm = resend_msg_create(p);
    resend_msg_fill(rm, message(ok_200), "127.0.0.1", 5060, &the_app, 10);
    klist_push(&p->resend_list, rm);
    rerecv_msg *ra = rerecv_msg_create(p);
    rerecv_msg_fill(ra, message(ack), "127.0.0.1", port_of(sender), &the_app, 10);
    klist_push(&p->rerecv_list, ra);
    rerecv_msg *ri = rerecv_msg_create(p);
    rerecv_msg_fill(ri, message(invite), nullptr, 0, &the_app, 10);
    klist_push(&p->rerecv_list, ri);
}

static void drop_everything(void)
{
    phone *p = &the_app.phone;
    klist_destroy(&p->resend_list);
    klist_destroy(&p->rerecv_list);
    klist_destroy(&sip_sock->send_queue);
    ksip *stack = p->ksip;
    for (ksip_list *l : { stack->ict_transactions, stack->ist_transactions,
                          stack->nict_transactions, stack->nist_transactions })
        while (ksip_list_size(l) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(l, 0));
            ksip_remove_transaction(stack, tr);
            ksip_transaction_free2(tr);
        }
}

static void pick_ciphers(uint8_t sel)
{
    gi_fast_crypt = gi_rc4_crypt = gi_et263_crypt = gi_vos_crypt = 0;
    gi_avs_crypt = gi_n2c_crypt = gi_ecm_crypt = 0;
    gi_spam_filter = sel & 0x80 ? 1 : 0;
    switch (sel & 7) {
    case 1: gi_fast_crypt = 1; break;
    case 2: gi_rc4_crypt = 1; break;
    case 3:
        gi_et263_crypt = 1;
        gi_et263_crypt_t = 1 + ((sel >> 3) & 3);
        gi_et263_crypt_l = (sel & 0x40) ? 9 : 40;
        et263_crypt_release();                /* the type is taken at first use */
        break;
    case 4: gi_vos_crypt = 1; break;
    case 5: gi_avs_crypt = 1; break;
    case 6: gi_n2c_crypt = 1; break;
    case 7: gi_ecm_crypt = 1; break;
    default: break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setup();
        ready = true;
    }
    if (size < 1 || size > 65508)             /* the largest UDP datagram, and the selector */
        return 0;
    pick_ciphers(data[0]);
    store_entries();
    g_stun_ok = data[0] & 0x40 ? 1 : 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port_of(sip_fd));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(sender, data + 1, size - 1, 0, (sockaddr *)&to, sizeof to) == (ssize_t)(size - 1))
        transport_recv(sip_sock);
    drop_everything();
    return 0;
}
