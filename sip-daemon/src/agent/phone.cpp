/*
 * phone - the user agent's record, its addresses and its periodic timers.
 * Sections: lifetime and stack callbacks; addresses; timers.
 * Its configuration is in phone/config/phone_config.cpp; the SIP socket, the start of the
 * timers and of the groups in phone/phone_start.cpp.
 */
#include "agent/phone.h"

#include "base/devpath.h"
#include "base/ptime.h"
#include "net/relay.h"
#include "net/resolver.h"
#include "net/stun.h"
#include "agent/group.h"
#include "agent/line.h"
#include "runtime/cmdline.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/netaddr.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"
#include "syscfg/syscfg.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/ip.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds and tears down the user agent's record, works out which server to use and which own
// address to advertise, and runs the periodic senders. phone_init makes the stack and the lists
// that the rest relies on; phone_destroy takes them apart in a fixed order. Address setup and both
// senders share one host[:port] splitter. The keepalive and STUN timers queue their datagrams on
// the phone's SIP socket through the socket registry in `links`, so links and socket must be in
// place before they run.
static void  phone_free_transactions(phone *p);
static const char *phone_first_server(phone *p);
static void  phone_split_host(const char *text, int default_port, std::string *host, int *port);
static void  phone_queue_datagram(phone *p, const char *host, int port, const void *data, int len);

/* ================================================================ lifetime */

static int (*stack_setup)(phone *p);

// Kept in one variable for the whole process, so it has to be set before phone_init runs; a phone
// that already has its stack is not touched.
void phone_set_stack_setup(int (*setup)(phone *p))
{
    stack_setup = setup;
}

int phone_init(phone *p, void *app)
{
    // Wipes the record without releasing anything, so the phone must be new or already destroyed.
    // Fields for which zero is wrong are set below.
    memset(p, 0, sizeof *p);
    obj_header_init(&p->hdr, "phone", app, phone_destroy);
    // Descriptor 0 is a valid one, so -1 marks no socket; phone_destroy tests for 0 or above.
    p->sock = -1;
    p->max_forwards = PHONE_MAX_FORWARDS;
    // Counts start-up as traffic, so the first keepalive waits for a full idle period.
    p->last_traffic = ptime_seconds();
    klist_init(&p->trans_list, KLIST_UNSORTED, trans_destroy, nullptr);
    klist_init(&p->group_list, KLIST_UNSORTED, group_destroy, nullptr);
    klist_init(&p->resend_list, KLIST_UNSORTED, obj_destroy, nullptr);   /* resend_msg_destroy */
    klist_init(&p->rerecv_list, KLIST_UNSORTED, obj_destroy, nullptr);   /* rerecv_msg_destroy */
    if (ksip_init(&p->ksip) < 0)
        return -1;
    // Set before the setup hook runs, so that callbacks registered there can reach the phone
    // through the stack from the start.
    ksip_set_application_context(p->ksip, p);
    if (stack_setup)
        stack_setup(p);
    return 0;
}

phone *phone_create(void *app)
{
    phone *p = obj_create(phone_init, app);
    if (!p) {
        KLOG_SYS("malloc fail");
        exit(-1);
    }
    return p;
}

int phone_destroy(void *obj)
{
    auto *p = static_cast<phone *>(obj);
    if (!p)
        return -1;
    klist_destroy(&p->group_list);
    phone_free_transactions(p);
    klist_destroy(&p->resend_list);
    klist_destroy(&p->rerecv_list);
    ksip_release(p->ksip);
    p->ksip = nullptr;
    if (p->sock >= 0 && !p->relay)          /* the relay's socket is the relay's to close */
        close(p->sock);
    p->sock = -1;
    char **texts[] = { &p->registrar, &p->home_domain, &p->proxy, &p->contact_addr,
                       &p->stun_server, &p->outbound_proxy, &p->user_agent };
    for (char **t : texts) {
        free(*t);
        *t = nullptr;
    }
    return obj_release(p);
}

/* Ends every transaction the stack still lists, finished or not: the stack frees none itself,
 * and ksip_release wants its lists empty. */
