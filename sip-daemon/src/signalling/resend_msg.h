/*
 * resend_msg - the answers and requests the transport keeps beside the stack.
 * A resend_msg is a 2xx or 180 answer to an INVITE that the send callback stored: its timer
 * (transport_resend) sends it again until the ACK, a CANCEL or its deadline ends it.  A
 * rerecv_msg is an ACK this side sent for a 2xx, sent again when the 2xx comes again, or a
 * copy of an INVITE this side answered, against the same INVITE arriving twice.  Both live in
 * the phone's lists until a received datagram finds them past their deadline.
 * An entry is reached by its timer: destroy it only through its destroy operation, which
 * cancels that timer, or the timer list calls back into freed memory.
 */
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "runtime/obj.h"

struct ksip_message;
struct phone;

constexpr int RESEND_2XX_MS          = 500;     /* a 2xx goes again every 500 ms ... */
constexpr int RESEND_2XX_LIFE_S      = 10;      /* ... for 10 s */
constexpr int RESEND_180_MS          = 60000;   /* a 180 every minute ... */
constexpr int RESEND_180_MARGIN_S    = 10;      /* ... until 10 s before the call stops ringing */
constexpr int RERECV_LIFE_S          = 10;      /* an ACK or an answered INVITE is kept 10 s */

struct resend_msg {
    obj_header     hdr;        /* "resend_msg"; parent the phone */
    ksip_message  *msg;        /* owned: the stored 2xx or 180 */
    char          *host;       /* owned destination host (dotted or a name); may be NULL */
    int32_t        port;
    void          *app;        /* the application record; not owned */
    struct timeval deadline;   /* wall clock: the entry lives until then */
};

struct rerecv_msg {
    obj_header     hdr;        /* "rerecv_msg"; parent the line */
    ksip_message  *msg;        /* owned: an ACK sent, or a copy of an INVITE answered */
    char          *host;       /* owned; NULL for an INVITE copy, which is never sent */
    int32_t        port;
    void          *app;        /* the application record; not owned */
    struct timeval deadline;
};

/* Fill a record in place, everything empty; 0, or -1 for NULL. */
int resend_msg_init(resend_msg *rm, void *parent);
int rerecv_msg_init(rerecv_msg *rm, void *parent);
/* A new empty record, or NULL when out of memory. */
resend_msg *resend_msg_create(void *parent);
rerecv_msg *rerecv_msg_create(void *parent);
/* Free msg and host (and cancel a resend_msg's timer); the record too when made by create.
 * -1 for NULL, else 0. */
int resend_msg_destroy(void *rm);
int rerecv_msg_destroy(void *rm);

/* Fills msg (taken), a copy of host, port, app and the deadline now + life_s; 0, or -1 when
 * the host cannot be copied (msg is then still taken and freed by destroy). */
int resend_msg_fill(resend_msg *rm, ksip_message *msg, const char *host, int port, void *app,
                    int life_s);
int rerecv_msg_fill(rerecv_msg *rm, ksip_message *msg, const char *host, int port, void *app,
                    int life_s);

/* Timer callback of a resend_msg: sends the answer again; 1 to run again, 0 once past the
 * deadline (the entry then stays listed until a purge, an ACK or a CANCEL removes it). */
int transport_resend(void *rm);
/* Sends a stored ACK again (through the cipher or the relay like any datagram); 0. */
int rerecv_send(rerecv_msg *rm);

/* 1 when now is past the deadline. */
int resend_msg_expired(const struct timeval *deadline);

/* klist compares over the phone's resend_list and rerecv_list, as the transport's filters
 * run them: 0 when the entry matches the key.  The ACK compare takes the To and From tags and
 * the CSeq number, the CANCEL compare the From tag and the CSeq number (a missing value never
 * matches); resend_msg_timeout_cmp takes the timer list and cancels a matching entry's timer. */
int resend_msg_ack_cmp(void *entry, void *ack);
int resend_msg_cancel_cmp(void *entry, void *cancel);
int resend_msg_timeout_cmp(void *entry, void *timer);
int rerecv_msg_inv_resp_cmp(void *entry, void *response);
int rerecv_msg_inv_cmp(void *entry, void *invite);
int rerecv_msg_timeout_cmp(void *entry, void *unused);
