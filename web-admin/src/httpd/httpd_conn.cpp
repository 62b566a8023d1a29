/*
 * httpd_conn - accepting connections and gathering their requests.
 * Requests are processed one at a time, so reading them one at a time would let any client that
 * is slow to send (or sends nothing) hold every other one.  Instead one poll covers the listener
 * and every connection accepted so far, and each connection's bytes are kept as they come until
 * its request is complete by the reader's own rules (_httpd_scanRequest): the head, and a form
 * body, which httpdReadRequest reads itself.  A connection is then ready, and httpdGetConnection
 * makes the oldest ready one current; its reads come from the gathered bytes and never wait.
 *
 * What a client gets:
 * - silent for HTTPD_READ_WAIT_S, or closed: ready with what came, as one read's wait would end;
 * - head and body not complete within the request time-out (from its accept): closed, unanswered;
 * - when HTTPD_PENDING_MAX are gathered and another comes: the one idle longest is closed.
 *
 * Responses: the current connection's socket does not block.  What the client does not take
 * at once is queued (page output up to HTTPD_OUT_MAX bytes, then the rest of a file), and at
 * the end of the request the connection moves, with its queue, to the sending list: the same
 * poll sends it as the client takes it, and a client that takes nothing within the write
 * time-out is closed alone.  A page that writes more than the queue holds waits, within the
 * write time-out, as a blocking write would; so does a response when the sending list is full.
 *
 * A connection's buffer only grows by reads of HTTPD_IN_BUF_SIZE bytes, and reading stops once
 * the request is complete, so what came behind a head is less than HTTPD_IN_BUF_SIZE bytes: it
 * fits in inBuf, where a page reading a body expects it (_httpd_keepGatheredInBuffer).
 *
 * Sections: the pool; the current connection's gathered input; gathering; httpdGetConnection and
 * httpdEndRequest; responses going out.
 */
#include "httpd/httpd_private.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/ptime.h"

struct httpd_conn {
    int         fd;
    char        addr[HTTPD_ADDR_SIZE];   /* "" when it could not be formed */
    std::string in;                      /* every byte received so far */
    int64_t     acceptedMs;
    int64_t     lastMs;                  /* when bytes last came */
    httpd_scan  scan;
    uint64_t    acceptSeq;               /* breaks ties of lastMs: the older goes first */
    int         ready;                   /* complete: waits to be made current */
    int         writeMs;                 /* the SO_SNDTIMEO it took over from the listener */
    uint64_t    readySeq;                /* ready ones go in the order they became ready */
};

/* What of a response has not gone out yet: page output, then the rest of a file. */
struct httpd_out {
    int         fd;                      /* the connection; -1: none */
    char        addr[HTTPD_ADDR_SIZE];   /* for the log */
    std::string data;                    /* unsent output from dataPos on */
    size_t      dataPos;
    int         file;                    /* -1: no file to follow */
    size_t      fileLeft;                /* its bytes still to send */
    int64_t     lastMs;                  /* when bytes last went, or the response was handed over */
    int         broken;                  /* a write failed or stalled: nothing more goes */
    int         last;                    /* the next write ends the response */
};

struct httpd_pool {
    int          wake[2];                          /* httpdStop writes here */
    httpd_conn  *conns[HTTPD_PENDING_MAX];         /* NULL: a free slot */
    uint64_t     nextSeq;
    /* The current connection's gathered bytes, while it is current. */
    int          heldFd;                           /* -1: none */
    std::string  held;
    size_t       heldPos;
    httpd_out    cur;                              /* the current connection's output */
    httpd_out   *sending[HTTPD_SENDING_MAX];       /* responses going out; NULL: free */
};

