/*
 * relay - the SOCKS5 relay client.
 * Sections: record and options; the control exchange; datagrams; keep-alive; stream data;
 * bounded socket helpers; the relay list of start-up.
 */
#include "net/relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <memory>
#include <sys/uio.h>
#include <unistd.h>

#include "cipher/md5.h"
#include "base/plog.h"
#include "base/prand.h"
#include "runtime/klog.h"
#include "base/ptime.h"

// Carries datagrams or a stream through a SOCKS5 relay. relay_select tries the listed relays,
// building a record, setting its options and calling relay_bind; that and relay_connect choose the
// command and meet in relay_do_cmd, which connects, runs the exchange and marks the record bound.
// The send and receive calls refuse a record before that. A datagram record holds a UDP socket and
// a TCP control connection, while a stream record uses one socket for both. r->buf is scratch
// space shared by the exchange and relay_send, so a record must not be used from two threads at
// once.
#define RELAY_FAILED() plog(stderr, PLOG_PLACE, PLOG_HERE, "FAILED\n")
#define RELAY_SYS_ERROR() plog(stderr, PLOG_PLACE, PLOG_HERE, "SYS ERROR: %s\n", strerror(errno))

static int  fail(relay_sock *r, int err);
static int  draw_random(void);
static bool credentials_given(const relay_sock *r);
static int  build_userpass(relay_sock *r, unsigned char *buf, int size);
static int  bind_data_socket(relay_sock *r, uint16_t port);
static int  exchange(relay_sock *r, int fd, const struct sockaddr_in *addr);
static void scramble(const relay_sock *r, unsigned char *data, size_t len);
static int  wait_fd(int fd, short events, int64_t deadline_ms, bool unlimited);
static void fill_keepalive(unsigned char *p, unsigned char kind);

/* A drawn port comes from the programs' one source, which no one reseeds behind our back. */
static int draw_random(void)
{
    return (int)prand_next();
}

static int fail(relay_sock *r, int err)
{
    r->last_error = err;
    return -1;
}

/* ---------------------------------------------------------------- record and options */

relay_sock *relay_socket(int family, int type, int protocol)
{
    if (family != AF_INET)
        return nullptr;
    // The zeroed record matters: the text options start as NULL for set_text to free, and the key
    // starts at 0, with which scramble changes nothing.
    auto *r = static_cast<relay_sock *>(calloc(1, sizeof(relay_sock)));
    if (!r)
        return nullptr;
    r->data_fd = socket(family, type == RELAY_TYPE_STREAM ? SOCK_STREAM : SOCK_DGRAM, protocol);
    if (r->data_fd < 0) {
        RELAY_SYS_ERROR();
        free(r);
        return nullptr;
    }
    r->family = family;
    r->type = type;
    r->protocol = protocol;
    r->ctrl_fd = -1;
    r->timeout = RELAY_DEFAULT_TIMEOUT;
    return r;
}

// Keeps a copy of its own, so the caller's string may go away after the call; a NULL value clears
// the option. The old text is freed first, so value must not point into it. A failed strdup also
// leaves NULL, which shows later as missing credentials.
static void set_text(char **slot, const void *value)
{
    free(*slot);
    *slot = value ? strdup(static_cast<const char *>(value)) : nullptr;
}

// The type behind value depends on the option: an int for timeout and private method, a
// sockaddr_in for the server, text for user and password. The int options are read without a NULL
// check.
int relay_setopt(relay_sock *r, int option, const void *value)
{
    switch (option) {
    case RELAY_OPT_TIMEOUT:
        // Zero or less means no limit: relay_do_cmd then uses a plain blocking connect and move_n
        // waits without a deadline.
        r->timeout = *static_cast<const int *>(value);
        break;
    case RELAY_OPT_NOOP:
        break;
    case RELAY_OPT_SERVER: {
        auto *sa = static_cast<const struct sockaddr_in *>(value);
        if (!sa || sa->sin_family != AF_INET)
            return fail(r, EINVAL);
        r->server = *sa;
        break;
    }
    case RELAY_OPT_USER:
        set_text(&r->user, value);
        break;
    case RELAY_OPT_PASSWORD:
        set_text(&r->password, value);
        break;
    case RELAY_OPT_PRIVATE_METHOD:
        r->private_method = *static_cast<const int *>(value);
        break;
    default:
        return fail(r, EINVAL);
    }
    r->last_error = 0;
    return 0;
}

