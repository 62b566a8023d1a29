/*
 * http_script - the scripted server's thread.  A request is read until its head ends ("\r\n\r\n"
 * or "\n\n") and then its Content-Length of body; a client that stops sending earlier is
 * recorded as far as it came, after a read that waits at most HTTP_SCRIPT_READ_MS.
 */
#include "testing/http_script.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Serves canned replies over TCP from a background thread while the test's thread runs the client.
// The thread takes one connection, reads its request if the reply asks for that, records it,
// writes the reply, and closes or holds the connection before accepting the next. The test reads
// the recorded requests and the connection count under a mutex, and a condition variable wakes a
// test waiting for requests. A byte in a pipe tells the thread to stop. The query functions need a
// server that has been started and not yet stopped.
static constexpr int HTTP_SCRIPT_READ_MS = 5000;

// Shared by the test's thread and the serving thread. mu guards seen and accepted. replies is
// filled before the thread starts and not changed afterwards, and held belongs to the thread until
// it has been joined, so those two need no lock.
struct http_script_state {
    int                            listen_fd = -1;
    int                            stop_pipe[2] = { -1, -1 };
    std::vector<http_script_reply> replies;
    std::vector<int>               held;            /* connections kept open, silent */
    std::thread                    thread;
    mutable std::mutex             mu;
    mutable std::condition_variable cv;
    std::vector<http_seen_request> seen;
    size_t                         accepted = 0;
};

static void   serve(http_script_state *st);
static void   serve_one(http_script_state *st, int fd, const http_script_reply &r);
static bool   read_request(http_script_state *st, int fd, http_seen_request *req);
static size_t content_length(const std::string &head);
static void   write_all(int fd, const std::string &bytes);

http_script_server::~http_script_server()
{
    http_script_stop(this);
}

int http_script_start(http_script_server *s, const std::string &addr,
                      const std::vector<http_script_reply> &replies)
{
    auto *st = new http_script_state;
    // An empty list becomes one default reply, which reads the request, writes nothing and closes.
    // serve relies on there being at least one entry when it computes size() - 1.
    st->replies = replies.empty() ? std::vector<http_script_reply>{ {} } : replies;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    int one = 1;
    st->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The steps run in order and stop at the first failure. getsockname overwrites sa with the
    // bound address, which is where the port chosen by the kernel comes from. pipe2 is last, so on
    // failure only the listening socket needs closing.
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 || st->listen_fd < 0
        || setsockopt(st->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0
        || bind(st->listen_fd, (sockaddr *)&sa, sizeof sa) < 0 || listen(st->listen_fd, 16) < 0
        || getsockname(st->listen_fd, (sockaddr *)&sa, &len) < 0
        || pipe2(st->stop_pipe, O_CLOEXEC) < 0) {
        if (st->listen_fd >= 0)
            close(st->listen_fd);
        delete st;
        return -1;
    }
    s->addr = addr;
    s->port = ntohs(sa.sin_port);
    s->st = st;
    // Started last, once the socket, pipe and replies are in place, because the thread uses them
    // at once.
    st->thread = std::thread(serve, st);
    return 0;
}

void http_script_stop(http_script_server *s)
{
    http_script_state *st = s->st;
    if (!st)
        return;
    // Nobody reads this byte, so the pipe stays readable: it ends a request being read and then
    // also the accept loop.
    char b = 1;
    if (write(st->stop_pipe[1], &b, 1) < 0) {
    }
    // The join must come before the closes and the delete, since the thread uses these descriptors
    // and the state until it returns.
    st->thread.join();
    for (int fd : st->held)
        close(fd);
    close(st->listen_fd);
    close(st->stop_pipe[0]);
    close(st->stop_pipe[1]);
    delete st;
    s->st = nullptr;
}

std::vector<http_seen_request> http_script_requests(const http_script_server *s)
{
    std::lock_guard<std::mutex> lock(s->st->mu);
    return s->st->seen;
}