static void phone_free_transactions(phone *p)
{
    // Popping only drops the references: the transactions are still listed by the stack, and the
    // loop below frees each of them once.
    while (klist_pop(&p->trans_list)) {
    }
    if (!p->ksip)
        return;
    ksip_list *lists[] = { p->ksip->ict_transactions, p->ksip->ist_transactions,
                           p->ksip->nict_transactions, p->ksip->nist_transactions };
    for (ksip_list *l : lists) {
        // Takes index 0 again each time, because ksip_remove_transaction shortens the list;
        // without that removal the loop would not end.
        while (ksip_list_size(l) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(l, 0));
            ksip_remove_transaction(p->ksip, tr);
            ksip_transaction_free2(tr);
        }
    }
}

// An entry of trans_list is only a reference. The stack lists the transaction too, so it may be
// freed only after ksip_remove_transaction.
int trans_destroy(void *)
{
    return 0;
}

// Copies the whole structure, so the caller's may be a temporary, but the services it points to
// must outlive the phone. The destroy functions are swapped in the existing lists, so messages
// stored earlier are released by the new ones as well.
int phone_set_links(phone *p, const phone_links *links)
{
    p->links = *links;
    if (links->resend_destroy)
        p->resend_list.destroy = links->resend_destroy;
    if (links->rerecv_destroy)
        p->rerecv_list.destroy = links->rerecv_destroy;
    return 0;
}

void agent_toupper(char *text)
{
    // Accepts NULL. The cast matters because toupper is undefined for negative values other than
    // EOF, which a plain char above 127 may give.
    for (; text && *text; text++)
        *text = (char)toupper((unsigned char)*text);
}

// The old text is freed before the copy is made, so value must not point into the field's own
// current text.
void phone_set_text(char **field, const char *value)
{
    free(*field);
    *field = value ? strdup(value) : nullptr;
}

/* ================================================================ addresses and the SIP socket */

static const char *phone_first_server(phone *p)
{
    // Lends the account's own text, skipping NULL and empty servers; the caller must not free it.
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
             a = static_cast<alias *>(klist_next(&g->aliases, a)))
            if (a->s_server && *a->s_server)
                return a->s_server;
    return nullptr;
}

// Cuts text at its first colon: "pbx:5070" gives pbx and 5070, while "pbx" alone keeps the default
// port. The number is read before resize drops its digits.
static void phone_split_host(const char *text, int default_port, std::string *host, int *port)
{
    *host = text;
    *port = default_port;
    size_t colon = host->find(':');
    if (colon != std::string::npos) {
        *port = atoi(host->c_str() + colon + 1);
        host->resize(colon);
    }
}

