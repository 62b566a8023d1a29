/*
 * httpd_server - the server record, the listening socket, the accept step and the buffered input
 * of a connection.
 * Every read waits at most HTTPD_READ_WAIT_S seconds: the server serves one client at a time,
 * so a client that stops sending must not hold the others for longer than that per read.
 */
#include "httpd/httpd_private.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

static void  free_dir(httpd_dir *dir);
static int   wait_readable(int fd, struct timeval *timeout);
static void  net_report(int line);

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
    s->listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    if (s->listenFd < 0
        || setsockopt(s->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0
        || bind(s->listenFd, (struct sockaddr *)&sa, sizeof sa) < 0
        || listen(s->listenFd, HTTPD_BACKLOG) < 0) {
        int err = errno;
        httpdDestroy(s);
        errno = err;
        return nullptr;
    }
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
    _httpd_freeVariables(server);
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

void httpdSetAccessLog(httpd_server *server, FILE *fp)
{
    server->accessLog = fp;
}

void httpdSetErrorLog(httpd_server *server, FILE *fp)
{
    server->errorLog = fp;
}

/* ---------------------------------------------------------------- connections */

/* select() on one descriptor: 1 readable, 0 time-out, -1 failed.  Linux lowers *timeout by the
 * time waited, so an interrupted wait resumes with what is left. */
static int wait_readable(int fd, struct timeval *timeout)
{
    for (;;) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        int n = select(fd + 1, &rfds, nullptr, nullptr, timeout);
        if (n >= 0 || errno != EINTR)
            return n > 0 ? 1 : n;
    }
}

int httpdGetConnection(httpd_server *server, struct timeval *timeout)
{
    struct timeval left{}, *tv = nullptr;
    if (timeout) {
        left = *timeout;
        tv = &left;
    }
    int ready;
    do {
        ready = wait_readable(server->listenFd, tv);
    } while (ready == 0 && !tv);               /* no time-out: an empty wake-up waits again */
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;

    struct sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept(server->listenFd, (struct sockaddr *)&peer, &len);
    if (fd < 0)
        return -1;
    server->clientFd = fd;
    if (peer.sin_family != AF_INET
        || !inet_ntop(AF_INET, &peer.sin_addr, server->clientAddr, sizeof server->clientAddr))
        server->clientAddr[0] = '\0';
    server->inCount = 0;
    server->inPos = server->inBuf;
    return 1;
}

void httpdEndRequest(httpd_server *server)
{
    _httpd_freeVariables(server);
    if (server->clientFd >= 0) {
        shutdown(server->clientFd, SHUT_RDWR);
        close(server->clientFd);
        server->clientFd = -1;
    }
    server->request = httpd_request{};
    server->response = httpd_response{};
}

/* ---------------------------------------------------------------- buffered input */

static void net_report(int line)
{
    fprintf(stderr, "%s:%s:%d %s \n", "protocol", "_httpd_net_read", line, strerror(errno));
}

int _httpd_net_read(int fd, char *buf, int size)
{
    struct timeval tv = { HTTPD_READ_WAIT_S, 0 };
    int ready = wait_readable(fd, &tv);
    if (ready == 0)
        return 0;
    if (ready < 0)
        net_report(__LINE__);                  /* try the read anyway; it tells the real story */
    ssize_t n;
    do {
        n = read(fd, buf, (size_t)size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        net_report(__LINE__);
    return (int)n;
}

int _httpd_net_write(int fd, const char *data, int len)
{
    return (int)write(fd, data, (size_t)len);
}

int _httpd_readChar(httpd_server *server, char *c)
{
    if (server->inCount == 0) {
        memset(server->inBuf, 0, sizeof server->inBuf);
        int n = _httpd_net_read(server->clientFd, server->inBuf, HTTPD_IN_BUF_SIZE);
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

int _httpd_readBuf(httpd_server *server, char *buf, int n)
{
    for (int i = 0; i < n; i++) {
        if (!_httpd_readChar(server, &buf[i]))
            return 0;
    }
    return 1;
}
