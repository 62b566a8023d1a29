/*
 * httpd - webadmin's HTTP/1.0 server library.
 * One server, one request at a time: httpdGetConnection, httpdReadRequest, httpdProcessRequest
 * (only when the read returned 0 or more), then always httpdEndRequest.  The content tree maps
 * the directory of a request path to a handler; it is built before the first connection and never
 * changes.  Responses use bare line feeds, "Connection: close", and carry a "Content-Length" only
 * when a file is sent, so a page's response ends when the connection is closed.
 *
 * Requests are processed one at a time, but connections are not read one at a time:
 * httpdGetConnection accepts every connection as it comes (up to HTTPD_PENDING_MAX at once) and
 * gathers each one's head, and a form body, as its bytes arrive, in one poll over them all.  It
 * returns a connection only once its request has come whole, the client went silent for
 * HTTPD_READ_WAIT_S, or it closed; httpdReadRequest then reads from what was gathered without
 * waiting.  A connection that has not sent its head and body within the request time-out is
 * closed unanswered, and a write that makes no progress within the write time-out ends its
 * connection, so no client, silent, dripping or not reading, holds the others for long.
 *
 * A response goes out in as few writes as it can: the head leaves with the first body bytes,
 * small static files come from memory while they are unchanged, larger ones by sendfile.
 * What the client does not take at once waits in the connection's queue and goes out from
 * the serving loop after the request has ended, so a client that reads slowly or not at all
 * holds no one else.  A page that writes to the connection itself must do so through
 * _httpd_net_write, which keeps its bytes in order behind what is queued.  When the logs go to standard error, the
 * server gives that stream a buffer: every line written there (the program's too) leaves when
 * a connection ends, before a page handler runs, and before the server waits.
 *
 * The one thing a caller can get wrong: the request and response texts, the variables and the
 * input buffer belong to the current connection and are cleared by httpdEndRequest.
 */
#pragma once

#include <csignal>
#include <string>
#include <cstddef>
#include <cstdio>
#include <sys/time.h>

constexpr const char *HTTPD_VERSION = "1.3";

constexpr int HTTPD_IN_BUF_SIZE   = 4096;    /* one read from the connection */
constexpr int HTTPD_TEXT_SIZE     = 1024;    /* path, headers, status, extra headers: 1023 + NUL */
constexpr int HTTPD_AUTH_SIZE     = 128;     /* user name and password of Basic credentials */
constexpr int HTTPD_AUTH_DECODED  = 99;      /* decoded Basic credentials kept */
constexpr int HTTPD_ADDR_SIZE     = 17;      /* a dotted IPv4 address + NUL */
constexpr int HTTPD_LINE_SIZE     = 10240;   /* request or header line, or a form body, + NUL */
constexpr int HTTPD_VAR_NAME_MAX  = 49;      /* characters of a variable name, after "_dot_" */
constexpr int HTTPD_READ_WAIT_S   = 3;       /* a silent client holds the server this long */
constexpr int HTTPD_BACKLOG       = 128;
constexpr int HTTPD_HEAD_MAX      = 16384;   /* bytes of a request head, line ends included */
constexpr int HTTPD_VARS_MAX      = 1024;    /* request variables, every value counted */
constexpr int HTTPD_PENDING_MAX   = 32;      /* connections gathered at once; the most idle goes */
constexpr int HTTPD_SENDING_MAX   = 32;      /* responses going out behind their requests */
constexpr size_t HTTPD_OUT_MAX    = 65536;   /* page output waiting for one client, at most */

/* Defaults of the two time-outs (httpdSetTimeouts).  A browser on the phone's network sends its
 * request in milliseconds and reads the answer as fast as it comes. */
constexpr int HTTPD_REQUEST_TIMEOUT_MS = 10000;   /* head and body must have come by then */
constexpr int HTTPD_WRITE_TIMEOUT_MS   = 5000;    /* a write without progress this long fails */

constexpr int HTTPD_METHOD_NONE = 0;         /* no request line read yet */
constexpr int HTTPD_METHOD_GET  = 1;
constexpr int HTTPD_METHOD_POST = 2;

struct httpd_server;
struct httpd_pool;          /* connections being gathered; the library's own */
struct httpd_var_index;     /* the variables by name; the library's own */
struct httpd_file_cache;    /* small static files as last read; the library's own */

typedef void (*httpd_handler)(httpd_server *server);
typedef int  (*httpd_check)(httpd_server *server);     /* negative: the request ends here */

/* Kinds of content entry. */
constexpr int HTTPD_CONTENT_FUNCTION  = 1;   /* one file name; handler answers */
constexpr int HTTPD_CONTENT_WILDCARD  = 2;   /* every file name; the file is sent from path */
constexpr int HTTPD_CONTENT_CWILDCARD = 3;   /* every file name; handler answers */

