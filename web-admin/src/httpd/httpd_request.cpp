/*
 * httpd_request - reading one request: the request line, the headers the server knows, Basic
 * credentials, cookies, a form body and the query, and the request variables they become.
 * Sections: reading the request; headers; variables; decoding; the URL sanitiser; telling a
 * complete request from a partial one.
 *
 * All lines of a request, and then a form body, pass through one shared line buffer: requests
 * never overlap, so one buffer is enough and no line costs an allocation.
 *
 * What does not fit is refused with 400 before anything is dispatched, never cut: a line cut at
 * the buffer would have its tail read as a header of its own, which lets padding smuggle in a
 * line such as "Authorization: ...".  The same goes for a head larger than HTTPD_HEAD_MAX, more
 * than HTTPD_VARS_MAX variables, and a "Content-Length" that is not one plain decimal.
 */
#include "httpd/httpd_private.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_map>

static char line_buf[HTTPD_LINE_SIZE];

/* What the head said about the body, while the head is read. */
struct head_info {
    int  lengths;          /* "Content-Length" headers seen */
    int  badLength;        /* one was no plain decimal, or two disagreed */
    int  urlTooLong;       /* the URL does not fit requestPath: 414 */
};

static int   read_head(httpd_server *server, head_info *hi, const char **refused);
static int   read_request_line(httpd_server *server, char *line, head_info *hi);
static void  read_header_line(httpd_server *server, char *line, head_info *hi);
static int   read_body(httpd_server *server);
static void  store_cookies(httpd_server *server, char *text);
static void  store_basic(httpd_server *server, const char *value);
static int   basic_text_ok(const char *text);
static int   method_of(const char *line, size_t *len);
static bool  host_ok(const char *host);
static httpd_var_index *var_index(httpd_server *server);
static int   var_index_add(httpd_var_index *idx, httpd_var *v);
static void  scan_line(httpd_scan *scan, const std::string &line, size_t end);
static void  copy_text(char *dst, size_t size, const char *src);
static void  method_error(httpd_server *server, const char *word, size_t len);
static int   base64_value(char c);
static void  collapse_slashes(char *url);
static void  drop_dot_segments(char *url);
static void  fold_parent_segments(char *url);

static constexpr const char *FORM_TYPE = "application/x-www-form-urlencoded";

/* ---------------------------------------------------------------- reading the request */

int httpdReadRequest(httpd_server *server)
{
    httpd_request *r = &server->request;
    copy_text(server->response.replyType, sizeof server->response.replyType, "text/html");
    copy_text(server->response.statusText, sizeof server->response.statusText, "200 OK\n");
    server->response.headSent = 0;

    head_info hi{};
    const char *refused = nullptr;
    if (read_head(server, &hi, &refused) < 0)
        return -1;                             /* the method error has gone out */
    if (!refused && hi.badLength)
        refused = "bad Content-Length";
    if (!refused && !host_ok(r->host))
        refused = "Host is no host name or address";
    if (!refused && hi.urlTooLong) {
        _httpd_sendRefusal(server, "414 Request-URI Too Long", "URL longer than 1023 bytes");
        return -1;
    }
    if (refused) {
        _httpd_send400(server, refused);
        return -1;
    }
    fprintf(stderr, "httpdReadRequest(): %s(%d)\n", _httpd_logText(r->contentType).c_str(),
            r->contentLength);

    if (r->contentLength > 0 && read_body(server) < 0) {
        _httpd_send400(server, "body behind the head does not fit the buffer");
        return -1;
    }

    char *query = strchr(r->requestPath, '?');
    if (query) {
        *query++ = '\0';
        _httpd_storeData(server, query);
    }
    if (_httpd_varsOverflowed(server)) {
        _httpd_send400(server, "too many variables");
        return -1;
    }
    return 0;
}

/* Lines until the empty one that ends the head, or until the input ends.  -1 after the method
 * error; else 0, with *refused set when the head broke a limit. */
