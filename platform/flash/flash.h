/*
 * flash - the flash partitions ("/dev/fla5" to "/dev/fla7") as the programs write them.
 * On the device a partition is a device node of fixed size: writes go on to its end, and a
 * write at the end fails (ENOSPC).  On a host (DEVICE_ROOT set) a partition is a plain file
 * under the device root, and its size when opened is the partition's size: the stand-in keeps
 * every write inside it, so a loop that writes until the end stops there instead of filling
 * the disk.  A missing file is a missing partition: the open fails (ENOENT) and creates nothing;
 * a partition can be neither created nor truncated by its flags.
 *
 * The stand-in appends one line per open and close to $DEVICE_ROOT/var/flash/trace:
 *   "open /dev/fla5 size 65536"   "open /dev/fla6 -> error"   "close /dev/fla5 wrote 65536"
 */
#pragma once

#include <cstddef>
#include <sys/types.h>

/* The calls, as open(2), write(2) and close(2): -1 with errno on failure.  The path is a device
 * path; the table is chosen at each open, the driver on the device and the stand-in on a host. */
int     flash_open(const char *path, int flags);
ssize_t flash_write(int fd, const void *buf, size_t len);
int     flash_close(int fd);

/* Erases the partitions in their order: each is opened write-only, filled with zero blocks of
 * 4096 bytes until a write returns 0 or fails (its end), synced and closed.  0; or -1 with errno
 * when one cannot be opened, its index in *failed (when given): those before it are erased,
 * those after it untouched.  Each program says what failed in its own words. */
int flash_erase(const char *const *parts, size_t count, size_t *failed);

/* Makes (or replaces) the stand-in's partition at the device path: size bytes, each `fill`.
 * For tests and the run script.  0, or -1 with errno when the file cannot be written. */
int flash_host_make(const char *path, size_t size, int fill);
