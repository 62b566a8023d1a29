/*
 * ui_client_private - the display client's inner steps, for its own sources, tests and fuzz
 * targets: the socket callback, the packet reader and dispatcher, the key table and the
 * packet builder and writer.
 */
#pragma once

#include <cstddef>

#include "uiengine/ui_client.h"

constexpr size_t UI_PACKET_HEAD = 5;      /* type letter and four digits */

/* The loop's callback for either connection of ctx: reads when the descriptor is readable (or
 * in error, so that a broken connection is seen and dropped).  Returns 0. */
int ui_client_sock_callback(void *ctx, int mask, int fd);

/*
 * Reads what has come of one packet on fd; once it is whole, dispatches it.  A packet can
 * arrive in pieces: the part read so far is kept per descriptor until the rest comes, and at
 * most one packet is taken per call (the loop calls again while bytes wait).  A payload over
 * 255 bytes is read and dropped.  End of stream, a read error, or a length that is no four
 * digits (the stream cannot be followed any further) is the server lost.
 */
void receive_data(ui_client *ctx, int fd);

/* One packet from panod: type, payload and its length.  An empty payload makes no event. */
void process_ui_cmd(ui_client *ctx, char type, const char *payload, size_t len);

/* panod closed fd (or it broke): unregistered and closed; the header's field for it is -1. */
void ui_client_lost_server(ui_client *ctx, int fd);

/* The event of a 'K' packet's key byte; NULL for the release codes that make none. */
const char *ui_key_event(unsigned char key);

/* "<type><4 digits><payload>" and a NUL in a buffer made for this send; *len is 5 + n.  NULL
 * when n is over 8,189 or memory runs out. */
char *ui_client_make_packet(char type, const char *payload, size_t n, size_t *len);

/* One write of the packet on fd, then the buffer is freed.  The count written, or -1. */
int ui_client_write_packet(int fd, char *packet, size_t len);

/* Bytes of a partial packet held for fd (0 when none): for tests. */
size_t ui_client_pending(int fd);

/* Drops what is held for fd: a connection closed by the client itself. */
void ui_client_rx_forget(int fd);
