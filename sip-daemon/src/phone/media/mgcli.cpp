/*
 * mgcli - the media-gateway client: one per line, reached through its operations table.
 * To the gateway one connection is one media session: creating a session opens a connection
 * and closing it ends the session, with no request either way.  The control connection only
 * carries the first request, the gateway's description, and then stays open and idle.
 * Each request blocks the daemon until its reply, so every wait is bounded; the trap is the
 * reply that comes late: it would be taken for the next request's, so a connection whose
 * reply did not come in time is closed.
 *
 * Sections, after the operations table: lifetime; addresses and connections; framing;
 * requests; sessions; channels; events and attributes; the line's watch connection.
 */
#include "phone/media/mgcli.h"

#include "base/devpath.h"
#include "base/ptime.h"
#include "agent/line.h"
#include "phone/media/line_media.h"
#include "phone/media/mg_info.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/obj.h"
#include "runtime/scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

// Declared ahead of their bodies because the operations table below needs their addresses.
static void mgcli_release(mgcli *c);
static int mgcli_getopt(mgcli *c, int option, void *value);
static int mgcli_setopt(mgcli *c, int option, void *value);
static int mgcli_query(mgcli *c, int what, void *value);
static media_gateway_info *mgcli_getinfo(mgcli *c);
static int mgcli_create_session(mgcli *c, int value);
static int mgcli_close_session(mgcli *c, int session);
static mg_session_info *mgcli_get_session_info(mgcli *c, int session);
static int mgcli_open_channel(mgcli *c, int session, channel_info *info, int unused);
static int mgcli_close_channel(mgcli *c, int session, int channel);
static channel_info *mgcli_get_channel_info(mgcli *c, int session, int channel);
static int mgcli_set_channel_info(mgcli *c, int session, int channel, channel_info *info);
static int mgcli_set_channel_enable(mgcli *c, int session, int channel, int on);
static int mgcli_send_event(mgcli *c, mg_event *ev);
static int mgcli_set_session_attr(mgcli *c, int session, const char *name, const char *value);

static void mgcli_log_info(const media_gateway_info *info);
static int connect_bounded(int fd, const struct sockaddr *sa, socklen_t len);
static int wait_for(int fd, short events, int64_t deadline);
static int send_all(int fd, const uint8_t *data, int len, int64_t deadline);
static int recv_all(int fd, uint8_t *data, int len, int64_t deadline);
static int exchange(int *fd, const uint8_t *body, int len, uint8_t *reply, int cap);
static int reply_is(const uint8_t *reply, int n, int code);
static mgcli_session *session_of(mgcli *c, int id);
static int session_exchange(mgcli_session *s, const uint8_t *body, int len, uint8_t *reply);
static void session_drop_channels(mgcli_session *s);
static int channel_index(const mgcli_session *s, int channel);
static void put_le32(uint8_t *out, int32_t v);
static int mg_watch_lost(ksock *s);

// Shared by all clients in the process. It is read when a deadline is computed, so a change made
// through mgcli_set_reply_wait affects the next wait and not one already running.
static int reply_wait_ms = MGCLI_REPLY_WAIT_MS;

// One constant table serves all clients made by create_mgcli. C++ requires designated initializers
// to follow the order of the fields in mgcli_ops, so a new operation has to go in at the matching
// place.
static const mgcli_ops mgcli_socket_ops = {
    .release            = mgcli_release,
    .getopt             = mgcli_getopt,
    .setopt             = mgcli_setopt,
    .query              = mgcli_query,
    .getinfo            = mgcli_getinfo,
    .create_session     = mgcli_create_session,
    .close_session      = mgcli_close_session,
    .get_session_info   = mgcli_get_session_info,
    .open_channel       = mgcli_open_channel,
    .close_channel      = mgcli_close_channel,
    .get_channel_info   = mgcli_get_channel_info,
    .set_channel_info   = mgcli_set_channel_info,
    .set_channel_enable = mgcli_set_channel_enable,
    .send_event         = mgcli_send_event,
    .set_session_attr   = mgcli_set_session_attr,
};

/* ================================================================ lifetime */