size_t http_script_connections(const http_script_server *s)
{
    std::lock_guard<std::mutex> lock(s->st->mu);
    return s->st->accepted;
}

int http_script_wait_requests(const http_script_server *s, size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(s->st->mu);
    // The condition is tested before sleeping, so requests recorded earlier count and the call can
    // return at once.
    bool ok = s->st->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return s->st->seen.size() >= n; });
    return ok ? 0 : -1;
}

/* ---- the thread ---------------------------------------------------------------------------- */

static void serve(http_script_state *st)
{
    for (;;) {
        pollfd p[2] = { { st->listen_fd, POLLIN, 0 }, { st->stop_pipe[0], POLLIN, 0 } };
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is checked before accepting, so a client still waiting in the queue at that moment
        // is not served.
        if (p[1].revents)
            return;
        int fd = accept4(st->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        size_t i;
        {
            std::lock_guard<std::mutex> lock(st->mu);
            i = st->accepted++;
        }
        // The index stops at the last reply: with two replies, connections 0, 1 and 2 get entries
        // 0, 1 and 1.
        serve_one(st, fd, st->replies[i < st->replies.size() ? i : st->replies.size() - 1]);
    }
}

static void serve_one(http_script_state *st, int fd, const http_script_reply &r)
{
    http_seen_request req;
    if (r.read_request)
        read_request(st, fd, &req);
    {
        std::lock_guard<std::mutex> lock(st->mu);
        // Recorded before the reply is written, so a client that has received reply bytes can
        // count on its request being in seen. With read_request off, an empty entry is added,
        // which keeps one entry per connection.
        st->seen.push_back(req);
    }
    st->cv.notify_all();
    write_all(fd, r.bytes);
    // A held descriptor stays open until http_script_stop closes it after the join.
    if (r.hold)
        st->held.push_back(fd);
    else
        close(fd);
}

static size_t content_length(const std::string &head)
{
    for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos;) {
        // Steps past the line feed to the start of the next line, so the request line itself is
        // not compared. Case is ignored and strtoul skips the blank after the colon:
        // "content-length: 12" gives 12. Without the header the body length is 0.
        at++;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0)
            return strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    return 0;
}

/* The head and its body as far as they come; false when the client stopped short. */
static bool read_request(http_script_state *st, int fd, http_seen_request *req)
{
    size_t head_end = std::string::npos, want = 0;
    char buf[4096];
    for (;;) {
        if (head_end != std::string::npos && req->raw.size() >= head_end + want)
            break;
        // Waiting on the stop pipe too lets http_script_stop interrupt a read. The time limit
        // applies to each wait, not to the whole request.
        pollfd p[2] = { { fd, POLLIN, 0 }, { st->stop_pipe[0], POLLIN, 0 } };
        if (poll(p, 2, HTTP_SCRIPT_READ_MS) <= 0 || p[1].revents)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        req->raw.append(buf, (size_t)n);
        if (head_end == std::string::npos) {
            // Searches the whole text so far, because the empty line may be split over two reads.
            // The earlier ending wins. For "GET / HTTP/1.0\r\n\r\n" crlf is 14 and head_end 18.
            size_t crlf = req->raw.find("\r\n\r\n"), lf = req->raw.find("\n\n");
            if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 < lf))
                head_end = crlf + 4;
            else if (lf != std::string::npos)
                head_end = lf + 2;
            if (head_end != std::string::npos)
                want = content_length(req->raw.substr(0, head_end));
        }
    }
    if (head_end == std::string::npos) {
        req->head = req->raw;
        return false;
    }
    req->head = req->raw.substr(0, head_end);
    // Bytes beyond the announced length stay in raw but are left out of body; a body cut short is
    // kept as far as it came.
    req->body = req->raw.substr(head_end, want);
    return req->raw.size() >= head_end + want;
}

static void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The client may hang up before taking the whole reply; the rest is then dropped without a
        // report.
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}
