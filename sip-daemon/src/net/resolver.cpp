/*
 * resolver - asynchronous A lookups, the answer cache and the blocking lookup.
 * Sections: records; reading resolv.conf and hosts; the cache; asynchronous lookups and the
 * socket handlers; the blocking lookup.
 * Messages are built and parsed by c-ares; this file only decides which answers to believe.
 */
#include "net/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "base/devpath.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"
#include "base/prand.h"
#include "base/ptime.h"

// A UDP length field has 16 bits, so no datagram is larger than this and a receive into
// recv_buffer never cuts an answer short.
constexpr int RESOLVER_DATAGRAM_MAX = 65535;

// Pairs the two halves of an answer, because the hostent that c-ares builds does not carry the
// message identifier; resolv_recv reads that from the raw bytes and passes both to the search as
// one key.
struct answer_key {                /* what an answer must match to complete a lookup */
    struct hostent *host;
    uint16_t        id;
};

static int64_t  now_seconds(void);
static int      read_nameservers(resolver *r, FILE *f);
static int      read_hosts(resolver *r, FILE *f);
static int      cache_add(resolver *r, const char *host, uint32_t ip, int64_t expires);
static int      build_query(resolver *r, const char *host, uint8_t **buf, int *len, uint16_t *id);
static int      from_nameserver(resolver *r, const struct sockaddr_in *from, socklen_t len);
static uint16_t answer_id(const uint8_t *buf, int len);
static int      wait_item_answer_cmp(void *item, void *key);
static int      wait_item_do(void *item, void *arg);
static void     complete_waits(resolver *r, struct hostent *host);
static void     complete_wait(resolver *r, wait_item *item, uint32_t ip);
static ssize_t  recvfrom_retry(int fd, uint8_t *buf, size_t len, struct sockaddr_in *from,
                               socklen_t *from_len);

static uint8_t recv_buffer[RESOLVER_DATAGRAM_MAX];   /* one thread: one receive at a time */

/* ---- records ---- */

int resolver_init(resolver *r, void *parent)
{
    if (!r)
        return -1;
    memset(r, 0, sizeof *r);
    obj_header_init(&r->hdr, "resolver", parent, resolver_destroy);
    r->hdr.magic = OBJ_MAGIC_HEAP;
    // 0 is a valid descriptor, so the memset above is not enough to mark the socket as not yet
    // opened.
    r->fd = -1;
    /* A fixed first identifier would let anyone who can guess the next one answer first. */
    r->query_id = prand_next();
    // The cache is kept sorted by name and frees its own items. The list of waits below keeps
    // arrival order and has no comparator of its own, so each search of it passes the one it
    // needs.
    if (klist_init(&r->cache, KLIST_ASCENDING, lookup_item_destroy, lookup_item_cmp) < 0)
        return -1;
    return klist_init(&r->waits, KLIST_UNSORTED, wait_item_destroy, nullptr);
}

resolver *resolver_create(void *parent)
{
    return obj_create(resolver_init, parent);
}

/* Never frees the record: init marks even the application's embedded resolver as made on
 * the heap, so obj_release would free it. */
int resolver_destroy(void *p)
{
    auto *r = static_cast<resolver *>(p);
    if (!r)
        return -1;
    klist_destroy(&r->cache);
    /* What waits on a lookup belongs to the waiter (a queued datagram): fail each lookup, so
     * the waiter releases it instead of losing it with the lookup. */
    while (auto *w = static_cast<wait_item *>(klist_pop(&r->waits))) {
        if (w->done)
            w->done(1, 0, w->arg);
        wait_item_destroy(w);
    }
    return 0;
}

int lookup_item_init(lookup_item *item, void *parent)
{
    if (!item)
        return -1;
    memset(item, 0, sizeof *item);
    obj_header_init(&item->hdr, "lookup_item", parent, lookup_item_destroy);
    return 0;
}

lookup_item *lookup_item_create(void *parent)
{
    return obj_create(lookup_item_init, parent);
}

