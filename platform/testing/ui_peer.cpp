/*
 * ui_peer - the handset's end of a voxua line, for process tests.
 * The clock is the machine's steady one: the peer talks to real processes.
 */
#include "testing/ui_peer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

static int64_t ui_peer_now_ms(void);
static bool ui_peer_rings(const std::string &text);
static bool ui_peer_call_ended(const std::string &text);
static void ui_peer_answer_if_due(ui_peer *p);
static int ui_peer_wait_for(ui_peer *p, const std::function<bool(const std::string &)> &match,
                            int timeout_ms);
static int ui_peer_read(ui_peer *p, int timeout_ms, bool whole_time);

static int64_t ui_peer_now_ms(void)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ui_peer::~ui_peer()
{
    ui_peer_close(this);
}

int ui_peer_bind_unix(ui_peer *p, const std::string &path)
{
    struct sockaddr_un sa{};
    // The path must leave room for its NUL, which the memcpy below copies too.
    if (path.size() >= sizeof sa.sun_path)
        return -1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind fail, since closing a socket does not
    // remove its file.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
        close(fd);
        return -1;
    }
    p->fd = fd;
    p->path = path;
    p->opened_ms = ui_peer_now_ms();
    return 0;
}

int ui_peer_bind_udp(ui_peer *p, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // With port 0 the kernel chooses, so the address is read back to learn which port it was.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) < 0) {
        close(fd);
        return -1;
    }
    p->fd = fd;
    p->port = ntohs(sa.sin_port);
    p->opened_ms = ui_peer_now_ms();
    return 0;
}

void ui_peer_target_unix(ui_peer *p, const std::string &path)
{
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    memcpy(&p->to, &sa, sizeof sa);
    p->to_len = sizeof sa;
    // From here on ui_peer_read no longer moves the destination to the latest sender.
    p->to_fixed = true;
}

int ui_peer_send(ui_peer *p, const std::string &text)
{
    // A zero to_len means that no target was set and no datagram with a usable sender address has
    // come.
    if (p->fd < 0 || p->to_len == 0)
        return -1;
    ssize_t n = sendto(p->fd, text.data(), text.size(), 0,
                       reinterpret_cast<const struct sockaddr *>(&p->to), p->to_len);
    return n == (ssize_t)text.size() ? 0 : -1;
}

static bool ui_peer_rings(const std::string &text)
{
    // rfind with position 0 is a prefix test. The line breaks around the phone-state text make it
    // match a whole line rather than part of a longer one.
    return text.rfind("rg", 0) == 0 || text.rfind("ci(", 0) == 0 ||
           (text.rfind("STATE CCP/1.0\n", 0) == 0 &&
            text.find("\nphone-state: RINGING\n") != std::string::npos);
}

static bool ui_peer_call_ended(const std::string &text)
{
    return text == "display CALL END" ||
           (text.rfind("STATE CCP/1.0\n", 0) == 0 &&
            text.find("\nphone-state: CALL-END\n") != std::string::npos);
}

static void ui_peer_answer_if_due(ui_peer *p)
{
    if (p->answer_due_ms < 0 || ui_peer_now_ms() < p->answer_due_ms)
        return;
    // Cleared before sending, so a failed "hd" is dropped rather than retried, and answers counts
    // just those that went out.
    p->answer_due_ms = -1;
    if (ui_peer_send(p, "hd") == 0)
        p->answers++;
}

int ui_peer_poll(ui_peer *p, int timeout_ms)
{
    return ui_peer_read(p, timeout_ms, true);
}

