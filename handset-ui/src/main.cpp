/*
 * vopui - the handset user interface.
 * Start-up stops at the first channel that cannot be opened, and the process then exits 0
 * (the phone's supervisor starts it again).  SIGTERM and SIGINT end it cleanly: the handler
 * only wakes the loop through a pipe, and the loop's callback releases everything and exits
 * 0.  SIGUSR1 logs the heap in use the same way.  SIGHUP does nothing.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "audio/audio.h"
#include "evloop/evloop.h"
#include "vop/vopui.h"

static vopui_struct vopui;
static int wake_pipe[2] = { -1, -1 };

static void on_signal(int sig)
{
    char b = sig == SIGUSR1 ? 'u' : 't';
    ssize_t n = write(wake_pipe[1], &b, 1);   /* a full pipe already holds a wake-up */
    (void)n;
}

static void on_hangup(int sig)
{
    (void)sig;
}

static void release_all(void)
{
    vopui_release(&vopui);
    audio_forget(&vopui.owner);
}

static int on_wake(void *data, int mask, int fd)
{
    (void)data;
    (void)mask;
    char b[16];
    ssize_t n = read(fd, b, sizeof b);
    bool stop = false;
    for (ssize_t i = 0; i < n; i++) {
        if (b[i] == 'u') {
            struct mallinfo2 mi = mallinfo2();
            EVLOG(4, "heap in use: %zu bytes", mi.uordblks + mi.hblkhd);
        } else {
            stop = true;
        }
    }
    if (!stop)
        return 0;
    unregister_sock(fd, nullptr, on_wake);
    release_all();
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    fflush(stdout);
    exit(0);
}

static int wake_init(void)
{
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        EVLOG(1, "SYS ERROR: pipe: %m");
        return -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return register_sock(wake_pipe[0], EVLOOP_READABLE, nullptr, on_wake);
}

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGCHLD, SIG_IGN);
    app_init(argc, argv, 0, "vopui");
    wake_init();
    if (vopui_init(&vopui) < 0) {
        release_all();
        return 0;
    }
    vopui_args(&vopui, argc, argv);
    app_run();
    release_all();
    return 0;
}
