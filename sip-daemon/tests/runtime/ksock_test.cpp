/*
 * Drives the socket registry with real loopback UDP sockets and socket pairs, and checks which
 * callbacks one ksock_run pass makes and in what order. Each callback appends the socket's label
 * and a letter to a shared log, which the tests compare with the expected sequence. Sending takes
 * two steps: ksock_send or ksock_sendto queues a copy, and a later pass reports the socket
 * writable so that the write callback can take one buffer and transmit it. The fixture owns both
 * the registry and the list of descriptors to close.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "runtime/ksock.h"
#include "base/ptime.h"

// Callback log shared by all the tests here, in call order; entries look like "tx:w", with r for
// read, w for write and e for error. SetUp empties it, so nothing leaks from one test into the
// next.
static std::vector<std::string> calls;

static std::string name_of(ksock *s) { return s->user ? static_cast<const char *>(s->user) : "?"; }
static int on_read(ksock *s)
{
    // Taking the waiting datagram matters as much as logging it: data left in the socket would
    // make it readable again on the next pass and add a second entry.
    calls.push_back(name_of(s) + ":r");
    char buf[256];
    (void)recv(s->fd, buf, sizeof buf, MSG_DONTWAIT);
    return 0;
}
static int on_error(ksock *s) { calls.push_back(name_of(s) + ":e"); return 0; }

/* The owner's side of the contract: one queued datagram per writable report. */
static int on_write(ksock *s)
{
    calls.push_back(name_of(s) + ":w");
    // The popped buffer belongs to this callback, so it must be destroyed here after sending.
    auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue));
    if (!b)
        return 0;
    // A buffer with no address comes from ksock_send and relies on the socket already being
    // connected; one with an address comes from ksock_sendto.
    if (b->addr)
        sendto(s->fd, b->buf, b->len, 0, b->addr, b->addr_len);
    else
        send(s->fd, b->buf, b->len, 0);
    send_buf_destroy(b);
    return 0;
}

// Binds to port 0 on loopback so that the kernel picks a free port, then reads the choice back
// with getsockname; tests therefore need no fixed port number.
static int udp_socket(struct sockaddr_in *bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&sin, sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, (struct sockaddr *)&sin, &len);
    if (bound)
        *bound = sin;
    return fd;
}

class KsockTest : public ::testing::Test {
protected:
    klist socks;
    std::vector<int> fds;
    void SetUp() override
    {
        calls.clear();
        ASSERT_EQ(0, klist_init(&socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp));
    }
    void TearDown() override
    {
        klist_destroy(&socks);
        for (int fd : fds)
            close(fd);
    }
    // Hands the descriptor back so that creation and tracking fit in one expression; TearDown
    // closes whatever was tracked, after the registry is gone.
    int track(int fd) { fds.push_back(fd); return fd; }
    // Looks a socket up with a stack key in which only fd is filled in, so the lookup works only
    // while ksock_cmp compares nothing else.
    ksock *sock(int fd)
    {
        ksock key;
        key.fd = fd;
        return static_cast<ksock *>(klist_search_ex(&socks, &key, ksock_cmp));
    }
};

