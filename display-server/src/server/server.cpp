/*
 * server - panod's start, its listener and keypad, and the life of its connections.
 * Connections form a list from newest to oldest; the head is shown.  Closing the shown one
 * brings the panel back to its picture and title bar before the new head is redrawn: the new
 * head may have no screen yet, or a text that draws nothing, and the closed client's screen
 * must not stay up in its place.
 *
 * The listener never spins.  A newcomer beyond PANOD_CONN_MAX clients is accepted and closed.
 * Out of descriptors, accept fails and the connection would stay waiting, the listener ready on
 * every turn; so one descriptor is kept spare, given up to accept and close the newcomer, and
 * taken again.  Should it not come back, the listener rests for PANOD_LISTEN_REST_MS.
 *
 * Key bytes are passwords and unlock codes as often as not: they reach the log only when the
 * store's PANOD_LOG_KEYS is "1" (read at start).
 *
 * Start-up makes the timers before anything that can fail: when a later step fails the loop
 * runs all the same, and every accept and close stops the multi-tap timer.
 */
#include "server/panod.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/devpath.h"
#include "draw/panelctl.h"
#include "draw/screen.h"
#include "keypad/keypad.h"
#include "server/reset.h"
#include "syscfg/syscfg.h"

constexpr int PANOD_LISTEN_REST_MS = 1000;   /* out of descriptors with no spare left */

static panod_server *server_rec;

static void    uiconn_free(uiconn *c);
static uiconn *list_oldest(panod_server *s);
static int     list_length(const panod_server *s);
static void    out_of_fds(panod_server *s, int listen_fd);
static int     listen_rest_over(void *server);

/* ---- start and end ------------------------------------------------------------------------- */

int panod_init(void)
{
    panod_server *s = static_cast<panod_server *>(calloc(1, sizeof *s));
    if (!s) {
        EVLOG(2, "FAILED");
        return -1;
    }
    s->listen_fd = -1;
    s->keypad_fd = -1;
    s->spare_fd = -1;
    server_rec = s;
    panod_fcn_pressed = 0;
    panod_reset_pressed_at = 0;
    screen_init();
    s->multitap_timer = create_timer(PANOD_MULTITAP_MS, s, char_input);
    s->fcn_timer = create_timer(PANOD_FCN_MS, s, fcn_pressed_timeout);
    s->reboot_timer = create_timer(RESET_PAUSE_MS, s, reset_reboot);
    s->listen_timer = create_timer(PANOD_LISTEN_REST_MS, s, listen_rest_over);
    if (!s->multitap_timer || !s->fcn_timer || !s->reboot_timer || !s->listen_timer) {
        EVLOG(2, "FAILED");
        return -1;
    }

    getsyscfg("VENID");
    const char *log_keys = getsyscfg("PANOD_LOG_KEYS");
    s->log_keys = log_keys && strcmp(log_keys, "1") == 0;
    s->listen_fd = unix_listen(-1, PANOD_SOCKET);
    if (s->listen_fd < 0) {
        EVLOG(2, "FAILED");
        return -1;
    }
    /* Any descriptor does as the spare; a copy of the listener needs no file. */
    s->spare_fd = fcntl(s->listen_fd, F_DUPFD_CLOEXEC, 0);
    register_sock(s->listen_fd, EVLOOP_READABLE, s, panod_listen_callback);
    memset(s->text_screen, 0, sizeof s->text_screen);

    ac_windows_init();                      /* exits when there is no panel */
    oled_timer_init();

    s->keypad_fd = keypad_open(PANOD_KEYPAD);
    if (s->keypad_fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    register_sock(s->keypad_fd, EVLOOP_READABLE, s, panod_keypad_callback);
    getsyscfg("KP_TYPE");
    getsyscfg("LCD");
    return 0;
}

panod_server *panod_get_server(void)
{
    return server_rec;
}

void panod_shutdown(void)
{
    panod_server *s = server_rec;
    if (!s)
        return;
    while (s->shown) {
        uiconn *c = s->shown;
        s->shown = c->next;
        unregister_sock(c->fd, c, uiconn_callback);
        close(c->fd);
        uiconn_free(c);
    }
    if (s->listen_fd >= 0) {
        unregister_sock(s->listen_fd, s, panod_listen_callback);
        close(s->listen_fd);
        unlink(devpath(PANOD_SOCKET).c_str());
    }
    if (s->spare_fd >= 0)
        close(s->spare_fd);
    if (s->keypad_fd >= 0) {
        unregister_sock(s->keypad_fd, s, panod_keypad_callback);
        close(s->keypad_fd);
    }
    destroy_timer(s->multitap_timer);
    destroy_timer(s->fcn_timer);
    destroy_timer(s->reboot_timer);
    destroy_timer(s->listen_timer);
    screen_destroy();
    free(s);
    server_rec = nullptr;
}

/* ---- the listener and the keypad ----------------------------------------------------------- */

int panod_listen_callback(void *server, int mask, int fd)
{
    panod_server *s = static_cast<panod_server *>(server);
    if (!(mask & EVLOOP_READABLE))
        return 0;
    int c;
    do
        c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (c < 0 && errno == EINTR);
    if (c < 0 && (errno == EMFILE || errno == ENFILE)) {
        out_of_fds(s, fd);
        return 0;
    }
    if (c < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
            EVLOG(1, "SYS ERROR: %m");
        return 0;
    }
    s->fds_short = 0;
    if (list_length(s) >= PANOD_CONN_MAX) {
        EVLOG(2, "FAILED: %d clients connected already: a new one is closed", PANOD_CONN_MAX);
        close(c);
        return 0;
    }
    panod_new_connection(s, c);
    return 0;
}

/* The spare descriptor makes room to accept the newcomer and close it; then it is taken again.
 * Logged once until an accept succeeds. */
static void out_of_fds(panod_server *s, int listen_fd)
{
    if (!s->fds_short)
        EVLOG(1, "SYS ERROR: %m: new clients are closed until descriptors are free");
    s->fds_short = 1;
    if (s->spare_fd >= 0) {
        close(s->spare_fd);
        int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            close(c);
        s->spare_fd = fcntl(listen_fd, F_DUPFD_CLOEXEC, 0);
    }
    if (s->spare_fd < 0) {
        unregister_sock(listen_fd, s, panod_listen_callback);
        start_timer(s->listen_timer, 1);
    }
}

/* The listener's rest is over: take a spare again if there is one to be had, and listen. */
static int listen_rest_over(void *server)
{
    panod_server *s = static_cast<panod_server *>(server);
    if (s->spare_fd < 0)
        s->spare_fd = fcntl(s->listen_fd, F_DUPFD_CLOEXEC, 0);
    register_sock(s->listen_fd, EVLOOP_READABLE, s, panod_listen_callback);
    return 0;
}

int panod_keypad_callback(void *server, int mask, int fd)
{
    panod_server *s = static_cast<panod_server *>(server);
    if (!(mask & EVLOOP_READABLE))
        return 0;
    unsigned char code;
    ssize_t n = read(fd, &code, 1);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN)
            EVLOG(1, "SYS ERROR: %m");
        return 0;
    }
    if (n == 0)
        return 0;
    turn_on_oled();
    if (s->log_keys)
        printf("key event 0x%02x\n", code);
    panod_process_input(s, code);
    return 0;
}

