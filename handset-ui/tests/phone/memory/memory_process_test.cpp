/*
 * A memory dial from the keypad against the real programs: panod on its panel and keypad
 * stand-ins, vopui, voxua with its line's UI at vopui's socket and the gateway stand-in, and one
 * sipp that is both the registrar and the called party 1002, stored at memory location 12.  RCL,
 * 1 and 2 on the idle screen open the list at location 12; SND dials it once (its release
 * sends nothing more): the callee answers, a digit reaches it as DTMF, and END gives it the BYE.
 * vopui's clock is driven, so no recall pause passes unless the test moves it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "syscfg/syscfg.h"
#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(MemoryProcess);

namespace {

constexpr const char *STATE = "ui client load state: ";
const std::string SCENARIO = PHONE_SOURCE_DIR "/handset-ui/tests/phone/dial/data/registrar_callee.xml";

class MemoryProcess : public ::testing::Test {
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
        dir.sub("var/lib/vop/");
        std::ofstream(dir.path + "/dev/vpdspctl").put('\0');   /* the voice DSP's stand-in */
        std::ofstream(dir.path + "/dev/vpdsp").put('\0');
        std::ofstream(dir.sub("etc/hosts")) << "127.0.0.1 localhost\n";
        std::ofstream(dir.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
        ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));

        /* Location 12 holds the callee, in the store the phone starts with. */
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
        ASSERT_EQ(0, setsyscfg("MDNO12", "1002"));
        ASSERT_EQ(0, setsyscfg("MDNAME12", "Bob"));
        ASSERT_EQ(0, syscfg_save());
        unsetenv("DEVICE_ROOT");
        syscfg_reload();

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

TEST_F(MemoryProcess, RecallOneTwoThenSndCallsLocationTwelve)
{
    ASSERT_EQ(0, panod_peer_keys(&panod, { "rcl" }));
    ASSERT_TRUE(in_state("WAITING_FOR_RCL_COMMAND")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "1" }));
    ASSERT_TRUE(in_state("WAITING_FOR_PB_SECOND_INDEX")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "2" }));
    ASSERT_TRUE(in_state("REDIAL MEMORY")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));          /* SND: "hd", then 1002 */
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "5" }));
    ASSERT_EQ(0, proc_wait_output(&voxua, "Signal=5", 60000)) << out();   /* the INFO is out */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    /* sipp's two calls passed: the INVITE was for 1002, the INFO carried 5, the BYE came */
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
    ASSERT_TRUE(in_state("IDLE", 2)) << out();
    /* panod hands the keys on in order, so SND's release was handled before END: it sent no
     * second dial string, which the daemon would have taken for digits of the call */
    std::string log = proc_output(&vopui);
    size_t dials = 0;
    for (size_t at = log.find("send to vop: 1002\n"); at != std::string::npos;
         at = log.find("send to vop: 1002\n", at + 1))
        dials++;
    EXPECT_EQ(1u, dials) << out();
}

}  // namespace