// Closes the sockets but keeps the record, so its last error can still be read. Setting both to -1
// keeps a second call from closing a number the system has since given to something else.
void _relay_close(relay_sock *r)
{
    if (r->data_fd > 0)
        close(r->data_fd);
    if (r->ctrl_fd > 0)
        close(r->ctrl_fd);
    r->data_fd = r->ctrl_fd = -1;
}

void relay_close(relay_sock *r)
{
    if (!r)
        return;
    _relay_close(r);
    if (r->password)
        memset(r->password, 0, strlen(r->password));   /* do not leave it in freed memory */
    free(r->user);
    free(r->password);
    free(r);
}

int relay_get_last_error(const relay_sock *r) { return r->last_error; }
int relay_get_state(const relay_sock *r) { return r->state; }
int relay_get_sock(const relay_sock *r) { return r->data_fd; }
int relay_socket_no(const relay_sock *r) { return r->data_fd; }
void relay_set_sock(relay_sock *r, int fd) { r->data_fd = fd; }

int relay_getsockname(relay_sock *r, struct sockaddr_in *addr, socklen_t *len)
{
    if ((r->state != RELAY_STATE_BOUND && !r->listening) || !len || *len < sizeof(struct sockaddr_in))
        return fail(r, EINVAL);
    *addr = r->bound_addr;
    return 0;
}

/* ---------------------------------------------------------------- the control exchange */

int relay_bind(relay_sock *r, struct sockaddr_in *addr, socklen_t len)
{
    if (!addr || addr->sin_family != AF_INET || len < sizeof(struct sockaddr_in))
        return fail(r, EINVAL);
    // The bind takes place at the relay, so only the wildcard or the relay's own address can be
    // asked for. The server option therefore has to be set before this call.
    if (addr->sin_addr.s_addr != htonl(INADDR_ANY) && addr->sin_addr.s_addr != r->server.sin_addr.s_addr)
        return fail(r, EINVAL);
    if (r->type == RELAY_TYPE_STREAM) {
        r->cmd = RELAY_CMD_BIND;
    } else if (r->type == RELAY_TYPE_DGRAM) {
        r->cmd = RELAY_CMD_UDP_ASSOCIATE;
        if (addr->sin_port == 0) {
            int p = draw_random();
            if (p <= 1023)
                p += 1024;
            // Written into the caller's own struct, which relay_do_cmd then uses both for the
            // local bind and for the request.
            addr->sin_port = htons((uint16_t)p);
        }
    } else {
        return -1;
    }
    return relay_do_cmd(r, addr, len);
}

int relay_connect(relay_sock *r, const struct sockaddr_in *addr, socklen_t len)
{
    if (!addr || addr->sin_family != AF_INET || len < sizeof(struct sockaddr_in) ||
        r->type != RELAY_TYPE_STREAM)
        return fail(r, EINVAL);
    r->cmd = RELAY_CMD_CONNECT;
    // addr is the destination beyond the relay and goes into the request; the TCP connection
    // itself is made to r->server.
    return relay_do_cmd(r, addr, len);
}

int relay_listen(relay_sock *r, int)
{
    if (r->type != RELAY_TYPE_STREAM || r->state != RELAY_STATE_BOUND)
        return fail(r, EINVAL);
    // No socket is put into listening state here: the flag makes relay_send and relay_recv refuse
    // the record.
    r->listening = 1;
    return 0;
}

