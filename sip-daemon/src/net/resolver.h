/*
 * resolver - voxua's own DNS resolver for IPv4 A records, fitted to the single poll loop.
 * resolver_start reads the name servers and the fixed host entries once.  resolver_go queues a
 * lookup that the next resolver_run sends on the resolver's socket and that completes through
 * its callback, with an address or, after 60 s, with a failure; answers are cached for an hour.
 * An answer counts only when it comes from a configured name server, carries the identifier of
 * a query still waiting and names the host asked for, so a stranger cannot plant addresses.
 * resolver_instant_go blocks the whole daemon for up to its wait: use it only where the caller
 * cannot go on without the address.
 */
#pragma once

#include <cstdint>
#include <netinet/in.h>

#include "runtime/klist.h"
#include "runtime/obj.h"

struct hostent;
struct ksock;

constexpr int RESOLVER_MAX_NAMESERVERS = 10;
constexpr int RESOLVER_DNS_PORT = 53;
constexpr int RESOLVER_LINE_MAX = 99;          /* longest line taken from either file, newline included */
constexpr int RESOLVER_CACHE_SECONDS = 3600;   /* an answer's life in the cache */
constexpr int RESOLVER_WAIT_SECONDS = 60;      /* queries are never repeated: a lost answer ends here */

/* failed 0 with the address (network order), or failed 1 with 0 after the time-out. */
typedef int (*resolver_done_fn)(int failed, uint32_t ip, void *arg);

struct lookup_item {
    obj_header hdr;                /* "lookup_item", parent the resolver */
    int64_t    expires;            /* monotonic seconds; 0 for a hosts-file entry, never dropped */
    char      *host;               /* the name as asked */
    uint32_t   ip;                 /* network order */
};

struct wait_item {
    obj_header       hdr;          /* "wait_item", parent the resolver */
    int64_t          expires;      /* monotonic seconds: creation + RESOLVER_WAIT_SECONDS */
    char            *host;
    void            *arg;          /* handed back to done */
    int              sent;         /* 0 until resolver_run has queued the query */
    uint16_t         query_id;     /* identifier of the query sent; answers must carry it */
    resolver_done_fn done;
};

struct resolver {
    obj_header         hdr;        /* "resolver"; marked heap already by init, never freed */
    int                fd;         /* socket of the asynchronous queries, -1 before start */
    uint32_t           query_id;   /* next query identifier (low 16 bits used) */
    klist              cache;      /* lookup_item, by name */
    klist              waits;      /* wait_item, oldest first */
    struct sockaddr_in nameservers[RESOLVER_MAX_NAMESERVERS];   /* unused slots all zero */
    klist             *socks;      /* socket registry the queries are queued on (the app's) */
};

/* Fills the resolver in place; its query identifiers start at a random value.  0 or -1. */
int resolver_init(resolver *r, void *parent);
resolver *resolver_create(void *parent);
/* Empties the cache and fails the pending lookups (their callbacks run with failed 1, so a
 * datagram waiting on a name is released); the record and its socket stay. */
int resolver_destroy(void *r);

/* Reads the name servers from conf_path and the host entries from hosts_path (both device paths,
 * mapped through devpath) and opens the query socket.  With hosts_path NULL only the name
 * servers are read and no socket is made.  0, or -1 when a file cannot be opened or the socket
 * cannot be made (logged). */
int resolver_start(resolver *r, const char *conf_path, const char *hosts_path);

/* The cached address of host (exact name), or 0.  Expired entries answer until resolver_run
 * drops them. */
uint32_t resolver_lookup(resolver *r, const char *host);
/* Queues a lookup; 0, or -1 when out of memory.  done runs from resolver_run or resolv_recv. */
int resolver_go(resolver *r, const char *host, void *arg, resolver_done_fn done);
/* Blocking lookup of host, waiting at most wait_s seconds in all: 0 with *out set and the
 * answer cached, 1 on time-out, -1 when the socket, poll or receive fails (logged). */
int resolver_instant_go(resolver *r, const char *host, struct in_addr *out, int wait_s);
/* Once per main-loop pass: drops one expired cache entry, fails expired lookups, sends new
 * queries; 0. */
int resolver_run(resolver *r);

/* The handlers of the resolver's socket in the registry (user pointer: the resolver). */
int resolv_send(ksock *s);
int resolv_recv(ksock *s);
int resolv_error(ksock *s);

int lookup_item_init(lookup_item *item, void *parent);
lookup_item *lookup_item_create(void *parent);
int lookup_item_destroy(void *item);
int wait_item_init(wait_item *item, void *parent);
wait_item *wait_item_create(void *parent);
int wait_item_destroy(void *item);

/* By host, as strcmp: 1, -1 or 0 (1 when either is NULL). */
int lookup_item_cmp(void *a, void *b);
/* 0 for an entry that is not permanent and has expired; key ignored. */
int lookup_item_timeout_cmp(void *item, void *key);
/* 0 for a lookup whose time is up; key ignored. */
int wait_item_timeout_cmp(void *item, void *key);
/* 0 when the answer's official name or one of its aliases is the item's host exactly. */
int wait_item_search_cmp(void *item, void *answer);

/* Queues data for host:port (host byte order): at once when the resolver has the name cached,
 * else once it resolves; a name that fails to resolve drops the datagram.  0, or -1 when fd is
 * not registered. */
int ksock_dns_sendto(klist *list, int fd, const void *data, int len, const char *host,
                     int port, resolver *r);
/* The resolver's completion for a datagram waiting on a name. */
int send_buf_resolv(int failed, uint32_t ip, void *arg);
