/*
 * cspm_httpd - the "httpd" page module: the current request and response.
 * Sections: variables and the charset; authentication and redirects; the request body
 * (readLine, saveToFile); sendFile; request variables, status and headers.
 *
 * The body is what the server left on the connection: the bytes already in its input buffer
 * (inPos, inCount) and request.bodyRemain more on the socket.  Every read here goes through
 * that buffer, so a page may mix readLine and saveToFile.  sendFile writes to the socket
 * itself, past the response head: a page that sends a file writes its head first.
 *
 * An upload goes to a temporary file beside its target and is renamed over the target only
 * once the part ended at its boundary: a cut connection never leaves half a firmware image
 * under the real name.  A body longer than the WEB_UPLOAD_MAX setting is refused unread.
 */
#include "csp/csp_module.h"

#include "base/devpath.h"
#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "syscfg/syscfg.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr const char *CSPM_UPLOAD_MAX_SETTING = "WEB_UPLOAD_MAX";
constexpr long        CSPM_UPLOAD_MAX_DEFAULT = 16L * 1024 * 1024;   /* a firmware image */
constexpr int         CSPM_NUMBER_SIZE    = 20;    /* "contentLength" in decimal + NUL */
constexpr int         CSPM_LANG_SIZE      = 20;    /* the language of the last charset lookup */
constexpr int         CSPM_CHARSET_SIZE   = 20;
constexpr int         CSPM_CHARSET_LINE   = 19;    /* 18 characters of HTTP_CHARSET + NUL */
constexpr int         CSPM_CHARSET_PATH   = 60;
constexpr int         CSPM_LOCATION_SIZE  = 512;   /* "Location: " line, 511 characters */
constexpr int         CSPM_BODY_LINE      = 1024;  /* a line of readLine */
constexpr int         CSPM_PART_LINE      = 256;   /* a line before an upload's data */
constexpr int         CSPM_PART_TEXT      = 128;   /* a part's name and type */
constexpr int         CSPM_PART_ENCODING  = 32;
constexpr int         CSPM_COPY_BLOCK     = 1024;  /* one write of upload data or of a file */
/* "--" and the boundary must fit a part line to be found at all. */
constexpr size_t      CSPM_BOUNDARY_MAX   = CSPM_PART_LINE - 3;

struct upload_part {
    char name[CSPM_PART_TEXT];          /* the form field, from Content-Disposition */
    char type[CSPM_PART_TEXT];
    char encoding[CSPM_PART_ENCODING];  /* reported only: the bytes are saved as they came */
};

static int         cspm_httpd_init(void);
static const char *httpd_getvar(csp_page *page, const char *name);
static int         httpd_setvar(csp_page *page, const char *name, const char *value);
static const char *httpd_charset(void);
static int         httpd_m_authenticate(csp_page *page, char **args);
static int         httpd_m_force_authenticate(csp_page *page, char **args);
static int         httpd_m_redirect(csp_page *page, char **args);
static int         httpd_m_relative_redirect(csp_page *page, char **args);
static int         httpd_m_read_line(csp_page *page, char **args);
static int         httpd_m_send_file(csp_page *page, char **args);
static int         httpd_m_save_to_file(csp_page *page, char **args);
static int         httpd_m_get_var(csp_page *page, char **args);
static int         httpd_m_set_response(csp_page *page, char **args);
static int         httpd_m_add_header(csp_page *page, char **args);
static int         send_redirect(httpd_server *s, const char *line);
static int         body_fill(httpd_server *s);
static int         body_getc(httpd_server *s, char *c);
static int         body_line(httpd_server *s, char *buf, int size);
static long        upload_max(void);
static int         get_boundary(const char *type, char *boundary, size_t size);
static int         read_part_head(httpd_server *s, const char *boundary, upload_part *part);
static void        part_name(const char *text, char *name, size_t size);
static int         copy_part(httpd_server *s, const char *boundary, int fd, long long *saved);
static int         at_delimiter(httpd_server *s, const char *boundary, size_t blen);
static int         write_all(int fd, const char *data, size_t len);
static void        copy_cut(char *dst, size_t size, const char *src, size_t len);

static const csp_method cspm_httpd_methods[] = {
    { "authenticate",      httpd_m_authenticate },
    { "forceAuthenticate", httpd_m_force_authenticate },
    { "redirect",          httpd_m_redirect },
    { "relativeRedirect",  httpd_m_relative_redirect },
    { "readLine",          httpd_m_read_line },
    { "sendFile",          httpd_m_send_file },
    { "saveToFile",        httpd_m_save_to_file },
    { "getVar",            httpd_m_get_var },
    { "setResponse",       httpd_m_set_response },
    { "addHeader",         httpd_m_add_header },
    { nullptr,             nullptr },
};

