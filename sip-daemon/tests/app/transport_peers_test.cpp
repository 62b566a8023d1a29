/* The transport against Debian's servers on loopback: the STUN server gives the contact
 * address (also with a datagram cipher on), and through the SOCKS5 relay datagrams leave
 * plain and arrive deciphered. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "app/transport.h"
#include "base/ptime.h"
#include "cipher_peer_fixture.h"
#include "net/relay.h"
#include "peers_fixture.h"
#include "agent/group.h"
#include "phone/phone_start.h"
#include "runtime/ktimer.h"
#include "signalling/register/alias_register.h"
#include "sipparser/ksip_call_id.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"
#include "testing/capture.h"
#include "transport_fixture.h"

PROCESS_TESTS(Peers);

namespace {

// Tells a machine that cannot run the server from a server that failed to start: the first may
// skip the test, any other reason has to fail it.
bool can_skip(const std::string &why)
{
    return why.find("not installed") != std::string::npos || why.find("unshare") != std::string::npos;
}

struct Peers : TransportTest {
    test_dir     dir;
    proc_harness srv;

    void TearDown() override
    {
        // The application is released while the server still runs, and the server stops
        // afterwards. A pid of 0 or less means that there is no server process to stop.
        TransportTest::TearDown();
        if (srv.pid > 0)
            proc_stop(&srv);
    }
    /* Asks the STUN server (again) and waits for its answer; true once it was applied.  A
     * loaded machine may keep the server from answering for seconds: the request goes again
     * every 2 s, up to the harness's deadline. */
    bool ask_stun(int after_ms)
    {
        for (int waited = 0; waited < PROC_WAIT_MS; waited += 2000) {
            // The extra millisecond is needed because a timer fires only once its time has passed.
            // The three passes give the request time to leave even when other datagrams are queued
            // ahead of it.
            advance(after_ms + 1);
            pass(3);
            pollfd pfd{ a.phone.sock, POLLIN, 0 };
            // Any readable datagram counts as the answer here, so callers must keep other traffic
            // off the socket or check the resulting state themselves.
            if (poll(&pfd, 1, 2000) == 1) {
                pass();
                return true;
            }
            // The wait before the next try follows the timer's current interval: the short first
            // one until an answer has been applied, the regular one from then on.
            after_ms = g_stun_ok ? PHONE_STUN_MS : PHONE_STUN_FIRST_MS;
        }
        return false;
    }
};

TEST_F(Peers, StunServerGivesTheContactAddress)
{
    std::string why;
    int port = start_stund(&srv, dir, &why);
    if (!port)
        GTEST_SKIP() << why;
    for (const char *cipher : { "", "--rc4-crypt", "--ecm-crypt" }) {
        SCOPED_TRACE(cipher);
        // The calls are qualified so that only the application and its sockets are rebuilt for
        // each cipher. The fixture's own TearDown would also stop the STUN server, which all
        // rounds share.
        TransportTest::TearDown();
        TransportTest::SetUp();
        std::vector<std::string> args = { "-x", "127.0.0.1:" + std::to_string(port), "--mwi", "1" };
        if (*cipher)
            args.push_back(cipher);
        ASSERT_EQ(0, start(args));
        // No address translation lies between the two on loopback, so the server sees the SIP
        // socket's own address and port and must report exactly those.
        std::string mapped = "127.0.0.1:" + std::to_string(sip_port);
        bool answered = false;
        std::string log = capture_stderr([&] { answered = ask_stun(PHONE_STUN_FIRST_MS); });
        ASSERT_TRUE(answered) << proc_output(&srv) << log;
        EXPECT_STREQ(mapped.c_str(), a.phone.contact_addr);
        EXPECT_EQ(sip_port, a.phone.contact_port);
        EXPECT_EQ(1, g_stun_ok);
        EXPECT_NE(std::string::npos, log.find("NAT IP:" + mapped)) << log;
        size_t sub = log.find("group_subscriber()"), mg = log.find("group_connect_mg()");
        // Checked on its own, because a missing line gives npos, the largest size_t, and would
        // satisfy the comparison below. A missing group_subscriber() line needs no such check:
        // npos is never less than mg.
        EXPECT_NE(std::string::npos, mg) << log;
        EXPECT_LT(sub, mg) << log;                       /* subscriptions first */
        EXPECT_LT(log.find("NAT IP:"), sub) << log;
        /* The registration it started would put REGISTERs ahead of the next Binding Request
         * on the socket; this test is about STUN alone. */
        auto *g = static_cast<group *>(klist_first(&a.phone.group_list));
        ktimer_reset(&a.timer, alias_register_timer, klist_first(&g->aliases));

        // The second answer arrives with g_stun_ok already set, so it may only refresh the
        // address; connecting to the gateway again would show up in this log.
        log = capture_stderr([&] { answered = ask_stun(PHONE_STUN_MS); });
        ASSERT_TRUE(answered) << proc_output(&srv) << log;
        EXPECT_NE(std::string::npos, log.find("NAT IP:" + mapped)) << log;
        EXPECT_EQ(std::string::npos, log.find("group_connect_mg()")) << log;
    }
}