static int read_head(httpd_server *server, head_info *hi, const char **refused)
{
    size_t taken = 0;
    for (int count = 0;; count++) {
        int rc = _httpd_readHeadLine(server, line_buf, sizeof line_buf, &taken);
        if (rc == 0)
            return 0;
        if (rc == -2) {
            *refused = "NUL in the head";
            return 0;
        }
        if (rc < 0) {
            *refused = "line too long";
            return 0;
        }
        if (taken > (size_t)HTTPD_HEAD_MAX) {
            *refused = "head too long";
            return 0;
        }
        if (count == 0) {
            if (read_request_line(server, line_buf, hi) < 0)
                return -1;
            continue;
        }
        if (line_buf[0] == '\0')
            return 0;
        read_header_line(server, line_buf, hi);
    }
}

/* The method word is the run of letters at the start: HTTPD_METHOD_GET, _POST, or
 * HTTPD_METHOD_NONE for anything else.  *len gets the word's length. */
static int method_of(const char *line, size_t *len)
{
    size_t mlen = 0;
    while (isalpha((unsigned char)line[mlen]))
        mlen++;
    *len = mlen;
    if (mlen == 3 && strncasecmp(line, "GET", 3) == 0)
        return HTTPD_METHOD_GET;
    if (mlen == 4 && strncasecmp(line, "POST", 4) == 0)
        return HTTPD_METHOD_POST;
    return HTTPD_METHOD_NONE;
}

/* The method word is the run of letters at the start; the URL the next word.  A URL too long
 * for requestPath is marked for refusal: cut, it would lose the query's last variables. */
static int read_request_line(httpd_server *server, char *line, head_info *hi)
{
    httpd_request *r = &server->request;
    size_t mlen;
    r->requestMethod = method_of(line, &mlen);
    if (r->requestMethod == HTTPD_METHOD_NONE) {
        method_error(server, line, mlen);
        return -1;
    }

    char *url = line + mlen;
    while (*url == ' ')
        url++;
    size_t ulen = strcspn(url, " ");
    if (ulen > sizeof r->requestPath - 1) {
        hi->urlTooLong = 1;
        ulen = sizeof r->requestPath - 1;
    }
    memcpy(r->requestPath, url, ulen);
    r->requestPath[ulen] = '\0';
    /* Only the path is cleaned: a query value is the page's, "/./" and "//" included. */
    char *query = strchr(r->requestPath, '?');
    if (query) {
        std::string rest(query);
        *query = '\0';
        _httpd_sanitiseUrl(r->requestPath);
        size_t plen = strlen(r->requestPath);
        memcpy(r->requestPath + plen, rest.c_str(), rest.size() + 1);   /* shorter or equal */
    } else {
        _httpd_sanitiseUrl(r->requestPath);
    }
    return 0;
}

static void method_error(httpd_server *server, const char *word, size_t len)
{
    static const char msg[] = "\n<B>ERROR : Method Not Implemented</B>\n\n";
    _httpd_net_write(server->clientFd, msg, (int)sizeof msg - 1);
    _httpd_net_write(server->clientFd, word, (int)len);
    _httpd_writeErrorLog(server, "error", "Invalid method received");
}

/* A form body is read into the line buffer and parsed; any other body stays on the connection
 * for the page, and bodyRemain counts what of it has not yet been buffered.  -1 when the bytes
 * gathered behind the head do not fit in inBuf (a page could not see them). */
static int read_body(httpd_server *server)
{
    httpd_request *r = &server->request;
    if (strcmp(r->contentType, FORM_TYPE) == 0) {
        /* A form longer than the buffer is cut: the phone's own forms are far smaller, and
         * reading on to discard an attacker's length would hold every other client. */
        int n = r->contentLength < HTTPD_LINE_SIZE - 1 ? r->contentLength : HTTPD_LINE_SIZE - 1;
        memset(line_buf, 0, sizeof line_buf);
        _httpd_readBuf(server, line_buf, n);
        _httpd_storeData(server, line_buf);
        return 0;
    }
    if (_httpd_keepGatheredInBuffer(server) < 0)
        return -1;
    fprintf(stderr, "httpdReadRequest(): %d/%d\n", server->inCount, r->bodyRemain);
    r->bodyRemain = r->contentLength - server->inCount;
    if (r->bodyRemain < 0)                 /* more than the body came behind the head */
        r->bodyRemain = 0;
    return 0;
}

