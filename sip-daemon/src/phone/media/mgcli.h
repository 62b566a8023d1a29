/*
 * mgcli - a line's client of the media gateway: a control connection, up to 16 media sessions
 * each with a connection of its own, and the operations table through which everything else
 * reaches it.  Callers use only the table (line->mgcli->ops->...), so another back end or a
 * test gateway plugs in by giving its own table.
 * Packets are a 2-byte length, least significant byte first, then the body: a code byte and
 * its fields.  Every request waits for its reply on the same connection, at most
 * MGCLI_REPLY_WAIT_MS: a gateway that does not answer in time costs that connection (a late
 * reply would be read as the next request's).  A session whose connection is lost that way
 * keeps its slot, empty and refusing every request, until its owner closes it, so its id is
 * not handed to another call meanwhile.
 */
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "agent/mg_client.h"
#include "runtime/ksock.h"

struct channel_info;
struct media_gateway_info;
struct mgcli;

constexpr int MGCLI_MAX_CHANNELS = 16;
constexpr int MGCLI_DEFAULT_PORT = 6221;
constexpr int MGCLI_REPLY_WAIT_MS = 2000;        /* per reply, and per TCP connect */
constexpr int MGCLI_REQUEST_BYTES = 256;         /* a request body, code included */
constexpr int MGCLI_INFO_REPLY_BYTES = 1024;     /* the reply to MG_GET_INFO, code included */
constexpr int MGCLI_REPLY_BYTES = 256;           /* every other reply; longer ones are cut */
constexpr int MGCLI_EVENT_DATA = 248;            /* MGCLI_REQUEST_BYTES - code, type, id, length */
constexpr int MGCLI_ATTR_TEXT = 253;             /* name + value of a session attribute */
constexpr int MGCLI_UNIX_PATH = 107;             /* longest path a Unix socket address holds */

/* Request codes; the reply to each is the code plus one, any other reply an error text. */
enum {
    MG_GET_INFO = 1,           /* control connection: the gateway's description */
    MG_OPEN_CHANNEL = 3,
    MG_SET_CHANNEL_INFO = 5,
    MG_SET_CHANNEL_ENABLE = 7,
    MG_CLOSE_CHANNEL = 9,
    MG_SEND_EVENT = 13,
    MG_SET_SESSION_ATTR = 15,
};

constexpr int MG_EVENT_DTMF = 6;                 /* data: telephone-event payload type, digit */

struct mg_session_info {
    int32_t       id;                              /* 0..15, the slot index */
    int32_t       count;                           /* channels, 0..16 */
    channel_info *channels[MGCLI_MAX_CHANNELS];    /* packed from 0, in opening order */
};

struct mgcli_session {
    mgcli           *client;
    int              fd;                           /* the session's own connection; -1 once
                                                      lost (no reply in time) */
    int32_t          value;                        /* given at creation (callers give 0) */
    mg_session_info *info;                         /* owned */
};

/* An event injected into a channel; the phone sends type 6, a DTMF digit. */
struct mg_event {
    int32_t        type;                           /* only the low byte travels */
    int32_t        session;
    int32_t        channel;
    uint16_t       len;                            /* at most MGCLI_EVENT_DATA */
    const uint8_t *data;                           /* type 6: payload type, digit */
};

/* A gateway address in one of the client's forms, ready to connect to. */
struct mgcli_addr {
    int                family;                             /* AF_UNIX or AF_INET */
    struct sockaddr_un un;                                 /* AF_UNIX: the path on this host */
    struct sockaddr_in in;                                 /* AF_INET */
};

/* A client connected to the gateway at addr, with its description read; NULL on failure (the
 * half-made client is released). */
mgcli *create_mgcli(const char *addr);
/* Connects the control connection and reads the gateway's description into c; 0 or -1 (the
 * connection is closed again). */
int    mgcli_init(mgcli *c, const char *addr);

/* The address forms: "unix:" and a path; "tcp:" and a dotted IPv4 address with an optional
 * ":port"; any other text with a '/' is a path; anything else a dotted address[:port].  The
 * port defaults to 6221.  Paths are device paths, mapped under DEVICE_ROOT here; a path longer
 * than a Unix socket address holds is refused.  0, or -1 for a text in none of the forms. */
int mgcli_parse_addr(const char *text, mgcli_addr *out);
/* Exactly four decimal numbers 0..255 separated by '.', then the end or ':' and a decimal
 * port (its low 16 bits; nothing after ':' is port 0).  0 or -1. */
int mgcli_parse_tcp_addr(const char *text, struct sockaddr_in *out);
/* A stream connection to the gateway at addr; the descriptor or -1 (logged). */
int mgcli_connect(const char *addr);
/* A TCP connection to a dotted address[:port]; the descriptor or -1. */
int mgcli_tcp_connect_addr(const char *text);
/* Connects fd (a new Unix stream socket when fd < 0) to a host path; fd or -1.  A socket this
 * made is closed again on failure. */
int unix_connect(int fd, const char *path);
/* Connects fd (a new TCP socket when fd < 0) to an IPv4 address, lingering 5 s on close and
 * waiting at most MGCLI_REPLY_WAIT_MS for the connection; fd or -1 (no log for a family other
 * than IPv4).  A socket this made is closed again on failure. */
int tcp_connect(int fd, const struct sockaddr_in *sa, socklen_t len);

/* Sends the length and the body; len, or -1 (logged).  Never raises SIGPIPE. */
int mgcli_send_packet(int fd, const void *body, int len);
/* Receives one packet; its body length, cut to cap (a longer body is read whole and its tail
 * dropped), or -1 on end of connection, an error, or no packet within the reply wait (errno
 * ETIMEDOUT then).  The connection is left as it is. */
int mgcli_recv_packet(int fd, void *buf, int cap);
/* The bound on each reply wait, for tests of a slow gateway; <= 0 puts MGCLI_REPLY_WAIT_MS
 * back. */
void mgcli_set_reply_wait(int ms);

/* The handlers of a line's watch connection: it only notices the gateway going away (end of
 * connection or an error), then closes it, sets the line's mg_fd to -1 and arms
 * line_connect_mg_timer in 1000 ms.  s->user is the line. */
int mg_trans_send(ksock *s);
int mg_trans_recv(ksock *s);
int mg_trans_error(ksock *s);
