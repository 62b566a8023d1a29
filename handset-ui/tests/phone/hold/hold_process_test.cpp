/*
 * Hold and retrieve against the real programs: voxua registered with a sipp registrar, its
 * line's UI at vopui's socket, the gateway stand-in, panod on its panel and keypad stand-ins,
 * and a sipp caller.  SND answers; the hold key (a tap of the key panod calls "reset") holds
 * the call, so the caller gets a re-INVITE with sendonly, and the hold screen follows the
 * daemon's dial word; the hold key again takes the call back (a re-INVITE with sendrecv).
 * vopui's clock is driven: nothing moves on by itself while a busy machine makes a step slow.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(HoldProcess);

namespace {

constexpr const char *STATE = "ui client load state: ";

class HoldProcess : public ::testing::Test {
protected:
    test_dir     dir;
    test_dir     sipp_dir;
    panod_peer   panod;
    mgw_peer     gateway;
    proc_harness vopui, voxua, registrar, caller;
    int          sip_port = 0;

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
        int reg_port = sip_peers_free_port();
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&registrar, sipp_dir, REGISTRAR_OK, reg_port,
                                          { "-m", "1", "-timeout", "60s" }, &why)) << why;
        sip_port = sip_peers_free_port();
        /* voxua looks for the handset's socket once, at its start */
        ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
        ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(reg_port),
                                          "-u", "1001", "--noalive", "--lport",
                                          std::to_string(sip_port), "--ui", "/tmp/.vopui" },
                                dir.path));
        ASSERT_EQ(0, proc_wait_output(&vopui, std::string(STATE) + "IDLE", 60000))
            << proc_output(&vopui) << proc_output(&voxua);
        /* the line's gateway connection: it has asked for the gateway's description */
        ASSERT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
            for (const json_line &j : l)
                if (j.is("request"))
                    return true;
            return false;
        }, 60000)) << proc_output(&voxua);
    }

    void TearDown() override
    {
        for (proc_harness *p : { &caller, &registrar })
            if (p->pid > 0)
                proc_stop(p, SIGKILL, 1000);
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

    std::string out() { return proc_output(&vopui) + "\n--- voxua\n" + proc_output(&voxua); }
};

}  // namespace

TEST_F(HoldProcess, HoldAndRetrieveReinviteTheCaller)
{
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&caller, sipp_dir, HOLD_SIPP "uac_held_resumed.xml",
                                      sip_peers_free_port(),
                                      { "-m", "1", "-timeout", "60s",
                                        "127.0.0.1:" + std::to_string(sip_port) },
                                      &why)) << why;
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();

    ASSERT_EQ(0, panod_peer_keys(&panod, { "reset" }));
    EXPECT_TRUE(in_state("HOLD STATE")) << out();
    /* the daemon's dial word after the hold: the hold screen's row takes it */
    EXPECT_EQ(0, proc_wait_output(&vopui, "ui client emit event: OnDialOut", 60000)) << out();
    /* the caller answered the hold: a second re-INVITE must wait for the first one */
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 2 ACK", 60000)) << out();

    ASSERT_EQ(0, panod_peer_keys(&panod, { "reset" }));
    EXPECT_TRUE(in_state("IN CALLING STATE", 3)) << out();
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 3 ACK", 60000)) << out();   /* the resume */
    /* the caller saw both bodies, answered both and hung up */
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
}

/* On hold, the digits 1003 and END let go: the caller is referred to 1003. */
TEST_F(HoldProcess, DigitsThenEndReferTheCallerBlindly)
{
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&caller, sipp_dir, HOLD_SIPP "uac_held_referred.xml",
                                      sip_peers_free_port(),
                                      { "-m", "1", "-timeout", "60s",
                                        "127.0.0.1:" + std::to_string(sip_port) },
                                      &why)) << why;
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "reset" }));
    ASSERT_TRUE(in_state("HOLD STATE")) << out();
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 2 ACK", 60000)) << out();   /* held */

    ASSERT_EQ(0, panod_peer_keys(&panod, { "1", "0", "0", "3" }));
    ASSERT_TRUE(in_state("AWAITING INPUT IN HOLD STATE", 4)) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));   /* END pressed and let go */
    EXPECT_TRUE(in_state("IDLE", 2)) << out();
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
}
