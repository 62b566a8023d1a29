/*
 * The call screen's volume keys in the real vopui beside panod on its panel and keypad
 * stand-ins; the test plays the SIP daemon on vopui's socket ("SVRD", a call from
 * "ci(1003,Bob)", "callstate 1003,Bob,5": the call screen).  The volume key's screen covers the
 * call screen on a second connection; a second key while it is up keeps that connection; when
 * the screen's 2 s are up the call screen is back (a connection left open would keep covering
 * it).  vopui's clock is driven, so the 2 s pass only when the test moves it.
 * With VOPUI_UPDATE_GOLDEN=1 the screens are written as the golden pictures instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "panel/panel.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/test_ports.h"

PROCESS_TESTS(VolumeProcess);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/handset-ui/tests/phone/volume/golden/";
constexpr const char *STATE = "ui client load state: ";

bool update_golden()
{
    const char *v = getenv("VOPUI_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

class VolumeProcess : public ::testing::Test {
protected:
    test_dir     dir;
    panod_peer   panod;
    proc_harness vopui;
    int          daemon_fd = -1;

    void SetUp() override
    {
        dir.sub("tmp/");
        dir.sub("dev/");
        dir.sub("etc/");
        std::ofstream(dir.path + "/dev/vpdspctl").put('\0');   /* the voice DSP's stand-in */
        std::ofstream(dir.path + "/dev/vpdsp").put('\0');
        ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
            << proc_output(&panod.proc);
        panod.keyinject = KEYINJECT_BIN;
        vopui.driven_clock = true;
        ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                                { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()) }));
        ASSERT_EQ(0, proc_wait_output(&vopui, std::string(STATE) + "START UP", 60000))
            << proc_output(&vopui);

        daemon_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", (dir.path + "/tmp/daemon.sock").c_str());
        ASSERT_EQ(0, bind(daemon_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    }

    void TearDown() override
    {
        if (daemon_fd >= 0)
            close(daemon_fd);
        if (vopui.pid > 0) {
            EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
        }
        if (panod.proc.pid > 0)
            panod_peer_stop(&panod);
    }

    /* One word of the daemon; then waits until vopui has loaded the state (times-th time). */
    bool say(const std::string &word, const std::string &state, int times = 1)
    {
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        snprintf(to.sun_path, sizeof to.sun_path, "%s", (dir.path + "/tmp/.vopui").c_str());
        if (sendto(daemon_fd, word.data(), word.size(), 0, reinterpret_cast<sockaddr *>(&to),
                   sizeof to) != (ssize_t)word.size())
            return false;
        return proc_wait_output(&vopui, STATE + state + "\n", 60000, times) == 0;
    }

    /* Waits until panod shows the golden picture; or, updating, gives the panel a moment to
     * draw and writes the frame. */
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
};

}  // namespace

TEST_F(VolumeProcess, TheVolumeScreenCoversTheCallScreenForTwoSeconds)
{
    ASSERT_TRUE(say("SVRD", "IDLE")) << proc_output(&vopui);
    ASSERT_TRUE(say("ci(1003,Bob)", "IN RINGING STATE")) << proc_output(&vopui);
    ASSERT_TRUE(say("callstate 1003,Bob,5", "IN CALLING STATE")) << proc_output(&vopui);
    ASSERT_TRUE(shows("call.png")) << proc_output(&vopui);

    ASSERT_EQ(0, panod_peer_keys(&panod, { "right" }));
    EXPECT_EQ(0, proc_wait_output(&vopui, "change_channel 2", 60000)) << proc_output(&vopui);
    EXPECT_TRUE(shows("earpiece_2.png")) << proc_output(&vopui);

    ASSERT_EQ(0, proc_advance(&vopui, 1000));
    ASSERT_EQ(0, panod_peer_keys(&panod, { "right" }));
    EXPECT_EQ(0, proc_wait_output(&vopui, "change_channel 2", 60000, 2)) << proc_output(&vopui);
    EXPECT_TRUE(shows("earpiece_1.png")) << proc_output(&vopui);

    /* 2 s after the second key the call screen's own timer takes channel 1 back */
    ASSERT_EQ(0, proc_advance(&vopui, 2000));
    EXPECT_EQ(0, proc_wait_output(&vopui, "change_channel 1", 60000)) << proc_output(&vopui);
    EXPECT_TRUE(shows("call.png")) << proc_output(&vopui);
}
