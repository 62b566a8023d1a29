/*
 * vopui's start-up against the real programs: panod on its panel and keypad stand-ins shows
 * the waiting screen, then voxua (its line UI at vopui's socket) registers with a sipp
 * registrar and the registered screen follows; the store says REGISTERED, and vopui leaves
 * with 0 on SIGTERM.  vopui's clock is driven, so none of its timers (the backlight, the
 * registration timer) moves the screen while a busy machine makes the registration slow.
 * With VOPUI_UPDATE_GOLDEN=1 the screens are written as the golden pictures instead.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "panel/panel.h"
#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(ScreensProcess);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/handset-ui/tests/phone/screens/golden/";

bool update_golden()
{
    const char *v = getenv("VOPUI_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ScreensProcess : public ::testing::Test {
protected:
    test_dir     dir;
    panod_peer   panod;
    proc_harness vopui;

    void TearDown() override
    {
        if (vopui.pid > 0)
            proc_stop(&vopui);
        if (panod.proc.pid > 0)
            panod_peer_stop(&panod);
    }

    /* Waits until panod shows the golden picture name; or, updating, until vopui has printed
     * the screen's marker and the panel has had time to draw it, then writes the frame. */
    bool shows(const std::string &name, const std::string &marker)
    {
        if (update_golden()) {
            if (proc_wait_output(&vopui, marker, 60000) != 0)
                return false;
            sleep(2);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            return panod_peer_frame(&panod, &rgb, &w, &h) == 0 &&
                   panel_png_write(GOLDEN + name, rgb.data(), w, h) == 0;
        }
        return panod_peer_wait_picture(&panod, GOLDEN + name, 60000) == 0;
    }
};

TEST_F(ScreensProcess, WaitingThenRegisteredScreenWithVoxua)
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

    vopui.driven_clock = true;
    ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                            { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()) }));
    EXPECT_TRUE(shows("waiting.png", "System Availability")) << proc_output(&vopui);

    mgw_peer gateway;
    ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
    test_dir     sipp_dir;
    proc_harness registrar, voxua;
    int          reg_port = sip_peers_free_port();
    std::string  why;
    ASSERT_EQ(0, sip_peers_start_sipp(&registrar, sipp_dir, REGISTRAR_OK, reg_port,
                                      { "-m", "1", "-timeout", "60s" }, &why)) << why;
    /* voxua looks for the handset's socket once, at its start */
    ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
    ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(reg_port),
                                      "-u", "1001", "--noalive", "--lport",
                                      std::to_string(sip_peers_free_port()), "--ui", "/tmp/.vopui" },
                            dir.path));
    EXPECT_TRUE(shows("registered.png", "Or Dial Extension Number"))
        << proc_output(&vopui) << proc_output(&voxua);

    std::string store;
    for (int i = 0; i < 600; i++) {
        store = slurp(dir.path + "/etc/syscfg.conf");
        if (store.find("GK_REG=REGISTERED") != std::string::npos)
            break;
        usleep(100000);
    }
    EXPECT_NE(std::string::npos, store.find("GK_REG=REGISTERED")) << store;
    EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
    EXPECT_EQ(0, proc_stop(&voxua)) << proc_output(&voxua);
    proc_stop(&registrar);
    mgw_peer_stop(&gateway);
}

/* A text panel (LCD 1): its registration icons are the lights' segment icons, written to the
 * panel device through the record's table of calls.  The registration turns all four on. */
TEST_F(ScreensProcess, TextPanelRegistrationIconsGoToThePanel)
{
    dir.sub("tmp/");
    std::ofstream(dir.sub("etc/syscfg.conf")) << "LCD=1\n";
    ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));
    ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
        << proc_output(&panod.proc);
    vopui.driven_clock = true;
    ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                            { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()) }));
    ASSERT_EQ(0, proc_wait_output(&vopui, "load state: START UP", 60000)) << proc_output(&vopui);
    std::ofstream(dir.path + "/etc/ipin") << "RSIP\nSVRD\n";
    std::string icons;
    for (int i = 0; i < 600; i++) {
        icons = slurp(dir.path + "/var/panel/icons");
        if (icons.find("write page 2 80 07") != std::string::npos)
            break;
        usleep(100000);
    }
    EXPECT_NE(std::string::npos, icons.find("open /dev/glcd for icons")) << icons;
    EXPECT_NE(std::string::npos, icons.find("write page 2 80 07")) << icons << proc_output(&vopui);
    EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
}

}  // namespace
