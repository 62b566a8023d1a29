/*
 * mgw - the stand-in media gateway's start-up, listeners, loop, log and fault switches.
 *
 *   mgw [-n lines] [-m path-format] [-p [addr:]port] [-a rtp-addr] [-r rtp-base]
 *       [-N name] [-l log] [-c control-fifo] [-F switch]...
 *
 * -n and -m: Unix listeners for the lines 0 .. n-1 ("/tmp/mg%d" and 2 by default; device
 * paths, under DEVICE_ROOT); -p: the TCP listener (127.0.0.1:6221; port 0 for none); -a and
 * -r: where channels get their RTP ports (127.0.0.1, the first even port from 16384); -l: the
 * JSON-lines log ("/var/log/mgw.jsonl"); -c: the control FIFO ("/tmp/mgw.ctl"); -F: a switch
 * applied at start, as a control line.
 * Control lines (one per line, also -F): "fail CODE [TEXT]" an error reply to every request
 * with that code; "unterminated CODE N" an error reply of N text bytes without a NUL; "delay
 * CODE MS" its reply MS later; "drop CODE" close the connection instead; "pad CODE N" N bytes
 * more behind its reply; "clear [CODE]" off again; "restart" closes every connection and
 * listener and listens afresh, as a restarted gateway (SIGHUP does the same).
 * SIGTERM or SIGINT closes everything, removes the socket files and the FIFO, exits 0.
 */
#include "mgw.h"

#include "base/devpath.h"
#include "base/ptime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Runs a poll loop that accepts sessions on Unix and TCP listeners, cuts their byte streams into
// length-prefixed packets and hands the bodies to mgw_conn_request. main sets up the wake pipe,
// signal handlers, log, control FIFO and listeners in that order; run then repeats timers, removal
// of closed connections, poll and dispatch until a stop signal. The state sits in one mgw object
// passed from function to function, while the signal handler touches just two flags and the wake
// pipe. A closed connection is marked by fd -1 and removed later, so loops over g->conns can close
// entries as they go.
static volatile sig_atomic_t stopping = 0, restarting = 0;
static int wake_pipe[2] = { -1, -1 };

// Sets the flag first and then writes a byte to the wake pipe. The byte covers a signal that lands
// after run has tested the flags but before it sleeps in poll: the pipe is then readable and poll
// returns at once. errno is put back because the handler may interrupt code that is about to read
// it.
static void on_signal(int sig)
{
    if (sig == SIGHUP)
        restarting = 1;
    else
        stopping = 1;
    int e = errno;
    if (write(wake_pipe[1], "x", 1) < 0) {
        /* full: the loop is awake already */
    }
    errno = e;
}

/* ================================================================ the log */

std::string mgw_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string mgw_addr_text(const struct sockaddr_in &sa)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

std::string mgw_json_text(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += (char)ch;
        } else if (ch < 0x20 || ch >= 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        } else {
            out += (char)ch;
        }
    }
    return out + "\"";
}

// `fields` is pasted in behind the event name, so it must be empty or start with a comma; `ev` is
// not escaped and has to be plain text. Without a connection the line carries no "conn" or "on".
// Each line is flushed so that a reader of the file sees it at once; with no log open it is
// dropped.
void mgw_log(mgw *g, const mgw_conn *c, const char *ev, const std::string &fields)
{
    std::string line = "{\"t\":" + std::to_string(ptime_monotonic_ms() - g->start_ms);
    if (c)
        line += ",\"conn\":" + std::to_string(c->id) + ",\"on\":" + mgw_json_text(c->on);
    line += std::string(",\"ev\":\"") + ev + "\"" + fields + "}\n";
    if (g->log) {
        fputs(line.c_str(), g->log);
        fflush(g->log);
    }
}

/* ================================================================ listeners */

