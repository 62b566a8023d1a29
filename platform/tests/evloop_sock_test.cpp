/*
 * Exercises Unix stream and UDP sockets end to end in one process, with the test body acting as
 * the remote side. Each exchange registers a callback with a context pointer, makes a plain socket
 * call, then runs the loop until a condition holds or a millisecond limit passes. Callbacks leave
 * their results in the context, which lives on the test's stack and so must outlast the
 * registration. The remaining cases check that bad paths, addresses and lengths give -1 and leave
 * descriptors and files as they were.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "evloop/evloop.h"
#include "testing/proc_harness.h"
#include "base/ptime.h"

/* Sockets live under a private DEVICE_ROOT, and the loop runs on the fake clock. */
class EvloopSock : public ::testing::Test {
protected:
    test_dir dir;
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against an empty
        // root.
        ASSERT_FALSE(dir.path.empty());
        dir.sub("tmp/x");                                 /* makes <root>/tmp */
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        ptime_fake_install();
        app_init(0, nullptr, 0, "evtest");
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT skips its own unregister calls, leaving
        // registrations that point into a dead stack frame; this empties the loop again.
        app_init(0, nullptr, 0, "evtest");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
    }
    static bool is_socket(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
};

/* A tiny server in the style of the display server: accept, read a request, queue the answer
 * and write it when the descriptor becomes writable. */
struct conn {
    int       fd = -1;
    std::string got;
    dataqueue out{};
};

struct server {
    int  lfd = -1;
    conn c;
};

// Write readiness is requested only while there is something to send, because an idle socket is
// nearly always writable and would wake the loop on every pass. For one "ping": the first call
// queues "pong" and adds the writable bit, the second writes 4 bytes, and the third finds no item
// and goes back to reading only.
static int conn_cb(void *d, int mask, int fd)
{
    auto *c = static_cast<conn *>(d);
    if (mask & EVLOOP_READABLE) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            c->got.append(buf, n);
            if (dataqueue_is_empty(&c->out))
                register_sock(fd, EVLOOP_READABLE | EVLOOP_WRITABLE, c, conn_cb);
            // The queue gets a heap copy because the write branch frees each item it takes out.
            dataqueue_add(&c->out, strdup("pong"));
        }
    }
    if (mask & EVLOOP_WRITABLE) {
        char *item = static_cast<char *>(dataqueue_getnext(&c->out));
        if (!item) {
            register_sock(fd, EVLOOP_READABLE, c, conn_cb);
            return 0;
        }
        EXPECT_EQ(4, write(fd, item, strlen(item)));
        free(item);
    }
    return 0;
}

// Readiness on a listening socket means a connection is waiting, so accept does not block. The
// connection is registered with a pointer into the server, which must therefore outlive both
// registrations.
static int listen_cb(void *d, int mask, int fd)
{
    auto *s = static_cast<server *>(d);
    EXPECT_EQ(EVLOOP_READABLE, mask);
    s->c.fd = accept(fd, nullptr, nullptr);
    EXPECT_GE(s->c.fd, 0);
    register_sock(s->c.fd, EVLOOP_READABLE, &s->c, conn_cb);
    return 0;
}

TEST_F(EvloopSock, UnixStreamServerAndClientTalkThroughTheLoop)
{
    server s;
    s.lfd = unix_listen(-1, "/tmp/evtest.0");
    ASSERT_GE(s.lfd, 0);
    EXPECT_TRUE(is_socket(dir.path + "/tmp/evtest.0"));    /* the device path, mapped */
    register_sock(s.lfd, EVLOOP_READABLE, &s, listen_cb);

    // The kernel completes this connect from the listen backlog, before accept is called, so
    // client and server can share one thread.
    int cfd = unix_connect(-1, "/tmp/evtest.0");
    ASSERT_GE(cfd, 0);
    ASSERT_EQ(0, app_run_until([&] { return s.c.fd >= 0; }, 1000));

    std::string answer;
    app_sock_cb client_cb = [](void *d, int, int fd) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            static_cast<std::string *>(d)->append(buf, n);
        return 0;
    };
    register_sock(cfd, EVLOOP_READABLE, &answer, client_cb);
    ASSERT_EQ(4, write(cfd, "ping", 4));
    ASSERT_EQ(0, app_run_until([&] { return answer == "pong"; }, 1000));
    EXPECT_EQ("ping", s.c.got);
    // Gives conn_cb the extra pass in which it finds no item and drops the writable bit.
    app_run_for(10);
    EXPECT_TRUE(dataqueue_is_empty(&s.c.out));

    // Unregistering needs the same descriptor, context and callback as registering, and comes
    // before close so that the loop never polls a dead number.
    unregister_sock(cfd, &answer, client_cb);
    unregister_sock(s.c.fd, &s.c, conn_cb);
    unregister_sock(s.lfd, &s, listen_cb);
    close(cfd);
    close(s.c.fd);
    close(s.lfd);
}

