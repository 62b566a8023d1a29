/*
 * httpd_private - the library's inside operations, shared by its files and by its tests.
 * Pages never call these; they read the request through the record and httpd.h.
 */
#pragma once

#include <ctime>

#include "httpd/httpd.h"

/* Buffered input of the current connection (refilled HTTPD_IN_BUF_SIZE bytes at a time). */
int _httpd_readChar(httpd_server *server, char *c);               /* 1, or 0 at end/silence */
int _httpd_readLine(httpd_server *server, char *buf, int size);   /* 1 a line, 0 input ended */
int _httpd_readBuf(httpd_server *server, char *buf, int n);       /* 1 all n bytes, else 0 */

/* Base64 of `in` into out (at most max bytes, then a NUL), skipping characters outside the
 * alphabet.  The count of decoded bytes. */
int _httpd_decode(const char *in, char *out, int max);

/* URL decoding in place: '+' is a space, "%xy" one byte. */
void _httpd_unescape(char *text);
int  _httpd_from_hex(char c);

/* Query or form text "a=1&b=2" into variables ('.' in names becomes "_dot_"). */
void _httpd_storeData(httpd_server *server, char *query);

/* Collapses "//", drops "/./" and folds "/../" in place. */
void _httpd_sanitiseUrl(char *url);

/* Non-zero when a segment of path is "." or ".." (what sanitising leaves at the end). */
int _httpd_hasDotSegment(const char *path);

void _httpd_freeVariables(httpd_server *server);

/* "%a, %d %b %Y %T GMT" of t, always in English as HTTP wants it.  buf of at least 64 bytes. */
void _httpd_formatTimeString(char *buf, size_t size, time_t t);

void _httpd_sendHeaders(httpd_server *server, int length, time_t modified);
void _httpd_writeAccessLog(httpd_server *server);
