/*
 * codec - picks the driver or the stand-in and passes the calls on.
 * The table is chosen when the device is opened, by whether a device root is set.
 */
#include "codec/codec.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "codec/codec_host.h"

static int dev_open(const char *path, int flags);
static int dev_ioctl(int fd, unsigned long req, uintptr_t arg);

static const codec_ops codec_dev_ops = {
    .open  = dev_open,
    .ioctl = dev_ioctl,
    .write = write,
    .close = close,
};

static const codec_ops *ops = &codec_dev_ops;

static int dev_open(const char *path, int flags)
{
    return open(path, flags | O_CLOEXEC);
}

static int dev_ioctl(int fd, unsigned long req, uintptr_t arg)
{
    return ioctl(fd, req, arg);
}

int codec_open(const char *path, int flags)
{
    const codec_ops *want = devpath_root()[0] ? &codec_host_ops : &codec_dev_ops;
    int fd = want->open(path, flags);
    if (fd >= 0)
        ops = want;
    return fd;
}

int codec_ioctl(int fd, unsigned long req, uintptr_t arg)
{
    return ops->ioctl(fd, req, arg);
}

ssize_t codec_write(int fd, const void *buf, size_t len)
{
    return ops->write(fd, buf, len);
}

int codec_close(int fd)
{
    return ops->close(fd);
}
