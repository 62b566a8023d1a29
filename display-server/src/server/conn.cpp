/*
 * conn - one client's packets: reading and running commands, queueing events.
 *
 * The socket never blocks.  Each readable turn reads what has come into the connection's
 * buffer, and every packet in it that is whole runs; the rest waits for the next turn, so a
 * packet may arrive in any number of pieces and a client that stops inside one holds up nobody
 * else.  A packet begun must be whole within PANOD_PACKET_WAIT_MS of its first byte, or the
 * connection is closed.  A stream that ends inside a packet, or a length that is not four
 * digits, leaves no way to find the next packet, so the connection is closed too; an unknown
 * type is read and dropped, which keeps the stream in step.
 *
 * Events are queued and written one packet per writable turn; a packet the socket takes only in
 * part is finished on the next turns.  While packets wait, the socket is watched for writing
 * only; once the queue is empty it is watched for reading again.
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

static int     take_packets(uiconn *c, bool had_part);
static void    write_queued(uiconn *c);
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

int uiconn_callback(void *conn, int mask, int fd)
{
    uiconn *c = static_cast<uiconn *>(conn);
    (void)fd;
    if (mask & EVLOOP_READABLE) {
        bool had_part = c->recv_len > 0;
        ssize_t n = read(c->fd, c->recv + c->recv_len, sizeof c->recv - c->recv_len);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (n < 0)
            EVLOG(1, "SYS ERROR: %m");
        if (n <= 0) {
            uiconn_close(c);                /* end of stream, or a socket that cannot be read */
            return 0;
        }
        c->recv_len += (size_t)n;
        if (take_packets(c, had_part) < 0)
            return 0;
    }
    if (mask & EVLOOP_WRITABLE)
        write_queued(c);
    if (mask & EVLOOP_ERROR)
        uiconn_close(c);
    return 0;
}

/* Runs every whole packet gathered and keeps what is left of the next one, its time running
 * from its first byte.  0, or -1 when the connection was closed (a length that is not four
 * digits). */
static int take_packets(uiconn *c, bool had_part)
{
    size_t at = 0;
    while (at < c->recv_len) {
        const char *p = c->recv + at;
        size_t have = c->recv_len - at, len = 0;
        for (size_t i = 1; i < PANOD_HEAD && i < have; i++) {
            if (!isdigit((unsigned char)p[i])) {
                EVLOG(2, "FAILED: packet '%c' with length \"%.*s\"", p[0],
                      (int)(have < PANOD_HEAD ? have - 1 : PANOD_HEAD - 1), p + 1);
                uiconn_close(c);
                return -1;
            }
            len = len * 10 + (size_t)(p[i] - '0');
        }
        if (have < PANOD_HEAD || have < PANOD_HEAD + len)
            break;                          /* the rest comes later */
        uiconn_process_cmd(c, p[0], p + PANOD_HEAD, len);
        at += PANOD_HEAD + len;
    }
    memmove(c->recv, c->recv + at, c->recv_len - at);
    c->recv_len -= at;
    if (!c->recv_len)
        stop_timer(c->packet_timer);
    else if (at > 0 || !had_part)
        start_timer(c->packet_timer, 1);    /* a new packet has begun */
    return 0;
}

/* The packet timer's callback: the packet begun is overdue. */
int uiconn_packet_overdue(void *conn)
{
    uiconn *c = static_cast<uiconn *>(conn);
    EVLOG(2, "FAILED: packet '%c' not whole after %d ms: connection closed", c->recv[0],
          PANOD_PACKET_WAIT_MS);
    uiconn_close(c);
    return 0;
}

int uiconn_process_cmd(uiconn *c, char type, const char *payload, size_t len)
{
    char *text = static_cast<char *>(calloc(1, len + PANOD_PAYLOAD_SLACK));
    if (!text) {
        EVLOG(2, "FAILED");
        return -1;
    }
    memcpy(text, payload, len);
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

/* One writable turn: the packet under way goes on, or the oldest queued one starts.  A write
 * error loses that packet (logged); with nothing left to write the socket is read again. */
static void write_queued(uiconn *c)
{
    if (!c->sending) {
        c->sending = static_cast<char *>(dataqueue_getnext(&c->out));
        c->sent = 0;
    }
    if (!c->sending) {
        register_sock(c->fd, EVLOOP_READABLE, c, uiconn_callback);
        return;
    }
    size_t len = (uint8_t)c->sending[0] | (size_t)(uint8_t)c->sending[1] << 8;
    ssize_t n = write(c->fd, c->sending + 2 + c->sent, len - c->sent);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n < 0)
        EVLOG(1, "SYS ERROR: %m");
    else
        c->sent += (size_t)n;
    if (n < 0 || c->sent == len) {
        free(c->sending);
        c->sending = nullptr;
        c->sent = 0;
    }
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
    if (dataqueue_is_empty(&c->out) && !c->sending)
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