const csp_module cspm_httpd = {
    .name    = "httpd",
    .init    = cspm_httpd_init,
    .getvar  = httpd_getvar,
    .setvar  = httpd_setvar,
    .methods = cspm_httpd_methods,
};

static char content_length_text[CSPM_NUMBER_SIZE];
static char charset_lang[CSPM_LANG_SIZE];                   /* "" until the first lookup */
static char charset_text[CSPM_CHARSET_SIZE] = "iso-8859-1";

static int cspm_httpd_init(void)
{
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Variables and the charset
 */

/* The request's texts that pages read as they are. */
static const struct {
    const char *name;
    size_t      offset;     /* of the text in httpd_request */
} request_texts[] = {
    { "contentType",  offsetof(httpd_request, contentType) },
    { "host",         offsetof(httpd_request, host) },
    { "userAgent",    offsetof(httpd_request, userAgent) },
    { "requestPath",  offsetof(httpd_request, requestPath) },
    { "authUser",     offsetof(httpd_request, authUser) },
    { "authPassword", offsetof(httpd_request, authPassword) },
};

static const char *httpd_getvar(csp_page *page, const char *name)
{
    httpd_server *s = page->server;
    if (!s)
        return nullptr;
    for (const auto &t : request_texts)
        if (strcmp(name, t.name) == 0)
            return reinterpret_cast<const char *>(&s->request) + t.offset;
    if (strcmp(name, "requestMethod") == 0) {
        if (s->request.requestMethod == HTTPD_METHOD_GET)
            return "GET";
        return s->request.requestMethod == HTTPD_METHOD_POST ? "POST" : nullptr;
    }
    if (strcmp(name, "contentLength") == 0) {
        snprintf(content_length_text, sizeof content_length_text, "%d", s->request.contentLength);
        return content_length_text;
    }
    if (strcmp(name, "clientAddr") == 0)
        return s->clientAddr;
    if (strcmp(name, "charset") == 0)
        return httpd_charset();
    return nullptr;
}

/* Only the response's type can be set; other names are ignored, so a page cannot forge the
 * request it answers. */
static int httpd_setvar(csp_page *page, const char *name, const char *value)
{
    if (strcmp(name, "contentType") != 0 || !page->server)
        return 0;
    fprintf(stderr, "set contentType to: %s\n", _httpd_logText(value).c_str());
    if (httpdHeaderTextOk(page->server, "content type", value) < 0)
        return -1;
    snprintf(page->server->response.replyType, sizeof page->server->response.replyType, "%s",
             value);
    return 0;
}

/* The character set of the configured language: the first line of its HTTP_CHARSET file, or
 * the built-in choice.  Looked up again only when LANG has changed since the last time. */
static const char *httpd_charset(void)
{
    const char *lang = getsyscfg("LANG");
    if (!lang || strncmp(lang, charset_lang, sizeof charset_lang) == 0)
        return charset_text;
    snprintf(charset_lang, sizeof charset_lang, "%s", lang);

    char rel[CSPM_CHARSET_PATH];
    snprintf(rel, sizeof rel, "/usr/share/locale/%s/HTTP_CHARSET", lang);
    FILE *f = fopen(devpath(rel).c_str(), "r");
    if (!f) {
        const char *builtin = strcmp(lang, "zh_CN") == 0 ? "gb2312"
                              : strcmp(lang, "zh_TW") == 0 ? "big5" : "iso-8859-1";
        snprintf(charset_text, sizeof charset_text, "%s", builtin);
        return charset_text;
    }
    char line[CSPM_CHARSET_LINE];
    if (!fgets(line, sizeof line, f))
        line[0] = '\0';
    fclose(f);
    size_t n = strlen(line);
    while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1])))
        line[--n] = '\0';
    snprintf(charset_text, sizeof charset_text, "%s", line);
    return charset_text;
}

/* ---------------------------------------------------------------------------------------------
 * Authentication and redirects
 */

/* With credentials the page compares authUser and authPassword itself; without, the challenge
 * has gone out and the page ends. */
static int httpd_m_authenticate(csp_page *page, char **args)
{
    if (!page->server)
        return -1;
    return httpdAuthenticate(page->server, args[0] ? args[0] : "Login") == 1 ? 0 : 1;
}

static int httpd_m_force_authenticate(csp_page *page, char **args)
{
    if (!page->server)
        return -1;
    httpdForceAuthenticate(page->server, args[0] ? args[0] : "Login");
    return 1;
}

