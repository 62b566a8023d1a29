/*
 * Drives the relay client against a scripted relay in a forked child, against a plain UDP socket
 * that plays an association already made, and against a real SOCKS5 server when one is installed.
 * make_relay sets the options and bind_any runs the negotiation over TCP, after which datagrams
 * can pass. The child reports what it received through a pipe, and the test reads those records in
 * the order of arrival. bound_fixture skips the negotiation by writing the client's fields itself,
 * which ties it to the layout of relay_sock.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cipher/md5.h"
#include "testing/proc_harness.h"
#include "net/relay.h"
#include "base/prand.h"

PROCESS_TESTS(RelayServer);

using bytes = std::vector<unsigned char>;

static sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds to port 0 on loopback and reads back the port the kernel picked, so *addr ends up holding
// the real address. A stream socket is not listening yet; that is left to the caller.
static int bound_socket(int type, sockaddr_in *addr)
{
    int s = socket(AF_INET, type, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    *addr = loopback(0);
    bind(s, (sockaddr *)addr, sizeof *addr);
    socklen_t len = sizeof *addr;
    getsockname(s, (sockaddr *)addr, &len);
    return s;
}

// Loops because a stream may deliver its bytes in pieces. The 5 seconds apply to each wait and not
// to the whole read; a timeout, an error or the end of the stream gives false.
static bool read_exact(int fd, unsigned char *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd pfd{ fd, POLLIN, 0 };
        if (poll(&pfd, 1, 5000) != 1)
            return false;
        ssize_t r = read(fd, p + got, n - got);
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

/*
 * A scripted relay for what no public server speaks (the private method, the keep-alive) and
 * for refusals.  It runs in a child process; what it received comes back through a pipe as
 * length-prefixed records: the greeting, the authentication packet, the request.
 */
struct fake_relay {
    // Sent whatever the client offered. With 2 or 0xC5 the child goes on to read an authentication
    // packet; with another value it waits for the request at once.
    int   method = 2;         /* answered to the greeting */
    // Any value but 0 refuses the credentials and ends the script before the request.
    int   auth_status = 0;
    int   rep = 0;
    bool  silent = false;     /* accept, then never answer */
    bool  hang_up = false;    /* close right after the greeting */
    int   udp_echo = 0;       /* datagrams to echo back (header kept, data as received) */

    pid_t pid = -1;
    int   port = 0;
    // Read end of the pipe on which the child reports; -1 until start() has run.
    int   report = -1;