TEST_F(EvloopSock, ListenReplacesAStaleSocketButNoOtherFile)
{
    int a = unix_listen(-1, "/tmp/evtest.0");
    ASSERT_GE(a, 0);
    close(a);                                              /* a crashed run leaves the file */
    int b = unix_listen(-1, "/tmp/evtest.0");
    ASSERT_GE(b, 0);
    // A successful connect shows that the name now leads to b; the socket file left by a would
    // refuse it.
    int c = unix_connect(-1, "/tmp/evtest.0");
    EXPECT_GE(c, 0);
    close(c);
    close(b);

    std::string plain = dir.sub("tmp/notes");
    int f = open(plain.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    close(f);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, unix_listen(-1, "/tmp/notes"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, access(plain.c_str(), F_OK));            /* still there */
    EXPECT_NE(std::string::npos, err.find("SYS ERROR"));
}

TEST_F(EvloopSock, GivenDescriptorIsUsedAndKeptOnFailure)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(s, unix_listen(s, "/tmp/evtest.1"));
    close(s);

    // The caller still owns s after a failed connect. F_GETFD fails on a closed number, so it
    // serves as the probe below.
    s = socket(AF_UNIX, SOCK_STREAM, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, unix_connect(s, "/tmp/nobody.0"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_GE(fcntl(s, F_GETFD), 0);                       /* not closed behind our back */
    close(s);
}

TEST_F(EvloopSock, UnixPathErrors)
{
    // 5 + 120 = 125 characters, more than the 108 bytes Linux has for a socket path, even before
    // the root is put in front.
    std::string longname = "/tmp/" + std::string(120, 'p');
    static const struct { const char *what; int listen; const char *path; } cases[] = {
        { "no such server",  0, "/tmp/nobody.0" },
        { "missing folder",  1, "/nosuchdir/x.0" },
        { "empty path",      1, "" },
        { "no path",         0, nullptr },
    };
    // dup returns the lowest free number, so before and after differ if a refused call leaves a
    // low descriptor open. Both probes sit outside the stderr capture, which holds descriptors of
    // its own.
    int before = dup(0);                                   /* descriptors must not leak */
    close(before);
    ::testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, c.listen ? unix_listen(-1, c.path) : unix_connect(-1, c.path));
    }
    /* Too long for a socket address: refused, not cut to some other name. */
    EXPECT_EQ(-1, unix_listen(-1, longname.c_str()));
    EXPECT_EQ(-1, unix_connect(-1, longname.c_str()));
    ::testing::internal::GetCapturedStderr();
    int after = dup(0);
    close(after);
    EXPECT_EQ(before, after);
}

static sockaddr_in loopback(int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Port 0 lets the kernel choose, and the choice can be read back only from the socket. An unbound
// sender has no port until its first sendto.
static int bound_port(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    return ntohs(sa.sin_port);
}

TEST_F(EvloopSock, UdpBindReceivesThroughTheLoop)
{
    sockaddr_in sa = loopback(0);
    int fd = udp_bind(-1, &sa, 16);
    ASSERT_GE(fd, 0);
    int port = bound_port(fd);
    ASSERT_GT(port, 0);

    struct rx { std::string text; int from_port = 0; } r;
    app_sock_cb cb = [](void *d, int, int s) {
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(s, buf, sizeof buf, 0, (sockaddr *)&from, &len);
        if (n > 0) {
            static_cast<rx *>(d)->text.assign(buf, n);
            static_cast<rx *>(d)->from_port = ntohs(from.sin_port);
        }
        return 0;
    };
    register_sock(fd, EVLOOP_READABLE, &r, cb);

    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = loopback(port);
    ASSERT_EQ(5, sendto(tx, "hello", 5, 0, (sockaddr *)&to, sizeof to));
    ASSERT_EQ(0, app_run_until([&] { return !r.text.empty(); }, 1000));
    EXPECT_EQ("hello", r.text);
    EXPECT_EQ(bound_port(tx), r.from_port);

    /* The same port twice, a short length and another family are refused. */
    sockaddr_in same = loopback(port);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, udp_bind(-1, &same, sizeof same));
    EXPECT_EQ(EADDRINUSE, errno);
    EXPECT_EQ(-1, udp_bind(-1, &same, 8));
    // The IPv6 length is larger than 16, so the family is what gets this address refused, not a
    // short length.
    EXPECT_EQ(-1, udp_bind(-1, reinterpret_cast<sockaddr_in *>(&v6), sizeof v6));
    EXPECT_EQ(-1, udp_bind(-1, nullptr, 16));
    ::testing::internal::GetCapturedStderr();

    unregister_sock(fd, &r, cb);
    close(tx);
    close(fd);
}

TEST_F(EvloopSock, UdpErrorConditionIsItsOwnBit)
{
    /* A datagram to a closed loopback port comes back as an ICMP error on the sender's socket:
     * the loop reports it as the error bit alone. */
    sockaddr_in sa = loopback(0);
    // Binding and closing at once yields a port number that nobody listens on.
    int gone = udp_bind(-1, &sa, sizeof sa);
    int port = bound_port(gone);
    close(gone);

    int fd = udp_bind(-1, &sa, sizeof sa);
    ASSERT_GE(fd, 0);
    sockaddr_in to = loopback(port);
    // Connecting a UDP socket sends nothing but fixes its peer; without that, Linux would not
    // report the ICMP error on this socket.
    ASSERT_EQ(0, connect(fd, (sockaddr *)&to, sizeof to));
    std::vector<int> masks;
    app_sock_cb cb = [](void *d, int mask, int s) {
        static_cast<std::vector<int> *>(d)->push_back(mask);
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);   /* clears it */
        EXPECT_EQ(ECONNREFUSED, err);
        return 0;
    };
    // Only reading is asked for, yet the callback gets the error bit: errors are delivered without
    // being requested.
    register_sock(fd, EVLOOP_READABLE, &masks, cb);
    ASSERT_EQ(1, send(fd, "x", 1, 0));
    ASSERT_EQ(0, app_run_until([&] { return !masks.empty(); }, 2000));
    EXPECT_EQ(std::vector<int>{ EVLOOP_ERROR }, masks);
    unregister_sock(fd, &masks, cb);
    close(fd);
}
