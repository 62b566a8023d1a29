/*
 * voicedsp - picks the driver or the stand-in and passes the calls on.
 * The table is chosen when a node is opened, by whether a device root is set; a process drives
 * one DSP, so the table of the last successful open serves every later call.
 */
#include "voicedsp/voicedsp.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "voicedsp/voicedsp_host.h"

static int dev_open(const char *path, int flags);
static int dev_ioctl(int fd, unsigned long req, void *arg);

static const voicedsp_ops voicedsp_dev_ops = {
    .open  = dev_open,
    .ioctl = dev_ioctl,
    .read  = read,
    .write = write,
    .close = close,
};

static const voicedsp_ops *ops = &voicedsp_dev_ops;

static int dev_open(const char *path, int flags)
{
    return open(path, flags | O_CLOEXEC);
}

static int dev_ioctl(int fd, unsigned long req, void *arg)
{
    return ioctl(fd, req, arg);
}

int voicedsp_open(const char *path, int flags)
{
    const voicedsp_ops *want = devpath_root()[0] ? &voicedsp_host_ops : &voicedsp_dev_ops;
    int fd = want->open(path, flags);
    if (fd >= 0)
        ops = want;
    return fd;
}

int voicedsp_ioctl(int fd, unsigned long req, void *arg)
{
    return ops->ioctl(fd, req, arg);
}

ssize_t voicedsp_read(int fd, void *buf, size_t len)
{
    return ops->read(fd, buf, len);
}

ssize_t voicedsp_write(int fd, const void *buf, size_t len)
{
    return ops->write(fd, buf, len);
}

int voicedsp_close(int fd)
{
    return ops->close(fd);
}
