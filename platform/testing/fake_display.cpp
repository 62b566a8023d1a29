/*
 * fake_display - the recording display server.  Waits poll with the real clock: the client
 * under test runs in this same thread and has already written what it sent, so a wait only
 * ever covers the kernel handing bytes over.
 */
#include "testing/fake_display.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// Plays the server end of a Unix stream socket: bytes from clients become recorded packets, and
// tests send framed or raw bytes back. A poll accepts waiting connections, drains their sockets
// into raw and cuts whole packets from it into the connection's list. The wait functions share one
// loop that repeats the poll and tests a condition on the recorded state. Nothing is read between
// calls, so the text and dump functions show the state as of the last poll. Listening has to
// succeed before polling.
static int64_t real_ms(void);
static int     read_conn(fake_display_conn *c);
static int     parse_packets(fake_display_conn *c);
static bool    wait_for(fake_display *d, int timeout_ms, bool (*done)(fake_display *, size_t, size_t),
                        size_t a, size_t b);

static int64_t real_ms(void)
{
    struct timespec ts;
    // The monotonic clock does not jump when the system time is set, so a deadline computed from
    // it stays valid.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::string display_packet::text() const
{
    // One type byte, four digits and the closing NUL fill the six bytes exactly; the modulo keeps
    // the number at four digits. Type 'K' with payload "5" gives "K00015".
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size() % 10000);
    return head + payload;
}

fake_display::~fake_display()
{
    for (auto &c : conns)
        if (c.fd >= 0)
            close(c.fd);
    // The socket file is removed only if listening succeeded, so a failed start leaves the path
    // alone here.
    if (listen_fd >= 0) {
        close(listen_fd);
        unlink(path.c_str());
    }
}

int fake_display_listen(fake_display *d, const std::string &host_path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The >= keeps one byte of sun_path for the closing NUL.
    if (host_path.size() >= sizeof sa.sun_path)
        return -1;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", host_path.c_str());
    // bind fails on a path that already exists, such as a socket file left by an earlier run. The
    // result is ignored because normally there is nothing to remove.
    unlink(host_path.c_str());
    /* Not blocking: a poll accepts every waiting connection and then stops. */
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    d->listen_fd = fd;
    d->path = host_path;
    return 0;
}

/* Whole packets out of raw.  The number taken. */
static int parse_packets(fake_display_conn *c)
{
    int got = 0;
    // A header is five bytes, so fewer than that must wait for the next read. With raw
    // "T0005helloK00" the first round takes ten bytes and leaves "K00", which ends the loop.
    while (!c->broken && c->raw.size() >= 5) {
        size_t len = 0;
        for (int i = 1; i < 5; i++) {
            if (!isdigit((unsigned char)c->raw[i])) {
                c->broken = true;
                return got;
            }
            // Builds the decimal length digit by digit: "0123" goes 0, 1, 12, 123.
            len = len * 10 + (size_t)(c->raw[i] - '0');
        }
        // The payload is still incomplete. Nothing has been removed from raw, so the next call
        // parses the same header again.
        if (c->raw.size() < 5 + len)
            break;
        c->packets.push_back({ c->raw[0], c->raw.substr(5, len) });
        c->raw.erase(0, 5 + len);
        got++;
    }
    return got;
}

