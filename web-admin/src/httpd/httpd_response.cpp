/*
 * httpd_response - the content tree, the dispatch of a request through it, the response head,
 * the output operations, file serving with its 304 and 404 answers, the Basic challenge and the
 * access and error logs.
 * Sections: content tree; dispatch; head and status; output; files and errors; logs.
 *
 * The head goes out once, before the first body byte; whatever a page changes in the status or
 * headers after that is kept in the record but never reaches the client.  It is put together
 * in one text and leaves in the same write as the first body bytes (a file's first block, a
 * page's first output, the pieces of an error page), so a small response is one write.  What the
 * client does not take at once is queued behind the connection (httpd_conn.cpp) in order, and
 * the rest of a large file follows from there by sendfile.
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
static size_t         build_head(httpd_server *server, int length, time_t modified, char *buf);
static int            send_with_head(httpd_server *server, int length, time_t modified,
                                     const struct iovec *parts, int count);
static int            send_texts(httpd_server *server, const char *const *texts, int count);
static void           expand_vars(httpd_server *server, const char *text, char *out, size_t size);
static void           set_type_by_name(httpd_server *server, const char *path);
static void           cat_file(httpd_server *server, const char *path, const struct stat &st);
static void           send_challenge(httpd_server *server, const char *realm);
static const char    *local_time(time_t t, const char *format, int which);

struct httpd_cached_file;
static bool           settled(const struct stat &st);
static bool           same_file(const httpd_cached_file &f, const struct stat &st);
static httpd_cached_file *cache_find(httpd_server *server, const char *path, const struct stat &st);
static void           cache_keep(httpd_server *server, const char *path, const struct stat &st,
                                 int fd, const char *data, size_t n);

static constexpr int HTTPD_PRINTF_SIZE = 10240;    /* formatted or expanded output, + NUL */
static constexpr int HTTPD_FILE_FIRST  = 16384;    /* a file's first block, sent with the head */
static constexpr size_t HTTPD_FILE_BLOCK = 10239;  /* each later block, within one write time-out */
static constexpr int HTTPD_HEAD_SIZE   = 4096;     /* the longest head: status, extra headers,
                                                      type, and the fixed lines */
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
        _httpd_flushLogs();
        entry->handler(server);
    }
    _httpd_writeAccessLog(server);
}

/* ---------------------------------------------------------------- head and status */

/* HTTP dates are English whatever locale the pages have set for their own texts.  The last two
 * times formatted are kept: a response names the current second and a file's time, and the
 * next response mostly the same two. */
void _httpd_formatTimeString(char *buf, size_t size, time_t t)
{
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    static struct {
        time_t t;
        char   text[64];
    } memo[2] = { { -1, "" }, { -1, "" } };
    static int next;
    for (const auto &m : memo) {
        if (m.t == t && m.text[0]) {
            snprintf(buf, size, "%s", m.text);
            return;
        }
    }
    struct tm tm;
    gmtime_r(&t, &tm);
    if (!c_locale || strftime_l(buf, size, "%a, %d %b %Y %T GMT", &tm, c_locale) == 0) {
        buf[0] = '\0';
        return;
    }
    memo[next].t = t;
    snprintf(memo[next].text, sizeof memo[next].text, "%s", buf);
    next ^= 1;
}

static char *put(char *at, const char *text, size_t len)
{
    memcpy(at, text, len);
    return at + len;
}

/* The head text: status line, extra headers, Date, Connection, Content-Type, and with a length
 * Content-Length and Last-Modified, then the empty line.  Its length; buf holds
 * HTTPD_HEAD_SIZE bytes, more than the longest head. */
static size_t build_head(httpd_server *server, int length, time_t modified, char *buf)
{
    httpd_response *resp = &server->response;
    char when[64], number[24];
    char *at = put(buf, "HTTP/1.0 ", 9);
    at = put(at, resp->statusText, strlen(resp->statusText));
    at = put(at, resp->extraHeaders, strlen(resp->extraHeaders));
    _httpd_formatTimeString(when, sizeof when, ptime_seconds());
    at = put(at, "Date: ", 6);
    at = put(at, when, strlen(when));
    at = put(at, "\nConnection: close\nContent-Type: ", 33);
    at = put(at, resp->replyType, strlen(resp->replyType));
    *at++ = '\n';
    if (length > 0) {
        at = put(at, "Content-Length: ", 16);
        at = put(at, number, (size_t)snprintf(number, sizeof number, "%d", length));
        _httpd_formatTimeString(when, sizeof when, modified ? modified : ptime_seconds());
        at = put(at, "\nLast-Modified: ", 16);
        at = put(at, when, strlen(when));
        *at++ = '\n';
    }
    *at++ = '\n';
    return (size_t)(at - buf);
}