static int bind_data_socket(relay_sock *r, uint16_t port)
{
    struct sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (port != 0) {
        local.sin_port = htons(port);
        if (bind(r->data_fd, (struct sockaddr *)&local, sizeof local) == 0)
            return 0;
        /* The port is drawn at random when the caller names none: if another socket has it,
         * the kernel's choice serves as well (the relay is told whichever port it is). */
        local.sin_port = 0;
        if (errno != EADDRINUSE || bind(r->data_fd, (struct sockaddr *)&local, sizeof local) < 0) {
            RELAY_SYS_ERROR();
            return fail(r, errno);
        }
        return 0;
    }
    // Without a named port, up to ten random ones are tried. A draw is cut to 16 bits and lifted
    // above 4999: 3000 becomes 8000, 4999 becomes 9999 and 5000 stays.
    for (int i = 0; i < 10; i++) {
        int p = draw_random() & 0xffff;
        if (p <= 4999)
            p += 5000;
        local.sin_port = htons((uint16_t)p);
        if (bind(r->data_fd, (struct sockaddr *)&local, sizeof local) == 0)
            return 0;
    }
    RELAY_SYS_ERROR();
    return fail(r, errno);
}

/* Both methods that authenticate need the user name and the password. */
static bool credentials_given(const relay_sock *r)
{
    if (!r->user)
        KLOG("user name missing");
    else if (!r->password)
        KLOG("password missing");
    return r->user && r->password;
}

static int build_userpass(relay_sock *r, unsigned char *buf, int size)
{
    if (!credentials_given(r))
        return -1;
    size_t ulen = strlen(r->user), plen = strlen(r->password);
    // Each length goes into a single byte, hence the limit of 255. The 3 counts the version byte
    // and the two length bytes: a 3-byte name and a 4-byte password make 3 + 4 + 3 = 10 bytes.
    if (ulen > 255 || plen > 255 || (int)(ulen + plen + 3) > size)
        return -1;
    unsigned char *p = buf;
    *p++ = 1;
    *p++ = (unsigned char)ulen;
    memcpy(p, r->user, ulen);
    p += ulen;
    *p++ = (unsigned char)plen;
    memcpy(p, r->password, plen);
    p += plen;
    return (int)(p - buf);
}

// Writes version, name length, name, 4 key bytes and an MD5 digest over name, key and password;
// the password itself enters only the digest. The key stored in the record is the one sent here,
// and scramble uses it from then on. Returns the message length, or -1 when credentials are
// missing or do not fit.
int relay_zov_auth(relay_sock *r, unsigned char *buf, int size)
{
    if (!credentials_given(r))
        return -1;
    uint32_t k = 0;
    // scramble XORs with the low byte alone, and a 0 there would change nothing, so such keys are
    // drawn again. Should all 1000 draws end in a zero byte, the fallback below sets the lowest
    // bit: 0x1200 becomes 0x1201.
    for (int tries = 0; tries < 1000 && (k & 0xff) == 0; tries++) {
        struct timeval tv;
        ptime_now(&tv);
        k = (uint32_t)tv.tv_sec ^ (uint32_t)tv.tv_usec;
    }
    if ((k & 0xff) == 0)          /* a clock that stands still: the low byte must not be 0 */
        k |= 1;
    size_t ulen = strlen(r->user), plen = strlen(r->password);
    // The 22 bytes around the name are 1 version, 1 length, 4 key and 16 digest; a 3-byte name
    // makes a 25-byte message.
    if (ulen > 255 || plen > 255 || size < (int)ulen + 22)
        return -1;
    r->key = k;
    r->private_method = 1;

    unsigned char kbytes[4];
    uint32_t kn = htonl(k);
    memcpy(kbytes, &kn, 4);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, (const unsigned char *)r->user, (unsigned)ulen);
    MD5Update(&ctx, kbytes, 4);
    MD5Update(&ctx, (const unsigned char *)r->password, (unsigned)plen);
    unsigned char *p = buf;
    *p++ = 1;
    *p++ = (unsigned char)ulen;
    memcpy(p, r->user, ulen);
    p += ulen;
    memcpy(p, kbytes, 4);
    p += 4;
    MD5Final(p, &ctx);
    return (int)ulen + 22;
}

