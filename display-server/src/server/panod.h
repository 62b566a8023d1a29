/*
 * panod - the display server: its clients, their packets and their screens.
 * Clients connect to the Unix stream socket "/tmp/panod.0".  Every packet, both ways, is a type
 * letter, four decimal digits of payload length and the payload:  T0005hello.  The newest
 * connection is shown: its screens are drawn and it gets the keys; the others keep their last
 * screen and are drawn again when the ones above them close.
 *
 * A client's socket never blocks panod: what arrives is gathered per connection and a packet
 * runs once it is whole, however the client's writes cut it.  A packet begun must be whole
 * within PANOD_PACKET_WAIT_MS, or its connection is closed.  At most PANOD_CONN_MAX clients are
 * connected at once.
 *
 * What a caller can get wrong: a connection record is freed by uiconn_close(), also from inside
 * its own callback or timer.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "evloop/evloop.h"

constexpr const char *PANOD_SOCKET      = "/tmp/panod.0";
constexpr const char *PANOD_KEYPAD      = "/dev/kbd";
constexpr int    PANOD_VIEW_ROWS        = 7;
constexpr int    PANOD_VIEW_COLS        = 26;
constexpr int    PANOD_VIEW_BYTES       = PANOD_VIEW_ROWS * PANOD_VIEW_COLS;   /* 182 */
constexpr size_t PANOD_PACKET_MAX       = 4096;   /* a built packet's buffer */
constexpr size_t PANOD_TEXT_MAX         = 4089;   /* longest event text: 5 + 4089 + NUL */
constexpr size_t PANOD_HEAD             = 5;      /* type letter and four digits */
constexpr size_t PANOD_PAYLOAD_SLACK    = 128;    /* zeroed bytes past a received payload */
constexpr size_t PANOD_INPUT_BYTES      = 188;    /* input text buffer */
constexpr int    PANOD_INPUT_MAX        = 59;     /* characters an input holds */
constexpr int    PANOD_DTMF_MAX         = 32;     /* digits entered between two sends */
constexpr int    PANOD_ALPHABET_MAX     = 48;     /* letters entered between two sends */
constexpr int    PANOD_MULTITAP_MS      = 1000;
constexpr int    PANOD_FCN_MS           = 1500;
constexpr int    PANOD_RESET_HOLD_S     = 11;     /* the reset key held this long resets */
constexpr size_t PANOD_RECV_MAX         = PANOD_HEAD + 9999;   /* the longest packet received */
constexpr int    PANOD_PACKET_WAIT_MS   = 3000;   /* a packet begun must be whole by then */
constexpr int    PANOD_CONN_MAX         = 32;     /* clients at once; a newcomer beyond is closed */

/* Key codes of the keypad driver that the key map handles itself; a release is the code + 128. */
constexpr int    KEYCODE_RESET          = 3;
constexpr int    KEYCODE_RESET_UP       = 3 + 128;
constexpr int    KEYCODE_FCN            = 115;
constexpr int    KEY_CLEAR_UP           = 0xC1;   /* key byte of the clear key's release */

/* Screen kinds (uiconn.mode). */
constexpr int32_t MODE_NONE = 0, MODE_MENU = 1, MODE_TEXT = 2, MODE_INPUT = 4,
                  MODE_MASKED = 5, MODE_FULL_INPUT = 6, MODE_FULL_MASKED = 7, MODE_FULL_TEXT = 8;

/* Input methods (uiconn.method). */
constexpr int32_t INPUT_DTMF = 1, INPUT_ALPHABET = 2;

struct uiconn;

struct panod_server {
    int         listen_fd;                      /* -1 when not listening */
    char        text_screen[PANOD_VIEW_BYTES];  /* 7 x 26 characters for the cursor log */
    int         keypad_fd;                      /* -1 when not open */
    app_timer  *multitap_timer;                 /* char_input, 1000 ms */
    app_timer  *fcn_timer;                      /* the function key's, 1500 ms */
    uiconn     *shown;                          /* head of the list, newest; NULL: no client */
    uiconn     *first;                          /* made while no other existed: gets 'R' keys */
    app_timer  *reboot_timer;                   /* factory reset: the pause before the reboot */
    int         resetting;                      /* a factory reset is under way */
    int         spare_fd;                       /* held to accept and close a newcomer when out
                                                   of descriptors; -1 while given up */
    int         fds_short;                      /* out of descriptors, and logged so */
    app_timer  *listen_timer;                   /* listener paused: no spare descriptor either */
    int         log_keys;                       /* PANOD_LOG_KEYS "1": log the key bytes */
};

