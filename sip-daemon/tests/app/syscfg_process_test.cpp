/* The real voxua configured from the store (--syscfg, a store file in its private device
 * root) and from the environment (--envcfg): the same keys give the same phone, whose lines
 * reach the stand-in gateway and whose SIP socket takes the store's port. */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "common/voxua_rig.h"
#include "testing/mgw_peer.h"

PROCESS_TESTS(SyscfgProcess);

namespace {

struct SyscfgProcess : VoxuaLines, ::testing::WithParamInterface<const char *> {
    int port = 0;

    void SetUp() override
    {
        VoxuaLines::SetUp();
        port = app_free_udp_port();
    }
    std::vector<std::pair<std::string, std::string>> keys()
    {
        return { { "SIP_REGISTRAR", "127.0.0.1:5070" }, { "SIP_LOCAL_PORT", std::to_string(port) },
                 { "SIP_GROUP_NUM", "1" }, { "SIP_LINE0_GROUP", "0" }, { "SIP_LINE1_GROUP", "0" },
                 { "SIP_CONTACT3_GROUP", "0" }, { "SIP_CONTACT3_DIAL_DIGITS", "1001" },
                 { "SIP_CONTACT3_LOGIN", "desk" }, { "SIP_CONTACT3_PASSWD", "Zq8secretPw" } };
    }
    /* voxua with the keys in a store file (--syscfg) or in its environment (--envcfg). */
    void start(const std::string &option, std::vector<std::pair<std::string, std::string>> k)
    {
        start_lines(2);
        if (HasFatalFailure())
            return;
        std::vector<std::string> env;
        if (option == "--syscfg") {
            std::ofstream store(root.sub("etc/syscfg.conf"));
            for (const auto &[key, value] : k)
                store << key << "=" << value << "\n";
        } else {
            for (const auto &[key, value] : k)
                env.push_back(key + "=" + value);
        }
        start_voxua({ option }, env);
    }
};

TEST_P(SyscfgProcess, LinesAccountAndPortComeFromTheKeys)
{
    start(GetParam(), keys());
    ASSERT_TRUE(app_wait_output(&daemon, "Display = ", PROC_WAIT_MS)) << out();
    std::string log = out();
    EXPECT_NE(std::string::npos, log.find("SIP_LOCAL_PORT:" + std::to_string(port))) << log;
    EXPECT_NE(std::string::npos, log.find("line ui cli0:/tmp/.vopui_cli0")) << log;
    EXPECT_NE(std::string::npos, log.find("line ui cli1:/tmp/.vopui_cli1")) << log;
    EXPECT_NE(std::string::npos, log.find("server:127.0.0.1:5070 domain:127.0.0.1 proxy:127.0.0.1:5070")) << log;
    EXPECT_EQ(std::string::npos, log.find("Zq8secretPw")) << log;
    EXPECT_EQ(0, proc_wait_udp_port(&daemon, port, PROC_WAIT_MS)) << out();

    /* Both lines reach the gateway and ask for its description. */
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
        size_t asked = 0;
        for (auto &j : l)
            asked += j.is("request") && j.num("code") == 1;
        return asked >= 2;
    }, PROC_WAIT_MS)) << proc_output(&gateway.proc) << out();

    EXPECT_EQ(0, proc_stop(&daemon)) << out();
    EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
}

TEST_P(SyscfgProcess, NoGroupCountLeavesItWaiting)
{
    auto k = keys();
    k.erase(k.begin() + 2);                            /* SIP_GROUP_NUM */
    start(GetParam(), k);
    ASSERT_TRUE(app_wait_output(&daemon, "App init error!", PROC_WAIT_MS)) << out();
    EXPECT_NE(std::string::npos, out().find("group num not set!")) << out();
    EXPECT_EQ(-1, proc_wait_exit(&daemon, 300));      /* still there, idle */
    EXPECT_EQ(0, proc_stop(&daemon));
}

INSTANTIATE_TEST_SUITE_P(Sources, SyscfgProcess, ::testing::Values("--syscfg", "--envcfg"),
                         [](const auto &info) { return std::string(info.param + 2); });

}  // namespace
