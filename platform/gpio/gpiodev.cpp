/*
 * gpiodev - picks the driver or the stand-in and passes the calls on.
 * The device is opened for every change, so the table is chosen at every open, by whether a
 * device root is set; the LEDs, which open nothing, choose the same way at each call.
 */
#include "gpio/gpiodev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "gpio/gpiodev_host.h"

static int dev_open(const char *path, int flags);
static int dev_ioctl(int fd, unsigned long req, void *arg);
static int dev_led(int id, int off);

static const gpiodev_ops gpiodev_dev_ops = {
    .open  = dev_open,
    .ioctl = dev_ioctl,
    .close = close,
    .led   = dev_led,
};

static const gpiodev_ops *ops = &gpiodev_dev_ops;

static const gpiodev_ops *wanted(void)
{
    return devpath_root()[0] ? &gpiodev_host_ops : &gpiodev_dev_ops;
}

static int dev_open(const char *path, int flags)
{
    return open(path, flags | O_CLOEXEC);
}

static int dev_ioctl(int fd, unsigned long req, void *arg)
{
    return ioctl(fd, req, arg);
}

/* The handset's LEDs are not wired to any driver. */
static int dev_led(int id, int off)
{
    (void)id;
    (void)off;
    return 0;
}

int gpiodev_open(const char *path, int flags)
{
    const gpiodev_ops *want = wanted();
    int fd = want->open(path, flags);
    if (fd >= 0)
        ops = want;
    return fd;
}

int gpiodev_ioctl(int fd, unsigned long req, void *arg)
{
    return ops->ioctl(fd, req, arg);
}

int gpiodev_close(int fd)
{
    return ops->close(fd);
}

int gpiodev_led(int id, int off)
{
    return wanted()->led(id, off);
}