// Finds the server first, then the device's own address facing it. No address field changes until
// the probe socket has connected, so a failed lookup leaves earlier values alone and the call can
// simply be repeated.
int phone_set_addr(phone *p, resolver *r)
{
    const char *text = p->outbound_proxy ? p->outbound_proxy
                     : p->registrar      ? p->registrar
                                         : phone_first_server(p);
    if (!text) {
        KLOG("no proxy or server set");
        return -2;
    }
    KLOG("server: %s", text);
    std::string host;
    int port;
    phone_split_host(text, PHONE_DEFAULT_PORT, &host, &port);
    struct sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)port);
    // inet_aton returns 0 for text that is no dotted address; only then is the resolver asked,
    // which may block.
    if (inet_aton(host.c_str(), &server.sin_addr) == 0 &&
        resolver_instant_go(r, host.c_str(), &server.sin_addr, PHONE_RESOLVE_WAIT_S) != 0) {
        KLOG("get server domain %s error!", host.c_str());
        return -1;
    }

    // Connecting a UDP socket sends nothing: the kernel just picks a route and with it the local
    // address, which getsockname then reads. With several interfaces this gives the one that leads
    // to the server.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLOG("socket create error:%s", strerror(errno));
        return -1;
    }
    int prio = PHONE_PROBE_PRIORITY;     /* above 6 needs CAP_NET_ADMIN: a refusal is harmless */
    setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio);
    if (connect(fd, (struct sockaddr *)&server, sizeof server) < 0) {
        KLOG("connect error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    p->server_addr = server;
    struct sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, (struct sockaddr *)&local, &len) < 0) {
        KLOG("get sock error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    close(fd);
    if (p->portfwd != 1) {
        // Room for the longest case: 15 characters of address, a colon, 5 port digits and the NUL
        // take 22 of the 24 bytes.
        char text_addr[INET_ADDRSTRLEN + 8];
        snprintf(text_addr, sizeof text_addr, "%s:%d", inet_ntoa(local.sin_addr), p->local_port);
        phone_set_text(&p->contact_addr, text_addr);
    }
    // The probe got an ephemeral port, so the SIP port replaces it before the address is stored.
    local.sin_port = htons((uint16_t)p->local_port);
    p->local_addr = local;
    return 0;
}

/* ================================================================ timers */

void phone_keepalive(phone *p)
{
    p->last_traffic = ptime_seconds();
}

/* Directly to a dotted address, else once the resolver has the name. */
static void phone_queue_datagram(phone *p, const char *host, int port, const void *data, int len)
{
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (inet_aton(host, &to.sin_addr))
        ksock_sendto(p->links.socks, p->sock, data, len, (struct sockaddr *)&to, sizeof to);
    else
        ksock_dns_sendto(p->links.socks, p->sock, data, len, host, port, p->links.resolver);
}

int phone_check_keepalive(void *obj)
{
    auto *p = static_cast<phone *>(obj);
    if (gi_no_keepalive) {
        KLOG("no keepalive!");
        return 1;
    }
    time_t now = ptime_seconds();
    // With keepalive_exp at 30 and the last traffic at 100, a run at 129 skips and one at 130
    // sends.
    if (now - p->last_traffic < keepalive_exp) {
        KLOG("no need to keepalive!");
        return 1;
    }
    KLOG("UDP keepalive!");
    // sizeof counts the NUL, so three bytes go out.
    static const char datagram[3] = { '\r', '\n', '\0' };
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
             a = static_cast<alias *>(klist_next(&g->aliases, a))) {
            if (!a->s_server || !*a->s_server)
                continue;
            std::string host;
            int port;
            phone_split_host(a->s_server, PHONE_DEFAULT_PORT, &host, &port);
            phone_queue_datagram(p, host.c_str(), port, datagram, sizeof datagram);
        }
    // The transport notes what it sends only while no STUN server is in use, so the idle period is
    // restarted here; otherwise the next run could send again at once.
    p->last_traffic = now;
    return 1;
}

// Asks from the SIP socket itself, so the mapping the server reports is the one SIP traffic uses.
// Without a STUN server it sends nothing but stays armed.
int phone_stun(void *obj)
{
    auto *p = static_cast<phone *>(obj);
    KLOG("stun msg sending!");
    if (!p->stun_server)
        return 1;
    std::string host;
    int port;
    phone_split_host(p->stun_server, PHONE_STUN_PORT, &host, &port);
    KLOG("STUN server:%s, gs_buffer:%s", p->stun_server, host.c_str());
    StunMsg req;
    StunAtrString nobody{}, nopass{};
    memset(&req, 0, sizeof req);
    stunBuildReqSimple(&req, &nobody, false, false, 0);
    char buf[2048];
    unsigned int len = stunEncodeMessage(&req, buf, sizeof buf, &nopass, true);
    /* The transport believes only an answer that carries this id. */
    memcpy(p->stun_id, req.msgHdr.id.octet, sizeof p->stun_id);
    // Set, like the id, before the request is queued, so both are in place when an answer arrives.
    p->stun_asked = 1;
    phone_queue_datagram(p, host.c_str(), port, buf, (int)len);
    return 1;
}

int phone_relay(void *obj)
{
    auto *p = static_cast<phone *>(obj);
    // With a relay the SIP socket is the relay's data socket, so losing the relay leaves the phone
    // without its SIP path.
    if (relay_keepalive(p->relay) < 0) {
        KLOG("relay lost");
        exit(-1);
    }
    return 1;
}
