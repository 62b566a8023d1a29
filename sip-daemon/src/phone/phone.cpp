/*
 * phone - the user agent's record, its configuration from the command line, its addresses, its
 * SIP socket and its periodic timers.
 * Sections: lifetime and stack callbacks; configuration from the command line; addresses and
 * the SIP socket; timers.
 *
 * The line paths come from --mg and --ui with the line number in place of their first "%d".
 * They are the user's texts, so they are never used as a printf format: any other '%' stays as
 * it is.  A configuration that fails half-way releases what it made; nothing refers to it yet.
 */
#include "phone/phone.h"

#include "base/devpath.h"
#include "base/ptime.h"
#include "net/relay.h"
#include "net/resolver.h"
#include "net/stun.h"
#include "phone/group.h"
#include "phone/line.h"
#include "runtime/cmdline.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/netaddr.h"
#include "runtime/switches.h"
#include "signalling/alias.h"
#include "signalling/contact.h"
#include "signalling/resend_msg.h"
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

static void  phone_set_text(char **field, const char *value);
static void  phone_free_transactions(phone *p);
static const char *phone_device_ip(void);
static int   phone_line_path(const char *format, int n, char *out, size_t size);
static int   phone_is_socket(const char *path);
static int   phone_make_console_line(group *g, const cmd_config *config);
static int   phone_make_lines(phone *p, group *g, const cmd_config *config);
static int   phone_make_account(group *g, const cmd_config *config, alias **out);
static int   phone_fill_contacts(alias *a, const cmd_config *config);
static const char *phone_first_server(phone *p);
static void  phone_split_host(const char *text, int default_port, std::string *host, int *port);
static void  phone_queue_datagram(phone *p, const char *host, int port, const void *data, int len);

/* ================================================================ lifetime */

static int (*stack_setup)(phone *p);

// The hook is kept for the whole process, not per phone. phone_init runs it once the SIP stack
// exists, so it has to be set before phone_create; a phone made earlier does not get it.
void phone_set_stack_setup(int (*setup)(phone *p))
{
    stack_setup = setup;
}

// Everything is zeroed first, so the steps below set only what must not start as zero. The lists
// are ready before the stack and the hook, so the hook meets a phone that can already take
// transactions.
int phone_init(phone *p, void *app)
{
    memset(p, 0, sizeof *p);
    obj_header_init(&p->hdr, "phone", app, phone_destroy);
    // Zero is a valid descriptor, and phone_destroy closes whatever is not negative; -1 stands for
    // "no socket yet".
    p->sock = -1;
    p->max_forwards = PHONE_MAX_FORWARDS;
    // Silence is measured from creation, so the first keepalive check does not take a new phone
    // for one that has been idle for ages.
    p->last_traffic = ptime_seconds();
    klist_init(&p->trans_list, KLIST_UNSORTED, trans_destroy, nullptr);
    klist_init(&p->group_list, KLIST_UNSORTED, group_destroy, nullptr);
    // These two destroyers are defaults, which phone_set_links may replace.
    klist_init(&p->resend_list, KLIST_UNSORTED, resend_msg_destroy, nullptr);
    klist_init(&p->rerecv_list, KLIST_UNSORTED, rerecv_msg_destroy, nullptr);
    if (ksip_init(&p->ksip) < 0)
        return -1;
    ksip_set_application_context(p->ksip, p);
    if (stack_setup)
        stack_setup(p);
    return 0;
}

// Never returns NULL: when the phone cannot be made the whole process ends, so callers need no
// check.
phone *phone_create(void *app)
{
    phone *p = obj_create(phone_init, app);
    if (!p) {
        KLOG_SYS("malloc fail");
        exit(-1);
    }
    return p;
}

