/*
 * evloop_sock - the sockets panod and vopui open: a Unix stream listener and client, and a UDP
 * socket.  Paths are device paths, mapped through devpath() here so callers keep writing
 * "/tmp/panod.0".  A path too long for a socket address is refused rather than cut: a cut path
 * would quietly bind or reach some other name.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "evloop/evloop.h"

static constexpr int EVSOCK_BACKLOG = 8;   /* clients connect once at start-up, a few at most */

static int unix_addr(const char *path, sockaddr_un *sa);
static int sock_open(int fd, int type, int family, int *made);
static int sock_fail(int fd, int made);

/* Fills sa from the device path.  0, or -1 (logged) when there is none or it is too long. */
static int unix_addr(const char *path, sockaddr_un *sa)
{
    if (!path || !*path) {
        EVLOG(2, "FAILED: no socket path");
        return -1;
    }
    std::string host = devpath(path);
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    if (host.size() >= sizeof sa->sun_path) {
        errno = ENAMETOOLONG;
        EVLOG(1, "SYS ERROR: %s: %m", host.c_str());
        return -1;
    }
    memcpy(sa->sun_path, host.c_str(), host.size() + 1);
    return 0;
}

/* The caller's socket, or a new one (*made then 1).  The descriptor, or -1 (logged). */
static int sock_open(int fd, int type, int family, int *made)
{
    *made = 0;
    if (fd >= 0)
        return fd;
    fd = socket(family, type, 0);
    if (fd < 0) {
        EVLOG(1, "SYS ERROR: socket: %m");
        return -1;
    }
    *made = 1;
    return fd;
}

/* Closes a socket made here, keeping errno for the caller. */
static int sock_fail(int fd, int made)
{
    if (made) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return -1;
}

int unix_listen(int fd, const char *path)
{
    sockaddr_un sa;
    if (unix_addr(path, &sa) < 0)
        return -1;
    int made;
    fd = sock_open(fd, SOCK_STREAM, AF_UNIX, &made);
    if (fd < 0)
        return -1;
    /* Only a socket is taken for a stale one; any other file there makes bind fail. */
    struct stat st;
    if (lstat(sa.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && unlink(sa.sun_path) < 0) {
        EVLOG(1, "SYS ERROR: unlink %s: %m", sa.sun_path);
        return sock_fail(fd, made);
    }
    if (bind(fd, (sockaddr *)&sa, sizeof sa) < 0) {
        EVLOG(1, "SYS ERROR: bind %s: %m", sa.sun_path);
        return sock_fail(fd, made);
    }
    if (listen(fd, EVSOCK_BACKLOG) < 0) {
        EVLOG(1, "SYS ERROR: listen %s: %m", sa.sun_path);
        return sock_fail(fd, made);
    }
    return fd;
}

int unix_connect(int fd, const char *path)
{
    sockaddr_un sa;
    if (unix_addr(path, &sa) < 0)
        return -1;
    int made;
    fd = sock_open(fd, SOCK_STREAM, AF_UNIX, &made);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = connect(fd, (sockaddr *)&sa, sizeof sa);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        EVLOG(1, "SYS ERROR: connect %s: %m", sa.sun_path);
        return sock_fail(fd, made);
    }
    return fd;
}

int udp_bind(int fd, const struct sockaddr_in *addr, socklen_t len)
{
    if (!addr || len < sizeof(sockaddr_in) || addr->sin_family != AF_INET) {
        EVLOG(2, "FAILED: not an IPv4 address");
        return -1;
    }
    int made;
    fd = sock_open(fd, SOCK_DGRAM, AF_INET, &made);
    if (fd < 0)
        return -1;
    if (bind(fd, (const sockaddr *)addr, sizeof(sockaddr_in)) < 0) {
        EVLOG(1, "SYS ERROR: bind udp port %d: %m", ntohs(addr->sin_port));
        return sock_fail(fd, made);
    }
    return fd;
}
