/*
 * linepeer - the UI end of voxua's lines on a host, until the handset UI runs there: for each
 * line a UI datagram socket ("/tmp/.vopui%d"), under DEVICE_ROOT.  It logs every text a line
 * sends its UI; it answers nothing.  The gateway end is the stand-in gateway (platform/mgw).
 * voxua makes one line per index whose UI and gateway sockets both exist, so -n here and in
 * the stand-in says how many lines it gets.
 *
 *   linepeer [-n lines] [-u ui-format]
 *
 * A line's socket may be taken over by a handset (platform/uipeer binds the same path); when
 * that handset has gone (its file removed, or left with nobody bound to it), linepeer binds
 * the path again, so the line's texts never go nowhere.
 *
 * SIGTERM or SIGINT removes the socket files and ends it with status 0.
 */
#include "base/devpath.h"
#include "base/ptime.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

struct peer_sock {
    int         fd;
    int         line;
    std::string path;          /* the socket file, for the log and the clean-up */
    ino_t       ino;           /* the file as bound here: another one is a handset's */
    int         absent;        /* checks in a row that found no live socket at the path */
};

constexpr int CHECK_MS = 500;  /* how often the paths are looked at */

static volatile sig_atomic_t stopping = 0;

static void on_signal(int)
{
    stopping = 1;
}

static std::string line_path(const char *format, int n)
{
    std::string path = format;
    size_t at = path.find("%d");
    if (at != std::string::npos)
        path.replace(at, 2, std::to_string(n));
    return devpath(path.c_str());
}

static int bound_unix(int type, const std::string &path)
{
    struct sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "linepeer: path too long: %s\n", path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) < 0) {
        fprintf(stderr, "linepeer: bind %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

static ino_t file_ino(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/* Someone reads datagrams sent to the path. */
static bool somebody_bound(const std::string &path)
{
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;                                /* cannot tell: leave it be */
    bool bound = connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0;
    close(fd);
    return bound;
}

/* Takes a line's socket back once the handset that took it over has gone: its file is missing,
 * or no one is bound to it, on two checks in a row (a handset binding removes the file first,
 * for a moment). */
static void reclaim(peer_sock &s)
{
    ino_t now = file_ino(s.path);
    if (now == s.ino) {
        s.absent = 0;
        return;
    }
    if (now != 0 && somebody_bound(s.path)) {
        s.absent = 0;
        return;
    }
    if (++s.absent < 2)
        return;
    int fd = bound_unix(SOCK_DGRAM, s.path);
    if (fd < 0)
        return;                                     /* logged; tried again on the next check */
    close(s.fd);
    s.fd = fd;
    s.ino = file_ino(s.path);
    s.absent = 0;
    printf("line %d: UI %s taken back\n", s.line, s.path.c_str());
}

/* A text a line sent its UI. */
static void serve(std::vector<peer_sock> &socks, size_t i)
{
    char buf[65536];
    peer_sock &s = socks[i];
    ssize_t n = recv(s.fd, buf, sizeof buf - 1, 0);
    if (n < 0)
        return;
    buf[n] = '\0';
    printf("ui%d: %s\n", s.line, buf);            /* texts end with their NUL */
}

int main(int argc, char **argv)
{
    int lines = 2;
    const char *ui_format = "/tmp/.vopui%d";
    for (int opt; (opt = getopt(argc, argv, "n:u:")) != -1;) {
        if (opt == 'n')
            lines = atoi(optarg);
        else if (opt == 'u')
            ui_format = optarg;
        else {
            fprintf(stderr, "usage: linepeer [-n lines] [-u ui-format]\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<peer_sock> socks;
    for (int n = 0; n < lines; n++) {
        std::string ui = line_path(ui_format, n);
        int u = bound_unix(SOCK_DGRAM, ui);
        if (u < 0)
            return 1;
        socks.push_back({ u, n, ui, file_ino(ui), 0 });
        printf("line %d: UI %s\n", n, ui.c_str());
    }
    int64_t checked = ptime_monotonic_ms();
    while (!stopping) {
        std::vector<struct pollfd> fds;
        for (auto &s : socks)
            fds.push_back({ s.fd, POLLIN, 0 });
        int n = poll(fds.data(), fds.size(), CHECK_MS);
        if (n < 0)
            continue;                               /* a signal: look at `stopping` */
        for (size_t i = 0; i < fds.size(); i++)
            if (fds[i].revents)
                serve(socks, i);
        int64_t now = ptime_monotonic_ms();
        if (now - checked >= CHECK_MS) {
            checked = now;
            for (auto &s : socks)
                reclaim(s);
        }
    }
    for (auto &s : socks) {
        close(s.fd);
        if (file_ino(s.path) == s.ino)              /* a handset's file stays the handset's */
            unlink(s.path.c_str());
    }
    return 0;
}
