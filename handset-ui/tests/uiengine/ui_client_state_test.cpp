/*
 * The state engine on the fake clock: the order of a load, the state timer, emission.
 */
#include <climits>

#include "ui_client_fixture.h"

namespace {

int enter_result;                             /* what enter_returns gives back */

int enter_returns(ui_client *ctx, const char *event, const char *data)
{
    ui_record(ctx, event, data);
    return enter_result;
}

/* The ".exit" handler still sees its own state: the switch comes after it. */
int exit_sees_state(ui_client *ctx, const char *event, const char *data)
{
    return ui_record(ctx, event, data);
}

int second_row(ui_client *ctx, const char *, const char *)
{
    ui_seen.push_back(std::string(ctx->state_name) + ":second row");
    return 0;
}

const ui_state_row table_a[] = {
    { ".enter", enter_returns },
    { ".exit", exit_sees_state },
    { "OnTimedOut", ui_record },
    { "OnKeyPress", ui_record },
    { "OnKeyPress", second_row },
    { nullptr, nullptr },
};

const ui_state_row table_b[] = {
    { ".exit", ui_record },
    { "OnTimedOut", ui_record },
    { nullptr, nullptr },
};

}  // namespace

TEST_F(UiClientTest, LoadOrderAndResult)
{
    enter_result = 7;
    EXPECT_EQ(-1, ui_client_emit_event(&ctx, "OnKeyPress", "1"));     /* no table yet */
    EXPECT_EQ(7, ui_client_load_state(&ctx, "A", table_a, -1));
    EXPECT_EQ(-1, ui_client_load_state(&ctx, "B", table_b, -1));     /* B has no ".enter" */
    enter_result = 3;
    EXPECT_EQ(3, ui_client_load_state(&ctx, "A", table_a, -1));
    EXPECT_EQ((std::vector<std::string>{ "A:.enter:enter", "A:.exit:exit", "B:.exit:exit",
                                         "A:.enter:enter" }),
              ui_seen);
    EXPECT_STREQ("A", ctx.state_name);
    EXPECT_EQ(table_a, ctx.state_table);

    /* The first of two rows for one event; an unknown event is -1 and calls nothing. */
    ui_seen.clear();
    EXPECT_EQ(0, ui_client_emit_event(&ctx, "OnKeyPress", "5"));
    EXPECT_EQ(-1, ui_client_emit_event(&ctx, "onkeypress", "5"));
    EXPECT_EQ(std::vector<std::string>{ "A:OnKeyPress:5" }, ui_seen);
}

/* "IDLE" alone unlocks the panel; the word goes before ".enter" runs. */
TEST_F(UiClientTest, PanelWordOfEachLoad)
{
    enter_result = 0;
    size_t from = disp.conns[0].packets.size();
    ui_client_load_state(&ctx, "IDLE", table_b, -1);
    ui_client_load_state(&ctx, "Idle", table_b, -1);
    ui_client_load_state(&ctx, "DIALING", table_b, -1);
    EXPECT_EQ((std::vector<std::string>{ "o0006unlock", "o0004lock", "o0004lock" }),
              sent_before_mark(from));
}

TEST_F(UiClientTest, StateTimer)
{
    enter_result = 0;
    /* 45 s: armed for 45,000 ms, expiring once. */
    ui_client_load_state(&ctx, "A", table_a, 45);
    EXPECT_EQ(45000, app_next_timeout());
    ui_seen.clear();
    app_run_for(44999);
    EXPECT_TRUE(ui_seen.empty());
    app_run_for(1);
    EXPECT_EQ(std::vector<std::string>{ "A:OnTimedOut:-" }, ui_seen);
    EXPECT_EQ(-1, app_next_timeout());

    /* -1: stopped, also when the state before had a running timer. */
    ui_client_load_state(&ctx, "A", table_a, 30);
    ui_client_load_state(&ctx, "B", table_b, -1);
    EXPECT_EQ(-1, app_next_timeout());
    ui_seen.clear();
    app_run_for(600000);
    EXPECT_TRUE(ui_seen.empty());

    /* 0: at the loop's next turn, not inside the load. */
    ui_client_load_state(&ctx, "B", table_b, 0);
    ui_seen.clear();
    EXPECT_TRUE(ui_seen.empty());
    EXPECT_EQ(0, app_next_timeout());
    app_run_once(0);
    EXPECT_EQ(std::vector<std::string>{ "B:OnTimedOut:-" }, ui_seen);

    /* A timeout too long for milliseconds in an int is held at the longest there is. */
    ui_client_load_state(&ctx, "B", table_b, INT_MAX);
    EXPECT_GT(app_next_timeout(), (int64_t)INT_MAX - 1000);
}

/* The timer's expiry with no table loaded, and a context that has no timer, are harmless. */
TEST_F(UiClientTest, WithoutTableOrTimer)
{
    EXPECT_EQ(-1, ui_client_timeout(&ctx));
    ui_client bare;
    ui_client_init(&bare);
    bare.display_fd = -1;
    EXPECT_EQ(-1, ui_client_load_state(&bare, "B", table_b, 10));
    EXPECT_STREQ("B", bare.state_name);
    EXPECT_EQ(-1, app_next_timeout());
}

/* No display server: open fails and makes no timer. */
TEST(UiClientOpen, FailsWithoutServer)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    app_init(0, nullptr, 0, "vopui");
    ui_client ctx;
    ui_client_init(&ctx);
    EXPECT_EQ(-1, ui_client_open(&ctx));
    EXPECT_EQ(nullptr, ctx.state_timer);
    EXPECT_EQ(-1, ui_client_open2(&ctx));
    EXPECT_EQ(-1, ui_client_open3(&ctx));
    ui_client_close(&ctx);
    unsetenv("DEVICE_ROOT");
}
