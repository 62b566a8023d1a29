/*
 * font - the bitmap fonts panod draws text with.
 * A font holds 256 glyphs indexed by the byte value, so any byte of a client's text has a glyph
 * (blank where the face has none).  A glyph is `height` rows of (width + 7) / 8 bytes, the
 * leftmost pixel in the most significant bit; a set bit is foreground.
 *
 * The three faces are converted from free bitmap fonts by tools/fontconv (see LICENSE.fonts).
 * The block faces have the same cell sizes, every printable glyph a solid block: tests put them
 * in place of the real ones to measure where text lands to the pixel.
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FONT_GLYPHS = 256;

struct font {
    const char    *name;
    int            width;      /* of every glyph, in pixels */
    int            height;
    const uint8_t *bits;       /* FONT_GLYPHS glyphs, one after another */
};

extern const font font_small;          /* "ProFont6x11", 6 x 11 */
extern const font font_middle;         /* "SUN8x16", 8 x 16 */
extern const font font_large;          /* "SUN12x22", 12 x 22 */

extern const font font_block_small;    /* solid blocks of 6 x 11: every byte from '!' up */
extern const font font_block_middle;
extern const font font_block_large;

/* The first byte of glyph c. */
inline const uint8_t *font_glyph(const font *f, unsigned char c)
{
    return f->bits + (size_t)c * f->height * ((f->width + 7) / 8);
}
