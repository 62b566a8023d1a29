/*
 * alias_message - the SIP MESSAGE and NOTIFY requests the handset asks a line to send ("MSG"
 * and "NTF" texts).  The text names the destination, optionally after "#" and a digit that
 * choose the account or number; the caller keeps the text.
 */
#pragma once

struct line;

/* "destination\nbody": a MESSAGE through the chosen or the registered account; 0, or -1 when
 * the text has no newline or no account is found. */
int alias_message(line *l, const char *text);
/* "destination rest": a NOTIFY the same way; 0, or -1 when the text has no space or no account
 * is found. */
int alias_notify(line *l, const char *text);
