/*
 * draw_fixture - a screen on the panel stand-in in a private device root, drawing with the
 * block faces, and ways to read back where pixels of a colour landed.
 */
#pragma once

#include <cstdint>
#include <string>

#include "draw/screen.h"
#include "testing/proc_harness.h"

/* Frame buffer colours as they read back (6-bit components shifted up). */
constexpr int32_t FB_BLACK = 0x000000;
constexpr int32_t FB_WHITE = 0xFCFCFC;

struct draw_env {
    test_dir dir;
    explicit draw_env(bool pictures = false);   /* pictures: the built icons under the root */
    ~draw_env();
};

/* Pixels of one colour inside a region (panel coordinates, y from the bottom, inclusive). */
struct box {
    int x0, y0, x1, y1;
    int count;                                  /* 0: none found; the corners are then -1 */
};

box find_colour(int32_t colour, int x0 = 0, int y0 = 0, int x1 = 159, int y1 = 127);

std::string box_text(const box &b);

/* The lines of the panel stand-in's trace, from the end. */
std::string trace_tail(int lines);
