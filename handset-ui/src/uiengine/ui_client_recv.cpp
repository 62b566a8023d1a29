/*
 * ui_client_recv - packets from panod: reading them off a connection and turning them into
 * events.
 * panod writes each event whole, but a stream may hand a packet over in pieces, so what has
 * come of a packet is held per descriptor until the rest arrives; reads never wait and never
 * take more than the packet in hand, so a packet's end is always where the next one starts and
 * a handler that closes or opens connections finds nothing of the next packet read ahead.
 * A length that is no four digits leaves no way to find the next packet: like end of stream,
 * it loses the server, and the connection is dropped rather than watched for ever.
 *
 * The trace of a packet names its type and length; only menu choices and hook flashes, which
 * carry no typed text, show their payload.  Typed input and keys may be unlock codes and
 * passwords, and those are never written anywhere.
 */
#include "uiengine/ui_client.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <vector>

#include "base/nothrow.h"
#include "uiengine/ui_client_private.h"

struct ui_rx {
    int    fd;
    char   head[UI_PACKET_HEAD];                /* type and length digits as they came */
    size_t head_have;
    size_t len;                                 /* payload length, once head_have is 5 */
    size_t have;                                /* payload bytes read (or dropped) */
    char   payload[UI_RX_PAYLOAD_MAX + 1];
};

struct key_row {
    unsigned char key;
    const char   *event;                        /* NULL: no event */
};

static ui_rx  *rx_find(int fd, bool make);
static int     rx_read(ui_client *ctx, int fd, char *to, size_t want);
static int     rx_head_done(ui_rx *rx);
static void    trace_packet(char type, const char *payload, size_t len);
static void    emit_key(ui_client *ctx, const char *payload);

static std::vector<ui_rx> rx_table;             /* one record per descriptor read from */
static ui_start_bl_fn     start_bl_hook;
static void              *start_bl_record;

/* The first payload byte of a 'K' packet, as panod's key map makes it. */
static const key_row key_rows[] = {
    { '#', "OnPoundKeyPress" },     { 'A', "OnEnterKeyUp" },        { 'B', "OnESCKeyPress" },
    { 'C', "OnCancelKeyPress" },    { 'E', "OnMuteKeyPress" },      { 'F', "OnForwardKeyPress" },
    { 'G', "OnRgvolKeyPress" },     { 'L', "OnLockKeyPress" },      { 'M', "OnMenuKeyPress" },
    { 'P', "OnPhonebookKeyPress" }, { 'R', "OnSKeyPress" },         { 'S', "OnEnterKeyPress" },
    { 'V', "OnRCLKeyPress" },       { 'W', "OnDotPress" },          { 'w', "OnDotPress" },
    { 'Y', "OnSTOKeyPress" },       { 'Z', "OnSTOKeyUP" },          { 'a', "OnPAKeyPress" },
    { 'b', "OnESCKeyUp" },          { 'c', "OnConfKeyPress" },      { 'd', "OnUpDownKeyPress" },
    { 'u', "OnUpDownKeyPress" },    { 'f', "OnFlashKeyPress" },     { 'g', "OnKtvolKeyPress" },
    { 'h', "OnHoldKeyPress" },      { 'i', "OnRedialKeyPress" },    { 'l', "OnLRKeyPress" },
    { 'r', "OnLRKeyPress" },        { 'p', "OnPickupPress" },       { 'q', "OnQueuePress" },
    { 's', "OnMessageKeyPress" },   { 't', "OnTransferKeyPress" },  { 'v', "OnVoiceMailKeyPress" },
    { 'y', "OnCodeKeyPress" },      { 'z', "OnFCNKeyPress" },
    { 0xC1, nullptr },              { 0xD2, nullptr },              /* releases of 'A' and 'R' */
};

void ui_client_set_start_bl(ui_start_bl_fn start_bl, void *bl)
{
    start_bl_hook = start_bl;
    start_bl_record = bl;
}

const char *ui_key_event(unsigned char key)
{
    for (const key_row &row : key_rows)
        if (row.key == key)
            return row.event;
    return "OnKeyPress";
}

/* ---- reading ------------------------------------------------------------------------------- */

int ui_client_sock_callback(void *ctx, int mask, int fd)
{
    if (mask & (EVLOOP_READABLE | EVLOOP_ERROR))
        receive_data(static_cast<ui_client *>(ctx), fd);
    return 0;
}

/* The record of fd; with make, a new one when there is none.  NULL when there is none, or no
 * memory for it. */
static ui_rx *rx_find(int fd, bool make)
{
    for (ui_rx &rx : rx_table)
        if (rx.fd == fd)
            return &rx;
    if (!make)
        return nullptr;
    return nothrow_call<ui_rx *>(nullptr, [fd] {
        rx_table.push_back(ui_rx{});
        rx_table.back().fd = fd;
        return &rx_table.back();
    });
}

void ui_client_rx_forget(int fd)
{
    for (size_t i = 0; i < rx_table.size(); i++)
        if (rx_table[i].fd == fd) {
            rx_table.erase(rx_table.begin() + (long)i);
            return;
        }
}

