/*
 * httpc_private - the client's inner steps, for its own sources, its tests and fuzz targets.
 * Names follow the client's own: a leading underscore marks what callers of httpc.h never use.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "httpc/httpc.h"

/* One failure line on standard error, "%s:%s:line %d:recv error:%s\n", with the source's name,
 * the function, the line and the system's text of errno (errno is kept). */
void _httpc_log(const char *source, const char *func, int line);
#define HTTPC_LOG(source) _httpc_log((source), __func__, __LINE__)

/* A failed wait: "%s:%s:%d %s \n" with the same items. */
void _httpc_log_wait(const char *source, const char *func, int line);

/* The waits in force. */
const httpc_waits *_httpc_waits(void);

/* ---- URLs, forms, lists -------------------------------------------------------------------- */

/*
 * Splits a URL of at most 127 characters:
 *   "/path"                     host "127.0.0.1", port 80, path the whole URL
 *   [http://]host:port/path     port read as atoi reads it (a non-number gives 0)
 *   [http://]host:port          path empty
 *   [http://]host/path          port 80
 *   word                        host "127.0.0.1", port 80, path the word as it stands
 * 0, or -1 (logged) for a missing or longer URL.
 */
int _http_parse_url(const char *url, char *host, uint16_t *port, char *path);

/* A byte kept as it is in a form: letters, digits, '.', '_' and '-'. */
int _safe_char(int c);

/* src form-encoded into out (size bytes with its NUL): ' ' as '+', kept bytes as they are,
 * every other byte as "%XX".  The length, or -1 when it does not fit (out then empty). */
int _encode_string(const char *src, char *out, size_t size);

/* "name=value", both encoded, into out.  The length, or -1 when it does not fit. */
int _encode_content(const char *name, const char *value, char *out, size_t size);

/* Adds name (leading blanks and tabs dropped) = value to a list: a name already there gets the
 * value at the end of its chain, any other is appended.  0, or -1 without memory. */
int _httpc_add_var(httpc_var **list, const char *name, const char *value);

/* The first value of name (exact, with case), or NULL. */
const char *_httpc_get_var(const httpc_var *list, const char *name);

/* Frees every name, value and chain; the list is empty after. */
void _httpc_free_vars(httpc_var **list);

/* The number of names in a list. */
int _httpc_count_vars(const httpc_var *list);

/* ---- the network --------------------------------------------------------------------------- */

/* Connects to urlHost:urlPort, or to the client's own host and port when urlHost is
 * "127.0.0.1"; the descriptor in c->fd.  0, or -1 (logged; after the connect pause when the
 * connection itself failed). */
int _http_net_connect(httpc_client *c);

/* Writes all of data within the write wait, however the socket takes it.  len, or -1 (logged)
 * when the socket fails or takes nothing for the whole wait (errno ETIMEDOUT). */
int _http_net_write(int fd, const char *data, size_t len);

/* Waits up to the read wait for data, then reads once.  The count; 0 at the end of the input
 * (closed, or silent for the whole wait); -1 when the read fails. */
int _httpc_net_read(int fd, char *buf, size_t len);

/* Replaces the TCP connect, for fuzz targets that feed responses from memory: fn returns a
 * connected descriptor or -1.  NULL puts the network back. */
typedef int (*httpc_connect_fn)(const char *host, uint16_t port, void *arg);
void _httpc_set_connect(httpc_connect_fn fn, void *arg);

/* ---- the response -------------------------------------------------------------------------- */

/* Fills rxBuf from position 0 until 1024 bytes are in it or the input ends (eof set).  The
 * count, or -1 when a read fails. */
int _httpc_recv(httpc_client *c);

/* The next byte of the response; -1 at the end of the input, -2 when a read fails. */
int _httpc_read_char(httpc_client *c);

/* One line without its line feed and carriage returns, at most size - 1 characters (the rest
 * of a longer line is the next line).  *used grows by the bytes taken.  The length; -1 when
 * the input ended before the line began; -2 when a read fails. */
int _httpc_read_line(httpc_client *c, char *line, size_t size, size_t *used);

/* Reads and parses the head: status line, kept headers, type and length.  0, or -1 with errno
 * set (EPROTO: no HTTP response; EMSGSIZE: head or header count over the limit). */
int _httpc_parse_response(httpc_client *c);

/* Close, fd -1, errText the system's text of errno. */
void _httpc_set_error(httpc_client *c);
