/* The real voxua's transport with real peers: sipp's datagrams through the spam filter to the
 * stack, and the STUN server's answer starting the accounts; each run ends with an orderly
 * stop. */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "peers_fixture.h"
#include "phone/phone_start.h"
#include "testing/mgw_peer.h"

PROCESS_TESTS(TransportProcess);

namespace {

const std::string voxua = PHONE_BINARY_DIR "/sip-daemon/voxua";
const std::string linepeer = PHONE_BINARY_DIR "/platform/linepeer";
const std::string mgw = PHONE_BINARY_DIR "/platform/mgw";
const std::string scenarios = PHONE_SOURCE_DIR "/sip-daemon/tests/app/sipp/";

struct TransportProcess : ::testing::Test {
    test_dir     root;
    proc_harness peer, daemon, other;
    mgw_peer     gateway;

    void SetUp() override { app_device_files(root); }
    void TearDown() override
    {
        for (proc_harness *p : { &daemon, &other, &peer })
            if (p->pid > 0)
                proc_stop(p, SIGKILL, 1000);
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
    }
    void start_voxua(std::vector<std::string> args)
    {
        ASSERT_EQ(0, proc_start(&peer, { linepeer, "-n", "1" }, root.path));
        ASSERT_EQ(0, proc_wait_path(&peer, root.path + "/tmp/.vopui0", PROC_WAIT_MS)) << proc_output(&peer);
        ASSERT_EQ(0, mgw_peer_start(&gateway, mgw, root.path, 1)) << proc_output(&gateway.proc);
        args.insert(args.begin(), voxua);
        ASSERT_EQ(0, proc_start(&daemon, args, root.path));
        ASSERT_TRUE(app_wait_output(&daemon, "Display = ", PROC_WAIT_MS)) << out();
    }
    std::string out() { return proc_output(&daemon); }
    void stop_cleanly()
    {
        EXPECT_EQ(0, proc_stop(&daemon)) << out();
        EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
        EXPECT_EQ(std::string::npos, out().find("runtime error")) << out();
    }
};

TEST_F(TransportProcess, SippDatagramsPassTheSpamFilterToTheStack)
{
    int port = app_free_udp_port();
    start_voxua({ "-s", "127.0.0.1:5070", "-u", "1001", "--lport", std::to_string(port), "--spam" });
    ASSERT_EQ(0, proc_start(&other, { "sipp", "-sf", scenarios + "spam_and_options.xml", "-m", "1",
                                      "-i", "127.0.0.1", "-p", std::to_string(app_free_udp_port()),
                                      "-nostdin", "-timeout", "10", "127.0.0.1:" + std::to_string(port) },
                            root.path));
    EXPECT_EQ(0, proc_wait_exit(&other, PROC_WAIT_MS)) << proc_output(&other);
    ASSERT_TRUE(app_wait_output(&daemon, "new transaction!", 5000, 2)) << out();
    std::string log = out();
    EXPECT_EQ(1, app_count_output(&daemon, "message filtered by spam filter!")) << log;
    EXPECT_EQ(2, app_count_output(&daemon, "new transaction!")) << log;
    EXPECT_NE(std::string::npos, log.find("Call-ID: opt-")) << log;
    EXPECT_EQ(std::string::npos, log.find("Call-ID: spam-")) << log;   /* never parsed */
    stop_cleanly();
}

TEST_F(TransportProcess, StunAnswerStartsTheAccounts)
{
    std::string why;
    test_dir dir;
    int stun = start_stund(&other, dir, &why);
    if (!stun)
        GTEST_SKIP() << why;
    int port = app_free_udp_port();
    start_voxua({ "-s", "127.0.0.1:5070", "-u", "1001", "--lport", std::to_string(port), "-x",
                  "127.0.0.1:" + std::to_string(stun), "--rc4-crypt" });
    std::string nat = "NAT IP:127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(app_wait_output(&daemon, nat, PROC_WAIT_MS)) << out();
    ASSERT_TRUE(app_wait_output(&daemon, "group_connect_mg()", PROC_WAIT_MS)) << out();
    std::string log = out();
    size_t at = log.find(nat);
    EXPECT_NE(std::string::npos, log.find("group_connect_mg()", at)) << log;
    EXPECT_EQ(std::string::npos, log.substr(0, at).find("group_connect_mg()")) << log;
    stop_cleanly();
}

}  // namespace
