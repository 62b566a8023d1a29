/*
 * The call screen's volume key against the real panod on its panel and keypad stand-ins: the
 * volume screen goes out on a second connection that covers the call screen, a second key
 * while it is up keeps that connection, and going back to channel 1 uncovers the call screen.
 * Waits are on the panel's frames, each with a generous deadline.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/audio.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "panel/panel.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

PROCESS_TESTS(VolumePanodTest);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/handset-ui/tests/phone/volume/golden/";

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

    /* Waits until panod shows the golden picture; or, updating, until the frame is no longer
     * before, gives the panel a moment to finish drawing, and writes it. */
    bool shows_picture(const std::string &name, const std::vector<uint8_t> &before)
    {
        const char *v = getenv("VOPUI_UPDATE_GOLDEN");
        if (v && std::string(v) == "1") {
            if (!changes_from(before))
                return false;
            sleep(2);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            return panod_peer_frame(&panod, &rgb, &w, &h) == 0 &&
                   panel_png_write(GOLDEN + name, rgb.data(), w, h) == 0;
        }
        return panod_peer_wait_picture(&panod, GOLDEN + name, 30000) == 0;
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

namespace {

int no_music(audio *, const char *) { return 0; }
int no_stop(audio *) { return 0; }
int no_digit(audio *, const char *) { return 0; }
int no_int(audio *, int) { return 0; }
int no_port(audio *, int, int) { return 0; }
const audio_ops quiet_ops = { no_music, no_stop, no_digit, no_int, no_int, no_int, no_int, no_int,
                              no_port };

}  // namespace

/* The colour panel's up/down keys: the level's words cover the call screen on their own
 * connection, and the call screen comes back when the levels are saved. */
TEST_F(VolumePanodTest, TheUpDownLevelCoversTheCallScreen)
{
    audio a{};
    a.ops = &quiet_ops;
    a.ctl_fd = a.play_fd = -1;
    a.speaker_level = 2;
    r.owner.audio = &a;
    r.vol_timer = create_timer(1000, &r, set_vol_timeout);

    std::vector<uint8_t> start = frame();
    ui_client_load_state(&r.ui, "IN CALLING STATE", call_screen, -1);
    ASSERT_GT(ui_client_display(&r.ui, CALL_SCREEN), 0);
    ASSERT_TRUE(changes_from(start)) << proc_output(&panod.proc);
    std::vector<uint8_t> call = frame();

    ASSERT_EQ(0, tavrel_set_volume(&r.ui, "OnUpDownKeyPress", "u"));
    EXPECT_EQ(3, a.speaker_level);
    EXPECT_EQ(3, r.channel);
    EXPECT_TRUE(shows_picture("speaker_3.png", call)) << proc_output(&panod.proc);
    std::vector<uint8_t> level = frame();

    a.ringing = 1;
    a.ring_level = 1;
    ASSERT_EQ(0, tavrel_set_volume(&r.ui, "OnUpDownKeyPress", "d"));
    EXPECT_EQ(0, a.ring_level);
    EXPECT_TRUE(shows_picture("ring_0.png", level)) << proc_output(&panod.proc);

    app_run_for(1000);                      /* the levels saved, their connection closed */
    EXPECT_EQ(1, r.channel);
    EXPECT_TRUE(shows(call)) << proc_output(&panod.proc);
    r.owner.audio = nullptr;
}
