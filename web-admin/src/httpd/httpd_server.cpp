/*
 * httpd_server - the server record, the listening socket and the buffered input of the current
 * connection.  Accepting and gathering connections is httpd_conn.cpp's.
 * Input of a gathered connection comes from what was gathered and never waits.  A read from the
 * socket (a page reading a body) waits at most HTTPD_READ_WAIT_S seconds, and not past the
 * connection's request time-out: requests are processed one at a time, so a client that stops
 * sending must not hold the others.
 */
#include "httpd/httpd_private.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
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

static void  free_dir(httpd_dir *dir);
static void  take_stream(FILE *fp);

static int stderr_buffered;   /* a server logging to standard error gave it a buffer */
static int   wait_readable(int fd, int ms);
static void  net_report(const char *fn, int line);
static int64_t write_limit_ms(int fd);
static void  advance(struct iovec **iov, int *count, size_t n);

/* ---------------------------------------------------------------- create and destroy */

httpd_server *httpdCreate(const char *addr, int port)
{
    httpd_server *s = new (std::nothrow) httpd_server{};
    if (!s)
        return nullptr;
    s->listenPort = port;
    s->listenFd = -1;
    s->clientFd = -1;
    s->inPos = s->inBuf;
    if (addr && !(s->bindAddr = strdup(addr))) {
        httpdDestroy(s);
        return nullptr;
    }
    s->contentRoot = new (std::nothrow) httpd_dir{};
    if (!s->contentRoot || !(s->contentRoot->name = strdup(""))) {
        httpdDestroy(s);
        return nullptr;
    }

    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (s->bindAddr && inet_pton(AF_INET, s->bindAddr, &sa.sin_addr) != 1) {
        httpdDestroy(s);
        errno = EINVAL;                     /* not a dotted-decimal address: nothing to bind */
        return nullptr;
    }
    /* Non-blocking: the gathering loop accepts until the queue is empty. */
    s->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (s->listenFd < 0
        || setsockopt(s->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0
        || bind(s->listenFd, (struct sockaddr *)&sa, sizeof sa) < 0
        || listen(s->listenFd, HTTPD_BACKLOG) < 0
        || _httpd_poolCreate(s) < 0) {
        int err = errno;
        httpdDestroy(s);
        errno = err;
        return nullptr;
    }
    _httpd_setListenWriteTimeout(s);
    return s;
}

static void free_dir(httpd_dir *dir)
{
    while (dir) {
        httpd_dir *next = dir->nextSibling;
        free_dir(dir->children);
        for (httpd_content *c = dir->entries; c;) {
            httpd_content *older = c->next;
            free(c->name);
            free(c->path);
            delete c;
            c = older;
        }
        free(dir->name);
        delete dir;
        dir = next;
    }
}

void httpdDestroy(httpd_server *server)
{
    if (!server)
        return;
    _httpd_flushLogs();
    if (stderr_buffered && (server->accessLog == stderr || server->errorLog == stderr)) {
        setvbuf(stderr, nullptr, _IONBF, 0);   /* standard error as the program had it */
        stderr_buffered = 0;
    }
    _httpd_freeVariables(server);
    _httpd_poolDestroy(server);
    _httpd_fileCacheFree(server);
    if (server->clientFd >= 0)
        close(server->clientFd);
    if (server->listenFd >= 0)
        close(server->listenFd);
    free_dir(server->contentRoot);
    free(server->bindAddr);
    delete server;
}

void httpdSetFileBase(httpd_server *server, const char *dir)
{
    snprintf(server->docBase, sizeof server->docBase, "%s", dir ? dir : "");
}

void httpdSetTimeouts(httpd_server *server, int request_ms, int write_ms)
{
    server->requestTimeoutMs = request_ms > 0 ? request_ms : 0;
    server->writeTimeoutMs = write_ms > 0 ? write_ms : 0;
    _httpd_setListenWriteTimeout(server);
}

/* Standard error has no buffer, so each of a request's lines (the reader's trace, the
 * program's own, the access log) would be a write of its own.  A server that logs there gives it
 * a buffer and empties it at the points where a line must be out: before a connection is closed
 * (the client sees the end of its answer only after the lines of its request), before a page
 * handler runs (it may start a process, which must not inherit unwritten lines), and before the
 * server waits for connections.  Other streams are flushed after each line, as before. */
static void take_stream(FILE *fp)
{
    if (fp == stderr && !stderr_buffered) {
        fflush(stderr);
        setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
        stderr_buffered = 1;
    }
}

void _httpd_flushLogs(void)
{
    if (stderr_buffered)
        fflush(stderr);
}

int _httpd_logFlushesItself(FILE *fp)
{
    return fp == stderr && stderr_buffered;
}

void httpdSetAccessLog(httpd_server *server, FILE *fp)
{
    take_stream(fp);
    server->accessLog = fp;
}

void httpdSetErrorLog(httpd_server *server, FILE *fp)
{
    take_stream(fp);
    server->errorLog = fp;
}

/* Waits up to ms for fd to become readable: 1 readable (or hung up), 0 time-out or stopped, -1
 * failed.  poll, not select: a page may have opened descriptors above FD_SETSIZE.  Another
 * signal restarts the wait, which can only make it longer by the time already waited. */
static int wait_readable(int fd, int ms)
{
    for (;;) {
        struct pollfd p = { fd, POLLIN, 0 };
        int n = poll(&p, 1, ms);
        if (n >= 0 || errno != EINTR)
            return n > 0 ? 1 : n;
        if (_httpd_stopping)
            return 0;
    }
}

/* ---------------------------------------------------------------- buffered input */

static void net_report(const char *fn, int line)
{
    fprintf(stderr, "%s:%s:%d %s \n", "protocol", fn, line, strerror(errno));
}

int _httpd_net_read(int fd, char *buf, int size)
{
    int64_t wait_ms = HTTPD_READ_WAIT_S * 1000;
    int64_t deadline = _httpd_connDeadline(fd);
    if (deadline >= 0 && deadline - ptime_monotonic_ms() < wait_ms)
        wait_ms = deadline - ptime_monotonic_ms();
    if (wait_ms <= 0)
        return 0;                              /* past the request time-out: the body ends */
    int ready = wait_readable(fd, (int)wait_ms);
    if (ready == 0)
        return 0;
    if (ready < 0)
        net_report("_httpd_net_read", __LINE__);   /* try the read anyway; it tells the real story */
    ssize_t n;
    do {
        n = read(fd, buf, (size_t)size);
    } while (n < 0 && errno == EINTR && !_httpd_stopping);
    if (n < 0)
        net_report("_httpd_net_read", __LINE__);
    return (int)n;
}

/* The write time-out a write on fd may take: the current connection's is known; another
 * socket (a page's own) carries it as SO_SNDTIMEO, or has none (0). */
static int64_t write_limit_ms(int fd)
{
    int64_t known = _httpd_connWriteLimit(fd);
    if (known >= 0)
        return known;
    struct timeval limit{};
    socklen_t size = sizeof limit;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) < 0)
        return 0;
    return (int64_t)limit.tv_sec * 1000 + limit.tv_usec / 1000;
}

