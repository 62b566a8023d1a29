/*
 * ui_link - each line's datagram link to the handset UI: its socket, the texts voxua sends
 * (one datagram each, with the terminating NUL) and the texts it turns into line events.
 * Texts are only queued here; the socket's writable callback sends them, so a text formatted
 * in gs_buffer may be handed over and gs_buffer reused at once.
 * Only the line's own UI peer is listened to: a datagram from any other sender is dropped, as
 * is anything that arrives on the socket of a line whose UI address is a UDP one but not from
 * that address.  Console mode (no UI address) reads standard input and writes standard output.
 */
#pragma once

#include <ctime>

#include "agent/line.h"
#include "runtime/klist.h"
#include "runtime/ksock.h"

constexpr int UI_CCP_INFO_BODY = 256;     /* the body of an INFO message, cut to 255 */
constexpr int UI_RECV_MAX = 65534;        /* text of one received datagram or console line */

/* The greetings at link start, sent without a NUL; dialect 1 has none. */
constexpr const char *UI_GREETING_SHORT = "RSIP";
constexpr const char *UI_GREETING_CCP = "STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n";

/* Opens the line's UI socket, greets the UI and registers the socket; 0, or -1 when the socket
 * cannot be made (logged; the line then has no UI link). */
int line_connect_ui(line *l, klist *socks);
/* A socket of `type` connected to a dotted address[:port], or bound to own_path for a Unix
 * peer (both paths as the device names them); -1 on failure (logged). */
int create_ui_socket(const char *addr, int type, const char *own_path);

/* The UI socket's handlers. */
int ui_trans_recv(ksock *s);
int ui_trans_send(ksock *s);
int ui_trans_error(ksock *s);
/* What one received text does to the line (the text may be changed in place: its line breaks
 * become spaces unless it is a "MSG" text); 0. */
int ui_proc_text(line *l, char *text);
/* The "DISPATCH" texts. */
int process_dispatch(line *l, const char *text);

/* CCP messages, written into out (at least UI_CCP_MAX bytes) and cut to fit; each returns the
 * length the formatting reports, which is more than what was written when the text was cut. */
int build_ccp_message(char *out, const char *kind, const char *body);
int build_state_message(char *out, const char *state_name, const char *text);
int build_cdr(char *out, const char *direction, const char *number, const char *name,
              time_t start, time_t duration);
int build_register_state(char *out, const char *state);

/* Notify operation of every line table set: reports the new state in the CCP dialect and
 * clears the line's state_text; 0. */
int line_send_state(void *l);