static int64_t      request_ms(httpd_server *server);
static int          write_ms(httpd_server *server);
static void         conn_close(httpd_pool *pool, int slot);
static void         conn_take_bytes(httpd_conn *c, const char *data, size_t n, int64_t now);
static void         conn_read(httpd_pool *pool, int slot, int64_t now);
static int          free_slot(httpd_pool *pool);
static int          accept_new(httpd_server *server, int64_t now);
static bool         accept_failed(int err);
static void         expire(httpd_server *server, int64_t now);
static int          next_wait(httpd_server *server, int64_t now);
static int          make_current(httpd_server *server);
static void         drain_wake(httpd_pool *pool);
static void         out_reset(httpd_out *o);
static int          out_pump(httpd_out *o, int64_t now);
static int          out_flush(httpd_out *o, size_t room);
static void         out_close(httpd_out *o);
static int          hand_over(httpd_server *server, int64_t now);
static void         sending_service(httpd_server *server, int slot, int64_t now);
static void         sending_expire(httpd_server *server, int64_t now);

volatile sig_atomic_t _httpd_stopping;

/* The deadline of the one current connection, for _httpd_net_read, which is given only a
 * descriptor.  There is one current connection per server and tests run one server at a time. */
static int     deadline_fd = -1;
static int64_t deadline_ms;
static int64_t deadline_write_ms;
static httpd_out *current_out;      /* the current connection's output, while there is one */

/* ---------------------------------------------------------------- the pool */

int _httpd_poolCreate(httpd_server *server)
{
    httpd_pool *pool = new (std::nothrow) httpd_pool{};
    if (!pool) {
        errno = ENOMEM;
        return -1;
    }
    pool->heldFd = -1;
    out_reset(&pool->cur);
    _httpd_stopping = 0;                       /* a new server serves until it is stopped */
    if (pipe2(pool->wake, O_NONBLOCK | O_CLOEXEC) < 0) {
        delete pool;
        return -1;
    }
    server->pool = pool;
    return 0;
}

void _httpd_poolDestroy(httpd_server *server)
{
    httpd_pool *pool = server->pool;
    if (!pool)
        return;
    for (int i = 0; i < HTTPD_PENDING_MAX; i++)
        conn_close(pool, i);
    for (httpd_out *&o : pool->sending) {
        if (o) {
            out_close(o);
            delete o;
            o = nullptr;
        }
    }
    if (current_out == &pool->cur)
        current_out = nullptr;
    out_close(&pool->cur);
    close(pool->wake[0]);
    close(pool->wake[1]);
    if (deadline_fd == pool->heldFd)
        deadline_fd = -1;
    server->pool = nullptr;
    delete pool;
}

static int64_t request_ms(httpd_server *server)
{
    return server->requestTimeoutMs > 0 ? server->requestTimeoutMs : HTTPD_REQUEST_TIMEOUT_MS;
}

void httpdStop(httpd_server *server)
{
    int err = errno;                           /* a signal handler must leave errno alone */
    server->stopRequested = 1;
    _httpd_stopping = 1;
    if (server->pool && write(server->pool->wake[1], "x", 1) < 0) {
        /* the pipe is full: a wake-up is pending already */
    }
    errno = err;
}

static void drain_wake(httpd_pool *pool)
{
    char buf[64];
    while (read(pool->wake[0], buf, sizeof buf) > 0) {
    }
}

/* ---------------------------------------------------------------- the gathered input */

int _httpd_takeGathered(httpd_server *server, char *buf, int size)
{
    httpd_pool *pool = server->pool;
    if (!pool || pool->heldFd < 0 || pool->heldFd != server->clientFd)
        return -1;
    size_t n = pool->held.size() - pool->heldPos;
    if (n > (size_t)size)
        n = (size_t)size;
    memcpy(buf, pool->held.data() + pool->heldPos, n);
    pool->heldPos += n;
    return (int)n;
}

