/*
 * panod - the display and keypad server.
 * Start-up failures are logged and the loop runs all the same: what did start (the listener,
 * the panel) keeps serving.  SIGTERM and SIGINT end the process cleanly: the handler only wakes
 * the loop through a pipe, and the loop's callback releases everything and exits 0.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "evloop/evloop.h"
#include "server/panod.h"

static int stop_pipe[2] = { -1, -1 };

static void on_signal(int sig)
{
    (void)sig;
    char b = 1;
    ssize_t n = write(stop_pipe[1], &b, 1);   /* a full pipe already holds a wake-up */
    (void)n;
}

static int on_stop(void *data, int mask, int fd)
{
    (void)data;
    (void)mask;
    unregister_sock(fd, nullptr, on_stop);
    panod_shutdown();
    close(stop_pipe[0]);
    close(stop_pipe[1]);
    fflush(stdout);
    exit(0);
}

static int stop_init(void)
{
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        EVLOG(1, "SYS ERROR: pipe: %m");
        return -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return register_sock(stop_pipe[0], EVLOOP_READABLE, nullptr, on_stop);
}

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);    /* the key and cursor logs, line by line */
    signal(SIGCHLD, SIG_IGN);
    app_init(argc, argv, 0, "panod");
    stop_init();
    if (panod_init() < 0)
        EVLOG(4, "UI sever initialize failed!\n");
    app_run();
    return 0;
}
