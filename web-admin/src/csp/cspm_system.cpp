/*
 * cspm_system - the "system" page module: the reboot request, the erase of the flash
 * partitions, running a program to its end, and the time ('$(system.time)', "%08lx").
 * Sections: reboot; reset; exec.
 *
 * The reboot is the service controller's to carry out: the method only writes the requests
 * into the FIFOs of the supervisor (first, so the watchdog does not bite during the restart)
 * and of the controller, each opened without waiting so a missing reader cannot hang the
 * server.  The page goes on, but what it writes afterwards may not reach the browser.
 *
 * exec waits for its program: the server serves nothing else meanwhile.  The program is run
 * directly, never through a shell, and the method returns 0 once it has ended whatever it did,
 * also when it could not be run at all (a message says so).
 */
#include "csp/csp_module.h"

#include "base/devpath.h"
#include "base/ptime.h"
#include "flash/flash.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

constexpr const char *SYSTEM_MINDERD     = "/var/minderd";      /* the supervisor's FIFO */
constexpr const char *SYSTEM_SVCCTL      = "/tmp/svcctl";       /* the service controller's */
constexpr int         SYSTEM_TIME_SIZE   = 20;                  /* "%08lx" of any time + NUL */
constexpr size_t      SYSTEM_BLOCK       = 4096;                /* one erase write */

static int         cspm_system_init(void);
static const char *system_getvar(csp_page *page, const char *name);
static int         system_setvar(csp_page *page, const char *name, const char *value);
static int         system_reboot(csp_page *page, char **args);
static int         system_reset(csp_page *page, char **args);
static int         system_exec(csp_page *page, char **args);
static void        send_request(const char *fifo, const char *text);
static int         erase_partition(const char *path, bool must);
static int         zero_out(int fd);
static int         wait_child(pid_t pid);
static void        reap_others(void);

static const csp_method cspm_system_methods[] = {
    { "reboot", system_reboot },
    { "reset",  system_reset },
    { "exec",   system_exec },
    { nullptr,  nullptr },
};

const csp_module cspm_system = {
    .name    = "system",
    .init    = cspm_system_init,
    .getvar  = system_getvar,
    .setvar  = system_setvar,
    .methods = cspm_system_methods,
};

static char system_time[SYSTEM_TIME_SIZE];   /* the last "time" value */

static int cspm_system_init(void)
{
    return 0;
}

static const char *system_getvar(csp_page *page, const char *name)
{
    (void)page;
    if (strcmp(name, "time") != 0)
        return nullptr;
    snprintf(system_time, sizeof system_time, "%08lx", static_cast<long>(ptime_seconds()));
    return system_time;
}

static int system_setvar(csp_page *page, const char *name, const char *value)
{
    (void)page;
    (void)name;
    (void)value;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Reboot
 */

/* Writes text into the FIFO when it has a reader; a FIFO without one is passed over. */
static void send_request(const char *fifo, const char *text)
{
    int fd = open(devpath(fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t len = strlen(text);
    if (write(fd, text, len) != static_cast<ssize_t>(len))
        fprintf(stderr, "cannot write to %s: %m\n", fifo);
    close(fd);
}

static int system_reboot(csp_page *page, char **args)
{
    (void)page;
    (void)args;
    send_request(SYSTEM_MINDERD, "killall watchdog\n");
    send_request(SYSTEM_SVCCTL, "start reboot\n");
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Reset: the flash partitions, zeroed
 */

/* Writes zero blocks from the start until the partition ends: a write that writes nothing or
 * fails for lack of space.  0 there; -1 with errno for any other failure. */
static int zero_out(int fd)
{
    static const char zeros[SYSTEM_BLOCK] = {};
    if (lseek(fd, 0, SEEK_SET) < 0)
        return -1;
    for (;;) {
        ssize_t n = flash_write(fd, zeros, sizeof zeros);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == ENOSPC)
            return 0;
        return -1;
    }
}

/* Erases one partition.  must: the first partition, whose every failure is the method's
 * (-1, reported); the others are passed over after at most a message. */
static int erase_partition(const char *path, bool must)
{
    int fd = flash_open(path, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "cannot open %s: %m\n", path);
        return must ? -1 : 0;
    }
    char probe[SYSTEM_BLOCK];
    if (read(fd, probe, sizeof probe) <= 0) {    /* nothing to erase: no partition there */
        if (must)
            fprintf(stderr, "%s device error: %m\n", path);
        flash_close(fd);
        return must ? -1 : 0;
    }
    if (zero_out(fd) < 0 && must) {
        fprintf(stderr, "cannot zero out %s: %m", path);
        flash_close(fd);
        return -1;
    }
    sync();
    flash_close(fd);
    return 0;
}

static int system_reset(csp_page *page, char **args)
{
    (void)page;
    (void)args;
    if (erase_partition("/dev/fla5", true) < 0)
        return -1;
    erase_partition("/dev/fla6", false);
    erase_partition("/dev/fla7", false);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Exec
 */

/* 0 once the child has ended; -1 when the wait fails (reported). */
static int wait_child(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR)
            continue;
        fprintf(stderr, "error while waiting child process: %m\n");
        return -1;
    }
    return 0;
}

/* Children of other pages (the update program) that ended while SIGCHLD was not ignored stay
 * zombies until someone waits for them: the server never does otherwise, so they are reaped
 * here.  Only ended children are taken; a running one is left alone. */
static void reap_others(void)
{
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

/* A program that cannot be run is the child's failure, not the method's: posix_spawn reports
 * it here (and has reaped that child), so it is told apart from a child that could not be made
 * at all (no processes or memory left), which fails the method. */
static int system_exec(csp_page *page, char **args)
{
    (void)page;
    if (!args[0])
        return -1;
    fprintf(stderr, "exec:");
    for (char **a = args; *a; a++)
        fprintf(stderr, " %s", *a);
    fprintf(stderr, "\n");

    struct sigaction dfl = {}, saved;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, &saved);               /* an ignored SIGCHLD leaves nothing to wait for */

    pid_t pid;
    int err = posix_spawn(&pid, args[0], nullptr, nullptr, args, environ);
    int rc = 0;
    if (err == EAGAIN || err == ENOMEM) {
        errno = err;
        fprintf(stderr, "cannot fork child process: %m\n");
        rc = -1;
    } else if (err != 0) {
        errno = err;
        fprintf(stderr, "cannot execute %s: %m\n", args[0]);
    } else {
        rc = wait_child(pid);
    }
    sigaction(SIGCHLD, &saved, nullptr);
    reap_others();
    return rc;
}