/* The head, unless it has gone already (headSent is set either way), and then the parts, in
 * one write.  The parts' total, or -1 when the write failed. */
static int send_with_head(httpd_server *server, int length, time_t modified,
                          const struct iovec *parts, int count)
{
    char head[HTTPD_HEAD_SIZE];
    struct iovec iov[4];
    int n = 0, total = 0;
    if (!server->response.headSent) {
        server->response.headSent = 1;
        iov[n++] = { head, build_head(server, length, modified, head) };
    }
    for (int i = 0; i < count && n < (int)(sizeof iov / sizeof iov[0]); i++) {
        iov[n++] = parts[i];
        total += (int)parts[i].iov_len;
    }
    if (n == 0)
        return 0;
    return _httpd_net_writev(server->clientFd, iov, n) < 0 ? -1 : total;
}

void _httpd_sendHeaders(httpd_server *server, int length, time_t modified)
{
    send_with_head(server, length, modified, nullptr, 0);
}

void httpdSendHeaders(httpd_server *server)
{
    _httpd_sendHeaders(server, 0, 0);
}

/* A header text may end in one line feed (the head's own line end) and hold no other: a CR
 * or LF inside would end the line early and let the rest, which may come from a request,
 * stand as a header or a body of its own.  0 when it may go into the head; -1 logged. */
int httpdHeaderTextOk(httpd_server *server, const char *what, const char *text)
{
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        len--;
    if (!memchr(text, '\r', len) && !memchr(text, '\n', len))
        return 0;
    std::string msg = std::string(what) + " with a line break refused: " + text;
    _httpd_writeErrorLog(server, "error", msg.c_str());
    return -1;
}

/* A status text that does not fit is cut, keeping its closing line feed. */
int httpdSetResponse(httpd_server *server, const char *status)
{
    if (httpdHeaderTextOk(server, "status", status) < 0)
        return -1;
    char *dst = server->response.statusText;
    size_t len = strlen(status);
    if (len > 0 && status[len - 1] == '\n')
        len--;
    if (len > HTTPD_TEXT_SIZE - 2)
        len = HTTPD_TEXT_SIZE - 2;
    memcpy(dst, status, len);
    dst[len] = '\n';
    dst[len + 1] = '\0';
    return 0;
}

/* A header line that does not fit whole is dropped: half a line would corrupt the head. */
int httpdAddHeader(httpd_server *server, const char *line)
{
    if (httpdHeaderTextOk(server, "header", line) < 0)
        return -1;
    char *dst = server->response.extraHeaders;
    size_t have = strlen(dst), len = strlen(line);
    int lf = len == 0 || line[len - 1] != '\n';
    if (have + len + lf > HTTPD_TEXT_SIZE - 1)
        return -1;
    memcpy(dst + have, line, len);
    if (lf)
        dst[have + len++] = '\n';
    dst[have + len] = '\0';
    return 0;
}

/* ---------------------------------------------------------------- output */

int httpdWrite(httpd_server *server, const char *data, int len)
{
    server->response.bytesSent += len;
    struct iovec part = { const_cast<char *>(data), (size_t)len };
    return send_with_head(server, 0, 0, &part, 1);
}