int lookup_item_destroy(void *p)
{
    auto *item = static_cast<lookup_item *>(p);
    if (!item)
        return -1;
    // Both item kinds own a strdup'ed name. free accepts NULL, so this also serves an item whose
    // strdup failed. Never call it on a stack item that borrows its name, like the key in
    // resolver_lookup.
    free(item->host);
    item->host = nullptr;
    return obj_release(item);
}

int wait_item_init(wait_item *item, void *parent)
{
    if (!item)
        return -1;
    memset(item, 0, sizeof *item);
    obj_header_init(&item->hdr, "wait_item", parent, wait_item_destroy);
    return 0;
}

wait_item *wait_item_create(void *parent)
{
    return obj_create(wait_item_init, parent);
}

int wait_item_destroy(void *p)
{
    auto *item = static_cast<wait_item *>(p);
    if (!item)
        return -1;
    free(item->host);
    item->host = nullptr;
    return obj_release(item);
}

int lookup_item_cmp(void *a, void *b)
{
    auto *x = static_cast<lookup_item *>(a);
    auto *y = static_cast<lookup_item *>(b);
    // A missing name compares as unequal, so a half-built item can never be found as a match.
    // Otherwise the order is that of strcmp, byte by byte and case-sensitive.
    if (!x || !y || !x->host || !y->host)
        return 1;
    int c = strcmp(x->host, y->host);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// Returns 0, "matches", for an entry to be dropped. An expiry of 0 marks the entries from the
// hosts file, which stay for good. The comparison is strict: an entry with expiry 100 is still
// kept at second 100 and goes at 101.
int lookup_item_timeout_cmp(void *p, void *)
{
    auto *item = static_cast<lookup_item *>(p);
    return item->expires != 0 && item->expires < now_seconds() ? 0 : 1;
}

int wait_item_timeout_cmp(void *p, void *)
{
    return static_cast<wait_item *>(p)->expires < now_seconds() ? 0 : 1;
}

// Matches the asked name against the answer's canonical name and then its aliases. The aliases
// matter when the name is a CNAME: c-ares then puts the end of the chain in h_name and the name
// that was asked for among the aliases.
int wait_item_search_cmp(void *p, void *answer)
{
    auto *item = static_cast<wait_item *>(p);
    auto *host = static_cast<struct hostent *>(answer);
    if (!item || !host || !item->host)
        return 1;
    if (host->h_name && strcmp(host->h_name, item->host) == 0)
        return 0;
    for (char **alias = host->h_aliases; alias && *alias; alias++)
        if (strcmp(*alias, item->host) == 0)
            return 0;
    return 1;
}

/* Seconds of the monotonic clock: setting the system time neither expires nor revives entries. */
static int64_t now_seconds(void)
{
    return ptime_monotonic_ms() / 1000;
}

/* ---- reading resolv.conf and hosts ---- */

int resolver_start(resolver *r, const char *conf_path, const char *hosts_path)
{
    std::string conf = devpath(conf_path);
    FILE *f = fopen(conf.c_str(), "r");
    if (!f) {
        KLOG_SYS("open config file error:%s", conf.c_str());
        return -1;
    }
    read_nameservers(r, f);
    fclose(f);
    // Without a hosts file the asynchronous socket is not opened and r->fd stays -1. The blocking
    // lookup needs only the name servers read above, as it opens a socket of its own.
    if (!hosts_path)
        return 0;

    std::string hosts = devpath(hosts_path);
    f = fopen(hosts.c_str(), "r");
    if (!f) {
        KLOG_SYS("open hosts file error:%s", hosts.c_str());
        return -1;
    }
    read_hosts(r, f);
    fclose(f);

    r->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (r->fd < 0) {
        KLOG_SYS("create resolver socket error!");
        return -1;
    }
    return 0;
}

static int read_nameservers(resolver *r, FILE *f)
{
    // getline allocates this buffer and enlarges it as needed across the calls, so it is freed
    // once, after the loop.
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    int count = 0;
    while (count < RESOLVER_MAX_NAMESERVERS && (n = getline(&line, &cap, f)) >= 0) {
        // The length includes the line end. The limit goes with the arrays below: the width 99 in
        // the sscanf format must stay below their size, or a long word would run past them.
        if (n > RESOLVER_LINE_MAX) {
            KLOG("the config line is too long!");
            continue;
        }
        line[strcspn(line, "\r\n")] = '\0';
        KLOG("line = %s", line);
        char key[RESOLVER_LINE_MAX + 1] = "", value[RESOLVER_LINE_MAX + 1] = "";
        if (sscanf(line, "%99s %99s", key, value) < 1)
            continue;
        KLOG("%s:%s", key, value);
        struct in_addr addr;
        // A key without a value leaves value empty, which inet_pton refuses. IPv6 servers are
        // refused here too, since only the AF_INET form is parsed.
        if (strcasecmp(key, "nameserver") != 0 || inet_pton(AF_INET, value, &addr) != 1)
            continue;
        // The count advances only for an accepted server, so the table has no gaps. Every loop
        // over it relies on that and stops at the first entry whose family is not AF_INET, which
        // the memset in resolver_init left at 0.
        struct sockaddr_in *ns = &r->nameservers[count++];
        ns->sin_family = AF_INET;
        ns->sin_port = htons(RESOLVER_DNS_PORT);
        ns->sin_addr = addr;
    }
    free(line);
    return count;
}

static int read_hosts(resolver *r, FILE *f)
{
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) >= 0) {
        // Tested before the length, so a long comment line is skipped without a log message.
        if (line[0] == '#')
            continue;
        if (n > RESOLVER_LINE_MAX) {
            KLOG("hosts file line too long!");
            continue;
        }
        char addr_text[RESOLVER_LINE_MAX + 1] = "", name[RESOLVER_LINE_MAX + 1] = "";
        struct in_addr addr;
        /* Only the first name of a line is taken; further aliases are not. */
        if (sscanf(line, "%99s %99s", addr_text, name) != 2 || inet_pton(AF_INET, addr_text, &addr) != 1)
            continue;
        cache_add(r, name, addr.s_addr, 0);
    }
    free(line);
    return 0;
}