static int listen_unix(mgw *g, const std::string &device_path)
{
    std::string path = devpath(device_path.c_str());
    struct sockaddr_un sa{};
    // The path must leave room for its NUL, which the memcpy below copies along: with the 108
    // bytes Linux gives sun_path, 107 characters are the longest that pass.
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "mgw: socket path too long: %s\n", path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind fail with "address already in use".
    unlink(path.c_str());
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) < 0 || listen(fd, 32) < 0) {
        fprintf(stderr, "mgw: listen %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    // Keeps both names: the device path is what the log shows, the host path is what
    // close_listeners must unlink.
    g->listeners.push_back({ fd, device_path, path });
    return 0;
}

static int listen_tcp(mgw *g)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Lets a restart bind the port again while connections of the previous generation still linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)g->tcp_port);
    if (inet_pton(AF_INET, g->tcp_addr.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, (struct sockaddr *)&sa, sizeof sa) < 0 || listen(fd, 32) < 0) {
        fprintf(stderr, "mgw: listen %s:%d: %s\n", g->tcp_addr.c_str(), g->tcp_port, strerror(errno));
        close(fd);
        return -1;
    }
    g->listeners.push_back({ fd, g->tcp_addr + ":" + std::to_string(g->tcp_port), "" });
    return 0;
}

// Stops at the first failure and leaves the listeners opened so far in g->listeners;
// close_listeners, at the next restart or at exit, takes them down.
static int listen_all(mgw *g)
{
    for (const auto &p : g->paths)
        if (listen_unix(g, p) < 0)
            return -1;
    if (g->tcp_port > 0 && listen_tcp(g) < 0)
        return -1;
    return 0;
}

static void close_listeners(mgw *g)
{
    for (auto &l : g->listeners) {
        close(l.fd);
        if (!l.path.empty())
            unlink(l.path.c_str());
    }
    g->listeners.clear();
}

// Closes the channels' sockets and the connection but leaves the object in g->conns, because
// callers are often iterating over that list. fd -1 marks it as dead until run erases it. The log
// line still needs the id and listener name, which stay valid.
static void close_conn(mgw *g, mgw_conn *c, const char *by)
{
    mgw_conn_release(c);
    close(c->fd);
    c->fd = -1;
    mgw_log(g, c, "close", std::string(",\"by\":\"") + by + "\"");
}

/* As a restarted gateway: every session ends, and the listeners come back fresh. */
void mgw_restart(mgw *g)
{
    for (auto &c : g->conns)
        if (c->fd >= 0)
            close_conn(g, c.get(), "restart");
    g->conns.clear();
    close_listeners(g);
    // Tells run that the poll set it built refers to closed descriptors. Fault switches and the
    // connection numbering carry on across a restart.
    g->generation++;
    mgw_log(g, nullptr, "restart", "");
    if (listen_all(g) < 0)
        mgw_log(g, nullptr, "listen_failed", "");
}

/* ================================================================ switches */

int mgw_switch(mgw *g, const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    int code = -1, n = 0;
    in >> word;
    if (word == "restart") {
        mgw_restart(g);                 /* logged once done: a test may connect right after */
        mgw_log(g, nullptr, "switch", ",\"line\":" + mgw_json_text(line));
        return 0;
    }
    if (word == "clear") {
        if (in >> code)
            g->faults.erase(code);
        else
            g->faults.clear();
    } else if (word == "fail" && (in >> code)) {
        // std::ws skips the blanks after the code and getline takes the rest, inner spaces
        // included: "fail 3 line busy" sets code 3 to "line busy". With nothing left the text
        // becomes "refused".
        std::string text;
        std::getline(in >> std::ws, text);
        g->faults[code].failing = true;
        g->faults[code].fail_text = text.empty() ? "refused" : text;
    } else if (word == "drop" && (in >> code)) {
        g->faults[code].drop = true;
    } else if ((word == "delay" || word == "pad" || word == "unterminated") && (in >> code >> n) && n >= 0) {
        // Switches for one code add up, since each sets its own field of the same entry: "delay 3
        // 500" followed by "pad 3 40" gives a late and longer reply. A count of 0 turns that one
        // effect off.
        mgw_fault &f = g->faults[code];
        (word == "delay" ? f.delay_ms : word == "pad" ? f.pad : f.unterminated) = n;
    } else {
        mgw_log(g, nullptr, "switch_refused", ",\"line\":" + mgw_json_text(line));
        return -1;
    }
    mgw_log(g, nullptr, "switch", ",\"line\":" + mgw_json_text(line));
    return 0;
}