/* With whole_time false it returns as soon as what has come is read, so waits end early. */
static int ui_peer_read(ui_peer *p, int timeout_ms, bool whole_time)
{
    // A closed peer returns at once, without using up the timeout.
    if (p->fd < 0)
        return 0;
    int64_t deadline = ui_peer_now_ms() + timeout_ms;
    int count = 0;
    for (;;) {
        ui_peer_answer_if_due(p);
        int64_t left = deadline - ui_peer_now_ms();
        // The poll is cut short for a pending answer. With 500 ms left and an answer due in 200,
        // it sleeps at most 200, the top of the loop sends "hd", and the next poll gets the rest.
        if (p->answer_due_ms >= 0 && p->answer_due_ms - ui_peer_now_ms() < left)
            left = p->answer_due_ms - ui_peer_now_ms();
        if (!whole_time && count > 0)
            left = 0;                       /* only what is already there */
        struct pollfd pfd = { p->fd, POLLIN, 0 };
        // A negative timeout would make poll block without limit, so a passed deadline becomes 0,
        // a mere look at the socket.
        int rc = poll(&pfd, 1, left > 0 ? (int)left : 0);
        if (rc > 0) {
            // Large enough for the biggest UDP datagram and static to stay off the stack. The
            // peers share it, so reads must not run in several threads at once.
            static char buf[65536];
            struct sockaddr_storage from{};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(p->fd, buf, sizeof buf, 0,
                                 reinterpret_cast<struct sockaddr *>(&from), &from_len);
            if (n >= 0) {
                ui_datagram d;
                d.ms = ui_peer_now_ms() - p->opened_ms;
                d.data.assign(buf, (size_t)n);
                d.text = d.data;
                if (!d.text.empty() && d.text.back() == '\0')
                    d.text.pop_back();
                // An unnamed Unix socket reports nothing beyond the address family and cannot be
                // answered, so the previous destination is kept. This comes before the hang-up
                // below, which replies to the sender of this very datagram.
                if (!p->to_fixed && from_len > sizeof(sa_family_t)) {
                    p->to = from;
                    p->to_len = from_len;
                }
                /* "rg" straight after "ci(" is the same call ringing, not another one */
                bool same_ring = p->ringing && d.text.rfind("rg", 0) == 0;
                // The pending check alone would not do: with answer_after_ms 0, "hd" goes out
                // right after "ci(", and the "rg1" that follows would earn a second one. A further
                // ring while an answer is pending does not postpone it.
                if (p->auto_answer && ui_peer_rings(d.text) && !same_ring && p->answer_due_ms < 0)
                    p->answer_due_ms = ui_peer_now_ms() + p->answer_after_ms;
                // Holds for one datagram, so an "rg" that comes after something other than "ci("
                // counts as a new call.
                p->ringing = d.text.rfind("ci(", 0) == 0;
                if (p->auto_hangup && ui_peer_call_ended(d.text) && ui_peer_send(p, "hu") == 0)
                    p->hangups++;
                // Last, because the move empties d, whose text the tests above still read.
                p->got.push_back(std::move(d));
                count++;
                continue;                   /* take what else is there at once */
            }
        }
        // Reached when the socket had nothing to give or the receive failed, so datagrams already
        // waiting are taken even past the deadline. The extra call sends an answer that falls due
        // just as time runs out; a later one stays pending for the next poll or wait.
        if (ui_peer_now_ms() >= deadline || (!whole_time && count > 0)) {
            ui_peer_answer_if_due(p);
            return count;
        }
    }
}

// Searches what is already recorded before reading more, so a timeout of 0 looks through got
// without touching the socket. A match also skips the datagrams before it: with "a", "b", "c"
// recorded and the cursor at 0, waiting for "b" returns 1 and sets the cursor to 2, and a later
// wait for "a" needs a new one. A timeout leaves the cursor where it was.
static int ui_peer_wait_for(ui_peer *p, const std::function<bool(const std::string &)> &match,
                            int timeout_ms)
{
    int64_t deadline = ui_peer_now_ms() + timeout_ms;
    for (;;) {
        for (size_t i = p->cursor; i < p->got.size(); i++)
            if (match(p->got[i].text)) {
                p->cursor = i + 1;
                return (int)i;
            }
        int64_t left = deadline - ui_peer_now_ms();
        if (left <= 0)
            return -1;
        ui_peer_read(p, (int)left, false);
    }
}

int ui_peer_wait(ui_peer *p, const std::string &text, int timeout_ms)
{
    return ui_peer_wait_for(p, [&](const std::string &t) { return t == text; }, timeout_ms);
}

int ui_peer_wait_prefix(ui_peer *p, const std::string &prefix, int timeout_ms)
{
    return ui_peer_wait_for(p, [&](const std::string &t) { return t.rfind(prefix, 0) == 0; },
                            timeout_ms);
}

int ui_peer_wait_part(ui_peer *p, const std::string &part, int timeout_ms)
{
    return ui_peer_wait_for(
        p, [&](const std::string &t) { return t.find(part) != std::string::npos; }, timeout_ms);
}

// Ignores and keeps the cursor, so a test can look back without disturbing its waits; a start past
// the end gives an empty list.
std::vector<std::string> ui_peer_texts(const ui_peer *p, size_t from)
{
    std::vector<std::string> out;
    for (size_t i = from; i < p->got.size(); i++)
        out.push_back(p->got[i].text);
    return out;
}

std::string ui_peer_dump(const ui_peer *p)
{
    std::string out;
    for (const ui_datagram &d : p->got) {
        out += "+" + std::to_string(d.ms) + " ";
        // Line breaks are escaped to keep one datagram per line; other bytes pass through
        // unchanged.
        for (char c : d.text)
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        out += "\n";
    }
    return out;
}

// Resetting fd and path makes a second call harmless, which matters because the destructor calls
// this again. The recorded datagrams stay, so ui_peer_dump still works afterwards.
void ui_peer_close(ui_peer *p)
{
    if (p->fd >= 0)
        close(p->fd);
    p->fd = -1;
    if (!p->path.empty())
        unlink(p->path.c_str());
    p->path.clear();
}
