/*
 * ksip_message_parse - SIP text into an ksip_message: start line, header lines through the
 * header-name table, bodies and multipart parts.
 * The parser works on its own copy of the text.  A parse that fails leaves what it had
 * filled so far in the message (the start line survives a bad header part); the caller frees
 * the message either way.
 */
#pragma once

#include <cstddef>

struct ksip_message;

constexpr int KSIP_HEADER_TABLE_SIZE = 31;   /* full and compact names with a field of their own */

/* 0 or -1; a failure prints one line on standard output. */
int  ksip_message_parse(ksip_message *sip, const char *buf);
/* The same over exactly length bytes (no NUL needed); prints nothing, and a bad body fails. */
int  ksip_message_parse2(ksip_message *sip, const char *buf, size_t length);

int  parser_init(void);   /* the header-name table is constant; kept for the stack's set-up */
/* Row of hname in the header-name table (letter case ignored), or -1. */
int  __ksip_message_is_known_header(const char *hname);
int  __ksip_message_call_method(int i, ksip_message *sip, const char *hvalue);

/* The start of the line after the one at start_of_header; -1 at the end of the text or when
 * the next line is a continuation (folding has already been undone). */
int  __ksip_find_next_crlf(const char *start_of_header, const char **end_of_header);
int  __ksip_find_next_crlfcrlf(const char *start_of_header, const char **end_of_headers);
int  __ksip_find_next_occurence(const char *str, const char *buf, const char **index);

/* Received request: fills the top Via's empty rport and adds received when the source address
 * differs from the Via host.  Responses are left alone. */
int  ksip_message_fix_last_via_header(ksip_message *request, const char *ip_addr, int port);

/* The standard reason phrase of a status code, or NULL. */
const char *ksip_message_get_reason(int replycode);
