/*
 * webadmin - the web administration server: reads its command line, settles the web root,
 * registers "/" and the directory rules, then serves one connection after the other.
 * SIGTERM (and SIGINT) end it cleanly: the handler asks the server to stop, which wakes the
 * wait for a connection; the loop finishes the request in hand, releases the server and
 * returns 0.
 */
#include "app/webadmin.h"
#include "csp/csp_module.h"
#include "httpd/httpd.h"
#include "syscfg/syscfg.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static int  start_up(int argc, char **argv, httpd_server **server);
static void serve(httpd_server *server);
static void install_stop_handler(void);
static void on_stop(int sig);
static void usage(void);
static int  read_port(const char *text, int *port);
static int  setting_ms(const char *key);

static volatile sig_atomic_t  stop_requested;     /* also before the server exists */
/* The handler stops it while it is set.  A second SIGTERM can come as the program leaves (a
 * supervisor may signal the process and its group): by then it is NULL again. */
static httpd_server *volatile running_server;

int main(int argc, char **argv)
{
    httpd_server *server = nullptr;
    install_stop_handler();                        /* a stop during start-up is kept too */
    int rc = start_up(argc, argv, &server);
    if (rc != 0)
        return rc;
    running_server = server;
    if (stop_requested)                            /* it came during start-up */
        httpdStop(server);
    serve(server);
    running_server = nullptr;                      /* a later signal must not reach it */
    httpdDestroy(server);
    return 0;
}

static void usage(void)
{
    fprintf(stderr, "usage: [-h <host IP>] [ -p <port >] [-r <document root>]\n");
    fprintf(stderr, "\nHTTPD version %s\n\n", HTTPD_VERSION);
}

/* A port number 0 to 65535: 0 with *port, or 1 (one error) for anything else. */
static int read_port(const char *text, int *port)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < 0 || v > 65535)
        return 1;
    *port = static_cast<int>(v);
    return 0;
}

/* A time-out setting in milliseconds; 0 (the library's default) when unset or no number. */
static int setting_ms(const char *key)
{
    const char *text = getsyscfg(key);
    if (!text)
        return 0;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    return errno || end == text || *end || v <= 0 || v > INT_MAX ? 0 : static_cast<int>(v);
}

/* Everything before the first connection.  0 with *server listening and its content tree
 * complete, or the process's exit status. */
static int start_up(int argc, char **argv, httpd_server **server)
{
    const char *host = nullptr, *root = ".", *index = "index.html", *rules = nullptr;
    int port = 80, opt, errors = 0;

    signal(SIGCHLD, SIG_IGN);      /* children of pages are never waited for */
    signal(SIGPIPE, SIG_IGN);      /* a client that went away fails the write instead */
    opterr = 0;
    while ((opt = getopt(argc, argv, "h:p:r:i:c:")) != -1) {
        switch (opt) {
        case 'h': host = optarg; break;
        case 'p': errors += read_port(optarg, &port); break;
        case 'r': root = optarg; break;
        case 'i': index = optarg; break;
        case 'c': rules = optarg; break;
        default:  errors++; break;
        }
    }
    if (errors) {
        usage();
        return 1;
    }

    if (csp_init() < 0) {
        fprintf(stderr, "csp init failed!\n");
        return -1;
    }
    char real[PATH_MAX];
    if (!realpath(root, real) || chdir(real) < 0 || set_web_root(real) < 0) {
        fprintf(stderr, "web base dir not exist: %s\n", root);
        return -1;
    }
    if (set_default_page(index) < 0) {
        fprintf(stderr, "default page too long: %s\n", index);
        return -1;
    }
    if (const char *lang = getsyscfg("LANG"))
        setlocale(LC_ALL, lang);

    httpd_server *s = httpdCreate(host, port);
    if (!s) {
        perror("Can't create server");
        return 1;
    }
    httpdSetTimeouts(s, 0, setting_ms("WEB_WRITE_TIMEOUT_MS"));
    httpdSetAccessLog(s, stderr);
    httpdSetErrorLog(s, stderr);
    httpdSetFileBase(s, get_web_root());
    httpdAddCContent(s, "/", "index.html", 1, nullptr, index_handler);
    load_httpd_conf(s, get_web_root(), rules);
    *server = s;
    return 0;
}

static void serve(httpd_server *server)
{
    while (!server->stopRequested) {
        int rc = httpdGetConnection(server, nullptr);
        if (rc == 0) {
            fprintf(stderr, "False Alarm ... \n");
            continue;
        }
        if (rc < 0) {
            if (!server->stopRequested)
                fprintf(stderr, "Error ... \n");
            continue;
        }
        if (httpdReadRequest(server) >= 0) {
            fprintf(stderr, "httpdProcessRequest: %s\n",
                    _httpd_logText(server->request.requestPath).c_str());
            httpdProcessRequest(server);
        }
        httpdEndRequest(server);
        fflush(stdout);
    }
}

static void install_stop_handler(void)
{
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sa.sa_flags = SA_RESTART;                      /* a page's reads and writes go on */
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

static void on_stop(int sig)
{
    (void)sig;
    int saved = errno;
    stop_requested = 1;
    if (httpd_server *s = running_server)
        httpdStop(s);                              /* safe in a signal handler */
    errno = saved;
}