/* line is the whole "Location: <url>" header.  Ends the page: 1; -1 when the header was
 * refused (a line break in the target), and then nothing is sent. */
static int send_redirect(httpd_server *s, const char *line)
{
    if (httpdAddHeader(s, line) < 0)
        return -1;
    std::string url = httpdHtmlText(line + strlen("Location: "));
    httpdSetResponse(s, "303 See Other\n");
    httpdPrintf(s, "<HTML>\n<HEAD>\n");
    httpdPrintf(s, "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=%s\">\n", url.c_str());
    httpdPrintf(s, "</HEAD>\n");
    httpdPrintf(s, "<BODY><a href=\"%s\">Click here</a></BODY>\n", url.c_str());
    httpdPrintf(s, "</HTML>\n");
    return 1;
}

static int httpd_m_redirect(csp_page *page, char **args)
{
    if (!args[0] || !page->server)
        return -1;
    char line[CSPM_LOCATION_SIZE];
    snprintf(line, sizeof line, "Location: %s", args[0]);
    return send_redirect(page->server, line);
}

/* The target is taken relative to the directory of the request path. */
static int httpd_m_relative_redirect(csp_page *page, char **args)
{
    if (!args[0] || !page->server)
        return -1;
    httpd_request *r = &page->server->request;
    const char *slash = strrchr(r->requestPath, '/');
    int dir_len = slash ? static_cast<int>(slash - r->requestPath) + 1 : 0;
    std::string text = std::string("Location: http://") + r->host
                       + std::string(r->requestPath, static_cast<size_t>(dir_len)) + args[0];
    char line[CSPM_LOCATION_SIZE];
    copy_cut(line, sizeof line, text.data(), text.size());
    fprintf(stderr, "relative redirect: %s\n", _httpd_logText(line).c_str());
    return send_redirect(page->server, line);
}

/* ---------------------------------------------------------------------------------------------
 * The request body
 */

/* Refills the input buffer with the next bytes of the body.  1, or 0 when the body has ended
 * or the client went silent (both reported). */
static int body_fill(httpd_server *s)
{
    httpd_request *r = &s->request;
    if (r->bodyRemain <= 0) {
        fprintf(stderr, "_httpd_net_read() error: contentRemain=%d\n", r->bodyRemain);
        return 0;
    }
    int want = r->bodyRemain < HTTPD_IN_BUF_SIZE ? r->bodyRemain : HTTPD_IN_BUF_SIZE;
    int n = _httpd_net_read(s->clientFd, s->inBuf, want);
    if (n < 1) {
        fprintf(stderr, "_httpd_net_read() error: %d\n", n);
        return 0;
    }
    s->inBuf[n] = '\0';
    s->inPos = s->inBuf;
    s->inCount = n;
    r->bodyRemain -= n;
    return 1;
}

static int body_getc(httpd_server *s, char *c)
{
    if (s->inCount <= 0 && !body_fill(s))
        return 0;
    *c = *s->inPos++;
    s->inCount--;
    return 1;
}

/* One line of at most size - 1 bytes, without its line feed and carriage returns.  The count
 * kept, or -1 when the body ended before a byte was kept. */
static int body_line(httpd_server *s, char *buf, int size)
{
    int n = 0;
    char c;
    while (n < size - 1) {
        if (!body_getc(s, &c)) {
            if (n == 0) {
                buf[0] = '\0';
                return -1;
            }
            break;
        }
        if (c == '\n')
            break;
        if (c != '\r')
            buf[n++] = c;
    }
    buf[n] = '\0';
    return n;
}

static int httpd_m_read_line(csp_page *page, char **args)
{
    if (!args[0] || !page->server)
        return -1;
    for (char **var = args; *var; var++) {
        char line[CSPM_BODY_LINE];
        if (body_line(page->server, line, sizeof line) < 0)
            return -1;
        csp_setvar(page, *var, line);
    }
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Uploads
 */

/* The setting in bytes; the default when it is unset or no number. */
static long upload_max(void)
{
    const char *text = getsyscfg(CSPM_UPLOAD_MAX_SETTING);
    if (!text || !*text)
        return CSPM_UPLOAD_MAX_DEFAULT;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || *end || v < 0)
        return CSPM_UPLOAD_MAX_DEFAULT;
    return v;
}

/* The boundary of a multipart form: 0, or -1 for another type or a boundary no part line
 * could hold. */