/* Greeting, authentication, request and reply on fd, already connected to the relay. */
static int exchange(relay_sock *r, int fd, const struct sockaddr_in *addr)
{
    unsigned char *buf = r->buf;
    int rc;
    if (r->private_method) {
        KLOG("the new encrypt method enabled");
        // Version 5, the number of methods, then the methods: the private one is offered together
        // with user name and password, and the relay picks.
        static const unsigned char greet[] = { 5, 2, RELAY_PRIVATE_METHOD, 2 };
        rc = sendn(fd, greet, sizeof greet, r->timeout);
    } else {
        static const unsigned char greet[] = { 5, 1, 2 };
        rc = sendn(fd, greet, sizeof greet, r->timeout);
    }
    if (rc == 0)
        rc = recvn(fd, buf, 2, r->timeout);
    if (rc != 0)
        return fail(r, rc);

    // Method 0 skips authentication; one that neither branch below knows leaves n at -1 and ends
    // in EACCES. If the relay picks method 2 although the private one was offered, a fresh record
    // keeps key 0 and scramble passes the data unchanged.
    int method = buf[1];
    if (method != 0) {
        int n = -1;
        if (method == 2)
            n = build_userpass(r, buf, RELAY_BUF_LEN);
        else if (method == RELAY_PRIVATE_METHOD)
            n = relay_zov_auth(r, buf, RELAY_BUF_LEN);
        if (n < 0)
            return fail(r, EACCES);
        rc = sendn(fd, buf, (size_t)n, r->timeout);
        memset(buf, 0, (size_t)n);                 /* the password was in it */
        if (rc == 0)
            rc = recvn(fd, buf, 2, r->timeout);
        if (rc != 0)
            return fail(r, rc);
        if (buf[1] != 0)
            return fail(r, EACCES);
    }

    unsigned char *p = buf;
    *p++ = 5;
    *p++ = (unsigned char)r->cmd;
    *p++ = 0;
    *p++ = 1;
    // Address and port are in network order already, so they are copied as they stand: address in
    // bytes 4 to 7, port in 8 and 9. relay_do_cmd reads the reply at the same offsets.
    memcpy(p, &addr->sin_addr.s_addr, 4);
    p += 4;
    memcpy(p, &addr->sin_port, 2);
    rc = sendn(fd, buf, RELAY_HEADER_LEN, r->timeout);
    if (rc == 0) {
        rc = recvn(fd, buf, RELAY_HEADER_LEN, r->timeout);
        if (rc != 0)
            KLOG("recvn error: %s", strerror(rc));
    }
    if (rc != 0)
        return fail(r, rc);
    // The relay's reply code becomes the last error as it is, so after this failure
    // relay_get_last_error gives a SOCKS5 code, not an errno value.
    if (buf[1] != 0)
        return fail(r, buf[1]);
    return 0;
}

// For datagrams the local socket is bound first, then a TCP control connection carries the
// exchange. That connection has to stay open afterwards, as a SOCKS5 UDP association ends with it.
// On failure the sockets stay in the record, and the caller has to close it.
int relay_do_cmd(relay_sock *r, const struct sockaddr_in *addr, socklen_t)
{
    if (!addr || addr->sin_family != AF_INET)
        return fail(r, EINVAL);
    int fd;
    if (r->type == RELAY_TYPE_STREAM) {
        fd = r->data_fd;
    } else if (r->type == RELAY_TYPE_DGRAM) {
        if (bind_data_socket(r, ntohs(addr->sin_port)) < 0)
            return -1;
        r->ctrl_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (r->ctrl_fd < 0) {
            RELAY_SYS_ERROR();
            return fail(r, errno);
        }
        fd = r->ctrl_fd;
    } else {
        return fail(r, EINVAL);
    }

    if (r->timeout > 0) {
        int err = timed_connect(fd, (const struct sockaddr *)&r->server, sizeof r->server, r->timeout);
        if (err != 0)
            return fail(r, err);
    } else if (connect(fd, (const struct sockaddr *)&r->server, sizeof r->server) < 0) {
        RELAY_SYS_ERROR();
        return fail(r, errno);
    }
    if (exchange(r, fd, addr) < 0) {
        RELAY_FAILED();
        return -1;
    }

    r->state = RELAY_STATE_BOUND;
    // exchange left the reply in r->buf, so the address must be taken out before anything else
    // uses that buffer.
    struct sockaddr_in bnd{};
    bnd.sin_family = AF_INET;
    memcpy(&bnd.sin_addr.s_addr, r->buf + 4, 4);
    memcpy(&bnd.sin_port, r->buf + 8, 2);
    if (r->type == RELAY_TYPE_STREAM) {
        r->bound_addr = bnd;
        return 0;
    }
    r->udp_relay_addr = bnd;
    struct sockaddr_in local{};
    socklen_t llen = sizeof local;
    // Asks for the port really in use, which differs from the requested one after the fallback in
    // bind_data_socket. bound_addr pairs that port with the relay's IP, while udp_relay_addr, from
    // the reply, is where datagrams are sent.
    getsockname(r->data_fd, (struct sockaddr *)&local, &llen);
    r->bound_addr = local;
    r->bound_addr.sin_family = AF_INET;
    r->bound_addr.sin_addr = r->server.sin_addr;
    uint32_t a = ntohl(r->bound_addr.sin_addr.s_addr);
    KLOG("udp bind succeed: %u.%u.%u.%u:%d/%d", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff,
         a & 0xff, ntohs(r->bound_addr.sin_port), ntohs(r->udp_relay_addr.sin_port));
    // A first keep-alive goes out at once; its result is not looked at, so a failed send does not
    // undo the bind.
    relay_keepalive(r);
    return 0;
}