/* ---- the cache ---- */

static int cache_add(resolver *r, const char *host, uint32_t ip, int64_t expires)
{
    lookup_item *item = lookup_item_create(r);
    if (!item)
        return -1;
    item->host = strdup(host);
    item->ip = ip;
    item->expires = expires;
    // Until the insert succeeds the item belongs to this function, so either failure releases it
    // together with its name.
    if (!item->host || klist_insert(&r->cache, item) < 0) {
        lookup_item_destroy(item);
        return -1;
    }
    return 0;
}

// Answers from the cache alone and sends nothing. The address is in network byte order, and 0
// means not found. Expiry is not checked here: an outdated entry keeps being returned until
// resolver_run removes it.
uint32_t resolver_lookup(resolver *r, const char *host)
{
    if (!r || !host)
        return 0;
    // A search key on the stack that borrows the caller's string. It must not go to
    // lookup_item_destroy, which would free that string.
    lookup_item key;
    lookup_item_init(&key, r);
    key.host = const_cast<char *>(host);
    auto *item = static_cast<lookup_item *>(klist_search_ex(&r->cache, &key, lookup_item_cmp));
    return item ? item->ip : 0;
}

/* ---- asynchronous lookups and the socket handlers ---- */

int resolver_go(resolver *r, const char *host, void *arg, resolver_done_fn done)
{
    if (!r || !host)
        return -1;
    wait_item *item = wait_item_create(r);
    if (!item)
        return -1;
    item->expires = now_seconds() + RESOLVER_WAIT_SECONDS;
    item->host = strdup(host);
    item->arg = arg;
    item->done = done;
    if (!item->host || klist_push_back(&r->waits, item) < 0) {
        wait_item_destroy(item);
        return -1;
    }
    return 0;
}

