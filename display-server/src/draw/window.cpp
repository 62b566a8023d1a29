/*
 * window - making windows and copying them into the frame buffer.
 * A pixel of the frame buffer is three bytes of six bits, so every copy shifts each component
 * right by two; nothing else in panod knows the panel's pixel form.
 */
#include "draw/window.h"

#include <cstdlib>

#include "draw/screen.h"
#include "evloop/evloop.h"

static void    fb_put(int x, int y, int32_t colour);
static int32_t root_colour(int x, int y);

window *create_window(int x, int y, int width, int height, int32_t background,
                      int32_t foreground, window *parent, const char *name, int inherit, int keep)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    window *w = static_cast<window *>(calloc(1, sizeof *w));
    int32_t *px = static_cast<int32_t *>(malloc(sizeof(int32_t) * width * height));
    if (!w || !px) {
        EVLOG(2, "FAILED: window %s", name ? name : "");
        free(w);
        free(px);
        return nullptr;
    }
    if (inherit && parent) {
        if (background < 0)
            background = parent->background;
        if (foreground < 0)
            foreground = parent->foreground;
    }
    w->width = width;
    w->height = height;
    w->left = x;
    w->right = x + width - 1;
    w->bottom = y;
    w->top = y + height - 1;
    w->pixels = px;
    w->parent = parent;
    w->name = name;
    w->background = background;
    w->foreground = foreground;
    w->keep = keep;
    for (int i = 0; i < width * height; i++)
        px[i] = background;
    return w;
}

void destroy_window(window *w)
{
    if (!w)
        return;
    free(w->picture);
    free(w->pixels);
    free(w);
}

/* Panel column x, line y (from the bottom); off the panel nothing is written. */
static void fb_put(int x, int y, int32_t colour)
{
    if (x < 0 || x >= DRAW_WIDTH || y < 0 || y >= DRAW_HEIGHT)
        return;
    uint8_t *p = screen.fb + ((size_t)(DRAW_HEIGHT - 1 - y) * DRAW_WIDTH + x) * 3;
    p[0] = (uint8_t)((colour >> 16 & 0xFF) >> 2);
    p[1] = (uint8_t)((colour >> 8 & 0xFF) >> 2);
    p[2] = (uint8_t)((colour & 0xFF) >> 2);
}

void show_window(window *w, window *root)
{
    (void)root;
    if (!w)
        return;
    for (int r = 0; r < w->height; r++)
        for (int c = 0; c < w->width; c++) {
            int32_t colour = w->pixels[r * w->width + c];
            if (colour != DRAW_TRANSPARENT)
                fb_put(w->left + c, w->top - r, colour);
        }
}

/* What the root window shows at a place; white where it holds no picture, so black text over
 * a panel without pictures stays readable. */
static int32_t root_colour(int x, int y)
{
    int32_t c = window_pixel_at(screen.root, x, y);
    return c == DRAW_TRANSPARENT ? DRAW_WHITE : c;
}

void clear_window(window *w)
{
    if (!w)
        return;
    for (int r = 0; r < w->height; r++)
        for (int c = 0; c < w->width; c++) {
            int x = w->left + c, y = w->top - r;
            int32_t colour = w->keep ? w->pixels[r * w->width + c] : w->background;
            if (colour == DRAW_TRANSPARENT)
                colour = root_colour(x, y);
            fb_put(x, y, colour);
        }
}

int32_t window_pixel_at(const window *source, int x, int y)
{
    if (!source || x < source->left || x > source->right || y < source->bottom || y > source->top)
        return DRAW_TRANSPARENT;
    return source->pixels[(source->top - y) * source->width + (x - source->left)];
}

void font2window(unsigned char c, window *glyph, const window *source, const font *f)
{
    const uint8_t *bits = font_glyph(f, c);
    int stride = (f->width + 7) / 8;
    for (int r = 0; r < glyph->height && r < f->height; r++)
        for (int col = 0; col < glyph->width && col < f->width; col++) {
            int set = bits[r * stride + col / 8] & (0x80 >> (col % 8));
            int32_t colour = set ? glyph->foreground : glyph->background;
            if (!set && colour == DRAW_TRANSPARENT)
                colour = window_pixel_at(source, glyph->left + col, glyph->top - r);
            glyph->pixels[r * glyph->width + col] = colour;
        }
}
