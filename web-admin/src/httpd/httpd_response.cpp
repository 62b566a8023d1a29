/*
 * httpd_response - the content tree, the dispatch of a request through it, the response head,
 * the output operations, file serving with its 304 and 404 answers, the Basic challenge and the
 * access and error logs.
 * Sections: content tree; dispatch; head and status; output; files and errors; logs.
 *
 * The head goes out once, piece by piece, before the first body byte; whatever a page changes in
 * the status or headers after that is kept in the record but never reaches the client.
 */
#include "httpd/httpd_private.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ptime.h"

static httpd_dir     *find_dir(httpd_server *server, const char *path, int create);
static int            add_content(httpd_server *server, const char *dir, httpd_content *c);
static httpd_content *find_entry(httpd_dir *dir, const char *file);
static int            write_text(httpd_server *server, const char *text);
static int            send_text(httpd_server *server, const char *text);
static void           expand_vars(httpd_server *server, const char *text, char *out, size_t size);
static void           set_type_by_name(httpd_server *server, const char *path);
static void           cat_file(httpd_server *server, const char *path);
static void           send_challenge(httpd_server *server, const char *realm);

static constexpr int HTTPD_PRINTF_SIZE = 10240;    /* formatted or expanded output, + NUL */
static constexpr int HTTPD_FILE_BLOCK  = 10239;    /* one write of a file being sent */
static constexpr int HTTPD_VAR_REF_MAX = 80;       /* characters of a "$name" in httpdOutput */
static constexpr int HTTPD_LOG_TIME    = 30;       /* a log time text, + NUL */

/* ---------------------------------------------------------------- content tree */

/* Walks the segments of path ("/" and empty segments name the root).  A missing child is made
 * and put in front of its siblings when create is set; otherwise NULL. */
static httpd_dir *find_dir(httpd_server *server, const char *path, int create)
{
    httpd_dir *dir = server->contentRoot;
    while (*path) {
        size_t len = strcspn(path, "/");
        if (len == 0) {
            path++;
            continue;
        }
        httpd_dir *child = dir->children;
        while (child && !(strlen(child->name) == len && strncmp(child->name, path, len) == 0))
            child = child->nextSibling;
        if (!child) {
            if (!create)
                return nullptr;
            child = new (std::nothrow) httpd_dir{};
            if (!child || !(child->name = strndup(path, len))) {
                delete child;
                return nullptr;
            }
            child->nextSibling = dir->children;
            dir->children = child;
        }
        dir = child;
        path += len;
    }
    return dir;
}

/* Takes c (and what it owns) in every case: registered, or freed on failure. */
static int add_content(httpd_server *server, const char *dir, httpd_content *c)
{
    httpd_dir *node = find_dir(server, dir, 1);
    if (!node) {
        free(c->name);
        free(c->path);
        delete c;
        return -1;
    }
    c->next = node->entries;
    node->entries = c;
    return 0;
}

int httpdAddCContent(httpd_server *server, const char *dir, const char *name, int indexFlag,
                     httpd_check check, httpd_handler handler)
{
    httpd_content *c = new (std::nothrow) httpd_content{};
    if (!c)
        return -1;
    c->kind = HTTPD_CONTENT_FUNCTION;
    c->indexFlag = indexFlag;
    c->check = check;
    c->handler = handler;
    if (!(c->name = strdup(name))) {
        delete c;
        return -1;
    }
    return add_content(server, dir, c);
}

int httpdAddWildcardContent(httpd_server *server, const char *dir, httpd_check check,
                            const char *path)
{
    httpd_content *c = new (std::nothrow) httpd_content{};
    if (!c)
        return -1;
    c->kind = HTTPD_CONTENT_WILDCARD;
    c->check = check;
    if (path[0] == '/')
        c->path = strdup(path);
    else if (asprintf(&c->path, "%s/%s", server->docBase, path) < 0)
        c->path = nullptr;
    if (!c->path) {
        delete c;
        return -1;
    }
    return add_content(server, dir, c);
}

int httpdAddCWildcardContent(httpd_server *server, const char *dir, httpd_check check,
                             httpd_handler handler)
{
    httpd_content *c = new (std::nothrow) httpd_content{};
    if (!c)
        return -1;
    c->kind = HTTPD_CONTENT_CWILDCARD;
    c->check = check;
    c->handler = handler;
    return add_content(server, dir, c);
}

