/*
 * httpd_static_server - webadmin's HTTP library serving one directory as static files, the way
 * webadmin's start-up drives it: logs on standard error, the document root as file base, and
 * the serving loop with its "httpdProcessRequest" line.  For bench/httpd-vs-static.sh.
 *   httpd_static_server -r <root> [-p <port>] [-h <address>]
 * Port 0 takes a free one; the port is printed on standard output ("port %d") once listening.
 * SIGTERM ends the loop and frees the server.
 */
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "httpd/httpd.h"

static httpd_server *server;

static void on_term(int)
{
    httpdStop(server);
}

int main(int argc, char **argv)
{
    const char *addr = "127.0.0.1", *root = nullptr;
    int port = 0, opt;
    while ((opt = getopt(argc, argv, "h:p:r:")) != -1) {
        switch (opt) {
        case 'h': addr = optarg; break;
        case 'p': port = atoi(optarg); break;
        case 'r': root = optarg; break;
        default:  root = nullptr; optind = argc; break;
        }
    }
    if (!root) {
        fprintf(stderr, "usage: httpd_static_server -r <root> [-p <port>] [-h <address>]\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    httpd_server *s = server = httpdCreate(addr, port);
    if (!s) {
        perror("Can't create server");
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    httpdSetAccessLog(s, stderr);
    httpdSetErrorLog(s, stderr);
    httpdSetFileBase(s, root);
    httpdAddWildcardContent(s, "/", nullptr, root);

    struct sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(s->listenFd, (struct sockaddr *)&sin, &len);
    printf("port %d\n", ntohs(sin.sin_port));
    fflush(stdout);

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
    }
    httpdDestroy(s);
    return 0;
}