struct uiconn {
    panod_server *server;
    int           fd;                           /* -1 once closed */
    char          view[PANOD_VIEW_BYTES];       /* 7 x 26 view of the menu, for the cursor log */
    dataqueue     out;                          /* queued packets, oldest first */
    int32_t       mode;                         /* MODE_* of the last screen */
    char         *screen_text;                  /* payload of the last screen command, or NULL */
    char         *shown_input;                  /* what the panel shows of the input, or NULL */
    int           view_start;                   /* text offset of the view's first line */
    int           selection;                    /* text offset of the selected menu line */
    int           cursor;                       /* in the view, a multiple of 26 */
    uint8_t       input_len;                    /* characters entered */
    char         *input_text;                   /* PANOD_INPUT_BYTES, or NULL before an input */
    uint8_t       pending;                      /* multi-tap character not yet entered, or 0 */
    int32_t       method;                       /* INPUT_DTMF or INPUT_ALPHABET */
    int32_t       presses;                      /* of the current multi-tap key */
    int32_t       menu_lines;
    uiconn       *next;                         /* next older connection */
    size_t        shown_input_size;             /* bytes of shown_input */
    char          recv[PANOD_RECV_MAX];         /* what has come of the next packet(s) */
    size_t        recv_len;
    app_timer    *packet_timer;                 /* runs while a packet is unfinished */
    char         *sending;                      /* the queued item being written, or NULL */
    size_t        sent;                         /* bytes of its packet written so far */
};

/* ---- the server ------------------------------------------------------------------------------ */

/* Makes the server: listener, panel, timers, keypad.  -1 when a step fails (logged); what was
 * made up to then stays and works, so the loop may run all the same. */
int panod_init(void);

/* The server panod_init() made, or NULL. */
panod_server *panod_get_server(void);

/* Closes every connection and releases everything the server and the screen own; the socket
 * file is removed.  For a clean exit, and for tests between cases. */
void panod_shutdown(void);

/* Accepts one client.  Beyond PANOD_CONN_MAX clients, or out of descriptors, the newcomer is
 * closed at once: the first with a log line each, the second logged once until an accept
 * succeeds again. */
int  panod_listen_callback(void *server, int mask, int fd);

/* Makes the connection record for an accepted descriptor (made non-blocking here) and shows it. */
void panod_new_connection(panod_server *s, int fd);
int  panod_keypad_callback(void *server, int mask, int fd);

/* Redraws the shown connection's screen and pushes it (oled_refresh). */
void panod_update_screen(panod_server *s);
void oled_refresh(panod_server *s);

/* ---- connections --------------------------------------------------------------------------- */

int  uiconn_callback(void *conn, int mask, int fd);

/* The packet timer's callback: a packet begun PANOD_PACKET_WAIT_MS ago is still not whole, so
 * the connection is closed (logged). */
int  uiconn_packet_overdue(void *conn);

/* Runs one whole packet: its type and the len bytes of its payload.  0, or -1 when there is no
 * memory for its text (logged, the packet dropped). */
int  uiconn_process_cmd(uiconn *c, char type, const char *payload, size_t len);

/* Queues a built packet of length bytes; takes the packet (malloc'ed) in every case.  0, or -1
 * out of memory (logged, the packet lost). */
int  uiconn_write_to_user(uiconn *c, char *packet, size_t length);

/* Sends an event: fill_packet() and uiconn_write_to_user().  -1 when it cannot be built. */
int  uiconn_send(uiconn *c, char type, const char *text);

void uiconn_close(uiconn *c);

/* Frees every packet still queued, the one under way too, and empties the queue. */
void free_dataqueue(uiconn *c);

/* Builds "<type><4 digits><text>" into out (PANOD_PACKET_MAX bytes).  5 + N, or -1 when the text
 * is PANOD_TEXT_MAX + 1 bytes or longer. */
int  fill_packet(char type, const char *text, char *out);

/* ---- keys ---------------------------------------------------------------------------------- */

/* One byte of the keypad driver: mapped, then sent to the shown connection as an event or used
 * to edit its input.  Without a shown connection the byte is dropped unmapped: no function key,
 * no reset key. */
void panod_process_input(panod_server *s, int code);

/* The key map: the key byte of a driver code, or 0 for a code that gives none.  Carries the
 * function key's and the reset key's side effects (the reset itself included). */
int  keycode_nimbrel(panod_server *s, int code);

/* The function-key timer's callback: the function state ends. */
int  fcn_pressed_timeout(void *server);

/* The function key is held down (process-wide; set by the key map, cleared by its timer). */
extern int panod_fcn_pressed;

/* Wall-clock second of the reset key's press, 0 when no press awaits its release. */
extern time_t panod_reset_pressed_at;

/* ---- menus and input ----------------------------------------------------------------------- */

/* Moves the menu selection down one line.  1 when it moved, 0 at the end of the text. */
int  line_down(uiconn *c);

/* Edits the shown connection's input with one key byte ('#', '*', digits, 'B', 't', 'C', the
 * clear key's release; any other byte changes nothing).  1 when the caller is to redraw. */
int  process_input_key(uiconn *c, int key);

/* Multi-tap: 1 when key goes on cycling the pending character's row; 0 when nothing is pending
 * or the key belongs to another row. */
int  same_key(int key, int pending);

/* Multi-tap: the character after pending in its row (round to the row's first), or key itself
 * when nothing is pending. */
int  get_next_char(int key, int pending);

/* The multi-tap timer's callback: enters the pending character of the shown connection. */
int  char_input(void *server);

/* Takes the connection's input now (OK in an input screen, the 'G' command, '#' in digits): a
 * pending character is entered, a non-empty input is sent as an 'I' event and emptied.  1 when
 * an 'I' event was sent, 0 when the input was empty. */
int  uiconn_take_input(uiconn *c);