// The groups go first, while the stack and the socket still exist, and the transactions go before
// the stack that lists them. The record itself is released last, since every step before reads its
// fields.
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
    // This list only refers to transactions, so popping drops the references; the transactions
    // themselves are freed from the stack's own lists below.
    while (klist_pop(&p->trans_list)) {
    }
    if (!p->ksip)
        return;
    // INVITE client and server transactions, then the non-INVITE client and server ones.
    ksip_list *lists[] = { p->ksip->ict_transactions, p->ksip->ist_transactions,
                           p->ksip->nict_transactions, p->ksip->nist_transactions };
    for (ksip_list *l : lists) {
        // Always takes the head, because each removal shortens the list and a counting index would
        // step over entries. Removal comes before the free, so that the stack never lists freed
        // memory.
        while (ksip_list_size(l) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(l, 0));
            ksip_remove_transaction(p->ksip, tr);
            ksip_transaction_free2(tr);
        }
    }
}

// Does nothing on purpose: the stack's lists hold the transactions too, and
// phone_free_transactions frees them from there. Freeing here as well would release them twice.
int trans_destroy(void *)
{
    return 0;
}

// Copies the structure, but what its pointers refer to must outlive the phone. It has to run
// before phone_create_socket and before any datagram is queued, as both read p->links. A null
// destroyer keeps the default from phone_init.
int phone_set_links(phone *p, const phone_links *links)
{
    p->links = *links;
    if (links->resend_destroy)
        p->resend_list.destroy = links->resend_destroy;
    if (links->rerecv_destroy)
        p->rerecv_list.destroy = links->rerecv_destroy;
    return 0;
}

// Changes the text in place and accepts NULL. The cast matters for bytes above 127: toupper is
// undefined for a negative char.
void agent_toupper(char *text)
{
    for (; text && *text; text++)
        *text = (char)toupper((unsigned char)*text);
}

// The field owns its copy, and NULL clears it. The old text is freed before the new one is copied,
// so value must not point into the field's own text.
static void phone_set_text(char **field, const char *value)
{
    free(*field);
    *field = value ? strdup(value) : nullptr;
}

/* ================================================================ configuration */

int phone_set_config(phone *p, const cmd_config *config)
{
    // An option that is not given leaves its field as it was. The upper-casing works on the
    // phone's copy, so the configuration's text stays untouched.
    if (config->agent) {
        phone_set_text(&p->user_agent, config->agent);
        agent_toupper(p->user_agent);
    }
    if (config->server)
        phone_set_text(&p->registrar, config->server);
    if (config->proxy)
        phone_set_text(&p->proxy, config->proxy);
    if (config->domain)
        phone_set_text(&p->home_domain, config->domain);
    // Unlike the options above, the STUN server and the forwarded address are also written when
    // absent, which clears an earlier value.
    phone_set_text(&p->stun_server, config->stun);
    if (config->stun)
        gi_is_stun = 1;
    phone_set_text(&p->contact_addr, config->portfwd);
    // The flag keeps phone_set_addr from replacing the forwarded contact address with the local
    // one.
    p->portfwd = config->portfwd ? 1 : 0;
    p->local_port = config->lport ? atoi(config->lport) : PHONE_DEFAULT_PORT;

    // Without any server only peer-to-peer mode can go on. The device then becomes its own
    // registrar, and keepalives are turned off because they would only go to the device itself.
    if (!p->registrar && !p->proxy) {
        if (!gi_p2p) {
            KLOG_RED("server not set!");
            return -1;
        }
        phone_set_text(&p->registrar, phone_device_ip());
        gi_p2p = 2;
        gi_no_keepalive = 1;
    }
    // At least one of the two is set by now, and each stands in for the other. After this both are
    // non-null, which the home domain below relies on when it builds a string from the registrar.
    if (!p->registrar)
        phone_set_text(&p->registrar, p->proxy);
    if (!p->proxy)
        phone_set_text(&p->proxy, p->registrar);
    if (config->obdproxy)
        phone_set_text(&p->outbound_proxy, config->obdproxy);
    // The registrar without its port: "host:5070" gives "host". With no colon, find returns npos
    // and substr keeps the whole text.
    if (!p->home_domain) {
        std::string d = p->registrar;
        phone_set_text(&p->home_domain, d.substr(0, d.find(':')).c_str());
    }
    if (config->mwi)
        p->mwi = atoi(config->mwi);

    // The group joins group_list only as the very last step. Until then nothing else reaches it,
    // so a failure anywhere can be undone by the single group_destroy below.
    group *g = group_create(p);
    if (!g) {
        KLOG("group create error!");
        return -1;
    }
    int rc = gi_no_ui ? phone_make_console_line(g, config) : phone_make_lines(p, g, config);
    alias *a = nullptr;
    if (rc == 0)
        rc = phone_make_account(g, config, &a);
    // The account belongs to the group only after the push; when the push fails, group_destroy
    // would not find it, so it is released here.
    if (rc == 0 && klist_push_back(&g->aliases, a) < 0) {
        KLOG("insert alias error");
        alias_destroy(a);
        rc = -1;
    }
    if (rc == 0 && klist_push(&p->group_list, g) < 0) {
        KLOG("push group error");
        rc = -1;
    }
    if (rc < 0)
        group_destroy(g);
    return rc;
}

