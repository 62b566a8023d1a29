/*
 * vopui's input from the display server: the bytes of one connection, read packet by packet
 * and dispatched into a context whose handlers switch tables, send screens and open and close
 * connections of their own, as the phone's screens do.  The packet trace is printed for every
 * packet, so libFuzzer is asked to close the target's output (its own reports still get
 * through).
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "evloop/evloop.h"
#include "uiengine/ui_client.h"
#include "uiengine/ui_client_private.h"

static int on_any(ui_client *ctx, const char *event, const char *data);
static int on_switch(ui_client *ctx, const char *event, const char *data);

static const ui_state_row table_a[] = {
    { ".enter", on_any },          { ".exit", on_any },          { "OnKeyPress", on_any },
    { "OnInput", on_any },         { "OnMenuChoice", on_switch }, { "OnQueuePress", on_switch },
    { "OnHookFlashUp", on_any },   { "OnEnterKeyPress", on_switch },
    { nullptr, nullptr },
};
static const ui_state_row table_b[] = {
    { "OnDotPress", on_switch },   { "OnKeyPress", on_any },     { "OnHookFlashDown", on_switch },
    { nullptr, nullptr },
};

static int backlight(void *, int, int)
{
    return 0;
}

/* Echoes what came as a screen, as an input handler showing the typed text does. */
static int on_any(ui_client *ctx, const char *, const char *data)
{
    if (data)
        ui_client_display(ctx, data);
    return 0;
}

static int on_switch(ui_client *ctx, const char *, const char *data)
{
    bool to_b = ctx->state_table == table_a;
    ui_client_load_state(ctx, to_b ? "B" : "IDLE", to_b ? table_b : table_a, data ? 0 : -1);
    return 0;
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
    app_init(0, nullptr, 0, "vopui");
    ui_client_set_start_bl(backlight, nullptr);
    return 0;
}

static void drain(int fd)
{
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        abort();
    fcntl(sv[0], F_SETFL, O_NONBLOCK);          /* screens sent back never block the target */
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    ui_client ctx;
    ui_client_init(&ctx);
    ctx.display_fd = sv[0];
    ctx.display_fd2 = -1;
    register_sock(sv[0], EVLOOP_READABLE, &ctx, ui_client_sock_callback);
    ui_client_load_state(&ctx, "A", table_a, -1);

    /* What fits is written, read off, and the rest follows, so packets also come in pieces;
     * then end of stream, which loses the server. */
    size_t sent = 0;
    bool closed = false;
    for (int turns = 0; ctx.display_fd >= 0 && turns < 1000000; turns++) {
        if (sent < size) {
            size_t piece = size - sent < 777 ? size - sent : 777;
            ssize_t n = write(sv[1], data + sent, piece);
            if (n > 0)
                sent += (size_t)n;
        } else if (!closed) {
            shutdown(sv[1], SHUT_WR);
            closed = true;
        }
        pollfd p = { sv[0], POLLIN, 0 };
        if (poll(&p, 1, 0) > 0)
            receive_data(&ctx, sv[0]);
        drain(sv[1]);
    }
    ui_client_close(&ctx);                      /* harmless when already lost */
    close(sv[1]);
    return 0;
}
