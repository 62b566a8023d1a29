/*
 * dnssrv - SRV lookup over a c-ares channel of its own.
 * The answer is walked by hand (c-ares gives no SRV parser with the A records of the additional
 * section), so every length is checked against the datagram before it is read: the bytes come
 * from the network.
 */
#include "net/dnssrv.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <strings.h>
#include <sys/select.h>

#include "base/devpath.h"
#include "runtime/klog.h"

// Looks up the SIP servers of a domain and keeps them in a static table that outlives the lookup.
// getsrvadr opens the channel and goes through getsrvaddress to srv_ares, which empties the table,
// sends the query and runs the channel until c-ares has called cares_callback. The callback walks
// the answer into the table; srv_ares then sorts it and hands back entry 0. Table and channel are
// shared without a lock, so lookups must not overlap. getaddress and is_ip use neither.
constexpr int DNS_HEADER_LEN = 12;
constexpr int DNS_RR_FIXED_LEN = 10;          /* type, class, TTL, data length */
constexpr int SRV_FIXED_LEN = 6;              /* priority, weight, port */
constexpr unsigned ARES_NO_RESPONSE_CHECK = 128;   /* ARES_FLAG_NOCHECKRESP */

// Entries fill from index 0 without gaps, since add_srv_record takes the first free one and only
// clear_table frees them; reorder_record and the two server getters count on that.
static srv_record SRV_RECORD[SRV_RECORD_MAX];
static ares_channel srv_channel;              /* open only inside getsrvadr */

static void clear_table(void);
static int  wait_channel(ares_channel channel);
static const unsigned char *skip_question(const unsigned char *abuf, int alen, const unsigned char *p);
static const unsigned char *parse_rr(const unsigned char *abuf, int alen, const unsigned char *p, int use);
static int  read16(const unsigned char *p);
static void set_address(const char *owner, uint32_t ip);

static void clear_table(void)
{
    for (auto &e : SRV_RECORD) {
        free(e.target);
        e.target = nullptr;
        e.ip = SRV_NO_ADDRESS;
        e.port = 0;
        e.priority = 0;
    }
}

uint32_t getsrvadr(const char *domain, int *port, int *kind)
{
    struct ares_options opts;
    memset(&opts, 0, sizeof opts);
    opts.flags = ARES_NO_RESPONSE_CHECK;
    // opts only borrows the characters of conf, so the string has to stay in scope until
    // ares_init_options returns.
    std::string conf = devpath("/etc/resolv.conf");
    opts.resolvconf_path = const_cast<char *>(conf.c_str());
    int rc = ares_init_options(&srv_channel, &opts, ARES_OPT_FLAGS | ARES_OPT_RESOLVCONF);
    if (rc != ARES_SUCCESS) {
        KLOG("error: failed to initialize ares: %s", ares_strerror(rc));
        *port = SRV_DEFAULT_PORT;
        return 0;
    }
    int found_port = 0;
    uint32_t ip = getsrvaddress(domain, &found_port, "_sip._udp", 0);
    if (ip != 0) {
        *kind = SRV_KIND_SRV;
        KLOG("using SRV record: %s.%s:%i", "_sip._udp", domain, found_port);
    }
    // The channel goes but the table stays, so get_primary_server and get_secondary_server still
    // work after the lookup. The NULL set next makes a later direct call of srv_ares stop at its
    // check.
    ares_destroy(srv_channel);
    srv_channel = nullptr;
    *port = ip != 0 ? found_port : SRV_DEFAULT_PORT;
    return ip;
}

uint32_t getsrvaddress(const char *domain, int *port, const char *service, int unused)
{
    return srv_ares(domain, port, service, unused);
}

uint32_t srv_ares(const char *domain, int *port, const char *service, int)
{
    // Cleared before the checks, so even a call that gets no further drops the previous lookup's
    // result.
    clear_table();
    if (!srv_channel || !domain || !service)
        return 0;
    char name[NS_MAXDNAME];
    int n = snprintf(name, sizeof name, "%s.%s", service, domain);
    if (n < 0 || (size_t)n >= sizeof name)   /* longer than any name DNS can carry */
        return 0;
    // The result comes back through the table, so the callback needs no argument. It may run
    // inside this call or later inside ares_process.
    ares_query(srv_channel, name, ns_c_in, ns_t_srv, cares_callback, nullptr);
    if (wait_channel(srv_channel) < 0) {
        clear_table();
        return 0;
    }
    reorder_record();
    for (const auto &e : SRV_RECORD) {
        if (!e.target)
            continue;
        struct in_addr a = { e.ip };
        KLOG("%s %s:%d priority=%d", e.target, inet_ntoa(a), e.port, e.priority);
    }
    if (!SRV_RECORD[0].target)
        return 0;
    *port = SRV_RECORD[0].port;
    return SRV_RECORD[0].ip;
}

