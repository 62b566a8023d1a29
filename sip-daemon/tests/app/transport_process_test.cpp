/* The real voxua's transport with real peers: sipp's datagrams through the spam filter to the
 * stack, and the STUN server's answer starting the accounts; each run ends with an orderly
 * stop. */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "common/voxua_rig.h"
#include "peers_fixture.h"
#include "phone/phone_start.h"
#include "testing/mgw_peer.h"

PROCESS_TESTS(TransportProcess);

namespace {

const std::string scenarios = PHONE_SOURCE_DIR "/sip-daemon/tests/app/sipp/";

// Runs the daemon as a separate process next to one other program, sipp or the STUN server, held
// in other.
struct TransportProcess : VoxuaLines {
    proc_harness other;

    void TearDown() override
    {
        // The helper is killed outright before the base class takes down the daemon and its lines;
        // it has no state worth an orderly stop.
        if (other.pid > 0)
            proc_stop(&other, SIGKILL, 1000);
        VoxuaLines::TearDown();
    }
    void start_voxua(const std::vector<std::string> &args)
    {
        start_lines(1);
        // A failed ASSERT leaves only the function it stands in, so each step has to ask whether
        // the one before it failed fatally.
        if (HasFatalFailure())
            return;
        VoxuaLines::start_voxua(args);
        if (HasFatalFailure())
            return;
        // Holds the tests back until the daemon has printed this line, so that they do not send to
        // a process still starting.
        ASSERT_TRUE(app_wait_output(&daemon, "Display = ", PROC_WAIT_MS)) << out();
    }
};

TEST_F(TransportProcess, SippDatagramsPassTheSpamFilterToTheStack)
{
    int port = app_free_udp_port();
    start_voxua({ "-s", "127.0.0.1:5070", "-u", "1001", "--lport", std::to_string(port), "--spam" });
    ASSERT_EQ(0, proc_start(&other, { "sipp", "-sf", scenarios + "spam_and_options.xml", "-m", "1",
                                      "-i", "127.0.0.1", "-p", std::to_string(app_free_udp_port()),
                                      "-nostdin", "-timeout", "60", "127.0.0.1:" + std::to_string(port) },
                            root.path));
    EXPECT_EQ(0, proc_wait_exit(&other, PROC_WAIT_MS)) << proc_output(&other);
    // The daemon's output may lag behind sipp's exit, so the second transaction is waited for
    // before the log is copied and counted. The count below then rules out a third.
    ASSERT_TRUE(app_wait_output(&daemon, "new transaction!", PROC_WAIT_MS, 2)) << out();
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
    // Splits the log at the address line: the gateway connection must appear after it and nowhere
    // before, which shows that the accounts waited for the STUN answer.
    size_t at = log.find(nat);
    EXPECT_NE(std::string::npos, log.find("group_connect_mg()", at)) << log;
    EXPECT_EQ(std::string::npos, log.substr(0, at).find("group_connect_mg()")) << log;
    stop_cleanly();
}

}  // namespace
