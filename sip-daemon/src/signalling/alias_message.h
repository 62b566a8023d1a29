/*
 * alias_message - the SIP MESSAGE and NOTIFY requests the handset asks a line to send ("MSG"
 * and "NTF" texts).  The text names the destination, optionally after "#" and a digit that
 * choose the account or number; the caller keeps the text.
 */
#pragma once

struct line;

/* "destination\nbody": a MESSAGE through the chosen or the registered account, with that
 * number's cached credentials when a "#d" chose a number.  0 once it is handed to a
 * transaction; -1 when the text has no newline, no account is found or it cannot be built
 * or sent. */
int alias_message(line *l, const char *text);
/* "destination id": the NOTIFY that message `id` was read, the same way.  0, or -1 as above,
 * also for an id longer than 31 characters (refused whole, never cut). */
int alias_notify(line *l, const char *text);
