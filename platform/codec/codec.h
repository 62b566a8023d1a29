/*
 * codec - the audio codec of the EP7211 processor, "/dev/audio", as vopui drives it on handsets
 * without the voice DSP: requests whose argument is the value itself (one takes a pointer to
 * an int), and sound bytes written whenever the codec can take more.
 * The table of calls is chosen at open: the driver on the device, the stand-in on a host
 * (DEVICE_ROOT set).
 *
 * What a caller can get wrong: the descriptor is a real one and goes into the event loop for
 * writing, but it is written only through codec_write; a write is taken whole or not at all
 * only as the driver takes it, so a caller feeds it from a writable event and never loops.
 *
 * The host stand-in.  The codec exists when $DEVICE_ROOT/dev/audio does (missing: ENOENT).
 * The descriptor is one end of a stream socket pair whose other end the stand-in drains at the
 * codec's pace, 160 bytes every 20 ms, so it is writable only as the codec would drain it; a
 * write that finds no room fails with EAGAIN rather than holding up the program.  Its log,
 * $DEVICE_ROOT/var/audio/log, has one line per call, decoded: "open /dev/audio",
 * "tone mode 4", "tone 3", "tone stop", "dtmf 5", "dtmf off", "mute 1", "dtmf enable 1",
 * "fm 1", "output 5", "write 160 "au:music........"" (the first bytes as text), "close"; a
 * refused one ends in " -> error EIO".
 * Switches, one a line, through the FIFO $DEVICE_ROOT/tmp/audio.ctl (or codec_host_switch):
 *   fail <request> [ERRNO]   that request (117, 110, 14134, ...) fails, EIO unless named
 *   fail write               writes fail
 *   clear [<what>]           works again
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct codec_ops {
    int     (*open)(const char *path, int flags);
    int     (*ioctl)(int fd, unsigned long req, uintptr_t arg);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    int     (*close)(int fd);
};

/* As open(2), ioctl(2), write(2) and close(2): -1 with errno on failure.  The path is a device
 * path. */
int     codec_open(const char *path, int flags);
int     codec_ioctl(int fd, unsigned long req, uintptr_t arg);
ssize_t codec_write(int fd, const void *buf, size_t len);
int     codec_close(int fd);

/* ---- the host stand-in, for tests and tools ------------------------------------------------- */

/* Applies one switch line (above).  0, or -1 for a line it does not know. */
int codec_host_switch(const std::string &line);

/* Forgets the faults: a fresh codec.  An open descriptor stays open. */
void codec_host_reset(void);
