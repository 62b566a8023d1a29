/*
 * The engine against the real panod on its panel and keypad stand-ins: screens seen in the
 * panel's pictures, keys pressed with the injection tool reaching their handlers, connections
 * covering and uncovering each other.  Waits are on frames' content and on handlers having
 * run, each with a generous deadline.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "testing/panod_peer.h"
#include "uiengine/ui_client.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(UiPanodTest);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/display-server/tests/process/golden/";
const char *const TEXT_SCREEN = "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n<SAnswer      Reject\n";
const char *const FULL_SCREEN = "disp\n<LWelcome\n<SPlease wait\n";

std::vector<std::string> seen;

int record(ui_client *ctx, const char *event, const char *data)
{
    seen.push_back(std::string(ctx->state_name) + ":" + event + ":" + (data ? data : "-"));
    return 0;
}

const ui_state_row keys_table[] = {
    { "OnKeyPress", record },
    { "OnEnterKeyPress", record },
    { "OnESCKeyPress", record },
    { nullptr, nullptr },
};

class UiPanodTest : public ::testing::Test {
protected:
    test_dir   dir;
    panod_peer panod;
    ui_client  ctx;

    void SetUp() override
    {
        seen.clear();
        panod.keyinject = KEYINJECT_BIN;
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
            << proc_output(&panod.proc);
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        ptime_fake_install();
        app_init(0, nullptr, 0, "vopui");
        ui_client_init(&ctx);
        ASSERT_EQ(0, ui_client_open(&ctx));
    }

    void TearDown() override
    {
        ui_client_close(&ctx);
        app_init(0, nullptr, 0, "vopui");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
        if (panod.proc.pid > 0) {
            EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
        }
    }

    /* Runs the loop until a handler has seen what; false at the deadline. */
    bool run_until_seen(const std::string &what)
    {
        auto has = [&] {
            for (const auto &s : seen)
                if (s == what)
                    return true;
            return false;
        };
        return app_run_until(has, 60000) == 0;
    }

    bool shows(const char *golden)
    {
        return panod_peer_wait_picture(&panod, GOLDEN + golden, 30000) == 0;
    }
};

}  // namespace

/* A text screen sent with the engine's sender is what panod draws for it. */
TEST_F(UiPanodTest, TextScreenOnThePanel)
{
    ASSERT_GT(ui_client_display(&ctx, TEXT_SCREEN), 0);
    EXPECT_TRUE(shows("text.png")) << proc_output(&panod.proc);
}

/* Keys pressed on the keypad reach the current state's handlers as their events. */
TEST_F(UiPanodTest, KeysReachTheirHandlers)
{
    ui_client_load_state(&ctx, "KEYS", keys_table, -1);
    ASSERT_GT(ui_client_display(&ctx, TEXT_SCREEN), 0);
    ASSERT_TRUE(shows("text.png"));
    ASSERT_EQ(0, panod_peer_keys(&panod, { "5" }));
    EXPECT_TRUE(run_until_seen("KEYS:OnKeyPress:5")) << proc_output(&panod.proc);
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));          /* OK on a text screen: 'S' */
    EXPECT_TRUE(run_until_seen("KEYS:OnEnterKeyPress:S"));
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    EXPECT_TRUE(run_until_seen("KEYS:OnESCKeyPress:B"));
}

/* A second connection covers the first; closing it uncovers the first, which gets the keys
 * again. */
TEST_F(UiPanodTest, ClosingASecondConnectionUncoversTheFirst)
{
    ui_client_load_state(&ctx, "FIRST", keys_table, -1);
    ASSERT_GT(ui_client_display(&ctx, TEXT_SCREEN), 0);
    ASSERT_TRUE(shows("text.png"));

    ui_client saved = ctx;                    /* as the phone's display channel 2 does */
    ASSERT_EQ(0, ui_client_open2(&ctx));
    ctx.state_name = "SECOND";
    ASSERT_GT(ui_client_display_menu(&ctx, FULL_SCREEN), 0);
    EXPECT_TRUE(shows("full_text.png"));
    ASSERT_EQ(0, panod_peer_keys(&panod, { "7" }));
    EXPECT_TRUE(run_until_seen("SECOND:OnKeyPress:7"));

    ui_client_close2(&ctx);
    ctx = saved;
    EXPECT_TRUE(shows("text.png")) << proc_output(&panod.proc);
    ASSERT_EQ(0, panod_peer_keys(&panod, { "8" }));
    EXPECT_TRUE(run_until_seen("FIRST:OnKeyPress:8"));
}

/* panod going away closes the connection on our side too, and the loop stops watching it. */
TEST_F(UiPanodTest, ServerGoneIsUnregistered)
{
    ASSERT_EQ(0, panod_peer_stop(&panod));
    ASSERT_EQ(0, app_run_until([&] { return ctx.display_fd == -1; }, 60000));
    EXPECT_EQ(0, app_run_once(0));
    EXPECT_EQ(-1, ui_client_display(&ctx, TEXT_SCREEN));
}
