/*
 * httpc_client - the client record and one request's life: made, initialised, sent, its head
 * read (redirects followed), closed.
 * A request is written as a series of small writes, one per piece (request line, each header,
 * the body in 512-byte pieces), not assembled first; a piece that cannot be written whole
 * ends the request with the connection closed.
 * A redirect sends the same request again, on a new connection, to the Location; a chain is
 * followed HTTPC_MAX_REDIRECTS times at most, so a page that redirects to itself ends with its
 * 3xx instead of holding vopui for ever.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "httpc/httpc_private.h"

static void clear_response(httpc_client *c);
static void close_connection(httpc_client *c);
static int  put_piece(httpc_client *c, const char *data, size_t len, int *total);
static int  put_line(httpc_client *c, int *total, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static int  _httpc_encode_vars(httpc_client *c);
static int  _httpc_encode_first_line(httpc_client *c, char *line, size_t size);
static int  is_redirect(int status);
static int  _httpc_dispose_redirect(httpc_client *c);

httpc_client *httpcOpenClient(const char *host, uint16_t port)
{
    if (!host || !*host || port == 0 || strlen(host) > HTTPC_URL_MAX)
        return nullptr;
    httpc_client *c = static_cast<httpc_client *>(calloc(1, sizeof *c));
    if (!c)
        return nullptr;
    c->fd = -1;
    snprintf(c->host, sizeof c->host, "%s", host);
    c->port = port;
    c->method = HTTPC_GET;
    return c;
}

int httpcCloseClient(httpc_client *c)
{
    if (!c)
        return 0;
    if (c->fd >= 0) {
        ssize_t n = send(c->fd, "0", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;                            /* a server that has gone needs no goodbye */
        close(c->fd);
        c->fd = -1;
    }
    _httpc_free_vars(&c->vars);
    _httpc_free_vars(&c->headers);
    free(c);
    return 0;
}

/* ---- the request --------------------------------------------------------------------------- */

static void clear_response(httpc_client *c)
{
    c->status = 0;
    c->keep = 0;
    c->rxPos = c->rxCount = 0;
    c->parsed = c->eof = 0;
    c->statusText[0] = '\0';
    c->respType[0] = '\0';
    c->rxBuf[0] = '\0';
}

int httpcInitRequest(httpc_client *c, int method, const char *url)
{
    clear_response(c);
    c->body[0] = '\0';
    c->urlHost[0] = c->urlPath[0] = '\0';
    c->urlPort = 0;
    c->errText[0] = '\0';
    if (method != HTTPC_GET && method != HTTPC_POST) {
        errno = EINVAL;
        HTTPC_LOG("httpc");
        return -1;
    }
    c->method = method;
    char host[HTTPC_HOST], path[HTTPC_HOST];
    uint16_t port;
    if (_http_parse_url(url, host, &port, path) < 0)
        return -1;
    memcpy(c->urlHost, host, sizeof host);
    memcpy(c->urlPath, path, sizeof path);
    c->urlPort = port;
    return 0;
}

int httpcSetContentType(httpc_client *c, const char *type)
{
    snprintf(c->reqType, sizeof c->reqType, "%s", type ? type : "");
    return 0;
}

int httpcPushVar(httpc_client *c, const char *name, const char *value)
{
    return _httpc_add_var(&c->vars, name, value);
}

void httpcFreeVars(httpc_client *c)
{
    _httpc_free_vars(&c->vars);
}

void httpcFreeHeaders(httpc_client *c)
{
    _httpc_free_vars(&c->headers);
}

/* The first value of each variable, appended to the form text; a pair that does not fit is
 * left out (logged there) and the others go. */
static int _httpc_encode_vars(httpc_client *c)
{
    for (const httpc_var *v = c->vars; v; v = v->nextVar)
        _encode_contents(v->name, v->value, c->body, sizeof c->body);
    return (int)strlen(c->body);
}

/* The request line; a GET takes the form text into its query and leaves no body. */
static int _httpc_encode_first_line(httpc_client *c, char *line, size_t size)
{
    int n;
    if (c->method == HTTPC_POST) {
        n = snprintf(line, size, "POST %s HTTP/1.0\r\n", c->urlPath);
    } else if (c->body[0]) {
        n = snprintf(line, size, strchr(c->urlPath, '?') ? "GET %s&%s HTTP/1.0\r\n"
                                                          : "GET %s?%s HTTP/1.0\r\n",
                     c->urlPath, c->body);
        c->body[0] = '\0';
    } else {
        n = snprintf(line, size, "GET %s HTTP/1.0\r\n", c->urlPath);
    }
    return n > 0 && (size_t)n < size ? n : -1;
}

static void close_connection(httpc_client *c)
{
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
}

void _httpc_set_error(httpc_client *c)
{
    int saved = errno;
    close_connection(c);
    snprintf(c->errText, sizeof c->errText, "%s", strerror(saved));
    errno = saved;
}