/* The device's own address: the store's view of eth0, whatever the configuration source. */
static const char *phone_device_ip(void)
{
    // Never returns NULL: a missing or empty setting gives the loopback address. The callers copy
    // the text at once.
    const char *ip = getsyscfg("@eth0_ip");
    return ip && *ip ? ip : "127.0.0.1";
}

/* format with n in place of its first "%d"; 0, or -1 when the result does not fit. */
static int phone_line_path(const char *format, int n, char *out, size_t size)
{
    // With n = 12, "x%d" becomes "x12", and a second "%d" would stay as text. A format without
    // "%d" gives the same path for every n.
    std::string path = format;
    size_t at = path.find("%d");
    if (at != std::string::npos)
        path.replace(at, 2, std::to_string(n));
    // The extra byte is for the terminating NUL. On failure out is left unwritten, so callers must
    // test the result before reading it.
    if (path.size() + 1 > size)
        return -1;
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// A missing path and a path to anything but a socket both give 0. Only this test goes through
// devpath; the line keeps the path as it was built.
static int phone_is_socket(const char *path)
{
    struct stat st;
    return stat(devpath(path).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

/* --no-ui: one line whose UI is the console (or --ui when given). */
static int phone_make_console_line(group *g, const cmd_config *config)
{
    KLOG("CHECKPOINT: console line");
    line *l = line_create(g);
    // Without --ui the address stays NULL, which phone_set_text allows.
    phone_set_text(&l->ui_addr, config->ui);
    phone_set_text(&l->ui_cli_addr, "/tmp/.vopui_cli0");
    // There is no default gateway path here, unlike phone_make_lines, and no check that the socket
    // exists. The line is not in the group's list yet, so it has to be destroyed by hand.
    if (!config->mg) {
        KLOG("no mg error!");
        line_destroy(l);
        return -1;
    }
    phone_set_text(&l->mg_addr, config->mg);
    if (klist_push(&g->lines, l) < 0) {
        KLOG("insert line error");
        line_destroy(l);
        return -1;
    }
    return 0;
}

/* One line per index whose gateway and UI sockets both exist; the first index where one is
 * missing ends the list.  Where neither exists the list has simply ended, which is not worth a
 * line in the log; only a socket missing beside the other one (or no line at all) is. */
static int phone_make_lines(phone *p, group *g, const cmd_config *config)
{
    const char *mg_format = config->mg ? config->mg : PHONE_DEFAULT_MG_FORMAT;
    const char *ui_format = config->ui ? config->ui : PHONE_DEFAULT_UI_FORMAT;
    // A user path without "%d" names the same socket for every index. The loop would find it again
    // each time and never end, so it stops after one line.
    bool one_line = (config->mg && !strstr(config->mg, "%d")) ||
                    (config->ui && !strstr(config->ui, "%d"));
    int made = 0;
    for (int n = 0;; n++) {
        char mg[PHONE_PATH_MAX], ui[PHONE_PATH_MAX], cli[PHONE_PATH_MAX];
        // A path that does not fit counts as a missing socket. The test order matters: the buffer
        // is read only after phone_line_path has filled it.
        bool has_mg = phone_line_path(mg_format, n, mg, sizeof mg) == 0 && phone_is_socket(mg);
        bool has_ui = phone_line_path(ui_format, n, ui, sizeof ui) == 0 && phone_is_socket(ui);
        if (!has_mg && (has_ui || made == 0)) {
            KLOG("CHECKPOINT: no gateway socket for line %d", n);
            break;
        }
        if (!has_ui && (has_mg || made == 0)) {
            KLOG("CHECKPOINT: no UI socket for line %d", n);
            break;
        }
        if (!has_mg || !has_ui)
            break;
        line *l = line_create(g);
        // Indexes in the paths count from 0, line ids from 1.
        l->id = n + 1;
        phone_set_text(&l->ui_addr, ui);
        // Only the first two lines, ids 1 and 2, take the T.38 switch; later ones have it off.
        l->t38 = n < 2 ? gi_t38 : 0;
        phone_line_path(PHONE_UI_CLI_FORMAT, n, cli, sizeof cli);
        phone_set_text(&l->ui_cli_addr, cli);
        phone_set_text(&l->mg_addr, mg);
        // Only this line needs releasing by hand. Those made before it are in the group's list and
        // go with the group in phone_set_config.
        if (klist_push(&g->lines, l) < 0) {
            KLOG("insert line error");
            line_destroy(l);
            return -1;
        }
        p->line_count++;
        made++;
        KLOG("line %d: UI %s, gateway %s", l->id, ui, mg);
        if (one_line)
            break;
    }
    // Having no line at all ends the process instead of returning an error, so the caller never
    // sees an empty group from here.
    if (made == 0) {
        KLOG("line create error, no line created!");
        KLOG("CHECKPOINT");
        exit(-1);
    }
    return 0;
}

// Needs the phone's registrar, proxy and home domain already settled, as it copies them. The
// account is handed over through out only on success; the caller still has to put it into the
// group's list.
static int phone_make_account(group *g, const cmd_config *config, alias **out)
{
    alias *a = alias_create(g);
    a->i_id = 0;
    if (gi_alias_codec)
        alias_media_init(a);
    if (phone_fill_contacts(a, config) < 0) {
        alias_destroy(a);
        return -1;
    }
    auto *p = static_cast<phone *>(g->hdr.parent);
    a->i_call_waiting = gi_is_waiting;
    // Absent texts become empty strings rather than NULL, so readers such as phone_first_server
    // also test for an empty one.
    a->s_forward_number = strdup(config->forward ? config->forward : "");
    a->i_forward_type = config->forward_type ? atoi(config->forward_type) : 0;
    a->i_expires = config->expiry ? atoi(config->expiry) : 300;
    // A subscription expiry of 0, which atoi also gives for a text that is no number, falls back
    // to 3600. The registration expiry above has no such fallback: an explicit 0 stays 0.
    a->i_sub_expires = config->subscribe_expiry ? atoi(config->subscribe_expiry) : 3600;
    if (a->i_sub_expires == 0)
        a->i_sub_expires = 3600;
    a->s_outbound_proxy = strdup(config->obdproxy ? config->obdproxy : "");
    a->s_server = strdup(p->registrar ? p->registrar : "");
    a->s_proxy = strdup(p->proxy ? p->proxy : "");
    a->s_home_domain = strdup(p->home_domain ? p->home_domain : "");
    *out = a;
    return 0;
}

/* Slots without their user option are skipped: -u and --u3 give two numbers, index 0 and 2.
 * The first number made is the account's current one. */
static int phone_fill_contacts(alias *a, const cmd_config *config)
{
    // One unfilled contact is always kept ready. A slot in use fills it and makes the next; a
    // skipped slot leaves it waiting. With -u and --u3 the first contact gets index 0, the second
    // waits through slot 1 and gets index 2, and the spare left at the end is destroyed.
    contact *c = contact_create(a);
    if (!c) {
        KLOG("contact create error");
        return -1;
    }
    // Can be set before anything is filled, because the first slot in use fills exactly this
    // contact.
    a->main_contact = c;
    int filled = 0;
    for (int k = 0; k < CMD_IDENTITIES && c; k++) {
        if (!config->user[k])
            continue;
        c->s_dial_digits = strdup(config->user[k]);
        c->s_display_name = strdup(config->display[k] ? config->display[k] : "");
        c->s_login = strdup(config->login[k] ? config->login[k] : "");
        c->s_password = strdup(config->password[k] ? config->password[k] : "");
        // The option's slot, not the position in the list; the two differ once a slot has been
        // skipped.
        c->i_index = k;
        if (klist_push_back(&a->contacts, c) < 0) {
            KLOG("insert alias error");
            contact_destroy(c);
            return -1;
        }
        filled++;
        c = k < CMD_IDENTITIES - 1 ? contact_create(a) : nullptr;
    }
    contact_destroy(c);                  /* made for a slot that never came */
    if (filled > 0)
        return 0;
    // It pointed at the spare that was just destroyed.
    a->main_contact = nullptr;
    if (!gi_p2p) {
        KLOG("no dial digits!");
        return -1;
    }
    c = contact_create(a);
    if (!c) {
        KLOG("contact create error");
        return -1;
    }
    // A peer-to-peer account without a user is known by the device's own address and needs no
    // login or password.
    c->s_dial_digits = strdup(phone_device_ip());
    c->s_login = strdup("");
    c->s_password = strdup("");
    c->s_display_name = strdup("P2P");
    c->i_index = 0;
    if (klist_push_back(&a->contacts, c) < 0) {
        KLOG("insert alias error");
        contact_destroy(c);
        return -1;
    }
    a->main_contact = c;
    return 0;
}

/* ================================================================ addresses and the SIP socket */

static const char *phone_first_server(phone *p)
{
    // Takes the first non-empty server in list order. The text still belongs to its account, so
    // the caller must neither free it nor keep it beyond the account.
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
             a = static_cast<alias *>(klist_next(&g->aliases, a)))
            if (a->s_server && *a->s_server)
                return a->s_server;
    return nullptr;
}

// "host:5070" gives "host" and 5070; plain "host" gives the default port.
static void phone_split_host(const char *text, int default_port, std::string *host, int *port)
{
    *host = text;
    *port = default_port;
    size_t colon = host->find(':');
    if (colon != std::string::npos) {
        *port = atoi(host->c_str() + colon + 1);
        // Cut only after the port has been read, since this drops the digits.
        host->resize(colon);
    }
}

// Finds the server's address and, from it, the device's own. The outbound proxy wins over the
// registrar, and that over an account's server. Gives -2 when no server is configured and -1 when
// a step fails. Without a relay it must run before phone_create_socket, which binds to the address
// found here.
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
    // inet_aton gives 0 for anything that is not a dotted address; only then is the resolver
    // asked.
    if (inet_aton(host.c_str(), &server.sin_addr) == 0 &&
        resolver_instant_go(r, host.c_str(), &server.sin_addr, PHONE_RESOLVE_WAIT_S) != 0) {
        KLOG("get server domain %s error!", host.c_str());
        return -1;
    }

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLOG("socket create error:%s", strerror(errno));
        return -1;
    }
    int prio = PHONE_PROBE_PRIORITY;     /* above 6 needs CAP_NET_ADMIN: a refusal is harmless */
    setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio);
    // Connecting a UDP socket sends nothing. It makes the kernel pick the route and with it the
    // source address, which getsockname then reads; on a device with several interfaces this is
    // the one that reaches the server.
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
        // The longest text takes 22 bytes: 15 for the address, a colon, 5 digits and the NUL.
        // INET_ADDRSTRLEN, which is 16, plus 8 leaves room.
        char text_addr[INET_ADDRSTRLEN + 8];
        snprintf(text_addr, sizeof text_addr, "%s:%d", inet_ntoa(local.sin_addr), p->local_port);
        phone_set_text(&p->contact_addr, text_addr);
    }
    // The probe socket had a port of the kernel's choosing; the address to bind needs the
    // configured SIP port instead.
    local.sin_port = htons((uint16_t)p->local_port);
    p->local_addr = local;
    return 0;
}

