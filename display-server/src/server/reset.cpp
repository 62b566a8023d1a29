/*
 * reset - erasing the configuration and asking for the reboot (see reset.h).
 * The erase blocks the loop while it writes: a partition is written whole in one go, and there
 * is nothing useful to serve while the configuration is half gone.
 */
#include "server/reset.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "draw/screen.h"
#include "flash/flash.h"
#include "server/panod.h"

static void    show_reset_screen(const char *text);

static void show_reset_screen(const char *text)
{
    show_string(text, nullptr, 0);
    sync_fb();
}

void reset_syscfg(panod_server *s)
{
    if (s->resetting)
        return;
    s->resetting = 1;
    printf("!!!!!!  reset system config !!!!!!!!!!!\n");
    show_reset_screen("disp\n<MFactory Reset\n");
    if (reset() < 0) {
        printf(" RESET syscfg fail !!!! \n ");
        show_reset_screen("disp\n<MReset Failed\n\nnotify\n<M \n");
    } else {
        printf("Reset success\n");
        show_reset_screen("disp\n<MReset Success !\n\nnotify\n<M \n");
    }
    fflush(stdout);
    if (!s->reboot_timer || start_timer(s->reboot_timer, 1) < 0)
        reset_reboot(s);                    /* no timer to wait with: reboot now */
}

int reset_reboot(void *server)
{
    panod_server *s = static_cast<panod_server *>(server);
    show_reset_screen("disp\n<MReboot.\n\nnotify\n<M \n");
    reboot_device();
    s->resetting = 0;                       /* still running: the next hold may try again */
    return 0;
}

/* ---- the erase and the request ------------------------------------------------------------- */

int reset(void)
{
    size_t failed = 0;
    if (flash_erase(RESET_PARTITIONS, sizeof RESET_PARTITIONS / sizeof RESET_PARTITIONS[0],
                    &failed) < 0) {
        EVLOG(1, "cannot open %s: %m\n", RESET_PARTITIONS[failed]);
        return -1;
    }
    return 0;
}

/* The descriptor is left open: the device restarts next. */
int reboot_device(void)
{
    int fd = open(devpath(SVCCTL_FIFO).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (write(fd, SVCCTL_REBOOT, strlen(SVCCTL_REBOOT)) != (ssize_t)strlen(SVCCTL_REBOOT)) {
        EVLOG(4, "write occured error\n");
        close(fd);
        return -1;
    }
    return 0;
}