struct httpd_content {
    char           *name;        /* file name answered; NULL for the wildcard kinds */
    int             kind;        /* HTTPD_CONTENT_... */
    int             indexFlag;   /* non-zero: also answers the empty file name */
    httpd_handler   handler;     /* function and function-wildcard kinds */
    char           *path;        /* file-system directory of a wildcard entry */
    httpd_check     check;       /* run before the entry is served; may be NULL */
    httpd_content  *next;        /* next older entry of the same directory */
};

struct httpd_dir {
    char           *name;        /* one path segment; "" for the root */
    httpd_dir      *children;
    httpd_dir      *nextSibling;
    httpd_content  *entries;     /* newest first: the last registered is tried first */
};

/* Texts hold at most their width minus one characters; longer values are cut. */
struct httpd_request {
    int   requestMethod;                       /* HTTPD_METHOD_... */
    int   contentLength;                       /* "Content-Length", as atoi reads it */
    int   authLength;                          /* decoded Basic credentials; 0 when none came */
    char  requestPath[HTTPD_TEXT_SIZE];        /* sanitised URL, cut at its first '?' */
    char  host[HTTPD_TEXT_SIZE];
    char  userAgent[HTTPD_TEXT_SIZE];          /* no header fills it */
    char  referer[HTTPD_TEXT_SIZE];
    char  ifModifiedSince[HTTPD_TEXT_SIZE];    /* cut at its first ';' */
    char  contentType[HTTPD_TEXT_SIZE];
    char  authUser[HTTPD_AUTH_SIZE];
    char  authPassword[HTTPD_AUTH_SIZE];
    int   bodyRemain;                          /* body bytes of a non-form body still unread */
};

struct httpd_response {
    int   bytesSent;                           /* body bytes, for the access log */
    char  headSent;
    char  extraHeaders[HTTPD_TEXT_SIZE];       /* each line ends in "\n" */
    char  statusText[HTTPD_TEXT_SIZE];         /* "200 OK\n" once a request is read */
    char  replyType[HTTPD_TEXT_SIZE];          /* "text/html" once a request is read */
};

struct httpd_var {
    char       *name;
    char       *value;
    httpd_var  *nextValue;     /* a later value of the same name, in arrival order */
    httpd_var  *nextVar;       /* the next variable with another name */
};

struct httpd_server {
    int             listenPort;
    int             listenFd;
    int             clientFd;
    int             inCount;                        /* bytes of inBuf not yet taken */
    char            clientAddr[HTTPD_ADDR_SIZE];    /* "" when it could not be formed */
    char            docBase[HTTPD_TEXT_SIZE];       /* relative wildcard paths join to this */
    char           *bindAddr;                       /* owned; NULL: every local address */
    char            inBuf[HTTPD_IN_BUF_SIZE + 1];
    char           *inPos;                          /* next unread byte of inBuf */
    httpd_request   request;
    httpd_response  response;
    httpd_var      *vars;
    httpd_dir      *contentRoot;
    FILE           *accessLog;                      /* NULL: no access log */
    FILE           *errorLog;                       /* NULL: no error log */
    int             requestTimeoutMs;               /* 0: HTTPD_REQUEST_TIMEOUT_MS */
    int             writeTimeoutMs;                 /* 0: HTTPD_WRITE_TIMEOUT_MS */
    volatile sig_atomic_t stopRequested;            /* set by httpdStop */
    httpd_pool     *pool;
    httpd_var_index *varIndex;
    httpd_file_cache *fileCache;
};

/* ---- server, connection and request ---- */

/* A listening server on addr (dotted decimal; NULL for any address) and port, backlog 128.
 * NULL when the socket cannot be made, bound or put to listen (errno tells why). */
httpd_server *httpdCreate(const char *addr, int port);

/* Closes the sockets and frees the record with its content tree.  The program's own server lives
 * for the whole run; tests and tools that make several use this. */
void httpdDestroy(httpd_server *server);

/* The time a connection has to send its head and body, from its accept, and the time a write may
 * go without progress before the connection is given up; 0 keeps a default.  Raise the first
 * for pages that take large uploads over slow links. */
void httpdSetTimeouts(httpd_server *server, int request_ms, int write_ms);

/* Asks the serving loop to end: httpdGetConnection returns -1 (errno EINTR) from now on, at once
 * if it is waiting.  Safe in a signal handler, which is where programs call it on SIGTERM. */
void httpdStop(httpd_server *server);

