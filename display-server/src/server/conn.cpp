/*
 * conn - one client's packets: reading and running commands, queueing events.
 *
 * A command is read whole as soon as its type byte has arrived: the rest of a packet follows at
 * once from a well-behaved client, and the loop waits meanwhile.  A stream that breaks inside a
 * packet, or a length that is not four digits, leaves no way to find the next packet, so the
 * connection is closed; an unknown type is read and dropped, which keeps the stream in step.
 *
 * Events are queued and written one packet per writable turn.  While packets wait, the socket is
 * watched for writing only; once the queue is empty it is watched for reading again.
 *
 * Sections: reading; the commands; writing.
 */
#include "server/panod.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "draw/panelctl.h"
#include "draw/screen.h"

struct cmd_row {
    char type;
    int  (*run)(uiconn *c, char type, char *text, size_t len);   /* 1: took the buffer */
};

static ssize_t read_full(int fd, char *buf, size_t len);
static int     write_full(int fd, const char *buf, size_t len);
static int     is_shown(const uiconn *c);
static void    take_screen(uiconn *c, int32_t mode, char *text);
static void    drop_shown_input(uiconn *c);
static int     cmd_text(uiconn *c, char type, char *text, size_t len);
static int     cmd_menu(uiconn *c, char type, char *text, size_t len);
static int     cmd_input(uiconn *c, char type, char *text, size_t len);
static int     cmd_method(uiconn *c, char type, char *text, size_t len);
static int     cmd_last(uiconn *c, char type, char *text, size_t len);
static int     cmd_set_input(uiconn *c, char type, char *text, size_t len);
static int     cmd_go(uiconn *c, char type, char *text, size_t len);
static int     cmd_down(uiconn *c, char type, char *text, size_t len);
static int     cmd_icon(uiconn *c, char type, char *text, size_t len);
static int     cmd_wallpaper(uiconn *c, char type, char *text, size_t len);
static int     cmd_panel(uiconn *c, char type, char *text, size_t len);

static const cmd_row cmd_rows[] = {
    { 'T', cmd_text },      { 'w', cmd_text },
    { 'M', cmd_menu },
    { 'i', cmd_input },     { 'p', cmd_input },     { 'I', cmd_input },     { 'P', cmd_input },
    { 'S', cmd_method },    { 'L', cmd_last },      { 'm', cmd_set_input }, { 'G', cmd_go },
    { 't', cmd_down },      { 'B', cmd_icon },      { 'W', cmd_wallpaper }, { 'o', cmd_panel },
};

/* ---- reading ------------------------------------------------------------------------------- */

/* Reads len bytes, waiting for more while fewer have arrived.  len, the count read before end of
 * stream, or -1 on an error. */
