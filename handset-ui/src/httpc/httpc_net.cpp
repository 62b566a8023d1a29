/*
 * httpc_net - the client's socket: connecting, writing a piece, reading with a wait.
 * Everything blocks the caller, but never longer than the waits in force: a piece is written
 * whole within the write wait or the send fails (a piece half written, or skipped, would hand
 * the server a corrupt request); a read that sees nothing for the read wait takes that as the
 * end of the input.  Writes never raise SIGPIPE: a server that has gone fails that write.
 * TCP_NODELAY is set because a request goes out as a string of small writes: with Nagle's
 * rule each would wait for the acknowledgement of the last, which the server delays.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/devport.h"
#include "base/ptime.h"
#include "httpc/httpc_private.h"

const httpc_waits HTTPC_WAITS_DEFAULT = { 2000, 300000, 1000 };

static httpc_waits      waits = HTTPC_WAITS_DEFAULT;
static httpc_connect_fn connect_hook;
static void            *connect_arg;

static int  _tcp_connect2(const char *host, uint16_t port);
static void pause_ms(int ms);

void httpc_set_waits(const httpc_waits *w)
{
    waits = w ? *w : HTTPC_WAITS_DEFAULT;
}

const httpc_waits *_httpc_waits(void)
{
    return &waits;
}

void _httpc_set_connect(httpc_connect_fn fn, void *arg)
{
    connect_hook = fn;
    connect_arg = arg;
}

void _httpc_log(const char *source, const char *func, int line)
{
    int saved = errno;
    fprintf(stderr, "%s:%s:line %d:recv error:%s\n", source, func, line, strerror(saved));
    errno = saved;
}

void _httpc_log_wait(const char *source, const char *func, int line)
{
    int saved = errno;
    fprintf(stderr, "%s:%s:%d %s \n", source, func, line, strerror(saved));
    errno = saved;
}

/* ---- connecting ---------------------------------------------------------------------------- */

static void pause_ms(int ms)
{
    struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000L };
    while (ms > 0 && nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

/* An IPv4 stream to host:port.  The descriptor; -2 (logged) when the host has no address, -1
 * (logged) when the connection fails; errno set either way. */
static int _tcp_connect2(const char *host, uint16_t port)
{
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        fprintf(stderr, "http-priv:%s:line %d:recv error:%s: %s\n", __func__, __LINE__, host,
                gai_strerror(rc));
        if (res)
            freeaddrinfo(res);
        errno = EHOSTUNREACH;
        return -2;
    }
    struct sockaddr_in sa;
    memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    sa.sin_port = htons(devport(port));

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        HTTPC_LOG("http-priv");
        return -1;
    }
    struct linger lg = { 1, 5 };            /* a close waits up to 5 s for unsent data */
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0
        || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
        HTTPC_LOG("http-priv");
        close(fd);
        return -1;
    }
    rc = connect(fd, (struct sockaddr *)&sa, sizeof sa);
    if (rc < 0 && errno == EINTR) {
        /* The connection goes on in the background: wait for its outcome. */
        struct pollfd p = { fd, POLLOUT, 0 };
        int err = 0;
        socklen_t len = sizeof err;
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        rc = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 ? -1 : err ? (errno = err, -1) : 0;
    }
    if (rc < 0) {
        HTTPC_LOG("http-priv");
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int _http_net_connect(httpc_client *c)
{
    bool own = strcmp(c->urlHost, "127.0.0.1") == 0;
    const char *host = own ? c->host : c->urlHost;
    uint16_t port = own ? c->port : c->urlPort;
    int fd = -1;
    if (connect_hook) {
        fd = connect_hook(host, port, connect_arg);
    } else {
        fd = _tcp_connect2(host, port);
        if (fd == -1) {
            int saved = errno;
            pause_ms(waits.connect_pause_ms);      /* the callers try again at once */
            errno = saved;
        }
    }
    if (fd < 0)
        return -1;
    c->fd = fd;
    return 0;
}

/* ---- writing and reading ------------------------------------------------------------------- */

int _http_net_write(int fd, const char *data, size_t len)
{
    size_t done = 0;
    int64_t start = ptime_monotonic_ms();
    while (done < len) {
        int64_t left = waits.write_ms - (ptime_monotonic_ms() - start);
        struct pollfd p = { fd, POLLOUT, 0 };
        int rc = poll(&p, 1, left > 0 ? (int)left : 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            _httpc_log_wait("http-priv", __func__, __LINE__);
            return -1;
        }
        if (rc == 0) {
            errno = ETIMEDOUT;
            HTTPC_LOG("http-priv");
            return -1;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            int err = 0;
            socklen_t elen = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) < 0 || err != 0) {
                if (err)
                    errno = err;
                HTTPC_LOG("http-priv");
                return -1;
            }
        }
        ssize_t n = send(fd, data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            HTTPC_LOG("http-priv");
            return -1;
        }
        done += (size_t)n;
    }
    return (int)len;
}

int _httpc_net_read(int fd, char *buf, size_t len)
{
    if (fd < 0) {                   /* poll would pass over it and sit out the whole wait */
        errno = EBADF;
        HTTPC_LOG("http-priv");
        return -1;
    }
    struct pollfd p = { fd, POLLIN, 0 };
    int rc;
    do
        rc = poll(&p, 1, waits.read_ms);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        _httpc_log_wait("http-priv", __func__, __LINE__);   /* tried at once all the same */
    else if (rc == 0)
        return 0;                                           /* silence: the end of the input */
    ssize_t n;
    do
        n = recv(fd, buf, len, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        HTTPC_LOG("http-priv");
        return -1;
    }
    return (int)n;
}
