/*
 * voicedsp - the voice DSP's driver as vopui drives it: the control node "/dev/vpdspctl"
 * (write requests of type 'V', and 128-byte messages read back from it) and the voice node
 * "/dev/vpdsp" (128-byte frames written for playback, read and written back in the loopback).
 * The table of calls is chosen at open: the driver on the device, the stand-in on a host
 * (DEVICE_ROOT set).  The numbered gain devices of the page engine ("/dev/vpdspctl0", ...) are
 * another layer (dsp/dspctl.h) and stay apart.
 *
 * What a caller can get wrong: every request passes a pointer, to a 32-bit value or to a block,
 * as the driver reads it; and both nodes are real descriptors, so they go into the event loop
 * as they are, but they are read and written only through these calls.
 *
 * The host stand-in.  A node exists when its file does ($DEVICE_ROOT/dev/vpdspctl,
 * $DEVICE_ROOT/dev/vpdsp; missing: ENOENT, as on a handset without the DSP).  Each open node is
 * one end of a socket pair whose other end the stand-in writes its messages into, so the node
 * is readable exactly when the driver would have something to say.  Its files, under
 * $DEVICE_ROOT/var/vpdsp/:
 *   ctl.log    one line per control request, decoded: "1000040 tone 6", "dtmf local 5",
 *              "afe 9", "select pin 3 output", "gpio 3 = 1", "gpio read 34 -> 1", ...;
 *              a refused one ends in " -> error EIO"; the messages sent: "sent e6 00"
 *   voice.log  one line per voice request: "channel play", "frame seq 3 stamp 80 ...",
 *              "read 128", "echo seq 7 as read"
 *   voice.wav  every frame played, 8 kHz 16-bit mono, playable while it grows
 *   state      rewritten on change: the pins ("pin 34 in 1"), the channel, the ACP_EN monitor
 * What it does by itself:
 *   - about a set time (dtmf-ms, 100 ms) after each local DTMF digit it sends the 0xE6 "digit
 *     finished" message;
 *   - while the ACP_EN monitor is on (request 16), a change of that pin's level sends 0xEF;
 *   - while the loopback runs it offers a microphone frame every 20 ms and logs whether what
 *     comes back is the frame that was read.
 * Its switches, one a line, through the FIFO $DEVICE_ROOT/tmp/vpdsp.ctl (or voicedsp_host_switch):
 *   pin <n> <level>      the level a read of pin n gives (34, ACP_EN, starts high)
 *   e6 [foreign]         sends a DTMF-finished message now; "foreign": with the "not ours" bit
 *   ef [level]           sends an ACP_EN message now (the pin's level unless one is given)
 *   raw <hex bytes>      sends exactly these bytes as one message ("raw e6", "raw 42 00")
 *   dtmf-ms <ms>         the time from a digit to its 0xE6; 0 sends none by itself
 *   fail <n> [ERRNO]     request n ('V' number: 4, 83, ...) fails, EIO unless named (ENOSYS)
 *   fail read | write    the voice node's reads or writes fail (EIO)
 *   fail ctl-read        the control node's reads fail
 *   clear [<what>]       works again
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

/* A request of the driver: the write-request encoding of type 'V', number n, 4-byte argument. */
constexpr unsigned long voicedsp_request(int n)
{
    return 0x40045600UL + (unsigned long)n;
}

constexpr size_t VOICEDSP_MSG_MAX   = 128;   /* a control message, and a voice frame */
constexpr size_t VOICEDSP_FRAME     = 128;
constexpr int    VOICEDSP_FRAME_SAMPLES = 20;
constexpr uint8_t VOICEDSP_MSG_DTMF_DONE = 0xE6;
constexpr uint8_t VOICEDSP_MSG_ACP_EN    = 0xEF;
constexpr uint8_t VOICEDSP_MSG_FOREIGN   = 0x10;   /* byte 1: the digit was not one of the queue's */

struct voicedsp_ops {
    int     (*open)(const char *path, int flags);
    int     (*ioctl)(int fd, unsigned long req, void *arg);
    ssize_t (*read)(int fd, void *buf, size_t len);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    int     (*close)(int fd);
};

/* As open(2), ioctl(2), read(2), write(2) and close(2): -1 with errno on failure.  The path is
 * a device path. */
int     voicedsp_open(const char *path, int flags);
int     voicedsp_ioctl(int fd, unsigned long req, void *arg);
ssize_t voicedsp_read(int fd, void *buf, size_t len);
ssize_t voicedsp_write(int fd, const void *buf, size_t len);
int     voicedsp_close(int fd);

/* ---- the host stand-in, for tests and tools ------------------------------------------------- */

/* Applies one switch line (above).  0, or -1 for a line it does not know. */
int voicedsp_host_switch(const std::string &line);

/* Forgets pins, faults, the monitor and the settings (not the files): a fresh driver.  Nodes
 * still open stay open. */
void voicedsp_host_reset(void);
