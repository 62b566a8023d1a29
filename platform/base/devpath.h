/*
 * devpath - where a fixed device path lives on this machine.
 * Every fixed path of the device ("/tmp/panod.0", "/dev/glcd", "/etc/ipin", ...) goes through
 * here.  On the device DEVICE_ROOT is unset and the path is used as it stands; on a host it
 * names a private directory that is put in front, so several phones (and tests) run side by
 * side.  The variable is read on every call, so a test may set it before starting a module.
 */
#pragma once

#include <cstddef>
#include <string>

/* Writes the host path of `path` into buf.  Returns 0, or -1 when it does not fit in len bytes
 * or memory runs out (buf then holds an empty text) or path is NULL. */
int devpath_get(const char *path, char *buf, size_t len);

/* The same as an owning text; "" when path is NULL or memory runs out, so opening the result
 * fails as any missing file does. */
std::string devpath(const char *path) noexcept;

/* The directory that is put in front: DEVICE_ROOT, or "" on the device. */
const char *devpath_root(void);
