/*
 * httpc_head - reading a response: the receive buffer, the head line by line, the body.
 * The buffer is filled in blocks of up to 1024 bytes, each fill waiting until the block is
 * full or the input ends, so a small response the server closes arrives in one fill with eof
 * already set; the page loader then takes the body a byte at a time from the buffer.
 * A head is refused rather than trusted when it is no HTTP response, grows past 16 KiB or
 * keeps more than 64 headers: each kept header is sent back with the next request, so an
 * unbounded head would be an unbounded request too.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "httpc/httpc_private.h"

static int  keep_cookies(httpc_client *c, const char *text, int *kept);
static int  keep_header(httpc_client *c, const char *line, int *kept);
static int  parse_line(httpc_client *c, const char *line, int *kept);
static int  read_decimal(const char *s);
static void end_of_body(httpc_client *c);

/* ---- the buffer ---------------------------------------------------------------------------- */

int _httpc_recv(httpc_client *c)
{
    int count = 0;
    while ((size_t)count < HTTPC_RX) {
        int n = _httpc_net_read(c->fd, c->rxBuf + count, HTTPC_RX - (size_t)count);
        if (n < 0) {
            c->rxBuf[count] = '\0';
            c->rxPos = c->rxCount = 0;
            return -1;
        }
        if (n == 0) {
            c->eof = 1;
            break;
        }
        count += n;
    }
    c->rxBuf[count] = '\0';
    c->rxPos = 0;
    c->rxCount = count;
    return count;
}

int _httpc_read_char(httpc_client *c)
{
    if (c->rxCount == 0) {
        if (c->eof)
            return -1;
        if (_httpc_recv(c) < 0)
            return -2;
        if (c->rxCount == 0)
            return -1;
    }
    c->rxCount--;
    return (unsigned char)c->rxBuf[c->rxPos++];
}

int _httpc_read_line(httpc_client *c, char *line, size_t size, size_t *used)
{
    size_t n = 0;
    bool any = false;
    while (n + 1 < size) {
        int ch = _httpc_read_char(c);
        if (ch == -2)
            return -2;
        if (ch == -1)
            break;
        any = true;
        (*used)++;
        if (ch == '\n')
            break;
        if (ch != '\r')
            line[n++] = (char)ch;
    }
    line[n] = '\0';
    return any ? (int)n : -1;
}

/* ---- the head ------------------------------------------------------------------------------ */

