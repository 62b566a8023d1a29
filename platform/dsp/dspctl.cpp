/*
 * dspctl - the host side of the DSP control devices: a log file in place of each device.
 * Every line is written with one write on an O_APPEND descriptor, so lines from several
 * processes never interleave inside a line.
 */
#include "dsp/dspctl.h"

#include "base/devpath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static int dspctl_log(int fd, const char *line);

int dspctl_open(const char *path)
{
    std::string host = devpath(path);
    int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);   /* no O_CREAT: no device */
    if (fd < 0)
        return -1;
    if (dspctl_log(fd, "open\n") < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int dspctl_ioctl(int fd, unsigned long request, int *value)
{
    const char *fail = getenv("DSPCTL_FAIL");
    bool failing = fail && strcmp(fail, "ioctl") == 0;
    char line[64];
    snprintf(line, sizeof line, "ioctl 0x%08lx 0x%08x%s\n", request,
             static_cast<unsigned>(*value), failing ? " failed" : "");
    if (dspctl_log(fd, line) < 0)
        return -1;
    if (failing) {
        errno = EIO;
        return -1;
    }
    return 0;
}

void dspctl_close(int fd)
{
    dspctl_log(fd, "close\n");
    close(fd);
}

static int dspctl_log(int fd, const char *line)
{
    size_t len = strlen(line);
    ssize_t n;
    do
        n = write(fd, line, len);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    return n == static_cast<ssize_t>(len) ? 0 : (errno = EIO, -1);
}
