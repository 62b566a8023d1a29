/*
 * A dial from the keypad against the real programs: panod on its panel and keypad stand-ins,
 * vopui, voxua with its line's UI at vopui's socket and the gateway stand-in, and one sipp that
 * is both the registrar and the called party 1002.  A first digit on the idle screen takes the
 * line off hook and opens the dialling screen; three more digits and the pause dial 1002; the
 * callee answers, a digit reaches it as DTMF, and END gives it the BYE.
 * vopui's clock is driven, so the pause passes when the test moves it, never because the
 * machine was slow.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(DialProcess);

namespace {

constexpr const char *STATE = "ui client load state: ";
const std::string SCENARIO = PHONE_SOURCE_DIR "/handset-ui/tests/phone/dial/data/registrar_callee.xml";

class DialProcess : public ::testing::Test {
protected:
    test_dir     dir;
    test_dir     sipp_dir;
    panod_peer   panod;
    mgw_peer     gateway;
    proc_harness vopui, voxua, peer;

    void SetUp() override
    {
        dir.sub("tmp/");
        dir.sub("dev/");
        std::ofstream(dir.path + "/dev/vpdspctl").put('\0');   /* the voice DSP's stand-in */
        std::ofstream(dir.path + "/dev/vpdsp").put('\0');
        std::ofstream(dir.sub("etc/hosts")) << "127.0.0.1 localhost\n";
        std::ofstream(dir.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
        ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
            << proc_output(&panod.proc);
        panod.keyinject = KEYINJECT_BIN;

        vopui.driven_clock = true;
        ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                                { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()) }));
        ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
        int peer_port = sip_peers_free_port();
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&peer, sipp_dir, SCENARIO, peer_port,
                                          { "-m", "2", "-timeout", "60s" }, &why)) << why;
        /* voxua looks for the handset's socket once, at its start */
        ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
        ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(peer_port),
                                          "-u", "1001", "--noalive", "--obddtmf", "2", "--lport",
                                          std::to_string(sip_peers_free_port()),
                                          "--ui", "/tmp/.vopui" },
                                dir.path));
        ASSERT_EQ(0, proc_wait_output(&vopui, std::string(STATE) + "IDLE", 60000)) << out();
        ASSERT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
            for (const json_line &j : l)
                if (j.is("request"))
                    return true;
            return false;
        }, 60000)) << proc_output(&voxua);
    }

    void TearDown() override
    {
        if (peer.pid > 0)
            proc_stop(&peer, SIGKILL, 1000);
        if (voxua.pid > 0) {
            EXPECT_EQ(0, proc_stop(&voxua)) << proc_output(&voxua);
        }
        if (vopui.pid > 0) {
            EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
        }
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
        if (panod.proc.pid > 0)
            panod_peer_stop(&panod);
    }

    bool in_state(const std::string &name, int times = 1)
    {
        return proc_wait_output(&vopui, STATE + name + "\n", 60000, times) == 0;
    }

    std::string out()
    {
        return proc_output(&vopui) + "\n--- voxua\n" + proc_output(&voxua) + "\n--- sipp\n" +
               proc_output(&peer);
    }
};

TEST_F(DialProcess, KeypadDialReachesTheCalleeWithDtmfAndBye)
{
    ASSERT_EQ(0, panod_peer_keys(&panod, { "1" }));
    ASSERT_TRUE(in_state("AWAITING INPUT")) << out();        /* after the daemon's dial word */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "0", "0", "2" }));
    ASSERT_EQ(0, proc_wait_output(&vopui, std::string(STATE) + "AWAITING INPUT\n", 60000, 4))
        << out();                                            /* each digit reloads the screen */
    ASSERT_EQ(0, proc_advance(&vopui, 5000));                /* the pause dials */
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "5" }));
    ASSERT_EQ(0, proc_wait_output(&voxua, "Signal=5", 60000)) << out();   /* the INFO is out */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    /* sipp's two calls passed: the INVITE was for 1002, the INFO carried 5, the BYE came */
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
    EXPECT_TRUE(in_state("IDLE", 2)) << out();
}

}  // namespace