/* The newest entry that answers file: a wildcard any name, an index entry the empty name, any
 * entry its own name. */
static httpd_content *find_entry(httpd_dir *dir, const char *file)
{
    for (httpd_content *c = dir->entries; c; c = c->next) {
        if (c->kind == HTTPD_CONTENT_WILDCARD || c->kind == HTTPD_CONTENT_CWILDCARD)
            return c;
        if (c->indexFlag && file[0] == '\0')
            return c;
        if (c->name && strcmp(c->name, file) == 0)
            return c;
    }
    return nullptr;
}

/* ---------------------------------------------------------------- dispatch */

void httpdProcessRequest(httpd_server *server)
{
    server->response.bytesSent = 0;
    const char *path = server->request.requestPath;
    const char *slash = strrchr(path, '/');
    if (!slash) {
        printf("Invalid request path '%s'\n", _httpd_logText(path).c_str());
        return;
    }

    /* Sanitising leaves a final "/." or "/..", and a path need not begin with '/': such a
     * segment would let a file name reach outside its directory, so it is never served. */
    if (_httpd_hasDotSegment(path)) {
        _httpd_send404(server);
        _httpd_writeAccessLog(server);
        return;
    }

    std::string dirpath = slash == path ? std::string("/") : std::string(path, slash);
    const char *file = slash + 1;
    httpd_dir *dir = find_dir(server, dirpath.c_str(), 0);
    httpd_content *entry = dir ? find_entry(dir, file) : nullptr;
    if (!entry) {
        _httpd_send404(server);
        _httpd_writeAccessLog(server);
        return;
    }
    if (entry->check && entry->check(server) < 0) {
        _httpd_writeAccessLog(server);
        return;
    }
    if (entry->kind == HTTPD_CONTENT_WILDCARD) {
        char full[HTTPD_TEXT_SIZE];
        snprintf(full, sizeof full, "%s/%s", entry->path, file);
        _httpd_sendFile(server, full);
    } else {
        entry->handler(server);
    }
    _httpd_writeAccessLog(server);
}

/* ---------------------------------------------------------------- head and status */

/* HTTP dates are English whatever locale the pages have set for their own texts. */
void _httpd_formatTimeString(char *buf, size_t size, time_t t)
{
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    struct tm tm;
    gmtime_r(&t, &tm);
    if (!c_locale || strftime_l(buf, size, "%a, %d %b %Y %T GMT", &tm, c_locale) == 0)
        buf[0] = '\0';
}

void _httpd_sendHeaders(httpd_server *server, int length, time_t modified)
{
    httpd_response *resp = &server->response;
    if (resp->headSent)
        return;
    resp->headSent = 1;

    char line[HTTPD_TEXT_SIZE + 64], when[64];
    write_text(server, "HTTP/1.0 ");
    write_text(server, resp->statusText);
    write_text(server, resp->extraHeaders);
    _httpd_formatTimeString(when, sizeof when, ptime_seconds());
    snprintf(line, sizeof line, "Date: %s\n", when);
    write_text(server, line);
    write_text(server, "Connection: close\n");
    snprintf(line, sizeof line, "Content-Type: %s\n", resp->replyType);
    write_text(server, line);
    if (length > 0) {
        snprintf(line, sizeof line, "Content-Length: %d\n", length);
        write_text(server, line);
        _httpd_formatTimeString(when, sizeof when, modified ? modified : ptime_seconds());
        snprintf(line, sizeof line, "Last-Modified: %s\n", when);
        write_text(server, line);
    }
    write_text(server, "\n");
}

void httpdSendHeaders(httpd_server *server)
{
    _httpd_sendHeaders(server, 0, 0);
}

/* A status text that does not fit is cut, keeping its closing line feed. */
void httpdSetResponse(httpd_server *server, const char *status)
{
    char *dst = server->response.statusText;
    size_t len = strlen(status);
    if (len > 0 && status[len - 1] == '\n')
        len--;
    if (len > HTTPD_TEXT_SIZE - 2)
        len = HTTPD_TEXT_SIZE - 2;
    memcpy(dst, status, len);
    dst[len] = '\n';
    dst[len + 1] = '\0';
}