/* ---------------------------------------------------------------- datagrams */

static void scramble(const relay_sock *r, unsigned char *data, size_t len)
{
    if (!r->private_method)
        return;
    // XOR undoes itself, so the same call serves both directions: with key byte 0x5A, 0x41 becomes
    // 0x1B and 0x1B becomes 0x41 again. The byte is the same at every position, so data may be cut
    // into pieces anywhere.
    unsigned char k = (unsigned char)(r->key & 0xff);
    for (size_t i = 0; i < len; i++)
        data[i] ^= k;
}

ssize_t relay_sendto(relay_sock *r, const void *data, size_t len, int flags,
                     const struct sockaddr_in *to, socklen_t tolen)
{
    if (r->type != RELAY_TYPE_DGRAM || r->state != RELAY_STATE_BOUND)
        return fail(r, ENOTTY);
    if (!to || to->sin_family != AF_INET || tolen < sizeof(struct sockaddr_in))
        return fail(r, EINVAL);
    // calloc zeroes the reserved bytes and the fragment number, so just the address type, address
    // and port are left to set. Working on a copy keeps scramble off the caller's data.
    auto *p = static_cast<unsigned char *>(calloc(1, RELAY_HEADER_LEN + len));
    if (!p)
        return fail(r, ENOMEM);
    p[3] = 1;
    memcpy(p + 4, &to->sin_addr.s_addr, 4);
    memcpy(p + 8, &to->sin_port, 2);
    memcpy(p + RELAY_HEADER_LEN, data, len);
    scramble(r, p + RELAY_HEADER_LEN, len);
    ssize_t n = sendto(r->data_fd, p, RELAY_HEADER_LEN + len, flags,
                       (const struct sockaddr *)&r->udp_relay_addr, sizeof r->udp_relay_addr);
    int err = errno;
    free(p);
    if (n < 0)
        return fail(r, err);
    return n - RELAY_HEADER_LEN;
}

// Kind 0 asks and kind 1 answers. The first byte sets these apart from data, whose header starts
// with 0.
static void fill_keepalive(unsigned char *p, unsigned char kind)
{
    memset(p, 0, RELAY_HEADER_LEN);
    p[0] = RELAY_PRIVATE_METHOD;
    p[1] = kind;
    p[3] = 1;
}

