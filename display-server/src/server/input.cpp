/*
 * input - the menu selection, and the editing and taking of typed input.
 * The selection is an offset into the menu text, moved a line at a time: to after the next
 * '\n', or 28 characters on when 27 pass without one (the panel's rows are 26 wide).  It never
 * passes the text's end.  The 7 x 26 view and its cursor only feed the cursor log on standard
 * output; nothing is drawn from them.
 *
 * An input is edited in one of two ways.  Digits (DTMF) are entered as typed, '#' sends them.
 * Letters (ALPHABET) are typed by multi-tap: a key makes its own character pending, each further
 * press within a second moves it along the key's row ("2abcABC"), and a second without keys, or
 * another key, enters it.  The shown input is what the panel shows: the characters as typed, or
 * 'X' for each in the masked modes.  After a send the input starts again from 0 but the shown
 * input keeps its text until the client sends a new screen; it has a fixed size, so a character
 * that would not fit in it is not entered either (its key is still reported), and what is shown
 * never falls behind what is entered.
 *
 * Sections: the menu selection; editing; multi-tap; taking the input.
 */
#include "server/panod.h"

#include <cstdio>
#include <cstring>

#include "draw/screen.h"

constexpr int INPUT_RUN = 27;   /* characters without '\n' that make a line */

/* The multi-tap rows: a key's row begins with the key. */
static const char *const multitap_rows[] = {
    "1", "0+-", "2abcABC", "3defDEF", "4ghiGHI", "5jklJKL", "6mnoMNO", "7pqrsPQRS", "8tuvTUV",
    "9wxyzWXYZ", "#@%&", "*.,!?: ",
};

static void cursor_log(uiconn *c);
static int  is_masked(const uiconn *c);
static int  shown_room(const uiconn *c);
static void shown_append(uiconn *c, char ch);
static void shown_replace_last(uiconn *c, char ch);
static void shown_drop_last(uiconn *c);
static int  dtmf_key(uiconn *c, int key);
static int  alphabet_key(uiconn *c, int key);
static int  clear_key(uiconn *c);

/* ---- the menu selection -------------------------------------------------------------------- */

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

/* ---- editing ------------------------------------------------------------------------------- */

static int is_masked(const uiconn *c)
{
    return c->mode == MODE_MASKED || c->mode == MODE_FULL_MASKED;
}

/* 1 when one more character fits in the shown input. */
static int shown_room(const uiconn *c)
{
    return c->shown_input && strlen(c->shown_input) + 1 < c->shown_input_size;
}

static void shown_append(uiconn *c, char ch)
{
    if (!shown_room(c))
        return;
    size_t n = strlen(c->shown_input);
    c->shown_input[n] = ch;
    c->shown_input[n + 1] = '\0';
}

static void shown_replace_last(uiconn *c, char ch)
{
    size_t n = c->shown_input ? strlen(c->shown_input) : 0;
    if (n > 0)
        c->shown_input[n - 1] = ch;
}

static void shown_drop_last(uiconn *c)
{
    size_t n = c->shown_input ? strlen(c->shown_input) : 0;
    if (n > 0)
        c->shown_input[n - 1] = '\0';
}

int process_input_key(uiconn *c, int key)
{
    if (!c->input_text)
        return 1;
    if (key == 'C')
        return clear_key(c);
    if (key == KEY_CLEAR_UP) {
        stop_timer(c->server->multitap_timer);
        return 1;
    }
    if (key == 0 || !strchr("#*0123456789Bt", key))
        return 1;
    if (c->method == INPUT_DTMF)
        return dtmf_key(c, key);
    if (c->method == INPUT_ALPHABET)
        return alphabet_key(c, key);
    return 1;
}

static int dtmf_key(uiconn *c, int key)
{
    stop_timer(c->server->multitap_timer);
    if (key == '#' || key == 't') {
        uiconn_take_input(c);
        return 1;
    }
    if (key == 'B' || c->input_len >= PANOD_DTMF_MAX || !shown_room(c))
        return 1;
    c->input_text[c->input_len++] = (char)key;
    shown_append(c, is_masked(c) ? 'X' : (char)key);
    return 1;
}

/* A pending character is shown as itself until it is entered (char_input masks it). */
static int alphabet_key(uiconn *c, int key)
{
    panod_server *s = c->server;
    int same = same_key(key, c->pending);
    if (s->log_keys)
        printf("key='%c' lastchar='%c' same_key=%d\n", key, c->pending ? c->pending : ' ', same);
    if (c->input_len >= PANOD_ALPHABET_MAX)
        return 1;
    if (same) {
        c->pending = (uint8_t)get_next_char(key, c->pending);
        shown_replace_last(c, (char)c->pending);
        panod_update_screen(s);
        start_timer(s->multitap_timer, 1);
        return 0;                           /* drawn already */
    }
    if (c->input_len > PANOD_INPUT_MAX)
        return 1;
    if (c->pending) {
        stop_timer(s->multitap_timer);
        char_input(s);
    }
    if (key == 'B' || !shown_room(c))
        return 1;
    c->pending = (uint8_t)get_next_char(key, 0);
    shown_append(c, (char)c->pending);
    c->presses++;
    panod_update_screen(s);
    start_timer(s->multitap_timer, 1);
    return 1;
}

/* Clear takes back a pending character, else the last one entered.  A pending character with
 * nothing entered before it is taken back too: left alone, the timer would enter the very
 * letter the user just cleared. */
static int clear_key(uiconn *c)
{
    panod_server *s = c->server;
    if (c->input_len == 0 && !c->pending)
        return 1;
    stop_timer(s->multitap_timer);
    shown_drop_last(c);
    if (c->pending)
        c->pending = 0;
    else
        c->input_len--;
    start_timer(s->multitap_timer, 1);
    return 1;
}

/* ---- multi-tap ----------------------------------------------------------------------------- */

int same_key(int key, int pending)
{
    if (key == pending)
        return 1;
    if (!pending)
        return 0;
    for (const char *row : multitap_rows)
        if (row[0] == key)
            return strchr(row, pending) != nullptr;
    return 0;
}

int get_next_char(int key, int pending)
{
    if (!pending)
        return key;
    for (const char *row : multitap_rows) {
        const char *at = strchr(row, pending);
        if (at)
            return at[1] ? at[1] : row[0];
    }
    return key;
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

/* ---- taking the input ---------------------------------------------------------------------- */

int uiconn_take_input(uiconn *c)
{
    panod_server *s = c->server;
    if (!c->input_text)
        return 0;
    if (c->method == INPUT_ALPHABET) {
        stop_timer(s->multitap_timer);
        if (s->shown == c)
            char_input(s);
    }
    c->input_text[c->input_len] = '\0';
    int had = c->input_len;
    c->pending = 0;
    c->input_len = 0;
    if (had == 0)
        return 0;
    uiconn_send(c, 'I', c->input_text);
    panod_update_screen(s);
    return 1;
}