/* A header line that does not fit whole is dropped: half a line would corrupt the head. */
void httpdAddHeader(httpd_server *server, const char *line)
{
    char *dst = server->response.extraHeaders;
    size_t have = strlen(dst), len = strlen(line);
    int lf = len == 0 || line[len - 1] != '\n';
    if (have + len + lf > HTTPD_TEXT_SIZE - 1)
        return;
    memcpy(dst + have, line, len);
    if (lf)
        dst[have + len++] = '\n';
    dst[have + len] = '\0';
}

/* ---------------------------------------------------------------- output */

static int write_text(httpd_server *server, const char *text)
{
    size_t len = strlen(text);
    if (len == 0)
        return 0;
    return _httpd_net_write(server->clientFd, text, (int)len);
}

int httpdWrite(httpd_server *server, const char *data, int len)
{
    server->response.bytesSent += len;
    _httpd_sendHeaders(server, 0, 0);
    return _httpd_net_write(server->clientFd, data, len);
}

int httpdPrintf(httpd_server *server, const char *fmt, ...)
{
    char buf[HTTPD_PRINTF_SIZE];
    _httpd_sendHeaders(server, 0, 0);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    int len = (int)strlen(buf);
    server->response.bytesSent += len;
    return _httpd_net_write(server->clientFd, buf, len);
}

/* "$name" (letters, digits, '_'; at most HTTPD_VAR_REF_MAX of them) becomes the variable's
 * value when the request has it, and stays as it is otherwise. */
static void expand_vars(httpd_server *server, const char *text, char *out, size_t size)
{
    std::string res;
    for (const char *p = text; *p && res.size() < size - 1;) {
        if (*p != '$') {
            res += *p++;
            continue;
        }
        size_t n = 0;
        while (n < HTTPD_VAR_REF_MAX && (isalnum((unsigned char)p[1 + n]) || p[1 + n] == '_'))
            n++;
        std::string name(p + 1, n);
        httpd_var *v = n ? httpdGetVariableByName(server, name.c_str()) : nullptr;
        if (v)
            res += v->value;
        else
            res.append(p, n + 1);
        p += n + 1;
    }
    snprintf(out, size, "%s", res.c_str());
}

int httpdOutput(httpd_server *server, const char *text)
{
    char buf[HTTPD_PRINTF_SIZE];
    expand_vars(server, text, buf, sizeof buf);
    int len = (int)strlen(buf);
    server->response.bytesSent += len;
    _httpd_sendHeaders(server, 0, 0);
    return _httpd_net_write(server->clientFd, buf, len);
}

static int send_text(httpd_server *server, const char *text)
{
    server->response.bytesSent += (int)strlen(text);
    return write_text(server, text);
}

/* ---------------------------------------------------------------- files and errors */

static const struct {
    const char *ending;
    const char *type;
} content_types[] = {
    { ".gif",  "image/gif"  },
    { ".jpg",  "image/jpeg" },
    { ".xbm",  "image/xbm"  },
    { ".png",  "image/png"  },
    { ".css",  "text/css"   },
    { ".htm",  "text/html"  },
    { ".html", "text/html"  },
    { ".txt",  "text/plain" },
};

/* From the last '.' of the whole path; a path without one keeps the preset type. */
static void set_type_by_name(httpd_server *server, const char *path)
{
    const char *dot = strrchr(path, '.');
    if (!dot)
        return;
    const char *type = "application/octet-stream";
    for (const auto &t : content_types) {
        if (strcasecmp(dot, t.ending) == 0)
            type = t.type;
    }
    snprintf(server->response.replyType, sizeof server->response.replyType, "%s", type);
}

void _httpd_sendFile(httpd_server *server, const char *path)
{
    set_type_by_name(server, path);
    struct stat st;
    /* A directory has no body to send; it is answered as missing rather than with its size. */
    if (stat(path, &st) < 0 || !S_ISREG(st.st_mode)) {
        _httpd_send404(server);
        return;
    }
    char when[64];
    _httpd_formatTimeString(when, sizeof when, st.st_mtime);
    if (strcmp(when, server->request.ifModifiedSince) == 0) {
        _httpd_send304(server);
        return;
    }
    _httpd_sendHeaders(server, (int)st.st_size, st.st_mtime);
    cat_file(server, path);
}

static void cat_file(httpd_server *server, const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;                            /* vanished since stat: the head has gone already */
    char block[HTTPD_FILE_BLOCK];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) {
        server->response.bytesSent += (int)n;
        if (_httpd_net_write(server->clientFd, block, (int)n) < 0)
            break;                         /* the client has gone */
    }
    close(fd);
}