ssize_t relay_recvfrom(relay_sock *r, void *buf, size_t size, int flags,
                       struct sockaddr_in *from, socklen_t *fromlen)
{
    if (from && (!fromlen || *fromlen < sizeof(struct sockaddr_in)))
        return fail(r, EINVAL);
    if (r->type != RELAY_TYPE_DGRAM || r->state != RELAY_STATE_BOUND)
        return fail(r, ENOTTY);
    unsigned char hdr[RELAY_HEADER_LEN];
    // The header lands in hdr and the payload directly in buf, so the caller's buffer needs no
    // room for the header.
    struct iovec iov[2] = { { hdr, sizeof hdr }, { buf, size } };
    struct msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n = recvmsg(r->data_fd, &msg, flags);
    if (n < 0)
        return fail(r, errno);
    if (n < RELAY_HEADER_LEN)
        return fail(r, EDOM);
    // Keep-alives are dealt with here and never reach the caller as data: a request is answered,
    // an answer resets the count. The caller gets -1 with EAGAIN, meaning that nothing was
    // delivered and it should receive again.
    if (hdr[0] == RELAY_PRIVATE_METHOD) {
        if (hdr[1] == 0) {
            unsigned char ack[RELAY_HEADER_LEN];
            fill_keepalive(ack, 1);
            if (sendto(r->data_fd, ack, sizeof ack, 0, (const struct sockaddr *)&r->udp_relay_addr,
                       sizeof r->udp_relay_addr) < 0)
                return fail(r, errno);
        } else if (hdr[1] == 1) {
            r->keepalive_count = 0;
        }
        return fail(r, EAGAIN);
    }
    if (hdr[0] != 0)
        return fail(r, EDOM);
    if (hdr[1] != 0)
        return fail(r, hdr[1]);
    // hdr[2] is the fragment number: fragments are refused, not reassembled. Type 1 is IPv4, the
    // one address form this header layout fits.
    if (hdr[2] != 0 || hdr[3] != 1)
        return fail(r, EDOM);
    if (from) {
        memset(from, 0, sizeof *from);
        from->sin_family = AF_INET;
        memcpy(&from->sin_addr.s_addr, hdr + 4, 4);
        memcpy(&from->sin_port, hdr + 8, 2);
        *fromlen = sizeof(struct sockaddr_in);
    }
    ssize_t data = n - RELAY_HEADER_LEN;
    if (data > 0)
        scramble(r, static_cast<unsigned char *>(buf), (size_t)data);
    return data;
}

/* ---------------------------------------------------------------- keep-alive */

int relay_keepalive(relay_sock *r)
{
    // Sends one round of requests and counts it as missed until an answer sets the count back to
    // 0. Answers on the control connection are picked up here, but those on the UDP socket only in
    // relay_recvfrom, so a datagram record has to be read as well.
    unsigned char req[RELAY_HEADER_LEN];
    fill_keepalive(req, 0);
    if (r->type == RELAY_TYPE_DGRAM && r->ctrl_fd > 0) {
        unsigned char in[RELAY_HEADER_LEN];
        // Takes what has already arrived without blocking; an empty socket, a closed connection
        // and a short read all end the loop.
        while (recv(r->ctrl_fd, in, sizeof in, MSG_DONTWAIT) == (ssize_t)sizeof in) {
            if (in[0] != RELAY_PRIVATE_METHOD)
                continue;
            if (in[1] == 0) {
                in[1] = 1;
                if (send(r->ctrl_fd, in, sizeof in, MSG_NOSIGNAL) < 0)
                    return fail(r, errno);
            } else if (in[1] == 1) {
                r->keepalive_count = 0;
            }
        }
        if (send(r->ctrl_fd, req, sizeof req, MSG_NOSIGNAL) < 0)
            return fail(r, errno);
    }
    if (r->type == RELAY_TYPE_DGRAM) {
        if (sendto(r->data_fd, req, sizeof req, 0, (const struct sockaddr *)&r->udp_relay_addr,
                   sizeof r->udp_relay_addr) < 0)
            return fail(r, errno);
    } else if (send(r->data_fd, req, sizeof req, MSG_NOSIGNAL) < 0) {
        return fail(r, errno);
    }
    // Tested before the increment, so the count can pass the limit by one: with a limit of 3, four
    // unanswered calls bring it to 4 and the fifth returns -1. last_error is not set on this path.
    if (r->keepalive_count > RELAY_MAX_MISSED_KEEPALIVES)
        return -1;
    r->keepalive_count++;
    return 0;
}

/* ---------------------------------------------------------------- stream data */