    void start()
    {
        sockaddr_in ta, ua;
        int listener = bound_socket(SOCK_STREAM, &ta);
        // Listening before the fork means a client can connect as soon as start() returns, even if
        // the child has not reached accept yet.
        listen(listener, 4);
        int udp = bound_socket(SOCK_DGRAM, &ua);
        port = ntohs(ta.sin_port);
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            serve(listener, udp, ua, fds[1]);
            // Leaves without running the exit handlers and destructors copied from the test
            // process.
            _exit(0);
        }
        // With this copy of the write end open, next() would not see the end of the pipe when the
        // child exits and would wait for its timeout instead.
        close(fds[1]);
        close(listener);
        close(udp);
        report = fds[0];
    }

    // The length goes out in host byte order, which is enough between two processes of one
    // program.
    static void send_record(int out, const unsigned char *p, size_t n)
    {
        uint32_t len = (uint32_t)n;
        (void)!write(out, &len, 4);
        (void)!write(out, p, n);
    }

    // Plays one connection in the child: greeting, method selection, optional authentication,
    // request, reply, then the datagram echo. A return at any step ends the child, and with it the
    // connection and the pipe.
    void serve(int listener, int udp, sockaddr_in ua, int out)
    {
        alarm(20);                                   /* never outlive a failed test */
        int c = accept(listener, nullptr, nullptr);
        unsigned char buf[2048];
        if (silent) {
            // Keeps the connection open without answering; the alarm set above ends the child
            // before the 30 seconds are over.
            sleep(30);
            return;
        }
        // The second byte counts the methods that follow, so {5, 1, 2} is read as 2 bytes and then
        // 1 more.
        if (!read_exact(c, buf, 2) || !read_exact(c, buf + 2, buf[1]))
            return;
        send_record(out, buf, 2 + buf[1]);
        if (hang_up) {
            close(c);
            return;
        }
        unsigned char sel[2] = { 5, (unsigned char)method };
        (void)!write(c, sel, 2);
        if (method == 2 || method == 0xC5) {
            if (!read_exact(c, buf, 2) || !read_exact(c, buf + 2, buf[1]))
                return;
            size_t n = 2 + buf[1];
            // After the user name comes one byte of password length for method 2, or a 4-byte key
            // and a 16-byte digest for the private method.
            size_t rest = method == 2 ? 1 : 20;
            if (!read_exact(c, buf + n, rest))
                return;
            if (method == 2 && !read_exact(c, buf + n + 1, buf[n]))
                return;
            // For 01 01 'u' 02 'p' 'w', n is 3 and buf[3] is 2, which gives 3 + 1 + 2 = 6. The
            // private packet for the same user has 3 + 20 = 23 bytes.
            n += method == 2 ? 1 + buf[n] : rest;
            send_record(out, buf, n);
            unsigned char st[2] = { 1, (unsigned char)auth_status };
            (void)!write(c, st, 2);
            if (auth_status)
                return;
        }
        // An IPv4 request has a fixed size: 4 bytes of header, 4 of address and 2 of port.
        if (!read_exact(c, buf, 10))
            return;
        send_record(out, buf, 10);
        // Names the child's UDP socket as the place to send datagrams to. The address and port are
        // in network order already, so they are copied unchanged.
        unsigned char reply[10] = { 5, (unsigned char)rep, 0, 1 };
        memcpy(reply + 4, &ua.sin_addr.s_addr, 4);
        memcpy(reply + 8, &ua.sin_port, 2);
        (void)!write(c, reply, 10);
        // i moves on for echoed datagrams alone, so keep-alives do not use up the count.
        for (int i = 0; i < udp_echo; ) {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            pollfd pfd{ udp, POLLIN, 0 };
            if (poll(&pfd, 1, 5000) != 1)
                return;
            ssize_t n = recvfrom(udp, buf, sizeof buf, 0, (sockaddr *)&from, &flen);
            if (n >= 1 && buf[0] == 0xC5)
                continue;                           /* keep-alives are not echoed */
            send_record(out, buf, (size_t)n);
            // The header goes back untouched, so the address the client wrote as destination
            // returns as the sender of the echo.
            sendto(udp, buf, (size_t)n, 0, (sockaddr *)&from, flen);
            i++;
        }
        // Exiting closes the control connection, so the child lingers to let the client finish
        // first.
        sleep(1);
    }

    // Reads the next record the child reported. False means that the child has gone or that
    // nothing arrived in time; an empty record is still a success.
    bool next(bytes *rec)
    {
        uint32_t len = 0;
        if (!read_exact(report, (unsigned char *)&len, 4))
            return false;
        rec->resize(len);
        return len == 0 || read_exact(report, rec->data(), len);
    }

    // The kill covers a child still waiting in its script, and waitpid collects it so that no
    // zombie is left.
    ~fake_relay()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (report >= 0)
            close(report);
    }
};

// Integer options are passed by address and strings as they are. Contact with the relay begins at
// the bind, so a port without a server can be given here.
static relay_sock *make_relay(int port, const char *user, const char *pass, int priv, int timeout = 5)
{
    relay_sock *r = relay_socket(AF_INET, RELAY_TYPE_DGRAM, IPPROTO_UDP);
    sockaddr_in server = loopback(port);
    relay_setopt(r, RELAY_OPT_SERVER, &server);
    relay_setopt(r, RELAY_OPT_USER, user);
    relay_setopt(r, RELAY_OPT_PASSWORD, pass);
    relay_setopt(r, RELAY_OPT_PRIVATE_METHOD, &priv);
    relay_setopt(r, RELAY_OPT_TIMEOUT, &timeout);
    return r;
}

static int bind_any(relay_sock *r)
{
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return relay_bind(r, &any, sizeof any);
}