// The SIP socket is either our own, bound to the address from phone_set_addr, or the relay's. From
// the registration on both are treated alike. The links must be set before, because their
// transport callbacks are registered with the socket.
int phone_create_socket(phone *p, klist *socks)
{
    if (!p->relay) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            KLOG("socket create error:%s", strerror(errno));
            return -1;
        }
        int prio = PHONE_SIP_PRIORITY;
        setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio);
        KLOG("%s:%d", inet_ntoa(p->local_addr.sin_addr), ntohs(p->local_addr.sin_port));
        if (bind(fd, (struct sockaddr *)&p->local_addr, sizeof p->local_addr) < 0) {
            KLOG("socket bind error:%s", strerror(errno));
            close(fd);
            return -1;
        }
        p->sock = fd;
    } else {
        p->sock = relay_socket_no(p->relay);
        socklen_t len = sizeof p->local_addr;
        relay_getsockname(p->relay, &p->local_addr, &len);
        // With a relay the port is the relay's, so the local port, contact port and contact
        // address all follow it, even where a forwarded address was configured.
        p->local_port = ntohs(p->local_addr.sin_port);
        p->contact_port = p->local_port;
        char text_addr[INET_ADDRSTRLEN + 8];
        snprintf(text_addr, sizeof text_addr, "%s:%d", inet_ntoa(p->local_addr.sin_addr),
                 p->local_port);
        phone_set_text(&p->contact_addr, text_addr);
    }
    // A refusal is only logged: signalling works without the marking.
    if (gi_tos) {
        int tos = gi_tos;
        if (setsockopt(p->sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0)
            KLOG_SYS("IP_TOS %d on the SIP socket", tos);
    }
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
    // keepalive_exp is in seconds and the timer takes milliseconds. The first failure skips the
    // steps after it, while timers already set stay set.
    int rc = ktimer_set(timer, keepalive_exp * 1000, phone_check_keepalive, p);
    if (rc == 0 && p->stun_server)
        rc = ktimer_set(timer, PHONE_STUN_FIRST_MS, phone_stun, p);
    // With a STUN server, connecting the gateway and registering are not started here; only the
    // STUN request is scheduled.
    if (rc == 0 && !p->stun_server) {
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

// Restarts the silence clock, so phone_check_keepalive sends nothing until keepalive_exp seconds
// after this call.
void phone_keepalive(phone *p)
{
    p->last_traffic = ptime_seconds();
}

/* Directly to a dotted address, else once the resolver has the name. */
static void phone_queue_datagram(phone *p, const char *host, int port, const void *data, int len)
{
    // Both ways send from the SIP socket itself. That matters behind a NAT: a keepalive refreshes,
    // and a STUN answer reports, only the mapping of the socket that sent the datagram.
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
    // The check runs at the same interval as the limit, so silence can last nearly twice as long.
    // With a limit of 30, traffic at second 1 makes the check at 30 see 29 and skip; the one at 60
    // sends.
    if (now - p->last_traffic < keepalive_exp) {
        KLOG("no need to keepalive!");
        return 1;
    }
    KLOG("UDP keepalive!");
    // Three bytes go out, since sizeof counts the NUL after CR LF.
    static const char datagram[3] = { '\r', '\n', '\0' };
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
             a = static_cast<alias *>(klist_next(&g->aliases, a))) {
            // Each account with a server gets its own datagram, even when two accounts share one
            // server.
            if (!a->s_server || !*a->s_server)
                continue;
            std::string host;
            int port;
            phone_split_host(a->s_server, PHONE_DEFAULT_PORT, &host, &port);
            phone_queue_datagram(p, host.c_str(), port, datagram, sizeof datagram);
        }
    p->last_traffic = now;
    return 1;
}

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
    // The id and this flag are in place before the request is queued, so an answer cannot arrive
    // ahead of them. Each new request replaces the id, and a late answer to an earlier one no
    // longer matches.
    p->stun_asked = 1;
    phone_queue_datagram(p, host.c_str(), port, buf, (int)len);
    return 1;
}

int phone_relay(void *obj)
{
    auto *p = static_cast<phone *>(obj);
    // The SIP socket is the relay's own, so without the relay the phone cannot signal; the process
    // ends rather than run on.
    if (relay_keepalive(p->relay) < 0) {
        KLOG("relay lost");
        exit(-1);
    }
    return 1;
}
