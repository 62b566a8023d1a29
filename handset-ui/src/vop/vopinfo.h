/*
 * vopinfo - vopui's side of the link with the phone daemons (voxua, and vop): one-line words
 * come on the Unix socket, on UDP port 5005 and through the FIFO; each line is matched against
 * the word table in its order and the first match reacts; replies ("hd", "hu", the dial
 * string, DTMF digits) go back as one datagram to whoever sent the last named datagram.
 *
 * What a caller can get wrong:
 * - A FIFO word keeps the reply target of the last datagram; so does a datagram from a socket
 *   without a name (nothing could be sent to it).
 * - A line holds at most 254 characters; a longer one is dropped whole, through its '\n'.
 * - "RSIP" and "SVRD" redraw and change the state only from "START UP" and "IDLE"; during a
 *   call they leave its screen alone (vopui_at_rest).
 * - vopctrl_write_dial_digit() takes the number's own length: in plain mode the NUL after it
 *   is sent too.
 */
#pragma once

#include <cstddef>

struct vopui_struct;

constexpr size_t VOPINFO_READ    = 1024;   /* one datagram or FIFO read */
constexpr size_t VOPINFO_LINE    = 254;    /* longest line */
constexpr int    VOPINFO_RETRIES = 5;      /* EAGAIN retries of a receive or a send */

/* Readers of the loop.  0. */
int vopinfo_callback(void *record, int mask, int fd);
int vopui_info_callback(void *record, int mask, int fd);

/* Runs the bytes as lines, as both readers do (exposed for the fuzz target). */
void vopinfo_run_lines(vopui_struct *r, const char *buf, size_t len);

/* Reacts to one word (the line is trimmed in place). */
void process_vop_info(vopui_struct *r, char *line);

/* The text without leading and trailing white space; trailing blanks become NULs in place. */
char *chop(char *text);

/* The first length bytes of text and a '\n' to the last sender.  The count sent, or -1. */
int vopctrl_write(vopui_struct *r, const char *text, size_t length);

/* "hu".  0. */
int hand_up(vopui_struct *r);

/* endpoint_mode and the LAN prefix from the store. */
void init_mgw_prefix(vopui_struct *r);

/* Builds the dial string for the number and sends it; the send's result. */
int vopctrl_write_dial_digit(vopui_struct *r, const char *number, size_t length);

/* The gateway form of the number into out (128 zeroed bytes). */
void prefix_conver(const char *number, char *out);

/* 1 when the text has exactly three characters that are '.' or '*'; else 0. */
int is_ipaddr(const char *text);

/* The text with every '*' turned into '.', into out (zeroed, as large as the text). */
void conver_ipaddr(const char *text, char *out);

/* Splits "number,name)" into number (64 bytes) and name (128 bytes), each cut to fit.  0. */
int get_callinfo(const char *text, char *number, char *name);

/* Splits "number,name,seconds": number into out (64 bytes), seconds into call_secs. */
void parse_cid_and_time(vopui_struct *r, const char *text, char *out);

/* Timer callback: the daemon's dial is over.  0. */
int app_dial_timeout(void *record);

/* 1 while the phone rests on "START UP" or "IDLE": only there do the registration words and
 * the registration timer change the state and the screen.  Elsewhere (a call, a menu) they
 * change the flags, GK_REG, the LEDs and the icons only. */
int vopui_at_rest(const vopui_struct *r);

/* For tests: forgets that a first "SVRD" was handled, as a new process. */
void vopinfo_forget(void);
