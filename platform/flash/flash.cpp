/*
 * flash - the partitions on the device, fixed-size files on a host (see flash.h).
 * The stand-in remembers, per open descriptor, the partition's name and size and what was
 * written, so a write is cut at the end of the file as it would be at the end of the device.
 */
#include "flash/flash.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"

struct flash_ops {
    int     (*open)(const char *path, int flags);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    int     (*close)(int fd);
};

struct host_part {
    std::string name;                       /* the device path, for the trace */
    off_t       size;                       /* the file's size at open */
    off_t       written;
};

static int     dev_open(const char *path, int flags);
static int     host_open(const char *path, int flags);
static ssize_t host_write(int fd, const void *buf, size_t len);
static int     host_close(int fd);
static void    trace(const std::string &line);
static void    make_dirs(const std::string &path);

static const flash_ops flash_dev_ops = {
    .open  = dev_open,
    .write = write,
    .close = close,
};

static const flash_ops flash_host_ops = {
    .open  = host_open,
    .write = host_write,
    .close = host_close,
};

static std::map<int, host_part> host_parts;   /* open descriptors of the stand-in */

/* The table of a descriptor: the stand-in's for those it opened, else the driver's. */
static const flash_ops *ops_of(int fd)
{
    return host_parts.count(fd) ? &flash_host_ops : &flash_dev_ops;
}

int flash_open(const char *path, int flags)
{
    return (devpath_root()[0] ? &flash_host_ops : &flash_dev_ops)->open(path, flags);
}

ssize_t flash_write(int fd, const void *buf, size_t len)
{
    return ops_of(fd)->write(fd, buf, len);
}

int flash_close(int fd)
{
    return ops_of(fd)->close(fd);
}

/* ---- the erase shared by the programs -------------------------------------------------------- */

constexpr size_t FLASH_ERASE_BLOCK = 4096;

static ssize_t write_block(int fd, const void *buf, size_t len)
{
    ssize_t n;
    do
        n = flash_write(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

int flash_erase(const char *const *parts, size_t count, size_t *failed)
{
    static const char zeros[FLASH_ERASE_BLOCK] = {};
    for (size_t i = 0; i < count; i++) {
        int fd = flash_open(parts[i], O_WRONLY);
        if (fd < 0) {
            if (failed)
                *failed = i;
            return -1;
        }
        while (write_block(fd, zeros, sizeof zeros) > 0)
            ;                               /* 0 or an error: the end of the partition */
        sync();
        flash_close(fd);
    }
    return 0;
}

/* ---- the device ------------------------------------------------------------------------------ */

static int dev_open(const char *path, int flags)
{
    return open(path, flags | O_CLOEXEC);
}

/* ---- the stand-in ---------------------------------------------------------------------------- */

static int host_open(const char *path, int flags)
{
    std::string host = devpath(path);
    flags &= ~(O_CREAT | O_TRUNC | O_APPEND);   /* a device node can be neither made nor cut */
    int fd = open(host.c_str(), flags | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = ENODEV;                     /* something else lies there: not a partition */
    }
    if (fd < 0) {
        int saved = errno;
        trace(std::string("open ") + path + " -> error");
        errno = saved;
        return -1;
    }
    host_parts[fd] = host_part{ path, st.st_size, 0 };
    trace(std::string("open ") + path + " size " + std::to_string(st.st_size));
    return fd;
}

static ssize_t host_write(int fd, const void *buf, size_t len)
{
    host_part &p = host_parts[fd];
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    if (at >= p.size) {
        errno = ENOSPC;                     /* the end of the partition */
        return -1;
    }
    if ((off_t)len > p.size - at)
        len = (size_t)(p.size - at);
    ssize_t n = write(fd, buf, len);
    if (n > 0)
        p.written += n;
    return n;
}

static int host_close(int fd)
{
    host_part p = host_parts[fd];
    host_parts.erase(fd);
    trace("close " + p.name + " wrote " + std::to_string(p.written));
    return close(fd);
}

int flash_host_make(const char *path, size_t size, int fill)
{
    std::string host = devpath(path);
    make_dirs(host);
    FILE *f = fopen(host.c_str(), "w");
    if (!f)
        return -1;
    for (size_t i = 0; i < size; i++)
        fputc(fill, f);
    return fclose(f) == 0 ? 0 : -1;
}

static void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

static void trace(const std::string &line)
{
    std::string path = devpath("/var/flash/trace");
    make_dirs(path);
    FILE *f = fopen(path.c_str(), "a");
    if (!f)
        return;                             /* a trace that cannot be kept must not stop the erase */
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}
