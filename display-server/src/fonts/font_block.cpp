/*
 * font_block - faces whose printable glyphs are solid blocks, for tests that check where text
 * lands.  Space and the control codes stay blank, so a row's extent reads off the panel as one
 * rectangle per run of non-blank characters.
 */
#include "fonts/font.h"

namespace {

template <int W, int H>
struct block_bits {
    static constexpr int ROW = (W + 7) / 8;
    uint8_t b[FONT_GLYPHS * H * ROW];
    constexpr block_bits() : b{}
    {
        for (int c = '!'; c < FONT_GLYPHS; c++)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    b[(c * H + y) * ROW + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
};

constexpr block_bits<6, 11>  small_bits;
constexpr block_bits<8, 16>  middle_bits;
constexpr block_bits<12, 22> large_bits;

}  // namespace

const font font_block_small  = { "block6x11", 6, 11, small_bits.b };
const font font_block_middle = { "block8x16", 8, 16, middle_bits.b };
const font font_block_large  = { "block12x22", 12, 22, large_bits.b };
