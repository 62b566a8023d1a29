/*
 * panel - the panel driver "/dev/glcd" as panod drives it: open, ioctls and frame writes.
 * On the device the calls go straight to the driver.  On a host (DEVICE_ROOT set) there is no
 * driver, and a stand-in takes the same calls: it keeps the panel's power and brightness, appends
 * every call to a trace, and turns each frame written into a picture a person can look at.
 *
 * What a caller can get wrong: an ioctl's argument is either a pointer to 32-bit words or a plain
 * value, by request (see PANEL_IOC_*); the stand-in reads it the way the driver does, so passing
 * a value where the driver wants a pointer crashes here as it would on the device.
 *
 * The stand-in's files, under $DEVICE_ROOT/var/panel/:
 *   trace      one line per call: "open /dev/glcd", "ioctl 161 0 159 0 127", "ioctl 12 1",
 *              "write 61440 frame 3", "close"; a failed call ends in " -> error"
 *   state      rewritten after each change: "power 1", "brightness 171 74 203", "frames 3"
 *   frame.png  the latest frame, 160 x 128 RGB (replaced whole, never seen half written)
 *   frame-0003.png  every frame, when PANEL_KEEP_FRAMES=1 is in the environment
 *   icons      the text panels' status icons: a descriptor opened for writing only is vopui's
 *              icon writer, whose calls (request 81 with 127, 82 with the page 1 or 2, and
 *              two-byte writes of the page's masks) are logged here, "ioctl 82 2",
 *              "write page 2 00 04", and never touch the trace, the state or the frames
 * Faults: PANEL_FAULTS names the calls that fail, comma separated: "open" (ENOENT), "ioctl" and
 * "write" (EIO).  panel_host_set_faults() sets the same from a test.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

/* The requests panod uses and what their argument is. */
constexpr unsigned long PANEL_IOC_POWER      = 2;     /* pointer to one word: 1 on, 0 off */
constexpr unsigned long PANEL_IOC_AREA       = 8;     /* pointer to five words */
constexpr unsigned long PANEL_IOC_SHOW       = 12;    /* the value itself */
constexpr unsigned long PANEL_IOC_BRIGHTNESS = 14;    /* pointer to three drive words */
constexpr unsigned long PANEL_IOC_WINDOW     = 161;   /* pointer to four words */

/* The frame the panel takes: 128 rows of 160 pixels, each 3 bytes red, green, blue of 6 bits,
 * row 0 at the top. */
constexpr int    PANEL_WIDTH       = 160;
constexpr int    PANEL_HEIGHT      = 128;
constexpr size_t PANEL_FRAME_BYTES = PANEL_WIDTH * PANEL_HEIGHT * 3;   /* 61,440 */

struct panel_ops {
    int     (*open)(const char *path, int flags);
    int     (*ioctl)(int fd, unsigned long req, uintptr_t arg);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    int     (*close)(int fd);
};

/* The calls, as open(2), ioctl(2), write(2) and close(2): -1 with errno on failure.  The path is
 * a device path; the table is chosen at open: the driver on the device, the stand-in on a host. */
int     panel_open(const char *path, int flags);
int     panel_ioctl(int fd, unsigned long req, uintptr_t arg);
ssize_t panel_write(int fd, const void *buf, size_t len);
int     panel_close(int fd);

/* ---- the host stand-in, for tests and tools --------------------------------------------------- */

/* What the stand-in knows of its panel. */
struct panel_host_state {
    int      open;                 /* a descriptor is open */
    int      power;                /* -1 never set, else the last ioctl 2 value */
    int      brightness[3];        /* the last ioctl 14 words; all -1 before */
    unsigned frames;               /* frames written since the process started */
};

/* Replaces PANEL_FAULTS for later calls; NULL or "" means none. */
void panel_host_set_faults(const char *faults);

/* 0 stops the stand-in from writing pictures, 1 (the default) writes them. */
void panel_host_set_pictures(int on);

/* 0 stops the trace and the state file too, so the stand-in keeps to memory (benchmarks and
 * fuzzing, where files would measure the disk and grow without end); 1 is the default. */
void panel_host_set_trace(int on);

void panel_host_get_state(panel_host_state *st);

/* The latest frame as the panel holds it (PANEL_FRAME_BYTES, 6-bit components); empty before
 * the first. */
const std::vector<uint8_t> &panel_host_frame(void);

/* A frame in the panel's form as 8-bit RGB, as the pictures hold it. */
std::vector<uint8_t> panel_frame_to_rgb(const uint8_t *frame);

/* Picture files: 8-bit RGB, rows top first.  0, or -1 when the file cannot be written or read
 * as such a picture. */
int panel_png_write(const std::string &path, const uint8_t *rgb, int width, int height);
int panel_png_read(const std::string &path, std::vector<uint8_t> *rgb, int *width, int *height);