/* ---------------------------------------------------------------- headers */

static const struct {
    const char *prefix;
    size_t      len;         /* characters compared */
} header_names[] = {
    { "Cookie: ",            7 },
    { "Authorization: ",    15 },
    { "Host: ",              6 },
    { "Referer: ",           9 },
    { "If-Modified-Since: ", 19 },
    { "Content-Type: ",     14 },
    { "Content-Length: ",   16 },
};

enum { H_COOKIE, H_AUTH, H_HOST, H_REFERER, H_IMS, H_CTYPE, H_CLEN };

/* Each prefix but the cookie's ends in ": ", so the value begins right behind it. */
static void read_header_line(httpd_server *server, char *line, head_info *hi)
{
    httpd_request *r = &server->request;
    for (int h = H_COOKIE; h <= H_CLEN; h++) {
        if (strncasecmp(line, header_names[h].prefix, header_names[h].len) != 0)
            continue;
        char *value = line + header_names[h].len;
        switch (h) {
        case H_COOKIE:  store_cookies(server, value); break;
        case H_AUTH:    store_basic(server, value); break;
        case H_HOST:    copy_text(r->host, sizeof r->host, value); break;
        case H_REFERER: copy_text(r->referer, sizeof r->referer, value); break;
        case H_IMS:
            copy_text(r->ifModifiedSince, sizeof r->ifModifiedSince, value);
            r->ifModifiedSince[strcspn(r->ifModifiedSince, ";")] = '\0';
            break;
        case H_CTYPE:   copy_text(r->contentType, sizeof r->contentType, value); break;
        case H_CLEN: {
            int n;
            if (_httpd_parseLength(value, &n) < 0 || (hi->lengths && n != r->contentLength))
                hi->badLength = 1;
            else
                r->contentLength = n;
            hi->lengths++;
            break;
        }
        }
    }
}

/* A Host the pages may repeat (it goes into redirects): empty (none came), or a host name or
 * IPv4 address (letters, digits, '-', '_', '.'), or an IPv6 address in brackets, then
 * optionally ':' and a port of 1 to 5 digits up to 65535. */
static bool host_ok(const char *host)
{
    const char *p = host;
    if (!*p)
        return true;
    if (*p == '[') {
        for (p++; isxdigit((unsigned char)*p) || *p == ':' || *p == '.'; p++) {
        }
        if (*p++ != ']' || p == host + 2)
            return false;
    } else {
        for (; isalnum((unsigned char)*p) || *p == '-' || *p == '_' || *p == '.'; p++) {
        }
        if (p == host)
            return false;
    }
    if (!*p)
        return true;
    if (*p++ != ':')
        return false;
    long port = 0;
    int digits = 0;
    for (; isdigit((unsigned char)*p) && digits < 6; p++, digits++)
        port = port * 10 + (*p - '0');
    return !*p && digits >= 1 && digits <= 5 && port <= 65535;
}

/* "a=1; b=x=y": pieces at ';', each split at its first '='.  Values are not URL-decoded.  A piece
 * without '=' carries no name/value pair and is passed over. */
static void store_cookies(httpd_server *server, char *text)
{
    for (char *piece = text; piece;) {
        char *end = strchr(piece, ';');
        if (end)
            *end++ = '\0';
        char *eq = strchr(piece, '=');
        if (eq) {
            *eq = '\0';
            httpdAddVariable(server, piece, eq + 1);
        }
        piece = end;
    }
}

/* The scheme word is compared with case, as browsers send it.  Credentials that are not clean
 * Base64 (the alphabet, then '=' padding, blanks anywhere), or that decode to more than
 * HTTPD_AUTH_DECODED bytes or to a NUL, count as not given: keeping the part that fits, or
 * skipping the odd byte, would hand the page a user name or password the client never sent. */