/* The data socket's port is drawn; when the drawn port is taken, the kernel's choice serves,
 * and the relay is told that port. */
TEST(Relay, DrawnPortTakenFallsBackToTheKernelsChoice)
{
    prand_seed(4242);
    std::vector<int> taken;
    for (int i = 0; i < 1; i++) {             /* the port relay_bind draws for a bind to port 0 */
        // Repeats the client's own calculation: the draw is cut to 16 bits and a port up to 1023
        // is raised by 1024, so 80 becomes 1104. If relay_bind draws differently, this has to
        // change with it, or the test holds the wrong port and no longer reaches the fallback.
        int p = (int)(uint16_t)prand_next();
        if (p <= 1023)
            p += 1024;
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)p);
        // If this bind fails because the port is in use, the port is taken anyway, which is all
        // the test needs.
        if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0)
            taken.push_back(fd);
        else
            close(fd);
    }
    fake_relay fr;
    fr.start();
    relay_sock *r = make_relay(fr.port, "u", "pw", 0);
    // Seeded right before the bind so that no other call can use up the draw.
    prand_seed(4242);                       /* the relay draws the very ports held above */
    EXPECT_EQ(0, bind_any(r)) << relay_get_last_error(r);
    relay_close(r);
    for (int fd : taken)
        close(fd);
}

TEST(Relay, PrivateMethodScramblesDataButNotHeaders)
{
    fake_relay fr;
    fr.method = 0xC5;
    fr.udp_echo = 1;
    fr.start();
    relay_sock *r = make_relay(fr.port, "u", "pw", 1);
    ASSERT_EQ(0, bind_any(r)) << relay_get_last_error(r);

    bytes greet, auth, req;
    ASSERT_TRUE(fr.next(&greet));
    // With the private method enabled the client offers two methods, that one first and user name
    // with password second.
    EXPECT_EQ((bytes{5, 2, 0xC5, 2}), greet);
    ASSERT_TRUE(fr.next(&auth));
    // 23 bytes: version, user length, the one-letter user, 4 bytes of key and 16 of digest.
    ASSERT_EQ(23u, auth.size());
    EXPECT_EQ(1, auth[0]);
    EXPECT_EQ(1, auth[1]);
    EXPECT_EQ('u', auth[2]);
    uint32_t k;
    memcpy(&k, &auth[3], 4);
    // The key travels in network order, while the client keeps it in host order.
    k = ntohl(k);
    // The low byte is the one the data is XORed with, and zero would leave the data readable.
    EXPECT_NE(0u, k & 0xff);
    EXPECT_EQ(k, r->key);
    // The digest covers the user name, the key bytes as sent and the password, in that order.
    unsigned char expect[16];
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, (const unsigned char *)"u", 1);
    MD5Update(&ctx, &auth[3], 4);
    MD5Update(&ctx, (const unsigned char *)"pw", 2);
    MD5Final(expect, &ctx);
    EXPECT_EQ(0, memcmp(expect, &auth[7], 16));
    ASSERT_TRUE(fr.next(&req));
    EXPECT_EQ(5, req[0]);
    EXPECT_EQ(RELAY_CMD_UDP_ASSOCIATE, req[1]);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(5060);
    inet_pton(AF_INET, "192.0.2.1", &peer.sin_addr);
    const char msg[] = "OPTIONS sip:a SIP/2.0\r\n\r\n";
    // The result counts the caller's data and leaves out the 10 header bytes put in front of it.
    ASSERT_EQ((ssize_t)strlen(msg), relay_sendto(r, msg, strlen(msg), 0, &peer, sizeof peer));
    bytes dgram;
    ASSERT_TRUE(fr.next(&dgram));
    ASSERT_EQ(10 + strlen(msg), dgram.size());
    EXPECT_EQ((bytes{0, 0, 0, 1, 0xC0, 0, 2, 1, 0x13, 0xC4}), bytes(dgram.begin(), dgram.begin() + 10));
    for (size_t i = 0; i < strlen(msg); i++)
        ASSERT_EQ((unsigned char)(msg[i] ^ (k & 0xff)), dgram[10 + i]);

    char in[256];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    pollfd pfd{ relay_get_sock(r), POLLIN, 0 };
    ASSERT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS));
    // The echo arrives still scrambled, so this call has to undo the XOR. It reports the address
    // from the header, which is why the peer appears as the sender and not the relay.
    ssize_t n = relay_recvfrom(r, in, sizeof in, 0, &from, &flen);
    ASSERT_EQ((ssize_t)strlen(msg), n);
    EXPECT_EQ(0, memcmp(msg, in, strlen(msg)));
    EXPECT_EQ(peer.sin_addr.s_addr, from.sin_addr.s_addr);
    EXPECT_EQ(htons(5060), from.sin_port);
    relay_close(r);
}