static int get_boundary(const char *type, char *boundary, size_t size)
{
    if (strncasecmp(type, "multipart/form-data", 19) != 0)
        return -1;
    const char *b = strstr(type, "boundary=");
    if (!b)
        return -1;
    b += strlen("boundary=");
    size_t len = strlen(b);
    if (len == 0 || len > CSPM_BOUNDARY_MAX || len >= size)
        return -1;
    memcpy(boundary, b, len + 1);
    return 0;
}

/* The text after the first "name=", past an opening quote, up to a quote, ';' or the end. */
static void part_name(const char *text, char *name, size_t size)
{
    const char *p = strstr(text, "name=");
    name[0] = '\0';
    if (!p)
        return;
    p += strlen("name=");
    if (*p == '"')
        p++;
    copy_cut(name, size, p, strcspn(p, "\";"));
}

/* The first len bytes of src, cut to what dst holds: the part's texts are only reported. */
static void copy_cut(char *dst, size_t size, const char *src, size_t len)
{
    if (len > size - 1)
        len = size - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

/* Passes over the body up to the first boundary line and reads the part's header lines up to
 * the empty one.  0, or -1 when the body ends first (reported). */
static int read_part_head(httpd_server *s, const char *boundary, upload_part *part)
{
    char line[CSPM_PART_LINE];
    for (;;) {
        if (body_line(s, line, sizeof line) < 0) {
            fputs("readline failed!\n", stderr);
            return -1;
        }
        fprintf(stderr, "readline: \"%s\"\n", _httpd_logText(line).c_str());
        if (strstr(line, boundary))
            break;
    }
    for (;;) {
        if (body_line(s, line, sizeof line) < 0) {
            fputs("readline failed 2!\n", stderr);
            return -1;
        }
        if (line[0] == '\0')
            return 0;
        if (strncasecmp(line, "Content-Type: ", 14) == 0)
            copy_cut(part->type, sizeof part->type, line + 14, strlen(line + 14));
        else if (strncasecmp(line, "Content-Transfer-Encoding: ", 27) == 0)
            copy_cut(part->encoding, sizeof part->encoding, line + 27, strlen(line + 27));
        else if (strncasecmp(line, "Content-Disposition: ", 21) == 0)
            part_name(line + 21, part->name, sizeof part->name);
    }
}

/* Whether the carriage return just taken starts the delimiter: a line feed, "--" and the
 * boundary.  The buffer is topped up first when it holds less than that and the body has
 * more.  1 yes, 0 no, -1 when the client sent nothing more (reported). */
static int at_delimiter(httpd_server *s, const char *boundary, size_t blen)
{
    size_t need = 3 + blen;                        /* below HTTPD_IN_BUF_SIZE: room is left */
    while (static_cast<size_t>(s->inCount) < need && s->request.bodyRemain > 0) {
        memmove(s->inBuf, s->inPos, static_cast<size_t>(s->inCount));
        s->inPos = s->inBuf;
        int room = HTTPD_IN_BUF_SIZE - s->inCount;
        int want = s->request.bodyRemain < room ? s->request.bodyRemain : room;
        int n = _httpd_net_read(s->clientFd, s->inBuf + s->inCount, want);
        if (n < 1) {
            fputs("net read failed #2!\n", stderr);
            return -1;
        }
        s->inCount += n;
        s->inBuf[s->inCount] = '\0';
        s->request.bodyRemain -= n;
    }
    if (static_cast<size_t>(s->inCount) < need)
        return 0;
    const char *p = s->inPos;
    return p[0] == '\n' && p[1] == '-' && p[2] == '-' && memcmp(p + 3, boundary, blen) == 0;
}

static int write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

/* Copies the part's data to fd in blocks, up to the delimiter.  0 when the delimiter came,
 * -1 when the body ended first or a write failed (reported). */
static int copy_part(httpd_server *s, const char *boundary, int fd, long long *saved)
{
    char block[CSPM_COPY_BLOCK];
    size_t n = 0, blen = strlen(boundary);
    for (;;) {
        char c;
        if (!body_getc(s, &c)) {
            fputs("net read failed!\n", stderr);
            return -1;
        }
        if (c == '\r') {
            int end = at_delimiter(s, boundary, blen);
            if (end < 0)
                return -1;
            if (end)
                break;
        }
        block[n++] = c;
        if (n == sizeof block) {
            if (write_all(fd, block, n) < 0) {
                fprintf(stderr, "write() error: %m\n");
                return -1;
            }
            *saved += static_cast<long long>(n);
            n = 0;
        }
    }
    if (n > 0 && write_all(fd, block, n) < 0) {
        fprintf(stderr, "write() error: %m\n");
        return -1;
    }
    *saved += static_cast<long long>(n);
    return 0;
}

/* A temporary file beside path, with the permissions a new file of the process gets. */
static int create_temporary(const char *path, std::string *tmp)
{
    *tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp->data());
    if (fd < 0)
        return -1;
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0644 & ~mask);
    return fd;
}

