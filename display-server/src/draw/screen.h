/*
 * screen - panod's drawing state: the shadow frame buffer, the panel it is pushed to, the fixed
 * windows, the fonts in use and the row tables that text screens are parsed into.
 * Everything is drawn into the frame buffer first; only sync_fb() shows it, the whole buffer
 * each time.  One screen per process.
 *
 * What a caller can get wrong: drawing functions never push.  Whoever finishes a change calls
 * sync_fb() once, so a screen made of several parts appears as one frame.
 */
#pragma once

#include <cstdint>

#include "draw/window.h"
#include "evloop/evloop.h"
#include "fonts/font.h"
#include "panel/panel.h"

constexpr int DRAW_WIDTH     = PANEL_WIDTH;    /* 160 */
constexpr int DRAW_HEIGHT    = PANEL_HEIGHT;   /* 128 */
constexpr int DRAW_ROWS      = 8;              /* rows of a text table */
constexpr int DRAW_ROW_TEXT  = 64;             /* 63 characters and a NUL */
constexpr int32_t DRAW_WHITE = 0xFFFFFF;
constexpr int32_t DRAW_BLACK = 0x000000;

/* One row of text to draw. */
struct text_row {
    int32_t     unused;
    int32_t     length;                  /* 0 ends a table */
    int32_t     left;                    /* 1: starts at column 0; else centred */
    int32_t     colour;                  /* 1 reversed (white on black); 2 "<F", drawn as normal */
    const font *face;
    char        text[DRAW_ROW_TEXT];
};

struct screen_state {
    uint8_t     fb[PANEL_FRAME_BYTES];   /* row 0 = the panel's top line; 3 bytes of 6 bits */
    int         panel_fd;                /* -1 until the panel is open */
    window     *root;                    /* the whole panel: start-up picture or wallpaper */
    window     *title;                   /* title bar; keeps its picture */
    window     *mute;                    /* icons on the title bar */
    window     *call;
    window     *vol;                     /* volume bar */
    int         strip_height;            /* of the notification strip; kept until a new one */
    int         vol_level;               /* below 0: no volume bar */
    const font *small;
    const font *middle;
    const font *large;
    text_row    disp_rows[DRAW_ROWS];
    text_row    notify_rows[DRAW_ROWS];
    text_row    menu_rows[DRAW_ROWS];
    app_timer  *dim_timer;               /* panel dimming; NULL until the panel is set up */
    int         dim_step;                /* 2 bright, 1 dimmed, 0 or below off */
    int         locked;                  /* the client keeps the panel from going off */
};

extern screen_state screen;

/* Fills the record for a fresh start: black frame buffer, no panel, no windows, the three fonts,
 * no strip, no volume bar.  Cannot fail. */
void screen_init(void);

/* Releases the windows and the dimming timer and closes the panel; the record is as after
 * screen_init(). */
void screen_destroy(void);

/* Draws text with other faces of the same sizes (the block faces in tests); NULL keeps one. */
void screen_set_fonts(const font *small, const font *middle, const font *large);

/* Pushes the frame buffer to the panel.  Failures are logged; there is nothing to give back. */
void sync_fb(void);

/* The frame buffer pixel at panel column x, line y counted from the bottom, as 0xRRGGBB of the
 * 6-bit components shifted back up (0xFC at most); -1 off the panel.  For tests and tools. */
int32_t screen_fb_pixel(int x, int y);

/* ---- text rows ----------------------------------------------------------------------------- */

void rows_clear(text_row *rows);

/* Draws a table of rows in a window: repaints it, then the rows one under the other from a third
 * of the free height down, each left-aligned or centred, glyph by glyph. */
void draw_lines(text_row *rows, window *w);

/* The same for a window that keeps its pixels (the title bar): always centred, and the glyphs'
 * background is the window's own picture. */
void draw_lines_in_window(text_row *rows, window *w);

/* ---- screens ------------------------------------------------------------------------------- */

/* Parses a markup text ("disp" and "notify" sections of marked lines) and draws it: the
 * notification strip at the bottom, then the title bar (unless full) and the display area.
 * A text that is not markup draws nothing.  input, when given, is appended to the input row. */
void show_string(const char *text, const char *input, int full);

/* Draws a menu (one row per line, "<Z" left-aligned, "<R" reversed) and pushes the frame
 * buffer.  extra, when not empty, is added as further lines. */
void show_menu(const char *text, const char *extra);

/* show_menu() without the push, for a redraw that adds more before pushing. */
void draw_menu(const char *text, const char *extra);

/* Lines of a menu text: one per '\n', and one per run of 27 characters without one. */
int line_count(const char *text);

/* ---- pictures ------------------------------------------------------------------------------ */

struct bmp_info {
    int32_t  offset;                     /* of the pixel data in the file */
    int32_t  width;
    int32_t  height;                     /* negative in a file stored top row first */
    int32_t  file_size;                  /* as the header says */
    int32_t  colours;                    /* palette colours */
    uint8_t *data;                       /* pixel data, or NULL */
    size_t   size;                       /* bytes in data */
};

/* Reads a BMP file's header and, unless header_only, its pixel data (info->data, the caller
 * frees it).  -1 when the file cannot be opened or read, or when the header's sizes do not fit
 * the file that is there (logged). */
int getBMPdata(bmp_info *info, const char *path, int header_only);

/* Loads a 24-bit picture of exactly the window's size into its pixels, the first stored row at
 * the top, and copies the window to the frame buffer.  -1, the window untouched, when the file
 * cannot be read or holds fewer pixels than the window needs. */
int load_image_to_window(const char *path, window *w);