TEST(Relay, GreetingAndRefusals)
{
    // err is the expected last error, 0 meaning that the bind succeeds. A refused request reports
    // the relay's own reply code, here 5. A null user stands for the overlong name.
    struct { const char *what; int method; int auth; int rep; bool hang; const char *user; int err; } cases[] = {
        { "no authentication", 0, 0, 0, false, "u", 0 },
        { "username accepted", 2, 0, 0, false, "u", 0 },
        { "no acceptable method", 0xFF, 0, 0, false, "u", EACCES },
        { "credentials refused", 2, 1, 0, false, "u", EACCES },
        { "request refused", 2, 0, 5, false, "u", 5 },
        { "control connection closed", 2, 0, 0, true, "u", EPIPE },
        { "user name too long", 2, 0, 0, false, nullptr, EACCES },
    };
    // One more than the single length byte of the packet can express.
    std::string long_user(256, 'x');
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_relay fr;
        fr.method = c.method;
        fr.auth_status = c.auth;
        fr.rep = c.rep;
        fr.hang_up = c.hang;
        fr.start();
        relay_sock *r = make_relay(fr.port, c.user ? c.user : long_user.c_str(), "pw", 0);
        EXPECT_EQ(c.err ? -1 : 0, bind_any(r));
        EXPECT_EQ(c.err, relay_get_last_error(r));
        EXPECT_EQ(c.err ? 0 : RELAY_STATE_BOUND, relay_get_state(r));
        bytes greet;
        ASSERT_TRUE(fr.next(&greet));
        // Without the private method the client offers method 2 alone, yet the first row shows
        // that it accepts a relay that selects 0.
        EXPECT_EQ((bytes{5, 1, 2}), greet);
        bytes next;
        // An authentication packet is sent when the relay selects method 2, keeps the connection
        // open and the user name fits.
        if (c.method == 2 && !c.hang && c.user) {
            ASSERT_TRUE(fr.next(&next));                 /* 01 01 'u' 02 'p' 'w' */
            EXPECT_EQ((bytes{1, 1, 'u', 2, 'p', 'w'}), next);
        }
        // Closing first ends the child's wait for an authentication packet, so the read below
        // meets the end of the pipe.
        relay_close(r);
        if (!c.user) {
            EXPECT_FALSE(fr.next(&next));                /* nothing sent after the selection */
        }
    }
}

TEST(Relay, SilentRelayTimesOut)
{
    fake_relay fr;
    fr.silent = true;
    fr.start();
    // The last argument sets a timeout of 1, so the client gives up well before the child's alarm
    // closes the connection.
    relay_sock *r = make_relay(fr.port, "u", "pw", 0, 1);
    EXPECT_EQ(-1, bind_any(r));
    EXPECT_EQ(ETIMEDOUT, relay_get_last_error(r));
    relay_close(r);
}