/* Saves the data of the body's first part.  0 when it ended at its boundary and the file is
 * in place; -1 otherwise, the target then left as it was. */
static int httpd_m_save_to_file(csp_page *page, char **args)
{
    httpd_server *s = page->server;
    if (!args[0] || !s)
        return -1;
    const char *path = args[0];
    long max = upload_max();
    if (s->request.contentLength > max) {
        fprintf(stderr, "upload refused: %d bytes, the limit is %ld\n", s->request.contentLength,
                max);
        if (s->response.headSent)
            return -1;                              /* the page has answered: it cannot change */
        httpdSetResponse(s, "413 Request Entity Too Large\n");
        httpdPrintf(s, "<HTML><HEAD><TITLE>413 Request Entity Too Large</TITLE></HEAD>\n"
                       "<BODY><H1>The upload is larger than %ld bytes!</H1>\n</BODY></HTML>\n",
                    max);
        return 1;                                   /* the answer ends the page */
    }
    std::string tmp;
    int fd = create_temporary(path, &tmp);
    if (fd < 0) {
        fprintf(stderr, "cannot open/create file %s: %m\n", path);
        return -1;
    }

    char boundary[CSPM_PART_LINE];
    upload_part part{};
    long long saved = 0;
    int rc = -1;
    if (get_boundary(s->request.contentType, boundary, sizeof boundary) < 0) {
        fputs("get boundary failed!\n", stderr);
    } else {
        fprintf(stderr, "boundary: \"%s\"\n", _httpd_logText(boundary).c_str());
        if (read_part_head(s, boundary, &part) < 0) {
            fputs("get part failed!\n", stderr);
        } else {
            fprintf(stderr, "get part: name=%s content-type=%s encoding=%s\n",
                    _httpd_logText(part.name).c_str(), _httpd_logText(part.type).c_str(),
                    _httpd_logText(part.encoding).c_str());
            rc = copy_part(s, boundary, fd, &saved);
        }
    }
    if (rc == 0 && fsync(fd) < 0) {
        fprintf(stderr, "fsync %s: %m\n", tmp.c_str());
        rc = -1;
    }
    close(fd);
    if (rc == 0 && rename(tmp.c_str(), path) < 0) {
        fprintf(stderr, "rename %s to %s: %m\n", tmp.c_str(), path);
        rc = -1;
    }
    if (rc < 0) {
        unlink(tmp.c_str());
        return -1;
    }
    fprintf(stderr, "saved %lld bytes of \"%s\" to %s\n", saved, _httpd_logText(part.name).c_str(),
            path);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * sendFile
 */

/* The last read's result: 0 at the end of the file, negative after a read error, the size of
 * the block that could not be sent after a send error (the page then goes on). */
static int httpd_m_send_file(csp_page *page, char **args)
{
    httpd_server *s = page->server;
    if (!args[0] || !s)
        return -1;
    int fd = open(args[0], O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "cannot open file %s: %m\n", args[0]);
        return -1;
    }
    char buf[CSPM_COPY_BLOCK];
    ssize_t n;
    for (;;) {
        n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(stderr, "read() error: %m\n");
            break;
        }
        if (n == 0)
            break;
        /* a write cut short goes on with the rest: a dropped piece would corrupt the file */
        ssize_t done = 0;
        while (done < n) {
            int w = _httpd_net_write(s->clientFd, buf + done, static_cast<int>(n - done));
            if (w <= 0)
                break;
            done += w;
        }
        if (done < n) {
            fprintf(stderr, "send() error: %m\n");
            break;
        }
    }
    close(fd);
    return static_cast<int>(n);
}

/* ---------------------------------------------------------------------------------------------
 * Request variables, status and headers
 */

static int httpd_m_get_var(csp_page *page, char **args)
{
    if (!args[0] || !page->server)
        return -1;
    httpd_var *v = httpdGetVariableByName(page->server, args[0]);
    if (!v)
        return 0;
    if (args[1])
        csp_setvar(page, args[1], v->value);
    else
        httpdPrintf(page->server, "%s", v->value);
    return 0;
}

static int httpd_m_set_response(csp_page *page, char **args)
{
    if (!args[0] || !page->server)
        return -1;
    return httpdSetResponse(page->server, args[0]);
}

static int httpd_m_add_header(csp_page *page, char **args)
{
    if (!args[0] || !page->server)
        return -1;
    return httpdAddHeader(page->server, args[0]);
}
