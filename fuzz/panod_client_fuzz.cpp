/*
 * panod's client input: the bytes of one connection, read and run as commands by the server,
 * then the same bytes drawn as screen markup and as a menu.  The server runs whole, on the
 * panel stand-in kept to memory, in a private device root made at start.
 * The server logs and prints a line for many commands; at fuzzing speed that is gigabytes, so
 * libFuzzer is asked to close the target's output (its own reports still get through).
 */
#include <cstdint>
#include <cstdlib>
#include <ftw.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "draw/screen.h"
#include "evloop/evloop.h"
#include "panel/panel.h"
#include "server/panod.h"

static char root[] = "/tmp/panod-fuzz-XXXXXX";

/* The private device root goes when the run ends. */
static void remove_root(void)
{
    nftw(root, [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char quiet[] = "-close_fd_mask=3";
    args.assign(*argv, *argv + *argc);
    args.push_back(quiet);
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();

    if (!mkdtemp(root))
        abort();
    setenv("DEVICE_ROOT", root, 1);
    atexit(remove_root);
    mkdir((std::string(root) + "/tmp").c_str(), 0755);
    panel_host_set_pictures(0);
    panel_host_set_trace(0);
    app_init(0, nullptr, 0, "panod");
    panod_init();
    return 0;
}

/* Runs the connection until the server has read everything and closed it. */
static void run_connection(panod_server *s, const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        abort();
    panod_new_connection(s, sv[0]);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(sv[1], data + sent, size - sent);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    shutdown(sv[1], SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 100000 && s->shown; i++) {
        app_run_once(0);
        while (read(sv[1], sink, sizeof sink) > 0) {
        }
    }
    if (s->shown)
        uiconn_close(s->shown);
    close(sv[1]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    panod_server *s = panod_get_server();
    if (!s || size > 16384)
        return 0;
    screen.strip_height = 0;
    screen.vol_level = -1;
    run_connection(s, data, size);

    std::string text(reinterpret_cast<const char *>(data), size);   /* a NUL ends it early */
    show_string(text.c_str(), text.size() > 4 ? text.c_str() + 4 : nullptr, size & 1);
    draw_menu(text.c_str(), size & 2 ? "extra" : nullptr);
    return 0;
}
