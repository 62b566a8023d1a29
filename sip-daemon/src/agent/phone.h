/*
 * phone - voxua's one SIP user agent: the stack instance, the groups of lines and accounts,
 * the server and contact addresses, the SIP socket, the optional relay and the stored answers
 * and requests of the transport.
 * The record sits inside the application record and is configured once at start-up, in this
 * order: phone_init, phone_set_links, phone_set_config (or phone_set_config_from_syscfg),
 * phone_set_addr until it stops returning -1, phone_create_socket, phone_set_timer.
 * Code below the application reaches the application's timer list, socket registry, resolver
 * and the transport's socket handlers only through `links`; the SIP callbacks reach the phone
 * through the stack instance, whose application context is the phone.
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <netinet/in.h>

#include "runtime/klist.h"
#include "runtime/ksock.h"
#include "runtime/obj.h"

struct ksip;
struct ktimer;
struct resolver;
struct relay_sock;
struct cmd_config;

constexpr int PHONE_DEFAULT_PORT         = 5060;
constexpr int PHONE_MAX_FORWARDS         = 30;
constexpr int PHONE_STUN_PORT            = 3478;
constexpr int PHONE_STUN_FIRST_MS        = 3000;    /* until the first STUN answer */
constexpr int PHONE_STUN_MS              = 30000;   /* afterwards (re-armed by the transport) */
constexpr int PHONE_RELAY_KEEPALIVE_MS   = 30000;
constexpr int PHONE_RESOLVE_WAIT_S       = 10;      /* blocking lookup of the server at start */
constexpr int PHONE_PATH_MAX             = 128;     /* a formatted UI or gateway path + NUL */
constexpr int PHONE_SIP_PRIORITY         = 6;       /* SO_PRIORITY of the SIP socket */
constexpr int PHONE_PROBE_PRIORITY       = 7;       /* of the address probe */

constexpr const char *PHONE_DEFAULT_MG_FORMAT     = "/tmp/mg%d";
constexpr const char *PHONE_DEFAULT_UI_FORMAT     = "/tmp/.vopui%d";
constexpr const char *PHONE_UI_CLI_FORMAT         = "/tmp/.vopui_cli%d";

/* What start-up hands down from the application record. */
struct phone_links {
    ktimer          *timer;            /* the application's timer list */
    klist           *socks;            /* the socket registry */
    struct resolver *resolver;
    ksock_fn         transport_send;   /* the SIP socket's handlers */
    ksock_fn         transport_recv;
    ksock_fn         transport_error;
    klist_destroy_fn resend_destroy;   /* item destroy of resend_list and rerecv_list; */
    klist_destroy_fn rerecv_destroy;   /*   NULL keeps resend_msg_destroy, rerecv_msg_destroy */
};

struct phone {
    obj_header         hdr;            /* "phone"; parent the application record */
    struct ksip       *ksip;           /* the stack instance, made by phone_init */
    klist              trans_list;     /* finished transactions, oldest first */
    klist              group_list;     /* group */
    int32_t            line_count;     /* lines made by phone_set_config */
    struct sockaddr_in server_addr;    /* SIP server or outbound proxy, from phone_set_addr */
    struct sockaddr_in local_addr;     /* the device's address and SIP port */
    int32_t            sock;           /* the SIP socket (the relay's data socket with a relay) */
    relay_sock        *relay;          /* bound at start-up, or NULL */
    char              *registrar;      /* host[:port], or NULL */
    char              *home_domain;
    char              *proxy;          /* host[:port], or NULL */
    char              *contact_addr;   /* dotted address[:port] for Via and Contact */
    int32_t            contact_port;   /* its port: the relay's or STUN's mapping; 0 unset */
    char              *stun_server;    /* host[:port]; NULL: no STUN */
    char              *outbound_proxy; /* first choice of phone_set_addr */
    int32_t            local_port;     /* SIP port, default 5060 */
    int32_t            portfwd;        /* 1: contact_addr was configured and stays */
    int32_t            max_forwards;   /* 30 */
    int32_t            mwi;            /* non-zero: subscribe to message summaries */
    time_t             last_traffic;   /* s, last SIP datagram sent or received */
    char              *user_agent;     /* upper case; NULL: the built-in names */
    klist              resend_list;    /* resend_msg: answers the transport sends again */
    klist              rerecv_list;    /* rerecv_msg: kept 10 s against duplicates */
    uint8_t            stun_id[16];    /* transaction id of the last Binding Request sent */
    int32_t            stun_asked;     /* 1 once a Binding Request has been queued */
    const void        *recv_msg;       /* the message parsed from the last datagram read, */
    struct sockaddr_in recv_from;      /*   and its sender: the transport reads one datagram
                                          per pass and the stack runs it on the next, so a
                                          callback knows who sent its message */
    phone_links        links;          /* set by phone_set_links */
};

/* Fills the phone in place, makes the stack instance and registers its callbacks; 0, or -1
 * when the stack cannot be made. */
int phone_init(phone *p, void *app);
/* A phone on the heap; out of memory ends the process (exit status 255). */
phone *phone_create(void *app);
/* Releases the groups, texts, message lists, any transaction still held by the stack and the
 * stack itself; frees the record when phone_create made it.  -1 for NULL, else 0. */
int phone_destroy(void *p);
/* What phone_init registers on each new stack: start-up names the callbacks of the level
 * that handles what comes in.  Without one a new stack has no callbacks. */
void phone_set_stack_setup(int (*setup)(phone *p));
/* Hands down the application's services; 0. */
int phone_set_links(phone *p, const phone_links *links);

/* Turns every letter of text into upper case in place. */
void agent_toupper(char *text);
/* Replaces an owned text field by a copy of value (NULL clears it). */
void phone_set_text(char **field, const char *value);


/* Settles server_addr, local_addr and (unless configured) contact_addr; 0, -1 when it may work
 * later (name not resolved, socket error), -2 when no server is configured at all. */
int phone_set_addr(phone *p, resolver *r);

/* Notes SIP traffic now: the transport calls it for every datagram received, and for every
 * one sent while no STUN server is in use. */
void phone_keepalive(phone *p);

/* Timer callbacks; each returns 1 (runs again), except phone_relay, which ends the process
 * when the relay is lost. */
int phone_check_keepalive(void *p);
int phone_stun(void *p);
int phone_relay(void *p);

/* Item destroy of trans_list: does nothing, since only phone_trans_remove frees them; 0. */
int trans_destroy(void *tr);