mgcli *create_mgcli(const char *addr)
{
    // The zeroed block matters: null session slots, info and addr are what let mgcli_release run
    // on a client whose init failed.
    auto *c = static_cast<mgcli *>(calloc(1, sizeof(mgcli)));
    if (!c) {
        KLOG("FUNCTION FAILED");
        return nullptr;
    }
    c->ops = &mgcli_socket_ops;
    c->fd = -1;                       /* 0 is a real descriptor (standard input) */
    // mgcli_init writes to c only when it succeeds, so after a failure the release finds fd still
    // -1 and nothing else to close.
    if (mgcli_init(c, addr) < 0) {
        KLOG("FUNCTION FAILED");
        mgcli_release(c);
        return nullptr;
    }
    return c;
}

int mgcli_init(mgcli *c, const char *addr)
{
    KLOG("mg_addr: %s", addr ? addr : "");
    // A null addr is refused in here, so the strdup further down is never given one.
    int fd = mgcli_connect(addr);
    if (fd < 0)
        return -1;
    // The request body is the code byte alone. A good reply starts with 2 (MG_GET_INFO + 1), and
    // the description is decoded from the byte after it.
    uint8_t request = MG_GET_INFO, reply[MGCLI_INFO_REPLY_BYTES];
    int n = exchange(&fd, &request, 1, reply, sizeof reply);
    // Both allocations are made before any test, so one condition covers them and the reply. It
    // also keeps the jumps to fail legal, since C++ forbids a goto past an initialized variable.
    auto *info = static_cast<media_gateway_info *>(calloc(1, sizeof(media_gateway_info)));
    char *copy = strdup(addr);
    if (n < 0 || reply_is(reply, n, MG_GET_INFO + 1) < 0 || !info || !copy) {
        KLOG("FUNCTION FAILED");
        goto fail;
    }
    // Set before decoding; after it, mgcli_log_info takes count as the number of devices to walk.
    info->count = MG_MAX_DEVICES;
    if (decode_media_gateway_info(reply + 1, (size_t)(n - 1), info) < 0) {
        KLOG("FUNCTION FAILED");
        goto fail;
    }
    mgcli_log_info(info);
    // From here c owns the descriptor, the address copy and the description, and mgcli_release
    // gives them back. The address is kept because each new session connects to it again.
    c->fd = fd;
    c->addr = copy;
    c->info = info;
    return 0;
fail:
    media_gateway_info_free(info);
    free(info);
    free(copy);
    // A timed-out exchange has already closed the connection and set fd to -1. Closing without
    // this test could hit a number that is no longer ours.
    if (fd >= 0)
        close(fd);
    return -1;
}

static void mgcli_log_info(const media_gateway_info *info)
{
    KLOG("type: %s", info->name);
    KLOG("ndev: %d", info->count);
    for (int i = 0; i < info->count; i++) {
        const device_info *dev = info->devices[i];
        KLOG("#%d: %s", i + 1, dev->name);
        for (int j = 0; j < dev->count; j++)
            KLOG("%d.%s", j + 1, dev->formats[j]->name);
    }
}

static void mgcli_release(mgcli *c)
{
    if (!c)
        return;
    // Sessions go first, while the client is still whole, because mgcli_close_session finds them
    // through c->sessions. Empty slots are skipped so that session_of does not log a failure for
    // them.
    for (int i = 0; i < MGCLI_MAX_SESSIONS; i++)
        if (c->sessions[i])
            mgcli_close_session(c, i);
    media_gateway_info_free(c->info);
    free(c->info);
    if (c->fd >= 0)
        close(c->fd);
    free(c->addr);
    free(c);
}

/* ================================================================ addresses and connections */

int mgcli_parse_tcp_addr(const char *text, struct sockaddr_in *out)
{
    if (!text)
        return -1;
    const char *p = text;
    uint32_t addr = 0;
    for (int i = 0; i < 4; i++) {
        // The first number has no dot before it; for i = 0 the test stops at i > 0 and p does not
        // move.
        if (i > 0 && *p++ != '.')
            return -1;
        if (*p < '0' || *p > '9')
            return -1;                                   /* an empty number */
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (unsigned)(*p++ - '0');
            // Tested after each digit, so v never exceeds 2559 and a long run of digits cannot
            // overflow it. Leading zeros are plain decimal: "010" is 10.
            if (v > 255)
                return -1;
        }
        addr = addr << 8 | v;
    }
    unsigned port = MGCLI_DEFAULT_PORT;
    if (*p == ':') {
        port = 0;
        for (p++; *p >= '0' && *p <= '9'; p++)
            port = (port * 10 + (unsigned)(*p - '0')) & 0xFFFF;   /* the low 16 bits */
    } else if (*p != '\0') {
        // Text straight after the fourth number is refused, as in "1.2.3.4.5".
        return -1;
    }
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = htonl(addr);
    out->sin_port = htons((uint16_t)port);
    return 0;
}

