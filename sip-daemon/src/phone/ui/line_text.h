/*
 * line_text - the texts a line shows the UI: who is on the line, call records, busy texts and
 * the report of waiting and held calls, and the named steps the line handlers are made of.
 * The two display-name functions return static buffers that stay valid until the next call
 * of the same function; the user-name functions return texts the call or the line owns.  So
 * take a line's number and name before the call is released.
 */
#pragma once

#include <ctime>

struct call;
struct line;

constexpr int LINE_TEXT_NAME_MAX = 256;    /* a display name, cut to 255 characters */

const char *call_get_display_name(call *c);   /* "" without dialog or display name */
const char *call_get_user_name(call *c);      /* "" without call, dialog or user part */
/* The name shown for the line: the asserted one, else the current call's. */
const char *line_get_display_name(line *l);
/* The number shown for the line: the current call's asserted number, Remote-Party-ID number
 * or remote user; without a call (or its dialog) the dialled number; "" when there is none. */
const char *line_get_user_name(line *l);
/* The account (--mul-svr) or number (--mul-num) index the UI texts carry, or -1. */
int get_line_id(line *l);
/* The short call record, written into gs_buffer; its length (-1 without gs_buffer). */
int build_cdr_1(line *l, const char *direction, const char *number, const char *name,
                time_t start, time_t duration);
/* "LINE%d USED %s" and the like, only with --mul-svr or --mul-num. */
void report_used_alias_state(line *l, const char *word, const char *number);
/* The text of the line's last failure status: "VACANT NUMBER", "NO ANSWER", "PARTIAL DIAL",
 * else "LINE BUSY". */
const char *busy_display(line *l);
/* Tells the line's UI about its waiting and held calls. */
void line_show_pending_call(line *l);
/* klist_do over pending calls: reports one; 0. */
int show_pending_call(void *c, void *l);

/* ---------------------------------------------------------------- the handlers' named steps */

/* state_text, the text of the next CCP STATE message: replaced, or added to; either stops at
 * the end of its 512 bytes. */
void line_state_text_set(line *l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void line_state_text_append(line *l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* The pending report and the used report ("USED" with the line's number). */
void line_pending_report(line *l);
void line_used_report(line *l);
/* A call record of a call that never connected: start 0, duration 0.  Out: "O" / "OUT";
 * in: "I" / "IN". */
void line_out_record(line *l);
void line_in_record(line *l);
/* The record of call c (the line's current one or one just taken off it), with the line's
 * number and name: c's end time becomes now; the direction follows c's dialog. */
void line_timed_record(line *l, call *c);
/* Seconds since the current call's start; 0 without a call or a start time. */
long line_call_seconds(line *l);
/* The call goes on after a change: "ss" and "callstate" with d seconds, or the CCP state text. */
void line_connected_texts(line *l, long d);
/* The call was just answered: "ss", "callstate ..,0", the pending report and "CONNECTED", or
 * the CCP state text and the pending report. */
void line_answered_texts(line *l);
/* Closes the current call's media, destroys it and clears the line's call; nothing without one. */
void line_release_call(line *l);
