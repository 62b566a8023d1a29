/*
 * mgcli - a line's client of the media gateway: a control connection, up to 16 media sessions
 * each with a connection of its own, and the operations table through which everything else
 * reaches it.  Callers use only the table (line->mgcli->ops->...), so another back end or a
 * test gateway plugs in by giving its own table.
 * Every request waits for the gateway's reply: a slow gateway stalls the whole daemon.
 */
#pragma once

#include <cstdint>

#include "runtime/ksock.h"

struct channel_info;
struct media_gateway_info;
struct mgcli;

constexpr int MGCLI_MAX_SESSIONS = 16;
constexpr int MGCLI_MAX_CHANNELS = 16;
constexpr int MGCLI_DEFAULT_PORT = 6221;

struct mg_session_info {
    int32_t       id;                              /* 0..15, the slot index */
    int32_t       count;                           /* channels, 0..16 */
    channel_info *channels[MGCLI_MAX_CHANNELS];    /* packed from 0, in opening order */
};

struct mgcli_session {
    mgcli           *client;
    int              fd;                           /* the session's own connection */
    int32_t          value;                        /* given at creation (callers give 0) */
    mg_session_info *info;                         /* owned */
};

/* An event injected into a channel; the phone sends type 6, a DTMF digit. */
struct mg_event {
    int32_t        type;                           /* only the low byte travels */
    int32_t        session;
    int32_t        channel;
    uint16_t       len;
    const uint8_t *data;                           /* type 6: payload type, digit */
};

struct mgcli_ops {
    void                (*release)(mgcli *c);                                  /* frees the client */
    int                 (*getopt)(mgcli *c, int option, void *value);          /* -1 */
    int                 (*setopt)(mgcli *c, int option, void *value);          /* -1 */
    int                 (*query)(mgcli *c, int what, void *value);             /* 0 */
    media_gateway_info *(*getinfo)(mgcli *c);                                  /* not a copy */
    int                 (*create_session)(mgcli *c, int value);                /* id or -1 */
    int                 (*close_session)(mgcli *c, int session);
    mg_session_info    *(*get_session_info)(mgcli *c, int session);
    int                 (*open_channel)(mgcli *c, int session, channel_info *info, int unused);
    int                 (*close_channel)(mgcli *c, int session, int channel);
    channel_info       *(*get_channel_info)(mgcli *c, int session, int channel); /* not a copy */
    int                 (*set_channel_info)(mgcli *c, int session, int channel, channel_info *info);
    int                 (*set_channel_enable)(mgcli *c, int session, int channel, int on);
    int                 (*send_event)(mgcli *c, mg_event *ev);
    int                 (*set_session_attr)(mgcli *c, int session, const char *name, const char *value);
};

struct mgcli {
    const mgcli_ops    *ops;
    int                 fd;                                /* control connection; 0 until made */
    char               *addr;                              /* the gateway address text */
    media_gateway_info *info;                              /* read at creation, owned */
    mgcli_session      *sessions[MGCLI_MAX_SESSIONS];      /* index = session id */
};

/* A client connected to the gateway at addr ("unix:path", "tcp:a.b.c.d[:port]", a path, or a
 * dotted address), with its description read; NULL on failure. */
mgcli *create_mgcli(const char *addr);
int    mgcli_init(mgcli *c, const char *addr);
int    mgcli_connect(const char *addr);

/* The handlers of a line's watch connection: it only notices the gateway going away. */
int mg_trans_send(ksock *s);
int mg_trans_recv(ksock *s);
int mg_trans_error(ksock *s);