int mgcli_parse_addr(const char *text, mgcli_addr *out)
{
    if (!text)
        return -1;
    // Clears both address forms, so the one not chosen stays zero. The result is meaningful only
    // when 0 is returned.
    memset(out, 0, sizeof *out);
    const char *path = nullptr;
    // The prefixes are tested before the search for '/', otherwise "unix:/run/x" would be taken
    // whole as a path. Text after "tcp:" goes to the dotted parser even if it holds a slash, and
    // fails there.
    if (strncmp(text, "unix:", 5) == 0)
        path = text + 5;
    else if (strncmp(text, "tcp:", 4) == 0)
        text += 4;
    else if (strchr(text, '/'))
        path = text;
    if (!path) {
        out->family = AF_INET;
        return mgcli_parse_tcp_addr(text, &out->in);
    }
    /* A longer path would be cut short and name another socket. */
    std::string host = devpath(path);
    // The mapped path is measured, not the text given, because the mapped one is what has to fit.
    // The limit of 107 leaves room for the terminating zero that the copy below includes.
    if (host.empty() || host.size() > (size_t)MGCLI_UNIX_PATH) {
        KLOG("gateway socket path too long or empty: %s", path);
        return -1;
    }
    out->family = AF_UNIX;
    out->un.sun_family = AF_UNIX;
    memcpy(out->un.sun_path, host.c_str(), host.size() + 1);
    return 0;
}

int mgcli_connect(const char *addr)
{
    // Filled by the parser, which also picks the socket family. Passing -1 as the descriptor below
    // asks the connect function to make its own socket.
    mgcli_addr a;
    if (mgcli_parse_addr(addr, &a) < 0) {
        KLOG("bad gateway address: %s", addr ? addr : "");
        return -1;
    }
    if (a.family == AF_UNIX)
        return unix_connect(-1, a.un.sun_path);
    return tcp_connect(-1, &a.in, sizeof a.in);
}

int mgcli_tcp_connect_addr(const char *text)
{
    // Takes the dotted form only: a "tcp:" or "unix:" prefix fails in the parser, and that failure
    // is not logged here.
    struct sockaddr_in sa;
    if (mgcli_parse_tcp_addr(text, &sa) < 0)
        return -1;
    return tcp_connect(-1, &sa, sizeof sa);
}

int unix_connect(int fd, const char *path)
{
    struct sockaddr_un sa{};
    // Must come before the strcpy below, which has no bound of its own.
    if (strlen(path) > (size_t)MGCLI_UNIX_PATH) {
        KLOG("Error:%s", strerror(ENAMETOOLONG));
        return -1;
    }
    // Remembers a socket made here. On failure only that one is closed; a descriptor passed in
    // stays open and remains the caller's.
    int made = -1;
    if (fd < 0) {
        made = fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            KLOG("Error:%s", strerror(errno));
            return -1;
        }
    }
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, path);
    if (connect_bounded(fd, (struct sockaddr *)&sa, sizeof sa) < 0) {
        KLOG("Error:%s", strerror(errno));
        if (made >= 0)
            close(made);
        return -1;
    }
    return fd;
}

int tcp_connect(int fd, const struct sockaddr_in *sa, socklen_t len)
{
    if (!sa || sa->sin_family != AF_INET)
        return -1;
    int made = -1;
    if (fd < 0) {
        made = fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            KLOG("Error:%s", strerror(errno));
            return -1;
        }
    }
    // Linger on, 5 seconds: closing this connection with data still unsent may block the daemon
    // for up to that long.
    struct linger lg = { 1, 5 };
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0 ||
        connect_bounded(fd, (const struct sockaddr *)sa, len) < 0) {
        KLOG("Error:%s", strerror(errno));
        if (made >= 0) {
            KLOG("close %d", made);
            close(made);
        }
        return -1;
    }
    return fd;
}

/* A connect that gives up after the reply wait: a gateway host that has gone silent must not
 * hold the daemon for the kernel's minutes of retries.  The socket stays blocking afterwards;
 * every later wait is bounded by poll. */
