/*
 * keys - the keypad's bytes become key bytes, and key bytes become events and input.
 * The driver gives one byte per press and per release (code + 128).  The key map turns it into
 * the byte the clients know ('S' for OK, '#', ...) or 0 for a code it ignores.  For 1.5 s after
 * its last press the function key changes what several keys give; 4, 6 and 3 end it at once.
 * The reset key (the one that gives 'h') held 11 s starts the factory reset when let go.
 *
 * Keys go to the shown connection, 'R' to the first one.  In an input screen a key edits the
 * input and is reported as well, so every digit typed is also a 'K' event; only '#' that sends
 * digits is not.
 */
#include "server/panod.h"

#include <cstdio>
#include <cstring>

#include "base/ptime.h"
#include "server/reset.h"

struct key_row {
    uint8_t code;
    uint8_t plain;                          /* the key byte */
    uint8_t with_fcn;                       /* the same while the function key is pressed */
    uint8_t ends_fcn;                       /* with the function key: the key releases it */
};

static const key_row key_rows[] = {
    { 1, 'B', 'B', 0 },     { 2, 'Y', 'Y', 0 },     { 17, 'S', 'S', 0 },    { 18, 'C', 'C', 0 },
    { 19, 'V', 'V', 0 },    { 33, '#', 'R', 0 },    { 34, '0', 'y', 0 },    { 35, '*', '*', 0 },
    { 49, '9', 'p', 0 },    { 50, '8', 'a', 0 },    { 51, '7', 'q', 0 },    { 65, '6', 'E', 1 },
    { 66, '5', 'L', 0 },    { 67, '4', 'M', 1 },    { 81, '3', 's', 1 },    { 82, '2', 'g', 0 },
    { 83, '1', 'G', 0 },    { 97, 'W', 'W', 0 },    { 98, 'w', 'w', 0 },    { 113, 'r', 'r', 0 },
    { 114, 'l', 'l', 0 },   { 129, 'b', 'b', 0 },   { 130, 'Z', 'Z', 0 },   { 145, 'A', 'A', 0 },
    { 146, KEY_CLEAR_UP, KEY_CLEAR_UP, 0 },
};

int    panod_fcn_pressed;
time_t panod_reset_pressed_at;

static void fcn_key(panod_server *s);
static void fcn_release(panod_server *s);
static void reset_key_up(panod_server *s);
static int  is_input_mode(int32_t mode);
static void send_key(uiconn *c, int key);
static int  menu_line(const uiconn *c);
static void ok_key(uiconn *c, int key);
static void other_key(uiconn *c, int key);

/* ---- the key map --------------------------------------------------------------------------- */

int keycode_nimbrel(panod_server *s, int code)
{
    switch (code) {
    case KEYCODE_FCN:
        fcn_key(s);
        return 'z';
    case KEYCODE_RESET:
        panod_reset_pressed_at = ptime_seconds();
        return 'h';
    case KEYCODE_RESET_UP:
        reset_key_up(s);
        return 0;
    default:
        break;
    }
    for (const key_row &k : key_rows) {
        if (k.code != code)
            continue;
        if (!panod_fcn_pressed)
            return k.plain;
        if (k.ends_fcn)
            fcn_release(s);
        return k.with_fcn;
    }
    return 0;
}

static void fcn_key(panod_server *s)
{
    printf("fcn pressed\n");
    if (panod_fcn_pressed)
        stop_timer(s->fcn_timer);
    start_timer(s->fcn_timer, 2);
    panod_fcn_pressed = 1;
}

static void fcn_release(panod_server *s)
{
    panod_fcn_pressed = 0;
    stop_timer(s->fcn_timer);
}

int fcn_pressed_timeout(void *server)
{
    printf("fcn pressed timeout\n");
    fcn_release(static_cast<panod_server *>(server));
    return 0;
}

/* A release counts only for the press it follows.  A press the map never saw (made while no
 * client was connected, or before panod started) leaves nothing to measure from, and measuring
 * from an old press or release would wipe the phone after a short tap. */
static void reset_key_up(panod_server *s)
{
    time_t pressed = panod_reset_pressed_at;
    panod_reset_pressed_at = 0;
    if (pressed && ptime_seconds() - pressed >= PANOD_RESET_HOLD_S) {
        printf("factory reset\n");
        reset_syscfg(s);
        return;
    }
    printf("time is not enough\n");
}

/* ---- dispatch ------------------------------------------------------------------------------ */

static int is_input_mode(int32_t mode)
{
    return mode >= MODE_INPUT && mode <= MODE_FULL_MASKED;
}

static void send_key(uiconn *c, int key)
{
    char text[2] = { (char)key, '\0' };
    uiconn_send(c, 'K', text);
}

/* The selected line of a menu: the line ends before the selection. */
static int menu_line(const uiconn *c)
{
    int n = 0;
    for (int i = 0; c->screen_text && i < c->selection && c->screen_text[i]; i++)
        n += c->screen_text[i] == '\n';
    return n;
}

void panod_process_input(panod_server *s, int code)
{
    if (!s->shown)
        return;                             /* no client: the key is dropped, the panel woke */
    int key = keycode_nimbrel(s, code);
    uiconn *c = s->shown;
    switch (key) {
    case 0:
        break;
    case 'R':
        stop_timer(s->multitap_timer);
        if (s->first)
            send_key(s->first, 'R');
        break;
    case 'S':
    case 'Y':
        ok_key(c, key);
        break;
    case 'z':
        send_key(c, 'z');
        break;
    default:
        other_key(c, key);
        break;
    }
}

/* OK chooses a menu line or takes the input; 'Y' takes the input too.  Otherwise, or with an
 * empty input, the key itself is reported. */
static void ok_key(uiconn *c, int key)
{
    if (key == 'S' && c->mode == MODE_MENU) {
        char line[16];
        snprintf(line, sizeof line, "%d", menu_line(c));
        uiconn_send(c, 'C', line);
        return;
    }
    if (is_input_mode(c->mode) && uiconn_take_input(c))
        return;
    send_key(c, key);
}

static void other_key(uiconn *c, int key)
{
    panod_server *s = c->server;
    if (!is_input_mode(c->mode)) {
        send_key(c, key);
        return;
    }
    int had = c->input_len > 0;
    if (process_input_key(c, key))
        panod_update_screen(s);
    if (key == 'M' || key == 'B')
        stop_timer(s->multitap_timer);
    if (key == '#' && c->method == INPUT_DTMF && had) {
        printf("Filter the # in dial\n");      /* the digits went as 'I' instead */
        return;
    }
    send_key(c, key);
}