/* Runs the channel until its queries are answered or have timed out; -1 when select fails. */
static int wait_channel(ares_channel channel)
{
    for (;;) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        // No descriptors left means no query is pending: c-ares has finished with it, by an answer
        // or by giving up.
        int nfds = ares_fds(channel, &rd, &wr);
        if (nfds == 0)
            return 0;
        struct timeval tv;
        // c-ares gives the time until its next retry or expiry, so select wakes even when no name
        // server answers and ares_process can act on the timeout.
        struct timeval *tvp = ares_timeout(channel, nullptr, &tv);
        fflush(stderr);   /* the log so far leaves before the wait */
        if (select(nfds, &rd, &wr, nullptr, tvp) < 0 && errno != EINVAL) {
            if (errno == EINTR)
                continue;
            KLOG_SYS("ares select");
            ares_cancel(channel);
            return -1;
        }
        ares_process(channel, &rd, &wr);
    }
}

/* ---- the answer ---- */

static int read16(const unsigned char *p)
{
    // Network order, high byte first: 0x13 0xC4 gives 0x13 << 8 | 0xC4 = 5060.
    return p[0] << 8 | p[1];
}

// Walks the sections in wire order with p as the cursor: each step returns the start of the next
// item or NULL, and NULL ends all the loops that remain. A failed status leaves the table as
// srv_ares cleared it.
void cares_callback(void *, int status, int, unsigned char *abuf, int alen)
{
    if (status != ARES_SUCCESS) {
        KLOG("ares failed: %s", ares_strerror(status));
        return;
    }
    if (!abuf || alen < DNS_HEADER_LEN)
        return;
    // The counts come from the answer and may promise more than it holds; each step checks its
    // item against alen, so an excessive count ends in NULL.
    int qdcount = read16(abuf + 4), ancount = read16(abuf + 6);
    int nscount = read16(abuf + 8), arcount = read16(abuf + 10);
    KLOG("ancount: %i, nscount: %i, arcount: %i", ancount, nscount, arcount);

    const unsigned char *p = abuf + DNS_HEADER_LEN;
    for (int i = 0; p && i < qdcount; i++)
        p = skip_question(abuf, alen, p);
    // SRV targets have to be in the table before the A records of the additional section can find
    // them, so the section order matters.
    for (int i = 0; p && i < ancount; i++)
        p = parse_rr(abuf, alen, p, 1);
    for (int i = 0; p && i < nscount; i++)
        p = parse_rr(abuf, alen, p, 0);
    for (int i = 0; p && i < arcount; i++)
        p = parse_rr(abuf, alen, p, 1);
    if (!p) {
        /* Half a malformed answer is no better than none. */
        clear_table();
    }
}

static const unsigned char *skip_question(const unsigned char *abuf, int alen, const unsigned char *p)
{
    char *name = nullptr;
    long len = 0;
    if (ares_expand_name(p, abuf, alen, &name, &len) != ARES_SUCCESS) {
        KLOG("error: failed to expand query name");
        return nullptr;
    }
    ares_free_string(name);
    // len is the size of the name on the wire, where a compression pointer takes just two bytes,
    // not the length of the expanded text. The 4 bytes after it are type and class.
    if (abuf + alen - (p + len) < 4) {
        KLOG("error: not enough data in DNS answer 1");
        return nullptr;
    }
    return p + len + 4;
}

/* One resource record at p: SRV records enter the table, A records fill in addresses (when
 * use is set).  The record after it, or NULL when the record does not fit the answer. */