static int connect_bounded(int fd, const struct sockaddr *sa, socklen_t len)
{
    // The original flags are kept so that they can be put back whether or not the connect
    // succeeds.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int rc = connect(fd, sa, len);
    if (rc < 0 && errno == EINPROGRESS) {
        int err = 0;
        socklen_t errlen = sizeof err;
        // Writable only means that the attempt has finished, not that it worked. SO_ERROR holds
        // the outcome, and it is copied into errno so the caller's log names the real cause, such
        // as a refused connection.
        if (wait_for(fd, POLLOUT, ptime_monotonic_ms() + reply_wait_ms) < 0)
            rc = -1;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen) < 0 || err != 0)
            rc = -1, errno = err ? err : errno;
        else
            rc = 0;
    }
    // Restoring the flags may itself change errno, which the callers are about to log.
    int saved = errno;
    fcntl(fd, F_SETFL, flags);
    errno = saved;
    return rc;
}

/* ================================================================ framing */

void mgcli_set_reply_wait(int ms)
{
    reply_wait_ms = ms > 0 ? ms : MGCLI_REPLY_WAIT_MS;
}

/* 0 once fd is ready for events, -1 on an error or when the deadline passes (ETIMEDOUT).
 * A poll that times out ends the wait whatever the clock says, so a clock that stands still
 * in a test cannot make it wait for ever. */
static int wait_for(int fd, short events, int64_t deadline)
{
    for (;;) {
        // The deadline is a fixed point in time, so a wait interrupted by a signal resumes with
        // only what remains: with a deadline of 5000 and the clock at 3200, poll gets 1800 ms.
        // Once it has passed, poll gets 0 and still accepts a descriptor that is ready now.
        int64_t left = deadline - ptime_monotonic_ms();
        struct pollfd p = { fd, events, 0 };
        fflush(stderr);   /* the log so far leaves before the wait */
        int rc = poll(&p, 1, left > 0 ? (int)left : 0);
        // Poll also returns here for a hang-up or an error on the descriptor. That counts as
        // ready, and the send or recv that follows reports what happened.
        if (rc > 0)
            return 0;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR)
            return -1;
    }
}

