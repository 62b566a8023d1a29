/*
 * ui_client - the engine under every vopui screen, and its client of the display server.
 * A context record (vopui's main record, the browser's) begins with a ui_client header.  Its
 * current state is a table of {event name, handler} rows; key presses, menu choices and typed
 * input come from panod as packets and become named events for the current table's first
 * matching row.  Handlers change state only with ui_client_load_state(), which sends ".exit"
 * to the old table, arms the state timer (its expiry is "OnTimedOut") and sends ".enter" to
 * the new one.  The senders write screens, menus, prompts, icons and panel words as packets:
 * a type letter, four decimal digits of payload length, the payload.
 *
 * What a caller can get wrong:
 * - A handler may load another state, even its own again; ui_client_emit_event() returns right
 *   after the one handler it called, so a replaced table is never walked further.
 * - panod shows its newest connection.  ui_client_open2() stores a new connection in
 *   display_fd without closing the old one: the caller keeps the old header and puts it back
 *   after ui_client_close2().
 * - When panod closes a connection the client unregisters and closes it, and the header's
 *   descriptor becomes -1: senders on it then fail with -1 instead of writing into whatever
 *   file later gets that number.
 * - last_content is one buffer for the whole program, not one per context.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "evloop/evloop.h"

struct ui_client;

/* Called for an event; 0 accepts it.  ctx is the record that begins with the header. */
typedef int (*ui_handler)(ui_client *ctx, const char *event, const char *data);

struct ui_state_row {
    const char *event;            /* NULL ends the table */
    ui_handler  handler;
};

struct ui_client {
    int                 display_fd;     /* main connection; every sender but _display2 writes here */
    int                 display_fd2;    /* second connection (display channel 3) */
    app_timer          *state_timer;    /* made by ui_client_open; NULL without one */
    const char         *state_name;     /* not owned: the name given to ui_client_load_state */
    const ui_state_row *state_table;    /* not owned; NULL before the first state */
};

constexpr const char *UI_PANOD_SOCKET    = "/tmp/panod.0";
constexpr size_t      UI_LAST_CONTENT    = 256;    /* last_content: 255 characters and a NUL */
constexpr size_t      UI_PAYLOAD_MAX     = 8189;   /* longest payload a sender writes */
constexpr size_t      UI_MENU_TEXT       = 8192;   /* the buffer a menu's items are joined in */
constexpr size_t      UI_RX_PAYLOAD_MAX  = 255;    /* longest payload taken from panod */
constexpr int         UI_BACKLIGHT_MS    = 5000;   /* a key keeps the backlight on this long */

/* The last text sent with ui_client_display or ui_client_display_menu, cut to 255. */
extern char last_content[UI_LAST_CONTENT];

/* ---- context and connections --------------------------------------------------------------- */

/* Zeroes the header.  0. */
int ui_client_init(ui_client *ctx);

/* Connects to "/tmp/panod.0" into display_fd, watches it, creates the state timer.  0, or -1
 * when the connection fails (logged "FAILED"; then no timer is made). */
int ui_client_open(ui_client *ctx);

/* A new connection into display_fd; the old one stays open and watched.  No timer.  0 or -1. */
int ui_client_open2(ui_client *ctx);

/* A second connection into display_fd2.  0 or -1. */
int ui_client_open3(ui_client *ctx);

/* Destroys the state timer, forgets the state, unregisters and closes display_fd. */
void ui_client_close(ui_client *ctx);

/* Unregisters and closes display_fd only. */
void ui_client_close2(ui_client *ctx);

/* Unregisters and closes display_fd2. */
void ui_client_close3(ui_client *ctx);

/* ---- the state engine ---------------------------------------------------------------------- */

/* ".exit" to the old table, the timer stopped, the new table and name stored, the timer armed
 * for timeout seconds (negative: left stopped; 0: "OnTimedOut" at the loop's next turn), 'o'
 * "unlock" for the state "IDLE" and 'o' "lock" for any other, then ".enter" to the new table.
 * The result of the ".enter" handler, or -1 when the new table has no ".enter" row. */
int ui_client_load_state(ui_client *ctx, const char *name, const ui_state_row *table, int timeout);

/* The first row of the current table named event: its handler's result.  -1 without a table
 * or without such a row. */
int ui_client_emit_event(ui_client *ctx, const char *event, const char *data);

/* The state timer's callback: "OnTimedOut" with no data.  The emission's result. */
int ui_client_timeout(void *ctx);

/* ---- senders -------------------------------------------------------------------------------
 * Each packet is one write.  Result: the bytes written by the last packet sent; -1 when the
 * first packet's write fails (nothing more is sent); 0 when a packet cannot be built (payload
 * over 8,189 bytes, no memory), which ends the sequence there.  A later packet's failed write
 * does not stop the sequence; its -1 is the result only when it was the last.
 * In the prompt sequences 'S' goes only for the charset "DTMF" or "ALPHABET" (exactly), 'm'
 * only for a given, non-empty initial text, 'L' only for a length above 0.
 */
int ui_client_display(ui_client *ctx, const char *text);          /* 'T', kept in last_content */
int ui_client_display_menu(ui_client *ctx, const char *text);     /* 'w', kept in last_content */
int ui_client_display2(ui_client *ctx, const char *text);         /* 'T' on display_fd2 */
int ui_client_redisplay(ui_client *ctx);                          /* 'T' last_content, emptied */
int ui_client_menu(ui_client *ctx, const char *const *items);     /* 'M'; items NULL-ended */
int ui_client_record_menu(ui_client *ctx, const char *const *items);   /* 'R' */
int ui_client_input(ui_client *ctx, const char *prompt, const char *charset, int maxlen);
int ui_client_input2(ui_client *ctx, const char *prompt, const char *charset, int maxlen,
                     const char *initial);
int ui_client_input_password(ui_client *ctx, const char *prompt, const char *charset, int maxlen);
int ui_client_input_password2(ui_client *ctx, const char *prompt, const char *charset, int maxlen,
                              const char *initial);
int ui_client_menu_input_password2(ui_client *ctx, const char *prompt, const char *charset,
                                   int maxlen, const char *initial);
int ui_client_show_icon_on(ui_client *ctx, const char *name);     /* 'N' */
int ui_client_show_icon_off(ui_client *ctx, const char *name);    /* 'F' */
int ui_client_icon(ui_client *ctx, const uint8_t icon[2]);        /* 'B' {kind, state}, raw */
int ui_load_wallpaper(ui_client *ctx, const char *text);          /* 'W' */
int ui_client_lock_oled(ui_client *ctx, const char *word);        /* 'o' */

/* ---- hooks --------------------------------------------------------------------------------- */

/* The backlight controller: every key packet restarts it, start_bl(bl, 5000, 0), before the key
 * becomes an event.  Until one is set nothing is called. */
typedef int (*ui_start_bl_fn)(void *bl, int ms, int mode);
void ui_client_set_start_bl(ui_start_bl_fn start_bl, void *bl);
