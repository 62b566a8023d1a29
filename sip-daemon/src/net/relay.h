/*
 * relay - the SOCKS5 relay client: all SIP traffic through a UDP association of a relay
 * server, with username/password authentication or the private method 0xC5, whose session key
 * also scrambles every relayed data byte, and a keep-alive of its own.
 * relay_bind runs the whole exchange and blocks for up to `timeout` seconds per step, so it is
 * for start-up only; sending, receiving and the keep-alive never wait.  The scrambling is
 * obfuscation that the relay expects, not protection.  Every failure leaves its reason in
 * last_error (a system error number, or the relay's REP code).
 */
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

constexpr int RELAY_TYPE_STREAM = 1;      /* SOCK_STREAM: CONNECT or BIND */
constexpr int RELAY_TYPE_DGRAM  = 2;      /* SOCK_DGRAM: UDP ASSOCIATE */

constexpr int RELAY_CMD_CONNECT       = 1;
constexpr int RELAY_CMD_BIND          = 2;
constexpr int RELAY_CMD_UDP_ASSOCIATE = 3;

constexpr int RELAY_OPT_TIMEOUT        = 1;
constexpr int RELAY_OPT_NOOP           = 2;
constexpr int RELAY_OPT_SERVER         = 3;
constexpr int RELAY_OPT_USER           = 4;
constexpr int RELAY_OPT_PASSWORD       = 5;
constexpr int RELAY_OPT_PRIVATE_METHOD = 6;

constexpr int RELAY_STATE_BOUND = 4;
constexpr int RELAY_DEFAULT_TIMEOUT = 20;         /* seconds */
constexpr int RELAY_HEADER_LEN = 10;              /* of a relayed datagram, request and reply */
constexpr int RELAY_BUF_LEN = 1024;
constexpr int RELAY_MAX_MISSED_KEEPALIVES = 5;    /* the sixth unanswered one loses the relay */
constexpr unsigned char RELAY_PRIVATE_METHOD = 0xC5;

struct relay_sock {
    int                family;
    int                type;
    int                protocol;
    int                data_fd;          /* relayed datagrams (stream: the relay connection) */
    int                ctrl_fd;          /* datagram: the control connection; -1 until opened */
    int                timeout;          /* seconds per connect and exchange; <= 0 no limit */
    int                cmd;
    int                listening;
    struct sockaddr_in server;
    char              *user;
    char              *password;
    int                last_error;
    int                state;            /* 0, or RELAY_STATE_BOUND */
    int                keepalive_count;  /* sent since the last acknowledgement */
    struct sockaddr_in bound_addr;
    struct sockaddr_in udp_relay_addr;   /* where every datagram goes */
    unsigned char      buf[RELAY_BUF_LEN];
    int                private_method;
    uint32_t           key;              /* session key of the private method; 0 until then */
};

relay_sock *relay_socket(int family, int type, int protocol);
int  relay_setopt(relay_sock *r, int option, const void *value);
int  relay_bind(relay_sock *r, struct sockaddr_in *addr, socklen_t len);
int  relay_connect(relay_sock *r, const struct sockaddr_in *addr, socklen_t len);
int  relay_listen(relay_sock *r, int backlog);
int  relay_do_cmd(relay_sock *r, const struct sockaddr_in *addr, socklen_t len);
ssize_t relay_sendto(relay_sock *r, const void *data, size_t len, int flags,
                     const struct sockaddr_in *to, socklen_t tolen);
ssize_t relay_recvfrom(relay_sock *r, void *buf, size_t size, int flags,
                       struct sockaddr_in *from, socklen_t *fromlen);
ssize_t relay_send(relay_sock *r, const void *data, size_t len, int flags);
ssize_t relay_recv(relay_sock *r, void *buf, size_t size, int flags);
int  relay_keepalive(relay_sock *r);
int  relay_getsockname(relay_sock *r, struct sockaddr_in *addr, socklen_t *len);
void relay_close(relay_sock *r);
void _relay_close(relay_sock *r);
int  relay_get_last_error(const relay_sock *r);
int  relay_get_state(const relay_sock *r);
int  relay_get_sock(const relay_sock *r);
int  relay_socket_no(const relay_sock *r);
void relay_set_sock(relay_sock *r, int fd);

/* The private authentication packet into buf; its length, or -1. */
int  relay_zov_auth(relay_sock *r, unsigned char *buf, int size);

/* Connects fd within `seconds`; 0 or an error number (110 on time-out). */
int  timed_connect(int fd, const struct sockaddr *addr, socklen_t len, int seconds);
/* Move exactly n bytes within `seconds` (<= 0: no limit); 0 or an error number. */
int  recvn(int fd, void *buf, size_t n, int seconds);
int  sendn(int fd, const void *buf, size_t n, int seconds);

/* ---- the relay list of start-up: "host[:port],host[:port],..." tried in order */

/* Cuts the next entry off *cursor (consumed in place) and resolves it into addr, whose port
 * is kept when the entry has none.  1 with addr filled, -1 for a name that does not resolve,
 * 0 when the list is exhausted. */
int  get_next_relay_server_addr(char **cursor, struct sockaddr_in *addr);

constexpr int RELAY_ATTEMPTS_PER_SERVER = 5;

/* Tries every entry of `list` up to five times (a time-out moves on at once) and returns the
 * first relay that binds, or NULL when none does. */
relay_sock *relay_select(const char *list, int default_port, const char *user,
                         const char *password, int private_method);