TEST(Relay, ChecksBeforeContactingTheRelay)
{
    // No relay is started: each call below has to fail on its own check. A foreign local address
    // or an early getsockname gives EINVAL, and data calls before a bind give ENOTTY.
    relay_sock *r = make_relay(9, "u", "pw", 0);
    sockaddr_in other = loopback(0);
    other.sin_addr.s_addr = inet_addr("10.1.2.3");
    EXPECT_EQ(-1, relay_bind(r, &other, sizeof other));
    EXPECT_EQ(EINVAL, relay_get_last_error(r));
    sockaddr_in out;
    socklen_t len = sizeof out;
    EXPECT_EQ(-1, relay_getsockname(r, &out, &len));
    EXPECT_EQ(EINVAL, relay_get_last_error(r));
    char buf[16];
    EXPECT_EQ(-1, relay_sendto(r, "x", 1, 0, &other, sizeof other));
    EXPECT_EQ(ENOTTY, relay_get_last_error(r));
    EXPECT_EQ(-1, relay_recvfrom(r, buf, sizeof buf, 0, nullptr, nullptr));
    EXPECT_EQ(ENOTTY, relay_get_last_error(r));
    EXPECT_EQ(-1, relay_setopt(r, 42, nullptr));
    EXPECT_EQ(EINVAL, relay_get_last_error(r));
    EXPECT_EQ(nullptr, relay_socket(AF_INET6, RELAY_TYPE_DGRAM, 0));
    relay_close(r);
}

/* A bound relay whose association lives on a plain UDP socket of the test. */
struct bound_fixture {
    relay_sock *r = nullptr;
    int peer = -1;                 /* stands in for the relay's UDP side */
    sockaddr_in relay_addr{};      /* where the relay client sends from */

    bound_fixture()
    {
        r = relay_socket(AF_INET, RELAY_TYPE_DGRAM, IPPROTO_UDP);
        sockaddr_in local, pa;
        // The client's own data socket is replaced by one whose address is known, because inject()
        // needs somewhere to send. It is closed first so that its descriptor does not leak.
        close(r->data_fd);
        r->data_fd = bound_socket(SOCK_DGRAM, &local);
        peer = bound_socket(SOCK_DGRAM, &pa);
        r->udp_relay_addr = pa;
        r->state = RELAY_STATE_BOUND;
        relay_addr = local;
    }
    ~bound_fixture()
    {
        // The replacement data socket belongs to r now, so the peer is the one descriptor closed
        // here directly.
        relay_close(r);
        close(peer);
    }
    void inject(const bytes &b)
    {
        sendto(peer, b.data(), b.size(), 0, (sockaddr *)&relay_addr, sizeof relay_addr);
    }
    // Waits up to 2 seconds for a datagram and passes it through the client. *out changes when
    // data was delivered and otherwise keeps its earlier content.
    ssize_t receive(bytes *out)
    {
        unsigned char buf[64];
        pollfd pfd{ r->data_fd, POLLIN, 0 };
        poll(&pfd, 1, 2000);
        ssize_t n = relay_recvfrom(r, buf, sizeof buf, 0, nullptr, nullptr);
        if (n > 0)
            out->assign(buf, buf + n);
        return n;
    }
    bool peer_got(bytes *out)
    {
        unsigned char buf[64];
        pollfd pfd{ peer, POLLIN, 0 };
        if (poll(&pfd, 1, 2000) != 1)
            return false;
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        out->assign(buf, buf + (n > 0 ? n : 0));
        return n > 0;
    }
};

TEST(Relay, ReceivedDatagrams)
{
    bound_fixture f;
    bytes data;
    // The header has 10 bytes, so 9 is one too few. A second byte other than 0 becomes the error
    // itself, here 7; a fragment number or an address type other than IPv4 gives EDOM.
    struct { const char *what; bytes in; int err; } cases[] = {
        { "9 bytes", bytes(9, 0), EDOM },
        { "bad first byte", {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 'x'}, EDOM },
        { "second byte", {0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 'x'}, 7 },
        { "fragment", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 'x'}, EDOM },
        { "ipv6", {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 'x'}, EDOM },
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        f.inject(c.in);
        EXPECT_EQ(-1, f.receive(&data));
        EXPECT_EQ(c.err, relay_get_last_error(f.r));
    }
    // The refused datagrams have left the association usable: of these 12 bytes the 10 of the
    // header are removed and "ok" is delivered.
    f.inject({0, 0, 0, 1, 127, 0, 0, 1, 0x13, 0xC4, 'o', 'k'});
    ASSERT_EQ(2, f.receive(&data));
    EXPECT_EQ((bytes{'o', 'k'}), data);
}

