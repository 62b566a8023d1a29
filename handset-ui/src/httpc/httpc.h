/*
 * httpc - vopui's HTTP/1.0 client: XML pages and the last-number lists from webadmin (or from
 * whatever server a page names).
 * One fetch: httpcOpenClient (or a long-lived client), httpcPushVar per variable,
 * httpcInitRequest, httpcSetContentType, httpcSendRequest, httpcGetResponse, then
 * httpcRecvResponse or httpcReadResponse until 0, and httpcCloseClient for a client made for
 * the fetch.  Every call blocks: up to 2 s for each piece written, 300 s for each read, 1 s
 * after a failed connection (httpc_set_waits lowers them for tests).
 *
 * What a caller can get wrong:
 * - httpcGetResponse frees the request variables: push them again for every request.
 * - The body is read to the end of the connection: the server closes it (HTTP/1.0, webadmin
 *   sends "Connection: close"), and the call that returns 0 closes our side.
 * - With keep set, every header of a response but its Content-Type and Content-Length is sent
 *   back with the next request, and Location is followed for 301, 302 and 304, at most
 *   HTTPC_MAX_REDIRECTS times; past that the last 3xx is the result.
 * - A connection to "127.0.0.1" goes to the client's own host and port, whatever port the
 *   URL names.  On a host, the port is mapped through devport() at the connect alone.
 * - URLs, hosts and paths are at most 127 characters; a longer one is refused, never cut.
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct httpc_var {
    char      *name;          /* owned */
    char      *value;         /* owned */
    httpc_var *nextValue;     /* a further value of the same name */
    httpc_var *nextVar;       /* the next name */
};

constexpr size_t HTTPC_HOST        = 128;     /* host, urlHost, urlPath: 127 and a NUL */
constexpr size_t HTTPC_URL_MAX     = 127;
constexpr size_t HTTPC_TYPE        = 64;
constexpr size_t HTTPC_BODY        = 256;     /* form text: 255 and a NUL */
constexpr size_t HTTPC_RX          = 1024;    /* one fill of the receive buffer */
constexpr size_t HTTPC_LINE        = 512;     /* request line, head lines */
constexpr size_t HTTPC_PIECE       = 512;     /* the body is written in pieces of this size */
constexpr size_t HTTPC_HEAD_MAX    = 16384;   /* a longer response head is refused */
constexpr int    HTTPC_MAX_HEADERS = 64;      /* more kept headers than this refuse the head */
constexpr int    HTTPC_MAX_REDIRECTS = 5;
constexpr int    HTTPC_GET = 1, HTTPC_POST = 2;

struct httpc_client {
    int        fd;                        /* -1 when no connection is open */
    int        contentLength;             /* sending: the body's length; after a head: its
                                             Content-Length */
    char       host[HTTPC_HOST];          /* given at creation; also the Host header */
    uint16_t   port;
    httpc_var *vars;                      /* request variables for the next request */
    httpc_var *headers;                   /* kept from the last response, sent back */
    int        method;                    /* HTTPC_GET or HTTPC_POST */
    char       urlHost[HTTPC_HOST];       /* "127.0.0.1" for a URL without a host */
    char       urlPath[HTTPC_HOST];       /* what goes into the request line */
    char       errText[128];              /* the system's text of the last failure */
    char       reqType[HTTPC_TYPE];       /* content type to send; empty sends none */
    char       body[HTTPC_BODY];          /* the encoded request variables */
    uint16_t   urlPort;
    /* The response part, cleared by httpcInitRequest. */
    int        status;
    int        keep;                      /* keep this response's headers */
    int        rxPos;                     /* next unread byte of rxBuf */
    int        rxCount;                   /* unread bytes in rxBuf */
    int        parsed;                    /* the head of this response has been read */
    int        eof;                       /* the input has ended (closed, or silent for the
                                             read wait); all of it is in rxBuf or read */
    char       statusText[128];
    char       respType[HTTPC_TYPE];
    char       rxBuf[HTTPC_RX + 1];       /* a NUL after the bytes received */
};

/* A new client, not connected.  NULL without a host, for a host over 127 characters, for port
 * 0 or without memory. */
httpc_client *httpcOpenClient(const char *host, uint16_t port);

/* Sends the byte "0" on an open connection and closes it; frees the lists and the record.  0. */
int httpcCloseClient(httpc_client *c);

/* Splits a URL (at most 127 characters; see _http_parse_url).  0, or -1 (logged) when it is
 * missing, too long, or a part does not fit. */
int httpcParseURL(const char *url, char *host, uint16_t *port, char *path);

/* Clears the response part, the previous body, URL parts and error text, and splits the URL.
 * 0, or -1 (logged) as httpcParseURL. */
int httpcInitRequest(httpc_client *c, int method, const char *url);

/* The content type to send (at most 63 characters kept); NULL sends none.  0. */
int httpcSetContentType(httpc_client *c, const char *type);

/* Adds a request variable; a second value of a name joins its chain.  0, or -1 without memory. */
int httpcPushVar(httpc_client *c, const char *name, const char *value);

void httpcFreeVars(httpc_client *c);
void httpcFreeHeaders(httpc_client *c);

/* Connects when no connection is open and writes the request, piece by piece.  The bytes of
 * the request, or -1 (closed, errText set, logged). */
int httpcSendRequest(httpc_client *c);

/* Reads the response head, following redirects.  The status code; 0 when this response's head
 * was read already; -1 (closed, errText set, logged) when the head cannot be read or is no
 * HTTP response, is longer than 16 KiB or keeps more than 64 headers. */
int httpcGetResponse(httpc_client *c, int keep);

/* The first value of a kept header, or NULL. */
const char *httpcGetHeader(httpc_client *c, const char *name);

/* The unread part of the receive buffer, as text. */
char *httpcGetContent(httpc_client *c);

/* Up to want body bytes, handed out in place (*data points into the buffer, valid until the
 * next call).  The count; 0 at the end of the body (the connection is then closed, *data
 * NULL); -1 when a read fails (closed). */
int httpcRecvResponse(httpc_client *c, char **data, int want);

/* Copies up to len body bytes: what is buffered, else one read of the socket.  The count; 0 at
 * the end of the body (closed) or when no connection is open; -1 when a read fails (closed). */
int httpcReadResponse(httpc_client *c, char *dst, int len);

/* Appends name=value, form-encoded, to text (size bytes with its NUL), with '&' before it when
 * text is not empty.  The new length, or -1 (logged) when the pair does not fit whole: text is
 * then as it was. */
int _encode_contents(const char *name, const char *value, char *text, size_t size);

/* ---- waits --------------------------------------------------------------------------------- */

struct httpc_waits {
    int write_ms;             /* for the socket to take a piece: 2,000 */
    int read_ms;              /* for data: 300,000; passing it ends the input */
    int connect_pause_ms;     /* after a failed connection: 1,000 */
};

extern const httpc_waits HTTPC_WAITS_DEFAULT;

/* Replaces the waits (NULL: the defaults).  For tests, which cannot wait minutes. */
void httpc_set_waits(const httpc_waits *w);
