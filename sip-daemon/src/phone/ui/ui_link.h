/*
 * ui_link - each line's datagram link to the handset UI: its socket, the texts voxua sends
 * (one datagram each, with the terminating NUL) and the texts it turns into line events.
 * Texts are only queued here; the socket's writable callback sends them, so a text formatted
 * in gs_buffer may be handed over and gs_buffer reused at once.
 */
#pragma once

#include <ctime>

#include "runtime/klist.h"
#include "runtime/ksock.h"

struct line;

constexpr int UI_CCP_MAX = 512;           /* a CCP message, cut to 511 characters */

/* One-time calling-number override for the next outgoing INVITE, set by the UI text "PNUM";
 * owned here, taken (freed and cleared) by the INVITE builder.  NULL when unset. */
extern char *gs_dial_digits;

/* Opens the line's UI socket, greets the UI and registers the socket; 0 or -1. */
int line_connect_ui(line *l, klist *socks);
/* A socket of `type` connected to a dotted address[:port], or bound to own_path for a Unix
 * peer; -1 on failure (logged). */
int create_ui_socket(const char *addr, int type, const char *own_path);
/* Queues text (and its NUL) for the line's UI peer; 0, also when it cannot be queued. */
int line_ui_cmd(line *l, const char *text);

/* The UI socket's handlers. */
int ui_trans_recv(ksock *s);
int ui_trans_send(ksock *s);
int ui_trans_error(ksock *s);
/* The "DISPATCH" texts. */
int process_dispatch(line *l, const char *text);

/* CCP messages, written into out (at least UI_CCP_MAX bytes); each returns the length the
 * formatting reports. */
int build_ccp_message(char *out, const char *kind, const char *body);
int build_state_message(char *out, const char *state_name, const char *text);
int build_cdr(char *out, const char *direction, const char *number, const char *name,
              time_t start, time_t duration);
int build_register_state(char *out, const char *state);

/* Notify operation of every line table set: reports the new state in the CCP dialect; 0. */
int line_send_state(void *l);