/* Reads what is there without waiting.  New packets, or 0 (closed connections are marked). */
static int read_conn(fake_display_conn *c)
{
    char buf[4096];
    for (;;) {
        ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->raw.append(buf, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // recv gives 0 at end of stream; errors other than the two handled above end up here too.
        // Setting fd to -1 takes the connection out of later polls and sends.
        close(c->fd);                       /* end of stream, or a broken connection */
        c->fd = -1;
        c->closed_by_client = true;
        break;
    }
    // Parsing comes after the close, so packets sent just before the client hung up are still
    // recorded.
    return parse_packets(c);
}

int fake_display_poll(fake_display *d, int timeout_ms)
{
    std::vector<pollfd> fds;
    fds.push_back({ d->listen_fd, POLLIN, 0 });
    for (auto &c : d->conns)
        if (c.fd >= 0)
            fds.push_back({ c.fd, POLLIN, 0 });
    // The poll serves only to sleep until something happens. Which descriptors are ready is not
    // looked at, since the accept and the reads below do not block.
    int rc = poll(fds.data(), fds.size(), timeout_ms);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    int got = 0;
    for (;;) {
        int fd = accept4(d->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        fake_display_conn c;
        c.fd = fd;
        // Connections are appended and not removed, which keeps their indexes stable. The append
        // may move the vector's elements, so references into conns do not survive a poll.
        d->conns.push_back(std::move(c));
        got++;
    }
    // Runs after the accept loop so that a new connection is read in the same pass. One new client
    // with two packets waiting makes the result 3.
    for (auto &c : d->conns)
        if (c.fd >= 0)
            got += read_conn(&c);
    return got;
}

// The condition is a plain function pointer, which a lambda can become only without captures; a
// and b carry its arguments instead. Looking comes before the deadline check, so a timeout of 0
// still gets one full poll.
static bool wait_for(fake_display *d, int timeout_ms, bool (*done)(fake_display *, size_t, size_t),
                     size_t a, size_t b)
{
    int64_t end = real_ms() + timeout_ms;
    for (;;) {
        if (fake_display_poll(d, 0) < 0)
            return false;
        if (done(d, a, b))
            return true;
        int64_t left = end - real_ms();
        if (left <= 0)
            return false;
        // Sleeps until activity, at most 20 ms and not past the deadline. A failure is ignored
        // here because the poll at the top of the loop reports it.
        fake_display_poll(d, left < 20 ? (int)left : 20);
    }
}

int fake_display_wait_conns(fake_display *d, size_t n, int timeout_ms)
{
    return wait_for(d, timeout_ms,
                    [](fake_display *x, size_t want, size_t) { return x->conns.size() >= want; },
                    n, 0) ? 0 : -1;
}

int fake_display_wait_packets(fake_display *d, size_t conn, size_t n, int timeout_ms)
{
    return wait_for(d, timeout_ms,
                    [](fake_display *x, size_t c, size_t want) {
                        return c < x->conns.size() && x->conns[c].packets.size() >= want;
                    },
                    conn, n) ? 0 : -1;
}

int fake_display_wait_closed(fake_display *d, size_t conn, int timeout_ms)
{
    return wait_for(d, timeout_ms,
                    [](fake_display *x, size_t c, size_t) {
                        return c < x->conns.size() && x->conns[c].fd < 0;
                    },
                    conn, 0) ? 0 : -1;
}

int fake_display_send_raw(fake_display *d, size_t conn, const std::string &bytes)
{
    if (conn >= d->conns.size() || d->conns[conn].fd < 0)
        return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        // Waits for room in the socket buffer, up to 5 seconds a round, so a client that does not
        // read makes the send fail instead of hanging the test.
        pollfd p{ d->conns[conn].fd, POLLOUT, 0 };
        if (poll(&p, 1, 5000) <= 0)
            return -1;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test program. A short send is continued from done.
        ssize_t n = send(d->conns[conn].fd, bytes.data() + done, bytes.size() - done,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

int fake_display_send(fake_display *d, size_t conn, char type, const std::string &payload)
{
    return fake_display_send_raw(d, conn, display_packet{ type, payload }.text());
}

void fake_display_close(fake_display *d, size_t conn)
{
    // closed_by_client stays false here, which tells this close from one the client made. A second
    // call finds fd at -1 and does nothing.
    if (conn < d->conns.size() && d->conns[conn].fd >= 0) {
        close(d->conns[conn].fd);
        d->conns[conn].fd = -1;
    }
}

std::vector<std::string> fake_display_texts(const fake_display *d, size_t conn, size_t from)
{
    std::vector<std::string> out;
    if (conn >= d->conns.size())
        return out;
    const auto &p = d->conns[conn].packets;
    for (size_t i = from; i < p.size(); i++)
        out.push_back(p[i].text());
    return out;
}

std::string fake_display_dump(const fake_display *d)
{
    std::string out;
    for (size_t i = 0; i < d->conns.size(); i++) {
        for (const auto &p : d->conns[i].packets) {
            out += "#" + std::to_string(i) + " ";
            // The byte must be unsigned: as a signed char, 0x80 and above would be negative and
            // print as more than two hex digits. A line feed comes out as \x0a, and so each packet
            // stays on one line.
            for (unsigned char ch : p.text()) {
                char esc[8];
                if (ch < 0x20 || ch >= 0x7f) {
                    snprintf(esc, sizeof esc, "\\x%02x", ch);
                    out += esc;
                } else {
                    out += (char)ch;
                }
            }
            out += "\n";
        }
        if (d->conns[i].fd < 0)
            out += "#" + std::to_string(i) + " closed\n";
    }
    return out;
}