int _httpd_keepGatheredInBuffer(httpd_server *server)
{
    httpd_pool *pool = server->pool;
    if (!pool || pool->heldFd < 0 || pool->heldFd != server->clientFd)
        return 0;
    size_t rest = pool->held.size() - pool->heldPos;
    if (rest == 0)
        return 0;
    if ((size_t)server->inCount + rest > (size_t)HTTPD_IN_BUF_SIZE)
        return -1;
    memmove(server->inBuf, server->inPos, (size_t)server->inCount);
    memcpy(server->inBuf + server->inCount, pool->held.data() + pool->heldPos, rest);
    server->inCount += (int)rest;
    server->inBuf[server->inCount] = '\0';
    server->inPos = server->inBuf;
    pool->heldPos = pool->held.size();
    return 0;
}

int64_t _httpd_connDeadline(int fd)
{
    return fd >= 0 && fd == deadline_fd ? deadline_ms : -1;
}

int64_t _httpd_connWriteLimit(int fd)
{
    return fd >= 0 && fd == deadline_fd ? deadline_write_ms : -1;
}

static int write_ms(httpd_server *server)
{
    return server->writeTimeoutMs > 0 ? server->writeTimeoutMs : HTTPD_WRITE_TIMEOUT_MS;
}

void _httpd_setListenWriteTimeout(httpd_server *server)
{
    int ms = write_ms(server);
    struct timeval snd = { ms / 1000, (suseconds_t)(ms % 1000) * 1000 };
    if (server->listenFd >= 0)
        setsockopt(server->listenFd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
}

/* ---------------------------------------------------------------- gathering */

static void conn_close(httpd_pool *pool, int slot)
{
    httpd_conn *c = pool->conns[slot];
    if (!c)
        return;
    close(c->fd);
    delete c;
    pool->conns[slot] = nullptr;
}

static void conn_take_bytes(httpd_conn *c, const char *data, size_t n, int64_t now)
{
    try {
        c->in.append(data, n);
    } catch (const std::bad_alloc &) {
        c->scan.done = 1;                      /* no room for more: read what came */
        return;
    }
    c->lastMs = now;
    _httpd_scanRequest(&c->scan, c->in.data(), c->in.size());
}

/* One read of what the connection has sent.  The end of its input, or an error, makes it ready
 * with what came, as a read that returned nothing ends the reader's wait. */
static void conn_read(httpd_pool *pool, int slot, int64_t now)
{
    httpd_conn *c = pool->conns[slot];
    char buf[HTTPD_IN_BUF_SIZE];
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n > 0)
        conn_take_bytes(c, buf, (size_t)n, now);
    if (n <= 0 || c->scan.done) {
        c->ready = 1;
        c->readySeq = pool->nextSeq++;
    }
}

/* A free slot, or the slot of the gathering connection idle longest, which a newcomer may take;
 * -1 when every slot holds a ready request (the newcomers then wait in the listen queue). */
static int free_slot(httpd_pool *pool)
{
    int idlest = -1;
    for (int i = 0; i < HTTPD_PENDING_MAX; i++) {
        httpd_conn *c = pool->conns[i];
        if (!c)
            return i;
        if (c->ready)
            continue;
        httpd_conn *best = idlest >= 0 ? pool->conns[idlest] : nullptr;
        if (!best || c->lastMs < best->lastMs ||
            (c->lastMs == best->lastMs && c->acceptSeq < best->acceptSeq))
            idlest = i;
    }
    return idlest;
}

/* Accepts what the listen queue holds, and reads each newcomer at once: a browser sends its
 * request with the connection, so most are complete here.  A newcomer may push out the
 * connection idle longest: under a flood of idle connections, one that sends its request at
 * once is served, one that sends nothing is closed soonest. */
