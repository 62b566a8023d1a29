/* The text panel's segment icons in the icon writer's log, the registration icons' flashing,
 * and the display server's mute icon. */
#include "lights_fixture.h"

#include "evloop/evloop.h"
#include "panel/panel.h"
#include "syscfg/syscfg.h"

static const std::string SELECT2 = "ioctl 81 127\nioctl 82 2\n";

/* The text panel with the bells off at open (ring level 0), so mask B starts empty. */
static void quiet_bells()
{
    setsyscfg("ring", "0");
}

/* Mask C keeps both registration bits: clearing 0x01 and then 0x02 ends with both clear. */
TEST_F(LightsTest, RegistrationIconsShareMaskC)
{
    quiet_bells();
    start(1);
    ser2_icon(&o, 1);
    ser3_icon(&o, 1);
    log_mark icons(ICON_LOG);
    ser2_icon(&o, 0);
    ser3_icon(&o, 0);
    EXPECT_EQ(SELECT2 + "write page 2 00 02\n" + SELECT2 + "write page 2 00 00\n", icons.since());
    EXPECT_EQ(0, icon_mask_c);
}

/* Page 1 carries mask A and a zero; page 2 masks B and C in that order. */
TEST_F(LightsTest, PagesAndTheirBytes)
{
    quiet_bells();
    start(1);
    log_mark icons(ICON_LOG);
    speaker_icon(&o, 1);
    ser1_icon(&o, 1);
    ser4_icon(&o, 1);
    speaker_icon(&o, 0);
    EXPECT_EQ("ioctl 81 127\nioctl 82 1\nwrite page 1 0c 00\n" + SELECT2 + "write page 2 80 00\n" +
                  SELECT2 + "write page 2 80 04\nioctl 81 127\nioctl 82 1\nwrite page 1 00 00\n",
              icons.since());
}

/* The bells by ring level; the last write holds the whole of mask B. */
TEST_F(LightsTest, RingVolumeBells)
{
    start(1);
    const struct {
        int         level;
        const char *last;
    } rows[] = {
        { 1, "write page 2 28 00" },   /* bells 1 and 4 */
        { 0, "write page 2 00 00" },
        { 2, "write page 2 2c 00" },   /* bells 1, 2 and 4 */
        { 3, "write page 2 3c 00" },
        { 9, "write page 2 3c 00" },
        { -1, "write page 2 3c 00" },
    };
    for (const auto &r : rows) {
        log_mark icons(ICON_LOG);
        ring_vol_icon(&o, r.level);
        auto lines = timed_log(ICON_LOG);
        ASSERT_EQ(icons.lines + 12, lines.size()) << "level " << r.level;   /* four writes */
        EXPECT_EQ(r.last, lines.back().second) << "level " << r.level;
    }
}

/* open_audio reads the ring level from the store and the bells follow. */
TEST_F(LightsTest, BellsFollowTheStoredLevelAtOpen)
{
    setsyscfg("ring", "2");
    start(1);
    EXPECT_EQ(0x2c, icon_mask_b);
}

/* Every second the four registration icons are set to the flipping phase. */
TEST_F(LightsTest, RegistrationIconsFlash)
{
    setsyscfg("ring", "1");
    start(1);
    start_timer(o.icon_timer, 1);
    app_run_for(1000);
    EXPECT_EQ(0xa8, icon_mask_b);             /* bells 1, 4 and registration 1 */
    EXPECT_EQ(0x07, icon_mask_c);
    app_run_for(1000);
    EXPECT_EQ(0x28, icon_mask_b);
    EXPECT_EQ(0x00, icon_mask_c);
    app_run_for(1000);
    EXPECT_EQ(0x07, icon_mask_c);
    stop_timer(o.icon_timer);
    app_run_for(5000);
    EXPECT_EQ(0x07, icon_mask_c);
}

/* A failing select is logged and the write still goes; on the colour panel nothing is written. */
TEST_F(LightsTest, IconFaultsAndOtherPanels)
{
    quiet_bells();
    start(1);
    panel_host_set_faults("ioctl");
    log_mark icons(ICON_LOG);
    ser2_icon(&o, 1);
    EXPECT_EQ("ioctl 81 127 -> error\nioctl 82 2 -> error\nwrite page 2 00 01\n", icons.since());
    panel_host_set_faults("");
}

TEST_F(LightsTest, NoSegmentsOnTheColourPanel)
{
    start(3);
    log_mark icons(ICON_LOG);
    ser2_icon(&o, 1);
    ring_vol_icon(&o, 3);
    speaker_icon(&o, 1);
    EXPECT_EQ("", icons.since());
    EXPECT_EQ(0, icon_mask_b);
    EXPECT_EQ(0, icon_mask_c);
}

TEST_F(LightsTest, MuteIconPacket)
{
    start(3);
    new_packets();
    mute_icon(&o, 1);
    mute_icon(&o, 0);
    EXPECT_EQ((std::vector<std::string>{ std::string("B0002\x02\x01", 7), std::string("B0002\x02\x00", 7) }),
              new_packets());
}