ssize_t relay_send(relay_sock *r, const void *data, size_t len, int flags)
{
    if (r->type != RELAY_TYPE_STREAM || r->state != RELAY_STATE_BOUND || r->listening)
        return fail(r, ENOTTY);
    if (!r->private_method) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = send(r->data_fd, data, len, flags | MSG_NOSIGNAL);
        return n < 0 ? fail(r, errno) : n;
    }
    auto *src = static_cast<const unsigned char *>(data);
    size_t total = 0;
    while (total < len) {
        // The scrambled copy goes through r->buf, leaving the caller's data unchanged. If the
        // buffer held 1000 bytes, 2500 would go out as 1000, 1000 and 500.
        size_t piece = len - total < RELAY_BUF_LEN ? len - total : RELAY_BUF_LEN;
        memcpy(r->buf, src + total, piece);
        scramble(r, r->buf, piece);
        ssize_t n = send(r->data_fd, r->buf, piece, flags | MSG_NOSIGNAL);
        if (n < 0)
            return fail(r, errno);
        total += (size_t)n;
        // A short send ends the call, and the total tells the caller where to resume; that works
        // because scrambling does not depend on the position.
        if ((size_t)n < piece)
            break;
    }
    return (ssize_t)total;
}

ssize_t relay_recv(relay_sock *r, void *buf, size_t size, int flags)
{
    if (r->state != RELAY_STATE_BOUND || r->listening)
        return fail(r, ENOTTY);
    if (r->type == RELAY_TYPE_DGRAM)
        return relay_recvfrom(r, buf, size, flags, nullptr, nullptr);
    ssize_t n = recv(r->data_fd, buf, size, flags);
    if (n < 0)
        return fail(r, errno);
    scramble(r, static_cast<unsigned char *>(buf), (size_t)n);
    return n;
}

/* ---------------------------------------------------------------- bounded socket helpers */

static int64_t real_ms(void)
{
    return ptime_monotonic_ms();
}

int timed_connect(int fd, const struct sockaddr *addr, socklen_t len, int seconds)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    // Nonblocking mode lets connect return with EINPROGRESS, so that poll can apply the time
    // limit. The old flags go back once the connection stands.
    if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    if (connect(fd, addr, len) < 0) {
        if (errno != EINPROGRESS)
            return errno;
        struct pollfd pfd = { fd, POLLIN | POLLOUT, 0 };
        int rc;
        fflush(stderr);   /* the log so far leaves before the wait */
        do {
            rc = poll(&pfd, 1, seconds * 1000);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0)
            return errno;
        if (rc == 0) {
            KLOG("connect to the relay timed out");
            return ETIMEDOUT;
        }
        // A refused connection wakes poll too, so SO_ERROR decides: 0 means connected, anything
        // else is the reason it failed. POLLOUT alone counts as connected.
        if (pfd.revents & (POLLIN | POLLERR | POLLHUP)) {
            int err = 0;
            socklen_t elen = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
            if (err != 0)
                return err;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return 0;
}

/* Waits for fd; 0 when ready, else an error number. */
static int wait_fd(int fd, short events, int64_t deadline_ms, bool unlimited)
{
    for (;;) {
        int ms = -1;
        if (!unlimited) {
            int64_t left = deadline_ms - real_ms();
            // With exactly 0 ms left poll still looks once without waiting, so data that is
            // already there is not missed. The rest is worked out anew each round, so signals do
            // not stretch the limit.
            if (left < 0)
                return ETIMEDOUT;
            ms = (int)left;
        }
        struct pollfd pfd = { fd, events, 0 };
        fflush(stderr);   /* the log so far leaves before the wait */
        int rc = poll(&pfd, 1, ms);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return errno;
        if (rc == 0)
            return ETIMEDOUT;
        if (pfd.revents & POLLERR) {
            int err = 0;
            socklen_t elen = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
            if (err != 0)
                return err;
        }
        return 0;
    }
}

/* Moves exactly n bytes one way; the time limit covers the whole transfer. */
static int move_n(int fd, char *buf, size_t n, int seconds, bool sending)
{
    // One deadline for all n bytes: with 5 seconds, a peer that sends its first byte after 3
    // leaves 2 for the rest.
    int64_t deadline = real_ms() + (int64_t)seconds * 1000;
    size_t done = 0;
    while (done < n) {
        int err = wait_fd(fd, sending ? POLLOUT : POLLIN, deadline, seconds <= 0);
        if (err != 0)
            return err;
        // MSG_DONTWAIT keeps a wake-up without data from blocking past the deadline; EAGAIN just
        // leads back to wait_fd.
        ssize_t r = sending ? send(fd, buf + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : recv(fd, buf + done, n - done, MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r < 0)
            return errno;
        // recv returns 0 when the peer has closed; bytes were still due here, so it counts as an
        // error.
        if (r == 0)
            return EPIPE;
        done += (size_t)r;
    }
    return 0;
}

int recvn(int fd, void *buf, size_t n, int seconds)
{
    return move_n(fd, static_cast<char *>(buf), n, seconds, false);
}

int sendn(int fd, const void *buf, size_t n, int seconds)
{
    return move_n(fd, const_cast<char *>(static_cast<const char *>(buf)), n, seconds, true);
}

/* ---------------------------------------------------------------- the relay list */

int get_next_relay_server_addr(char **cursor, struct sockaddr_in *addr)
{
    // Cuts the list in place, writing a terminator over each comma and colon, so the text must be
    // writable. The cursor moves on before the name is looked up, so an entry that fails with -1
    // is not met again. From "a:1080,b" the first call takes host a with port 1080 and leaves the
    // cursor at b; 0 means the list is used up.
    if (!cursor || !*cursor || **cursor == '\0')
        return 0;
    char *entry = *cursor;
    char *comma = strchr(entry, ',');
    if (comma) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = entry + strlen(entry);
    }
    char *colon = strchr(entry, ':');
    if (colon)
        *colon = '\0';
    struct addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(entry, nullptr, &hints, &res) != 0 || !res) {
        KLOG("cannot relove relay server name");
        return -1;
    }
    addr->sin_family = AF_INET;
    addr->sin_addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    // Without a port in the entry, addr keeps the one the caller put there, which is default_port
    // in relay_select.
    if (colon)
        addr->sin_port = htons((uint16_t)atoi(colon + 1));
    return 1;
}

