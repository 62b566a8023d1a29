#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw/screen.h"
#include "draw_fixture.h"

/*
 * Where text lands, measured with the block faces on a panel without pictures (white, black
 * blocks).  The display area lies under the 18-line title bar: lines 0 to 109 without a strip.
 */
static const struct {
    const char *name;
    const char *text;
    int         full;
    box         black;                 /* in the display area below the title bar */
} layout_cases[] = {
    /* 5 characters marked middle: the large face (12 x 22), centred, a third of the free
     * height down: top line 109 - (110 - 22) / 3 = 80. */
    { "five_large", "disp\n<MHello\n", 0, { 50, 59, 109, 80, 60 * 22 } },
    /* The face goes by length, whatever the marker. */
    { "26_small", "disp\n<LABCDEFGHIJKLMNOPQRSTUVWXYZ\n", 0, { 2, 66, 157, 76, 156 * 11 } },
    { "15_middle", "disp\n<SABCDEFGHIJKLMNO\n", 0, { 20, 63, 139, 78, 120 * 16 } },
    { "12_large", "disp\n<SABCDEFGHIJKL\n", 0, { 8, 59, 151, 80, 144 * 22 } },
    /* Two rows stack from (110 - 44) / 3 = 22 lines below the top. */
    { "two_rows", "disp\n<Mab\n<Mcd\n", 0, { 68, 44, 91, 87, 4 * 12 * 22 } },
    /* Lines ended by CR LF (a browser's display page): the CR goes with the line end, so the
     * rows are those of the LF screens above, without a glyph at their end. */
    { "crlf_five_large", "disp\r\n<MHello\r\n", 0, { 50, 59, 109, 80, 60 * 22 } },
    { "crlf_two_rows", "disp\n<Mab\r\n<Mcd\r\n", 0, { 68, 44, 91, 87, 4 * 12 * 22 } },
    { "crlf_empty_ends", "disp\n<MOne\r\n<M\r\n<MThree\r\n", 0, { 62, 59, 97, 80, 36 * 22 } },
    /* A marker without text ends the section: the third line is not shown. */
    { "empty_ends", "disp\n<MOne\n<M\n<MThree\n", 0, { 62, 59, 97, 80, 36 * 22 } },
    /* Full screen: no title bar, the area is the whole panel. */
    { "full", "disp\n<MHello\n", 1, { 50, 71, 109, 92, 60 * 22 } },
    /* A text past 63 characters is cut at 63 (small face, centred, running off both edges). */
    { "cut_63", "disp\n<S0123456789012345678901234567890123456789012345678901234567890123456789\n", 0,
      { 0, 66, 159, 76, 160 * 11 } },
};

TEST(ShowString, LayoutWithBlockFont)
{
    for (const auto &c : layout_cases) {
        SCOPED_TRACE(c.name);
        draw_env env;
        show_string(c.text, nullptr, c.full);
        box b = find_colour(FB_BLACK, 0, 0, 159, c.full ? 127 : 109);
        EXPECT_EQ(box_text(c.black), box_text(b));
    }
}

TEST(ShowString, SixtyThreeCharactersKept)
{
    draw_env env;
    show_string("disp\n<S0123456789012345678901234567890123456789012345678901234567890123456789\n",
                nullptr, 0);
    EXPECT_EQ(63, screen.disp_rows[0].length);
    EXPECT_EQ(0, strncmp(screen.disp_rows[0].text, "012345678901234567890123456789", 30));
}

/* One notification row: a 15-line black strip at the bottom with the row in white, and the
 * display area the 95 lines above it, up to the title bar. */
TEST(ShowString, NotificationStripAndDisplayAbove)
{
    draw_env env;
    show_string("disp\n<MHello\n\nnotify\n<SOK\n", nullptr, 0);
    EXPECT_EQ(15, screen.strip_height);
    EXPECT_EQ(box_text({ 74, 3, 85, 13, 12 * 11 }), box_text(find_colour(FB_WHITE, 0, 0, 159, 14)));
    EXPECT_EQ(160 * 15 - 12 * 11, find_colour(FB_BLACK, 0, 0, 159, 14).count);
    /* 95 lines from 15 to 109: top 109 - (95 - 22) / 3 = 85. */
    EXPECT_EQ(box_text({ 50, 64, 109, 85, 60 * 22 }),
              box_text(find_colour(FB_BLACK, 0, 15, 159, 109)));
}

