/*
 * browser_send - the senders behind the "send" element: one text over a TCP or UDP socket, or
 * a Unix stream or datagram socket.  Unix socket paths are device paths; ports are the
 * device's, mapped at the connect as every fixed port is.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/devport.h"
#include "browser/browser.h"
#include "browser/browser_utils.h"

// Sends one text to a destination written as a kind, a colon and an address. browser_send_msg
// splits it, then picks one of four senders by kind and by whether the address means a local Unix
// socket. Each sender fills an address, opens a new socket, sends and closes it, so nothing is
// kept between calls and no reply is read. Failures come back as -1 with errno set.
static constexpr size_t SEND_DEST = 160;     /* a destination: 159 characters and a NUL */
static constexpr size_t SEND_KIND = 32;

static int  inet_address(const char *host, int port, sockaddr_in *sa);
static int  unix_address(const char *path, sockaddr_un *sa);
static int  write_all(int fd, const char *data, size_t len);
static int  fail(int fd, const char *func, int line);

// Takes the caller's function and line so that the log names the step that failed, and -1 as fd
// when no socket is open yet. errno is put back after close, which may change it.
static int fail(int fd, const char *func, int line)
{
    browser_log("utils", func, line);
    if (fd >= 0) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return -1;
}

static int inet_address(const char *host, int port, sockaddr_in *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    // The cast can wrap (70000 becomes 4464), so the range check below looks at the original port.
    // The host must be a dotted IPv4 address, as inet_pton looks up no names.
    sa->sin_port = htons(devport(static_cast<uint16_t>(port)));
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, host, &sa->sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

static int unix_address(const char *path, sockaddr_un *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    std::string host = devpath(path);
    // The limit applies to the mapped path and leaves room for its NUL. An empty path is refused
    // with the same errno.
    if (host.empty() || host.size() > sizeof sa->sun_path - 1) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa->sun_path, host.c_str(), host.size() + 1);
    return 0;
}

/* Writes until all has gone; a write of 0 ends the sending.  0, or -1. */
static int write_all(int fd, const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        // send may take only part: of 100 bytes, 60 now leaves 40 from offset 60. MSG_NOSIGNAL
        // turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the process.
        ssize_t n = send(fd, data + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return 0;
}

int sock_stream_send_msg(const char *host, int port, const char *data, size_t len)
{
    sockaddr_in sa;
    if (inet_address(host, port, &sa) < 0)
        return fail(-1, __func__, __LINE__);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1, __func__, __LINE__);
    if (connect(fd, (sockaddr *)&sa, sizeof sa) < 0 || write_all(fd, data, len) < 0)
        return fail(fd, __func__, __LINE__);
    close(fd);
    return 0;
}

int sock_dgram_send_msg(const char *host, int port, const char *data, size_t len)
{
    sockaddr_in sa;
    if (inet_address(host, port, &sa) < 0)
        return fail(-1, __func__, __LINE__);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1, __func__, __LINE__);
    // One call is one datagram, so there is no loop; success does not mean that it arrived.
    if (sendto(fd, data, len, MSG_NOSIGNAL, (sockaddr *)&sa, sizeof sa) < 0)
        return fail(fd, __func__, __LINE__);
    close(fd);
    return 0;
}

int unix_stream_send_msg(const char *path, const char *data, size_t len)
{
    sockaddr_un sa;
    if (unix_address(path, &sa) < 0)
        return fail(-1, __func__, __LINE__);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1, __func__, __LINE__);
    if (connect(fd, (sockaddr *)&sa, sizeof sa) < 0 || write_all(fd, data, len) < 0)
        return fail(fd, __func__, __LINE__);
    close(fd);
    return 0;
}

int unix_dgram_send_msg(const char *path, const char *data, size_t len)
{
    sockaddr_un sa;
    if (unix_address(path, &sa) < 0)
        return fail(-1, __func__, __LINE__);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1, __func__, __LINE__);
    if (sendto(fd, data, len, MSG_NOSIGNAL, (sockaddr *)&sa, sizeof sa) < 0)
        return fail(fd, __func__, __LINE__);
    close(fd);
    return 0;
}

int browser_send_msg(const char *dest, const char *data, size_t len)
{
    char d[SEND_DEST];
    snprintf(d, sizeof d, "%s", dest ? dest : "");
    // Split at the first colon, so a later one, as before a port, stays in the address. A null
    // dest became "" above and fails here.
    char *colon = strchr(d, ':');
    if (!colon || !data) {
        errno = EINVAL;
        return fail(-1, __func__, __LINE__);
    }
    char kind[SEND_KIND];
    snprintf(kind, sizeof kind, "%.*s", (int)(colon - d), d);
    char host[HTTPC_HOST], path[HTTPC_HOST];
    uint16_t port = 0;
    if (httpcParseURL(colon + 1, host, &port, path) < 0)
        return fail(-1, __func__, __LINE__);
    bool local = strcmp(host, "127.0.0.1") == 0 && port == 80;
    int rc;
    // Only the beginning is compared, in either case, so "tcp4" counts as TCP.
    if (strncasecmp(kind, "STREAM", 5) == 0 || strncasecmp(kind, "TCP", 3) == 0) {
        rc = local ? unix_stream_send_msg(path, data, len)
                   : sock_stream_send_msg(host, port, data, len);
    } else if (strncasecmp(kind, "DGRAM", 5) == 0 || strncasecmp(kind, "UDP", 3) == 0) {
        rc = local ? unix_dgram_send_msg(path, data, len)
                   : sock_dgram_send_msg(host, port, data, len);
    } else {
        errno = EPROTONOSUPPORT;
        return fail(-1, __func__, __LINE__);
    }
    // The sender has logged its own line already; this adds a second with the same errno.
    if (rc < 0)
        return fail(-1, __func__, __LINE__);
    return 0;
}
