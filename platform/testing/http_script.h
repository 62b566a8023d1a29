/*
 * http_script - a scripted HTTP server on loopback for tests of HTTP clients: it records each
 * request as it came and answers with canned bytes, so a test can hand a client exactly the
 * responses real servers give (bare line feeds, no reason phrase, chains of redirects, a close
 * in the middle of the head, nothing at all) and check the request byte for byte.
 *
 * It listens on a kernel-given port of the address asked for (127.0.0.1, 127.0.0.2, ...) and
 * serves one connection at a time in a thread of its own, since the client under test blocks
 * the test's thread.  Connection i gets replies[i]; the last reply serves every connection
 * after it (a page that redirects to itself).  A reply is written once the request's head,
 * and as much body as its Content-Length says, have come (or at once, without reading, when
 * read_request is off).
 * Stopping ends the thread and closes every connection still held; the destructor stops.
 */
#pragma once

#include <string>
#include <vector>

#include "testing/proc_harness.h"

struct http_script_reply {
    std::string bytes;                  /* written whole; "" writes nothing */
    bool        read_request = true;    /* false: write and close at once, reading nothing */
    bool        hold = false;           /* true: the connection stays open and silent after
                                           the bytes, until the server stops */
};

struct http_seen_request {
    std::string raw;                    /* every byte the client sent on the connection */
    std::string head;                   /* up to and with the empty line */
    std::string body;
};

struct http_script_state;

struct http_script_server {
    std::string        addr;
    int                port = 0;
    http_script_state *st = nullptr;
    http_script_server() = default;
    ~http_script_server();
    http_script_server(const http_script_server &) = delete;
    http_script_server &operator=(const http_script_server &) = delete;
};

/* Listens on addr (port 0: the kernel's choice, stored in s->port) and starts serving.  0, or
 * -1 when the address cannot be bound. */
int http_script_start(http_script_server *s, const std::string &addr,
                      const std::vector<http_script_reply> &replies);

/* Ends the thread and closes what it holds.  Harmless twice. */
void http_script_stop(http_script_server *s);

/* The requests seen so far, one per connection, oldest first. */
std::vector<http_seen_request> http_script_requests(const http_script_server *s);

/* Connections accepted so far. */
size_t http_script_connections(const http_script_server *s);

/* Waits until n requests have been recorded whole.  0, or -1 at the deadline. */
int http_script_wait_requests(const http_script_server *s, size_t n, int timeout_ms = PROC_WAIT_MS);
