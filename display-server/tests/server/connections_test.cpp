#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "draw/screen.h"
#include "evloop/evloop.h"
#include "server_fixture.h"

/* Block-glyph boxes of the screens below. */
static const char *ONE_BIG = "62..97 59..80 792";         /* 3 large characters */
static const char *TWO_BIG = "68..91 59..80 528";         /* 2 large characters */
static const char *MENU_ONE = "71..88 78..88 198";        /* one small menu row of 3 */

TEST(Connections, NewestShownOlderRedrawnWhenItCloses)
{
    server_env env;
    int a = env.connect_client();
    env.send(a, packet('T', "disp\n<MAAA\n"));
    EXPECT_EQ(ONE_BIG, black_box());

    int b = env.connect_client();
    EXPECT_EQ(env.s->shown->next, env.s->first);
    EXPECT_EQ(ONE_BIG, black_box());                /* a new client shows nothing until it draws */
    env.send(b, packet('T', "disp\n<MBB\n"));
    EXPECT_EQ(TWO_BIG, black_box());

    /* The hidden client's screen changes, the panel does not. */
    unsigned frames = env.frames();
    std::vector<uint8_t> before(screen.fb, screen.fb + sizeof screen.fb);
    env.send(a, packet('T', "disp\n<MA\n"));
    env.send(a, packet('i', "disp\n<MA\n<i1\n<M\n"));
    EXPECT_EQ(frames, env.frames());
    EXPECT_EQ(0, memcmp(before.data(), screen.fb, before.size()));
    EXPECT_EQ(MODE_INPUT, env.s->shown->next->mode);

    env.close_client(b);
    EXPECT_EQ(frames + 1, env.frames());
    EXPECT_EQ("74..85 59..80 264", black_box());    /* the older client's latest screen: "A" */
    EXPECT_EQ(env.s->shown, env.s->first);
    env.close_client(a);
    EXPECT_EQ(nullptr, env.s->shown);
    EXPECT_EQ(nullptr, env.s->first);
}

/* A menu comes back as a menu when the client above it closes; drawn as markup it would draw
 * nothing and the closed client's screen would stay up. */
TEST(Connections, MenuRedrawnWhenNewerCloses)
{
    server_env env;
    int a = env.connect_client();
    env.send(a, packet('M', "One"));                 /* one line: drawn by the redraw */
    EXPECT_EQ(MENU_ONE, black_box());
    int b = env.connect_client();
    env.send(b, packet('T', "disp\n<MBB\n"));
    EXPECT_EQ(TWO_BIG, black_box());
    env.close_client(b);
    EXPECT_EQ(MENU_ONE, black_box());
}

/* A client's screen never stays up once it has closed: when the client it uncovers has no screen
 * yet, or a text that draws nothing, the panel goes back to its picture and the title bar.  What
 * the uncovered client does draw is drawn over the same clean panel, laid out as it was before
 * the other came, so no strip of the closed client stays below it either. */
TEST(Connections, ClosedClientsScreenLeavesThePanel)
{
    static const struct { const char *name; std::string older; bool draws; } cases[] = {
        { "no screen yet",    "",                                    false },
        { "a plain text",     packet('T', "Secret 1234"),            false },
        { "an empty text",    packet('T', ""),                       false },
        { "markup, no rows",  packet('T', "disp\n"),                 false },
        { "a text screen",    packet('T', "disp\n<MAAA\n"),          true },
        { "an input prompt",  packet('i', "disp\n<MAAA\n<i1\n<M\n"), true },
        { "a full screen",    packet('w', "disp\n<MAAA\n"),          true },
        { "a menu",           packet('M', "One"),                    true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_env env;
        int a = env.connect_client();
        if (!c.older.empty())
            env.send(a, c.older);
        const std::string before = black_box();
        EXPECT_EQ(!c.draws, before == "none") << before;
        int b = env.connect_client();
        env.send(b, packet('T', "disp\n<MSecret 1234\n\nnotify\n<S1234\n"));
        ASSERT_NE(before, black_box());
        unsigned frames = env.frames();
        env.close_client(b);
        EXPECT_EQ(frames + 1, env.frames());
        EXPECT_EQ(before, black_box());
        close(a);
    }
}

/* No more than PANOD_CONN_MAX clients at once: a newcomer beyond them is closed as it comes, and
 * the others go on as before. */
TEST(Connections, NewcomersBeyondTheBoundAreClosed)
{
    server_env env;
    std::vector<int> fds;
    for (int i = 0; i < PANOD_CONN_MAX; i++)
        fds.push_back(env.connect_client());
    uiconn *newest = env.s->shown;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        int extra = env.connect_client();
        char b;
        EXPECT_EQ(0, recv(extra, &b, 1, MSG_DONTWAIT));   /* end of stream: closed */
        EXPECT_EQ(newest, env.s->shown);
        close(extra);
    }
    int n = 0;
    for (uiconn *c = env.s->shown; c; c = c->next)
        n++;
    EXPECT_EQ(PANOD_CONN_MAX, n);
    env.send(fds.back(), packet('T', "disp\n<MBB\n"));
    EXPECT_EQ(TWO_BIG, black_box());

    env.close_client(fds.back());                    /* room again: the next one is served */
    fds.pop_back();
    int again = env.connect_client();
    ASSERT_NE(nullptr, env.s->shown);
    EXPECT_EQ(nullptr, env.s->shown->screen_text);   /* the newcomer, shown with no screen yet */
    env.send(again, packet('T', "disp\n<MAAA\n"));
    EXPECT_EQ(ONE_BIG, black_box());
    for (int fd : fds)
        close(fd);
    close(again);
}

/* When the first client goes while others stay, 'R' keys go to the oldest one left. */
TEST(Connections, FirstPassesToTheOldestLeft)
{
    server_env env;
    int a = env.connect_client();
    uiconn *first = env.s->first;
    int b = env.connect_client();
    int c = env.connect_client();
    uiconn *cb = env.s->shown->next;
    EXPECT_EQ(first, env.s->first);
    env.close_client(a);
    EXPECT_EQ(cb, env.s->first);
    env.close_client(c);
    EXPECT_EQ(cb, env.s->shown);
    env.close_client(b);
}

/* Without a keypad the server still starts its timers and serves clients: an accept stops the
 * multi-tap timer, a close redraws. */
TEST(Connections, ServesWithoutKeypad)
{
    server_env env("open");
    EXPECT_EQ(-1, env.init_rc);
    EXPECT_NE(nullptr, env.s->multitap_timer);
    EXPECT_NE(nullptr, env.s->fcn_timer);
    EXPECT_NE(nullptr, screen.dim_timer);
    int a = env.connect_client();
    int b = env.connect_client();
    env.send(b, packet('T', "disp\n<MBB\n"));
    EXPECT_EQ(TWO_BIG, black_box());
    env.close_client(b);
    env.close_client(a);
}
