#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/ptime.h"
#include "net/resolver.h"
#include "runtime/ksock.h"

/* Datagrams for a host name: queued at once from the cache, or once the resolver answers. */

static int on_write(ksock *) { return 0; }

class DnsSendto : public ::testing::Test {
protected:
    klist socks;
    std::vector<int> fds;
    void SetUp() override { ASSERT_EQ(0, klist_init(&socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp)); }
    void TearDown() override
    {
        klist_destroy(&socks);
        for (int fd : fds)
            close(fd);
    }
    int track(int fd) { fds.push_back(fd); return fd; }
    ksock *sock(int fd) { return ksock_find(&socks, fd); }
    static int udp_socket(struct sockaddr_in *)
    {
        return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    }
};

TEST_F(DnsSendto, UnknownDescriptorQueuesNothing)
{
    int fd = track(udp_socket(nullptr));
    ksock_register(&socks, fd, on_write, nullptr, nullptr, nullptr);
    EXPECT_EQ(-1, ksock_dns_sendto(&socks, fd + 1, "x", 1, "pbx", 5060, nullptr));
    EXPECT_EQ(0, sock(fd)->send_queue.count);
}

/* A datagram for a host name waits in the resolver, and is dropped when the name fails. */
TEST_F(DnsSendto, UsesTheCacheOrWaitsForTheResolver)
{
    ptime_fake_install();
    resolver r;
    ASSERT_EQ(0, resolver_init(&r, nullptr));
    r.socks = &socks;
    lookup_item *cached = lookup_item_create(&r);
    cached->host = strdup("pbx.lan");
    inet_pton(AF_INET, "127.0.0.1", &cached->ip);
    klist_insert(&r.cache, cached);

    int fd = track(udp_socket(nullptr));
    ksock_register(&socks, fd, on_write, nullptr, nullptr, nullptr);
    ASSERT_EQ(0, ksock_dns_sendto(&socks, fd, "now", 3, "pbx.lan", 5070, &r));
    ASSERT_EQ(1, sock(fd)->send_queue.count);
    auto *b = static_cast<send_buf *>(klist_first(&sock(fd)->send_queue));
    auto *sin = reinterpret_cast<struct sockaddr_in *>(b->addr);
    EXPECT_EQ(16, b->addr_len);
    EXPECT_EQ(5070, ntohs(sin->sin_port));
    EXPECT_EQ(cached->ip, sin->sin_addr.s_addr);

    ASSERT_EQ(0, ksock_dns_sendto(&socks, fd, "later", 5, "unknown.lan", 5060, &r));
    EXPECT_EQ(1, sock(fd)->send_queue.count);
    EXPECT_EQ(1, r.waits.count);
    resolver_run(&r);                                  /* no name server: nothing goes out */
    ptime_fake_advance_ms(61 * 1000);
    resolver_run(&r);                                  /* the lookup fails: datagram dropped */
    EXPECT_EQ(0, r.waits.count);
    EXPECT_EQ(1, sock(fd)->send_queue.count);

    /* A completion puts the address in and queues the datagram behind the others. */
    ASSERT_EQ(0, ksock_dns_sendto(&socks, fd, "third", 5, "unknown.lan", 5080, &r));
    auto *w = static_cast<wait_item *>(klist_first(&r.waits));
    uint32_t ip = htonl(0x7f000002);
    send_buf_resolv(0, ip, w->arg);
    w->arg = nullptr;
    auto *last = static_cast<send_buf *>(klist_last(&sock(fd)->send_queue));
    EXPECT_EQ(2, sock(fd)->send_queue.count);
    EXPECT_EQ(ip, reinterpret_cast<struct sockaddr_in *>(last->addr)->sin_addr.s_addr);
    EXPECT_EQ(5080, ntohs(reinterpret_cast<struct sockaddr_in *>(last->addr)->sin_port));

    resolver_destroy(&r);
    ptime_fake_uninstall();
}

/* A lookup still pending when the resolver goes (the daemon stopping) fails, so the datagram
 * waiting on it is released instead of leaked. */
TEST_F(DnsSendto, PendingLookupsFailWhenTheResolverGoes)
{
    resolver r;
    ASSERT_EQ(0, resolver_init(&r, nullptr));
    static int failed_calls;
    failed_calls = 0;
    auto done = [](int failed, uint32_t, void *arg) {
        failed_calls += failed;
        EXPECT_EQ(nullptr, arg);
        return 0;
    };
    ASSERT_EQ(0, resolver_go(&r, "pending.lan", nullptr, done));
    ASSERT_EQ(0, resolver_go(&r, "other.lan", nullptr, done));

    int fd = track(udp_socket(nullptr));
    ksock_register(&socks, fd, on_write, nullptr, nullptr, nullptr);
    ASSERT_EQ(0, ksock_dns_sendto(&socks, fd, "wait", 4, "unknown.lan", 5060, &r));   /* freed by */
    resolver_destroy(&r);                                                              /* the failure */
    EXPECT_EQ(2, failed_calls);
    EXPECT_EQ(0, r.waits.count);
    EXPECT_EQ(0, sock(fd)->send_queue.count);
}
