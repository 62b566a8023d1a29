/*
 * httpd_private - the library's inside operations, shared by its files and by its tests.
 * Pages never call these; they read the request through the record and httpd.h.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/uio.h>

#include "httpd/httpd.h"

/* Buffered input of the current connection (refilled HTTPD_IN_BUF_SIZE bytes at a time, from
 * what was gathered when the connection was, else from the socket). */
int _httpd_readChar(httpd_server *server, char *c);               /* 1, or 0 at end/silence */
int _httpd_readLine(httpd_server *server, char *buf, int size);   /* 1 a line, 0 input ended */
int _httpd_readBuf(httpd_server *server, char *buf, int n);       /* 1 all n bytes, else 0 */

/* A line of the head: 1 a line, 0 input ended first, -1 it does not fit in size - 1 characters
 * (the rest is left unread), -2 it holds a NUL (read whole: no text of it can be trusted, as
 * everything behind the NUL would be lost in silence).  *taken grows by the bytes consumed,
 * line end included. */
int _httpd_readHeadLine(httpd_server *server, char *buf, int size, size_t *taken);

/* ---- the gathered input of the current connection (httpd_conn.cpp) ---- */

/* Set by httpdStop: a read or write interrupted by the stopping signal gives up at once instead
 * of waiting out its time-out. */
extern volatile sig_atomic_t _httpd_stopping;

/* The pool of connections being gathered, with its wake-up pipe: made with the server.  0 or -1
 * (errno set).  Destroying closes every gathered connection. */
int  _httpd_poolCreate(httpd_server *server);
void _httpd_poolDestroy(httpd_server *server);

/* Up to size gathered bytes into buf: the count (0 when all are taken), or -1 when the current
 * connection was not gathered (its input then comes from the socket). */
int _httpd_takeGathered(httpd_server *server, char *buf, int size);

/* Moves the gathered bytes not yet taken behind the unread part of inBuf, so that a page reading
 * a body from inBuf and then the socket sees every byte.  0, or -1 when they do not fit. */
int _httpd_keepGatheredInBuffer(httpd_server *server);

/* When the current connection's request time-out passes (ptime's monotonic milliseconds), for
 * _httpd_net_read; -1 when fd is not the current connection or has no time-out. */
int64_t _httpd_connDeadline(int fd);

/* The write time-out of the current connection in milliseconds, for the writers; -1 when fd is
 * not the current connection (the socket's own SO_SNDTIMEO tells then). */
int64_t _httpd_connWriteLimit(int fd);

/* Makes the listening socket carry the write time-out as SO_SNDTIMEO: accepted sockets take it
 * over from there, which spares a system call per connection. */
void _httpd_setListenWriteTimeout(httpd_server *server);

/* ---- the current connection's response queue (httpd_conn.cpp) ---- */

constexpr int HTTPD_NOT_QUEUED = -2;     /* fd is not the current connection: write it directly */

/* Writes what the client takes now and queues the rest (at most HTTPD_OUT_MAX bytes wait; for
 * more, this waits within the write time-out as a blocking write would).  The total, -1 when
 * the client went or stalled, or HTTPD_NOT_QUEUED. */
int _httpd_queueWrite(int fd, const struct iovec *iov, int count);

/* The next write on the current connection ends its response: nothing but the end of the
 * request follows it.  That write leaves the segment for the connection's shutdown, which then
 * carries the answer and its end together. */
void _httpd_lastWriteNext(int fd);

/* The rest of a response is count bytes of file from its current position, sent behind what
 * is queued; the queue owns file from now on (also on failure).  0, -1, or HTTPD_NOT_QUEUED
 * (file is still the caller's then). */
int _httpd_queueFile(int fd, int file, size_t count);

/* ---- writing (httpd_server.cpp) ---- */

/* _httpd_net_write of several pieces at once: the total, or -1 (the connection is then shut
 * when the write stalled).  The vector is used up as the pieces go out. */
int  _httpd_net_writev(int fd, struct iovec *iov, int count);

/* count bytes of file from its current position, each block of them within the write time-out
 * of _httpd_net_write: the bytes sent, fewer when the file ended early or the connection
 * stalled (it is then shut) or failed. */
long _httpd_net_sendfile(int fd, int file, size_t count, size_t block);

/* ---- telling a complete request from a partial one (httpd_request.cpp) ---- */

/* How far the bytes of one connection have come, looked at incrementally as they arrive with the
 * same rules as httpdReadRequest, so that the reader never has to wait.  Zero-initialised. */
struct httpd_scan {
    size_t  pos;          /* bytes looked at */
    size_t  lineStart;    /* offset of the line being gathered */
    size_t  lineLen;      /* its characters, carriage returns not counted */
    int     lines;        /* complete lines */
    size_t  headEnd;      /* offset behind the head's empty line; 0 until it came */
    size_t  want;         /* once the head came: bytes the request needs, head and form body */
    int     length;       /* "Content-Length": -1 none yet, -2 refused */
    int     form;         /* the body is a form, which the reader reads itself */
    int     done;         /* complete: all is here, or the request will be refused */
};

/* Looks at the bytes of in behind scan->pos.  1 when the request is complete, 0 when more is
 * needed.  Cannot fail. */
int _httpd_scanRequest(httpd_scan *scan, const char *in, size_t len);

/* ---- shared helpers ---- */

/* A plain decimal that fits an int (blanks around it allowed): 0 and *out, or -1. */
int _httpd_parseLength(const char *text, int *out);


/* The 400 response for a request that is refused before dispatch; why goes to the error log. */
void _httpd_send400(httpd_server *server, const char *why);

/* A refusal with its own status ("414 Request-URI Too Long") and a body that names it. */
void _httpd_sendRefusal(httpd_server *server, const char *status, const char *why);

/* The error log line of _httpd_writeErrorLog with another client address ("" for none). */
void _httpd_writeErrorLogFor(httpd_server *server, const char *addr, const char *level,
                             const char *message);

/* Non-zero when a variable was refused because HTTPD_VARS_MAX were held. */
int _httpd_varsOverflowed(httpd_server *server);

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

/* Writes out what the server's buffered log stream holds (httpd_server.cpp). */
void _httpd_flushLogs(void);

/* Non-zero for a log stream the server buffers and flushes at its own points, so that a line
 * written to it must not be flushed at once. */
int  _httpd_logFlushesItself(FILE *fp);

/* Frees the cache of small files (httpd_response.cpp). */
void _httpd_fileCacheFree(httpd_server *server);
void _httpd_writeAccessLog(httpd_server *server);
