/*
 * svcctl - stands in for the service controller: it reads the requests the programs write into
 * its FIFO ("start reboot", ...) and logs each one instead of acting on it.
 *     svcctl [--fifo <device path>] [--log <device path>]
 * The FIFO is "/tmp/svcctl" by default (another controller FIFO, such as the supervisor's
 * "/var/minderd", is given with --fifo); the log is the FIFO's path with ".log" added.  Both
 * live under DEVICE_ROOT, which must be set: on the device the controller is the real one.
 *
 * Log: one line per read, the bytes as they came with C escapes for the unprintable ones
 * ("start reboot", "killall watchdog\n"); a request written in one go up to the pipe's atomic
 * size arrives in one read, so a line is a request unless two writers met within a read.  Each
 * line also goes to standard output.
 *
 * The FIFO is made under a temporary name, opened, then renamed into place: once it is there a
 * writer's non-blocking open finds a reader.  The stand-in holds a writer of its own, so the
 * FIFO never reads as end of stream.  SIGTERM or SIGINT: the FIFO is removed and it exits 0.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"

static volatile sig_atomic_t stopping;

static void        on_signal(int sig);
static int         open_fifo(const std::string &path);
static std::string escaped(const char *buf, size_t len);
static void        make_dirs(const std::string &path);
static int         serve(int fd, const std::string &log_path);

static void on_signal(int sig)
{
    (void)sig;
    stopping = 1;
}

static void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

static int open_fifo(const std::string &path)
{
    std::string tmp = path + ".new";
    make_dirs(path);
    unlink(tmp.c_str());
    if (mkfifo(tmp.c_str(), 0622) < 0) {
        fprintf(stderr, "svcctl: mkfifo %s: %s\n", tmp.c_str(), strerror(errno));
        return -1;
    }
    int fd = open(tmp.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || rename(tmp.c_str(), path.c_str()) < 0) {
        fprintf(stderr, "svcctl: %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

static std::string escaped(const char *buf, size_t len)
{
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char ch = (unsigned char)buf[i];
        char hex[5];
        switch (ch) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (ch >= 0x20 && ch < 0x7F) {
                out += (char)ch;
            } else {
                snprintf(hex, sizeof hex, "\\x%02x", ch);
                out += hex;
            }
        }
    }
    return out;
}

/* Reads until a stop signal; the signal is blocked but while waiting, so it cannot slip in
 * between the check and the wait. */
static int serve(int fd, const std::string &log_path)
{
    sigset_t block, waiting;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    while (!stopping) {
        pollfd p{ fd, POLLIN, 0 };
        int r = ppoll(&p, 1, nullptr, &waiting);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            fprintf(stderr, "svcctl: poll: %s\n", strerror(errno));
            return -1;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            fprintf(stderr, "svcctl: read: %s\n", n < 0 ? strerror(errno) : "end of stream");
            return -1;
        }
        std::string line = escaped(buf, (size_t)n);
        printf("%s\n", line.c_str());
        fflush(stdout);
        FILE *f = fopen(log_path.c_str(), "a");
        if (f) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *fifo = "/tmp/svcctl";
    const char *log = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--fifo") == 0 && i + 1 < argc) {
            fifo = argv[++i];
        } else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = argv[++i];
        } else {
            fprintf(stderr, "usage: svcctl [--fifo <device path>] [--log <device path>]\n");
            return 2;
        }
    }
    if (!devpath_root()[0]) {
        fprintf(stderr, "svcctl: DEVICE_ROOT is not set; on the device the controller is real\n");
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string path = devpath(fifo);
    std::string log_path = log ? devpath(log) : path + ".log";
    make_dirs(log_path);
    int fd = open_fifo(path);
    if (fd < 0)
        return 1;
    printf("svcctl: reading %s, logging to %s\n", path.c_str(), log_path.c_str());
    fflush(stdout);
    int rc = serve(fd, log_path);
    close(fd);
    unlink(path.c_str());
    return rc < 0 ? 1 : 0;
}
