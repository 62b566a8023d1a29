/*
 * panel - picks the driver or the stand-in and passes the calls on.
 * The table is chosen when the panel is opened, by whether a device root is set: on the device
 * there is none and the calls reach the driver.  A process drives one panel, so one table serves
 * every later call.
 */
#include "panel/panel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "panel/panel_host.h"

static int     dev_open(const char *path, int flags);
static int     dev_ioctl(int fd, unsigned long req, uintptr_t arg);
static ssize_t dev_write(int fd, const void *buf, size_t len);

static const panel_ops panel_dev_ops = {
    .open  = dev_open,
    .ioctl = dev_ioctl,
    .write = dev_write,
    .close = close,
};

static const panel_ops *ops = &panel_dev_ops;

static int dev_open(const char *path, int flags)
{
    return open(path, flags);
}

static int dev_ioctl(int fd, unsigned long req, uintptr_t arg)
{
    return ioctl(fd, req, arg);
}

static ssize_t dev_write(int fd, const void *buf, size_t len)
{
    return write(fd, buf, len);
}

int panel_open(const char *path, int flags)
{
    const panel_ops *want = devpath_root()[0] ? &panel_host_ops : &panel_dev_ops;
    int fd = want->open(path, flags);
    if (fd >= 0)
        ops = want;
    return fd;
}

int panel_ioctl(int fd, unsigned long req, uintptr_t arg)
{
    return ops->ioctl(fd, req, arg);
}

ssize_t panel_write(int fd, const void *buf, size_t len)
{
    return ops->write(fd, buf, len);
}

int panel_close(int fd)
{
    return ops->close(fd);
}
