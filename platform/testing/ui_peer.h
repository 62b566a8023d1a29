/*
 * ui_peer - the handset's end of a voxua line, for process tests: a datagram socket bound
 * where the line sends its texts (a Unix path under the test's device root, or a UDP port on
 * 127.0.0.1), that records every datagram with the time it came, and sends texts the way the
 * handset does (one datagram each, no terminator) to the line's own socket or, like the
 * handset, to whoever sent the last datagram.
 *
 * Waiting is driven by the test: nothing is read between calls, so a test reads as a timeline
 * of "send this, wait for that".  Every wait has a deadline and gives up on its own.  The
 * waits search from a cursor that each match moves past, so the same text can be waited for
 * again; `got` keeps everything for the failure message (ui_peer_dump).
 *
 * Auto-answer: with `auto_answer` set, a datagram that rings ("rg..." in the short dialect,
 * "ci(..." in the older one, a CCP STATE message with "phone-state: RINGING") is answered with
 * "hd" after `answer_after_ms`, as a user lifting the handset would.  With `auto_hangup` set,
 * a datagram that ends the call ("display CALL END" in the short dialect, a CCP STATE with
 * "phone-state: CALL-END") is answered with "hu" at once, as a user putting the handset down
 * when the far end has gone, so the line is idle for the next call.
 */
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

struct ui_datagram {
    int64_t     ms;            /* when it came, ms since the peer was opened */
    std::string data;          /* the bytes as they came (voxua's texts end in a NUL) */
    std::string text;          /* the same without the terminating NUL */
};

struct ui_peer {
    int                      fd = -1;
    std::string              path;                  /* bound Unix path, or "" for UDP */
    int                      port = 0;              /* bound UDP port, or 0 */
    std::vector<ui_datagram> got;                   /* every datagram, oldest first */
    size_t                   cursor = 0;            /* where the next wait starts looking */
    bool                     auto_answer = false;
    int                      answer_after_ms = 0;
    int                      answers = 0;           /* "hd" sent by auto-answer */
    bool                     ringing = false;       /* the last datagram was "ci(...)": the
                                                       "rg1" after it is the same ring */
    bool                     auto_hangup = false;
    int                      hangups = 0;           /* "hu" sent by auto-hangup */
    /* where texts go: set by ui_peer_target_unix, else the sender of the last datagram */
    struct sockaddr_storage  to{};
    socklen_t                to_len = 0;
    bool                     to_fixed = false;
    int64_t                  opened_ms = 0;
    int64_t                  answer_due_ms = -1;    /* a pending auto-answer, or -1 */
    ui_peer() = default;
    ~ui_peer();
    ui_peer(const ui_peer &) = delete;
    ui_peer &operator=(const ui_peer &) = delete;
};

/* Binds a datagram socket to the host path (a file there is replaced); 0 or -1. */
int ui_peer_bind_unix(ui_peer *p, const std::string &path);
/* Binds 127.0.0.1:port (0 picks a free port, stored in p->port); 0 or -1. */
int ui_peer_bind_udp(ui_peer *p, int port);
/* Texts go to this host path from now on, rather than to the last sender. */
void ui_peer_target_unix(ui_peer *p, const std::string &path);

/* Sends text as one datagram, without a NUL; 0, or -1 when there is nowhere to send it yet
 * or the send fails. */
int ui_peer_send(ui_peer *p, const std::string &text);

/* Reads what arrives during timeout_ms (and sends due auto-answers); how many came. */
int ui_peer_poll(ui_peer *p, int timeout_ms);
/* Waits up to timeout_ms for a datagram, from the cursor on, whose text equals `text` (or
 * begins with `prefix`, or contains `part`); its index, with the cursor moved past it, or -1. */
int ui_peer_wait(ui_peer *p, const std::string &text, int timeout_ms);
int ui_peer_wait_prefix(ui_peer *p, const std::string &prefix, int timeout_ms);
int ui_peer_wait_part(ui_peer *p, const std::string &part, int timeout_ms);
/* The texts from index `from` on. */
std::vector<std::string> ui_peer_texts(const ui_peer *p, size_t from = 0);
/* Everything received, one line each ("+ms text", line breaks shown as \n). */
std::string ui_peer_dump(const ui_peer *p);

void ui_peer_close(ui_peer *p);
