#include <gtest/gtest.h>

#include <cstring>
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