static int send_all(int fd, const uint8_t *data, int len, int64_t deadline)
{
    for (int done = 0; done < len;) {
        // The sockets are blocking, so MSG_DONTWAIT is what keeps a full send buffer from stalling
        // the call past the deadline. MSG_NOSIGNAL turns a write to a closed peer into an error
        // instead of SIGPIPE.
        ssize_t n = send(fd, data + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (wait_for(fd, POLLOUT, deadline) < 0)
            return -1;
    }
    return len;
}

/* 0 with all len bytes, -1 on end of connection (errno 0), an error or the deadline. */
static int recv_all(int fd, uint8_t *data, int len, int64_t deadline)
{
    for (int done = 0; done < len;) {
        // Reads first and waits only when nothing is there, so bytes that have already arrived
        // cost no poll. A packet may come in pieces, and done counts what has been stored so far.
        ssize_t n = recv(fd, data + done, (size_t)(len - done), MSG_DONTWAIT);
        if (n > 0) {
            done += (int)n;
            continue;
        }
        // At least one byte is always asked for, so 0 can only mean that the peer closed. Clearing
        // errno lets exchange tell this from a timeout.
        if (n == 0) {
            errno = 0;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (wait_for(fd, POLLIN, deadline) < 0)
            return -1;
    }
    return 0;
}

int mgcli_send_packet(int fd, const void *body, int len)
{
    // The length has to fit the two-byte header. A body of 300 bytes is announced as 0x2C 0x01.
    if (len < 0 || len > 0xFFFF)
        return -1;
    uint8_t head[2] = { (uint8_t)len, (uint8_t)(len >> 8) };
    // One deadline covers the header and the body together.
    int64_t deadline = ptime_monotonic_ms() + reply_wait_ms;
    if (send_all(fd, head, 2, deadline) < 0 ||
        send_all(fd, static_cast<const uint8_t *>(body), len, deadline) < 0) {
        KLOG("Error:%s", strerror(errno));
        return -1;
    }
    return len;
}

int mgcli_recv_packet(int fd, void *buf, int cap)
{
    // One deadline covers the length, the body and any dropped tail, so a gateway sending a byte
    // at a time cannot stretch the wait.
    int64_t deadline = ptime_monotonic_ms() + reply_wait_ms;
    uint8_t head[2];
    if (recv_all(fd, head, 2, deadline) < 0)
        return -1;
    int len = head[0] | head[1] << 8;
    // With a length of 300 and a cap of 256, 256 bytes are kept and the loop below drains the
    // other 44.
    int keep = len < cap ? len : cap;
    if (recv_all(fd, static_cast<uint8_t *>(buf), keep, deadline) < 0)
        return -1;
    /* The rest of an over-long body is read and dropped, so the next reply starts clean. */
    for (int rest = len - keep; rest > 0;) {
        uint8_t sink[512];
        int n = rest < (int)sizeof sink ? rest : (int)sizeof sink;
        if (recv_all(fd, sink, n, deadline) < 0)
            return -1;
        rest -= n;
    }
    return keep;
}

/* ================================================================ requests */

/* One request and its reply on *fd; the reply's length, or -1.  A reply that does not come in
 * time costs the connection (*fd becomes -1): the late reply must not be read as the next
 * request's. */
static int exchange(int *fd, const uint8_t *body, int len, uint8_t *reply, int cap)
{
    // A session whose connection was lost has -1 here, so its later requests fail at once instead
    // of waiting.
    if (*fd < 0) {
        KLOG("no gateway connection");
        return -1;
    }
    if (mgcli_send_packet(*fd, body, len) < 0)
        return -1;
    int n = mgcli_recv_packet(*fd, reply, cap);
    if (n >= 0)
        return n;
    if (errno == ETIMEDOUT) {
        KLOG("gateway fd %d: no reply to request %d in %d ms, connection closed", *fd, body[0],
             reply_wait_ms);
        close(*fd);
        *fd = -1;
    } else {
        // An errno of 0 comes from recv_all at end of connection; strerror would describe it as
        // success, so it gets its own text.
        KLOG("gateway fd %d: no reply to request %d: %s", *fd, body[0],
             errno ? strerror(errno) : "connection closed");
    }
    return -1;
}

/* 0 when the reply carries `code`; otherwise logs the gateway's error text, which is taken no
 * further than the reply's own bytes. */
static int reply_is(const uint8_t *reply, int n, int code)
{
    // The length is tested first because an empty packet is a valid one and leaves reply[0] unset.
    if (n >= 1 && reply[0] == code)
        return 0;
    if (n < 1) {
        KLOG("empty reply, %d expected", code);
        return -1;
    }
    const char *text = reinterpret_cast<const char *>(reply + 1);
    KLOG("%.*s", (int)strnlen(text, (size_t)(n - 1)), text);
    return -1;
}

static void put_le32(uint8_t *out, int32_t v)
{
    // Shifting as unsigned gives the same bytes for negative values too: 300 becomes 2C 01 00 00
    // and -1 becomes four FF bytes.
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

// This back end has no options: reading or setting one is refused, and value is not touched.
static int mgcli_getopt(mgcli *, int, void *)
{
    return -1;
}

static int mgcli_setopt(mgcli *, int, void *)
{
    return -1;
}

// Unlike the option calls this reports success, but it leaves value unwritten, so a caller must
// not read a result from it.
static int mgcli_query(mgcli *, int, void *)
{
    return 0;
}

// The description still belongs to the client and is gone after release.
static media_gateway_info *mgcli_getinfo(mgcli *c)
{
    return c ? c->info : nullptr;
}

/* ================================================================ sessions */

static mgcli_session *session_of(mgcli *c, int id)
{
    // The range test comes before the array is indexed. The failure is logged here, so callers
    // just return.
    if (!c || id < 0 || id >= MGCLI_MAX_SESSIONS || !c->sessions[id]) {
        KLOG("FUNCTION FAILED: no session %d", id);
        return nullptr;
    }
    return c->sessions[id];
}

/* exchange on the session's connection; a lost connection ends the session at the gateway,
 * which then holds none of its channels: the session stays, empty, until its owner closes it. */
static int session_exchange(mgcli_session *s, const uint8_t *body, int len, uint8_t *reply)
{
    // The capacity is fixed here, so reply must point to at least MGCLI_REPLY_BYTES bytes.
    int n = exchange(&s->fd, body, len, reply, MGCLI_REPLY_BYTES);
    if (s->fd < 0)
        session_drop_channels(s);
    return n;
}

// Frees the channels but keeps the mg_session_info itself, so a pointer from get_session_info
// stays valid with a count of 0. Channel pointers handed out earlier do not.
static void session_drop_channels(mgcli_session *s)
{
    mg_session_info *info = s->info;
    for (int i = 0; i < info->count; i++) {
        channel_info_free(info->channels[i]);
        free(info->channels[i]);
        info->channels[i] = nullptr;
    }
    info->count = 0;
}

static int mgcli_create_session(mgcli *c, int value)
{
    // Takes the lowest free slot: with 0, 1 and 3 in use the new session is 2. An id is therefore
    // reused as soon as its session is closed.
    int id = 0;
    while (id < MGCLI_MAX_SESSIONS && c->sessions[id])
        id++;
    if (id == MGCLI_MAX_SESSIONS) {
        KLOG("FUNCTION FAILED: all %d sessions in use", MGCLI_MAX_SESSIONS);
        return -1;
    }
    // Opening this connection is what creates the session, so the failure paths below must close
    // it again.
    int fd = mgcli_connect(c->addr);
    if (fd < 0) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    auto *s = static_cast<mgcli_session *>(calloc(1, sizeof(mgcli_session)));
    auto *info = static_cast<mg_session_info *>(calloc(1, sizeof(mg_session_info)));
    if (!s || !info) {
        KLOG("FUNCTION FAILED");
        free(s);
        free(info);
        close(fd);
        return -1;
    }
    info->id = id;
    *s = { c, fd, value, info };
    c->sessions[id] = s;
    KLOG("ses_id=%d", id);
    return id;
}

static int mgcli_close_session(mgcli *c, int session)
{
    KLOG("ses_id=%d", session);
    mgcli_session *s = session_of(c, session);
    if (!s)
        return -1;
    // The descriptor is already -1 if the connection was lost to a late reply.
    if (s->fd >= 0)
        close(s->fd);                 /* ends the session at the gateway */
    // Reads s->info, so it has to run before that is freed. The slot is cleared last, which makes
    // the id available again.
    session_drop_channels(s);
    free(s->info);
    free(s);
    c->sessions[session] = nullptr;
    return 0;
}

static mg_session_info *mgcli_get_session_info(mgcli *c, int session)
{
    mgcli_session *s = session_of(c, session);
    // The session keeps ownership; the pointer dies when the session is closed.
    return s ? s->info : nullptr;
}

/* ================================================================ channels */

static int channel_index(const mgcli_session *s, int channel)
{
    // Compares the channel's own id, which is not its position in the array: closing one shifts
    // those after it down.
    for (int i = 0; i < s->info->count; i++)
        if (s->info->channels[i]->id == channel)
            return i;
    return -1;
}

static int mgcli_open_channel(mgcli *c, int session, channel_info *info, int)
{
    mgcli_session *s = session_of(c, session);
    if (!s || !info)
        return -1;
    // Refused before anything is sent, otherwise the gateway would open a channel that has no slot
    // here.
    if (s->info->count >= MGCLI_MAX_CHANNELS) {
        KLOG("FUNCTION FAILED: session %d holds %d channels", session, s->info->count);
        return -1;
    }
    KLOG("channel id: %d", info->id);
    uint8_t body[MGCLI_REQUEST_BYTES], reply[MGCLI_REPLY_BYTES];
    body[0] = MG_OPEN_CHANNEL;
    // The code takes the first byte, so the encoded channel has 255 bytes at most.
    int len = encode_channel_info(info, body + 1, sizeof body - 1);
    if (len < 0)
        return -1;
    int n = session_exchange(s, body, 1 + len, reply);
    if (n < 0)
        return -1;
    if (n < 1 || reply[0] != MG_OPEN_CHANNEL + 1) {
        KLOG("%d", n >= 1 ? reply[0] : -1);
        reply_is(reply, n, MG_OPEN_CHANNEL + 1);
        return -1;
    }
    // What is kept is the channel as the gateway describes it in the reply, not the caller's info,
    // which stays the caller's. The id returned below is the gateway's as well, and later calls
    // must use that one.
    auto *opened = static_cast<channel_info *>(calloc(1, sizeof(channel_info)));
    if (!opened || decode_channel_info(reply + 1, (size_t)(n - 1), opened) < 0) {
        KLOG("FUNCTION FAILED");
        channel_info_free(opened);
        free(opened);
        return -1;
    }
    s->info->channels[s->info->count++] = opened;
    KLOG("channels in session(%d): %d", session, s->info->count);
    return opened->id;
}

static int mgcli_close_channel(mgcli *c, int session, int channel)
{
    mgcli_session *s = session_of(c, session);
    if (!s)
        return -1;
    int at = channel_index(s, channel);
    if (at < 0)
        return -1;
    uint8_t body[5], reply[MGCLI_REPLY_BYTES];
    body[0] = MG_CLOSE_CHANNEL;
    put_le32(body + 1, channel);
    int n = session_exchange(s, body, sizeof body, reply);
    // On a lost connection session_exchange has already emptied the list, so at must not be used
    // after n < 0. A refusal from the gateway leaves the channel listed.
    if (n < 0 || reply_is(reply, n, MG_CLOSE_CHANNEL + 1) < 0)
        return -1;
    KLOG("channel_id: %d", channel);
    mg_session_info *info = s->info;
    channel_info_free(info->channels[at]);
    free(info->channels[at]);
    // Closes the gap to keep the list packed: with 4 channels and at = 1, two pointers move down,
    // slot 3 is cleared and the count becomes 3.
    memmove(&info->channels[at], &info->channels[at + 1],
            (size_t)(info->count - at - 1) * sizeof info->channels[0]);
    info->channels[--info->count] = nullptr;
    return 0;
}

static channel_info *mgcli_get_channel_info(mgcli *c, int session, int channel)
{
    mgcli_session *s = session_of(c, session);
    if (!s)
        return nullptr;
    int at = channel_index(s, channel);
    // The pointer stays the session's. It dies when the channel is closed, when set_channel_info
    // replaces it, or when the connection is lost.
    return at < 0 ? nullptr : s->info->channels[at];
}

static int mgcli_set_channel_info(mgcli *c, int session, int channel, channel_info *info)
{
    mgcli_session *s = session_of(c, session);
    if (!s || !info)
        return -1;
    int at = channel_index(s, channel);
    if (at < 0) {
        KLOG("FUNCTION FAILED: no channel %d in session %d", channel, session);
        return -1;
    }
    uint8_t body[MGCLI_REQUEST_BYTES], reply[MGCLI_REPLY_BYTES];
    body[0] = MG_SET_CHANNEL_INFO;
    put_le32(body + 1, channel);
    // The encoded info starts at byte 5, after the code and the four-byte channel id.
    int len = encode_channel_info(info, body + 5, sizeof body - 5);
    if (len < 0)
        return -1;
    int n = session_exchange(s, body, 5 + len, reply);
    if (n < 0 || reply_is(reply, n, MG_SET_CHANNEL_INFO + 1) < 0)
        return -1;
    /* The reply's channel id (4 bytes) is not read: the info follows it. */
    auto *held = static_cast<channel_info *>(calloc(1, sizeof(channel_info)));
    // The n < 5 test must come before the subtraction, where a shorter reply would wrap to a huge
    // size.
    if (!held || n < 5 || decode_channel_info(reply + 5, (size_t)(n - 5), held) < 0) {
        KLOG("FUNCTION FAILED");
        channel_info_free(held);
        free(held);
        return -1;
    }
    // The old info is freed only now that its replacement is complete, so a failure above leaves
    // the channel as it was.
    channel_info_free(s->info->channels[at]);
    free(s->info->channels[at]);
    s->info->channels[at] = held;
    return 0;
}

/* The channel is not looked up here: the gateway is the judge of which channels exist.  The
 * switch travels as given: 0 off, 1 on, 2 conference mixing. */
static int mgcli_set_channel_enable(mgcli *c, int session, int channel, int on)
{
    mgcli_session *s = session_of(c, session);
    if (!s)
        return -1;
    uint8_t body[6], reply[MGCLI_REPLY_BYTES];
    body[0] = MG_SET_CHANNEL_ENABLE;
    put_le32(body + 1, channel);
    // Only the low byte travels.
    body[5] = (uint8_t)on;
    int n = session_exchange(s, body, sizeof body, reply);
    if (n < 0 || reply_is(reply, n, MG_SET_CHANNEL_ENABLE + 1) < 0)
        return -1;
    return 0;
}

/* ================================================================ events and attributes */

static int mgcli_send_event(mgcli *c, mg_event *ev)
{
    if (!ev)
        return -1;
    mgcli_session *s = session_of(c, ev->session);
    if (!s)
        return -1;
    // The fixed fields take 8 bytes, so 248 bytes of data fill the 256-byte body exactly. Null
    // data is accepted when the length is 0.
    if (ev->len > MGCLI_EVENT_DATA || (ev->len && !ev->data)) {
        KLOG("FUNCTION FAILED: event data of %d bytes", ev->len);
        return -1;
    }
    uint8_t body[MGCLI_REQUEST_BYTES], reply[MGCLI_REPLY_BYTES];
    // Two data bytes of type 6 for channel 7 make a 10-byte body: 13, 6, then 7 0 0 0, then the
    // length 2 0, then the data.
    body[0] = MG_SEND_EVENT;
    body[1] = (uint8_t)ev->type;
    put_le32(body + 2, ev->channel);
    body[6] = (uint8_t)ev->len;
    body[7] = (uint8_t)(ev->len >> 8);
    if (ev->len)
        memcpy(body + 8, ev->data, ev->len);
    int n = session_exchange(s, body, 8 + ev->len, reply);
    if (n < 0) {
        KLOG("sock=%d", s->fd);
        return -1;
    }
    return reply_is(reply, n, MG_SEND_EVENT + 1);
}

static int mgcli_set_session_attr(mgcli *c, int session, const char *name, const char *value)
{
    // Runs before the null checks below, hence the substitutes for missing strings.
    KLOG("name=%s value=%s", name ? name : "", value ? value : "");
    mgcli_session *s = session_of(c, session);
    if (!s || !name || !value)
        return -1;
    size_t nl = strlen(name), vl = strlen(value);
    // Each length must fit its one-byte field, and the code plus two length bytes leave 253 of the
    // 256 for both texts together.
    if (nl > 255 || vl > 255 || nl + vl > (size_t)MGCLI_ATTR_TEXT) {
        KLOG("FUNCTION FAILED: attribute of %zu + %zu bytes", nl, vl);
        return -1;
    }
    uint8_t body[MGCLI_REQUEST_BYTES], reply[MGCLI_REPLY_BYTES];
    // The strings go without a terminating zero, each after its length. Name "a" with value "bc"
    // gives 15, 1, 'a', 2, 'b', 'c', so at ends at 6.
    size_t at = 0;
    body[at++] = MG_SET_SESSION_ATTR;
    body[at++] = (uint8_t)nl;
    memcpy(body + at, name, nl);
    at += nl;
    body[at++] = (uint8_t)vl;
    memcpy(body + at, value, vl);
    at += vl;
    int n = session_exchange(s, body, (int)at, reply);
    if (n < 0)
        return -1;
    return reply_is(reply, n, MG_SET_SESSION_ATTR + 1);
}

/* ================================================================ the line's watch connection */

int mg_trans_send(ksock *)
{
    // Nothing is ever sent on the watch connection.
    return 0;
}

int mg_trans_recv(ksock *s)
{
    KLOG("CHECKPOINT: gateway watch fd %d", s->fd);
    char local[512];
    // The content is thrown away, so any buffer will do: the shared scratch buffer if there is
    // one, otherwise the small local array.
    char *buf = gs_buffer ? gs_buffer : local;
    size_t size = gs_buffer ? GS_BUFFER_SIZE : sizeof local;
    ssize_t n;
    do
        n = read(s->fd, buf, size);
    while (n < 0 && errno == EINTR);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return 0;                     /* nothing the gateway says here means anything */
    // Reached at end of connection (n is 0) or on a real read error.
    return mg_watch_lost(s);
}

int mg_trans_error(ksock *s)
{
    KLOG("CHECKPOINT: gateway watch fd %d", s->fd);
    // A descriptor of -1 means the loss was already handled; going on would close it twice and arm
    // the timer again.
    if (s->fd != -1)
        return mg_watch_lost(s);
    return 0;
}

/* The gateway went away: drop the watch socket (the registry removes it on its next pass) and
 * let the line's connect timer build a new client, whose description is read afresh. */
static int mg_watch_lost(ksock *s)
{
    KLOG("restart mg....");
    close(s->fd);
    s->fd = -1;
    auto *l = static_cast<line *>(s->user);
    // Without a line there is nobody to reconnect for, and dropping the socket is all there is to
    // do.
    if (!l)
        return 0;
    l->mg_fd = -1;
    auto *p = static_cast<phone *>(obj_find_parent(l, "phone"));
    // The timer belongs to the phone above the line. If the phone or its timer is missing, or
    // arming fails, no retry is scheduled and the log entry is the only trace.
    if (!p || !p->links.timer || ktimer_set(p->links.timer, LINE_MG_RETRY_MS, line_connect_mg_timer, l) < 0)
        KLOG("FUNCTION FAILED: line %d cannot reconnect to its gateway", l->id);
    return 0;
}
