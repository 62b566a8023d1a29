/*
 * Packets from the display server: read off the connection, dispatched by type and key byte.
 * Packets are processed in the order they came, so a test sends what must make no event
 * before one that does, and waits for that one.
 */
#include "ui_client_fixture.h"

namespace {

int backlight_calls;
int backlight_ms;

int count_backlight(void *bl, int ms, int mode)
{
    EXPECT_EQ(&backlight_calls, bl);
    EXPECT_EQ(0, mode);
    backlight_ms = ms;
    return ++backlight_calls;
}

extern const ui_state_row after_queue[];

/* The first of the 'q' key's two events moves to another table. */
int queue_switches(ui_client *ctx, const char *event, const char *data)
{
    ui_record(ctx, event, data);
    ui_client_load_state(ctx, "AFTER", after_queue, -1);
    return 0;
}

const ui_state_row every_event[] = {
    { "OnKeyPress", ui_record },       { "OnInput", ui_record },
    { "OnMenuChoice", ui_record },     { "OnHookFlashUp", ui_record },
    { "OnHookFlashDown", ui_record },  { "OnEnterKeyPress", ui_record },
    { "OnQueuePress", queue_switches }, { "OnDotPress", ui_record },
    { nullptr, nullptr },
};

const ui_state_row after_queue[] = {
    { "OnDotPress", ui_record },
    { "OnKeyPress", ui_record },
    { nullptr, nullptr },
};

}  // namespace

class UiRecvTest : public UiClientTest {
protected:
    void SetUp() override
    {
        UiClientTest::SetUp();
        backlight_calls = 0;
        ui_client_set_start_bl(count_backlight, &backlight_calls);
        ui_client_load_state(&ctx, "S", every_event, -1);
    }
};

TEST_F(UiRecvTest, EventsByType)
{
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'C', "2"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'I', "1234"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, '$', "U"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, '$', "u"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, '$', "D"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'X', "9"));     /* no such type: nothing */
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "S"));
    ASSERT_TRUE(run_until_seen(6));
    EXPECT_EQ((std::vector<std::string>{ "S:OnMenuChoice:2", "S:OnInput:1234", "S:OnHookFlashUp:-",
                                         "S:OnHookFlashDown:-", "S:OnHookFlashDown:-",
                                         "S:OnEnterKeyPress:S" }),
              ui_seen);
    EXPECT_EQ(1, backlight_calls);
    EXPECT_EQ(5000, backlight_ms);
}

/* 'q' is two events; the second goes to the table the first one loaded. */
TEST_F(UiRecvTest, QueueKeyWhoseFirstHandlerSwitchesTables)
{
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "q"));
    ASSERT_TRUE(run_until_seen(2));
    EXPECT_EQ((std::vector<std::string>{ "S:OnQueuePress:q", "AFTER:OnDotPress:q" }), ui_seen);
}

/* A release code restarts the backlight and makes no event; an empty payload does neither. */
TEST_F(UiRecvTest, ReleaseCodesAndEmptyPayloads)
{
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "\xC1"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "\xD2"));
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "K0000"));
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "I0000"));
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "D"));
    ASSERT_TRUE(run_until_seen(1));
    EXPECT_EQ(std::vector<std::string>{ "S:OnKeyPress:D" }, ui_seen);
    EXPECT_EQ(3, backlight_calls);
}

/* A payload over 255 bytes is read and dropped whole: the packet after it is read as it was
 * sent. */
TEST_F(UiRecvTest, LongPacketSkippedAndTheNextParsed)
{
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "K0300" + std::string(300, 'K') + "K00015"));
    ASSERT_TRUE(run_until_seen(1));
    EXPECT_EQ(std::vector<std::string>{ "S:OnKeyPress:5" }, ui_seen);
    EXPECT_EQ(1, backlight_calls);

    /* 255 is the longest payload taken. */
    ui_seen.clear();
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'I', std::string(255, '7')));
    ASSERT_TRUE(run_until_seen(1));
    EXPECT_EQ("S:OnInput:" + std::string(255, '7'), ui_seen[0]);
}

/* A packet split over writes, even inside its length digits, is put together. */
TEST_F(UiRecvTest, PacketSplitOverWrites)
{
    int fd = ctx.display_fd;
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "I00"));
    ASSERT_EQ(0, app_run_until([&] { return ui_client_pending(fd) == 3; }, 30000));
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "05ab"));
    ASSERT_EQ(0, app_run_until([&] { return ui_client_pending(fd) == 7; }, 30000));
    EXPECT_TRUE(ui_seen.empty());
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "cdeK0001"));
    ASSERT_TRUE(run_until_seen(1));
    ASSERT_EQ(0, fake_display_send_raw(&disp, 0, "7"));
    ASSERT_TRUE(run_until_seen(2));
    EXPECT_EQ((std::vector<std::string>{ "S:OnInput:abcde", "S:OnKeyPress:7" }), ui_seen);
}