/* The strip keeps its height until a screen draws a new one: the next screen is laid out above
 * the old strip, which stays. */
TEST(ShowString, StripOutlivesItsScreen)
{
    draw_env env;
    show_string("disp\n<MHello\n\nnotify\n<SOK\n<SNo\n", nullptr, 0);
    EXPECT_EQ(28, screen.strip_height);
    box strip = find_colour(FB_WHITE, 0, 0, 159, 27);
    show_string("disp\n<MHello\n", nullptr, 0);
    EXPECT_EQ(28, screen.strip_height);
    EXPECT_EQ(box_text(strip), box_text(find_colour(FB_WHITE, 0, 0, 159, 27)));
    /* 82 lines from 28 to 109: top 109 - (82 - 22) / 3 = 89. */
    EXPECT_EQ(box_text({ 50, 68, 109, 89, 60 * 22 }),
              box_text(find_colour(FB_BLACK, 0, 28, 159, 109)));
}

/* "<i1" makes row 1 the input row: the input is appended to it, even to a marker with no text. */
TEST(ShowString, InputRowShowsInput)
{
    {
        draw_env env;
        show_string("disp\n<MEnter\n<i1\n<M\n", "123", 0);
        EXPECT_STREQ("123", screen.disp_rows[1].text);
        /* Rows of 22 from 109 - (110 - 44) / 3 = 87: the second is 65 to 44. */
        EXPECT_EQ(box_text({ 62, 44, 97, 65, 36 * 22 }),
                  box_text(find_colour(FB_BLACK, 0, 44, 159, 65)));
    }
    draw_env env;                             /* without the input the row ends the table */
    show_string("disp\n<MEnter\n<i1\n<M\n", nullptr, 0);
    EXPECT_EQ(box_text({ 50, 59, 109, 80, 60 * 22 }), box_text(find_colour(FB_BLACK, 0, 0, 159, 109)));
}

TEST(ShowString, NotMarkupDrawsNothing)
{
    static const char *texts[] = { "hello", "", "Disp\n<MHello\n", " disp\n<MHello\n" };
    draw_env env;
    show_string("disp\n<MBefore\n\nnotify\n<SOK\n", nullptr, 0);
    std::vector<uint8_t> before(screen.fb, screen.fb + sizeof screen.fb);
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        show_string(t, nullptr, 0);
        EXPECT_EQ(0, memcmp(before.data(), screen.fb, before.size()));
    }
    show_string(nullptr, "123", 0);
    EXPECT_EQ(0, memcmp(before.data(), screen.fb, before.size()));
}

/* Texts cut anywhere: nothing is read past the end, and what was parsed is drawn. */
TEST(ShowString, CutTextsParseSafely)
{
    static const struct { const char *text; int rows; } cases[] = {
        { "disp", 0 }, { "notify", 0 }, { "disp\n<", 0 }, { "disp\n<M", 0 }, { "<i1", 0 },
        { "disp\n<MA", 1 }, { "<i1\ndisp\n<MA\n<i", 2 }   /* the input lands on the empty row 1 */, { "disp\n<MA\ndisp\n<MB\n<MC", 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        draw_env env;
        show_string(c.text, "9", 0);
        int n = 0;
        while (n < DRAW_ROWS && screen.disp_rows[n].length > 0)
            n++;
        EXPECT_EQ(c.rows, n);
    }
}

TEST(ShowString, EightRowsAtMost)
{
    draw_env env;
    show_string("disp\n<S1\n<S2\n<S3\n<S4\n<S5\n<S6\n<S7\n<S8\n<S9\n", nullptr, 0);
    EXPECT_STREQ("8", screen.disp_rows[7].text);
}