int httpdPrintf(httpd_server *server, const char *fmt, ...)
{
    char buf[HTTPD_PRINTF_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    int len = (int)strlen(buf);
    server->response.bytesSent += len;
    struct iovec part = { buf, (size_t)len };
    return send_with_head(server, 0, 0, &part, 1);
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
    struct iovec part = { buf, (size_t)len };
    return send_with_head(server, 0, 0, &part, 1);
}

/* Texts of the library's own bodies, with the head when it has not gone; counted as body. */
static int send_texts(httpd_server *server, const char *const *texts, int count)
{
    struct iovec parts[3];
    int n = 0;
    for (; n < count && n < 3; n++) {
        parts[n] = { const_cast<char *>(texts[n]), strlen(texts[n]) };
        server->response.bytesSent += (int)parts[n].iov_len;
    }
    return send_with_head(server, 0, 0, parts, n);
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

/* ---- small files as last read ----
 * A static file is looked at (stat) on every request, as always; when it is small and its
 * inode, size and both time stamps are what they were when it was read, its bytes come from
 * here instead of from open, read and close.  Every change of a file sets its change time to
 * the current time, but the file system keeps that time in coarse steps: two changes a few
 * milliseconds apart may carry the same time.  So a file is kept only once its change time
 * lies HTTPD_CACHE_SETTLED_MS in the past (any later change then gets a later time), and only
 * when a look at the open file after reading it still shows what the look at the path showed.
 * The cache is small and bounded: the phone's pages use a few icons and style sheets. */

static constexpr size_t HTTPD_CACHE_FILE_MAX = 8192;    /* larger files are read every time */
static constexpr int    HTTPD_CACHE_FILES    = 8;       /* the least recently used one goes */
static constexpr int64_t HTTPD_CACHE_SETTLED_MS = 100;  /* far above the time stamps' step */

struct httpd_cached_file {
    std::string path;
    dev_t       dev;
    ino_t       ino;
    off_t       size;
    timespec    mtime, ctime;
    std::string data;
    uint64_t    used;                                     /* 0: a free entry */
};

struct httpd_file_cache {
    httpd_cached_file files[HTTPD_CACHE_FILES];
    uint64_t          clock;
};

/* The file system's times are real time, whatever clock the server runs on. */
static bool settled(const struct stat &st)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t changed_ms = (int64_t)st.st_ctim.tv_sec * 1000 + st.st_ctim.tv_nsec / 1000000;
    int64_t now_ms = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    return now_ms - changed_ms >= HTTPD_CACHE_SETTLED_MS;
}

static bool same_file(const httpd_cached_file &f, const struct stat &st)
{
    return f.dev == st.st_dev && f.ino == st.st_ino && f.size == st.st_size
           && f.mtime.tv_sec == st.st_mtim.tv_sec && f.mtime.tv_nsec == st.st_mtim.tv_nsec
           && f.ctime.tv_sec == st.st_ctim.tv_sec && f.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

static httpd_cached_file *cache_find(httpd_server *server, const char *path, const struct stat &st)
{
    httpd_file_cache *cache = server->fileCache;
    if (!cache)
        return nullptr;
    for (httpd_cached_file &f : cache->files) {
        if (f.used && f.path == path) {
            if (!same_file(f, st))
                return nullptr;
            f.used = ++cache->clock;
            return &f;
        }
    }
    return nullptr;
}

/* Keeps data as the file at path when the open file fd still is what st describes. */
static void cache_keep(httpd_server *server, const char *path, const struct stat &st, int fd,
                       const char *data, size_t n)
{
    struct stat now;
    if ((size_t)st.st_size > HTTPD_CACHE_FILE_MAX || n != (size_t)st.st_size || !settled(st)
        || fstat(fd, &now) < 0)
        return;
    httpd_file_cache *cache = server->fileCache;
    if (!cache && !(cache = server->fileCache = new (std::nothrow) httpd_file_cache{}))
        return;
    httpd_cached_file *slot = &cache->files[0];
    for (httpd_cached_file &f : cache->files) {
        if (f.used && f.path == path) {
            slot = &f;
            break;
        }
        if (f.used < slot->used)
            slot = &f;
    }
    try {
        slot->path = path;
        slot->data.assign(data, n);
    } catch (const std::bad_alloc &) {
        slot->used = 0;
        return;
    }
    slot->dev = st.st_dev;
    slot->ino = st.st_ino;
    slot->size = st.st_size;
    slot->mtime = st.st_mtim;
    slot->ctime = st.st_ctim;
    slot->used = same_file(*slot, now) ? ++cache->clock : 0;
}

void _httpd_fileCacheFree(httpd_server *server)
{
    delete server->fileCache;
    server->fileCache = nullptr;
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
    if (httpd_cached_file *f = cache_find(server, path, st)) {
        server->response.bytesSent += (int)f->data.size();
        struct iovec body = { f->data.data(), f->data.size() };
        _httpd_lastWriteNext(server->clientFd);
        send_with_head(server, (int)st.st_size, st.st_mtime, &body, 1);
        return;
    }
    cat_file(server, path, st);
}

/* The head goes with the first block; the rest goes from the file to the connection without
 * passing through here.  Exactly the length the head announced is sent: a file that grew since
 * it was looked at would otherwise run past its Content-Length.  A file that shrank ends early,
 * as the client can tell from the length. */
static void cat_file(httpd_server *server, const char *path, const struct stat &st)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        _httpd_sendHeaders(server, (int)st.st_size, st.st_mtime);   /* vanished since stat */
        return;
    }
    size_t size = (size_t)st.st_size;
    char block[HTTPD_FILE_FIRST];
    ssize_t n = 0;
    while (size > 0 && (n = read(fd, block, size < sizeof block ? size : sizeof block)) < 0
           && errno == EINTR) {
    }
    if (n < 0)
        n = 0;
    server->response.bytesSent += (int)n;
    cache_keep(server, path, st, fd, block, (size_t)n);
    struct iovec first = { block, (size_t)n };
    if ((size_t)n == size)
        _httpd_lastWriteNext(server->clientFd);
    if (send_with_head(server, (int)st.st_size, st.st_mtime, &first, 1) < 0 || n == 0
        || (size_t)n == size) {
        close(fd);
        return;
    }
    /* The rest goes out as the client takes it, from the loop that gathers requests. */
    if (_httpd_queueFile(server->clientFd, fd, size - (size_t)n) != HTTPD_NOT_QUEUED) {
        server->response.bytesSent += (int)(size - (size_t)n);
        return;
    }
    /* Each block within the write time-out, as a client that reads slowly but steadily must
     * still get a large file. */
    server->response.bytesSent +=
        (int)_httpd_net_sendfile(server->clientFd, fd, size - (size_t)n, HTTPD_FILE_BLOCK);
    close(fd);
}