/* A decimal number as atoi reads it, held within an int. */
static int read_decimal(const char *s)
{
    long v = strtol(s, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

/* "Cookie:" pieces, each "name=value" kept under its own name; a piece without '=' has no
 * name to keep and is passed over.  0, or -1 past the count of kept headers. */
static int keep_cookies(httpc_client *c, const char *text, int *kept)
{
    char piece[HTTPC_LINE];
    while (*text) {
        size_t len = strcspn(text, ";");
        memcpy(piece, text, len);
        piece[len] = '\0';
        text += len + (text[len] == ';');
        char *eq = strchr(piece, '=');
        if (!eq)
            continue;
        *eq = '\0';
        if (++*kept > HTTPC_MAX_HEADERS)
            return -1;
        if (_httpc_add_var(&c->headers, piece, eq + 1) < 0)
            return -1;
    }
    return 0;
}

/* "name: value" kept to be sent back.  A line without ':' has no name and is passed over; so
 * is any spelling of Content-Type or Content-Length, which describe this response alone. */
static int keep_header(httpc_client *c, const char *line, int *kept)
{
    const char *colon = strchr(line, ':');
    if (!colon || colon == line)
        return 0;
    char name[HTTPC_LINE];
    size_t len = (size_t)(colon - line);
    memcpy(name, line, len);
    name[len] = '\0';
    const char *bare = name + strspn(name, " \t");
    if (strcasecmp(bare, "Content-Type") == 0 || strcasecmp(bare, "Content-Length") == 0)
        return 0;
    const char *value = strlen(colon) >= 2 ? colon + 2 : "";
    if (++*kept > HTTPC_MAX_HEADERS)
        return -1;
    return _httpc_add_var(&c->headers, name, value);
}

/* One header line, tested in the client's order.  0, or -1 when it cannot be kept. */
static int parse_line(httpc_client *c, const char *line, int *kept)
{
    if (strncasecmp(line, "Cookie:", 7) == 0) {
        return c->keep ? keep_cookies(c, line + 7, kept) : 0;
    }
    if (strncasecmp(line, "Content-Type: ", 14) == 0) {
        size_t len = strnlen(line + 14, sizeof c->respType - 1);     /* at most 63 kept */
        memcpy(c->respType, line + 14, len);
        c->respType[len] = '\0';
        return 0;
    }
    if (strncasecmp(line, "Content-Length: ", 16) == 0) {
        c->contentLength = read_decimal(line + 16);
        return 0;
    }
    return c->keep ? keep_header(c, line, kept) : 0;
}

int _httpc_parse_response(httpc_client *c)
{
    char line[HTTPC_LINE];
    size_t used = 0;
    int kept = 0;
    int n = _httpc_read_line(c, line, sizeof line, &used);
    if (n == -2)
        return -1;
    if (n < 0 || strncasecmp(line, "HTTP/", 5) != 0) {
        errno = EPROTO;
        return -1;
    }
    const char *sp = strchr(line, ' ');
    c->status = sp ? read_decimal(sp + 1) : 0;
    const char *sp2 = sp ? strchr(sp + 1, ' ') : nullptr;
    const char *reason = sp2 ? sp2 + 1 : "";
    size_t len = strnlen(reason, sizeof c->statusText - 1);          /* at most 127 kept */
    memcpy(c->statusText, reason, len);
    c->statusText[len] = '\0';

    for (;;) {
        n = _httpc_read_line(c, line, sizeof line, &used);
        if (n == -2)
            return -1;
        if (used > HTTPC_HEAD_MAX) {
            errno = EMSGSIZE;
            return -1;
        }
        if (n <= 0)                 /* the empty line, or the end of the input standing for it */
            return 0;
        if (parse_line(c, line, &kept) < 0) {
            errno = kept > HTTPC_MAX_HEADERS ? EMSGSIZE : ENOMEM;
            return -1;
        }
    }
}

/* ---- the body ------------------------------------------------------------------------------ */

/* The body has been read to its end: our side of the connection goes too. */
static void end_of_body(httpc_client *c)
{
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    c->rxPos = c->rxCount = 0;
}

int httpcRecvResponse(httpc_client *c, char **data, int want)
{
    *data = nullptr;
    if (want < 0)
        return -1;
    if (want == 0)
        return 0;
    if (c->rxCount == 0) {
        if (c->eof) {
            end_of_body(c);
            return 0;
        }
        memset(c->rxBuf, 0, sizeof c->rxBuf);
        c->rxPos = 0;
        if (_httpc_recv(c) < 0) {
            HTTPC_LOG("httpc");
            _httpc_set_error(c);
            return -1;
        }
        if (c->rxCount == 0) {          /* the fill brought nothing: the end */
            end_of_body(c);
            return 0;
        }
    }
    *data = c->rxBuf + c->rxPos;
    if (c->rxCount >= want) {
        c->rxPos += want;
        c->rxCount -= want;
        return want;
    }
    int n = c->rxCount;
    c->rxPos = c->rxCount = 0;
    return n;
}

int httpcReadResponse(httpc_client *c, char *dst, int len)
{
    if (c->fd < 0)
        return 0;
    if (len <= 0)
        return len < 0 ? -1 : 0;
    if (c->rxCount > 0) {
        int n = c->rxCount < len ? c->rxCount : len;
        memcpy(dst, c->rxBuf + c->rxPos, (size_t)n);
        c->rxPos += n;
        c->rxCount -= n;
        if (c->rxCount == 0)
            c->rxPos = 0;
        return n;
    }
    int n = _httpc_net_read(c->fd, dst, (size_t)len);
    if (n < 0) {
        HTTPC_LOG("httpc");
        _httpc_set_error(c);
        return -1;
    }
    if (n == 0)
        end_of_body(c);
    return n;
}