int resolver_run(resolver *r)
{
    // Outdated answers go first, then overdue lookups fail, then new queries are sent. A callback
    // that asks again in the second step gets a fresh expiry, so the loop still ends, and its
    // query goes out in this same run.
    klist_delete_ex(&r->cache, nullptr, lookup_item_timeout_cmp);

    wait_item *item;
    // The item is off the list before its callback runs, so the callback may add lookups without
    // disturbing this loop.
    while ((item = static_cast<wait_item *>(klist_remove_get(&r->waits, nullptr, wait_item_timeout_cmp)))) {
        if (item->done)
            item->done(1, 0, item->arg);
        wait_item_destroy(item);
    }
    klist_do(&r->waits, r, wait_item_do);
    return 0;
}

/* An A query, class IN, recursion desired, with the next identifier; the caller frees *buf with
 * ares_free_string. */
static int build_query(resolver *r, const char *host, uint8_t **buf, int *len, uint16_t *id)
{
    *id = (uint16_t)(r->query_id++ & 0xffff);
    unsigned char *q = nullptr;
    int rc = ares_mkquery(host, ns_c_in, ns_t_a, *id, 1, &q, len);
    if (rc != ARES_SUCCESS) {
        KLOG("cannot build a query for %s: %s", host, ares_strerror(rc));
        return -1;
    }
    *buf = q;
    return 0;
}

/* One copy of the query to every configured name server; never sent again. */
static int wait_item_do(void *p, void *arg)
{
    auto *item = static_cast<wait_item *>(p);
    auto *r = static_cast<resolver *>(arg);
    if (item->sent)
        return 0;
    // Set before the query is built, so a name for which no query can be built is not tried again
    // on every run.
    item->sent = 1;
    uint8_t *q;
    int len;
    if (build_query(r, item->host, &q, &len, &item->query_id) < 0)
        return 0;                  /* fails at its time-out like a lost answer */
    for (const auto &ns : r->nameservers) {
        if (ns.sin_family != AF_INET)
            break;
        ksock_sendto(r->socks, r->fd, q, len, (const struct sockaddr *)&ns, sizeof ns);
    }
    ares_free_string(q);
    return 0;
}

int resolv_send(ksock *s)
{
    // Sends one datagram per call. It is taken off the queue before the send, so it is released
    // whatever the result, and a failed one is not queued again.
    auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue));
    if (!b)
        return 0;
    ssize_t n;
    do
        n = sendto(s->fd, b->buf, b->len, 0, b->addr, b->addr_len);
    while (n < 0 && errno == EINTR);
    int rc = 0;
    if (n < 0) {
        KLOG_SYS("send error");
        rc = -1;
    }
    send_buf_destroy(b);
    return rc;
}

