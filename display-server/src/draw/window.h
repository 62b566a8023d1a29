/*
 * window - rectangles of pixels that are drawn into the frame buffer.
 * Coordinates count x from the panel's left and y from its bottom line; a window's pixels are
 * kept top row first, so row 0 is its top line y + height - 1.  A colour is 0xRRGGBB, or
 * DRAW_TRANSPARENT: take what lies below.
 *
 * What a caller can get wrong: a window draws nothing by itself.  show_window() copies it into
 * the frame buffer and sync_fb() shows the frame buffer; neither happens on create.
 */
#pragma once

#include <cstdint>

#include "fonts/font.h"

constexpr int32_t DRAW_TRANSPARENT = -1;

struct window {
    int          width;
    int          height;
    int          left;         /* x */
    int          right;        /* x + width - 1 */
    int          bottom;       /* y */
    int          top;          /* y + height - 1 */
    uint8_t     *picture;      /* picture data while one is being loaded, else NULL */
    int32_t     *pixels;       /* width x height colours, row 0 = the top line */
    window      *parent;       /* where inherited colours come from; not owned */
    const char  *name;         /* a literal, not copied */
    int32_t      background;
    int32_t      foreground;
    int          keep;         /* clear_window repaints from pixels instead of the background */
};

/* A window filled with its background.  With inherit set, a transparent background or
 * foreground is taken from the parent, when there is one.  NULL for a size of 0 or less or when
 * out of memory (logged). */
window *create_window(int x, int y, int width, int height, int32_t background,
                      int32_t foreground, window *parent, const char *name, int inherit, int keep);

/* Frees the pixels and the record; harmless on NULL. */
void destroy_window(window *w);

/* Copies the pixels into the frame buffer; transparent pixels and what lies off the panel are
 * left out.  root is unused: the frame buffer is the one of the screen. */
void show_window(window *w, window *root);

/* Repaints the window's area: from its own pixels when it keeps them, else with its background,
 * else with the root window's pixels (white where the root holds no picture). */
void clear_window(window *w);

/* Fills the glyph window with glyph c: set bits take its foreground, clear bits its background,
 * or where that is transparent the source window's pixel at the same place on the panel. */
void font2window(unsigned char c, window *glyph, const window *source, const font *f);

/* The colour of source at panel column x, line y, or DRAW_TRANSPARENT outside it. */
int32_t window_pixel_at(const window *source, int x, int y);
