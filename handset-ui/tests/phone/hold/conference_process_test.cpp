/*
 * The third party, the conference and the attended transfer against the real programs:
 * kamailio as registrar and proxy (a call to 3003 goes to the third party's sipp), voxua
 * registered with it, its line's UI at vopui's socket, the gateway stand-in, panod on its panel
 * and keypad stand-ins, and a sipp caller.  SND answers the caller; the hold key holds it; the
 * digits typed on the hold input and SND let go dial the third party, whose answer brings the
 * second call's screen.  The digits go to panod at once, so most of them come before the first
 * one's prompt: the number is still dialled whole.  FCN 3 then joins the two calls: the caller is
 * taken back (its resume re-INVITE) and the gateway mixes the channels.  FCN 8 hands the caller
 * on to the third party instead.
 * vopui's clock is driven: nothing moves on by itself while a busy machine makes a step slow.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(ConferenceProcess);

namespace {

constexpr const char *STATE = "ui client load state: ";
constexpr long GATEWAY_CHANNEL_ENABLE = 7;   /* the request that switches a channel, "on" 2 mixes */

std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ConferenceProcess : public ::testing::Test {
protected:
    test_dir     dir;
    test_dir     sipp_dir, target_dir, proxy_dir;
    panod_peer   panod;
    mgw_peer     gateway;
    proc_harness vopui, voxua, proxy, caller, target;
    int          sip_port = 0, proxy_port = 0, target_port = 0;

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

        target_port = sip_peers_free_port();
        proxy_port = sip_peers_free_port();
        std::string cfg = read_file(KAMAILIO_PROXY);
        for (size_t at; (at = cfg.find("@TARGET@")) != std::string::npos;)
            cfg.replace(at, 8, std::to_string(target_port));
        std::string cfg_path = proxy_dir.path + "/kamailio_proxy.cfg.in";
        std::ofstream(cfg_path) << cfg;
        std::string why;
        ASSERT_EQ(0, sip_peers_start_kamailio(&proxy, proxy_dir, cfg_path, proxy_port, {}, &why))
            << why;

        vopui.driven_clock = true;
        ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                                { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()) }));
        ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
    }

    /* voxua with its options and extra ones (an operation mode), until vopui is idle and the
     * line has reached the gateway. */
    void start(const std::vector<std::string> &extra = {})
    {
        sip_port = sip_peers_free_port();
        /* voxua looks for the handset's socket once, at its start */
        ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
        std::vector<std::string> argv = { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(proxy_port),
                                          "-u", "1001", "--noalive", "--lport",
                                          std::to_string(sip_port), "--ui", "/tmp/.vopui" };
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_EQ(0, proc_start(&voxua, argv, dir.path));
        ASSERT_EQ(0, proc_wait_output(&vopui, std::string(STATE) + "IDLE", 60000))
            << proc_output(&vopui) << proc_output(&voxua);
        ASSERT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
            for (const json_line &j : l)
                if (j.is("request"))
                    return true;
            return false;
        }, 60000)) << proc_output(&voxua);
    }

    void TearDown() override
    {
        for (proc_harness *p : { &caller, &target })
            if (p->pid > 0)
                proc_stop(p, SIGKILL, 1000);
        if (voxua.pid > 0)
            proc_stop(&voxua);
        if (vopui.pid > 0) {
            EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
        }
        if (proxy.pid > 0)
            proc_stop(&proxy, SIGKILL, 1000);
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

    /* The caller answered and held, the third party dialled from the hold input and answered:
     * the second call's screen. */
    void second_call(const std::string &caller_scenario)
    {
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&target, target_dir, LINE_SIPP "c_answers.xml",
                                          target_port, { "-m", "1", "-timeout", "60s" }, &why))
            << why;
        ASSERT_EQ(0, sip_peers_start_sipp(&caller, sipp_dir, caller_scenario,
                                          sip_peers_free_port(),
                                          { "-m", "1", "-timeout", "60s",
                                            "127.0.0.1:" + std::to_string(sip_port) },
                                          &why)) << why;
        ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
        ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
        ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
        ASSERT_EQ(0, panod_peer_keys(&panod, { "reset" }));
        ASSERT_TRUE(in_state("HOLD STATE")) << out();
        ASSERT_EQ(0, proc_wait_output(&voxua, "200 response for re-INVITE", 60000)) << out();
        ASSERT_EQ(0, panod_peer_keys(&panod, { "3", "0", "0", "3" }));
        ASSERT_TRUE(in_state("AWAITING INPUT IN HOLD STATE")) << out();
        ASSERT_EQ(0, proc_wait_output(&vopui, "3,51\n", 60000)) << out();   /* the last digit */
        ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));   /* the input, then SND let go */
        ASSERT_EQ(0, proc_wait_output(&vopui, "send to vop: 3003\n", 60000)) << out();
        ASSERT_TRUE(in_state("ANOTHER CALLING")) << out();   /* the third party answered */
    }
};

}  // namespace

TEST_F(ConferenceProcess, ThirdPartyThenConferenceMixesTheCalls)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(second_call(LINE_SIPP "a_conf_hangs_up.xml"));
    size_t before = mgw_peer_events(&gateway, "request").size();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "fcn", "3" }));
    EXPECT_EQ(0, proc_wait_output(&vopui, "send to vop: :conf", 60000)) << out();
    EXPECT_TRUE(in_state("IN CONFERENCE STATE")) << out();
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
        auto all = mgw_peer_events(&gateway, "request");
        for (size_t i = before; i < all.size(); i++)
            if (all[i].num("code") == GATEWAY_CHANNEL_ENABLE && all[i].get("on") == "2")
                return true;
        return false;
    }, 60000)) << out();
    /* the caller was taken back into the conference, then hung up */
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
}

/* The attended transfer from the second call.  The transfer key sends ":transfer" and "hu";
 * in operation mode 3 voxua takes ":transfer" with a held call as the transfer itself: the held
 * caller is referred to the third party with a Replaces naming the phone's call with it (the
 * caller's scenario checks the Refer-To), the transfer succeeds, and both calls are ended.
 * (With the hold by "hf", END's "hu" alone ends the second call in every mode: voxua refers the
 * held call on a hang-up only after a ":transfer" came before the number.) */
TEST_F(ConferenceProcess, TheTransferKeyInModeThreeRefersTheCallerWithReplaces)
{
    ASSERT_NO_FATAL_FAILURE(start({ "--mode", "3" }));
    ASSERT_NO_FATAL_FAILURE(second_call(LINE_SIPP "a_referred_attended.xml"));
    int idle = proc_count_output(&vopui, std::string(STATE) + "IDLE\n");
    ASSERT_EQ(0, panod_peer_keys(&panod, { "fcn", "8" }));
    EXPECT_EQ(0, proc_wait_output(&vopui, "send to vop: :transfer\n", 60000)) << out();
    EXPECT_EQ(0, proc_wait_output(&vopui, "send to vop: hu\n", 60000)) << out();
    EXPECT_TRUE(in_state("IDLE", idle + 1)) << out();
    /* REFER, 202, NOTIFY with 200: the phone then ends the held call and the second one */
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
    EXPECT_EQ(0, proc_wait_exit(&target, 60000)) << proc_output(&target) << out();
}