static ssize_t read_full(int fd, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

int uiconn_callback(void *conn, int mask, int fd)
{
    uiconn *c = static_cast<uiconn *>(conn);
    (void)fd;
    if (mask & EVLOOP_READABLE) {
        char type;
        ssize_t n = read(c->fd, &type, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return 0;
        if (n < 0)
            EVLOG(1, "SYS ERROR: %m");
        if (n <= 0) {
            uiconn_close(c);                /* end of stream, or a socket that cannot be read */
            return 0;
        }
        if (uiconn_process_cmd(c, type) < 0)
            return 0;
    }
    if (mask & EVLOOP_WRITABLE) {
        char *item = static_cast<char *>(dataqueue_getnext(&c->out));
        if (!item) {
            register_sock(c->fd, EVLOOP_READABLE, c, uiconn_callback);
        } else {
            size_t len = (uint8_t)item[0] | (size_t)(uint8_t)item[1] << 8;
            if (write_full(c->fd, item + 2, len) < 0)
                EVLOG(1, "SYS ERROR: %m");
            free(item);
        }
    }
    if (mask & EVLOOP_ERROR)
        uiconn_close(c);
    return 0;
}

int uiconn_process_cmd(uiconn *c, char type)
{
    char digits[4];
    ssize_t n = read_full(c->fd, digits, sizeof digits);
    if (n < 0)
        EVLOG(1, "SYS ERROR: %m");
    if (n != (ssize_t)sizeof digits) {
        uiconn_close(c);
        return -1;
    }
    size_t len = 0;
    for (char d : digits) {
        if (!isdigit((unsigned char)d)) {
            EVLOG(2, "FAILED: packet '%c' with length \"%.4s\"", type, digits);
            uiconn_close(c);
            return -1;
        }
        len = len * 10 + (size_t)(d - '0');
    }

    char *text = static_cast<char *>(calloc(1, len + PANOD_PAYLOAD_SLACK));
    if (!text) {
        EVLOG(2, "FAILED");
        uiconn_close(c);                    /* the payload cannot be skipped without a buffer */
        return -1;
    }
    n = read_full(c->fd, text, len);
    if (n < 0)
        EVLOG(1, "SYS ERROR: %m");
    if (n != (ssize_t)len) {
        free(text);
        uiconn_close(c);
        return -1;
    }
    int taken = 0;
    for (const cmd_row &row : cmd_rows)
        if (row.type == type) {
            taken = row.run(c, type, text, len);
            break;
        }
    if (!taken)
        free(text);
    return 0;
}

/* ---- the commands -------------------------------------------------------------------------- */

static int is_shown(const uiconn *c)
{
    return c->server->shown == c;
}

/* A new screen: its text replaces the old one, the shown input goes, the menu position is back
 * at the top. */
static void take_screen(uiconn *c, int32_t mode, char *text)
{
    free(c->screen_text);
    c->screen_text = text;
    c->mode = mode;
    c->selection = c->view_start = c->cursor = 0;
}

static void drop_shown_input(uiconn *c)
{
    free(c->shown_input);
    c->shown_input = nullptr;
    c->shown_input_size = 0;
}

static int cmd_text(uiconn *c, char type, char *text, size_t len)
{
    (void)len;
    take_screen(c, type == 'w' ? MODE_FULL_TEXT : MODE_TEXT, text);
    drop_shown_input(c);
    if (is_shown(c))
        panod_update_screen(c->server);
    return 1;
}

static int cmd_menu(uiconn *c, char type, char *text, size_t len)
{
    (void)type;
    (void)len;
    take_screen(c, MODE_MENU, text);
    drop_shown_input(c);
    c->menu_lines = line_count(text);
    if (strchr(text, '\n')) {
        line_down(c);
        if (is_shown(c))
            show_menu(text, nullptr);
    } else if (is_shown(c)) {
        panod_update_screen(c->server);
    }
    return 1;
}

static int cmd_input(uiconn *c, char type, char *text, size_t len)
{
    static const struct { char type; int32_t mode; } modes[] = {
        { 'i', MODE_INPUT }, { 'p', MODE_MASKED }, { 'I', MODE_FULL_INPUT },
        { 'P', MODE_FULL_MASKED },
    };
    int32_t mode = MODE_INPUT;
    for (const auto &m : modes)
        if (m.type == type)
            mode = m.mode;
    char *shown = static_cast<char *>(calloc(1, len + PANOD_PAYLOAD_SLACK));
    char *input = static_cast<char *>(calloc(1, PANOD_INPUT_BYTES));
    if (!shown || !input) {
        EVLOG(2, "FAILED");
        free(shown);
        free(input);
        return 0;                           /* the old screen stays */
    }
    free(c->input_text);
    drop_shown_input(c);
    c->shown_input = shown;
    c->shown_input_size = len + PANOD_PAYLOAD_SLACK;
    c->input_text = input;
    c->method = INPUT_DTMF;
    c->pending = 0;
    c->presses = 0;
    c->input_len = 0;
    take_screen(c, mode, text);
    if (is_shown(c))
        panod_update_screen(c->server);
    return 1;
}

static int cmd_method(uiconn *c, char type, char *text, size_t len)
{
    (void)type;
    (void)len;
    if (strcmp(text, "ALPHABET") == 0)
        c->method = INPUT_ALPHABET;
    else if (strcmp(text, "DTMF") == 0)
        c->method = INPUT_DTMF;
    return 0;
}

/* The last n characters of the screen text become the input (a prompt that carries its
 * default).  Without an input screen there is nothing to fill. */
static int cmd_last(uiconn *c, char type, char *text, size_t len)
{
    (void)type;
    (void)len;
    long n = strtol(text, nullptr, 0);
    if (!c->input_text || !c->screen_text)
        return 0;
    size_t have = strlen(c->screen_text);
    if (n < 1 || n > PANOD_INPUT_MAX || (size_t)n > have)
        return 0;
    memcpy(c->input_text, c->screen_text + have - n, (size_t)n);
    c->input_text[n] = '\0';
    if (is_shown(c))
        c->input_len = (uint8_t)n;
    return 0;
}

/* The input as a whole, as the client wants it shown and entered; a text longer than an input
 * holds is refused whole rather than cut. */
static int cmd_set_input(uiconn *c, char type, char *text, size_t len)
{
    (void)type;
    if (!c->input_text || !c->shown_input || len > PANOD_INPUT_MAX
        || len >= c->shown_input_size)
        return 0;
    memcpy(c->input_text, text, len + 1);
    memcpy(c->shown_input, text, len + 1);
    c->input_len = (uint8_t)len;
    if (is_shown(c))
        panod_update_screen(c->server);
    return 0;
}

static int cmd_go(uiconn *c, char type, char *text, size_t len)
{
    (void)type;
    (void)text;
    (void)len;
    if (is_shown(c))
        uiconn_take_input(c);
    return 0;
}

static int cmd_down(uiconn *c, char type, char *text, size_t len)
{
    (void)type;
    (void)len;
    unsigned long n = strtoul(text, nullptr, 16);
    for (unsigned long i = 0; i < n; i++)
        if (!line_down(c))
            break;                          /* at the end: more moves would change nothing */
    if (is_shown(c))
        panod_update_screen(c->server);
    return 0;
}

static int cmd_icon(uiconn *c, char type, char *text, size_t len)
{
    (void)c;
    (void)type;
    if (len < 2)
        return 0;
    panel_status_icon((uint8_t)text[0], (uint8_t)text[1]);
    sync_fb();
    return 0;
}

static int cmd_wallpaper(uiconn *c, char type, char *text, size_t len)
{
    (void)c;
    (void)type;
    (void)text;
    (void)len;
    panel_wallpaper();
    return 0;
}

static int cmd_panel(uiconn *c, char type, char *text, size_t len)
{
    (void)c;
    (void)type;
    (void)len;
    panel_word(text);
    return 0;
}

/* ---- writing ------------------------------------------------------------------------------- */

/* Writes the whole buffer; 0, or -1 on an error. */
static int write_full(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

int fill_packet(char type, const char *text, char *out)
{
    size_t n = strlen(text);
    if (n > PANOD_TEXT_MAX)
        return -1;
    out[0] = type;
    snprintf(out + 1, 5, "%04zu", n);
    memcpy(out + PANOD_HEAD, text, n);
    return (int)(PANOD_HEAD + n);
}

int uiconn_write_to_user(uiconn *c, char *packet, size_t length)
{
    char *item = static_cast<char *>(malloc(length + 4));
    if (!item) {
        EVLOG(2, "FAILED");
        free(packet);
        return -1;
    }
    item[0] = (char)(length & 0xFF);
    item[1] = (char)(length >> 8 & 0xFF);
    memcpy(item + 2, packet, length);
    free(packet);
    if (dataqueue_is_empty(&c->out))
        register_sock(c->fd, EVLOOP_WRITABLE, c, uiconn_callback);
    if (dataqueue_add(&c->out, item) < 0) {
        EVLOG(2, "FAILED");
        free(item);
        return -1;
    }
    return 0;
}

int uiconn_send(uiconn *c, char type, const char *text)
{
    char *packet = static_cast<char *>(malloc(PANOD_PACKET_MAX));
    if (!packet) {
        EVLOG(2, "FAILED");
        return -1;
    }
    int n = fill_packet(type, text, packet);
    if (n < 0) {
        free(packet);
        return -1;
    }
    return uiconn_write_to_user(c, packet, (size_t)n);
}
