/*
 * dnssrv - blocking DNS SRV lookup of a SIP server over UDP.
 * getsrvadr asks for "_sip._udp.<domain>", keeps up to 16 targets with their ports and
 * priorities, takes their addresses from A records of the same answer, orders them by priority
 * and returns the best.  It blocks until the name servers of the device's resolv.conf answer or
 * give up, so it belongs to start-up only.  A malformed answer counts as no answer; nothing here
 * ends the process.
 */
#pragma once

#include <cstdint>

constexpr int SRV_RECORD_MAX = 16;
constexpr int SRV_DEFAULT_PORT = 5060;
constexpr int SRV_KIND_SRV = 3;               /* *kind after an address came from SRV records */
constexpr uint32_t SRV_NO_ADDRESS = 0xffffffffu;   /* a target no A record has named yet */

struct srv_record {
    char     *target;          /* SRV target host; NULL for a free entry */
    uint32_t  ip;              /* network order; SRV_NO_ADDRESS until an A record is seen */
    int       port;
    int       priority;        /* lower is better; the weight is not used */
};

/* The best SIP/UDP server of domain: its address (network order), or 0 when none was found.
 * *port gets its port (5060 when none); *kind becomes SRV_KIND_SRV when an address was found. */
uint32_t getsrvadr(const char *domain, int *port, int *kind);

/* The lookup of "<service>.<domain>" over the channel getsrvadr opened; the entry-1 address
 * (and *port), or 0.  The fourth argument is not used. */
uint32_t getsrvaddress(const char *domain, int *port, const char *service, int unused);
uint32_t srv_ares(const char *domain, int *port, const char *service, int unused);

/* The c-ares query callback: fills the table from an SRV answer.  A malformed answer empties
 * the table. */
void cares_callback(void *arg, int status, int timeouts, unsigned char *abuf, int alen);

/* Enters or updates a target (names compared without regard to case); -1 when the table is
 * full or out of memory. */
int add_srv_record(const char *target, int port, uint32_t ip, int priority);
/* Stable order by priority. */
void reorder_record(void);

/* Table entry 1 / 2: 0 with address and port, -1 when the entry is free. */
int get_primary_server(uint32_t *ip, int *port);
int get_secondary_server(uint32_t *ip, int *port);

/* A dotted address directly, else the system's host lookup; 0 when the name does not resolve. */
uint32_t getaddress(const char *name);
/* 1 for four groups of one to three digits joined by three dots, else 0. */
int is_ip(const char *text);
