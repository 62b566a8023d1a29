/*
 * Connects a client context to a recording display server before a test and closes it afterwards,
 * resetting the program-wide state that tests share. Handlers append to one log, and the event
 * loop runs until that log is long enough. Packets go the other way, and a marker sent last shows
 * that the earlier ones have arrived.
 */
#include "ui_client_fixture.h"

#include <cstdio>

std::vector<std::string> ui_seen;

int ui_record(ui_client *ctx, const char *event, const char *data)
{
    ui_seen.push_back(std::string(ctx->state_name ? ctx->state_name : "?") + ":" + event + ":" +
                      (data ? data : "-"));
    return 0;
}

void UiClientTest::SetUp()
{
    ui_seen.clear();
    last_content[0] = '\0';
    ui_client_set_start_bl(nullptr, nullptr);
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    // The server has to listen before ui_client_open, which connects to this socket.
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    ui_client_init(&ctx);
    ASSERT_EQ(0, ui_client_open(&ctx));
    ASSERT_NE(nullptr, ctx.state_timer);
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
}

void UiClientTest::TearDown()
{
    ui_client_close(&ctx);
    ui_client_close3(&ctx);
    ui_client_set_start_bl(nullptr, nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

bool UiClientTest::run_until_seen(size_t n, int64_t limit_ms)
{
    return app_run_until([n] { return ui_seen.size() >= n; }, limit_ms) == 0;
}

std::vector<std::string> UiClientTest::sent_before_mark(size_t from)
{
    ui_client_lock_oled(&ctx, "mark");
    for (;;) {
        auto all = sent(from);
        if (!all.empty() && all.back() == "o0004mark") {
            all.pop_back();
            return all;
        }
        // Asking for one packet more than are already held makes each pass wait for something new.
        size_t have = disp.conns[0].packets.size();
        if (fake_display_wait_packets(&disp, 0, have + 1) < 0) {
            ADD_FAILURE() << "the marker never came:\n" << fake_display_dump(&disp);
            return all;
        }
    }
}
