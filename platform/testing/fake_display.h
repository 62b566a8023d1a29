/*
 * fake_display - a display server for tests of panod's clients: it listens where panod does,
 * records every packet each connection sends, and sends the events panod would ('K' keys, 'C'
 * menu choices, 'I' typed input, '$' hook flashes) or any bytes at all.
 *
 * It runs in the test's own thread and reads only when asked (fake_display_poll and the waits),
 * so a test reads as a timeline: the client sends, the test polls and looks; the test injects,
 * the client's loop runs and its handlers see it.  A client's writes are in the socket once
 * its sender returns, so a wait for them needs no pacing; every wait has a deadline.
 * Connections are numbered in the order they were accepted, from 0; a closed one keeps its
 * number and its packets.
 */
#pragma once

#include <string>
#include <vector>

#include "testing/proc_harness.h"

struct display_packet {
    char        type;
    std::string payload;
    std::string text() const;              /* as on the wire: "T0005hello" */
};

struct fake_display_conn {
    int                         fd = -1;       /* -1 once closed, by either side */
    bool                        closed_by_client = false;
    std::string                 raw;           /* bytes not yet a whole packet */
    bool                        broken = false;   /* a length that is no four digits came: what
                                                     follows stays in raw */
    std::vector<display_packet> packets;       /* oldest first */
};

struct fake_display {
    int                            listen_fd = -1;
    std::string                    path;
    std::vector<fake_display_conn> conns;
    fake_display() = default;
    ~fake_display();
    fake_display(const fake_display &) = delete;
    fake_display &operator=(const fake_display &) = delete;
};

/* Listens on the host path (a file there is replaced).  0, or -1. */
int fake_display_listen(fake_display *d, const std::string &host_path);

/* Accepts waiting connections and reads what every open one has sent, waiting up to
 * timeout_ms for something to happen when nothing is there yet.  The number of new packets and
 * connections, or -1 on a failure. */
int fake_display_poll(fake_display *d, int timeout_ms);

/* Waits until n connections have been accepted.  0, or -1 at the deadline. */
int fake_display_wait_conns(fake_display *d, size_t n, int timeout_ms = PROC_WAIT_MS);

/* Waits until connection conn has sent n packets in all.  0, or -1 at the deadline. */
int fake_display_wait_packets(fake_display *d, size_t conn, size_t n, int timeout_ms = PROC_WAIT_MS);

/* Waits until the client has closed connection conn.  0, or -1 at the deadline. */
int fake_display_wait_closed(fake_display *d, size_t conn, int timeout_ms = PROC_WAIT_MS);

/* Sends a packet of the given type; "K" with a key byte, "C" with a line number, "I" with a
 * typed text, "$" with "U" or "D".  0, or -1 when the connection is closed or the write fails. */
int fake_display_send(fake_display *d, size_t conn, char type, const std::string &payload);

/* Sends bytes as they are (half packets, bad lengths).  0 or -1. */
int fake_display_send_raw(fake_display *d, size_t conn, const std::string &bytes);

/* Closes connection conn from the server's side, as panod does when it drops a client. */
void fake_display_close(fake_display *d, size_t conn);

/* The packets of connection conn from index `from` on, each as on the wire. */
std::vector<std::string> fake_display_texts(const fake_display *d, size_t conn, size_t from = 0);

/* Everything recorded, one line per packet ("#0 T0005hello", bytes below 0x20 as \xNN), for
 * failure messages. */
std::string fake_display_dump(const fake_display *d);
