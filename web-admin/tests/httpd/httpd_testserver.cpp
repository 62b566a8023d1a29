/*
 * httpd_testserver - a small server on the library for the process-level tests: serves the
 * folder "<root>/files" as static files under "/files", answers "/" and "/index.html", and runs
 * a few built-in pages under "/dyn" that show what the library made of the request.
 * Usage: httpd_testserver -p <port> -r <root> [-h <address>] [-t <request ms>] [-w <write ms>]
 * SIGTERM ends the serving loop; the server is freed and the program leaves with 0, so the leak
 * checker sees everything it still held.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "httpd/httpd.h"

static httpd_server *volatile server;     /* NULL again before it is destroyed */

/* The harness signals the process group and the process, so a second SIGTERM may come while
 * the program is leaving: it must not reach a server that is gone. */
static void on_term(int)
{
    if (httpd_server *s = server)
        httpdStop(s);
}

static void index_page(httpd_server *s)
{
    httpdPrintf(s, "index of %s\n", s->request.host);
}

/* Every variable with all of its values, one "name=value" line each. */
static void vars_page(httpd_server *s)
{
    httpdSetResponse(s, "200 OK");
    for (httpd_var *v = s->vars; v; v = v->nextVar) {
        for (httpd_var *val = v; val; val = val->nextValue)
            httpdPrintf(s, "%s=%s\n", v->name, val->value);
    }
}

static void auth_page(httpd_server *s)
{
    if (httpdAuthenticate(s, "Phone") == 1)
        httpdPrintf(s, "user=%s password=%s\n", s->request.authUser, s->request.authPassword);
}

static void request_page(httpd_server *s)
{
    httpd_request *r = &s->request;
    httpdAddHeader(s, "Cache-Control: no-cache");
    httpdPrintf(s, "method=%s\npath=%s\ntype=%s\nlength=%d\nremain=%d\nbuffered=%d\nclient=%s\n",
                httpdRequestMethodName(s), r->requestPath, r->contentType, r->contentLength,
                r->bodyRemain, s->inCount, s->clientAddr);
}

static void dyn_page(httpd_server *s)
{
    const char *file = strrchr(s->request.requestPath, '/') + 1;
    if (strcmp(file, "vars") == 0)
        vars_page(s);
    else if (strcmp(file, "auth") == 0)
        auth_page(s);
    else if (strcmp(file, "request") == 0)
        request_page(s);
    else
        _httpd_send404(s);
}

int main(int argc, char **argv)
{
    const char *addr = nullptr, *root = ".";
    int port = 80, opt, request_ms = 0, write_ms = 0;
    while ((opt = getopt(argc, argv, "h:p:r:t:w:")) != -1) {
        switch (opt) {
        case 'h': addr = optarg; break;
        case 'p': port = atoi(optarg); break;
        case 'r': root = optarg; break;
        case 't': request_ms = atoi(optarg); break;
        case 'w': write_ms = atoi(optarg); break;
        default:
            fprintf(stderr, "usage: httpd_testserver -p <port> -r <root> [-h <address>] "
                            "[-t <request ms>] [-w <write ms>]\n");
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (chdir(root) < 0) {
        perror(root);
        return 1;
    }
    httpd_server *s = httpdCreate(addr, port);
    server = s;
    if (!s) {
        perror("Can't create server");
        return 1;
    }
    httpdSetTimeouts(s, request_ms, write_ms);
    struct sigaction sa{};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    httpdSetAccessLog(s, stderr);
    httpdSetErrorLog(s, stderr);
    char cwd[1024];
    httpdSetFileBase(s, getcwd(cwd, sizeof cwd) ? cwd : root);
    httpdAddCContent(s, "/", "index.html", 1, nullptr, index_page);
    httpdAddWildcardContent(s, "/files", nullptr, "files");
    httpdAddCWildcardContent(s, "/dyn", nullptr, dyn_page);

    while (!s->stopRequested) {
        int rc = httpdGetConnection(s, nullptr);
        if (rc == 0) {
            fprintf(stderr, "False Alarm ... \n");
            continue;
        }
        if (rc < 0) {
            if (!s->stopRequested)
                fprintf(stderr, "Error ... \n");
            continue;
        }
        if (httpdReadRequest(s) >= 0) {
            fprintf(stderr, "httpdProcessRequest: %s\n", s->request.requestPath);
            httpdProcessRequest(s);
        }
        httpdEndRequest(s);
        fflush(stdout);
    }
    server = nullptr;
    httpdDestroy(s);
    return 0;
}