static void store_basic(httpd_server *server, const char *value)
{
    httpd_request *r = &server->request;
    r->authLength = 0;
    r->authUser[0] = r->authPassword[0] = '\0';
    if (strncmp(value, "Basic ", 6) != 0 || !basic_text_ok(value + 6))
        return;
    char plain[HTTPD_AUTH_DECODED + 2];
    int len = _httpd_decode(value + 6, plain, HTTPD_AUTH_DECODED + 1);
    if (len > HTTPD_AUTH_DECODED || memchr(plain, '\0', (size_t)len))
        return;
    r->authLength = len;
    char *colon = strchr(plain, ':');
    if (colon) {
        *colon = '\0';
        copy_text(r->authPassword, sizeof r->authPassword, colon + 1);
    }
    copy_text(r->authUser, sizeof r->authUser, plain);
}

static int basic_text_ok(const char *text)
{
    int padding = 0;
    for (const char *p = text; *p; p++) {
        if (*p == ' ' || *p == '\t')
            continue;
        if (*p == '=')
            padding = 1;
        else if (padding || base64_value(*p) < 0)
            return 0;
    }
    return 1;
}

static void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}

/* ---------------------------------------------------------------- variables */

/* The variables by name, so that adding one costs its length and not a walk of the list: a
 * head full of cookies must not cost more than reading it.  It mirrors the list it was built
 * for; a list changed by other hands (first differs) is indexed again. */
struct httpd_var_index {
    std::unordered_map<std::string, httpd_var *> last;   /* the last value of each name */
    httpd_var *first;                                     /* server->vars when last in step */
    httpd_var *lastVar;                                   /* the end of the nextVar list */
    int        count;                                     /* values held */
    int        overflow;                                  /* one was refused for the bound */
};