/* Steps the vector past n bytes that went out. */
static void advance(struct iovec **iov, int *count, size_t n)
{
    while (*count > 0 && n >= (*iov)->iov_len) {
        n -= (*iov)->iov_len;
        (*iov)++;
        (*count)--;
    }
    if (*count > 0) {
        (*iov)->iov_base = static_cast<char *>((*iov)->iov_base) + n;
        (*iov)->iov_len -= n;
    }
}

/* Accepted sockets carry the write time-out as SO_SNDTIMEO, so a blocked write returns once it
 * has waited that long.  The whole of one call must go within the time-out: a client that takes
 * a few bytes now and then would otherwise keep every continuation waiting again, and hold the
 * server for as long as it likes.  A write that stalls shuts the connection down, which makes
 * every later write fail at once, a page's own sends included: one stalled client costs the
 * server one time-out, not one per write.  Once httpdStop was called, a write that a signal cuts
 * short gives up the same way. */
int _httpd_net_writev(int fd, struct iovec *iov, int count)
{
    int queued = _httpd_queueWrite(fd, iov, count);
    if (queued != HTTPD_NOT_QUEUED)
        return queued;
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += iov[i].iov_len;
    int64_t limit_ms = write_limit_ms(fd);
    int64_t start = ptime_monotonic_ms();
    size_t done = 0;
    bool shortened = false;                    /* SO_SNDTIMEO holds what was left of the limit */
    int rc = -1;
    for (;;) {
        ssize_t n = writev(fd, iov, count);
        if (n >= 0 && done + (size_t)n == total) {
            rc = (int)total;
            break;
        }
        if (n > 0) {
            done += (size_t)n;
            advance(&iov, &count, (size_t)n);
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;                             /* the client has gone */
        int64_t left = limit_ms - (ptime_monotonic_ms() - start);
        bool timed_out = n < 0 && errno != EINTR;
        if (_httpd_stopping || timed_out || (limit_ms > 0 && left <= 0)) {
            errno = timed_out || !_httpd_stopping ? EAGAIN : EINTR;
            net_report("_httpd_net_write", __LINE__);
            shutdown(fd, SHUT_RDWR);
            break;
        }
        if (limit_ms > 0) {
            struct timeval rest = { (time_t)(left / 1000), (suseconds_t)(left % 1000 * 1000) };
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &rest, sizeof rest);
            shortened = true;
        }
    }
    if (shortened) {
        struct timeval limit = { (time_t)(limit_ms / 1000), (suseconds_t)(limit_ms % 1000 * 1000) };
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    return rc;
}

int _httpd_net_write(int fd, const char *data, int len)
{
    struct iovec one = { const_cast<char *>(data), (size_t)len };
    return _httpd_net_writev(fd, &one, 1);
}

/* sendfile waits on the socket piece by piece, each piece as long as SO_SNDTIMEO allows, so a
 * blocking sendfile could stall for several time-outs.  The socket is non-blocking for the
 * duration instead, and the waiting is a poll here, which keeps to the limit. */
long _httpd_net_sendfile(int fd, int file, size_t count, size_t block)
{
    int64_t limit_ms = write_limit_ms(fd);
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t done = 0, block_end = block < count ? block : count;
    int64_t start = ptime_monotonic_ms();
    while (done < count) {
        ssize_t n = sendfile(fd, file, nullptr, count - done);
        if (n == 0)
            break;                             /* the file ended early */
        if (n > 0) {
            done += (size_t)n;
            while (done >= block_end && block_end < count) {   /* a block went: its own limit */
                block_end = block_end + block < count ? block_end + block : count;
                start = ptime_monotonic_ms();
            }
            continue;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;                             /* the client has gone */
        int64_t left = limit_ms > 0 ? limit_ms - (ptime_monotonic_ms() - start) : -1;
        struct pollfd p = { fd, POLLOUT, 0 };
        if (_httpd_stopping || (limit_ms > 0 && left <= 0)
            || (errno != EINTR && poll(&p, 1, (int)left) == 0)) {
            errno = _httpd_stopping ? EINTR : EAGAIN;
            net_report("_httpd_net_sendfile", __LINE__);
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags);
    return (long)done;
}

int _httpd_readChar(httpd_server *server, char *c)
{
    if (server->inCount == 0) {
        memset(server->inBuf, 0, sizeof server->inBuf);
        int n = _httpd_takeGathered(server, server->inBuf, HTTPD_IN_BUF_SIZE);
        if (n < 0)
            n = _httpd_net_read(server->clientFd, server->inBuf, HTTPD_IN_BUF_SIZE);
        if (n < 1)
            return 0;
        server->inCount = n;
        server->inBuf[n] = '\0';
        server->inPos = server->inBuf;
    }
    *c = *server->inPos++;
    server->inCount--;
    return 1;
}

int _httpd_readLine(httpd_server *server, char *buf, int size)
{
    int len = 0;
    char c;
    buf[0] = '\0';
    while (len < size - 1) {
        if (!_httpd_readChar(server, &c)) {
            buf[len] = '\0';
            return 0;
        }
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        buf[len++] = c;
    }
    buf[len] = '\0';
    return 1;
}

/* As a loop over _httpd_readChar would read it, but a buffer's worth at a time. */
int _httpd_readHeadLine(httpd_server *server, char *buf, int size, size_t *taken)
{
    int len = 0;
    bool nul = false;
    for (;;) {
        if (server->inCount == 0) {
            char first;
            if (!_httpd_readChar(server, &first)) {
                buf[len] = '\0';
                return 0;
            }
            server->inPos--;                   /* refilled: take it with the rest below */
            server->inCount++;
        }
        const char *p = server->inPos;
        const char *lf = static_cast<const char *>(memchr(p, '\n', (size_t)server->inCount));
        int seg = lf ? (int)(lf - p) : server->inCount;
        for (int i = 0; i < seg; i++) {
            if (p[i] == '\r')
                continue;
            if (len == size - 1) {             /* this character does not fit: it is taken */
                server->inPos += i + 1;
                server->inCount -= i + 1;
                *taken += (size_t)i + 1;
                buf[len] = '\0';
                return -1;
            }
            nul = nul || p[i] == '\0';
            buf[len++] = p[i];
        }
        int used = lf ? seg + 1 : seg;
        server->inPos += used;
        server->inCount -= used;
        *taken += (size_t)used;
        if (lf) {
            buf[len] = '\0';
            return nul ? -2 : 1;
        }
    }
}

int _httpd_readBuf(httpd_server *server, char *buf, int n)
{
    for (int i = 0; i < n; i++) {
        if (!_httpd_readChar(server, &buf[i]))
            return 0;
    }
    return 1;
}
