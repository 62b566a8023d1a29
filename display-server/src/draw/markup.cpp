/*
 * markup - text screens.  A screen is a "disp" section and a "notify" section of lines, each
 * line a two-character marker and its text:
 *     disp\n<MIncoming Call\n<S1001\n\nnotify\n<SAnswer   Reject\n
 * The notification rows make a white-on-black strip at the bottom of the panel; the display rows
 * fill what lies above it, under the title bar unless the screen is full.  The strip's height
 * outlives its screen: a later screen without a notify section is laid out above the old strip,
 * which stays on the panel until a new one is drawn or the panel is cleared.
 *
 * The walk never looks past the text's end: a section word at the very end, a marker cut short
 * by the line end, a row past the eighth or a text past 63 characters are dropped, not read.
 */
#include <cctype>
#include <cstring>

#include "draw/panelctl.h"
#include "draw/screen.h"

constexpr int MARKUP_STRIP_ROW   = 13;   /* lines per notification row: the small font and 2 */
constexpr int MARKUP_STRIP_EXTRA = 2;
constexpr int MARKUP_TITLE_LINES = 18;   /* the title bar over the display area */

static int         starts(const char *p, const char *word);
static const char *parse_line(const char *p, text_row *section, int *row);
static int         count_rows(const text_row *rows);
static void        draw_strip(void);
static void        draw_display(const char *input, int input_row, int full);

static int starts(const char *p, const char *word)
{
    return strncmp(p, word, strlen(word)) == 0;
}

/* One marked line into the next row of the section (none before the first section word).
 * A CR right before the line feed ends the row with it and is not part of the text.
 * Returns where the line ends. */
static const char *parse_line(const char *p, text_row *section, int *row)
{
    const char *eol = strchr(p, '\n');
    if (!eol)
        eol = p + strlen(p);
    const char *end = *eol == '\n' && eol > p && eol[-1] == '\r' ? eol - 1 : eol;
    const char *t = p + (end - p < 2 ? end - p : 2);
    if (!section || *row >= DRAW_ROWS)
        return eol;
    text_row *r = &section[*row];
    if (t - p == 2 && p[0] == '<') {
        if (p[1] == 'L')
            r->face = screen.large;
        else if (p[1] == 'M')
            r->face = screen.middle;
        else if (p[1] == 'S')
            r->face = screen.small;
    }
    size_t len = (size_t)(end - t);
    if (len > DRAW_ROW_TEXT - 1)
        len = DRAW_ROW_TEXT - 1;
    if (len > 0) {
        memcpy(r->text, t, len);
        r->text[len] = '\0';
        r->length = (int32_t)len;
    }
    (*row)++;                               /* also for an empty text: it ends the section */
    return eol;
}

static int count_rows(const text_row *rows)
{
    int n = 0;
    while (n < DRAW_ROWS && rows[n].length > 0)
        n++;
    return n;
}

static void draw_strip(void)
{
    int n = count_rows(screen.notify_rows);
    for (int i = 0; i < DRAW_ROWS; i++)
        screen.notify_rows[i].face = screen.small;
    screen.strip_height = n * MARKUP_STRIP_ROW + MARKUP_STRIP_EXTRA;
    window *strip = create_window(0, 0, DRAW_WIDTH, screen.strip_height, DRAW_BLACK, DRAW_WHITE,
                                  nullptr, "notify", 0, 0);
    draw_lines(screen.notify_rows, strip);
    destroy_window(strip);
}

static void draw_display(const char *input, int input_row, int full)
{
    text_row *rows = screen.disp_rows;
    if (input && input_row > 0 && input_row < DRAW_ROWS) {
        text_row *r = &rows[input_row];
        size_t have = strlen(r->text);
        size_t add = strnlen(input, DRAW_ROW_TEXT - 1 - have);
        memcpy(r->text + have, input, add);
        r->text[have + add] = '\0';
        r->length = (int32_t)(have + add);
    }
    if (!full)
        panod_load_title();
    /* The face goes by the length, whatever the marker asked: the largest that fits. */
    for (int i = 0; i < DRAW_ROWS; i++) {
        int len = rows[i].length;
        rows[i].face = len < DRAW_WIDTH / 12 ? screen.large
                     : len < DRAW_WIDTH / 8  ? screen.middle
                                             : screen.small;
    }
    int height = (full ? DRAW_HEIGHT : DRAW_HEIGHT - MARKUP_TITLE_LINES) - screen.strip_height;
    window *disp = create_window(0, screen.strip_height, DRAW_WIDTH, height, DRAW_TRANSPARENT,
                                 DRAW_BLACK, nullptr, "disp", 0, 0);
    draw_lines(rows, disp);
    destroy_window(disp);
}

void show_string(const char *text, const char *input, int full)
{
    rows_clear(screen.disp_rows);
    rows_clear(screen.notify_rows);
    if (!text || !(starts(text, "disp") || starts(text, "notify") || starts(text, "<i")))
        return;

    text_row *section = nullptr;
    int row = 0, input_row = 0;
    const char *p = text;
    while (*p) {
        if (starts(p, "disp") || starts(p, "notify")) {
            int disp = p[0] == 'd';
            section = disp ? screen.disp_rows : screen.notify_rows;
            rows_clear(section);
            row = 0;
            p += disp ? 4 : 6;
            if (*p)
                p++;                        /* the line end after the word */
        } else if (*p == '\n') {
            p++;
        } else if (p[0] == '<' && p[1] == 'i' && isdigit((unsigned char)p[2]) && p[3] == '\n') {
            input_row = p[2] - '0';
            p += 4;
        } else {
            p = parse_line(p, section, &row);
        }
    }

    if (screen.notify_rows[0].length > 0)
        draw_strip();
    if (screen.disp_rows[0].length == 0)
        return;
    draw_display(input, input_row, full);
}