void _httpd_send304(httpd_server *server)
{
    httpdSetResponse(server, "304 Not Modified\n");
    _httpd_sendHeaders(server, 0, 0);
}

void _httpd_send400(httpd_server *server, const char *why)
{
    _httpd_sendRefusal(server, "400 Bad Request", why);
}

/* The title is the status; the heading of a 400 says what it always said. */
void _httpd_sendRefusal(httpd_server *server, const char *status, const char *why)
{
    char msg[160];
    snprintf(msg, sizeof msg, "Request refused: %s", why);
    _httpd_writeErrorLog(server, "error", msg);
    httpdSetResponse(server, status);
    bool bad = strncmp(status, "400 ", 4) == 0;
    std::string title = std::string("<HTML><HEAD><TITLE>") + status + "</TITLE></HEAD>\n";
    std::string heading = std::string("<BODY><H1>") +
                          (bad ? "The request could not be understood!" : status + 4) + "</H1>\n";
    const char *const body[] = { title.c_str(), heading.c_str(), "</BODY></HTML>\n" };
    send_texts(server, body, 3);
}

/* After a page's own output the 404 body is simply appended: the head cannot be taken back. */
void _httpd_send404(httpd_server *server)
{
    char msg[HTTPD_TEXT_SIZE + 32];
    snprintf(msg, sizeof msg, "File does not exist: %s", server->request.requestPath);
    _httpd_writeErrorLog(server, "error", msg);
    if (!server->response.headSent)
        httpdSetResponse(server, "404 Not Found\n");
    static const char *const body[] = {
        "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n",
        "<BODY><H1>The request URL was not found!</H1>\n",
        "</BODY></HTML>\n",
    };
    send_texts(server, body, 3);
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

std::string httpdHtmlText(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '&':  out += "&amp;";  break;
        case '<':  out += "&lt;";   break;
        case '>':  out += "&gt;";   break;
        case '"':  out += "&quot;"; break;
        case '\'': out += "&#39;";  break;
        default:   out += *p;       break;
        }
    }
    return out;
}

/* The local time of a log line in one of the two log formats (which: 0 access, 1 error), made
 * once a second: formatting local time reads the zone rules, at times from the disk. */
static const char *local_time(time_t t, const char *format, int which)
{
    static struct {
        time_t t;
        char   text[HTTPD_LOG_TIME];
    } memo[2] = { { -1, "" }, { -1, "" } };
    if (memo[which].t != t) {
        struct tm tm;
        localtime_r(&t, &tm);
        if (strftime(memo[which].text, sizeof memo[which].text, format, &tm) == 0)
            memo[which].text[0] = '\0';
        memo[which].t = t;
    }
    return memo[which].text;
}

void _httpd_writeAccessLog(httpd_server *server)
{
    if (!server->accessLog)
        return;
    const char *when = local_time(ptime_seconds(), "%d/%b/%Y:%T %Z", 0);
    fprintf(server->accessLog, "%s - - [%s] %s \"%s\" %d %d\n", server->clientAddr, when,
            httpdRequestMethodName(server), _httpd_logText(server->request.requestPath).c_str(),
            atoi(server->response.statusText), server->response.bytesSent);
    if (!_httpd_logFlushesItself(server->accessLog))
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
    const char *when = local_time(ptime_seconds(), "%a %b %d %T %Y", 1);
    std::string text = _httpd_logText(message);
    if (addr && addr[0])
        fprintf(server->errorLog, "[%s] [%s] [client %s] %s\n", when, level, addr, text.c_str());
    else
        fprintf(server->errorLog, "[%s] [%s] %s\n", when, level, text.c_str());
    if (!_httpd_logFlushesItself(server->errorLog))
        fflush(server->errorLog);
}