TEST(Relay, KeepAlives)
{
    bound_fixture f;
    bytes got;
    f.inject({0xC5, 0, 0, 1, 0, 0, 0, 0, 0, 0});          /* the relay asks */
    // The request is answered inside the receive call, and the caller gets EAGAIN because there is
    // no data for it. The answer differs from the request in its second byte, 1 instead of 0.
    EXPECT_EQ(-1, f.receive(&got));
    EXPECT_EQ(EAGAIN, relay_get_last_error(f.r));
    ASSERT_TRUE(f.peer_got(&got));
    EXPECT_EQ((bytes{0xC5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), got);

    // Six may go unanswered in a row; the count starts again once an acknowledgement is received.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(0, relay_keepalive(f.r)) << i;
    EXPECT_EQ(-1, relay_keepalive(f.r));                   /* the seventh without an answer */
    f.inject({0xC5, 1, 0, 1, 0, 0, 0, 0, 0, 0});          /* the relay acknowledges */
    EXPECT_EQ(-1, f.receive(&got));
    EXPECT_EQ(EAGAIN, relay_get_last_error(f.r));
    EXPECT_EQ(0, relay_keepalive(f.r));
    // Datagrams queue up at the peer, so this reads the oldest keep-alive still unread and not the
    // one just sent.
    ASSERT_TRUE(f.peer_got(&got));
    EXPECT_EQ((bytes{0xC5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), got);
}

TEST(Relay, ListEntries)
{
    char list[] = "127.0.0.1:1080,no-such-host.invalid,127.0.0.2";
    char *cursor = list;
    sockaddr_in a = loopback(4000);
    EXPECT_EQ(1, get_next_relay_server_addr(&cursor, &a));
    EXPECT_EQ(1080, ntohs(a.sin_port));
    // An entry that does not resolve gives -1 but still moves the cursor, so the caller can go on
    // with the next one.
    EXPECT_EQ(-1, get_next_relay_server_addr(&cursor, &a));
    // The first entry stored port 1080 here, so the default is put back before an entry without a
    // port is read.
    a = loopback(4000);
    EXPECT_EQ(1, get_next_relay_server_addr(&cursor, &a));
    EXPECT_EQ(4000, ntohs(a.sin_port));                    /* no port: the default stays */
    EXPECT_EQ(inet_addr("127.0.0.2"), a.sin_addr.s_addr);
    EXPECT_EQ(0, get_next_relay_server_addr(&cursor, &a));
}

TEST(Relay, SelectTakesTheFirstThatBinds)
{
    sockaddr_in closed;
    int s = bound_socket(SOCK_STREAM, &closed);            /* bound, never listening: refused */
    fake_relay fr;
    fr.method = 0;
    fr.start();
    std::string list = "127.0.0.1:" + std::to_string(ntohs(closed.sin_port)) + ",127.0.0.1:" +
                       std::to_string(fr.port);
    // Both entries name a port, so the default 1080 is not used. The first one refuses the
    // connection and the second is the relay returned.
    relay_sock *r = relay_select(list.c_str(), 1080, "u", "pw", 0);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(htons((uint16_t)fr.port), r->server.sin_port);
    relay_close(r);
    // With the refusing entry alone there is nothing left to try, and the result is null.
    EXPECT_EQ(nullptr, relay_select(("127.0.0.1:" + std::to_string(ntohs(closed.sin_port))).c_str(),
                                    1080, "u", "pw", 0));
    close(s);
}

/* ---------------------------------------------------------------- a real SOCKS5 server */

TEST(RelayServer, DatagramsCrossARealRelayBothWays)
{
    if (access("/usr/sbin/danted", X_OK) != 0)
        GTEST_SKIP() << "danted is not installed";
    test_dir dir;
    /* The relay checks user names against the password database; a private mount namespace
     * gives it one with a test user, without touching the machine's. */
    std::ofstream(dir.path + "/passwd") << "root:x:0:0::/root:/bin/sh\n"
                                        << "relayuser:x:1000:1000::/:/bin/false\n";
    std::ofstream(dir.path + "/shadow")          /* the password is "secretpw" */
        << "root:*:19000:0:99999:7:::\n"
        << "relayuser:$6$abcdefgh$NUEwtPiqb.Qt1V3Yi77GwJrTOkwNudr4Zg70eABz2v9Ul0C0X60dAP4frAE3oTyO0l"
           ".m2C1awRDIlv2.2OJY3.:19000:0:99999:7:::\n";
    sockaddr_in ta;
    // Lets the kernel pick a free port and releases it again, because danted has to bind it
    // itself.
    int probe = bound_socket(SOCK_STREAM, &ta);
    close(probe);
    int port = ntohs(ta.sin_port);
    // Clients must log in by user name, and the rules admit loopback clients for UDP association
    // and its replies.
    std::ofstream(dir.path + "/danted.conf")
        << "logoutput: stderr\n"
        << "internal: 127.0.0.1 port = " << port << "\n"
        << "external: 127.0.0.1\n"
        << "socksmethod: username\nclientmethod: none\n"
        << "user.privileged: root\nuser.unprivileged: root\n"
        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpassociate udpreply }\n";
    proc_harness srv;
    // The mounts are made inside the namespace created by unshare and vanish with it. exec gives
    // the server the shell's process id, so stopping the harness stops danted itself.
    std::string script = "mount --bind " + dir.path + "/passwd /etc/passwd && mount --bind " +
                         dir.path + "/shadow /etc/shadow && exec /usr/sbin/danted -f " + dir.path +
                         "/danted.conf";
    ASSERT_EQ(0, proc_start(&srv, { "unshare", "-rm", "sh", "-c", script }, dir.path));
    if (proc_wait_tcp_port(&srv, port, PROC_WAIT_MS) != 0) {
        // Output that mentions unshare means the namespace could not be made, which skips the
        // test; any other output is a real failure.
        std::string out = proc_output(&srv);
        proc_stop(&srv);
        if (out.find("unshare") != std::string::npos)
            GTEST_SKIP() << "no user namespaces here: " << out;
        FAIL() << out;
    }

    relay_sock *r = make_relay(port, "relayuser", "secretpw", 0);
    ASSERT_EQ(0, bind_any(r)) << relay_get_last_error(r) << proc_output(&srv);

    sockaddr_in pa;
    int peer = bound_socket(SOCK_DGRAM, &pa);
    std::string big(1400, 'v');
    big.replace(0, 8, "INVITE s");
    ASSERT_EQ((ssize_t)big.size(), relay_sendto(r, big.data(), big.size(), 0, &pa, sizeof pa));
    char buf[2048];
    sockaddr_in seen{};
    socklen_t slen = sizeof seen;
    pollfd pfd{ peer, POLLIN, 0 };
    ASSERT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS)) << proc_output(&srv);
    ssize_t n = recvfrom(peer, buf, sizeof buf, 0, (sockaddr *)&seen, &slen);
    // The peer gets exactly the 1400 bytes, so the real relay has removed the header the client
    // added.
    ASSERT_EQ((ssize_t)big.size(), n);
    EXPECT_EQ(big, std::string(buf, (size_t)n));

    // Differs from the request in both length and content, so one cannot be mistaken for the
    // other.
    std::string answer(1300, 'a');
    answer.replace(0, 7, "SIP/2.0");
    // seen is the relay's outward address, and the answer reaches the client by going back through
    // it.
    sendto(peer, answer.data(), answer.size(), 0, (sockaddr *)&seen, slen);
    ssize_t got = -1;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    for (int i = 0; i < 5 && got < 0; i++) {                /* keep-alive echoes give EAGAIN */
        pollfd rp{ relay_get_sock(r), POLLIN, 0 };
        ASSERT_EQ(1, poll(&rp, 1, 5000)) << proc_output(&srv);
        got = relay_recvfrom(r, buf, sizeof buf, 0, &from, &flen);
    }
    ASSERT_EQ((ssize_t)answer.size(), got);
    EXPECT_EQ(answer, std::string(buf, (size_t)got));
    // The port comes from the header the relay added, so it is the peer's and not the relay's.
    EXPECT_EQ(pa.sin_port, from.sin_port);
    close(peer);
    relay_close(r);
    proc_stop(&srv);
}
