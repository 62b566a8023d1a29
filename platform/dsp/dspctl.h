/*
 * dspctl - the voice DSP's numbered control devices ("/dev/vpdspctl0", "/dev/vpdspctl1", ...).
 * A gain register is set with one write ioctl that carries an int by address.  On the device
 * these calls are open(2), ioctl(2) and close(2) on the device path.
 *
 * A host has no DSP.  There the device is a plain file at the device path under DEVICE_ROOT:
 * when the file is missing the open fails with ENOENT, as on a device without that DSP, and
 * otherwise each call appends one line to the file, so a test reads what the device was told:
 *     "open\n", "ioctl 0x4004563d 0x00000120\n", "close\n"
 * Setting DSPCTL_FAIL=ioctl in the environment (read on every call) makes each ioctl fail with
 * EIO after logging it as "ioctl 0x4004563d 0x00000120 failed\n".
 */
#pragma once

/* Opens the control device at path (a device path, before DEVICE_ROOT) for writing.  The
 * descriptor, or -1 with errno set. */
int dspctl_open(const char *path);

/* Issues request with the int at value.  0, or -1 with errno set. */
int dspctl_ioctl(int fd, unsigned long request, int *value);

/* Closes a descriptor from dspctl_open. */
void dspctl_close(int fd);
