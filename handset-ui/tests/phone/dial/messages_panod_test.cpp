/*
 * The dialling screen's messages against the real panod on its panel stand-in: an address set
 * or refused, an empty phone-book place, the network reset and the system reset each show
 * their words on the colour panel while the phone holds them up, in place of the typed code.
 * The record's pauses are where the test looks: the clock's wait is replaced by a wait for the
 * panel to show the message (each with a generous deadline), so nothing sleeps on time.
 * With VOPUI_UPDATE_GOLDEN=1 the messages are written as the golden pictures instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "panel/panel.h"
#include "phone/dial/dial.h"
#include "syscfg/syscfg.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

PROCESS_TESTS(DialMessagesPanod);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/handset-ui/tests/phone/dial/golden/";

bool update_golden()
{
    const char *v = getenv("VOPUI_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

/* What a long pause of the record does in this test (a beep's short one passes at once). */
std::function<void(int ms)> on_pause;

int wall_now(struct timeval *tv) { return gettimeofday(tv, nullptr); }
int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
void pause_ms(int ms)
{
    if (ms >= 1000 && on_pause)
        on_pause(ms);
}
const ptime_source paused_clock = { wall_now, steady_ms, nullptr, pause_ms };

int idle_enter(ui_client *, const char *, const char *) { return 0; }
const ui_state_row idle_rows[] = {
    { ".enter", idle_enter },
    { nullptr, nullptr },
};
int no_bl(bl_record *, int, int) { return 0; }
vopui_calls make_calls()
{
    vopui_calls c = {};
    c.idle_state = idle_rows;
    c.start_bl = no_bl;
    return c;
}
const vopui_calls calls = make_calls();

class DialMessagesPanod : public ::testing::Test {
protected:
    test_dir     dir;
    panod_peer   panod;
    vopui_struct r;
    bool         opened = false;

    void SetUp() override
    {
        dir.sub("tmp/");
        dir.sub("etc/");
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path,
                                      {}, "SIP_LOCAL_PHONE_NUM=1001\nUSER_CMD_ENABLE=1\n"))
            << proc_output(&panod.proc);
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
        ptime_set_source(&paused_clock);
        app_init(0, nullptr, 0, "vopui");
        vopinfo_forget();
        vopui_set_calls(&calls);
        reload_star_cmd();
        init_vopui_struct(&r);
        opened = true;
        ASSERT_EQ(0, ui_client_open(&r.ui));
        r.channel = 1;
        r.owner.lcd_type = 3;
    }

    void TearDown() override
    {
        on_pause = nullptr;
        if (opened)
            vopui_release(&r);
        vopui_set_calls(nullptr);
        app_init(0, nullptr, 0, "vopui");
        ptime_set_source(nullptr);
        unsetenv("DEVICE_ROOT");
        syscfg_reload();
        reload_star_cmd();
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

    /* Waits until panod shows the golden picture; or, updating, until the frame is no longer
     * before, gives the panel a moment to finish drawing, and writes it. */
    bool shows(const std::string &name, const std::vector<uint8_t> &before)
    {
        if (update_golden()) {
            if (panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &f) {
                    return !f.empty() && f != before;
                }, 30000) != 0)
                return false;
            sleep(2);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            return panod_peer_frame(&panod, &rgb, &w, &h) == 0 &&
                   panel_png_write(GOLDEN + name, rgb.data(), w, h) == 0;
        }
        return panod_peer_wait_picture(&panod, GOLDEN + name, 30000) == 0;
    }

    /* The dialling screen opened from the idle screen, and on the panel. */
    std::vector<uint8_t> open_screen()
    {
        std::vector<uint8_t> before = frame();
        vopui_start_dial(&r.ui, "OnDialOut", nullptr);
        EXPECT_TRUE(shows("dialling.png", before)) << proc_output(&panod.proc);
        return frame();
    }

    void type(const std::string &keys)
    {
        for (char k : keys) {
            char key[2] = { k, '\0' };
            ui_client_emit_event(&r.ui, "OnKeyPress", key);
        }
    }
};

}  // namespace

/* Each message is on the panel while the phone holds it up, before the call is ended. */
TEST_F(DialMessagesPanod, EachMessageIsOnThePanelWhileItIsHeld)
{
    struct {
        const char *code;
        const char *input;        /* the text sent on, or none: the code acts itself */
        const char *picture;
    } rows[] = {
        { "*03", "*0310*0*7", "error_ip_addr.png" },         /* two separators: refused */
        { "*03", "*0310*0*0*7", "ip_addr_setted.png" },
        { "*50", "*507", "empty_number.png" },               /* an empty phone book */
        { "*06612391", nullptr, "net_cfg_rested.png" },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.picture);
        std::vector<uint8_t> dialling = open_screen();
        int pauses = 0;
        on_pause = [&](int) {
            pauses++;
            EXPECT_TRUE(shows(w.picture, dialling)) << proc_output(&panod.proc);
        };
        type(w.code);
        if (w.input)
            ui_client_emit_event(&r.ui, "OnInput", w.input);
        on_pause = nullptr;
        EXPECT_EQ(1, pauses);
        EXPECT_STREQ("IDLE", r.ui.state_name ? r.ui.state_name : "");
    }
}

/* The system reset: its first words while the flash is erased, the last ones once it asks for
 * the reboot. */
TEST_F(DialMessagesPanod, TheSystemResetShowsItsProgress)
{
    std::vector<uint8_t> dialling = open_screen();
    int pauses = 0;
    std::vector<uint8_t> started;
    on_pause = [&](int) {
        pauses++;
        EXPECT_TRUE(shows("start_reset.png", dialling)) << proc_output(&panod.proc);
        started = frame();
    };
    type("*06613582");
    on_pause = nullptr;
    EXPECT_EQ(1, pauses);
    EXPECT_TRUE(shows("rebooting.png", started)) << proc_output(&panod.proc);
}
