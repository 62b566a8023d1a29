/*
 * cspm_tools - the "tools" page module: a few bytes into a FIFO or a file
 * ('<%call tools.write_fifo: /tmp/svcctl, start reboot, 12>').
 * The path is a device path (through devpath).  It is opened without waiting: the server has
 * one thread, and a FIFO nobody reads would otherwise hold every later request for ever.  So a
 * FIFO without a reader fails at once (ENXIO), as does a full one.  A length beyond the data is
 * cut to the data: there is nothing else to send.
 */
#include "csp/csp_module.h"

#include "base/devpath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static int         cspm_tools_init(void);
static int         tools_setvar(csp_page *page, const char *name, const char *value);
static int         tools_write_fifo(csp_page *page, char **args);

static const csp_method cspm_tools_methods[] = {
    { "write_fifo", tools_write_fifo },
    { nullptr,      nullptr },
};

const csp_module cspm_tools = {
    .name    = "tools",
    .init    = cspm_tools_init,
    .getvar  = nullptr,
    .setvar  = tools_setvar,
    .methods = cspm_tools_methods,
};

static int cspm_tools_init(void)
{
    return 0;
}

static int tools_setvar(csp_page *page, const char *name, const char *value)
{
    (void)page;
    (void)name;
    (void)value;
    return 0;
}

/* The number of bytes written, or -1 when the path cannot be opened, the length is negative
 * or the write fails. */
static int tools_write_fifo(csp_page *page, char **args)
{
    (void)page;
    if (!args[0] || !args[1] || !args[2])
        return -1;
    long length = strtol(args[2], nullptr, 10);
    if (length < 0) {
        fprintf(stderr, "write_fifo %s: bad length %s\n", args[0], args[2]);
        return -1;
    }
    size_t have = strlen(args[1]);
    size_t n = static_cast<size_t>(length) < have ? static_cast<size_t>(length) : have;

    int fd = open(devpath(args[0]).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "cannot open %s: %s\n", args[0],
                errno == ENXIO ? "no reader" : strerror(errno));
        return -1;
    }
    ssize_t wrote = write(fd, args[1], n);
    if (wrote < 0)
        fprintf(stderr, "cannot write to %s: %s\n", args[0], strerror(errno));
    close(fd);
    return wrote < 0 ? -1 : static_cast<int>(wrote);
}