/* The server closing the connection, or a length that is no four digits, loses the server:
 * the descriptor is unregistered and closed, and the header forgets it. */
TEST_F(UiRecvTest, ServerLost)
{
    fake_display_close(&disp, 0);
    ASSERT_EQ(0, app_run_until([&] { return ctx.display_fd == -1; }, 30000));
    EXPECT_EQ(0, app_run_once(0));                 /* nothing is watched any more */
    EXPECT_EQ(-1, ui_client_display(&ctx, "x"));

    ASSERT_EQ(0, ui_client_open2(&ctx));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    ASSERT_EQ(0, fake_display_send_raw(&disp, 1, "K00x1"));
    ASSERT_EQ(0, app_run_until([&] { return ctx.display_fd == -1; }, 30000));
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 1));

    /* End of stream inside a packet is the server lost too, and nothing is dispatched. */
    ASSERT_EQ(0, ui_client_open2(&ctx));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 3));
    ASSERT_EQ(0, fake_display_send_raw(&disp, 2, "I0005ab"));
    fake_display_close(&disp, 2);
    ASSERT_EQ(0, app_run_until([&] { return ctx.display_fd == -1; }, 30000));
    EXPECT_TRUE(ui_seen.empty());
}

/* Both connections of a context dispatch into it. */
TEST_F(UiRecvTest, SecondConnectionDispatchesToo)
{
    ASSERT_EQ(0, ui_client_open3(&ctx));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    ASSERT_EQ(0, fake_display_send(&disp, 1, 'K', "9"));
    ASSERT_TRUE(run_until_seen(1));
    EXPECT_EQ(std::vector<std::string>{ "S:OnKeyPress:9" }, ui_seen);
}

/* Every key byte of the table, straight into the dispatcher. */
TEST(UiKeyTable, EveryKeyByte)
{
    static const struct { unsigned char key; const char *event; } keys[] = {
        { '#', "OnPoundKeyPress" },     { 'A', "OnEnterKeyUp" },        { 'B', "OnESCKeyPress" },
        { 'C', "OnCancelKeyPress" },    { 'E', "OnMuteKeyPress" },      { 'F', "OnForwardKeyPress" },
        { 'G', "OnRgvolKeyPress" },     { 'L', "OnLockKeyPress" },      { 'M', "OnMenuKeyPress" },
        { 'P', "OnPhonebookKeyPress" }, { 'R', "OnSKeyPress" },         { 'S', "OnEnterKeyPress" },
        { 'V', "OnRCLKeyPress" },       { 'W', "OnDotPress" },          { 'w', "OnDotPress" },
        { 'Y', "OnSTOKeyPress" },       { 'Z', "OnSTOKeyUP" },          { 'a', "OnPAKeyPress" },
        { 'b', "OnESCKeyUp" },          { 'c', "OnConfKeyPress" },      { 'd', "OnUpDownKeyPress" },
        { 'u', "OnUpDownKeyPress" },    { 'f', "OnFlashKeyPress" },     { 'g', "OnKtvolKeyPress" },
        { 'h', "OnHoldKeyPress" },      { 'i', "OnRedialKeyPress" },    { 'l', "OnLRKeyPress" },
        { 'r', "OnLRKeyPress" },        { 'p', "OnPickupPress" },       { 'q', "OnQueuePress" },
        { 's', "OnMessageKeyPress" },   { 't', "OnTransferKeyPress" },  { 'v', "OnVoiceMailKeyPress" },
        { 'y', "OnCodeKeyPress" },      { 'z', "OnFCNKeyPress" },       { '0', "OnKeyPress" },
        { '9', "OnKeyPress" },          { '*', "OnKeyPress" },          { 'D', "OnKeyPress" },
        { 'U', "OnKeyPress" },          { 'x', "OnKeyPress" },          { 0xC1, nullptr },
        { 0xD2, nullptr },
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        if (k.event)
            EXPECT_STREQ(k.event, ui_key_event(k.key));
        else
            EXPECT_EQ(nullptr, ui_key_event(k.key));
    }
}

/* Typed input and key bytes may be unlock codes or passwords: the trace names their type and
 * length, never their bytes. */
TEST(UiTrace, TypedTextNeverPrinted)
{
    static const ui_state_row none[] = { { nullptr, nullptr } };
    ui_client ctx;
    ui_client_init(&ctx);
    ctx.display_fd = ctx.display_fd2 = -1;
    ctx.state_table = none;
    testing::internal::CaptureStdout();
    process_ui_cmd(&ctx, 'I', "4711", 4);
    process_ui_cmd(&ctx, 'K', "8", 1);
    process_ui_cmd(&ctx, 'C', "3", 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("4711")) << out;
    EXPECT_EQ(std::string::npos, out.find("[8]")) << out;
    EXPECT_NE(std::string::npos, out.find("cmd = [I]")) << out;
    EXPECT_NE(std::string::npos, out.find("buf= [3]")) << out;
}
