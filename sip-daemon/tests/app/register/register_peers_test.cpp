/* Registration and a challenged MESSAGE in the test process (fake clock) against real peers
 * on loopback: kamailio as the registrar that unregisters a binding, sipp as a server that
 * checks the digest of a MESSAGE. */
#include <gtest/gtest.h>

#include <csignal>

#include "agent/phone.h"
#include "register_fixture.h"
#include "agent/alias.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling/register/alias_register.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_message.h"
#include "testing/sip_peers.h"

PROCESS_TESTS(RegisterPeersTest);

namespace {

const std::string scenarios = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/";
const std::string data = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/data/";
const std::string db = PHONE_SOURCE_DIR "/sip-daemon/tests/signalling/data/";

struct RegisterPeersTest : RegisterTest {
    test_dir     peer_dir;
    proc_harness server;
    void TearDown() override
    {
        if (server.pid > 0)
            proc_stop(&server, SIGKILL, 1000);
        RegisterTest::TearDown();
    }
    /* The account's server becomes the real peer's port. */
    void serve_at(int port) { peer_port = port; }
};

/* kamailio keeps the binding with the expiry we asked for and lists it in its 200 (no
 * Expires header): our own Contact gives the account its expiry.  Logging out removes it:
 * the unregistering REGISTER asks for 0 and its 200 leaves the account unregistered. */
TEST_F(RegisterPeersTest, KamailioRegistersAndUnregisters)
{
    int port = sip_peers_free_port();
    std::string why;
    ASSERT_EQ(0, sip_peers_start_kamailio(&server, peer_dir, data + "kamailio_registrar.cfg.in", port,
                                          { { "subscriber", db + "subscriber" },
                                            { "version", db + "version" } },
                                          &why))
        << why;
    serve_at(port);
    begin({ "-l", "1001", "-e", "120" });
    ASSERT_TRUE(pass_until([&] { return account()->i_state == ALIAS_REGISTERED; }, PROC_WAIT_MS))
        << proc_output(&server);
    EXPECT_EQ(120, account()->i_expires);
    ui_texts();
    alias_unregister(account(), &a.timer);
    ASSERT_TRUE(pass_until([&] { return account()->i_state == ALIAS_UNREGISTERED; }, PROC_WAIT_MS))
        << proc_output(&server);
    EXPECT_EQ((std::vector<std::string>{ "logout" }), ui_texts());
    EXPECT_NE(std::string::npos, proc_output(&server).find("registered 1001 expires=0"))
        << proc_output(&server);
}

/* A MESSAGE carrying the REGISTER's credentials is challenged by a server that checks
 * digests: it is sent again once, with a digest for MESSAGE and its own Request-URI, which the
 * server verifies; the second challenge is not answered. */
TEST_F(RegisterPeersTest, ChallengedMessageIsAnsweredOnce)
{
    int port = sip_peers_free_port();
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&server, peer_dir, scenarios + "message_server.xml", port,
                                      { "-m", "1", "-timeout", "60s" }, &why))
        << why;
    serve_at(port);
    begin({ "-l", "1001" });
    /* The server is the account's registrar too: no REGISTER on the MESSAGE's Call-ID here. */
    alias_cancel(account(), alias_register_timer, account());
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_message_msg(&m, account(), number(account()), "1002", "hello"));
    /* What the REGISTER's digest looks like when copied in: its URI is the registrar's. */
    ASSERT_EQ(0, ksip_message_set_authorization(
                     m, ("Digest username=\"1001\", realm=\"server.test\", nonce=\"old\", uri=\"sip:127.0.0.1:" +
                         std::to_string(port) + "\", response=\"00000000000000000000000000000000\"")
                            .c_str()));
    ASSERT_EQ(0, alias_send_request(&a.phone, m, nullptr));
    int verdict = -1;                         /* sipp's exit status once it ends */
    pass_until([&] { return (verdict = proc_wait_exit(&server, 0)) >= 0; }, PROC_WAIT_MS);
    EXPECT_EQ(0, verdict) << proc_output(&server);
}

}  // namespace
