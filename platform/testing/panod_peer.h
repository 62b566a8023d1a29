/*
 * panod_peer - the real panod as a peer of tests: started in the test's device root on the
 * panel and keypad stand-ins, with its pictures, and read through the frames the panel
 * stand-in writes.  Keys are pressed with keyinject, as a person would on the keypad.
 *
 * Waits look for what can be seen: the latest frame equal to a picture (or passing a test of
 * its pixels), a line in panod's output.  None counts frames, which timers and a busy machine
 * make come at their own pace.  Every wait has a deadline.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/proc_harness.h"

struct panod_peer {
    proc_harness proc;
    std::string  bin;                   /* panod */
    std::string  keyinject;             /* keyinject, for panod_peer_keys */
    std::string  root;                  /* DEVICE_ROOT */
};

/* Copies the pictures of icon_dir into root's "/usr/etc/icon/", writes a store with the given
 * lines when root has none (the title bar shows SIP_LOCAL_PHONE_NUM), starts bin with extra
 * environment entries, and waits until it listens on "/tmp/panod.0", has drawn its first frame
 * and reads its keypad.  0, or -1. */
int panod_peer_start(panod_peer *p, const std::string &bin, const std::string &icon_dir,
                     const std::string &root, const std::vector<std::string> &env = {},
                     const std::string &store = "SIP_LOCAL_PHONE_NUM=1001\n");

/* SIGTERM; the exit code (0 for a clean stop) or -1. */
int panod_peer_stop(panod_peer *p);

/* The host path of panod's socket. */
std::string panod_peer_socket(const panod_peer *p);

/* The latest frame, decoded.  0, or -1 when there is none yet. */
int panod_peer_frame(const panod_peer *p, std::vector<uint8_t> *rgb, int *w, int *h);

/* Waits until the latest frame passes match.  0, or -1 at the deadline. */
int panod_peer_wait_frame(const panod_peer *p,
                          const std::function<bool(const std::vector<uint8_t> &rgb)> &match,
                          int timeout_ms = PROC_WAIT_MS);

/* Waits until the latest frame is the picture in png_path, pixel for pixel.  0, or -1 at the
 * deadline (or when the picture cannot be read). */
int panod_peer_wait_picture(const panod_peer *p, const std::string &png_path,
                            int timeout_ms = PROC_WAIT_MS);

/* Presses keys with keyinject (the words of keypad_script.h).  Its exit code, or -1. */
int panod_peer_keys(panod_peer *p, const std::vector<std::string> &words);