static int open_control(mgw *g)
{
    unlink(g->control_path.c_str());
    if (mkfifo(g->control_path.c_str(), 0600) < 0) {
        fprintf(stderr, "mgw: mkfifo %s: %s\n", g->control_path.c_str(), strerror(errno));
        return -1;
    }
    /* Read and write: the FIFO never reports end of file when a writer closes it. */
    g->control_fd = open(g->control_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return g->control_fd < 0 ? -1 : 0;
}

// Reads until the non-blocking FIFO has nothing more, then applies each complete line. The tail
// after the last newline stays in control_in, so a line written in two pieces is joined on a later
// call. Empty lines are skipped.
static void read_control(mgw *g)
{
    char buf[1024];
    ssize_t n;
    while ((n = read(g->control_fd, buf, sizeof buf)) > 0)
        g->control_in.append(buf, (size_t)n);
    for (size_t nl; (nl = g->control_in.find('\n')) != std::string::npos;) {
        std::string line = g->control_in.substr(0, nl);
        // Taken out of the buffer before the switch runs; the lines behind a "restart" are still
        // applied in the same pass.
        g->control_in.erase(0, nl + 1);
        if (!line.empty())
            mgw_switch(g, line);
    }
}

/* ================================================================ connections */

static void accept_conn(mgw *g, const mgw_listener &l)
{
    int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    auto c = std::make_unique<mgw_conn>();
    c->id = g->next_conn++;
    c->fd = fd;
    c->on = l.name;
    mgw_log(g, c.get(), "accept", "");
    g->conns.push_back(std::move(c));
}

/* Takes every whole packet that has arrived, unless a delayed reply holds the connection. */
static int take_packets(mgw *g, mgw_conn *c)
{
    // Each packet is a two-byte little-endian length and then the body: 05 00 asks for 7 bytes in
    // the buffer before anything is taken. A length of 0 is passed on as an empty body. The loop
    // ends as soon as a request leaves a delayed reply in `held`, which keeps replies in request
    // order; run_timers resumes it after the flush.
    while (c->held.empty() && c->in.size() >= 2) {
        size_t len = (size_t)(c->in[0] | c->in[1] << 8);
        if (c->in.size() < 2 + len)
            break;
        // Copied out first, as the erase moves the remaining bytes over the place where the body
        // was.
        std::vector<uint8_t> body(c->in.begin() + 2, c->in.begin() + 2 + (long)len);
        c->in.erase(c->in.begin(), c->in.begin() + 2 + (long)len);
        if (mgw_conn_request(g, c, body.data(), body.size()) < 0)
            return -1;
    }
    return 0;
}

static void read_conn(mgw *g, mgw_conn *c)
{
    uint8_t buf[4096];
    // One read per wake-up is enough: poll reports the descriptor again while bytes remain.
    // Reading goes on while a reply is held, so requests pile up in c->in and a peer that closes
    // is noticed, which discards the held reply.
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        close_conn(g, c, "peer");
        return;
    }
    c->in.insert(c->in.end(), buf, buf + n);
    if (take_packets(g, c) < 0)
        close_conn(g, c, "gateway");
}

/* ================================================================ the loop */

