/*
 * call - one SIP call of a line: its dialog, its transactions, the SDP offer and answer, the
 * account and number it uses, the gateway session and channel of its voice, and the caller
 * identity texts.
 * A call owns its dialog, both SDPs, its cached authorizations and challenges and its texts;
 * it does not own the account, the number, the transactions or inv_msg.  call_destroy neither
 * closes the media session nor unlinks the call: close the media first and take the call off
 * the line (its `call` or its `pending_calls`) yourself.
 */
#pragma once

#include <cstdint>
#include <ctime>

#include "runtime/obj.h"

struct alias;
struct contact;
struct line;
struct channel_info;
struct ksip_dialog;
struct ksip_transaction;
struct ksip_message;
struct ksip_authorization;
struct ksip_www_authenticate;
struct sdp_message;

/* Values of pending. */
enum { CALL_NOT_PENDING = 0, CALL_WAITING = 1, CALL_HELD = 2, CALL_IN_CONF = 4 };

constexpr int CALL_MG_CHANNEL = 1;   /* the one gateway channel of a call */
/* session of a call whose gateway client was replaced (the gateway reconnected): the id was
 * the old client's, and the new one hands it out again, so it names nothing of this call's. */
constexpr int CALL_MG_SESSION_LOST = -2;

struct call {
    obj_header          hdr;               /* "call"; parent the line */
    ksip_dialog        *dialog;            /* owned, or NULL until the dialog exists */
    ksip_transaction   *inv_trans;         /* client (outgoing) or server (incoming) INVITE */
    ksip_transaction   *reinv_trans;       /* client transaction of the last re-INVITE sent */
    ksip_message       *inv_msg;           /* the INVITE sent (its transaction's); not owned */
    sdp_message        *remote_sdp;        /* the peer's last SDP */
    sdp_message        *local_sdp;         /* our last offer or answer */
    ksip_authorization *auth;              /* last Authorization sent after a 401 */
    ksip_authorization *proxy_auth;        /* last Proxy-Authorization sent after a 407 */
    ksip_www_authenticate *www_challenge;  /* the 401 challenge, answered afresh by every
                                              later request of the call (signalling/auth.h) */
    ksip_www_authenticate *proxy_challenge;/* the 407 challenge, the same */
    uint32_t            www_nc;            /* nonce count last sent with www_challenge */
    uint32_t            proxy_nc;          /* the same for proxy_challenge */
    struct alias       *alias;             /* the account; not owned */
    struct contact     *contact;           /* the number; not owned, its i_call counts us */
    int32_t             session;           /* gateway session: 0 new, id while open, -1 closed,
                                              CALL_MG_SESSION_LOST */
    int32_t             channel;           /* gateway channel: CALL_MG_CHANNEL once opened */
    int32_t             dtmf_pt;           /* telephone-event payload type (gi_dtmf_pt) */
    int32_t             ptime;             /* ms its bodies announce, <= 0 none: the peer's
                                              offer sets it; an outgoing call starts from
                                              gi_ptime (phone_invite) */
    int32_t             pending;           /* CALL_NOT_PENDING, _WAITING, _HELD, _IN_CONF */
    time_t              start_time;        /* s, when connected */
    time_t              end_time;          /* s, when ended */
    int32_t             auth_retry;        /* credential retries of the INVITE */
    int32_t             i_sdp_flag;        /* 1: the received INVITE carried the offer */
    int32_t             early_media;       /* 1: channel configured from a 183 */
    int32_t             t38;               /* 1: a T.38 body was built, channel not yet T.38 */
    int32_t             dtmf_type;         /* DTMF method the peer asked for, 2 relay, 0 none */
    int32_t             vos_key;           /* call reference of the VOS2000 cipher */
    int32_t             ack_cseq;          /* CSeq of the ACK; 0: the dialog's local CSeq */
    char               *rpid_number;       /* number of a Remote-Party-ID */
    char               *asserted_user;     /* user part of a P-Asserted-Identity */
    char               *asserted_name;     /* its quoted display name */
    char               *forward_info;      /* forwarding text shown in gateway mode */
    uint8_t             hold_reinvite;     /* 1: the outstanding re-INVITE holds the call */
    uint8_t             reinvite_pending;  /* 1: our re-INVITE awaits its final answer */
    uint8_t             reinvite_queued;   /* 1 + the kind asked for while ours was unanswered */
};

/* Fills a call in place (dtmf_pt from gi_dtmf_pt, everything else 0); 0. */
int call_init(call *c, void *line);
/* A new call under the line, which is told "T_OB_DTMF 0"; NULL when out of memory.  The call
 * is not attached to the line. */
call *call_create(line *l);
/* See the top of the file; -1 for NULL. */
int call_destroy(void *c);

/* Compares over calls (0 = match). */
int call_cmp(void *a, void *b);                     /* Call-IDs in byte order; 0 when either is NULL */
int call_simple_cmp(void *c, void *key);            /* the very call */
int call_contact_cmp(void *c, void *number);        /* uses that contact */
int call_search_inv_trans_cmp(void *c, void *tr);   /* inv_trans is tr */
int call_search_reinv_trans_cmp(void *c, void *tr); /* reinv_trans is tr */
int call_dialog_uas_cmp(void *c, void *request);    /* its dialog matches the request */
int call_dialog_uac_cmp(void *c, void *response);   /* its dialog matches the response */
/* 0 when the call's dialog is the one a Replaces value names (whole Call-ID, to-tag our local
 * tag, from-tag the peer's), else 1. */
int call_replaces_cmp(void *c, void *text);
