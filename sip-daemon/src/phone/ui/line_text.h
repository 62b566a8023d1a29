/*
 * line_text - the texts a line shows the UI: who is on the line, call records, busy texts and
 * the report of waiting and held calls.  The name functions return static buffers that stay
 * valid until the next call of the same function.
 */
#pragma once

#include <ctime>

struct call;
struct line;

constexpr int LINE_TEXT_NAME_MAX = 256;

const char *call_get_display_name(call *c);   /* "" without dialog or display name */
const char *call_get_user_name(call *c);      /* "" without dialog or user part */
const char *line_get_display_name(line *l);
const char *line_get_user_name(line *l);
/* The account or number index the UI texts carry, or -1. */
int get_line_id(line *l);
/* The short call record, written into gs_buffer; its length. */
int build_cdr_1(line *l, const char *direction, const char *number, const char *name,
                time_t start, time_t duration);
void report_used_alias_state(line *l, const char *word, const char *number);
const char *busy_display(line *l);
/* Tells the line's UI about its waiting and held calls. */
void line_show_pending_call(line *l);
/* klist_do over pending calls: reports one; 0. */
int show_pending_call(void *c, void *l);
