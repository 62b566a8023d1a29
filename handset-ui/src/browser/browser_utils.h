/*
 * browser_utils - the page browser's small helpers: variable lists kept as query text, URL
 * decoding, the senders behind the "send" element, a suffix compare.
 *
 * Variable lists are 'name=value' pieces joined by '&', alone (the browser's query and
 * set_vars) or as the query of a path after its first '?'.  Every lookup takes the first
 * piece whose name the wanted name begins with: in 'u=1&user=2', 'user' finds 'u=1'.  Pages
 * rely on that looseness, so it stays.
 *
 * What a caller can get wrong: the functions work in place in the caller's buffer and are
 * given its size; a change that does not fit is refused whole (the text stays as it was).
 */
#pragma once

#include <cstddef>

/* Adds name=value, replacing the first matching piece: a matching piece with pieces after it
 * moves to the end, a last one is rewritten in place.  A path without a query gets
 * '?name=value'.  0, or -1 (logged) when the text or name is missing or the result would not
 * fit in size bytes: text is then unchanged. */
int url_add_param(char *text, size_t size, const char *name, const char *value);

/* The value of the first matching piece, up to the next '&', cut to size - 1.  0, or -1 when
 * nothing matches, the list is empty, or the name is missing (logged). */
int url_get_param(const char *text, const char *name, char *value, size_t size);

/* Removes the first matching piece, copying its value into value (size bytes) when given; a
 * last piece is cleared and the '&' before it stays.  0 (a missing variable is logged). */
int url_del_param(char *text, const char *name, char *value, size_t size);

/* '+' becomes a space, every other character is copied; at most size - 1 characters.  0. */
int url_decode(const char *url, char *out, size_t size);

/* 1 on the colour panel, 0 on a text panel, by the store's "LCD" as vopui's start-up reads it:
 * "0" and "1" are the text panels, any other value (or none) the colour panel. */
int browser_colour_panel(void);

/* Sends data once to 'KIND:host[:port]/path': STREAM or TCP for a stream socket, DGRAM or UDP
 * for a datagram one (first letters, any case).  Host "127.0.0.1" with port 80 (also a bare
 * '/path') is the Unix socket of that device path; otherwise a dotted IPv4 address.  0, or -1
 * (logged). */
int browser_send_msg(const char *dest, const char *data, size_t len);

int sock_stream_send_msg(const char *host, int port, const char *data, size_t len);
int sock_dgram_send_msg(const char *host, int port, const char *data, size_t len);
int unix_stream_send_msg(const char *path, const char *data, size_t len);
int unix_dgram_send_msg(const char *path, const char *data, size_t len);

/* 0 when the last n characters of text equal the first n of suffix; -1 when either is missing,
 * 1 otherwise (also for a text shorter than n). */
int strrncmp(const char *text, const char *suffix, size_t n);