static int var_index_add(httpd_var_index *idx, httpd_var *v)
{
    try {
        auto [it, added] = idx->last.try_emplace(v->name, v);
        if (!added) {
            it->second->nextValue = v;
            it->second = v;
        } else {
            if (idx->lastVar)
                idx->lastVar->nextVar = v;
            else
                idx->first = v;
            idx->lastVar = v;
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    idx->count++;
    return 0;
}

/* The index of the current variables, made or rebuilt as needed; NULL when out of memory. */
static httpd_var_index *var_index(httpd_server *server)
{
    httpd_var_index *idx = server->varIndex;
    if (idx && idx->first == server->vars)
        return idx;
    if (!idx && !(idx = server->varIndex = new (std::nothrow) httpd_var_index{}))
        return nullptr;
    *idx = httpd_var_index{};
    try {
        for (httpd_var *v = server->vars; v; v = v->nextVar) {
            httpd_var *tail = v;
            idx->count++;
            for (; tail->nextValue; tail = tail->nextValue)
                idx->count++;
            idx->last[v->name] = tail;
            idx->lastVar = v;
        }
    } catch (const std::bad_alloc &) {
        delete idx;
        server->varIndex = nullptr;
        return nullptr;
    }
    idx->first = server->vars;
    return idx;
}

int httpdAddVariable(httpd_server *server, const char *name, const char *value)
{
    while (*name == ' ' || *name == '\t')
        name++;
    httpd_var_index *idx = var_index(server);
    if (!idx)
        return -1;
    if (idx->count >= HTTPD_VARS_MAX) {
        idx->overflow = 1;
        return -1;
    }
    httpd_var *v = new (std::nothrow) httpd_var{};
    if (!v)
        return -1;
    v->name = strndup(name, HTTPD_VAR_NAME_MAX);
    v->value = strdup(value);
    if (!v->name || !v->value || var_index_add(idx, v) < 0) {
        free(v->name);
        free(v->value);
        delete v;
        return -1;
    }
    server->vars = idx->first;
    return 0;
}

int _httpd_varsOverflowed(httpd_server *server)
{
    return server->varIndex && server->varIndex->overflow;
}

httpd_var *httpdGetVariableByName(httpd_server *server, const char *name)
{
    for (httpd_var *v = server->vars; v; v = v->nextVar) {
        if (strcmp(v->name, name) == 0)
            return v;
    }
    return nullptr;
}

void httpdDumpVariables(httpd_server *server)
{
    for (httpd_var *v = server->vars; v; v = v->nextVar)
        printf("Variable '%s'\n", _httpd_logText(v->name).c_str());
}

void _httpd_freeVariables(httpd_server *server)
{
    for (httpd_var *v = server->vars; v;) {
        httpd_var *nextVar = v->nextVar;
        for (httpd_var *val = v; val;) {
            httpd_var *nextValue = val->nextValue;
            free(val->name);
            free(val->value);
            delete val;
            val = nextValue;
        }
        v = nextVar;
    }
    server->vars = nullptr;
    delete server->varIndex;
    server->varIndex = nullptr;
}

/* Pairs at '&' (the text after the last '&' is a pair too, even empty), split at the first '='.
 * Names are kept as they came but for '.', which page variables cannot hold. */
void _httpd_storeData(httpd_server *server, char *query)
{
    char name[HTTPD_VAR_NAME_MAX + 1];
    for (char *pair = query; pair;) {
        char *end = strchr(pair, '&');
        if (end)
            *end++ = '\0';
        char *value = strchr(pair, '=');
        if (value)
            *value++ = '\0';
        else
            value = pair + strlen(pair);

        size_t n = 0;
        for (const char *p = pair; *p && n < HTTPD_VAR_NAME_MAX; p++) {
            if (*p != '.') {
                name[n++] = *p;
                continue;
            }
            size_t room = HTTPD_VAR_NAME_MAX - n < 5 ? HTTPD_VAR_NAME_MAX - n : 5;
            memcpy(name + n, "_dot_", room);
            n += room;
        }
        name[n] = '\0';

        _httpd_unescape(value);
        httpdAddVariable(server, name, value);
        pair = end;
    }
}

/* ---------------------------------------------------------------- decoding */

/* Digits and upper-case hex letters have their values; any other character c counts as
 * (c - 0x57) mod 256, which is what gives 'a'-'f' their values too. */
int _httpd_from_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return ((unsigned char)c - 0x57) & 0xff;
}

/* A '%' without two characters behind it is kept as it stands. */
void _httpd_unescape(char *text)
{
    char *out = text;
    for (const char *in = text; *in; in++) {
        if (*in == '+') {
            *out++ = ' ';
        } else if (*in == '%' && in[1] && in[2]) {
            *out++ = (char)((16 * _httpd_from_hex(in[1]) + _httpd_from_hex(in[2])) & 0xff);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

static int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int _httpd_decode(const char *in, char *out, int max)
{
    unsigned bits = 0;
    int nbits = 0, len = 0;
    for (; *in && len < max; in++) {
        int v = base64_value(*in);
        if (v < 0)
            continue;
        bits = (bits << 6) | (unsigned)v;
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out[len++] = (char)((bits >> nbits) & 0xff);
        }
    }
    out[len] = '\0';
    return len;
}

/* ---------------------------------------------------------------- the URL sanitiser */

static void collapse_slashes(char *url)
{
    char *out = url;
    for (const char *in = url; *in; in++) {
        if (in[0] == '/' && in[1] == '/')
            continue;
        *out++ = *in;
    }
    *out = '\0';
}

static void drop_dot_segments(char *url)
{
    char *out = url;
    for (const char *in = url; *in;) {
        if (in[0] == '/' && in[1] == '.' && in[2] == '/') {
            in += 2;                       /* the closing '/' is looked at again */
            continue;
        }
        *out++ = *in++;
    }
    *out = '\0';
}

/* On "/../" the output goes back to the last '/' written and the input goes on at the '/' that
 * closes "/../".  The mark only moves when a '/' is written, so "/a/b/../../c" gives "/a/c":
 * a second ".." right behind the first folds onto the same place. */
static void fold_parent_segments(char *url)
{
    char *out = url, *mark = url;
    for (const char *in = url; *in;) {
        if (strncmp(in, "/../", 4) == 0) {
            out = mark;
            in += 3;
            continue;
        }
        if (*in == '/')
            mark = out;
        *out++ = *in++;
    }
    *out = '\0';
}

void _httpd_sanitiseUrl(char *url)
{
    collapse_slashes(url);
    drop_dot_segments(url);
    fold_parent_segments(url);
}

int _httpd_hasDotSegment(const char *path)
{
    for (const char *seg = path; seg;) {
        size_t len = strcspn(seg, "/");
        if ((len == 1 && seg[0] == '.') || (len == 2 && seg[0] == '.' && seg[1] == '.'))
            return 1;
        seg = seg[len] ? seg + len + 1 : nullptr;
    }
    return 0;
}

int _httpd_parseLength(const char *text, int *out)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!isdigit((unsigned char)*p))
        return -1;
    long long n = 0;
    for (; isdigit((unsigned char)*p); p++) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX)
            return -1;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p)
        return -1;
    *out = (int)n;
    return 0;
}