static const unsigned char *parse_rr(const unsigned char *abuf, int alen, const unsigned char *p, int use)
{
    char *owner = nullptr;
    long len = 0;
    if (ares_expand_name(p, abuf, alen, &owner, &len) != ARES_SUCCESS) {
        KLOG("error: failed to expand query name");
        return nullptr;
    }
    /* Owned without copying: nothing here may throw into c-ares, which calls us. */
    std::unique_ptr<char, void (*)(void *)> name(owner, ares_free_string);
    p += len;
    if (abuf + alen - p < DNS_RR_FIXED_LEN) {
        KLOG("error: not enough data in DNS answer 1");
        return nullptr;
    }
    int type = read16(p), dnsclass = read16(p + 2), dlen = read16(p + 8);
    p += DNS_RR_FIXED_LEN;
    if (abuf + alen - p < dlen) {
        KLOG("error: not enough data in DNS answer 2");
        return nullptr;
    }
    if (dnsclass != ns_c_in) {
        KLOG("error: unsupported dnsclass (%i) in DNS answer", dnsclass);
        return nullptr;
    }
    if (!use)
        return p + dlen;

    if (type == ns_t_srv) {
        if (dlen < SRV_FIXED_LEN) {
            KLOG("error: not enough data in DNS answer 2");
            return nullptr;
        }
        int priority = read16(p), port = read16(p + 4);
        char *target = nullptr;
        long tlen = 0;
        /* The target must lie inside this record's data, not run on into the next one. */
        if (ares_expand_name(p + SRV_FIXED_LEN, abuf, alen, &target, &tlen) != ARES_SUCCESS ||
            tlen > dlen - SRV_FIXED_LEN) {
            // The name may have expanded well and only been too long for this record; target is
            // then allocated and must be released.
            if (target)
                ares_free_string(target);
            KLOG("error: failed to expand SRV name");
            return nullptr;
        }
        // The result is ignored: with 16 targets held, a 17th is dropped and the walk goes on.
        add_srv_record(target, port, SRV_NO_ADDRESS, priority);
        ares_free_string(target);
    } else if (type == ns_t_a && dlen == 4) {
        uint32_t ip;
        memcpy(&ip, p, 4);
        set_address(name.get(), ip);
    }
    return p + dlen;
}

/* DNS names are equal without regard to case, but only as whole names: "sip" is not "sip2". */
static void set_address(const char *owner, uint32_t ip)
{
    for (auto &e : SRV_RECORD)
        if (e.target && strcasecmp(e.target, owner) == 0)
            e.ip = ip;
}

/* ---- the table ---- */

int add_srv_record(const char *target, int port, uint32_t ip, int priority)
{
    // Ends up as the entry that already holds this target, else the first free one, else NULL when
    // the table is full.
    srv_record *slot = nullptr;
    for (auto &e : SRV_RECORD) {
        if (e.target && strcasecmp(e.target, target) == 0) {
            slot = &e;
            break;
        }
        if (!e.target && !slot)
            slot = &e;
    }
    if (!slot)
        return -1;
    if (!slot->target) {
        slot->target = strdup(target);
        if (!slot->target)
            return -1;
        slot->ip = SRV_NO_ADDRESS;
    }
    // Port and priority of 0 or less, and an address of 0, leave the field as it is, so an update
    // can carry just part of a record.
    if (port > 0)
        slot->port = port;
    if (ip != 0)
        slot->ip = ip;
    if (priority > 0)
        slot->priority = priority;
    return 0;
}

void reorder_record(void)
{
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < SRV_RECORD_MAX; i++) {
            srv_record &a = SRV_RECORD[i], &b = SRV_RECORD[i + 1];
            // Strictly less, so equal priorities keep the order in which they were entered;
            // swapping equals would also keep the outer loop running forever. Priorities 20, 10,
            // 10 become 10, 10, 20 in one pass, and a second pass without swaps ends the sort.
            // Whole structs move, so each target string stays with its entry.
            if (a.target && b.target && b.priority < a.priority) {
                srv_record t = a;
                a = b;
                b = t;
                swapped = true;
            }
        }
    }
}

int get_primary_server(uint32_t *ip, int *port)
{
    if (!SRV_RECORD[0].target)
        return -1;
    *ip = SRV_RECORD[0].ip;
    *port = SRV_RECORD[0].port;
    return 0;
}

int get_secondary_server(uint32_t *ip, int *port)
{
    if (!SRV_RECORD[1].target)
        return -1;
    *ip = SRV_RECORD[1].ip;
    *port = SRV_RECORD[1].port;
    return 0;
}

/* ---- names and addresses ---- */

uint32_t getaddress(const char *name)
{
    if (is_ip(name))
        return inet_addr(name);
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    // Limiting the lookup to IPv4 is what makes the sockaddr_in cast below valid; the first result
    // is used.
    hints.ai_family = AF_INET;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
        KLOG("'%s' is unresolveable", name);
        return 0;
    }
    uint32_t ip = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return ip;
}

int is_ip(const char *text)
{
    if (!text)
        return 0;
    for (int group = 0; group < 4; group++) {
        int digits = 0;
        // Stops at four digits so that an overlong group shows up as digits == 4: a text starting
        // with 1234 fails in group 0. 1.2.3 fails where the third dot is missing, before anything
        // past the terminator is read.
        while (isdigit((unsigned char)*text) && digits < 4) {
            text++;
            digits++;
        }
        if (digits < 1 || digits > 3)
            return 0;
        if (group < 3 && *text++ != '.')
            return 0;
    }
    return *text == '\0';
}