size_t ui_client_pending(int fd)
{
    const ui_rx *rx = rx_find(fd, false);
    return rx ? rx->head_have + rx->have : 0;
}

/* Reads what is there, up to want bytes, without waiting.  The count (0: nothing yet), or -1
 * when the server is lost (already dropped; the record is gone). */
static int rx_read(ui_client *ctx, int fd, char *to, size_t want)
{
    ssize_t n;
    do
        n = recv(fd, to, want, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n < 0)
        __debug_log(1, "receive_data", "uicli", __LINE__, "SYS ERROR: %m");
    if (n <= 0) {
        ui_client_lost_server(ctx, fd);
        return -1;
    }
    return (int)n;
}

/* The length digits, once all four have come: 0, or -1 when they are not four digits. */
static int rx_head_done(ui_rx *rx)
{
    rx->len = 0;
    for (size_t i = 1; i < UI_PACKET_HEAD; i++) {
        if (!isdigit((unsigned char)rx->head[i]))
            return -1;
        rx->len = rx->len * 10 + (size_t)(rx->head[i] - '0');
    }
    return 0;
}

void receive_data(ui_client *ctx, int fd)
{
    ui_rx *rx = rx_find(fd, true);
    if (!rx) {
        __debug_log(2, __func__, "uicli", __LINE__, "FAILED");
        ui_client_lost_server(ctx, fd);
        return;
    }
    if (rx->head_have < UI_PACKET_HEAD) {
        int n = rx_read(ctx, fd, rx->head + rx->head_have, UI_PACKET_HEAD - rx->head_have);
        if (n <= 0)
            return;
        rx->head_have += (size_t)n;
        if (rx->head_have < UI_PACKET_HEAD)
            return;
        if (rx_head_done(rx) < 0) {
            __debug_log(2, __func__, "uicli", __LINE__, "FAILED: packet length \"%.4s\"",
                        rx->head + 1);
            ui_client_lost_server(ctx, fd);
            return;
        }
    }
    while (rx->have < rx->len) {
        char sink[UI_RX_PAYLOAD_MAX + 1];
        size_t want = rx->len - rx->have;
        char *to = rx->len <= UI_RX_PAYLOAD_MAX ? rx->payload + rx->have : sink;
        if (want > sizeof sink)
            want = sizeof sink;
        int n = rx_read(ctx, fd, to, want);
        if (n <= 0)
            return;
        rx->have += (size_t)n;
    }

    /* Whole: taken out of the record before it is dispatched, since a handler may close this
     * connection or open others (and so move or drop the record). */
    char type = rx->head[0];
    size_t len = rx->len;
    char payload[UI_RX_PAYLOAD_MAX + 1];
    if (len <= UI_RX_PAYLOAD_MAX)
        memcpy(payload, rx->payload, len);
    rx->head_have = rx->have = rx->len = 0;
    if (len > UI_RX_PAYLOAD_MAX) {
        __debug_log(2, __func__, "uicli", __LINE__, "FAILED: packet '%c' of %zu bytes dropped",
                    isprint((unsigned char)type) ? type : '?', len);
        return;
    }
    payload[len] = '\0';
    process_ui_cmd(ctx, type, payload, len);
}

/* ---- dispatching --------------------------------------------------------------------------- */

static void trace_packet(char type, const char *payload, size_t len)
{
    char shown = isprint((unsigned char)type) ? type : '?';
    if (type == 'C' || type == '$')
        printf(" buf= [%s];  cmd = [%c] \n", payload, shown);
    else
        printf(" buf= [%zu bytes];  cmd = [%c] \n", len, shown);
}

/* 'q' is two events, each to whatever table is current when it is sent. */
static void emit_key(ui_client *ctx, const char *payload)
{
    unsigned char key = (unsigned char)payload[0];
    const char *event = ui_key_event(key);
    if (!event)
        return;
    if (key == 't')
        __debug_log(3, __func__, "uicli", __LINE__, "CHECK POINT");
    ui_client_emit_event(ctx, event, payload);
    if (key == 'q')
        ui_client_emit_event(ctx, "OnDotPress", payload);
}

void process_ui_cmd(ui_client *ctx, char type, const char *payload, size_t len)
{
    if (len == 0 || payload[0] == '\0')
        return;
    trace_packet(type, payload, len);
    switch (type) {
    case '$':
        ui_client_emit_event(ctx, payload[0] == 'U' ? "OnHookFlashUp" : "OnHookFlashDown", nullptr);
        break;
    case 'C':
        ui_client_emit_event(ctx, "OnMenuChoice", payload);
        break;
    case 'I':
        ui_client_emit_event(ctx, "OnInput", payload);
        break;
    case 'K':
        if (start_bl_hook)
            start_bl_hook(start_bl_record, UI_BACKLIGHT_MS, 0);
        emit_key(ctx, payload);
        break;
    default:
        break;
    }
}
