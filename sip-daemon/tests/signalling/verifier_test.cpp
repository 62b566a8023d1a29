/*
 * REGISTERs built here, sent over UDP by the test and checked by real registrars: sipp with
 * verifyauth, and kamailio with auth_db on a text database and nonce counts checked.  Each
 * peer runs in a private folder on a free loopback port and is stopped by its pid.  The
 * peers are installed with the build's packages: a missing one fails the test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_www_authenticate.h"
#include "testing/sip_peers.h"

PROCESS_TESTS(VerifierTest);

namespace {

const std::string DATA = PHONE_SOURCE_DIR "/sip-daemon/tests/signalling/data/";

struct VerifierTest : SignallingTest {
    alias   *a = nullptr;
    contact *ct = nullptr;
    int      fd = -1;
    int      server_port = 0;
    proc_harness peer;

    void SetUp() override
    {
        SignallingTest::SetUp();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(fd, (sockaddr *)&sa, sizeof sa));
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr *)&sa, &len);
        free(ph.contact_addr);
        ph.contact_addr = strdup(("127.0.0.1:" + std::to_string(ntohs(sa.sin_port))).c_str());
        server_port = sip_peers_free_port();
        a = add_account(0, { "1001" });
        ct = static_cast<contact *>(klist_first(&a->contacts));
        free(ct->s_login);
        ct->s_login = strdup("1001");
        free(a->s_server);
        a->s_server = strdup(("127.0.0.1:" + std::to_string(server_port)).c_str());
        free(a->s_home_domain);
        a->s_home_domain = strdup("127.0.0.1");
        a->i_reg_expires = 300;
    }
    void TearDown() override
    {
        if (peer.pid > 0)
            proc_stop(&peer);
        if (fd >= 0)
            close(fd);
        SignallingTest::TearDown();
    }
    /* Sends the REGISTER and waits up to 5 s for the answer to it (by CSeq). */
    msg_ptr exchange(ksip_message *reg)
    {
        std::string text = wire_text(reg);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ((ssize_t)text.size(),
                  sendto(fd, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to));
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROC_WAIT_MS);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{ fd, POLLIN, 0 };
            if (poll(&p, 1, 500) <= 0)
                continue;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
            if (n <= 0)
                continue;
            ksip_message *resp;
            ksip_message_init(&resp);
            msg_ptr out(resp);
            if (ksip_message_parse2(resp, buf, n) < 0 || resp->status_code < 200 ||
                cseq_number(resp) != cseq_number(reg))
                continue;
            return out;
        }
        ADD_FAILURE() << "no answer from " << peer.name << ":\n" << proc_output(&peer);
        return nullptr;
    }
    msg_ptr new_register()
    {
        ksip_message *m = nullptr;
        EXPECT_EQ(0, build_register_msg(&m, a, nullptr, nullptr, nullptr));
        return msg_ptr(m);
    }
    /* Challenge, answer, then a refresh answering the kept challenge once more. */
    void register_twice(int *first_status, int *refresh_status, std::string *first_text)
    {
        msg_ptr reg = new_register();
        msg_ptr challenge = exchange(reg.get());
        ASSERT_TRUE(challenge);
        ASSERT_EQ(401, challenge->status_code);
        ksip_www_authenticate *w = nullptr;
        ASSERT_EQ(0, ksip_message_get_www_authenticate(challenge.get(), 0, &w));

        msg_ptr answered = new_register();
        ASSERT_EQ(0, add_www_auth(answered.get(), a, nullptr, ct, w));
        *first_text = wire_text(answered.get());
        msg_ptr ok = exchange(answered.get());
        ASSERT_TRUE(ok);
        *first_status = ok->status_code;

        msg_ptr refresh = new_register();
        ASSERT_EQ(0, add_www_auth(refresh.get(), a, nullptr, ct, ct->www_challenge));
        EXPECT_EQ(2u, ct->www_nc);
        msg_ptr ok2 = exchange(refresh.get());
        ASSERT_TRUE(ok2);
        *refresh_status = ok2->status_code;
    }
};

TEST_F(VerifierTest, SippRegistrarVerifiesTheDigest)
{
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&peer, *root, DATA + "sipp_registrar.xml", server_port,
                                      { "-m", "1", "-timeout", "60s" }, &why))
        << why;
    int first = 0, refresh = 0;
    std::string text;
    register_twice(&first, &refresh, &text);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(200, first) << text << proc_output(&peer);
    EXPECT_EQ(200, refresh) << proc_output(&peer);

    /* The verifier is not a rubber stamp: a wrong password is refused. */
    free(ct->s_password);
    ct->s_password = strdup("wrong");
    msg_ptr bad = new_register();
    ASSERT_EQ(0, add_www_auth(bad.get(), a, nullptr, ct, ct->www_challenge));
    msg_ptr refused = exchange(bad.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(403, refused->status_code);
    EXPECT_EQ(0, proc_wait_exit(&peer, PROC_WAIT_MS)) << proc_output(&peer);   /* the scenario ran through */
}

TEST_F(VerifierTest, KamailioAuthDbAcceptsFreshCountsAndRefusesReplays)
{
    std::string why;
    ASSERT_EQ(0, sip_peers_start_kamailio(&peer, *root, DATA + "kamailio.cfg.in", server_port,
                                          { { "subscriber", DATA + "subscriber" },
                                            { "version", DATA + "version" } },
                                          &why))
        << why;
    int first = 0, refresh = 0;
    std::string text;
    register_twice(&first, &refresh, &text);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(200, first) << text << proc_output(&peer);
    EXPECT_EQ(200, refresh) << proc_output(&peer);

    /* The server does check counts: the first answer sent again, nc and all, is refused. */
    msg_ptr replay = parse_text(text);
    ASSERT_TRUE(replay);
    msg_ptr refused = exchange(replay.get());
    ASSERT_TRUE(refused);
    EXPECT_NE(200, refused->status_code);
}

} // namespace
