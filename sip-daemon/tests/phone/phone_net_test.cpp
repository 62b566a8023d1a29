/* The phone's addresses, its SIP socket, its timers and the callbacks it gives the stack. */
#include <gtest/gtest.h>
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/ip.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/ptime.h"
#include "net/relay.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/line_media.h"
#include "phone/phone_start.h"
#include "phone_fixture.h"
#include "runtime/ksock.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/register/alias_register.h"
#include "sipstack/ksip.h"

namespace {

// These three do nothing; their addresses are what counts, since the socket test checks that each
// one lands in its own slot of the registered socket.
int sent_by_test(ksock *) { return 0; }
int received_by_test(ksock *) { return 0; }
int error_by_test(ksock *) { return 0; }

/* A UDP port on 127.0.0.1 that nothing holds right now. */
int free_udp_port()
{
    return test_free_port();
}

std::string text_of(const sockaddr_in &a)
{
    // inet_ntoa() returns a static buffer that the next call overwrites, so the text is copied
    // into a string at once.
    return std::string(inet_ntoa(a.sin_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

struct NetTest : PhoneTest {
    void SetUp() override
    {
        // The base goes first because make_socket() needs the device root. reset() reaches this
        // override through the virtual call, so each fresh phone gets its sockets and links again.
        PhoneTest::SetUp();
        make_socket("/tmp/mg0");
        make_socket("/tmp/.vopui0");
        ph.links.transport_send = sent_by_test;
        ph.links.transport_recv = received_by_test;
        ph.links.transport_error = error_by_test;
    }
    /* What the SIP socket has queued: (destination, bytes). */
    std::vector<std::pair<std::string, std::string>> sip_queue()
    {
        std::vector<std::pair<std::string, std::string>> out;
        ksock *s = ksock_find(&socks, ph.sock);
        for (auto *b = s ? static_cast<send_buf *>(klist_first(&s->send_queue)) : nullptr; b;
             b = static_cast<send_buf *>(klist_next(&s->send_queue, b)))
            out.emplace_back(b->addr ? text_of(*(sockaddr_in *)b->addr) : "",
                             std::string((const char *)b->buf, (size_t)b->len));
        return out;
    }
    struct armed { ktimer_fn fn; int interval; };
    std::vector<armed> timers()
    {
        std::vector<armed> out;
        for (auto *t = static_cast<ktimer_item *>(klist_first(&timer.timers)); t;
             t = static_cast<ktimer_item *>(klist_next(&timer.timers, t)))
            out.push_back({ t->callback, t->interval });
        return out;
    }
};

TEST_F(NetTest, ServerAndContactAddresses)
{
    // Numeric loopback addresses keep name servers out of the outcome. --lport 5062 changes both
    // the local address and the contact, while a forwarded contact replaces only the contact and
    // leaves the local port at 5060.
    static const struct {
        const char              *what;
        std::vector<std::string> args;
        const char              *server, *contact, *local;
    } cases[] = {
        { "registrar with port", { "-s", "127.0.0.1:5070" }, "127.0.0.1:5070", "127.0.0.1:5060",
          "127.0.0.1:5060" },
        { "no port: 5060", { "-s", "127.0.0.1" }, "127.0.0.1:5060", "127.0.0.1:5060", "127.0.0.1:5060" },
        { "outbound proxy first", { "-s", "127.0.0.1:5070", "--obdproxy", "127.0.0.2:5080" },
          "127.0.0.2:5080", "127.0.0.1:5060", "127.0.0.1:5060" },
        { "local port in the contact", { "-s", "127.0.0.1:5070", "--lport", "5062" }, "127.0.0.1:5070",
          "127.0.0.1:5062", "127.0.0.1:5062" },
        { "a forwarded contact stays", { "-s", "127.0.0.1:5070", "--portfwd", "198.51.100.1:7000" },
          "127.0.0.1:5070", "198.51.100.1:7000", "127.0.0.1:5060" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-u", "100" });
        ASSERT_EQ(0, configure(args));
        ASSERT_EQ(0, phone_set_addr(&ph, &res));
        EXPECT_EQ(c.server, text_of(ph.server_addr));
        EXPECT_STREQ(c.contact, ph.contact_addr);
        EXPECT_EQ(c.local, text_of(ph.local_addr));
    }
}

TEST_F(NetTest, AccountServerWhenThePhoneHasNone)
{
    ASSERT_EQ(0, configure({ "-s", "127.0.0.3:5090", "-u", "100" }));
    // The account keeps its own copy of the server text, so removing the phone's copy forces the
    // fallback. The pointer is cleared as well, so that nothing later can use or free the released
    // text.
    free(ph.registrar);
    ph.registrar = nullptr;
    ASSERT_EQ(0, phone_set_addr(&ph, &res));
    EXPECT_EQ("127.0.0.3:5090", text_of(ph.server_addr));
}

TEST_F(NetTest, RetryOrGiveUp)
{
    // The two results differ for the caller: -2 means there is nothing to try, while -1 means a
    // name that could not be resolved now.
    EXPECT_EQ(-2, phone_set_addr(&ph, &res));             /* nothing configured: give up */
    /* A name no DNS can answer (a label of 64 characters): may work later, so -1. */
    std::string name(64, 'a');
    name += ".invalid:5060";
    ASSERT_EQ(0, configure({ "-s", name, "-u", "100" }));
    EXPECT_EQ(-1, phone_set_addr(&ph, &res));
    // A failed lookup leaves the contact unset, so no half-built address remains.
    EXPECT_EQ(nullptr, ph.contact_addr);
}

TEST_F(NetTest, SipSocketIsBoundAndRegistered)
{
    int port = free_udp_port();
    ASSERT_EQ(0, configure({ "-s", "127.0.0.1:5070", "-u", "100", "--lport", std::to_string(port),
                             "--tos", "0x10" }));
    ASSERT_EQ(0, phone_set_addr(&ph, &res));
    ASSERT_EQ(0, phone_create_socket(&ph, &socks));
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // Asks the kernel for the address actually bound, which proves more than the port number
    // stored in the phone.
    ASSERT_EQ(0, getsockname(ph.sock, (sockaddr *)&bound, &len));
    EXPECT_EQ("127.0.0.1:" + std::to_string(port), text_of(bound));
    int tos = 0;
    len = sizeof tos;
    getsockopt(ph.sock, IPPROTO_IP, IP_TOS, &tos, &len);
    EXPECT_EQ(0x10, tos);
    ksock *s = ksock_find(&socks, ph.sock);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(sent_by_test, s->on_writable);
    EXPECT_EQ(received_by_test, s->on_readable);
    EXPECT_EQ(error_by_test, s->on_error);

    // The first phone has to let go of the port before the holder can bind it; after that the
    // second phone asks for the same address and port and must fail.
    reset();                                               /* the port is taken now */
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    ASSERT_EQ(0, bind(holder, (sockaddr *)&a, sizeof a));
    ASSERT_EQ(0, configure({ "-s", "127.0.0.1:5070", "-u", "100", "--lport", std::to_string(port) }));
    ASSERT_EQ(0, phone_set_addr(&ph, &res));
    EXPECT_EQ(-1, phone_create_socket(&ph, &socks));       /* "socket bind error" */
    close(holder);
}

TEST_F(NetTest, TimersOfTheStartUp)
{
    ASSERT_EQ(0, configure({ "-s", "127.0.0.1:5070", "-u", "100" }));
    ASSERT_EQ(0, phone_set_timer(&ph, &timer));
    // One account and one line give three timers, at 0, 1000 and 10000 ms.
    std::vector<armed> t = timers();                       /* earliest first */
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ(alias_register_timer, t[0].fn);              /* registration starts at once */
    EXPECT_EQ(0, t[0].interval);
    EXPECT_EQ(line_connect_mg_timer, t[1].fn);             /* the line's gateway, a second later */
    EXPECT_EQ(1000, t[1].interval);
    EXPECT_EQ(phone_check_keepalive, t[2].fn);
    EXPECT_EQ(10000, t[2].interval);

    reset();                                              /* with STUN the registration waits */
    // The value is in seconds and the timer in milliseconds, so 20 shows up as 20000 below in
    // place of the 10000 seen above.
    keepalive_exp = 20;
    ASSERT_EQ(0, configure({ "-s", "127.0.0.1:5070", "-u", "100", "-x", "127.0.0.1" }));
    relay_sock *relay = relay_socket(AF_INET, RELAY_TYPE_DGRAM, IPPROTO_UDP);
    ph.relay = relay;
    ASSERT_EQ(0, phone_set_timer(&ph, &timer));
    t = timers();
    // With STUN neither the registration timer nor the gateway timer is armed at this point.
    // phone_stun comes first at 3000 ms, and the relay set in ph accounts for the third timer.
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ(phone_stun, t[0].fn);
    EXPECT_EQ(3000, t[0].interval);
    EXPECT_EQ(phone_check_keepalive, t[1].fn);
    EXPECT_EQ(20000, t[1].interval);
    EXPECT_EQ(phone_relay, t[2].fn);
    EXPECT_EQ(30000, t[2].interval);
    // Taken out of the phone before it is closed, so that the teardown does not meet a relay that
    // is gone.
    ph.relay = nullptr;
    relay_close(relay);
}

TEST_F(NetTest, KeepAliveAfterQuietSeconds)
{
    ASSERT_EQ(0, configure({ "-s", "127.0.0.1:5070", "-u", "100", "--lport", std::to_string(free_udp_port()) }));
    ASSERT_EQ(0, phone_set_addr(&ph, &res));
    ASSERT_EQ(0, phone_create_socket(&ph, &socks));

    ph.last_traffic = ptime_seconds();
    EXPECT_EQ(1, phone_check_keepalive(&ph));              /* traffic just now: nothing */
    EXPECT_TRUE(sip_queue().empty());

    ptime_fake_advance_ms(9000);
    // This moves last_traffic to 9 s. The check after the next advance comes at 18 s on the clock
    // but only 9 s after traffic, one second short of the limit, so nothing is queued.
    phone_keepalive(&ph);                                  /* a datagram went by */
    ptime_fake_advance_ms(9000);
    EXPECT_EQ(1, phone_check_keepalive(&ph));
    EXPECT_TRUE(sip_queue().empty());

    ptime_fake_advance_ms(1000);                           /* 10 s without traffic */
    EXPECT_EQ(1, phone_check_keepalive(&ph));
    auto q = sip_queue();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("127.0.0.1:5070", q[0].first);
    // The length is spelled out because the payload ends in a zero byte, which a plain C string
    // would lose.
    EXPECT_EQ(std::string("\r\n\0", 3), q[0].second);
    // The keep-alive itself counts as traffic, so the quiet period starts again from here.
    EXPECT_EQ(ptime_seconds(), ph.last_traffic);

    ptime_fake_advance_ms(20000);
    gi_no_keepalive = 1;
    EXPECT_EQ(1, phone_check_keepalive(&ph));
    // Twenty quiet seconds would be enough to send, but the switch forbids it. The one entry is
    // the earlier datagram, which nothing in this test takes off the queue.
    EXPECT_EQ(1u, sip_queue().size());
}

TEST_F(NetTest, StunBindingRequest)
{
    static const struct { const char *server, *to; } cases[] = {
        { "127.0.0.1:3479", "127.0.0.1:3479" },
        { "127.0.0.1", "127.0.0.1:3478" },                /* the STUN port by default */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        reset();
        ASSERT_EQ(0, configure({ "-s", "127.0.0.1:5070", "-u", "100", "-x", c.server, "--lport",
                                 std::to_string(free_udp_port()) }));
        ASSERT_EQ(0, phone_set_addr(&ph, &res));
        ASSERT_EQ(0, phone_create_socket(&ph, &socks));
        // Called directly, without waiting for its timer; the request leaves through the SIP
        // socket's queue, which is why that socket has to be created first.
        EXPECT_EQ(1, phone_stun(&ph));
        auto q = sip_queue();
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ(c.to, q[0].first);
        // A STUN header is 20 bytes long, and this check also guards the two index accesses below.
        // The message type is a big-endian 16-bit value, so 0x0001 arrives as 0x00 and then 0x01.
        ASSERT_GE(q[0].second.size(), 20u);
        EXPECT_EQ(0x00, (unsigned char)q[0].second[0]);     /* Binding Request */
        EXPECT_EQ(0x01, (unsigned char)q[0].second[1]);
    }
}

}  // namespace
