/*
 * browser_load - a document from a request text: fetched over HTTP with the browser's own
 * client (for the phone's own server) or a client made for the fetch, or parsed from a page
 * kept in the history.  The body is decoded into UTF-8 (from UTF-8 or UTF-16 with a byte-order
 * mark) and parsed in text mode.
 * A body ends at its first zero byte or at the first sequence the reader refuses; the parser
 * keeps what came before.  A response is not read further once its document is taken: the
 * connection is closed, so the next request never reads the rest of this one.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "browser/browser.h"
#include "browser/browser_utils.h"
#include "browser/browser_xml.h"

static void set_error(browser *b, const char *text);
static void set_action_error(browser *b);
static void put_base_dir(browser *b, const char *path);
static int  append_utf8(std::string &out, int ch);
static mxml_node_t *parse_body(httpc_client *c, int *too_long);
static mxml_node_t *parse_text(const char *text);
static void end_response(httpc_client *c);
static httpc_client *client_for(browser *b, const char *url, char *path, size_t size);
static int  request_path(browser *b, const char *url_path, char *out, size_t size);
static int  fetch(browser *b, httpc_client *c, int method, const char *path);

/* ---- the body ------------------------------------------------------------------------------ */

int httpc_getc(httpc_client *c)
{
    char *p = nullptr;
    int n = httpcRecvResponse(c, &p, 1);
    if (n < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    if (n == 0)
        return 0;
    return (unsigned char)*p;
}

/* One UTF-16 code unit in the given order after its first byte; -1 when the input ends. */
static int next_unit(httpc_client *c, int first, int encoding)
{
    int second = httpc_getc(c);
    if (second < 0)
        return -1;
    return encoding == 1 ? first * 256 + second : first + second * 256;
}

int mxml_httpc_getc(httpc_client *c, int *encoding)
{
    int ch = httpc_getc(c);
    if (ch <= 0)
        return -1;
    if (*encoding == 0) {
        if (ch < 0x80)
            return ch;
        if (ch == 0xFE || ch == 0xFF) {
            int follow = httpc_getc(c);
            if (follow != (ch == 0xFE ? 0xFF : 0xFE))
                return -1;
            *encoding = ch == 0xFE ? 1 : 2;
            return mxml_httpc_getc(c, encoding);
        }
        int more, code;
        if ((ch & 0xE0) == 0xC0) {
            more = 1;
            code = ch & 0x1F;
        } else if ((ch & 0xF0) == 0xE0) {
            more = 2;
            code = ch & 0x0F;
        } else if ((ch & 0xF8) == 0xF0) {
            more = 3;
            code = ch & 0x07;
        } else {
            return -1;
        }
        while (more-- > 0) {
            int next = httpc_getc(c);
            if (next <= 0 || (next & 0xC0) != 0x80)
                return -1;
            code = (code << 6) | (next & 0x3F);
        }
        return code;
    }
    int code = next_unit(c, ch, *encoding);
    if (code < 0xD800 || code >= 0xDC00)
        return code;
    int first = httpc_getc(c);
    int low = first < 0 ? -1 : next_unit(c, first, *encoding);   /* a low unit may hold a zero byte */
    if (low < 0xDC00 || low > 0xDFFE)
        return -1;
    return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
}

/* Appends ch as UTF-8.  0, or -1 for a code that has no UTF-8 form (the input ends there). */
static int append_utf8(std::string &out, int ch)
{
    if (ch <= 0 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return -1;
    if (ch < 0x80) {
        out += (char)ch;
    } else if (ch < 0x800) {
        out += (char)(0xC0 | (ch >> 6));
        out += (char)(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += (char)(0xE0 | (ch >> 12));
        out += (char)(0x80 | ((ch >> 6) & 0x3F));
        out += (char)(0x80 | (ch & 0x3F));
    } else {
        out += (char)(0xF0 | (ch >> 18));
        out += (char)(0x80 | ((ch >> 12) & 0x3F));
        out += (char)(0x80 | ((ch >> 6) & 0x3F));
        out += (char)(0x80 | (ch & 0x3F));
    }
    return 0;
}

/* A parsed document with at least one child, or NULL.
 * Pages are read as the parser reads a text with no top node: the text must begin with '<';
 * a declaration ('<?...?>') first becomes the top node and holds everything after it; any
 * other first element is the top node, a second element beside it fails the text, and text
 * after it is dropped.  Left to itself in that mode the parser loses nodes it has made but not
 * yet linked (text after the top element, an element whose start tag the text ends in), so the
 * text is parsed under a holder of our own, where every node has a parent, and the document is
 * then taken out of the holder by those rules. */
static mxml_node_t *parse_text(const char *text)
{
    if (text[0] != '<')
        return nullptr;
    mxml_node_t *holder = mxmlNewElement(MXML_NO_PARENT, "holder");
    if (!holder)
        return nullptr;
    mxml_node_t *doc = nullptr;
    if (mxmlLoadString(holder, text, MXML_NO_CALLBACK)) {
        mxml_node_t *top = mxmlGetFirstChild(holder);
        const char *name = top && mxmlGetType(top) == MXML_ELEMENT ? mxmlGetElement(top) : nullptr;
        if (name && name[0] == '?') {
            for (mxml_node_t *n; (n = mxmlGetNextSibling(top));) {
                mxmlRemove(n);
                mxmlAdd(top, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, n);
            }
            doc = top;
        } else if (name) {
            doc = top;
            for (mxml_node_t *n = mxmlGetNextSibling(top); n; n = mxmlGetNextSibling(n))
                if (mxmlGetType(n) == MXML_ELEMENT)
                    doc = nullptr;              /* a second top element */
        }
    }
    if (doc && mxmlGetFirstChild(doc))
        mxmlRemove(doc);
    else
        doc = nullptr;
    mxmlDelete(holder);
    return doc;
}

/* The body decoded and parsed; *too_long set when it passed 64 KiB. */
static mxml_node_t *parse_body(httpc_client *c, int *too_long)
{
    std::string text;
    int encoding = 0;
    *too_long = 0;
    for (int ch; (ch = mxml_httpc_getc(c, &encoding)) >= 0;) {
        if (append_utf8(text, ch) < 0)
            break;
        if (text.size() > MXT_BODY_MAX) {
            *too_long = 1;
            return nullptr;
        }
    }
    return parse_text(text.c_str());
}

/* The rest of a response is not wanted: one request per connection. */
static void end_response(httpc_client *c)
{
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
}

/* ---- the request --------------------------------------------------------------------------- */

static void set_error(browser *b, const char *text)
{
    snprintf(b->client->statusText, sizeof b->client->statusText, "%s", text);
}

static void set_action_error(browser *b)
{
    std::string text = std::string(b->action) + " error";
    snprintf(b->client->statusText, sizeof b->client->statusText, "%s", text.c_str());
}

/* base_dir = path (its query left out) up to its last '/'. */
static void put_base_dir(browser *b, const char *path)
{
    std::string p(path);
    p = p.substr(0, p.find('?'));
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return;
    snprintf(b->base_dir, sizeof b->base_dir, "%s", p.substr(0, slash).c_str());
}

/* The browser's own client for its own server, else a new one for the URL's host and port;
 * the URL's path in path.  NULL when the URL cannot be read or no client made. */
static httpc_client *client_for(browser *b, const char *url, char *path, size_t size)
{
    char host[HTTPC_HOST], p[HTTPC_HOST];
    uint16_t port = 0;
    if (httpcParseURL(url, host, &port, p) < 0)
        return nullptr;
    snprintf(path, size, "%s", p);
    if (strcmp(host, "127.0.0.1") == 0 && port == 80)
        return b->client;
    httpc_client *c = httpcOpenClient(host, port);
    if (!c)
        BROWSER_LOG("browser");
    return c;
}

/* An absolute path sets base_dir; a relative one is completed with it.  0, or -1 when the
 * result passes 127 characters. */
static int request_path(browser *b, const char *url_path, char *out, size_t size)
{
    int n;
    if (url_path[0] == '/') {
        n = snprintf(out, size, "%s", url_path);
        put_base_dir(b, url_path);
    } else {
        n = snprintf(out, size, "%s/%s", b->base_dir, url_path);
    }
    if (n < 0 || (size_t)n >= size) {
        errno = ENAMETOOLONG;
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

/* Sends the request and reads the head.  0 for a 200; 1 with the error text set otherwise;
 * -1 when the request cannot be made. */
static int fetch(browser *b, httpc_client *c, int method, const char *path)
{
    if (httpcInitRequest(c, method, path) < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    httpcSetContentType(c, "text/xml");
    if (httpcSendRequest(c) < 0 || httpcGetResponse(c, 1) <= 0) {
        set_error(b, "Connection failed");
        return 1;
    }
    if (c->status != 200) {
        if (c != b->client)
            set_error(b, c->statusText);
        end_response(c);
        return 1;
    }
    return 0;
}

int browser_load_buf(browser *b, const char *text, int mode)
{
    if (!text || !*text)
        return -1;
    if (strncmp(text, "URL", 3) != 0) {
        put_base_dir(b, bstack_current_name(b->bstack));
        mxml_node_t *doc = parse_text(text);
        if (!doc) {
            set_action_error(b);
            return 1;
        }
        b->doc = doc;
        return 0;
    }
    int method;
    const char *url;
    if (strncmp(text, "URL:GET", 7) == 0) {
        method = HTTPC_GET;
        url = text[7] == ':' ? text + 8 : text + 7;
    } else if (strncmp(text, "URL:POST", 8) == 0) {
        method = HTTPC_POST;
        url = text[8] == ':' ? text + 9 : text + 8;
    } else {
        return -1;
    }
    char url_path[HTTPC_HOST], path[BROWSER_PATH];
    httpc_client *c = client_for(b, url, url_path, sizeof url_path);
    if (!c)
        return -1;
    int rc = request_path(b, url_path, path, sizeof path);
    if (rc == 0) {
        std::string vars = b->set_vars;
        for (size_t at = 0; at < vars.size();) {
            size_t amp = vars.find('&', at);
            std::string piece = vars.substr(at, amp == std::string::npos ? amp : amp - at);
            size_t eq = piece.find('=');
            if (eq != std::string::npos)
                url_add_param(path, sizeof path, piece.substr(0, eq).c_str(),
                              piece.substr(eq + 1).c_str());
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
        rc = fetch(b, c, method, path);
    }
    if (rc == 0) {
        std::string name(path);
        name = name.substr(0, name.find('?'));
        std::string data;
        if (!c->eof || b->set_vars[0])
            data = std::string("URL:GET:") + path;
        else
            data = httpcGetContent(c);
        if (mode == 1)
            bstack_push_data(b->bstack, name.c_str(), data.c_str());
        else if (mode == 2)
            bstack_set_data(b->bstack, name.c_str(), data.c_str());
        int too_long;
        mxml_node_t *doc = parse_body(c, &too_long);
        end_response(c);
        if (!doc) {
            set_action_error(b);
            rc = 1;
        } else {
            b->doc = doc;
        }
    }
    if (c != b->client)
        httpcCloseClient(c);
    return rc;
}

mxml_node_t *mxmltree_load_buf(browser *b, const char *path)
{
    if (!path || !*path)
        return nullptr;
    char url_path[HTTPC_HOST], req[BROWSER_PATH];
    httpc_client *c = client_for(b, path, url_path, sizeof url_path);
    if (!c)
        return nullptr;
    mxml_node_t *doc = nullptr;
    if (request_path(b, url_path, req, sizeof req) == 0 && fetch(b, c, HTTPC_GET, req) == 0) {
        int too_long;
        doc = parse_body(c, &too_long);
        end_response(c);
        if (!doc)
            set_action_error(b);
    }
    if (c != b->client)
        httpcCloseClient(c);
    return doc;
}
