/*
 * A call to the handset against the real programs: voxua registered with a sipp registrar,
 * its line's UI at vopui's socket, the gateway stand-in, panod on its panel and keypad
 * stand-ins, and a sipp caller.  The ringing screen shows on the panel; SND (the "ok" key)
 * answers, so the caller gets its 200; the caller's BYE leaves the "Call ended" screen, and the
 * wait after the call record returns to IDLE.  END while it rings declines with 486; a caller
 * who gives up while it rings leaves the phone idle with no key pressed.
 * vopui's clock is driven: nothing moves on by itself while a busy machine makes a step slow,
 * and the 2 s wait after the call record passes when the test moves the clock.
 * With VOPUI_UPDATE_GOLDEN=1 the screens are written as the golden pictures instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "panel/panel.h"
#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(CallsProcess);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/handset-ui/tests/phone/calls/golden/";
constexpr const char *STATE = "ui client load state: ";

bool update_golden()
{
    const char *v = getenv("VOPUI_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

class CallsProcess : public ::testing::Test {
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
        /* registered: the idle screen is loaded */
        ASSERT_EQ(0, proc_wait_output(&vopui, std::string(STATE) + "IDLE", 60000))
            << proc_output(&vopui) << proc_output(&voxua);
        /* the line's gateway connection (a second after voxua's start): it has asked for the
         * gateway's description, so a call can open its channel */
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

    void call(const std::string &scenario)
    {
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&caller, sipp_dir, scenario, sip_peers_free_port(),
                                          { "-m", "1", "-timeout", "60s",
                                            "127.0.0.1:" + std::to_string(sip_port) },
                                          &why)) << why;
    }

    /* Waits until the state is loaded (the times-th time since the start). */
    bool in_state(const std::string &name, int times = 1)
    {
        return proc_wait_output(&vopui, STATE + name + "\n", 60000, times) == 0;
    }

    /* Waits until panod shows the golden picture; or, updating, waits for the state and a
     * moment for the panel to draw it, then writes the frame. */
    bool shows(const std::string &name)
    {
        if (update_golden()) {
            sleep(2);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            return panod_peer_frame(&panod, &rgb, &w, &h) == 0 &&
                   panel_png_write(GOLDEN + name, rgb.data(), w, h) == 0;
        }
        return panod_peer_wait_picture(&panod, GOLDEN + name, 60000) == 0;
    }

    std::string out() { return proc_output(&vopui) + "\n--- voxua\n" + proc_output(&voxua); }

    /* A stand-in's log from byte `from` on. */
    std::string log_from(const char *rel, size_t from)
    {
        std::ifstream f(dir.path + rel);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string all = ss.str();
        return from < all.size() ? all.substr(from) : "";
    }
    size_t log_size(const char *rel) { return log_from(rel, 0).size(); }
    /* Waits until the log holds text after byte `from`. */
    bool logs(const char *rel, size_t from, const std::string &text)
    {
        for (int i = 0; i < 600; i++) {
            if (log_from(rel, from).find(text) != std::string::npos)
                return true;
            usleep(100000);
        }
        return false;
    }
};

constexpr const char *VOICE_LOG = "/var/vpdsp/voice.log";
constexpr const char *CTL_LOG   = "/var/vpdsp/ctl.log";

TEST_F(CallsProcess, RingsIsAnsweredAndEndsWithTheCallersBye)
{
    size_t voice0 = log_size(VOICE_LOG), ctl0 = log_size(CTL_LOG);
    call(UAC_ANSWERED);
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    EXPECT_TRUE(shows("ringing.png")) << out();
    /* the ring sound plays and the backlight is on */
    EXPECT_TRUE(logs(VOICE_LOG, voice0, "channel play")) << log_from(VOICE_LOG, voice0);
    EXPECT_TRUE(logs(CTL_LOG, ctl0, "gpio 3 = 1")) << log_from(CTL_LOG, ctl0);

    size_t voice1 = log_size(VOICE_LOG);
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    /* the caller got its 200, acknowledged it and hung up; its BYE was answered */
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
    EXPECT_TRUE(in_state("IN CALLING STATE")) << out();
    EXPECT_TRUE(logs(VOICE_LOG, voice1, "channel stop")) << log_from(VOICE_LOG, voice1);
    ASSERT_TRUE(in_state("IN WAITING CALL END STATE")) << out();
    EXPECT_TRUE(shows("call_ended.png")) << out();

    ASSERT_EQ(0, proc_advance(&vopui, 2000));
    EXPECT_TRUE(in_state("IDLE", 2)) << out();
}

TEST_F(CallsProcess, EndWhileRingingDeclines)
{
    call(UAC_DECLINED);
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    /* the caller's scenario ends only on a 486 */
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
    EXPECT_TRUE(in_state("IDLE", 2)) << out();
}

TEST_F(CallsProcess, CallerGivingUpReturnsToIdle)
{
    call(UAC_CANCELLED);
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
    EXPECT_TRUE(in_state("IDLE", 2)) << out();
}

}  // namespace
