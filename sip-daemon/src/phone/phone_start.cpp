/*
 * phone_start - the SIP socket, the lines' handset links, the phone's timers and the start of
 * its groups.
 */
#include "phone/phone_start.h"

#include "net/relay.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/line_media.h"
#include "agent/phone.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/register/alias_register.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

// Brings a configured phone onto the network in two steps that share the phone's group list. First
// the SIP socket is opened or borrowed from the relay and registered for events, and the handset
// links are connected; then the timers are armed on the timer list. The group functions walk a
// group's lines or accounts and are called either straight from the timer set-up or, with a STUN
// server, from the handler of its answer. The socket step fills in p->sock and, with a relay, the
// local and contact addresses.
static constexpr int GROUP_OPTIONS_DELAY_MS = 1000;   /* OPTIONS keep-alive after registering */

/* ================================================================ the SIP socket */

int phone_create_socket(phone *p, klist *socks)
{
    if (!p->relay) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            KLOG("socket create error:%s", strerror(errno));
            return -1;
        }
        int prio = PHONE_SIP_PRIORITY;
        // The result is not checked: the priority is a preference, and the socket works without
        // it.
        setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio);
        KLOG("%s:%d", inet_ntoa(p->local_addr.sin_addr), ntohs(p->local_addr.sin_port));
        if (bind(fd, (struct sockaddr *)&p->local_addr, sizeof p->local_addr) < 0) {
            KLOG("socket bind error:%s", strerror(errno));
            // The descriptor is not yet stored in p->sock, so it must be closed here or it would
            // leak. The error is logged first because close can change errno.
            close(fd);
            return -1;
        }
        p->sock = fd;
    } else {
        p->sock = relay_socket_no(p->relay);
        // The relay's socket is already bound, so the address is read back from it, and the local
        // port, contact port and contact text are all derived from that one answer.
        socklen_t len = sizeof p->local_addr;
        relay_getsockname(p->relay, &p->local_addr, &len);
        p->local_port = ntohs(p->local_addr.sin_port);
        p->contact_port = p->local_port;
        char text_addr[INET_ADDRSTRLEN + 8];
        snprintf(text_addr, sizeof text_addr, "%s:%d", inet_ntoa(p->local_addr.sin_addr),
                 p->local_port);
        phone_set_text(&p->contact_addr, text_addr);
    }
    // Zero leaves the system's default marking. A failure is only logged, so start-up continues.
    if (gi_tos) {
        int tos = gi_tos;
        if (setsockopt(p->sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0)
            KLOG_SYS("IP_TOS %d on the SIP socket", tos);
    }
    // Both branches must have set p->sock by now; own and relay sockets get the same handlers.
    ksock_register(socks, p->sock, p->links.transport_send, p->links.transport_recv,
                   p->links.transport_error, p->hdr.parent);
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        group_connect_ui(g, socks);
    return 0;
}

/* ================================================================ timers */

int phone_set_timer(phone *p, ktimer *timer)
{
    // keepalive_exp is in seconds and the timer takes milliseconds, so 20 becomes 20000. Each
    // later step runs only while rc is still 0, so one failure skips the rest.
    int rc = ktimer_set(timer, keepalive_exp * 1000, phone_check_keepalive, p);
    if (rc == 0 && p->stun_server)
        rc = ktimer_set(timer, PHONE_STUN_FIRST_MS, phone_stun, p);
    if (rc == 0 && !p->stun_server) {
        // Each group is started completely before the next one. The results of the group calls are
        // not put into rc, so a problem inside a group does not make this function fail.
        for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
             g = static_cast<group *>(klist_next(&p->group_list, g))) {
            group_connect_mg(g, timer);
            group_register(g, timer);
            if (p->mwi)
                group_subscriber(g, timer);
        }
    }
    if (rc == 0 && p->relay)
        rc = ktimer_set(timer, PHONE_RELAY_KEEPALIVE_MS, phone_relay, p);
    if (rc < 0) {
        KLOG("set timer error!");
        return -1;
    }
    return 0;
}

/* ================================================================ after the first STUN answer */

int phone_stun_answered(phone *p, ktimer *timer)
{
    // The function and the phone together identify the request armed by phone_set_timer, so both
    // must be the same here for the faster entry to be the one that is reset.
    ktimer_reset(timer, phone_stun, p);
    if (ktimer_set(timer, PHONE_STUN_MS, phone_stun, p) < 0) {
        KLOG("set timer error!");
        return -1;
    }
    klist *groups = &p->group_list;
    if (p->mwi)
        for (auto *g = static_cast<group *>(klist_first(groups)); g;
             g = static_cast<group *>(klist_next(groups, g)))
            group_subscriber(g, timer);
    for (auto *g = static_cast<group *>(klist_first(groups)); g;
         g = static_cast<group *>(klist_next(groups, g)))
        group_connect_mg(g, timer);
    for (auto *g = static_cast<group *>(klist_first(groups)); g;
         g = static_cast<group *>(klist_next(groups, g)))
        group_register(g, timer);
    return 0;
}

/* ================================================================ groups */

int group_connect_ui(group *g, klist *socks)
{
    KLOG("CHECKPOINT");
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        if (line_connect_ui(l, socks) < 0)
            break;
    return 0;
}

int group_connect_mg(group *g, ktimer *timer)
{
    KLOG("CHECKPOINT");
    // Unlike the handset links, a line's result is ignored here, so one failing line does not keep
    // the later ones from being tried.
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        line_connect_mg(l, timer);
    return 0;
}

int group_register(group *g, ktimer *timer)
{
    // Tested before gi_mul_svr, so this mode suppresses registration even when several servers are
    // enabled.
    if (gi_p2p == 2)
        return 0;
    if (gi_mul_svr) {
        klist_do(&g->aliases, timer, alias_register);
        return 0;
    }
    auto *a = static_cast<alias *>(klist_first(&g->aliases));
    // A group without accounts has nothing to register and counts as success.
    if (!a)
        return 0;
    // The configured expiry is copied before the timer is armed, so it is in place when
    // alias_register_timer runs for this account. The delay of 0 hands the work to the timer list.
    a->i_reg_expires = a->i_expires;
    ktimer_set(timer, 0, alias_register_timer, a);
    // The delay counts from this arming, not from a reply to the registration. The gi_mul_svr path
    // returns earlier and never reaches this.
    if (gi_reg_mode)
        ktimer_set(timer, GROUP_OPTIONS_DELAY_MS, alias_options_timer, a);
    return 0;
}

int group_subscriber(group *g, ktimer *timer)
{
    KLOG("CHECKPOINT");
    // Covers the whole account list whatever gi_mul_svr says, unlike registration. p->mwi is not
    // tested here; both callers do that first.
    klist_do(&g->aliases, timer, alias_subscriber);
    return 0;
}