relay_sock *relay_select(const char *list, int default_port, const char *user,
                         const char *password, int private_method)
{
    // A private copy, because get_next_relay_server_addr writes into the text; it is released on
    // every way out. A NULL list counts as an empty one and gives NULL.
    std::unique_ptr<char, void (*)(void *)> text(strdup(list ? list : ""), free);
    if (!text)
        return nullptr;
    char *cursor = text.get();
    for (;;) {
        struct sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons((uint16_t)default_port);
        int rc = get_next_relay_server_addr(&cursor, &server);
        if (rc == 0)
            return nullptr;
        if (rc < 0)
            continue;
        uint32_t a = ntohl(server.sin_addr.s_addr);
        KLOG("trying relay server: %u.%u.%u.%u:%d", a >> 24, (a >> 16) & 0xff,
             (a >> 8) & 0xff, a & 0xff, ntohs(server.sin_port));
        for (int attempt = 0; attempt < RELAY_ATTEMPTS_PER_SERVER; attempt++) {
            // Each attempt gets a new record, since a failed relay_bind may leave the data socket
            // bound and the control socket open.
            relay_sock *r = relay_socket(AF_INET, RELAY_TYPE_DGRAM, IPPROTO_UDP);
            if (!r) {
                KLOG("cannot create relay socket");
                return nullptr;
            }
            relay_setopt(r, RELAY_OPT_SERVER, &server);
            relay_setopt(r, RELAY_OPT_USER, user);
            relay_setopt(r, RELAY_OPT_PASSWORD, password);
            relay_setopt(r, RELAY_OPT_PRIVATE_METHOD, &private_method);
            struct sockaddr_in any{};
            any.sin_family = AF_INET;
            if (relay_bind(r, &any, sizeof any) == 0)
                return r;
            // Read before relay_close frees the record. Errors other than a timeout try the same
            // relay again, up to RELAY_ATTEMPTS_PER_SERVER times.
            int err = relay_get_last_error(r);
            relay_close(r);
            if (err == ETIMEDOUT)
                break;                    /* this one is silent: go on with the next */
        }
    }
}
