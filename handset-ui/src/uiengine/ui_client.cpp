/*
 * ui_client - contexts, their connections to panod, and the state engine.
 * Loading a state runs in a fixed order that handlers rely on: the old table's ".exit" first
 * (it still sees the old state), the timer stopped before the switch (an expiry can never
 * reach the new table early), the panel word, and the new table's ".enter" last, whose result
 * is the load's.  A context whose connection failed has no timer: its states simply never
 * time out.
 */
#include "uiengine/ui_client.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "uiengine/ui_client_private.h"

static int  connect_display(ui_client *ctx, const char *func);
static void drop_connection(ui_client *ctx, int fd);

int ui_client_init(ui_client *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    return 0;
}

/* ---- connections --------------------------------------------------------------------------- */

/* A new connection, watched with ctx as its data.  The descriptor, or -1 (logged). */
static int connect_display(ui_client *ctx, const char *func)
{
    int fd = unix_connect(-1, UI_PANOD_SOCKET);
    if (fd < 0) {
        __debug_log(2, func, "uicli", __LINE__, "FAILED");
        return -1;
    }
    ui_client_rx_forget(fd);        /* nothing of an earlier connection of that number is ours */
    if (register_sock(fd, EVLOOP_READABLE, ctx, ui_client_sock_callback) < 0) {
        __debug_log(2, func, "uicli", __LINE__, "FAILED");
        close(fd);
        return -1;
    }
    return fd;
}

int ui_client_open(ui_client *ctx)
{
    int fd = connect_display(ctx, __func__);
    if (fd < 0)
        return -1;
    ctx->display_fd = fd;
    ctx->state_timer = create_timer(0, ctx, ui_client_timeout);
    return 0;
}

int ui_client_open2(ui_client *ctx)
{
    int fd = connect_display(ctx, __func__);
    if (fd < 0)
        return -1;
    ctx->display_fd = fd;
    return 0;
}

int ui_client_open3(ui_client *ctx)
{
    int fd = connect_display(ctx, __func__);
    if (fd < 0)
        return -1;
    ctx->display_fd2 = fd;
    return 0;
}

/* Closes fd only when it is this context's registered connection: a header that was zeroed
 * and never opened holds 0, and closing that would take the program's standard input. */
static void drop_connection(ui_client *ctx, int fd)
{
    if (fd < 0 || unregister_sock(fd, ctx, ui_client_sock_callback) < 0)
        return;
    ui_client_rx_forget(fd);
    close(fd);
}

void ui_client_close(ui_client *ctx)
{
    if (ctx->state_timer) {
        destroy_timer(ctx->state_timer);
        ctx->state_timer = nullptr;
    }
    ctx->state_table = nullptr;
    ctx->state_name = nullptr;
    drop_connection(ctx, ctx->display_fd);
    ctx->display_fd = -1;
}

void ui_client_close2(ui_client *ctx)
{
    drop_connection(ctx, ctx->display_fd);
    ctx->display_fd = -1;
}

void ui_client_close3(ui_client *ctx)
{
    drop_connection(ctx, ctx->display_fd2);
    ctx->display_fd2 = -1;
}

void ui_client_lost_server(ui_client *ctx, int fd)
{
    __debug_log(4, __func__, "uicli", __LINE__, "display server closed connection %d", fd);
    drop_connection(ctx, fd);
    if (ctx->display_fd == fd)
        ctx->display_fd = -1;
    if (ctx->display_fd2 == fd)
        ctx->display_fd2 = -1;
}

/* ---- the state engine ---------------------------------------------------------------------- */

int ui_client_load_state(ui_client *ctx, const char *name, const ui_state_row *table, int timeout)
{
    ui_client_emit_event(ctx, ".exit", "exit");
    stop_timer(ctx->state_timer);
    ctx->state_table = table;
    ctx->state_name = name;
    if (timeout >= 0 && ctx->state_timer) {
        /* Seconds to milliseconds; past 24 days the product would not fit, so it is held at
         * the longest interval there is. */
        int ms = timeout > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : timeout * 1000;
        set_timer_interval(ctx->state_timer, ms);
        start_timer(ctx->state_timer, 1);
    }
    ui_client_lock_oled(ctx, name && strcmp(name, "IDLE") == 0 ? "unlock" : "lock");
    fprintf(stderr, "%s():%d: ui client load state: %s\n", __func__, __LINE__,
            name ? name : "(null)");
    return ui_client_emit_event(ctx, ".enter", "enter");
}

int ui_client_emit_event(ui_client *ctx, const char *event, const char *data)
{
    if (!ctx->state_table || !event)
        return -1;
    for (const ui_state_row *row = ctx->state_table; row->event; row++) {
        if (strcmp(row->event, event) != 0)
            continue;
        fprintf(stderr, "%s():%d: ui client emit event: %s\n", __func__, __LINE__, event);
        return row->handler ? row->handler(ctx, event, data) : -1;
    }
    return -1;
}

int ui_client_timeout(void *ctx)
{
    return ui_client_emit_event(static_cast<ui_client *>(ctx), "OnTimedOut", nullptr);
}