static int accept_new(httpd_server *server, int64_t now)
{
    httpd_pool *pool = server->pool;
    for (int i = 0; i < HTTPD_PENDING_MAX; i++) {
        int slot = free_slot(pool);
        if (slot < 0)
            return 0;
        struct sockaddr_in peer{};
        socklen_t len = sizeof peer;
        /* Non-blocking: what a client does not take at once waits in its response queue. */
        int fd = accept4(server->listenFd, (struct sockaddr *)&peer, &len,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return accept_failed(errno) ? -1 : 0;
        httpd_conn *c = new (std::nothrow) httpd_conn{};
        if (!c) {
            close(fd);
            return 0;
        }
        conn_close(pool, slot);                /* the idlest, when the slot was taken */
        c->fd = fd;
        c->writeMs = write_ms(server);         /* SO_SNDTIMEO came with it from the listener */
        if (peer.sin_family != AF_INET ||
            !inet_ntop(AF_INET, &peer.sin_addr, c->addr, sizeof c->addr))
            c->addr[0] = '\0';
        c->acceptedMs = c->lastMs = now;
        c->acceptSeq = pool->nextSeq++;
        c->scan.length = -1;
        pool->conns[slot] = c;
        conn_read(pool, slot, now);
    }
    return 0;
}

/* An empty queue, or a connection that went away before it was taken, is no failure. */
static bool accept_failed(int err)
{
    return err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED &&
           err != EPROTO && err != EPERM;
}

/* Silence ends a head as the reader's wait would; the request time-out ends the connection. */
static void expire(httpd_server *server, int64_t now)
{
    httpd_pool *pool = server->pool;
    for (int i = 0; i < HTTPD_PENDING_MAX; i++) {
        httpd_conn *c = pool->conns[i];
        if (!c || c->ready)
            continue;
        if (now - c->acceptedMs >= request_ms(server)) {
            char msg[96];
            snprintf(msg, sizeof msg, "Request not complete within %lld ms; connection closed",
                     (long long)request_ms(server));
            _httpd_writeErrorLogFor(server, c->addr, "error", msg);
            conn_close(pool, i);
        } else if (now - c->lastMs >= HTTPD_READ_WAIT_S * 1000) {
            c->ready = 1;
            c->readySeq = pool->nextSeq++;
        }
    }
}

/* Milliseconds until the next silence or time-out of a gathering connection; -1 for none. */
static int next_wait(httpd_server *server, int64_t now)
{
    int64_t wait = -1;
    for (httpd_conn *c : server->pool->conns) {
        if (!c || c->ready)
            continue;
        int64_t t = c->lastMs + HTTPD_READ_WAIT_S * 1000;
        if (t > c->acceptedMs + request_ms(server))
            t = c->acceptedMs + request_ms(server);
        t -= now;
        if (t < 0)
            t = 0;
        if (wait < 0 || t < wait)
            wait = t;
    }
    for (httpd_out *o : server->pool->sending) {
        if (!o)
            continue;
        int64_t t = o->lastMs + write_ms(server) - now;
        if (t < 0)
            t = 0;
        if (wait < 0 || t < wait)
            wait = t;
    }
    return (int)wait;
}

/* ---------------------------------------------------------------- httpdGetConnection */

/* The oldest ready connection becomes the current one: 1, or 0 when none is ready. */
static int make_current(httpd_server *server)
{
    httpd_pool *pool = server->pool;
    int pick = -1;
    for (int i = 0; i < HTTPD_PENDING_MAX; i++) {
        httpd_conn *c = pool->conns[i];
        if (c && c->ready && (pick < 0 || c->readySeq < pool->conns[pick]->readySeq))
            pick = i;
    }
    if (pick < 0)
        return 0;
    httpd_conn *c = pool->conns[pick];
    pool->conns[pick] = nullptr;
    server->clientFd = c->fd;
    memcpy(server->clientAddr, c->addr, sizeof server->clientAddr);
    server->inCount = 0;
    server->inPos = server->inBuf;
    pool->held.swap(c->in);
    pool->heldPos = 0;
    pool->heldFd = c->fd;
    deadline_fd = c->fd;
    deadline_ms = c->acceptedMs + request_ms(server);
    deadline_write_ms = c->writeMs;
    out_close(&pool->cur);
    out_reset(&pool->cur);
    pool->cur.fd = c->fd;
    memcpy(pool->cur.addr, c->addr, sizeof pool->cur.addr);
    current_out = &pool->cur;
    delete c;
    return 1;
}

int httpdGetConnection(httpd_server *server, struct timeval *timeout)
{
    if (!server->pool && _httpd_poolCreate(server) < 0)
        return -1;
    httpd_pool *pool = server->pool;
    int64_t now = ptime_monotonic_ms();
    int64_t end = timeout ? now + timeout->tv_sec * 1000 + timeout->tv_usec / 1000 : -1;
    for (;;) {
        if (server->stopRequested) {
            errno = EINTR;
            return -1;
        }
        if (make_current(server))
            return 1;

        struct pollfd fds[HTTPD_PENDING_MAX + HTTPD_SENDING_MAX + 2];
        int slot_of[HTTPD_PENDING_MAX + HTTPD_SENDING_MAX + 2];
        int n = 0;
        fds[n++] = { pool->wake[0], POLLIN, 0 };
        fds[n++] = { server->listenFd, POLLIN, 0 };    /* every slot is free or gathering here */
        for (int i = 0; i < HTTPD_PENDING_MAX; i++) {
            if (pool->conns[i]) {
                slot_of[n] = i;
                fds[n++] = { pool->conns[i]->fd, POLLIN, 0 };
            }
        }
        int gathered_end = n;
        for (int i = 0; i < HTTPD_SENDING_MAX; i++) {
            if (pool->sending[i]) {
                slot_of[n] = i;
                fds[n++] = { pool->sending[i]->fd, POLLOUT, 0 };
            }
        }
        int wait = next_wait(server, now);
        if (wait != 0)
            _httpd_flushLogs();                        /* lines are out before any wait */
        bool caller_wait = false;
        if (end >= 0 && (wait < 0 || end - now <= wait)) {
            wait = end - now > 0 ? (int)(end - now) : 0;
            caller_wait = true;
        }
        int ready = poll(fds, (nfds_t)n, wait);
        now = ptime_monotonic_ms();
        if (ready < 0) {
            if (errno == EINTR)
                continue;                              /* httpdStop is seen at the top */
            return -1;
        }
        if (fds[0].revents)
            drain_wake(pool);
        for (int k = 2; k < gathered_end; k++) {
            if (fds[k].revents && pool->conns[slot_of[k]])
                conn_read(pool, slot_of[k], now);
        }
        for (int k = gathered_end; k < n; k++) {
            if (fds[k].revents && pool->sending[slot_of[k]])
                sending_service(server, slot_of[k], now);
        }
        if (fds[1].revents && accept_new(server, now) < 0)
            return -1;
        expire(server, now);
        sending_expire(server, now);
        if (make_current(server))
            return 1;
        if (end >= 0 && ((ready == 0 && caller_wait) || now >= end))
            return 0;
    }
}

void httpdEndRequest(httpd_server *server)
{
    _httpd_freeVariables(server);
    _httpd_flushLogs();
    if (server->clientFd >= 0) {
        if (!hand_over(server, ptime_monotonic_ms())) {
            shutdown(server->clientFd, SHUT_RDWR);
            close(server->clientFd);
        }
        if (deadline_fd == server->clientFd)
            deadline_fd = -1;
        if (server->pool && server->pool->heldFd == server->clientFd)
            server->pool->heldFd = -1;
        server->clientFd = -1;
    }
    if (server->pool) {
        std::string().swap(server->pool->held);
        server->pool->heldPos = 0;
    }
    server->request = httpd_request{};
    server->response = httpd_response{};
}

/* ---------------------------------------------------------------- responses going out */

static void out_reset(httpd_out *o)
{
    o->fd = -1;
    o->addr[0] = '\0';
    std::string().swap(o->data);
    o->dataPos = 0;
    o->file = -1;
    o->fileLeft = 0;
    o->lastMs = 0;
    o->broken = 0;
    o->last = 0;
}

/* Closes the file and forgets what was not sent; the connection is the caller's. */
static void out_close(httpd_out *o)
{
    if (o->file >= 0)
        close(o->file);
    int fd = o->fd;
    out_reset(o);
    o->fd = fd;
}

/* Sends what the client takes now, without waiting.  1 all has gone, 0 more is left, -1 the
 * client has gone (broken is set). */
static int out_pump(httpd_out *o, int64_t now)
{
    if (o->broken)
        return -1;
    while (o->dataPos < o->data.size()) {
        ssize_t n = send(o->fd, o->data.data() + o->dataPos, o->data.size() - o->dataPos,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            o->dataPos += (size_t)n;
            o->lastMs = now;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        o->broken = 1;
        return -1;
    }
    if (o->dataPos > 0) {
        std::string().swap(o->data);
        o->dataPos = 0;
    }
    while (o->fileLeft > 0) {
        ssize_t n = sendfile(o->fd, o->file, nullptr, o->fileLeft);
        if (n > 0) {
            o->fileLeft -= (size_t)n;
            o->lastMs = now;
            continue;
        }
        if (n == 0) {
            o->fileLeft = 0;                   /* the file ended early: the client can tell */
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        o->broken = 1;
        return -1;
    }
    if (o->file >= 0) {
        close(o->file);
        o->file = -1;
    }
    return 1;
}

/* Waits (within the write time-out, from now) until what is queued has gone down to room
 * bytes and no file is left: a page writing more than the queue holds to a client that does
 * not read.  0, or -1 when the client went or stalled (the connection is then shut). */
static int out_flush(httpd_out *o, size_t room)
{
    int64_t start = ptime_monotonic_ms();
    int64_t limit = deadline_write_ms > 0 ? deadline_write_ms : HTTPD_WRITE_TIMEOUT_MS;
    for (;;) {
        int64_t now = ptime_monotonic_ms();
        int rc = out_pump(o, now);
        if (rc < 0)
            return -1;
        if (rc == 1 || (o->fileLeft == 0 && o->data.size() - o->dataPos <= room))
            return 0;
        int64_t left = limit - (now - start);
        struct pollfd p = { o->fd, POLLOUT, 0 };
        /* a wait that ran out is the time-out, whatever the clock says */
        if (_httpd_stopping || left <= 0 || poll(&p, 1, (int)left) == 0) {
            errno = _httpd_stopping ? EINTR : EAGAIN;
            fprintf(stderr, "%s:%s:%d %s \n", "protocol", "_httpd_net_write", __LINE__,
                    strerror(errno));
            shutdown(o->fd, SHUT_RDWR);
            o->broken = 1;
            return -1;
        }
    }
}

int _httpd_queueWrite(int fd, const struct iovec *iov, int count)
{
    httpd_out *o = current_out;
    if (!o || fd < 0 || o->fd != fd)
        return HTTPD_NOT_QUEUED;
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += iov[i].iov_len;
    if (o->broken)
        return -1;
    size_t skip = 0;                           /* bytes the first writev took */
    /* The end of the response: the connection is shut down right after this, and the shutdown
     * sends what is held with the end of the stream in one segment. */
    int more = o->last ? MSG_MORE : 0;
    o->last = 0;
    if (o->dataPos == o->data.size() && o->fileLeft == 0) {
        struct msghdr msg{};
        msg.msg_iov = const_cast<struct iovec *>(iov);
        msg.msg_iovlen = (size_t)count;
        ssize_t n;
        do {
            n = sendmsg(fd, &msg, more);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            o->broken = 1;
            return -1;
        }
        skip = n > 0 ? (size_t)n : 0;
        if (skip == total)
            return (int)total;
    }
    size_t rest = total - skip;
    if ((o->fileLeft > 0 || o->data.size() - o->dataPos + rest > HTTPD_OUT_MAX) &&
        out_flush(o, rest > HTTPD_OUT_MAX ? 0 : HTTPD_OUT_MAX - rest) < 0)
        return -1;
    try {
        for (int i = 0; i < count; i++) {
            size_t len = iov[i].iov_len;
            const char *base = static_cast<const char *>(iov[i].iov_base);
            if (skip >= len) {
                skip -= len;
                continue;
            }
            o->data.append(base + skip, len - skip);
            skip = 0;
        }
    } catch (const std::bad_alloc &) {
        o->broken = 1;
        return -1;
    }
    return (int)total;
}

void _httpd_lastWriteNext(int fd)
{
    if (current_out && fd >= 0 && current_out->fd == fd)
        current_out->last = 1;
}

int _httpd_queueFile(int fd, int file, size_t count)
{
    httpd_out *o = current_out;
    if (!o || fd < 0 || o->fd != fd)
        return HTTPD_NOT_QUEUED;
    if (o->broken || (o->fileLeft > 0 && out_flush(o, HTTPD_OUT_MAX) < 0)) {
        close(file);
        return -1;
    }
    if (o->file >= 0)
        close(o->file);
    o->file = file;
    o->fileLeft = count;
    out_pump(o, ptime_monotonic_ms());
    return 0;
}

/* At the end of a request: a response not yet out moves to the sending list, where the loop
 * that gathers requests sends it as the client takes it.  1 when it was handed over (the
 * connection is no longer the current one's to close), 0 when the caller closes it: all went,
 * the client went, or the list is full (then it is sent here, within the write time-out, as
 * before). */
static int hand_over(httpd_server *server, int64_t now)
{
    httpd_pool *pool = server->pool;
    if (!pool || current_out != &pool->cur || pool->cur.fd != server->clientFd)
        return 0;
    current_out = nullptr;
    httpd_out *cur = &pool->cur;
    int rc = out_pump(cur, now);
    if (rc != 0) {
        out_close(cur);
        out_reset(cur);
        return 0;
    }
    for (httpd_out *&slot : pool->sending) {
        if (slot)
            continue;
        httpd_out *o = new (std::nothrow) httpd_out{};
        if (!o)
            break;
        out_reset(o);
        o->fd = cur->fd;
        memcpy(o->addr, cur->addr, sizeof o->addr);
        o->data.swap(cur->data);
        o->dataPos = cur->dataPos;
        o->file = cur->file;
        o->fileLeft = cur->fileLeft;
        o->lastMs = now;
        cur->file = -1;
        out_reset(cur);
        slot = o;
        return 1;
    }
    out_flush(cur, 0);
    out_close(cur);
    out_reset(cur);
    return 0;
}

/* The end of a response that went whole, or of one whose client went: the connection closes. */
static void sending_done(httpd_pool *pool, int slot)
{
    httpd_out *o = pool->sending[slot];
    shutdown(o->fd, SHUT_RDWR);
    close(o->fd);
    out_close(o);
    delete o;
    pool->sending[slot] = nullptr;
}

static void sending_service(httpd_server *server, int slot, int64_t now)
{
    if (out_pump(server->pool->sending[slot], now) != 0)
        sending_done(server->pool, slot);
}

/* A client that takes nothing within the write time-out is given up, alone. */
static void sending_expire(httpd_server *server, int64_t now)
{
    httpd_pool *pool = server->pool;
    for (int i = 0; i < HTTPD_SENDING_MAX; i++) {
        httpd_out *o = pool->sending[i];
        if (!o || now - o->lastMs < write_ms(server))
            continue;
        char msg[96];
        snprintf(msg, sizeof msg, "Response not taken within %d ms; connection closed",
                 write_ms(server));
        _httpd_writeErrorLogFor(server, o->addr, "error", msg);
        sending_done(pool, i);
    }
}