static ssize_t recvfrom_retry(int fd, uint8_t *buf, size_t len, struct sockaddr_in *from,
                              socklen_t *from_len)
{
    ssize_t n;
    do {
        *from_len = sizeof *from;
        n = recvfrom(fd, buf, len, 0, (struct sockaddr *)from, from_len);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Both address and port must equal those of a configured server; both sides are in network byte
// order, so they compare without conversion.
static int from_nameserver(resolver *r, const struct sockaddr_in *from, socklen_t len)
{
    if (len < sizeof *from || from->sin_family != AF_INET)
        return 0;
    for (const auto &ns : r->nameservers) {
        if (ns.sin_family != AF_INET)
            break;
        if (ns.sin_addr.s_addr == from->sin_addr.s_addr && ns.sin_port == from->sin_port)
            return 1;
    }
    return 0;
}

static uint16_t answer_id(const uint8_t *buf, int len)
{
    // The identifier is the first two bytes of the message, high byte first: 0x12 0x34 gives
    // 0x1234. A datagram too short to hold one yields 0, which can equal a real identifier, but
    // such a datagram then fails to parse.
    return len >= 2 ? (uint16_t)(buf[0] << 8 | buf[1]) : 0;
}

/* A sent lookup whose query carried this identifier and whose name the answer gives. */
static int wait_item_answer_cmp(void *p, void *k)
{
    auto *item = static_cast<wait_item *>(p);
    auto *key = static_cast<answer_key *>(k);
    if (!item->sent || item->query_id != key->id)
        return 1;
    return wait_item_search_cmp(item, key->host);
}

/* Completes every lookup of the answered name: one answer serves all who wait for it.  They are
 * taken out first, so a callback that asks again waits for a fresh answer. */
static void complete_waits(resolver *r, struct hostent *host)
{
    uint32_t ip;
    // Only the first address of the answer is used. The caller has checked that there is one.
    memcpy(&ip, host->h_addr_list[0], sizeof ip);
    klist done;
    klist_init(&done, KLIST_UNSORTED, nullptr, nullptr);
    void *p;
    // Matches by name alone, unlike the search that led here: lookups of the same name with
    // another identifier, or not yet sent, are completed too.
    while ((p = klist_remove_get(&r->waits, host, wait_item_search_cmp))) {
        if (klist_push_back(&done, p) < 0)   /* out of memory: this one is answered at once */
            complete_wait(r, static_cast<wait_item *>(p), ip);
    }
    while ((p = klist_pop(&done)))
        complete_wait(r, static_cast<wait_item *>(p), ip);
}

static void complete_wait(resolver *r, wait_item *item, uint32_t ip)
{
    // The callback runs before the answer is cached, and the item is destroyed last because
    // cache_add still needs its name. The entry is stored under the name that was asked for, not
    // the canonical one, so that resolver_lookup finds it.
    if (item->done)
        item->done(0, ip, item->arg);
    cache_add(r, item->host, ip, now_seconds() + RESOLVER_CACHE_SECONDS);
    wait_item_destroy(item);
}

int resolv_recv(ksock *s)
{
    auto *r = static_cast<resolver *>(s->user);
    struct sockaddr_in from;
    socklen_t from_len;
    ssize_t n = recvfrom_retry(s->fd, recv_buffer, sizeof recv_buffer, &from, &from_len);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        KLOG_SYS("recv error");
        return -1;
    }
    if (n == 0) {
        KLOG("recv 0 byte!");
        return -1;
    }
    // Datagrams from elsewhere, unparsable ones and answers nobody waits for are dropped with 0,
    // not reported as errors; the lookup goes on waiting until its time-out.
    if (!from_nameserver(r, &from, from_len))
        return 0;

    struct hostent *host = nullptr;
    if (ares_parse_a_reply(recv_buffer, (int)n, &host, nullptr, nullptr) != ARES_SUCCESS)
        return 0;
    answer_key key = { host, answer_id(recv_buffer, (int)n) };
    // An answer may parse and still hold no address. One sent lookup must match in both identifier
    // and name before the answer is believed for all who wait for that name.
    if (host->h_addr_list && host->h_addr_list[0] &&
        klist_search_ex(&r->waits, &key, wait_item_answer_cmp))
        complete_waits(r, host);
    ares_free_hostent(host);
    return 0;
}

int resolv_error(ksock *)
{
    return 0;
}

/* ---- the blocking lookup ---- */

/* One absolute deadline for the whole wait: answers that do not count must not lengthen it,
 * or a stream of them would hold the daemon for as long as they keep coming. */
int resolver_instant_go(resolver *r, const char *host, struct in_addr *out, int wait_s)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLOG_SYS("socket create error");
        return -1;
    }
    uint8_t *q;
    int qlen;
    uint16_t id;
    if (build_query(r, host, &q, &qlen, &id) < 0) {
        close(fd);
        return -1;
    }
    for (const auto &ns : r->nameservers) {
        if (ns.sin_family != AF_INET)
            break;
        // A failed send is only logged, as another server may still answer. If none was reached,
        // the loop below ends by time-out.
        if (sendto(fd, q, qlen, 0, (const struct sockaddr *)&ns, sizeof ns) < 0)
            KLOG_SYS("send to name server %s", inet_ntoa(ns.sin_addr));
    }
    ares_free_string(q);

    int64_t deadline = ptime_monotonic_ms() + (int64_t)wait_s * 1000;
    for (;;) {
        // What remains of the one deadline: with wait_s 3, a stray answer after 1200 ms leaves
        // 1800 ms for the next poll. At 0 or less poll is skipped and the time-out path taken,
        // since a negative time-out would make poll wait without limit.
        int64_t left = deadline - ptime_monotonic_ms();
        struct pollfd pfd = { fd, POLLIN, 0 };
        fflush(stderr);   /* the log so far leaves before the wait */
        int rc = left > 0 ? poll(&pfd, 1, (int)left) : 0;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0) {
            KLOG(" resolve timeout");
            close(fd);
            return 1;
        }
        if (rc < 0) {
            KLOG_SYS("poll error");
            close(fd);
            return -1;
        }
        struct sockaddr_in from;
        socklen_t from_len;
        ssize_t n = recvfrom_retry(fd, recv_buffer, sizeof recv_buffer, &from, &from_len);
        if (n < 0) {
            KLOG_SYS("recv error");
            close(fd);
            return -1;
        }
        if (!from_nameserver(r, &from, from_len) || answer_id(recv_buffer, (int)n) != id)
            continue;
        struct hostent *answer = nullptr;
        if (ares_parse_a_reply(recv_buffer, (int)n, &answer, nullptr, nullptr) != ARES_SUCCESS)
            continue;
        // A stack item made only to reuse the name comparison. It borrows host, so it is never
        // passed to wait_item_destroy.
        wait_item want;
        wait_item_init(&want, r);
        want.host = const_cast<char *>(host);
        bool match = answer->h_addr_list && answer->h_addr_list[0] &&
                     wait_item_search_cmp(&want, answer) == 0;
        // The address has to be copied out before the hostent that holds it is freed.
        if (match)
            memcpy(&out->s_addr, answer->h_addr_list[0], sizeof out->s_addr);
        ares_free_hostent(answer);
        if (!match)
            continue;
        close(fd);
        cache_add(r, host, out->s_addr, now_seconds() + RESOLVER_CACHE_SECONDS);
        return 0;
    }
}

