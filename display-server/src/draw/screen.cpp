/*
 * screen - the drawing state, the push to the panel and the drawing of row tables.
 * A row table is laid out from its fonts alone: the rows stack downwards from a third of the
 * window's free height, so a short table sits a little above the middle.  Rows that do not fit
 * run off the window and are clipped at the panel's edges, never wrapped.
 */
#include "draw/screen.h"

#include <cstring>

#include "draw/panelctl.h"

screen_state screen;

static void draw_rows(text_row *rows, window *w, int in_window);

void screen_init(void)
{
    memset(screen.fb, 0, sizeof screen.fb);
    screen.panel_fd = -1;
    screen.root = screen.title = screen.mute = screen.call = screen.vol = nullptr;
    screen.strip_height = 0;
    screen.vol_level = -1;
    screen.small = &font_small;
    screen.middle = &font_middle;
    screen.large = &font_large;
    rows_clear(screen.disp_rows);
    rows_clear(screen.notify_rows);
    rows_clear(screen.menu_rows);
    screen.dim_timer = nullptr;
    screen.dim_step = 2;
    screen.locked = 0;
}

void screen_destroy(void)
{
    destroy_window(screen.mute);
    destroy_window(screen.call);
    destroy_window(screen.vol);
    destroy_window(screen.title);
    destroy_window(screen.root);
    destroy_timer(screen.dim_timer);
    if (screen.panel_fd >= 0)
        panel_close(screen.panel_fd);
    const font *s = screen.small, *m = screen.middle, *l = screen.large;
    screen_init();
    screen_set_fonts(s, m, l);
}

void screen_set_fonts(const font *small, const font *middle, const font *large)
{
    if (small)
        screen.small = small;
    if (middle)
        screen.middle = middle;
    if (large)
        screen.large = large;
}

void sync_fb(void)
{
    int32_t win[4] = { 0, 159, 0, 127 };
    int32_t area[5] = { 0, 0, 159, 0, 127 };
    int fd = screen.panel_fd;
    panel_ioctl(fd, PANEL_IOC_WINDOW, (uintptr_t)win);
    if (panel_ioctl(fd, PANEL_IOC_AREA, (uintptr_t)area) < 0)
        EVLOG(1, "ioctl %m\n");
    if (panel_ioctl(fd, PANEL_IOC_SHOW, 1) < 0)
        EVLOG(1, "ioctl %m\n");
    if (panel_write(fd, screen.fb, sizeof screen.fb) < 0)
        EVLOG(1, "write oled failed: %m\n");
}

int32_t screen_fb_pixel(int x, int y)
{
    if (x < 0 || x >= DRAW_WIDTH || y < 0 || y >= DRAW_HEIGHT)
        return -1;
    const uint8_t *p = screen.fb + ((size_t)(DRAW_HEIGHT - 1 - y) * DRAW_WIDTH + x) * 3;
    return (int32_t)p[0] << 18 | (int32_t)p[1] << 10 | (int32_t)p[2] << 2;
}

/* ---- text rows ----------------------------------------------------------------------------- */

void rows_clear(text_row *rows)
{
    memset(rows, 0, sizeof(text_row) * DRAW_ROWS);
}

void draw_lines(text_row *rows, window *w)
{
    draw_rows(rows, w, 0);
}

void draw_lines_in_window(text_row *rows, window *w)
{
    draw_rows(rows, w, 1);
}

/* A row's glyphs take their colours from the drawing window (reversed rows excepted), and where
 * the glyph is clear they show what the window shows: its own pixels when it keeps them, else
 * the root picture, the same as clear_window() just painted. */
static void draw_rows(text_row *rows, window *w, int in_window)
{
    if (!w)
        return;
    clear_window(w);
    int n = 0, total = 0;
    for (; n < DRAW_ROWS && rows[n].length > 0 && rows[n].face; n++)
        total += rows[n].face->height;
    const window *source = w->keep ? w : screen.root;

    int top = w->top - (w->height - total) / 3;
    for (int i = 0; i < n; i++) {
        const text_row *row = &rows[i];
        const font *f = row->face;
        int bottom = top - f->height + 1;
        int x = (row->left == 1 && !in_window) ? 0
                                                : w->left + (w->width - row->length * f->width) / 2;
        int reversed = row->colour == 1 && !in_window;
        for (int k = 0; k < row->length && row->text[k]; k++, x += f->width) {
            window *g = create_window(x, bottom, f->width, f->height,
                                      reversed ? DRAW_BLACK : DRAW_TRANSPARENT,
                                      reversed ? DRAW_WHITE : DRAW_TRANSPARENT, w, "glyph", 1, 0);
            if (!g)
                return;                     /* out of memory: logged; the rest stays undrawn */
            font2window((unsigned char)row->text[k], g, source, f);
            show_window(g, screen.root);
            destroy_window(g);
        }
        top = bottom - 1;
    }
}
