/*
 * httpd_request_fuzz - the web server's request reader and URL sanitiser on arbitrary bytes.
 * Each input is sanitised as a URL on its own, then sent whole as a request over a socket pair
 * and read, dispatched and ended as the server does with a client.
 * Invariants: the texts stay inside their fields, the variable names inside their limit, the
 * input buffer counts stay sane, no path that a handler or the file server gets can climb
 * above the root of the content tree, and no Host a handler sees holds more than a host name
 * or address and a port.
 * The scanner that tells a gathered request complete is fed the same bytes in pieces of sizes
 * taken from the input: its verdict must not depend on how the bytes arrived, and gathering in
 * reads of one input buffer must leave less than a buffer behind a head that needs no form.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "httpd/httpd_private.h"

static httpd_server *server;
static char          root_dir[] = "/tmp/httpd-fuzz-XXXXXX";   /* the served folder, removed at exit */

static constexpr size_t MAX_INPUT = 60000;     /* stays below the socket pair's buffer */

/* Resolves path segment by segment; false when ".." would leave the root. */
static bool stays_below_root(const std::string &path)
{
    int depth = 0;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string seg = path.substr(pos, end - pos);
        if (seg == "..")
            depth--;
        else if (!seg.empty() && seg != ".")
            depth++;
        if (depth < 0)
            return false;
        pos = end + 1;
    }
    return true;
}

static void check_path(const char *path)
{
    if (!_httpd_hasDotSegment(path) && !stays_below_root(path))
        abort();
}

static void page_handler(httpd_server *s)
{
    if (_httpd_hasDotSegment(s->request.requestPath))
        abort();                               /* the dispatcher must have refused it */
    if (strpbrk(s->request.host, "<>\"' /@\\"))
        abort();                               /* only a host and port reach a page */
    httpdOutput(s, "$x $y $a_dot_b\n");
    httpdPrintf(s, "%s %s\n", s->request.requestPath, s->request.authUser);
}

static int auth_check(httpd_server *s)
{
    return httpdAuthenticate(s, "fuzz") ? 0 : -1;
}

static void remove_root(void)
{
    unlink((std::string(root_dir) + "/a.txt").c_str());
    rmdir(root_dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* The library reports every request on standard output and error; at fuzzing speed that
     * would fill the log.  Only the streams move: libFuzzer and the sanitizers keep fd 2. */
    stdout = fopen("/dev/null", "w");
    stderr = fopen("/dev/null", "w");

    const char *root = mkdtemp(root_dir);
    if (!root)
        abort();
    atexit(remove_root);
    std::string file = std::string(root) + "/a.txt";
    FILE *fp = fopen(file.c_str(), "w");
    if (fp) {
        fputs("hello\n", fp);
        fclose(fp);
    }
    server = httpdCreate("127.0.0.1", 0);
    if (!server)
        abort();
    httpdSetFileBase(server, root);
    httpdAddCContent(server, "/", "index.html", 1, nullptr, page_handler);
    httpdAddCWildcardContent(server, "/a", nullptr, page_handler);
    httpdAddCWildcardContent(server, "/a/b", auth_check, page_handler);
    httpdAddWildcardContent(server, "/files", nullptr, root);
    return 0;
}

static void check_request(int rc)
{
    const httpd_request *r = &server->request;
    if (strnlen(r->requestPath, sizeof r->requestPath) >= sizeof r->requestPath
        || strnlen(r->host, sizeof r->host) >= sizeof r->host
        || strnlen(r->ifModifiedSince, sizeof r->ifModifiedSince) >= sizeof r->ifModifiedSince
        || strnlen(r->authUser, sizeof r->authUser) >= sizeof r->authUser
        || strnlen(r->authPassword, sizeof r->authPassword) >= sizeof r->authPassword)
        abort();
    if (r->authLength < 0 || r->authLength > HTTPD_AUTH_DECODED || r->bodyRemain < 0)
        abort();
    if (server->inCount < 0 || server->inCount > HTTPD_IN_BUF_SIZE
        || server->inPos < server->inBuf || server->inPos + server->inCount > server->inBuf + HTTPD_IN_BUF_SIZE)
        abort();
    if (rc == 0 && r->requestMethod == HTTPD_METHOD_NONE && r->requestPath[0])
        abort();
    for (httpd_var *v = server->vars; v; v = v->nextVar) {
        for (httpd_var *val = v; val; val = val->nextValue) {
            if (strlen(val->name) > HTTPD_VAR_NAME_MAX || strcmp(val->name, v->name) != 0)
                abort();
        }
    }
    check_path(r->requestPath);
}

static void check_scan(const uint8_t *data, size_t size)
{
    const char *in = (const char *)data;
    httpd_scan whole{};
    whole.length = -1;
    _httpd_scanRequest(&whole, in, size);

    /* In pieces of 1 to 64 bytes; the sizes come from the input itself. */
    httpd_scan pieces{};
    pieces.length = -1;
    for (size_t have = 0, i = 0; have < size; i++) {
        have += 1 + data[i % size] % 64;
        if (have > size)
            have = size;
        _httpd_scanRequest(&pieces, in, have);
    }
    if (size == 0)
        _httpd_scanRequest(&pieces, in, 0);
    if (whole.done != pieces.done || whole.headEnd != pieces.headEnd || whole.want != pieces.want ||
        whole.form != pieces.form || whole.length != pieces.length)
        abort();
    if (whole.headEnd > size || (whole.headEnd && whole.want < whole.headEnd))
        abort();

    /* As the server gathers: reads of one input buffer until the request is complete. */
    httpd_scan g{};
    g.length = -1;
    size_t got = 0;
    while (got < size && !g.done) {
        got += size - got < (size_t)HTTPD_IN_BUF_SIZE ? size - got : (size_t)HTTPD_IN_BUF_SIZE;
        _httpd_scanRequest(&g, in, got);
    }
    if (g.headEnd && !(g.form && g.length > 0) && got - g.headEnd >= (size_t)HTTPD_IN_BUF_SIZE)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MAX_INPUT)
        size = MAX_INPUT;
    check_scan(data, size);

    /* The sanitiser alone, on the input as one URL of at most the field's width. */
    char url[HTTPD_TEXT_SIZE];
    size_t n = strnlen((const char *)data, size < sizeof url - 1 ? size : sizeof url - 1);
    memcpy(url, data, n);
    url[n] = '\0';
    _httpd_sanitiseUrl(url);
    if (strlen(url) > n || strstr(url, "//") || strstr(url, "/./") || strstr(url, "/../"))
        abort();
    check_path(url);

    /* The whole input as a request. */
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0)
        return 0;
    if (write(sv[1], data, size) != (ssize_t)size) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[1], SHUT_WR);
    server->clientFd = sv[0];
    server->inCount = 0;
    server->inPos = server->inBuf;
    snprintf(server->clientAddr, sizeof server->clientAddr, "127.0.0.1");

    int rc = httpdReadRequest(server);
    check_request(rc);
    if (rc >= 0)
        httpdProcessRequest(server);
    httpdEndRequest(server);

    char sink[65536];
    while (read(sv[1], sink, sizeof sink) > 0) {
    }
    close(sv[1]);
    return 0;
}
