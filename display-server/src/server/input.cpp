/*
 * input - the menu selection and the taking of typed input.
 * The selection is an offset into the menu text, moved a line at a time: to after the next
 * '\n', or 28 characters on when 27 pass without one (the panel's rows are 26 wide).  It never
 * passes the text's end.  The 7 x 26 view and its cursor only feed the cursor log on standard
 * output; nothing is drawn from them.
 */
#include "server/panod.h"

#include <cstdio>
#include <cstring>

#include "draw/screen.h"

constexpr int INPUT_RUN = 27;   /* characters without '\n' that make a line */

int panod_fcn_pressed;

static void cursor_log(uiconn *c);

int line_down(uiconn *c)
{
    const char *t = c->screen_text;
    if (!t)
        return 0;
    size_t len = strlen(t);
    size_t off = (size_t)c->selection;
    if (off >= len)
        return 0;
    size_t next = 0;
    for (int i = 0; i < INPUT_RUN && !next; i++) {
        char ch = t[off + i];
        if (ch == '\0')
            return 0;
        if (ch == '\n')
            next = off + i + 1;
    }
    if (!next)
        next = off + INPUT_RUN + 1;
    if (next > len)
        return 0;
    c->selection = (int)next;
    cursor_log(c);
    return 1;
}

static void cursor_log(uiconn *c)
{
    if (c->cursor < (PANOD_VIEW_ROWS - 1) * PANOD_VIEW_COLS)
        c->cursor += PANOD_VIEW_COLS;
    char *row = c->view + c->cursor;
    const char *line = c->screen_text + c->selection;
    int i = 0;
    for (; i < PANOD_VIEW_COLS && line[i] && line[i] != '\n'; i++)
        row[i] = line[i];
    memset(row + i, ' ', (size_t)(PANOD_VIEW_COLS - i));
    for (int r = 0; r < PANOD_VIEW_ROWS; r++)
        printf("row %d: line %.26s\n", r, c->view + r * PANOD_VIEW_COLS);
    EVLOG(4, "y=%d %.26s", c->cursor / PANOD_VIEW_COLS, row);
}

int char_input(void *server)
{
    panod_server *s = static_cast<panod_server *>(server);
    uiconn *c = s->shown;
    if (!c || !c->input_text)
        return 0;
    if (c->pending && c->input_len <= PANOD_INPUT_MAX) {
        c->input_text[c->input_len++] = (char)c->pending;
        size_t shown = c->shown_input ? strlen(c->shown_input) : 0;
        if ((c->mode == MODE_MASKED || c->mode == MODE_FULL_MASKED) && shown > 0)
            c->shown_input[shown - 1] = 'X';
    }
    c->pending = 0;
    c->presses = 0;
    panod_update_screen(s);
    return 0;
}

void uiconn_take_input(uiconn *c)
{
    panod_server *s = c->server;
    if (!c->input_text)
        return;
    if (c->method == INPUT_ALPHABET) {
        stop_timer(s->multitap_timer);
        if (s->shown == c)
            char_input(s);
    }
    c->input_text[c->input_len] = '\0';
    int had = c->input_len;
    c->pending = 0;
    c->input_len = 0;
    if (had > 0) {
        uiconn_send(c, 'I', c->input_text);
        panod_update_screen(s);
    }
}

int fcn_pressed_timeout(void *server)
{
    panod_server *s = static_cast<panod_server *>(server);
    printf("fcn pressed timeout\n");
    panod_fcn_pressed = 0;
    stop_timer(s->fcn_timer);
    return 0;
}
