#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw/panelctl.h"
#include "draw/screen.h"
#include "draw_fixture.h"
#include "syscfg/syscfg.h"

constexpr int32_t FB_RED   = 0xFC0000;
constexpr int32_t FB_GREEN = 0x00FC00;
constexpr int32_t FB_VOL   = 0x644020;               /* 0x654321 in the panel's 6 bits */

/* The frame buffer in a region, row by row. */
static std::vector<int32_t> region(int x0, int y0, int x1, int y1)
{
    std::vector<int32_t> px;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            px.push_back(screen_fb_pixel(x, y));
    return px;
}

/* What the root window holds there, as the frame buffer would show it. */
static std::vector<int32_t> root_region(int x0, int y0, int x1, int y1)
{
    std::vector<int32_t> px;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            px.push_back(window_pixel_at(screen.root, x, y) & 0xFCFCFC);
    return px;
}

/* The title bar: its picture, and "Extension <number>" centred on it in black, the picture
 * showing between the glyphs; without a number the picture alone. */
TEST(TitleBar, ExtensionOverThePicture)
{
    draw_env env(true);
    setsyscfg("SIP_LOCAL_PHONE_NUM", "");
    panod_load_title();
    EXPECT_EQ(0, find_colour(FB_BLACK, 0, 110, 159, 127).count);
    std::vector<int32_t> picture = region(0, 110, 159, 127);
    EXPECT_NE(root_region(0, 110, 159, 127), picture);

    setsyscfg("SIP_LOCAL_PHONE_NUM", "1001");
    panod_load_title();
    /* 14 characters of 8 x 16, one a blank: x 24..135, on the bar's top 16 lines. */
    EXPECT_EQ("x 24..135 y 112..127 count 1664", box_text(find_colour(FB_BLACK, 0, 110, 159, 127)));
    std::vector<int32_t> drawn = region(0, 110, 159, 127);
    int differ = 0;
    for (size_t i = 0; i < drawn.size(); i++)
        differ += drawn[i] != picture[i] && drawn[i] != FB_BLACK;
    EXPECT_EQ(0, differ);
    EXPECT_EQ(0, find_colour(FB_BLACK, 0, 0, 159, 109).count);

    /* A long number is cut and clipped at the panel's edges, never wrapped onto the screen. */
    setsyscfg("SIP_LOCAL_PHONE_NUM", std::string(70, '9').c_str());
    panod_load_title();
    EXPECT_EQ("x 0..159 y 112..127 count 2560", box_text(find_colour(FB_BLACK, 0, 110, 159, 127)));
    EXPECT_EQ(0, find_colour(FB_BLACK, 0, 0, 159, 109).count);
    setsyscfg("SIP_LOCAL_PHONE_NUM", "");
}

/* The volume bar: five bars on its background, the first `level` red, the rest green. */
TEST(VolumeBar, Pixels)
{
    static const struct { int level; const char *red; const char *green; } cases[] = {
        { 2, "x 46..71 y 49..64 count 384", "x 74..113 y 49..64 count 576" },
        { 0, "x -1..-1 y -1..-1 count 0", "x 46..113 y 49..64 count 960" },
        { 5, "x 46..113 y 49..64 count 960", "x -1..-1 y -1..-1 count 0" },
        { 9, "x 46..113 y 49..64 count 960", "x -1..-1 y -1..-1 count 0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        draw_env env(true);
        panel_status_icon(PANEL_ICON_VOL, c.level);
        EXPECT_EQ(c.red, box_text(find_colour(FB_RED)));
        EXPECT_EQ(c.green, box_text(find_colour(FB_GREEN)));
        /* The background frames the bars: 72 x 18 less five bars of 12 x 16. */
        EXPECT_EQ("x 44..115 y 48..65 count 336", box_text(find_colour(FB_VOL)));
        EXPECT_EQ(c.level, screen.vol_level);
    }
    draw_env env(true);
    panel_status_icon(PANEL_ICON_VOL, 0xFF);             /* -1: no bar, nothing drawn */
    EXPECT_EQ(-1, screen.vol_level);
    EXPECT_EQ(0, find_colour(FB_VOL).count);
}

/* An icon switched off shows the root picture again where it was, not the title bar. */
TEST(StatusIcons, OffRestoresTheRootPixels)
{
    static const struct { int kind; int x0, y0; } icons[] = {
        { PANEL_ICON_MUTE, 144, 112 }, { PANEL_ICON_CALL, 128, 112 },
    };
    for (const auto &i : icons) {
        SCOPED_TRACE(i.kind);
        draw_env env(true);
        panod_load_title();
        std::vector<int32_t> root = root_region(i.x0, i.y0, i.x0 + 15, i.y0 + 15);
        EXPECT_NE(root, region(i.x0, i.y0, i.x0 + 15, i.y0 + 15));     /* the title bar there */
        panel_status_icon(i.kind, 1);
        std::vector<int32_t> on = region(i.x0, i.y0, i.x0 + 15, i.y0 + 15);
        EXPECT_NE(root, on);
        panel_status_icon(i.kind, 2);                                    /* not 1: off */
        EXPECT_EQ(root, region(i.x0, i.y0, i.x0 + 15, i.y0 + 15));
        panel_status_icon(i.kind, 1);
        EXPECT_EQ(on, region(i.x0, i.y0, i.x0 + 15, i.y0 + 15));
        panel_status_icon(i.kind, 0);
        EXPECT_EQ(root, region(i.x0, i.y0, i.x0 + 15, i.y0 + 15));
    }
}
