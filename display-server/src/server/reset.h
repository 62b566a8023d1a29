/*
 * reset - the factory reset: the configuration partitions are erased and the service
 * controller is asked to restart the device.
 * The panel says what happens: "Factory Reset", then the result, 4 s later "Reboot.".  The pause
 * is a timer, so the loop goes on serving meanwhile; a reset asked for while one is under way
 * is ignored.
 */
#pragma once

struct panod_server;

constexpr const char *RESET_PARTITIONS[] = { "/dev/fla5", "/dev/fla6", "/dev/fla7" };
constexpr const char *SVCCTL_FIFO      = "/tmp/svcctl";
constexpr const char *SVCCTL_REBOOT    = "start reboot";     /* no line end */
constexpr int         RESET_PAUSE_MS   = 4000;               /* the result stays up this long */

/* The whole sequence: screens, erase, pause, reboot request.  Cannot fail: a failed erase is
 * shown and the reboot is asked for all the same. */
void reset_syscfg(panod_server *s);

/* Erases the partitions in order, each with zeros to its end.  0, or -1 when one cannot be
 * opened (logged): those before it are erased, those after it untouched. */
int reset(void);

/* Writes the reboot request into the service controller's FIFO.  0, or -1 when there is no
 * controller reading it (not logged) or the write fails (logged). */
int reboot_device(void);

/* The pause timer's callback: "Reboot." and the request. */
int reset_reboot(void *server);
