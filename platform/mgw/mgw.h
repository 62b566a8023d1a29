/*
 * mgw - the stand-in media gateway of a host: what voxua's lines talk to in place of the
 * device's gateway process.  It listens on the lines' Unix paths and on a TCP port, takes
 * each connection as one media session, answers every request as the device's gateway does,
 * and sends real RTP: 20 ms of PCMU or PCMA silence from an enabled channel to its remote
 * address, and telephone events when the phone sends a digit.
 * Tests read what happened in its JSON-lines log (one object per line, every request and
 * reply with its bytes) and steer it through a control FIFO of fault switches.
 * It reads the protocol with its own code, never the client's, so a fault in one side's
 * encoding is not mirrored by the other.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

constexpr int MGW_MAX_CHANNELS = 16;           /* of one session */
constexpr int MGW_MAX_BODY = 0xFFFF;           /* the length field's reach */
constexpr int MGW_FRAME_MS = 20;               /* one RTP packet of silence */
constexpr int MGW_FRAME_SAMPLES = 160;         /* 20 ms at 8000 Hz */
constexpr int MGW_EVENT_PACKETS = 5;           /* telephone-event packets before the end */
constexpr int MGW_EVENT_END_PACKETS = 3;       /* the end packet is sent three times */
constexpr uint8_t MGW_ERROR_REPLY = 0;         /* the code of every error reply */

/* A fault switch: what to do to the requests with one code. */
struct mgw_fault {
    std::string fail_text;                     /* error reply with this text (NUL added) */
    bool        failing = false;
    int         unterminated = 0;              /* > 0: error reply of this many bytes, no NUL */
    int         delay_ms = 0;                  /* reply this much later */
    bool        drop = false;                  /* close the connection instead of replying */
    int         pad = 0;                       /* bytes added behind the reply */
};

struct mgw_channel {
    int32_t            id;
    int32_t            kind;
    uint8_t            mode;
    struct sockaddr_in local_rtp{}, local_rtcp{}, remote_rtp{}, remote_rtcp{};
    bool               has_fmt = false;
    uint8_t            fmt[51]{};              /* the format as received */
    uint8_t            te_pt = 0;              /* telephone-event payload (a mode 0 set-up) */
    bool               enabled = false;
    int                rtp_fd = -1, rtcp_fd = -1;
    uint16_t           seq = 0;
    uint32_t           ts = 0, ssrc = 0;
    int64_t            next_ms = 0;            /* when the next packet is due */
    uint8_t            event_pt = 0;           /* telephone event under way, if event_left */
    uint8_t            event_code = 0;
    int                event_sent = 0;         /* packets of it sent so far */
    int                event_left = 0;         /* packets still to send */
    uint32_t           event_ts = 0;
    uint64_t           received = 0;           /* RTP datagrams that arrived */
};

struct mgw_conn {
    int                        id;             /* for the log */
    int                        fd;
    std::string                on;             /* the listener's name: device path or addr:port */
    std::vector<uint8_t>       in;             /* bytes not yet taken as packets */
    std::vector<uint8_t>       held;           /* a delayed reply, packet bytes */
    int64_t                    held_until = 0;
    int                        held_code = 0;
    std::vector<std::unique_ptr<mgw_channel>> channels;
    std::map<std::string, std::string> attrs;
};

struct mgw_listener {
    int         fd = -1;
    std::string name;                          /* as the log shows it */
    std::string path;                          /* host path of a Unix listener, or "" */
};

struct mgw {
    /* settings */
    std::vector<std::string> paths;            /* device paths of the Unix listeners */
    std::string              tcp_addr = "127.0.0.1";
    int                      tcp_port = 6221;  /* 0: no TCP listener */
    std::string              rtp_addr = "127.0.0.1";
    int                      rtp_base = 16384; /* the first even port tried */
    std::string              name = "host stand-in gateway";
    std::string              log_path;
    std::string              control_path;     /* host path of the control FIFO */
    /* state */
    FILE                    *log = nullptr;
    int64_t                  start_ms = 0;
    int                      control_fd = -1;
    std::string              control_in;
    std::vector<mgw_listener> listeners;
    std::vector<std::unique_ptr<mgw_conn>> conns;
    std::map<int, mgw_fault> faults;           /* by request code */
    int                      next_conn = 1;
    int                      generation = 0;   /* counts restarts */
    int                      next_port;        /* where the next port search starts */
};

/* mgw.cpp: the log (an object per line; `fields` is the rest of the object, already JSON). */
void mgw_log(mgw *g, const mgw_conn *c, const char *ev, const std::string &fields);
std::string mgw_hex(const uint8_t *p, size_t n);
std::string mgw_addr_text(const struct sockaddr_in &sa);
std::string mgw_json_text(const std::string &s);
/* Applies one switch line ("fail 3 busy", "delay 5 3000", "drop 7", "pad 3 400",
 * "unterminated 3 300", "clear [code]", "restart"); 0, or -1 for a line it does not know. */
int mgw_switch(mgw *g, const std::string &line);
void mgw_restart(mgw *g);

/* mgw_conn.cpp: one packet's body from a connection; it queues or sends the reply, or
 * returns -1 when the connection is to be closed. */
int mgw_conn_request(mgw *g, mgw_conn *c, const uint8_t *body, size_t len);
/* Sends a delayed reply that is due; -1 when the connection is to be closed. */
int mgw_conn_flush(mgw *g, mgw_conn *c, int64_t now);
/* Releases the connection's channels (their sockets). */
void mgw_conn_release(mgw_conn *c);

/* mgw_media.cpp: RTP of one channel. */
int mgw_media_open(mgw *g, mgw_channel *ch);       /* binds an even port pair; 0 or -1 */
void mgw_media_close(mgw_channel *ch);
void mgw_media_enable(mgw_channel *ch, bool on, int64_t now);
/* Starts a telephone event for a digit; 0, or -1 for a character that is no DTMF digit. */
int mgw_media_dtmf(mgw_channel *ch, uint8_t pt, char digit, int64_t now);
/* Sends what is due; the ms until the next packet, or -1 when nothing is running. */
int mgw_media_run(mgw *g, const mgw_conn *c, mgw_channel *ch, int64_t now);
void mgw_media_drain(mgw_channel *ch);             /* reads and counts arriving RTP */