TEST_F(Peers, RelayCarriesPlainDatagramsOutAndDeciphersThoseIn)
{
    std::string why;
    int port = start_danted(&srv, dir, &why);
    if (!port) {
        // A missing program or namespace support skips the test, while a relay that is present but
        // does not come up fails it.
        if (can_skip(why))
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    ASSERT_EQ(0, start({ "--relay-server", "127.0.0.1:" + std::to_string(port), "--relay-user",
                         "relayuser", "--relay-passwd", "secretpw", "--ecm-crypt" }))
        << proc_output(&srv);
    ASSERT_NE(nullptr, a.phone.relay);
    // With a relay the phone's SIP socket is the relay's own socket, so the polls on a.phone.sock
    // below wait for what the relay forwards.
    EXPECT_EQ(relay_socket_no(a.phone.relay), a.phone.sock);

    std::string ours = wire_text("OPTIONS sip:2002@127.0.0.1 SIP/2.0\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKrel1\n"
                                 "From: <sip:1001@127.0.0.1>;tag=r1\nTo: <sip:2002@127.0.0.1>\n"
                                 "Call-ID: rel1@127.0.0.1\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
    queue_to_peer(ours);
    pass(2);
    pollfd pfd{ peer, POLLIN, 0 };
    ASSERT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS)) << proc_output(&srv);
    char buf[4096];
    sockaddr_in relay_side{};
    socklen_t len = sizeof relay_side;
    // The sender's address is the relay's outer side. It is kept because the reply has to go
    // there: the relay passes it on to the daemon, whereas sip_port would bypass the relay.
    ssize_t n = recvfrom(peer, buf, sizeof buf, 0, (sockaddr *)&relay_side, &len);
    ASSERT_GT(n, 0);
    // Equality shows two things at once: the relay's own header was removed on the way, and
    // --ecm-crypt left the outgoing text untouched.
    EXPECT_EQ(ours, std::string(buf, (size_t)n));            /* no cipher on the relay path */

    std::string theirs = wire_text("OPTIONS sip:1001@127.0.0.1 SIP/2.0\n"
                                   "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) +
                                   ";branch=z9hG4bKrel2\n"
                                   "From: <sip:2002@127.0.0.1>;tag=r2\nTo: <sip:1001@127.0.0.1>\n"
                                   "Call-ID: rel2@127.0.0.1\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
    // The way in is enciphered, unlike the way out. The stack can open a transaction for this
    // request only if the daemon deciphers it first.
    std::string sealed = peer_ecm_encrypt(theirs);
    ASSERT_EQ((ssize_t)sealed.size(), sendto(peer, sealed.data(), sealed.size(), 0,
                                             (sockaddr *)&relay_side, len));
    // A readable socket does not yet mean that our request came, so each pass handles what is
    // there and the loop ends once the transaction exists, after ten tries at most.
    for (int i = 0; i < 10 && transactions(KSIP_NIST) == 0; i++) {  /* relay keep-alives first */
        pollfd in{ a.phone.sock, POLLIN, 0 };
        ASSERT_EQ(1, poll(&in, 1, PROC_WAIT_MS)) << proc_output(&srv);
        pass();
    }
    ASSERT_EQ(1, transactions(KSIP_NIST));
    EXPECT_STREQ("rel2", transaction(KSIP_NIST, 0)->call_id->number);
}

}  // namespace
