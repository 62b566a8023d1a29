/*
 * mg_client - what a line holds of its media gateway client: the client record and its
 * operations table.  Callers use only the table (line->mgcli->ops->...); the client code,
 * and every table that fills it in, belong to the phone's media (phone/media/mgcli.h).
 */
#pragma once

#include <cstdint>

struct channel_info;
struct media_gateway_info;
struct mg_event;
struct mg_session_info;
struct mgcli_session;

constexpr int MGCLI_MAX_SESSIONS = 16;

struct mgcli;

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
    int                 fd;                                /* control connection; -1 until made */
    char               *addr;                              /* the gateway address text */
    media_gateway_info *info;                              /* read at creation, owned */
    mgcli_session      *sessions[MGCLI_MAX_SESSIONS];      /* index = session id */
};
