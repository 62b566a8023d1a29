/*
 * Builds the daemon's application inside the test process and talks to it over real loopback
 * datagrams, with a second UDP socket playing the far end. SetUp has to run before start, because
 * start puts the peer's port and the chosen SIP port on the command line. Incoming bytes go
 * through sendto, a poll for their arrival and then main-loop passes; outgoing ones are read back
 * from the peer's socket. Timers follow the fake clock, while the poll waits take real time.
 */
#include "transport_fixture.h"
#include "common/sip_text.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/transport.h"
#include "app_fixture.h"
#include "base/ptime.h"
#include "cipher/cipher_et263.h"
#include "agent/group.h"
#include "agent/line.h"
#include "runtime/ksock.h"
#include "runtime/switches.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip.h"

std::string wire_text(const std::string &text)
{
    return sip_wire(text);
}

// The key starts with CR LF, so neither the start line nor a name inside another value can match.
// The comparison is case-sensitive. With "\r\nCSeq: 7 INVITE\r\n" and the name CSeq the result is
// "7 INVITE".
std::string wire_header(const std::string &text, const std::string &name)
{
    std::string key = "\r\n" + name + ":";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    while (at < text.size() && text[at] == ' ')
        at++;
    return text.substr(at, text.find("\r\n", at) - at);
}

ksip_message *test_sip(const std::string &text)
{
    return sip_parse(text);
}

int udp_on_loopback(int *port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, which makes the kernel pick a free port; getsockname then reads
    // back which one.
    bind(s, (sockaddr *)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, (sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    return s;
}

void TransportTest::SetUp()
{
    switches_reset();
    ptime_fake_install();
    g_stun_ok = 0;
    setenv("DEVICE_ROOT", root.path.c_str(), 1);
    app_device_files(root);
    app_socket_file(root, "/tmp/mg0");
    app_socket_file(root, "/tmp/.vopui0");
    peer = udp_on_loopback(&peer_port);
    fds.push_back(peer);
    sip_port = app_free_udp_port();
}

void TransportTest::TearDown()
{
    // The application goes before the descriptors are closed, since its socket list still holds
    // the read end of the pipe from start.
    if (started)
        app_release(&a);
    for (int fd : fds)
        close(fd);
    et263_crypt_release();             /* the next test may pick another shuffle */
    g_stun_ok = 0;
    ptime_fake_uninstall();
    switches_reset();
    unsetenv("DEVICE_ROOT");
}

int TransportTest::start(const std::vector<std::string> &extra)
{
    text = { "voxua", "-s", "127.0.0.1:" + std::to_string(peer_port), "-u", "1001", "-p", "pw1001",
             "--lport", std::to_string(sip_port) };
    text.insert(text.end(), extra.begin(), extra.end());
    // argv points into the strings of text, so it is filled only once text is complete: a later
    // insertion could move them. Both are members, which keeps the pointers valid after start
    // returns.
    argv.clear();
    for (auto &t : text)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    if (parse_cmd((int)text.size(), argv.data(), &config) < 0)
        return -100;
    // Set before app_init, so TearDown releases the application even when app_init fails.
    started = true;
    int rc = app_init(&a, &config);
    // The byte is never read, so p[0] stays readable and poll returns at once in every pass.
    if (rc == 0) {
        int p[2];
        EXPECT_EQ(0, pipe(p));
        EXPECT_EQ(1, write(p[1], "x", 1));
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        ksock_register(&a.socks, p[0], nullptr, nullptr, nullptr, nullptr);
    }
    return rc;
}

void TransportTest::pass(int n)
{
    for (int i = 0; i < n; i++)
        app_pass(&a);
}

void TransportTest::advance(int ms)
{
    ptime_fake_advance_ms(ms);
    pass();
}

bool TransportTest::pass_until(const std::function<bool()> &done, int real_ms)
{
    // The limit is counted in rounds, not measured: real_ms = 200 gives at most 20 rounds, and a
    // round is shorter when the socket is already readable.
    for (int waited = 0; waited < real_ms; waited += 10) {
        if (done())
            return true;
        pollfd p{ a.phone.sock, POLLIN, 0 };
        poll(&p, 1, 10);
        advance(1);                         /* timers armed for "at once" fire */
    }
    return done();
}

void TransportTest::deliver_from(int fd, const std::string &bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)sip_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ((ssize_t)bytes.size(), sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr *)&to, sizeof to));
    pollfd pfd{ a.phone.sock, POLLIN, 0 };
    ASSERT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS));
    pass();                          /* read, filtered, queued on a transaction */
    pass();                          /* the transaction runs its event */
}

void TransportTest::deliver(const std::string &bytes)
{
    deliver_from(peer, bytes);
}

std::vector<std::string> TransportTest::received_on(int fd, int wait_ms)
{
    std::vector<std::string> out;
    pollfd pfd{ fd, POLLIN, 0 };
    // Only the first datagram is waited for; the loop below then takes what is already queued and
    // stops at the first error, normally an empty queue.
    if (poll(&pfd, 1, wait_ms) != 1)
        return out;
    // Larger than the biggest UDP payload, so no datagram is cut short.
    char buf[70000];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            break;
        out.emplace_back(buf, (size_t)n);
    }
    return out;
}

std::vector<std::string> TransportTest::received(int wait_ms)
{
    return received_on(peer, wait_ms);
}

void TransportTest::queue_to_peer(const std::string &bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)peer_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ksock_sendto(&a.socks, a.phone.sock, bytes.data(), (int)bytes.size(),
                              (sockaddr *)&to, sizeof to));
}

line *TransportTest::first_line()
{
    auto *g = static_cast<group *>(klist_first(&a.phone.group_list));
    return g ? static_cast<line *>(klist_first(&g->lines)) : nullptr;
}

static ksip_list *kind_list(ksip *stack, int kind)
{
    switch (kind) {
    case KSIP_ICT: return stack->ict_transactions;
    case KSIP_IST: return stack->ist_transactions;
    case KSIP_NICT: return stack->nict_transactions;
    default: return stack->nist_transactions;
    }
}

int TransportTest::transactions(int kind)
{
    return ksip_list_size(kind_list(a.phone.ksip, kind));
}

ksip_transaction *TransportTest::transaction(int kind, int n)
{
    return static_cast<ksip_transaction *>(ksip_list_get(kind_list(a.phone.ksip, kind), n));
}
