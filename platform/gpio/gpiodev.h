/*
 * gpiodev - the processor's GPIO device "/dev/gpio", and the handset's LEDs.
 * A pin is set with request 1 and a pointer to a gpiodev_request.  vopui opens the device for
 * each change and closes it again.  The table of calls is chosen at open: the driver on the
 * device, the stand-in on a host (DEVICE_ROOT set).
 *
 * The LEDs 7 (speaker), 8 (hold) and 9 (network) have no driver on the handset: gpiodev_led
 * does nothing there.  On a host it records each LED's state, so the indications can be seen
 * and their cadence read.
 *
 * The host stand-in.  The device exists when $DEVICE_ROOT/dev/gpio does (missing: ENOENT).
 * Its files, under $DEVICE_ROOT/var/gpio/:
 *   log    one line per call, "<ms> open /dev/gpio", "pin 19 = 1", "close"; a refused one
 *          ends in " -> error EIO"
 *   leds   one line per LED call, "<ms> led 8 on", "led 8 off"
 *   state  rewritten on change: "pin 19 1", "led 8 on"
 * Switches, one a line, through the FIFO $DEVICE_ROOT/tmp/gpio.ctl (or gpiodev_host_switch):
 *   fail open                  opening fails (EIO)
 *   fail pin <n> [ERRNO]       setting pin n fails
 *   fail 1 [ERRNO]             every pin request fails
 *   clear [<what>]             works again
 */
#pragma once

#include <cstdint>
#include <string>

/* Request 1's record: the pin, then one byte, its level. */
struct gpiodev_request {
    int32_t pin;
    uint8_t level;
};

constexpr unsigned long GPIODEV_SET = 1;

struct gpiodev_ops {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long req, void *arg);
    int (*close)(int fd);
    int (*led)(int id, int off);
};

/* As open(2), ioctl(2) and close(2): -1 with errno on failure.  The path is a device path. */
int gpiodev_open(const char *path, int flags);
int gpiodev_ioctl(int fd, unsigned long req, void *arg);
int gpiodev_close(int fd);

/* LED id (7, 8 or 9) on (off 0) or off (off 1).  0, or -1 for another id (host only: the
 * handset has nothing to refuse). */
int gpiodev_led(int id, int off);

/* ---- the host stand-in, for tests and tools ------------------------------------------------- */

/* Applies one switch line (above).  0, or -1 for a line it does not know. */
int gpiodev_host_switch(const std::string &line);

/* Forgets faults, pins and LEDs (not the files). */
void gpiodev_host_reset(void);
