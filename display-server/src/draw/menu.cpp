/*
 * menu - menu screens: one small row per line of the client's text, drawn over the whole panel
 * above the notification strip.  A line may begin with two-character marks: "<Z" left-aligns it,
 * "<R" reverses it (white on black: the client marks its selection so), "<F" is kept but drawn
 * as normal, any other pair is dropped.
 */
#include <cstring>
#include <string>

#include "draw/screen.h"

constexpr int MENU_RUN = 27;   /* characters that count as a line when no '\n' comes */

void draw_menu(const char *text, const char *extra)
{
    std::string menu = text ? text : "";
    if (extra && *extra)
        menu += std::string("\n") + extra;

    text_row *rows = screen.menu_rows;
    rows_clear(rows);
    const char *p = menu.c_str();
    for (int i = 0; i < DRAW_ROWS; i++) {
        const char *eol = strchr(p, '\n');
        if (!eol)
            eol = p + strlen(p);
        text_row *r = &rows[i];
        r->face = screen.small;
        while (*p == '<' && eol - p >= 2) {
            if (p[1] == 'Z')
                r->left = 1;
            else if (p[1] == 'R')
                r->colour = 1;
            else if (p[1] == 'F')
                r->colour = 2;
            p += 2;
        }
        if (*p == '<')
            p = eol;                        /* a lone '<' at the line end is a mark cut short */
        size_t len = (size_t)(eol - p);
        if (len > DRAW_ROW_TEXT - 1)
            len = DRAW_ROW_TEXT - 1;
        memcpy(r->text, p, len);
        r->text[len] = '\0';
        r->length = (int32_t)len;
        if (!*eol)
            break;
        p = eol + 1;
    }

    window *w = create_window(0, screen.strip_height, DRAW_WIDTH,
                              DRAW_HEIGHT - screen.strip_height, DRAW_TRANSPARENT, DRAW_BLACK,
                              nullptr, "menu", 0, 0);
    draw_lines(rows, w);
    destroy_window(w);
}

void show_menu(const char *text, const char *extra)
{
    draw_menu(text, extra);
    sync_fb();
}

int line_count(const char *text)
{
    int lines = 0, run = 0;
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '\n') {
            lines++;
            run = 0;
        } else if (++run == MENU_RUN) {
            lines++;
            run = 0;
        }
    }
    return lines;
}
