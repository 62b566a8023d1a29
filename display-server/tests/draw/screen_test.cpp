#include <gtest/gtest.h>

#include <cstring>

#include "draw/panelctl.h"
#include "draw/screen.h"
#include "draw_fixture.h"
#include "panel/panel.h"

/* The push is the driver's sequence, and the frame the stand-in got is the frame buffer. */
TEST(SyncFb, SequenceAndFrame)
{
    draw_env env;
    show_string("disp\n<MHello\n", nullptr, 0);
    sync_fb();
    // The tail has to be read right after the push, since it holds just the last four trace lines.
    // The frame is 160 * 128 * 3 = 61440 bytes.
    std::string t = trace_tail(4);
    panel_host_state st;
    panel_host_get_state(&st);
    EXPECT_EQ("ioctl 161 0 159 0 127\nioctl 8 0 0 159 0 127\nioctl 12 1\nwrite 61440 frame "
                  + std::to_string(st.frames) + "\n",
              t);
    // The sizes must match first, or memcmp could read past the received frame.
    ASSERT_EQ(PANEL_FRAME_BYTES, panel_host_frame().size());
    EXPECT_EQ(0, memcmp(screen.fb, panel_host_frame().data(), PANEL_FRAME_BYTES));
}

/* A panel whose ioctls fail still gets the frame written; one whose writes fail keeps drawing. */
TEST(SyncFb, FailuresAreLoggedAndDrawingGoesOn)
{
    draw_env env;
    panel_host_state before, after;
    panel_host_get_state(&before);
    panel_host_set_faults("ioctl");
    sync_fb();
    panel_host_get_state(&after);
    EXPECT_EQ(before.frames + 1, after.frames);
    panel_host_set_faults("write");
    sync_fb();
    // Here before is reused for the newest reading: the failed write must not have raised the
    // frame count.
    panel_host_get_state(&before);
    EXPECT_EQ(after.frames, before.frames);
    EXPECT_NE(std::string::npos, trace_tail(1).find("-> error"));
}

TEST(SetUp, OpensAndShowsTheStartupPicture)
{
    draw_env env(true);
    std::string t = trace_tail(8);
    EXPECT_NE(std::string::npos, t.find("ioctl 161 0 127 0 159\nioctl 8 0 0 127 0 159\n"));
    /* The start-up picture's top band is drawn into the frame buffer and pushed. */
    EXPECT_EQ(0, memcmp(screen.fb, panel_host_frame().data(), PANEL_FRAME_BYTES));
    // A lit pixel near the middle shows that the equal buffers above are not just two black
    // frames.
    EXPECT_NE(0, screen_fb_pixel(80, 60));
}

TEST(Window, ClearTakesBackgroundOwnPixelsOrRoot)
{
    draw_env env;
    window *solid = create_window(0, 0, 2, 2, 0x808080, -1, nullptr, "solid", 0, 0);
    clear_window(solid);
    EXPECT_EQ(0x808080, screen_fb_pixel(1, 1));
    // The last argument, 1 here and 0 for see_through, decides whether a window without a
    // background shows its own pixels when cleared.
    window *kept = create_window(0, 0, 2, 2, -1, -1, nullptr, "kept", 0, 1);
    kept->pixels[0] = 0x400000;                /* top-left: line 1 */
    clear_window(kept);
    EXPECT_EQ(0x400000, screen_fb_pixel(0, 1));
    EXPECT_EQ(FB_WHITE, screen_fb_pixel(1, 0));  /* transparent: the root, white without picture */
    window *see_through = create_window(0, 0, 2, 2, -1, -1, nullptr, "clear", 0, 0);
    clear_window(see_through);
    // The same spot held 0x400000 from the window before, so white proves that the root was drawn
    // over it.
    EXPECT_EQ(FB_WHITE, screen_fb_pixel(0, 1));
    // A background of -1 with a parent takes the parent's colour.
    window *inherits = create_window(0, 0, 1, 1, -1, -1, solid, "child", 1, 0);
    EXPECT_EQ(0x808080, inherits->background);
    for (window *w : { solid, kept, see_through, inherits })
        destroy_window(w);
}

TEST(Window, ClipsAtThePanelEdges)
{
    draw_env env;
    window *w = create_window(150, 120, 20, 20, 0x800000, -1, nullptr, "edge", 0, 0);
    show_window(w, nullptr);
    // The window spans x 150..169 and y 120..139; 10 columns and 8 lines of it are on the panel.
    EXPECT_EQ(box_text({ 150, 120, 159, 127, 10 * 8 }), box_text(find_colour(0x800000)));
    destroy_window(w);
    window *neg = create_window(-5, -5, 10, 10, 0x800000, -1, nullptr, "edge", 0, 0);
    show_window(neg, nullptr);
    // Of -5..4 on both axes 0..4 remains, 25 pixels. The search stops at 100 to keep the first
    // window's corner, drawn in the same colour, out of the count.
    EXPECT_EQ(box_text({ 0, 0, 4, 4, 25 }), box_text(find_colour(0x800000, 0, 0, 100, 100)));
    destroy_window(neg);
    // A width of zero yields no window.
    EXPECT_EQ(nullptr, create_window(0, 0, 0, 5, 0, 0, nullptr, "none", 0, 0));
}