/* One piece, written whole.  0, or -1 with the connection closed and errText set. */
static int put_piece(httpc_client *c, const char *data, size_t len, int *total)
{
    if (_http_net_write(c->fd, data, len) < 0) {
        HTTPC_LOG("httpc");
        _httpc_set_error(c);
        return -1;
    }
    *total += (int)len;
    return 0;
}

static int put_line(httpc_client *c, int *total, const char *fmt, ...)
{
    char line[2 * HTTPC_LINE];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= sizeof line) {
        errno = EMSGSIZE;
        HTTPC_LOG("httpc");
        _httpc_set_error(c);
        return -1;
    }
    return put_piece(c, line, (size_t)n, total);
}

int httpcSendRequest(httpc_client *c)
{
    if (c->fd < 0 && _http_net_connect(c) < 0) {
        HTTPC_LOG("httpc");
        _httpc_set_error(c);
        return -1;
    }
    _httpc_encode_vars(c);
    char first[HTTPC_LINE];
    int n = _httpc_encode_first_line(c, first, sizeof first);
    if (n < 0) {
        errno = EMSGSIZE;
        HTTPC_LOG("httpc");
        _httpc_set_error(c);
        return -1;
    }
    int total = 0;
    c->contentLength = (int)strlen(c->body);
    if (put_piece(c, first, (size_t)n, &total) < 0
        || put_line(c, &total, "Accept: */*\r\n") < 0
        || put_line(c, &total, "Accept-Language: zh-cn\r\n") < 0
        || (c->reqType[0] && put_line(c, &total, "Content-type: %s\r\n", c->reqType) < 0)
        || put_line(c, &total, "Content-Length: %d\r\n", c->contentLength) < 0
        || put_line(c, &total, "Host: %s\r\n", c->host) < 0)
        return -1;
    for (const httpc_var *h = c->headers; h; h = h->nextVar)
        if (h->name[0] && h->value && put_line(c, &total, "%s: %s\r\n", h->name, h->value) < 0)
            return -1;
    if (put_line(c, &total, "\r\n") < 0)
        return -1;
    for (size_t at = 0, len = strlen(c->body); at < len; at += HTTPC_PIECE) {
        size_t piece = len - at < HTTPC_PIECE ? len - at : HTTPC_PIECE;
        if (put_piece(c, c->body + at, piece, &total) < 0)
            return -1;
    }
    return total;
}

/* ---- the response head --------------------------------------------------------------------- */

static int is_redirect(int status)
{
    return status == 301 || status == 302 || status == 304;
}

/* Sends the request again to the Location.  1 when it went, 0 when no Location was kept (the
 * 3xx stands), -1 when it cannot be followed (closed, errText set). */
static int _httpc_dispose_redirect(httpc_client *c)
{
    const char *location = _httpc_get_var(c->headers, "Location");
    if (!location) {
        fprintf(stderr, "httpc:%s:line %d:recv error:%d without a Location\n", __func__, __LINE__,
                c->status);
        return 0;
    }
    char host[HTTPC_HOST], path[HTTPC_HOST];
    uint16_t port;
    if (_http_parse_url(location, host, &port, path) < 0) {
        _httpc_set_error(c);
        return -1;
    }
    memcpy(c->urlHost, host, sizeof host);
    memcpy(c->urlPath, path, sizeof path);
    c->urlPort = port;
    /* Nothing of the 3xx may be taken for the next response: its unread body would be read
     * as that response's head. */
    close_connection(c);
    int keep = c->keep;
    clear_response(c);
    c->keep = keep;
    if (httpcSendRequest(c) < 0)
        return -1;
    return 1;
}

int httpcGetResponse(httpc_client *c, int keep)
{
    if (c->parsed)
        return 0;
    _httpc_free_vars(&c->vars);
    c->keep = keep;
    for (int redirects = 0;; redirects++) {
        /* The headers kept from the last response went out with this request. */
        c->contentLength = 0;
        _httpc_free_vars(&c->headers);
        if (_httpc_parse_response(c) < 0) {
            HTTPC_LOG("httpc");
            _httpc_set_error(c);
            return -1;
        }
        c->parsed = 1;
        if (!is_redirect(c->status))
            return c->status;
        if (redirects == HTTPC_MAX_REDIRECTS) {
            fprintf(stderr, "httpc:%s:line %d:recv error:%d redirects, the last %d stands\n",
                    __func__, __LINE__, redirects, c->status);
            return c->status;
        }
        int rc = _httpc_dispose_redirect(c);
        if (rc < 0) {
            HTTPC_LOG("httpc");
            return -1;
        }
        if (rc == 0)
            return c->status;
    }
}

const char *httpcGetHeader(httpc_client *c, const char *name)
{
    return _httpc_get_var(c->headers, name);
}

char *httpcGetContent(httpc_client *c)
{
    return c->rxBuf + c->rxPos;
}
