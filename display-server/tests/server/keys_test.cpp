#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "draw/screen.h"
#include "server_fixture.h"

static const char *MENU = "<ZPhone Book\n<R<ZCall History\n<ZSettings\n<ZNetwork\n";

/* The whole key map, without and with the function key; codes it does not list give nothing. */
TEST(KeyMap, Codes)
{
    static const struct { int code; int plain; int fcn; } cases[] = {
        { 1, 'B', 'B' },    { 2, 'Y', 'Y' },    { 3, 'h', 'h' },    { 17, 'S', 'S' },
        { 18, 'C', 'C' },   { 19, 'V', 'V' },   { 33, '#', 'R' },   { 34, '0', 'y' },
        { 35, '*', '*' },   { 49, '9', 'p' },   { 50, '8', 'a' },   { 51, '7', 'q' },
        { 65, '6', 'E' },   { 66, '5', 'L' },   { 67, '4', 'M' },   { 81, '3', 's' },
        { 82, '2', 'g' },   { 83, '1', 'G' },   { 97, 'W', 'W' },   { 98, 'w', 'w' },
        { 113, 'r', 'r' },  { 114, 'l', 'l' },  { 115, 'z', 'z' },  { 129, 'b', 'b' },
        { 130, 'Z', 'Z' },  { 131, 0, 0 },      { 145, 'A', 'A' },  { 146, 0xC1, 0xC1 },
        { 0, 0, 0 },        { 4, 0, 0 },        { 99, 0, 0 },       { 147, 0, 0 },
        { 210, 0, 0 },      { 243, 0, 0 },      { 255, 0, 0 },
    };
    server_env env;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        panod_fcn_pressed = 0;
        EXPECT_EQ(c.plain, keycode_nimbrel(env.s, c.code));
        panod_fcn_pressed = 1;
        EXPECT_EQ(c.fcn, keycode_nimbrel(env.s, c.code));
        /* 4, 6 and 3 end the function state; 5 keeps it. */
        bool ends = c.code == 65 || c.code == 67 || c.code == 81;
        EXPECT_EQ(ends ? 0 : 1, panod_fcn_pressed);
    }
    panod_fcn_pressed = 0;
}

/* The newest client gets the keys; once it closes, the older one gets them again. */
TEST(Keys, NewestClientGetsThem)
{
    server_env env;
    int a = env.connect_client();
    env.send(a, packet('T', "disp\n<MIdle\n"));
    int b = env.connect_client();
    env.keys("press 1 press 2");
    EXPECT_EQ("", env.events(a));
    EXPECT_EQ("K00011K00012", env.events(b));
    env.close_client(b);
    env.keys("press 3");
    EXPECT_EQ("K00013", env.events(a));
}

/* Releases that the map knows are keys of their own; the others are dropped. */
TEST(Keys, TapsAndReleases)
{
    server_env env;
    int fd = env.connect_client();
    env.keys("ok clear esc sto 5 W");
    EXPECT_EQ("K0001SK0001AK0001CK0001\xc1K0001BK0001bK0001YK0001ZK00015K0001W", env.events(fd));
}

/* OK on a menu reports the selected line; 'Y' there is a key like any other. */
TEST(Keys, OkOnAMenuChoosesTheLine)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('M', MENU) + packet('t', "1"));
    env.keys("press ok");
    EXPECT_EQ("C00012", env.events(fd));
    env.keys("press sto");
    EXPECT_EQ("K0001Y", env.events(fd));
    env.send(fd, packet('T', "disp\n<MHello\n"));
    env.keys("press ok");
    EXPECT_EQ("K0001S", env.events(fd));
}

/* fcn then '#' gives 'R', sent to the first client even while a newer one is shown. */
TEST(Keys, FunctionKeyThenPoundGoesToTheFirst)
{
    server_env env;
    int first = env.connect_client();
    int top = env.connect_client();
    env.keys("press fcn press #");
    EXPECT_EQ("K0001z", env.events(top));
    EXPECT_EQ("K0001R", env.events(first));
    EXPECT_EQ(1, panod_fcn_pressed);
}

/* The function state lasts 1500 ms after the last fcn press; '3' ends it at once with 's'. */
TEST(Keys, FunctionStateEnds)
{
    server_env env;
    int fd = env.connect_client();
    env.keys("press fcn wait 1000ms press fcn wait 1499ms");
    EXPECT_EQ(1, panod_fcn_pressed);
    env.keys("wait 1ms");
    EXPECT_EQ(0, panod_fcn_pressed);
    env.keys("press 8");
    EXPECT_EQ("K0001zK0001zK00018", env.events(fd));

    env.keys("press fcn press 3 press 3");
    EXPECT_EQ("K0001zK0001sK00013", env.events(fd));
    EXPECT_EQ(0, panod_fcn_pressed);
    env.keys("press fcn press 5 press 5");                   /* 'L' keeps the state */
    EXPECT_EQ("K0001zK0001LK0001L", env.events(fd));
}

/* Without a client the keys are read and dropped: the panel still wakes, but neither the
 * function key nor the reset key has any effect. */
TEST(Keys, NoClientDropsKeys)
{
    server_env env;
    app_run_for(30000);
    panel_host_state st;
    panel_host_get_state(&st);
    ASSERT_EQ(17, st.brightness[0]);
    env.keys("press fcn press reset");
    panel_host_get_state(&st);
    EXPECT_EQ(171, st.brightness[0]);
    EXPECT_EQ(0, panod_fcn_pressed);
    EXPECT_EQ(0, panod_reset_pressed_at);
}

/* The reset key held 10 s is not enough; 11 s starts the factory reset.  A release whose
 * press went unseen (no client then) measures from nothing and resets nothing. */
TEST(Keys, ResetKeyHold)
{
    server_env env;
    int fd = env.connect_client();
    env.keys("hold reset 10s");
    EXPECT_EQ(0, env.s->resetting);
    EXPECT_EQ("K0001h", env.events(fd));

    env.close_client(fd);
    env.keys("press reset wait 20s");
    fd = env.connect_client();
    env.keys("release reset");
    EXPECT_EQ(0, env.s->resetting);

    env.keys("hold reset 11s");
    EXPECT_EQ(1, env.s->resetting);
    EXPECT_EQ("K0001h", env.events(fd));
}
