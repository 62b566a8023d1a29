#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "draw/screen.h"
#include "server_fixture.h"

static const char *PROMPT = "disp\n<MNumber\n<i1\n<M\n";

TEST(Input, ScreenStartsEmpty)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('S', "ALPHABET") + packet('p', PROMPT));
    uiconn *c = env.s->shown;
    EXPECT_EQ(MODE_MASKED, c->mode);
    EXPECT_EQ(INPUT_DTMF, c->method);
    EXPECT_EQ(0, c->input_len);
    ASSERT_NE(nullptr, c->shown_input);
    EXPECT_STREQ("", c->shown_input);
    EXPECT_EQ(strlen(PROMPT) + 128, c->shown_input_size);
}

/* 'L': the last n characters of the screen text become the input, n from 1 to 59 and no more
 * than the text holds. */
TEST(Input, LastCharactersOfTheScreen)
{
    static const char *text = "disp\n<SA200\n";      /* 12 characters */
    static const struct { const char *n; const char *input; int len; } cases[] = {
        { "4", "200\n", 4 }, { "0x3", "00\n", 3 }, { "014", "disp\n<SA200\n", 12 },   /* octal */
        { "0", "", 0 }, { "60", "", 0 }, { "13", "", 0 }, { "-1", "", 0 }, { "x", "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        server_env env;
        int fd = env.connect_client();
        env.send(fd, packet('i', text) + packet('L', c.n));
        EXPECT_STREQ(c.input, env.s->shown->input_text);
        EXPECT_EQ(c.len, env.s->shown->input_len);
    }
}

/* Without an input screen there is no input to fill: 'L', 'm' and 'G' change nothing. */
TEST(Input, NoInputScreenYet)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('T', "disp\n<MHello\n") + packet('L', "3") + packet('m', "12")
                     + packet('G', ""));
    EXPECT_EQ(nullptr, env.s->shown->input_text);
    EXPECT_EQ("", env.events(fd));
}

/* 'm' sets the input and redraws it on the input row; a text longer than an input is refused. */
TEST(Input, SetInputShowsIt)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT));
    std::string prompt_only = black_box();
    env.send(fd, packet('m', "123"));
    uiconn *c = env.s->shown;
    EXPECT_STREQ("123", c->input_text);
    EXPECT_STREQ("123", c->shown_input);
    EXPECT_EQ(3, c->input_len);
    EXPECT_STREQ("123", screen.disp_rows[1].text);
    EXPECT_NE(prompt_only, black_box());
    env.send(fd, packet('m', std::string(60, '7')));
    EXPECT_STREQ("123", c->input_text);
    env.send(fd, packet('m', std::string(59, '7')));
    EXPECT_EQ(59, c->input_len);
}

/* 'G' takes the input now: a pending multi-tap letter is entered first; an empty input sends
 * nothing; a hidden client's 'G' does nothing. */
TEST(Input, TakeInputNow)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT) + packet('m', "123") + packet('G', ""));
    EXPECT_EQ("I0003123", env.events(fd));
    EXPECT_EQ(0, env.s->shown->input_len);
    env.send(fd, packet('G', ""));
    EXPECT_EQ("", env.events(fd));

    env.send(fd, packet('S', "ALPHABET") + packet('m', "12"));
    env.s->shown->pending = 'a';
    env.send(fd, packet('G', ""));
    EXPECT_EQ("I000312a", env.events(fd));
    EXPECT_EQ(0, env.s->shown->pending);

    int top = env.connect_client();
    env.send(fd, packet('m', "45") + packet('G', ""));
    EXPECT_EQ("", env.events(fd));
    EXPECT_EQ("", env.events(top));
}

/* 'M' moves the selection to line 1 when the menu has a second line; OK there reports 1. */
TEST(Menu, SelectionMoves)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('M', "One\n<RTwo\nThree"));
    uiconn *c = env.s->shown;
    EXPECT_EQ(MODE_MENU, c->mode);
    EXPECT_EQ(4, c->selection);
    EXPECT_EQ(2, c->menu_lines);
    EXPECT_EQ(1, screen.menu_rows[1].colour);
    env.send(fd, packet('t', "1"));
    EXPECT_EQ(10, c->selection);
    env.send(fd, packet('t', "ffffffff"));           /* past the end: stays on the last line */
    EXPECT_EQ(10, c->selection);
    env.send(fd, packet('M', "Single"));
    EXPECT_EQ(0, c->selection);
}

TEST(Menu, LineDown)
{
    static const std::string run27 = "abcdefghijklmnopqrstuvwxyz0";
    static const struct { std::string text; int from; int to; } cases[] = {
        { "abc", 0, 0 }, { "a\nb", 0, 2 }, { "a\nb", 2, 2 }, { "a\n", 0, 2 }, { "a\n", 2, 2 },
        { run27 + "\nxyz", 0, 28 },                      /* 27 without '\n': 28 on */
        { run27 + "abc", 0, 28 },
        { run27, 0, 0 },                                 /* would pass the end */
        { "x\n" + run27 + "\ny", 2, 30 },
    };
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('T', "x"));
    uiconn *c = env.s->shown;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text + " from " + std::to_string(k.from));
        free(c->screen_text);
        c->screen_text = strdup(k.text.c_str());
        c->selection = k.from;
        EXPECT_EQ(k.to != k.from, line_down(c) == 1);
        EXPECT_EQ(k.to, c->selection);
    }
}