void _httpd_send304(httpd_server *server)
{
    httpdSetResponse(server, "304 Not Modified\n");
    _httpd_sendHeaders(server, 0, 0);
}

void _httpd_send400(httpd_server *server, const char *why)
{
    char msg[160];
    snprintf(msg, sizeof msg, "Request refused: %s", why);
    _httpd_writeErrorLog(server, "error", msg);
    httpdSetResponse(server, "400 Bad Request\n");
    _httpd_sendHeaders(server, 0, 0);
    send_text(server, "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n");
    send_text(server, "<BODY><H1>The request could not be understood!</H1>\n");
    send_text(server, "</BODY></HTML>\n");
}

/* After a page's own output the 404 body is simply appended: the head cannot be taken back. */
void _httpd_send404(httpd_server *server)
{
    char msg[HTTPD_TEXT_SIZE + 32];
    snprintf(msg, sizeof msg, "File does not exist: %s", server->request.requestPath);
    _httpd_writeErrorLog(server, "error", msg);
    if (!server->response.headSent)
        httpdSetResponse(server, "404 Not Found\n");
    _httpd_sendHeaders(server, 0, 0);
    send_text(server, "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n");
    send_text(server, "<BODY><H1>The request URL was not found!</H1>\n");
    send_text(server, "</BODY></HTML>\n");
}

static void send_challenge(httpd_server *server, const char *realm)
{
    char line[255];
    httpdSetResponse(server, "401 Please Authenticate");
    snprintf(line, sizeof line, "WWW-Authenticate: Basic realm=\"%s\"\n", realm);
    httpdAddHeader(server, line);
    httpdOutput(server, "\n");
}

int httpdAuthenticate(httpd_server *server, const char *realm)
{
    if (server->request.authLength != 0)
        return 1;
    send_challenge(server, realm);
    return 0;
}

void httpdForceAuthenticate(httpd_server *server, const char *realm)
{
    send_challenge(server, realm);
}

const char *httpdRequestMethodName(httpd_server *server)
{
    static char buf[32];
    switch (server->request.requestMethod) {
    case HTTPD_METHOD_GET:  return "GET";
    case HTTPD_METHOD_POST: return "POST";
    }
    snprintf(buf, sizeof buf, "Invalid method '%d'", server->request.requestMethod);
    return buf;
}

/* ---------------------------------------------------------------- logs */

/* Request texts reach the logs escaped: a raw line feed would forge a log line of the client's
 * choosing, and terminal control sequences would act on whoever reads the log.  '"' and '\\'
 * are escaped too, so a quoted path cannot end its quotes early and every escape is undone
 * unambiguously. */
std::string _httpd_logText(const char *text)
{
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += (char)*p;
        } else if (*p < 0x20 || *p == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

void _httpd_writeAccessLog(httpd_server *server)
{
    if (!server->accessLog)
        return;
    char when[HTTPD_LOG_TIME];
    time_t now = ptime_seconds();
    struct tm tm;
    localtime_r(&now, &tm);
    if (strftime(when, sizeof when, "%d/%b/%Y:%T %Z", &tm) == 0)
        when[0] = '\0';
    fprintf(server->accessLog, "%s - - [%s] %s \"%s\" %d %d\n", server->clientAddr, when,
            httpdRequestMethodName(server), _httpd_logText(server->request.requestPath).c_str(),
            atoi(server->response.statusText), server->response.bytesSent);
    fflush(server->accessLog);
}

void _httpd_writeErrorLog(httpd_server *server, const char *level, const char *message)
{
    _httpd_writeErrorLogFor(server, server->clientAddr, level, message);
}

void _httpd_writeErrorLogFor(httpd_server *server, const char *addr, const char *level,
                             const char *message)
{
    if (!server->errorLog)
        return;
    char when[HTTPD_LOG_TIME];
    time_t now = ptime_seconds();
    struct tm tm;
    localtime_r(&now, &tm);
    if (strftime(when, sizeof when, "%a %b %d %T %Y", &tm) == 0)
        when[0] = '\0';
    std::string text = _httpd_logText(message);
    if (addr && addr[0])
        fprintf(server->errorLog, "[%s] [%s] [client %s] %s\n", when, level, addr, text.c_str());
    else
        fprintf(server->errorLog, "[%s] [%s] %s\n", when, level, text.c_str());
    fflush(server->errorLog);
}
