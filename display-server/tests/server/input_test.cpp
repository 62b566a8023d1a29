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

/* ---- typing digits ----------------------------------------------------------------------- */

/* Each digit is reported as it is typed; '#' sends the digits instead of itself, and on an empty
 * input it is only a key. */
TEST(Dtmf, DigitsThenPound)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT));
    env.keys("press 1 press 2 press 3");
    EXPECT_STREQ("123", screen.disp_rows[1].text);
    env.keys("press #");
    EXPECT_EQ("K00011K00012K00013I0003123", env.events(fd));
    EXPECT_EQ(0, env.s->shown->input_len);
    env.keys("press #");
    EXPECT_EQ("K0001#", env.events(fd));
}

/* OK and 'Y' take the input; with nothing typed they are keys. */
TEST(Dtmf, OkAndStoTakeTheInput)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT));
    env.keys("press ok press 4 press ok press sto press 5 press sto");
    EXPECT_EQ("K0001SK00014I00014K0001YK00015I00015", env.events(fd));
}

/* The 33rd digit is not stored, but it is still reported. */
TEST(Dtmf, ThirtyTwoDigitsAtMost)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT));
    std::string script, want;
    for (int i = 0; i < 33; i++) {
        script += "press 7 ";
        want += "K00017";
    }
    env.keys(script);
    EXPECT_EQ(32, env.s->shown->input_len);
    env.keys("press #");
    EXPECT_EQ(want + "I0032" + std::string(32, '7'), env.events(fd));
}

/* The masked screens show an 'X' for every digit. */
TEST(Dtmf, MaskedShowsX)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('P', PROMPT));
    env.keys("press 9 press 0 press *");
    EXPECT_STREQ("XXX", env.s->shown->shown_input);
    EXPECT_STREQ("XXX", screen.disp_rows[1].text);
    env.keys("press ok");
    EXPECT_EQ("K00019K00010K0001*I000390*", env.events(fd));
}

/* After a send the input starts again but the shown input keeps what it showed; sending again
 * and again on the same screen fills it, and then digits are no longer entered (still
 * reported) instead of running past it. */
TEST(Dtmf, RepeatedSendsStayInsideTheShownInput)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT));
    uiconn *c = env.s->shown;
    std::string digits;
    for (int i = 0; i < 32; i++)
        digits += "press 1 ";
    for (int send = 0; send < 5; send++)
        env.keys(digits + "press #");
    EXPECT_EQ(c->shown_input_size - 1, strlen(c->shown_input));
    std::string ev = env.events(fd);
    /* 21 bytes of prompt: 149 shown, 148 characters; the fifth send got the 20 that fitted. */
    EXPECT_NE(std::string::npos, ev.rfind("I0020" + std::string(20, '1')));
    env.keys("press 1 press #");
    EXPECT_EQ("K00011K0001#", env.events(fd));
}

/* ---- multi-tap letters ------------------------------------------------------------------- */

TEST(Multitap, RowHelpers)
{
    static const struct { int key, pending, same, next; } cases[] = {
        { '2', 0, 0, '2' },    { '2', '2', 1, 'a' },  { '2', 'a', 1, 'b' },  { '2', 'C', 1, '2' },
        { '3', 'a', 0, 'b' },  { '1', '1', 1, '1' },  { '0', '0', 1, '+' },  { '0', '-', 1, '0' },
        { '7', 'S', 1, '7' },  { '9', 'z', 1, 'W' },  { '#', '&', 1, '#' },  { '*', ' ', 1, '*' },
        { '*', '?', 1, ':' },  { 'B', 'a', 0, 'b' },  { 'B', 0, 0, 'B' },    { 't', 't', 1, 'u' },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, (char)c.key) + " after " + std::string(1, (char)c.pending));
        EXPECT_EQ(c.same, same_key(c.key, c.pending));
        EXPECT_EQ(c.next, get_next_char(c.key, c.pending));
    }
}