void httpdSetFileBase(httpd_server *server, const char *dir);
/* A log stream; standard error is given a buffer, which the server empties itself. */
void httpdSetAccessLog(httpd_server *server, FILE *fp);
void httpdSetErrorLog(httpd_server *server, FILE *fp);

/* Waits (timeout NULL: for ever) until a connection's request has been gathered, and makes it
 * the current connection.  1 a connection is current, 0 the time-out passed, -1 the wait or an
 * accept failed, or httpdStop was called. */
int httpdGetConnection(httpd_server *server, struct timeval *timeout);

/* Reads the request line, the headers, a form body and the query.  0 when read (as far as the
 * client sent it), -1 when the method is neither GET nor POST, or the request is refused with
 * 400: a line longer than HTTPD_LINE_SIZE - 1, a head over HTTPD_HEAD_MAX, a "Content-Length"
 * that is not a plain decimal int or disagrees with another, more than HTTPD_VARS_MAX variables.
 * The client has been told either way. */
int httpdReadRequest(httpd_server *server);

/* Closes the connection, frees the variables and clears the request and response. */
void httpdEndRequest(httpd_server *server);

/* The variable of that exact name (its value is the first that came), or NULL. */
httpd_var *httpdGetVariableByName(httpd_server *server, const char *name);

/* Adds a variable, or a further value behind an existing one of the same name, at a cost that
 * grows with the name and value only.  Leading blanks of the name are dropped and it is cut at
 * HTTPD_VAR_NAME_MAX.  0, or -1 when out of memory or HTTPD_VARS_MAX values are held. */
int httpdAddVariable(httpd_server *server, const char *name, const char *value);

/* Writes "Variable '%s'\n" for each variable name to standard output. */
void httpdDumpVariables(httpd_server *server);

/* One read of fd after waiting up to HTTPD_READ_WAIT_S for it: the count, 0 on time-out or end
 * of input, -1 on error.  On the current connection the wait also ends at its request time-out,
 * so a page reading a body cannot be held past it either. */
int _httpd_net_read(int fd, char *buf, int size);

/* Writes all of data: len, or -1 when the write failed or made no progress within the write
 * time-out (the connection is then shut, so later writes to it fail at once).  On the current
 * connection the bytes the client does not take at once are queued (see above). */
int _httpd_net_write(int fd, const char *data, int len);

/* ---- content and responses ---- */

/* Registering content: 0, or -1 when out of memory (nothing is registered then). */
int httpdAddCContent(httpd_server *server, const char *dir, const char *name, int indexFlag,
                     httpd_check check, httpd_handler handler);
int httpdAddWildcardContent(httpd_server *server, const char *dir, httpd_check check,
                            const char *path);
int httpdAddCWildcardContent(httpd_server *server, const char *dir, httpd_check check,
                             httpd_handler handler);

/* Answers the current request through the content tree. */
void httpdProcessRequest(httpd_server *server);

/* The status text ("200 OK", a line feed at its end optional) and a further header line: 0, or
 * -1 when the text holds a carriage return or line feed (other than one closing line feed),
 * which is logged and changes nothing, or a header that no longer fits. */
int  httpdSetResponse(httpd_server *server, const char *status);
int  httpdAddHeader(httpd_server *server, const char *line);

/* 0 when text may stand in the head as it is (what says what it is, for the log); see above. */
int  httpdHeaderTextOk(httpd_server *server, const char *what, const char *text);
void httpdSendHeaders(httpd_server *server);

/* Body output; each writes the head first when it has not gone yet and returns the write's
 * result. */
int httpdWrite(httpd_server *server, const char *data, int len);
int httpdPrintf(httpd_server *server, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int httpdOutput(httpd_server *server, const char *text);

/* 1 when Basic credentials came with the request (the caller checks them); otherwise sends the
 * 401 challenge for realm and returns 0. */
int httpdAuthenticate(httpd_server *server, const char *realm);
void httpdForceAuthenticate(httpd_server *server, const char *realm);

/* "GET", "POST", or "Invalid method '%d'" (a static buffer). */
const char *httpdRequestMethodName(httpd_server *server);

void _httpd_send404(httpd_server *server);
void _httpd_send304(httpd_server *server);
void _httpd_sendFile(httpd_server *server, const char *path);
void _httpd_writeErrorLog(httpd_server *server, const char *level, const char *message);

/* Text from a client or a peer made safe for a log line: control characters, '"' and '\\' are
 * escaped, so it can neither forge a line nor act on the terminal that shows the log. */
std::string _httpd_logText(const char *text);

/* Text to stand in HTML, in an attribute's quotes too: & < > " ' as entities. */
std::string httpdHtmlText(const char *text);