/* ---------------------------------------------------------------- complete or partial */

/* One complete line of the head, carriage returns already dropped. */
static void scan_line(httpd_scan *scan, const std::string &line, size_t end)
{
    if (scan->lines++ == 0) {
        size_t mlen;
        if (method_of(line.c_str(), &mlen) == HTTPD_METHOD_NONE)
            scan->done = 1;                    /* the method error needs nothing more */
        return;
    }
    if (line.empty()) {
        scan->headEnd = end;
        scan->want = end;
        if (scan->form && scan->length > 0)
            scan->want += (size_t)(scan->length < HTTPD_LINE_SIZE - 1 ? scan->length
                                                                      : HTTPD_LINE_SIZE - 1);
        return;
    }
    if (strncasecmp(line.c_str(), header_names[H_CTYPE].prefix, header_names[H_CTYPE].len) == 0)
        scan->form = strcmp(line.c_str() + header_names[H_CTYPE].len, FORM_TYPE) == 0;
    if (strncasecmp(line.c_str(), header_names[H_CLEN].prefix, header_names[H_CLEN].len) == 0) {
        int n;
        if (_httpd_parseLength(line.c_str() + header_names[H_CLEN].len, &n) < 0 ||
            (scan->length != -1 && n != scan->length)) {
            scan->length = -2;
            scan->done = 1;                    /* refused once the head is read */
        } else {
            scan->length = n;
        }
    }
}

/* Each byte is looked at once: a client dripping its head byte by byte costs no more than one
 * sending it whole.  A line is taken to its line feed at a time, and copied (without its
 * carriage returns) only when it is complete. */
int _httpd_scanRequest(httpd_scan *scan, const char *in, size_t len)
{
    while (!scan->done && !scan->headEnd && scan->pos < len) {
        const char *from = in + scan->pos;
        const char *lf = static_cast<const char *>(memchr(from, '\n', len - scan->pos));
        size_t stop = lf ? (size_t)(lf - in) : len;
        size_t crs = 0;
        for (const char *p = from; p < in + stop; p++)
            crs += *p == '\r';
        scan->lineLen += stop - scan->pos - crs;
        scan->pos = stop;
        if (scan->lineLen > (size_t)HTTPD_LINE_SIZE - 1) {
            scan->done = 1;                    /* refused: the line does not fit */
            break;
        }
        if (!lf)
            break;
        std::string line;
        line.reserve(scan->lineLen);
        for (size_t i = scan->lineStart; i < stop; i++) {
            if (in[i] != '\r')
                line += in[i];
        }
        scan->pos = stop + 1;
        scan_line(scan, line, scan->pos);
        scan->lineStart = scan->pos;
        scan->lineLen = 0;
    }
    if (!scan->headEnd && scan->pos > (size_t)HTTPD_HEAD_MAX)
        scan->done = 1;                        /* refused: the head does not fit */
    if (scan->headEnd && len >= scan->want)
        scan->done = 1;
    return scan->done;
}