/* ---- connections --------------------------------------------------------------------------- */

void panod_new_connection(panod_server *s, int fd)
{
    uiconn *c = static_cast<uiconn *>(calloc(1, sizeof *c));
    if (c)
        c->packet_timer = create_timer(PANOD_PACKET_WAIT_MS, c, uiconn_packet_overdue);
    int flags = fcntl(fd, F_GETFL);
    if (!c || !c->packet_timer || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        EVLOG(2, "FAILED");
        if (c)
            destroy_timer(c->packet_timer);
        free(c);
        close(fd);
        return;
    }
    if (!s->first)
        s->first = c;
    c->next = s->shown;
    s->shown = c;
    stop_timer(s->multitap_timer);
    c->server = s;
    c->fd = fd;
    c->mode = MODE_NONE;
    c->method = INPUT_DTMF;
    register_sock(fd, EVLOOP_READABLE, c, uiconn_callback);
}

static int list_length(const panod_server *s)
{
    int n = 0;
    for (const uiconn *c = s->shown; c; c = c->next)
        n++;
    return n;
}

static uiconn *list_oldest(panod_server *s)
{
    uiconn *c = s->shown;
    while (c && c->next)
        c = c->next;
    return c;
}

void uiconn_close(uiconn *c)
{
    panod_server *s = c->server;
    stop_timer(s->multitap_timer);
    unregister_sock(c->fd, c, uiconn_callback);
    close(c->fd);
    c->fd = -1;

    bool was_shown = s->shown == c;
    for (uiconn **pp = &s->shown; *pp; pp = &(*pp)->next)
        if (*pp == c) {
            *pp = c->next;
            break;
        }
    /* 'R' keys go to the oldest connection left, never to the one closing. */
    if (s->first == c)
        s->first = list_oldest(s);
    if (s->shown) {
        if (was_shown)
            panel_clear_to_title();         /* nothing of the closed client's screen stays */
        oled_refresh(s);
    }
    uiconn_free(c);
}

static void uiconn_free(uiconn *c)
{
    destroy_timer(c->packet_timer);
    free(c->input_text);
    free(c->screen_text);
    free(c->shown_input);
    free_dataqueue(c);
    free(c);
}

void free_dataqueue(uiconn *c)
{
    while (void *item = dataqueue_getnext(&c->out))
        free(item);
    dataqueue_empty(&c->out);
    free(c->sending);
    c->sending = nullptr;
    c->sent = 0;
}

/* ---- redraw -------------------------------------------------------------------------------- */

void panod_update_screen(panod_server *s)
{
    if (s && s->shown)
        oled_refresh(s);
}

/* A menu is drawn as a menu: drawing it as markup would draw nothing and leave up whatever the
 * panel showed before. */
void oled_refresh(panod_server *s)
{
    uiconn *c = s->shown;
    if (c) {
        if (c->mode == MODE_MENU)
            draw_menu(c->screen_text, nullptr);
        else if (c->mode == MODE_FULL_INPUT || c->mode == MODE_FULL_MASKED)
            show_string(c->screen_text, c->shown_input, 1);
        else
            show_string(c->screen_text, c->shown_input, c->mode == MODE_FULL_TEXT);
    }
    if (screen.vol_level >= 0)
        show_vol_icon(screen.vol_level);
    sync_fb();
}