/* ---- datagrams for a host name ---- */

int ksock_dns_sendto(klist *list, int fd, const void *data, int len, const char *host,
                     int port, resolver *r)
{
    ksock *s = ksock_find(list, fd);
    if (!s) {
        KLOG("sock = %d not found!", fd);
        return -1;
    }
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = resolver_lookup(r, host);
    if (sin.sin_addr.s_addr != 0)
        return ksock_sendto(list, fd, data, len, (struct sockaddr *)&sin, sizeof sin);

    send_buf *b = send_buf_new(s, data, len, (struct sockaddr *)&sin, sizeof sin);
    // When resolver_go fails it has not called the callback, so the datagram is still owned here
    // and must be released here.
    if (!b || resolver_go(r, host, b, send_buf_resolv) < 0) {
        send_buf_destroy(b);
        return -1;
    }
    return 0;
}

// Completes a waiting datagram. It owns the send_buf on every path: released when the lookup
// failed or the queue refuses it, otherwise handed to the send queue of its socket.
int send_buf_resolv(int failed, uint32_t ip, void *arg)
{
    auto *b = static_cast<send_buf *>(arg);
    if (failed) {
        send_buf_destroy(b);
        return 0;
    }
    reinterpret_cast<struct sockaddr_in *>(b->addr)->sin_addr.s_addr = ip;
    // The parent is the ksock given to send_buf_new in ksock_dns_sendto; that is how the datagram
    // finds its way back to the socket it was meant for.
    auto *s = static_cast<ksock *>(b->hdr.parent);
    if (klist_push_back(&s->send_queue, b) < 0)
        send_buf_destroy(b);
    return 0;
}
