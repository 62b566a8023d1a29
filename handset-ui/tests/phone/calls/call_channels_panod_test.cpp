/*
 * The call screen against the real panod on its panel stand-in while the colour panel's up/down
 * text is up beside it: whether the text's saving closes its connection before the call
 * screen's redraw asks for channel 1, or after, the call screen keeps its own connection and
 * the panel shows what it draws next.  Waits are on the panel's frames, each with a generous
 * deadline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "phone/calls/calls.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

PROCESS_TESTS(CallChannelsPanod);

namespace {

const char *const CALL_SCREEN = "disp\n<MGUEST\n<M1003\n<MCall In Progress\n\nnotify\n"
                                "<MPress HLD to hold\n<Mor more options\n<MPress END to end call\n";
/* A screen on the text's connection that panod draws, in the text's place. */
const char *const UP_DOWN_TEXT = "disp\n<MSPEAKER: ****\n";

class CallChannelsPanod : public ::testing::Test {
protected:
    test_dir     dir;
    panod_peer   panod;
    vopui_struct r;
    bool         opened = false;

    void SetUp() override
    {
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
            << proc_output(&panod.proc);
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
        ptime_fake_install();
        app_init(0, nullptr, 0, "vopui");
        vopinfo_forget();
        vopui_set_calls(nullptr);
    }

    void TearDown() override
    {
        if (opened)
            vopui_release(&r);
        vopui_set_calls(nullptr);
        app_init(0, nullptr, 0, "vopui");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
        if (panod.proc.pid > 0) {
            EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
        }
    }

    /* A record in the call, on the colour panel, with the call screen on its own connection. */
    void open_record()
    {
        if (opened)
            vopui_release(&r);
        init_vopui_struct(&r);
        opened = true;
        ASSERT_EQ(0, ui_client_open(&r.ui));
        r.channel = 1;
        r.owner.lcd_type = 3;
        r.vol_timer = create_timer(1000, &r, set_vol_timeout);
        ui_client_load_state(&r.ui, "IN CALLING STATE", in_calling_state, -1);
    }

    std::vector<uint8_t> frame()
    {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        panod_peer_frame(&panod, &rgb, &w, &h);
        return rgb;
    }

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

TEST_F(CallChannelsPanod, TheCallScreenKeepsItsConnectionAroundTheUpDownText)
{
    struct {
        const char *name;
        bool        saved_first;   /* the text's 1 s saving before the call screen's redraw */
    } rows[] = {
        { "saved, then redrawn", true },
        { "redrawn under the text, then saved", false },
    };
    std::vector<uint8_t> call;
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        open_record();
        std::vector<uint8_t> before = frame();
        ASSERT_GT(ui_client_display(&r.ui, CALL_SCREEN), 0);
        if (call.empty()) {
            ASSERT_TRUE(changes_from(before)) << proc_output(&panod.proc);
            call = frame();
        } else {
            ASSERT_TRUE(shows(call)) << proc_output(&panod.proc);
        }

        ASSERT_EQ(0, ui_client_emit_event(&r.ui, "OnUpDownKeyPress", "u"));
        ASSERT_EQ(3, r.channel);
        ASSERT_GT(ui_client_display2(&r.ui, UP_DOWN_TEXT), 0);
        ASSERT_TRUE(changes_from(call)) << "the text never covered the call screen";

        if (w.saved_first) {
            app_run_for(1000);                  /* the levels saved, the text's channel closed */
            EXPECT_EQ(1, r.channel);
            EXPECT_TRUE(shows(call)) << "the call screen did not come back";
            ui_client_timeout(&r.ui);           /* the call screen's redraw */
        } else {
            ui_client_timeout(&r.ui);
            app_run_for(1000);
        }
        EXPECT_EQ(1, r.channel);
        EXPECT_EQ(-1, r.ui.display_fd2);
        ASSERT_GT(ui_client_display(&r.ui, CALL_SCREEN), 0) << "the call screen's connection is gone";
        EXPECT_TRUE(shows(call)) << proc_output(&panod.proc);
    }
}