TEST_F(KsockTest, QueuedDatagramsGoOutOnePerPassOnlyWhenQueued)
{
    struct sockaddr_in to;
    int rx = track(udp_socket(&to));
    int tx = track(udp_socket(nullptr));
    ksock_register(&socks, tx, on_write, on_read, on_error, (void *)"tx");

    /* Nothing queued: the socket is not polled for writing, so no writable call. */
    EXPECT_EQ(0, ksock_run(&socks, 0));
    EXPECT_TRUE(calls.empty());

    char text[16];
    for (int i = 0; i < 3; i++) {
        snprintf(text, sizeof text, "dgram %d", i);
        // The length includes the terminating NUL, which lets the receiving end treat the datagram
        // as a C string.
        ASSERT_EQ(0, ksock_sendto(&socks, tx, text, (int)strlen(text) + 1, (struct sockaddr *)&to, sizeof to));
    }
    strcpy(text, "overwritten");       /* the registry keeps its own copies */
    EXPECT_EQ(3, sock(tx)->send_queue.count);

    for (int pass = 0; pass < 4; pass++)
        EXPECT_EQ(0, ksock_run(&socks, 0));        /* the fourth pass finds the queue empty */
    EXPECT_EQ((std::vector<std::string>{"tx:w", "tx:w", "tx:w"}), calls);
    EXPECT_EQ(0, sock(tx)->send_queue.count);

    // Reading the datagrams back in order shows that the queue is first in, first out, and that
    // each copy was made before text was overwritten.
    for (int i = 0; i < 3; i++) {
        char got[32] = "";
        ASSERT_GT(recv(rx, got, sizeof got, 0), 0);
        EXPECT_EQ("dgram " + std::to_string(i), std::string(got));
    }
}

TEST_F(KsockTest, ReadableBeforeWritableAndRegistryOrder)
{
    int a[2], b[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, a));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, b));
    for (int fd : {a[0], a[1], b[0], b[1]})
        track(fd);
    int hi = std::max(a[0], b[0]), lo = std::min(a[0], b[0]);
    // The higher descriptor is registered first on purpose: the log can start with "lo" only if
    // the registry sorts by descriptor and not by registration order.
    ksock_register(&socks, hi, on_write, on_read, on_error, (void *)"hi");
    ksock_register(&socks, lo, on_write, on_read, on_error, (void *)"lo");
    // Writing to the other end of the pair makes hi readable; the queued "q" below makes it
    // writable too, so a single pass has both events to report for each socket.
    write(hi == a[0] ? a[1] : b[1], "x", 1);
    write(lo == a[0] ? a[1] : b[1], "y", 1);
    ASSERT_EQ(0, ksock_send(&socks, hi, "q", 1));
    ASSERT_EQ(0, ksock_send(&socks, lo, "q", 1));

    ASSERT_EQ(0, ksock_run(&socks, 1000));
    EXPECT_EQ((std::vector<std::string>{"lo:r", "lo:w", "hi:r", "hi:w"}), calls);
}

