/*
 * Picks loopback ports by scanning a fixed range from a scattered starting point, wrapping round
 * once, so a search that fails has tried the whole range. A candidate must first yield its lock
 * file and then pass a trial bind for UDP and TCP. The trial sockets are closed again, so the lock
 * alone marks the port as given out.
 */
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *const LOCK_DIR = "/tmp/phone-test-ports";

/* The ports handed out lie in the 12,000 below the ephemeral range. */
void port_range(int *low, int *high)
{
    int eph_low = 32768;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int a = 0, b = 0;
        // An unreadable or very low setting keeps 32768, which gives ports 20768 to 32767.
        // Requiring more than 2048 keeps the range from being empty when low is raised to 1025.
        if (fscanf(f, "%d %d", &a, &b) == 2 && a > 2048)
            eph_low = a;
        fclose(f);
    }
    *high = eph_low - 1;
    *low = eph_low - 12000 > 1024 ? eph_low - 12000 : 1025;
}

bool bindable(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    bool ok = bind(fd, (sockaddr *)&sa, sizeof sa) == 0;
    close(fd);
    return ok;
}

/* Takes the port's lock; the descriptor stays open (and the lock held) until the process ends. */
bool lock_port(int port)
{
    mkdir(LOCK_DIR, 0777);
    // The umask may have narrowed mkdir's mode, and other users' tests need to create files here
    // too.
    chmod(LOCK_DIR, 0777);
    std::string path = std::string(LOCK_DIR) + "/" + std::to_string(port);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // A second open of the same file conflicts even within one process, so repeated calls get
    // different ports.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;                               /* fd kept on purpose */
}

bool take(int port)
{
    return lock_port(port) && bindable(SOCK_DGRAM, port) && bindable(SOCK_STREAM, port);
}

int next_start(int low, int high)
{
    static unsigned seed;
    if (!seed) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        seed = (unsigned)getpid() * 2654435761u ^ (unsigned)ts.tv_nsec;
    }
    // The low bits of such a generator repeat quickly, hence the shift below.
    seed = seed * 1103515245u + 12345u;
    return low + (int)((seed >> 8) % (unsigned)(high - low + 1));
}

}  // namespace

int test_free_port(void)
{
    int low, high;
    port_range(&low, &high);
    int span = high - low + 1;
    int start = next_start(low, high);
    for (int i = 0; i < span; i++) {
        // With low 20768, span 12000 and start 32767, the first tries are 32767 and then 20768.
        int port = low + (start - low + i) % span;
        if (take(port))
            return port;
    }
    return -1;
}

int test_free_port_pair(void)
{
    int low, high;
    port_range(&low, &high);
    int span = high - low + 1;
    int start = next_start(low, high);
    for (int i = 0; i < span; i++) {
        int port = low + (start - low + i) % span;
        if (port % 2 != 0 || port + 1 > high)
            continue;
        if (take(port) && take(port + 1))
            return port;
    }
    return -1;
}
