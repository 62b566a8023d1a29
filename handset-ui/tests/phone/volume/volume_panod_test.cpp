/*
 * The call screen's volume key against the real panod on its panel and keypad stand-ins: the
 * volume screen goes out on a second connection that covers the call screen, a second key
 * while it is up keeps that connection, and going back to channel 1 uncovers the call screen.
 * Waits are on the panel's frames, each with a generous deadline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

PROCESS_TESTS(VolumePanodTest);

namespace {

const char *const CALL_SCREEN = "disp\n<MGUEST\n<M1003\n<MCall In Progress\n\nnotify\n"
                                "<MPress HLD to hold\n<Mor more options\n<MPress END to end call\n";

/* The call screen's volume row; once it has run, the call state it loads takes the keys. */
const ui_state_row call_screen[] = {
    { "OnLRKeyPress", set_volume_in_calling_state },
    { nullptr, nullptr },
};

class VolumePanodTest : public ::testing::Test {
protected:
    test_dir     dir;
    panod_peer   panod;
    vopui_struct r;

    void SetUp() override
    {
        panod.keyinject = KEYINJECT_BIN;
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
            << proc_output(&panod.proc);
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
        ptime_fake_install();
        app_init(0, nullptr, 0, "vopui");
        vopinfo_forget();
        vopui_set_calls(nullptr);
        init_vopui_struct(&r);
        ASSERT_EQ(0, ui_client_open(&r.ui));
        r.channel = 1;
        r.owner.lcd_type = 3;
    }

    void TearDown() override
    {
        vopui_release(&r);
        vopui_set_calls(nullptr);
        app_init(0, nullptr, 0, "vopui");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
        if (panod.proc.pid > 0) {
            EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
        }
    }

    std::vector<uint8_t> frame()
    {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        panod_peer_frame(&panod, &rgb, &w, &h);
        return rgb;
    }

    /* Waits until the latest frame differs from before; then it is the new screen. */
    bool changes_from(const std::vector<uint8_t> &before)
    {
        return panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &f) {
                   return !f.empty() && f != before;
               }, 30000) == 0;
    }

    bool shows(const std::vector<uint8_t> &picture)
    {
        return panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &f) {
                   return f == picture;
               }, 30000) == 0;
    }
};

}  // namespace

TEST_F(VolumePanodTest, TheVolumeScreenCoversTheCallScreen)
{
    std::vector<uint8_t> start = frame();
    ui_client_load_state(&r.ui, "IN CALLING STATE", call_screen, -1);
    ASSERT_GT(ui_client_display(&r.ui, CALL_SCREEN), 0);
    ASSERT_TRUE(changes_from(start)) << proc_output(&panod.proc);
    std::vector<uint8_t> call = frame();
    int main_fd = r.ui.display_fd;

    ASSERT_EQ(0, panod_peer_keys(&panod, { "right" }));
    ASSERT_EQ(0, app_run_until([&] { return r.channel == 2; }, 60000))
        << "the key never reached the call screen's row";
    EXPECT_EQ(2, r.ep_level);
    EXPECT_TRUE(changes_from(call)) << proc_output(&panod.proc);
    int cover_fd = r.ui.display_fd;
    EXPECT_NE(main_fd, cover_fd);

    /* a second key within the 2 s: the same covering connection */
    ASSERT_EQ(0, set_volume_in_calling_state(&r.ui, "OnLRKeyPress", "r"));
    EXPECT_EQ(cover_fd, r.ui.display_fd);
    EXPECT_EQ(1, r.ep_level);
    EXPECT_TRUE(changes_from(call));

    /* what the call screen's redraw does when the 2 s are up */
    hide_vol_icon(&r);
    ASSERT_EQ(0, change_channel(&r, 1));
    EXPECT_EQ(main_fd, r.ui.display_fd);
    EXPECT_TRUE(shows(call)) << proc_output(&panod.proc);
}