TEST_F(KsockTest, ErrorCallbacksFire)
{
    /* A connected UDP socket to a loopback port nobody holds: the ICMP answer is an error. */
    struct sockaddr_in dead;
    // Binding and then closing yields a port number that was free a moment ago, so a datagram sent
    // there should be refused.
    int gone = udp_socket(&dead);
    close(gone);
    int fd = track(udp_socket(nullptr));
    // The socket must be connected, because the kernel reports an ICMP refusal only to a connected
    // UDP socket.
    ASSERT_EQ(0, connect(fd, (struct sockaddr *)&dead, sizeof dead));
    ksock_register(&socks, fd, on_write, nullptr, on_error, (void *)"udp");
    ASSERT_EQ(0, ksock_send(&socks, fd, "ping", 4));
    ASSERT_EQ(0, ksock_run(&socks, 1000));            /* sends */
    ASSERT_EQ(0, ksock_run(&socks, 1000));            /* the refusal comes back */
    EXPECT_EQ((std::vector<std::string>{"udp:w", "udp:e"}), calls);

    /* A stream whose peer hung up: readable (end of file) and error, the error once. */
    calls.clear();
    int sp[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
    track(sp[0]);
    close(sp[1]);
    ksock_register(&socks, sp[0], on_write, on_read, on_error, (void *)"stream");
    // The descriptor is changed in the record only; the real one stays in fds and is still closed
    // by TearDown.
    sock(fd)->fd = -1;                                 /* keep the UDP socket quiet */
    ASSERT_EQ(0, ksock_run(&socks, 1000));
    EXPECT_EQ((std::vector<std::string>{"stream:r", "stream:e"}), calls);
}

TEST_F(KsockTest, TimeoutPassCallsNothingAndDropsOneDeadSocketPerPass)
{
    int s1 = track(udp_socket(nullptr)), s2 = track(udp_socket(nullptr)), s3 = track(udp_socket(nullptr));
    for (int fd : {s1, s2, s3})
        ksock_register(&socks, fd, on_write, on_read, on_error, (void *)"s");
    // Two of the three records go dead, but a pass removes just one, so the count goes from 3 to 2
    // to 1 and the live s2 is what remains.
    sock(s1)->fd = -1;
    sock(s3)->fd = -1;
    EXPECT_EQ(0, ksock_run(&socks, 0));
    EXPECT_EQ(2, socks.count);
    EXPECT_EQ(0, ksock_run(&socks, 0));
    EXPECT_EQ(1, socks.count);
    EXPECT_EQ(s2, static_cast<ksock *>(klist_first(&socks))->fd);
    EXPECT_TRUE(calls.empty());

    /* An empty registry just waits out the time-out. */
    klist_destroy(&socks);
    // The list is used after klist_destroy here and destroyed once more in TearDown, so destroying
    // must leave it empty and usable.
    EXPECT_EQ(0, ksock_run(&socks, 0));
}

// A callback receives only its ksock, so the registry and the descriptor to add reach it through
// these two variables, set by the test before the first pass.
static klist *registry;
static int late_fd;
static int registers_another(ksock *s)
{
    // Draining first keeps "first" from being readable again on the second pass, where it would
    // log a second entry and register late_fd twice.
    on_read(s);
    ksock_register(registry, late_fd, on_write, on_read, on_error, (void *)"late");
    return 0;
}

TEST_F(KsockTest, SocketRegisteredByACallbackWaitsForTheNextPass)
{
    int sp[2], lp[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, sp));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, lp));
    for (int fd : {sp[0], sp[1], lp[0], lp[1]})
        track(fd);
    registry = &socks;
    late_fd = std::max(sp[0], lp[0]) + 100;            /* sorts after the first: walked this pass */
    // The duplicate refers to the same socket as lp[0], so the byte written to lp[1] can be read
    // through late_fd.
    ASSERT_GE(dup2(lp[0], late_fd), 0);
    track(late_fd);
    ksock_register(&socks, sp[0], nullptr, registers_another, nullptr, (void *)"first");
    write(sp[1], "a", 1);
    write(lp[1], "b", 1);
    ASSERT_EQ(0, ksock_run(&socks, 1000));
    // The byte for "late" was already waiting before this pass, so its absence from the log shows
    // that the new socket was not polled, not that it had nothing to read.
    EXPECT_EQ((std::vector<std::string>{"first:r"}), calls);
    ASSERT_EQ(0, ksock_run(&socks, 1000));
    EXPECT_EQ((std::vector<std::string>{"first:r", "late:r"}), calls);
}

TEST_F(KsockTest, UnknownDescriptorQueuesNothing)
{
    int fd = track(udp_socket(nullptr));
    ksock_register(&socks, fd, on_write, on_read, on_error, nullptr);
    struct sockaddr_in to{};
    // Nothing is registered under fd + 1, so both send calls fail and the neighbouring socket's
    // queue stays empty.
    EXPECT_EQ(-1, ksock_sendto(&socks, fd + 1, "x", 1, (struct sockaddr *)&to, sizeof to));
    EXPECT_EQ(-1, ksock_send(&socks, fd + 1, "x", 1));
    EXPECT_EQ(0, sock(fd)->send_queue.count);
    EXPECT_EQ(0, ksock_unregister(&socks, fd));
    EXPECT_EQ(0, socks.count);
    // Unregistering a descriptor that is no longer there also returns 0, so the result does not
    // tell whether anything was removed.
    EXPECT_EQ(0, ksock_unregister(&socks, fd));
}

