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
 * A connection's buffer only grows by reads of HTTPD_IN_BUF_SIZE bytes, and reading stops once
 * the request is complete, so what came behind a head is less than HTTPD_IN_BUF_SIZE bytes: it
 * fits in inBuf, where a page reading a body expects it (_httpd_keepGatheredInBuffer).
 *
 * Sections: the pool; the current connection's gathered input; gathering; httpdGetConnection and
 * httpdEndRequest.
 */
#include "httpd/httpd_private.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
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

struct httpd_pool {
    int          wake[2];                          /* httpdStop writes here */
    httpd_conn  *conns[HTTPD_PENDING_MAX];         /* NULL: a free slot */
    uint64_t     nextSeq;
    /* The current connection's gathered bytes, while it is current. */
    int          heldFd;                           /* -1: none */
    std::string  held;
    size_t       heldPos;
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

volatile sig_atomic_t _httpd_stopping;

/* The deadline of the one current connection, for _httpd_net_read, which is given only a
 * descriptor.  There is one current connection per server and tests run one server at a time. */
static int     deadline_fd = -1;
static int64_t deadline_ms;
static int64_t deadline_write_ms;

/* ---------------------------------------------------------------- the pool */

int _httpd_poolCreate(httpd_server *server)
{
    httpd_pool *pool = new (std::nothrow) httpd_pool{};
    if (!pool) {
        errno = ENOMEM;
        return -1;
    }
    pool->heldFd = -1;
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
        int fd = accept4(server->listenFd, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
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

        struct pollfd fds[HTTPD_PENDING_MAX + 2];
        int slot_of[HTTPD_PENDING_MAX + 2];
        int n = 0;
        fds[n++] = { pool->wake[0], POLLIN, 0 };
        fds[n++] = { server->listenFd, POLLIN, 0 };    /* every slot is free or gathering here */
        for (int i = 0; i < HTTPD_PENDING_MAX; i++) {
            if (pool->conns[i]) {
                slot_of[n] = i;
                fds[n++] = { pool->conns[i]->fd, POLLIN, 0 };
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
        for (int k = 2; k < n; k++) {
            if (fds[k].revents && pool->conns[slot_of[k]])
                conn_read(pool, slot_of[k], now);
        }
        if (fds[1].revents && accept_new(server, now) < 0)
            return -1;
        expire(server, now);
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
        shutdown(server->clientFd, SHUT_RDWR);
        close(server->clientFd);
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