/* Due replies and RTP; the ms until the next of them, or -1. */
static int run_timers(mgw *g)
{
    int64_t now = ptime_monotonic_ms();
    int wait = -1;
    // Keeps the smallest non-negative wait: 700 from a held reply and 12 from a channel give 12.
    // If nothing is pending the result stays -1, and poll sleeps without a limit.
    auto sooner = [&wait](int ms) { if (ms >= 0 && (wait < 0 || ms < wait)) wait = ms; };
    for (auto &c : g->conns) {
        if (c->fd < 0)
            continue;
        if (!c->held.empty()) {
            if (mgw_conn_flush(g, c.get(), now) < 0) {
                close_conn(g, c.get(), "gateway");
                continue;
            }
            // Once the held reply is out, requests that arrived meanwhile are already in c->in,
            // and poll would not announce them again. Taking them may leave a new reply held,
            // hence the second test below.
            if (c->held.empty() && take_packets(g, c.get()) < 0) {
                close_conn(g, c.get(), "gateway");
                continue;
            }
            if (!c->held.empty())
                sooner((int)(c->held_until - now));
        }
        for (auto &ch : c->channels)
            sooner(mgw_media_run(g, c.get(), ch.get(), now));
    }
    return wait;
}

static void run(mgw *g)
{
    while (!stopping) {
        if (restarting) {
            restarting = 0;
            mgw_restart(g);
        }
        int wait = run_timers(g);
        // Must come after run_timers, which may close connections, and before the poll set is
        // built, so that each entry polled is live.
        std::erase_if(g->conns, [](const std::unique_ptr<mgw_conn> &c) { return c->fd < 0; });
        // The order is fixed: wake pipe, control FIFO, listeners, then each connection followed
        // directly by its channels' RTP sockets. The dispatch below walks the same order with
        // `at`, so a change here needs the same change there.
        std::vector<struct pollfd> fds = { { wake_pipe[0], POLLIN, 0 }, { g->control_fd, POLLIN, 0 } };
        for (auto &l : g->listeners)
            fds.push_back({ l.fd, POLLIN, 0 });
        for (auto &c : g->conns) {
            fds.push_back({ c->fd, POLLIN, 0 });
            for (auto &ch : c->channels)
                fds.push_back({ ch->rtp_fd, POLLIN, 0 });
        }
        // Accepting appends to g->conns, and the new entries have no slot in fds; the dispatch
        // loop must stop at the old count.
        size_t nconns = g->conns.size();
        if (poll(fds.data(), fds.size(), wait) < 0)
            continue;                               /* a signal: look at the flags */
        if (fds[0].revents) {
            // Emptied completely, or the next poll would return at once; the flags themselves are
            // looked at on top of the loop.
            char drain[64];
            while (read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        int generation = g->generation;
        if (fds[1].revents)
            read_control(g);
        if (g->generation != generation)
            continue;                               /* restarted: these fds are gone */
        size_t at = 2;
        for (size_t i = 0, n = g->listeners.size(); i < n; i++)
            if (fds[at++].revents)
                accept_conn(g, g->listeners[i]);
        for (size_t i = 0; i < nconns; i++) {
            mgw_conn *c = g->conns[i].get();
            bool ready = fds[at++].revents != 0;
            // The channels are stepped through before read_conn, because a request may open or
            // close channels and the count would then no longer match the slots in fds.
            for (auto &ch : c->channels)
                if (fds[at++].revents)
                    mgw_media_drain(ch.get());
            if (ready && c->fd >= 0)
                read_conn(g, c);
        }
    }
}

/* ================================================================ start-up */

static void usage(void)
{
    fprintf(stderr, "usage: mgw [-n lines] [-m path-format] [-p [addr:]port] [-a rtp-addr] [-r rtp-base]\n"
                    "           [-N name] [-l log] [-c control-fifo] [-F switch]...\n");
}

// Replaces the first %d by hand, so a path from the command line is never used as a printf format:
// "/tmp/mg%d" with 1 gives "/tmp/mg1". A format without %d comes back unchanged.
static std::string line_path(const std::string &format, int n)
{
    std::string path = format;
    size_t at = path.find("%d");
    if (at != std::string::npos)
        path.replace(at, 2, std::to_string(n));
    return path;
}

static int parse_options(mgw *g, int argc, char **argv, std::vector<std::string> *switches)
{
    int lines = 2;
    std::string format = "/tmp/mg%d";
    g->log_path = devpath("/var/log/mgw.jsonl");
    g->control_path = devpath("/tmp/mgw.ctl");
    for (int opt; (opt = getopt(argc, argv, "n:m:p:a:r:N:l:c:F:")) != -1;) {
        std::string arg = optarg ? optarg : "";
        switch (opt) {
        case 'n': lines = atoi(arg.c_str()); break;
        case 'm': format = arg; break;
        case 'p': {
            // Splits at the last colon; a bare port keeps the default address.
            size_t colon = arg.rfind(':');
            if (colon != std::string::npos) {
                g->tcp_addr = arg.substr(0, colon);
                arg = arg.substr(colon + 1);
            }
            g->tcp_port = atoi(arg.c_str());
            break;
        }
        case 'a': g->rtp_addr = arg; break;
        // Clears the lowest bit so that the pair starts on an even port: 16385 becomes 16384.
        case 'r': g->rtp_base = atoi(arg.c_str()) & ~1; break;
        case 'N': g->name = arg; break;
        case 'l': g->log_path = arg; break;
        case 'c': g->control_path = arg; break;
        case 'F': switches->push_back(arg); break;
        default: usage(); return -1;
        }
    }
    // 65534 is the highest base, as the odd port of the pair is one above it. Text that atoi
    // cannot read gives 0 and is refused here as an RTP base; 0 lines is allowed and means no Unix
    // listeners.
    if (lines < 0 || g->rtp_base < 2 || g->rtp_base > 65534) {
        usage();
        return -1;
    }
    for (int n = 0; n < lines; n++)
        g->paths.push_back(line_path(format, n));
    g->next_port = g->rtp_base;
    return 0;
}

int main(int argc, char **argv)
{
    mgw g;
    std::vector<std::string> switches;
    if (parse_options(&g, argc, argv, &switches) < 0)
        return 2;
    // Line buffering, so that a parent reading stdout through a pipe sees the "listening" lines at
    // once and can wait for them.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The pipe has to exist before the handlers are installed, since they write to it. It is
    // non-blocking for both ends: the handler must not stall on a full pipe, nor run's drain loop
    // on an empty one.
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return 1;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    g.start_ms = ptime_monotonic_ms();
    g.log = fopen(g.log_path.c_str(), "a");
    // Only a warning: the gateway runs on without a log.
    if (!g.log)
        fprintf(stderr, "mgw: log %s: %s\n", g.log_path.c_str(), strerror(errno));
    int rc = 1;
    if (open_control(&g) == 0 && listen_all(&g) == 0) {
        // Applied once the listeners are up, so that "restart" works here too. A line that is not
        // understood is logged and does not stop the start.
        for (const auto &s : switches)
            mgw_switch(&g, s);
        for (const auto &l : g.listeners)
            printf("mgw: listening on %s\n", l.name.c_str());
        printf("mgw: control %s, log %s\n", g.control_path.c_str(), g.log_path.c_str());
        mgw_log(&g, nullptr, "start", ",\"name\":" + mgw_json_text(g.name));
        run(&g);
        rc = 0;
    }
    // Reached after a failed start as well, with rc still 1. Connections go before the log is
    // closed because close_conn writes to it.
    for (auto &c : g.conns)
        if (c->fd >= 0)
            close_conn(&g, c.get(), "stop");
    g.conns.clear();
    close_listeners(&g);
    if (g.control_fd >= 0) {
        close(g.control_fd);
        unlink(g.control_path.c_str());
    }
    mgw_log(&g, nullptr, "stop", "");
    if (g.log)
        fclose(g.log);
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    return rc;
}
