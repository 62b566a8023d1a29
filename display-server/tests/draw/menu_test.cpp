#include <gtest/gtest.h>

#include "draw/screen.h"
#include "draw_fixture.h"

/* Three small rows over the whole panel: from 127 - (128 - 33) / 3 = 96 down, 11 lines each. */
TEST(ShowMenu, ReversedRowIsWhiteOnBlack)
{
    draw_env env;
    show_menu("One\n<R X \nThree", nullptr);
    EXPECT_EQ(box_text({ 71, 86, 88, 96, 18 * 11 }), box_text(find_colour(FB_BLACK, 0, 86, 159, 96)));
    /* " X ": the spaces are black cells, the X a white block between them. */
    EXPECT_EQ(box_text({ 71, 75, 88, 85, 2 * 6 * 11 }), box_text(find_colour(FB_BLACK, 0, 75, 159, 85)));
    EXPECT_EQ(box_text({ 65, 64, 94, 74, 30 * 11 }), box_text(find_colour(FB_BLACK, 0, 64, 159, 74)));
    EXPECT_EQ(1, screen.menu_rows[1].colour);
    EXPECT_STREQ(" X ", screen.menu_rows[1].text);
}

TEST(ShowMenu, MarksAndLimits)
{
    static const struct {
        const char *text;
        const char *extra;
        int         row;
        const char *shown;
        int         left, colour;
    } cases[] = {
        { "<ZLeft", nullptr, 0, "Left", 1, 0 },
        { "<Z<RBoth", nullptr, 0, "Both", 1, 1 },
        { "<FKept", nullptr, 0, "Kept", 0, 2 },
        { "<Qdropped mark", nullptr, 0, "dropped mark", 0, 0 },
        { "<", nullptr, 0, "", 0, 0 },                         /* a mark cut by the end */
        { "a\nb", "extra", 2, "extra", 0, 0 },                 /* extra lines follow the text */
        { "a", "", 1, "", 0, 0 },                              /* an empty extra adds nothing */
        { "1\n2\n3\n4\n5\n6\n7\n8\n9", nullptr, 7, "8", 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        draw_env env;
        show_menu(c.text, c.extra);
        const text_row &r = screen.menu_rows[c.row];
        EXPECT_STREQ(c.shown, r.text);
        EXPECT_EQ(c.left, r.left);
        EXPECT_EQ(c.colour, r.colour);
    }
}

TEST(ShowMenu, LeftAlignedStartsAtColumnZero)
{
    draw_env env;
    show_menu("<Zab", nullptr);
    EXPECT_EQ(0, find_colour(FB_BLACK).x0);
}

TEST(LineCount, Cases)
{
    static const struct { const char *text; int lines; } cases[] = {
        { "", 0 }, { "one", 0 }, { "a\nb", 1 }, { "a\nb\nc\n", 3 },
        { "abcdefghijklmnopqrstuvwxyz", 0 },                   /* 26: no run yet */
        { "abcdefghijklmnopqrstuvwxyz0", 1 },                  /* 27 */
        { "abcdefghijklmnopqrstuvwxyz0abcdefghijklmnopqrstuvwxyz0", 2 },
        { "abcdefghijklmnopqrstuvwxyz0\n", 2 },                /* the run, then the '\n' */
        { "abcdefghijklmnopqrstuvwxyz\nabc", 1 },              /* the run restarts at '\n' */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.lines, line_count(c.text));
    }
    EXPECT_EQ(0, line_count(nullptr));
}