/* Pressing '2' n times within a second each leaves this letter pending. */
TEST(Multitap, PressesCycleTheRow)
{
    static const struct { int presses; char pending; } cases[] = {
        { 1, '2' }, { 2, 'a' }, { 4, 'c' }, { 5, 'A' }, { 7, 'C' }, { 8, '2' }, { 9, 'a' },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.presses);
        server_env env;
        int fd = env.connect_client();
        env.send(fd, packet('i', PROMPT) + packet('S', "ALPHABET"));
        std::string script;
        for (int i = 0; i < c.presses; i++)
            script += "press 2 wait 900ms ";
        env.keys(script);
        EXPECT_EQ(c.pending, env.s->shown->pending);
        EXPECT_EQ(0, env.s->shown->input_len);
        EXPECT_EQ(std::string(1, c.pending), env.s->shown->shown_input);
    }
}

/* '2', '2', then '3' enters "a" and leaves '3' pending; a second later "a3" is entered. */
TEST(Multitap, AnotherKeyOrASecondEnters)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT) + packet('S', "ALPHABET"));
    uiconn *c = env.s->shown;
    env.keys("press 2 press 2 press 3");
    EXPECT_EQ(1, c->input_len);
    EXPECT_EQ('a', c->input_text[0]);
    EXPECT_EQ('3', c->pending);
    EXPECT_STREQ("a3", screen.disp_rows[1].text);
    env.keys("wait 999ms");
    EXPECT_EQ('3', c->pending);
    env.keys("wait 1ms");
    EXPECT_EQ(0, c->pending);
    EXPECT_EQ(2, c->input_len);
    env.keys("press ok");
    EXPECT_EQ("K00012K00012K00013I0002a3", env.events(fd));
}

/* 'C' takes back the pending letter only; with none pending, the last one entered.  A letter
 * pending with nothing before it is taken back as well, not entered a second later. */
TEST(Multitap, ClearTakesBackThePendingLetter)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT) + packet('S', "ALPHABET"));
    uiconn *c = env.s->shown;
    env.keys("press 4 press 5 press 5 press clear");
    EXPECT_EQ(0, c->pending);
    EXPECT_EQ(1, c->input_len);
    EXPECT_STREQ("4", c->shown_input);
    env.keys("press clear");
    EXPECT_EQ(0, c->input_len);
    EXPECT_STREQ("", c->shown_input);
    env.keys("press 6 press clear wait 2s");
    EXPECT_EQ(0, c->input_len);
    EXPECT_STREQ("", c->shown_input);
    env.keys("press clear");                        /* nothing left: still reported */
    EXPECT_EQ("K00014K00015K00015K0001CK0001CK00016K0001CK0001C", env.events(fd));
}

/* In a masked screen a letter shows as itself while pending and as 'X' once entered; 'B'
 * enters the pending letter and is not entered itself. */
TEST(Multitap, MaskedAndEscape)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('p', PROMPT) + packet('S', "ALPHABET"));
    uiconn *c = env.s->shown;
    env.keys("press 8 press 8");
    EXPECT_STREQ("t", c->shown_input);
    env.keys("press esc");
    EXPECT_STREQ("X", c->shown_input);
    EXPECT_EQ(1, c->input_len);
    EXPECT_EQ(0, c->pending);
    env.keys("press ok");
    EXPECT_EQ("K00018K00018K0001BI0001t", env.events(fd));
}

/* Letters stop being taken once 48 have been entered since the last send. */
TEST(Multitap, FortyEightLettersAtMost)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('i', PROMPT) + packet('S', "ALPHABET"));
    std::string script;
    for (int i = 0; i < 30; i++)
        script += "press 2 press 3 ";
    env.keys(script + "wait 1s");
    /* The 49th key entered the 48th letter and stayed pending; later keys changed nothing. */
    EXPECT_EQ(49, env.s->shown->input_len);
    env.keys("press ok");
    std::string ev = env.events(fd);
    EXPECT_NE(std::string::npos, ev.find("I0049"));
}
