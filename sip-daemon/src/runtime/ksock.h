/*
 * ksock - the registry of every descriptor voxua waits on, and its poll loop.
 * Senders never write to a socket: they queue a copy of the datagram (ksock_send,
 * ksock_sendto, or through the resolver) and the socket's writable callback, which its owner supplies, sends one
 * queued datagram each time poll reports the socket writable.  ksock_run is one poll pass.
 * To drop a socket from inside a callback, set its fd to -1 and let the next pass remove it:
 * unregistering from a callback would free the record the pass is walking.
 */
#pragma once

#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

#include "runtime/klist.h"
#include "runtime/obj.h"

struct ksock;
typedef int (*ksock_fn)(ksock *s);

struct send_buf {
    obj_header       hdr;          /* "send_buf", parent the ksock whose queue holds it */
    uint8_t         *buf;          /* private copy of the datagram */
    int32_t          len;
    struct sockaddr *addr;         /* private copy of the destination; NULL when connected */
    int32_t          addr_len;
};

struct recv_buf {                  /* kept for the record layout; nothing fills it */
    obj_header       hdr;          /* "recv_buf" */
    uint8_t         *buf;
    int32_t          len;
    struct sockaddr *addr;
    int32_t          addr_len;
};

struct ksock {
    obj_header     hdr;            /* "ksock"; parent NULL when made by ksock_register */
    int            fd;             /* -1 set by the owner: the next pass drops the socket */
    klist          recv_queue;     /* recv_buf, never filled */
    klist          send_queue;     /* send_buf waiting for POLLOUT, oldest first */
    ksock_fn       on_writable;
    ksock_fn       on_readable;
    ksock_fn       on_error;       /* error or hang-up */
    void          *user;           /* the owner's context */
    struct pollfd *pollfd;         /* this pass's poll entry; NULL outside ksock_run */
};

int ksock_init(ksock *s, void *parent);
ksock *ksock_create(void *parent);
/* Destroys both queues with what is still in them; the descriptor stays open. */
int ksock_destroy(void *s);
/* fd order: 1, -1 or 0. */
int ksock_cmp(void *a, void *b);

int send_buf_init(send_buf *b, void *parent);
send_buf *send_buf_create(void *parent);
int send_buf_destroy(void *b);
/* The socket registered with fd, or NULL. */
ksock *ksock_find(klist *list, int fd);
/* A queueable copy of data and of addr (NULL when connected), parented to s; NULL on memory. */
send_buf *send_buf_new(ksock *s, const void *data, int len, const struct sockaddr *addr,
                       int addr_len);
int recv_buf_init(recv_buf *b, void *parent);
recv_buf *recv_buf_create(void *parent);
int recv_buf_destroy(void *b);

/* Adds a socket to the registry in fd order; 0 (an insert failure is only logged). */
int ksock_register(klist *list, int fd, ksock_fn on_writable, ksock_fn on_readable,
                   ksock_fn on_error, void *user);
/* Destroys the first socket with this fd; 0.  Not from inside a callback (see above). */
int ksock_unregister(klist *list, int fd);

/* Queue a copy of data, without or with a destination; -1 when fd is not registered. */
int ksock_send(klist *list, int fd, const void *data, int len);
int ksock_sendto(klist *list, int fd, const void *data, int len,
                 const struct sockaddr *addr, int addr_len);
/* One poll pass over the registry (timeout in ms, -1 for none) and its callbacks; 0, or -1 when
 * poll fails (no callback runs then). */
int ksock_run(klist *list, int timeout);
