#include <gtest/gtest.h>

#include <string>

#include "draw/screen.h"
#include "server_fixture.h"

static const char *DIM    = "ioctl 14 17 17 17\n";
static const char *OFF    = "ioctl 14 17 17 17\nioctl 2 0\n";
static const char *BRIGHT = "ioctl 14 171 74 203\nioctl 2 1\nioctl 14 171 74 203\n";

/* The trace from a mark on. */
struct trace_mark {
    server_env &env;
    size_t      at;
    explicit trace_mark(server_env &e) : env(e), at(e.trace().size()) {}
    std::string since() { return env.trace().substr(at); }
};

/* Bright at start; dimmed after 30 s without keys, off 30 s later, and nothing more after.
 * A key brings it back at once and starts the 30 s afresh. */
TEST(Dimming, DimThenOffThenAKeyWakes)
{
    server_env env;
    EXPECT_NE(std::string::npos, env.trace().find(BRIGHT));
    trace_mark m(env);
    app_run_for(29999);
    EXPECT_EQ("", m.since());
    app_run_for(1);
    EXPECT_EQ(DIM, m.since());
    trace_mark m2(env);
    app_run_for(30000);
    EXPECT_EQ(OFF, m2.since());
    trace_mark m3(env);
    app_run_for(120000);
    EXPECT_EQ("", m3.since());

    int fd = env.connect_client();
    env.keys("press 5");
    EXPECT_EQ(BRIGHT, m3.since());
    EXPECT_EQ("K00015", env.events(fd));
    trace_mark m4(env);
    app_run_for(20000);
    env.keys("press 5");                             /* a key before the 30 s restarts them */
    app_run_for(29999);
    EXPECT_EQ(BRIGHT, m4.since());
    app_run_for(1);
    EXPECT_EQ(std::string(BRIGHT) + DIM, m4.since());
}

/* Locked, the panel is dimmed after 30 s and stays dimmed: each expiry dims it again, it never
 * goes off.  Unlocked, it goes on to off. */
TEST(Dimming, LockedStaysDimmed)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('o', "lock"));
    trace_mark m(env);
    app_run_for(90000);
    EXPECT_EQ(std::string(DIM) + DIM + DIM, m.since());
    panel_host_state st;
    panel_host_get_state(&st);
    EXPECT_EQ(1, st.power);
    EXPECT_EQ(17, st.brightness[0]);
    env.send(fd, packet('o', "unlock"));             /* restarts the 30 s, step stays 2 */
    trace_mark m2(env);
    app_run_for(60000);
    EXPECT_EQ(std::string(DIM) + OFF, m2.since());
}

/* "disoff" switches the panel off at once; the next key switches it on again. */
TEST(Dimming, DisoffThenKey)
{
    server_env env;
    int fd = env.connect_client();
    trace_mark m(env);
    env.send(fd, packet('o', "disoff"));
    EXPECT_EQ(OFF, m.since());
    trace_mark m2(env);
    env.keys("press 1");
    EXPECT_EQ(BRIGHT, m2.since());
}

/* The volume bar is drawn again at each redraw while the level is 0 or above; at -1 a redraw
 * leaves it out. */
TEST(VolumeBar, RedrawnWithTheScreen)
{
    server_env env;
    int fd = env.connect_client();
    auto vol_pixel = [] { return screen_fb_pixel(44, 48); };   /* the bar's corner */
    env.send(fd, packet('B', std::string("\x03\x02", 2)));
    EXPECT_EQ(0x644020, vol_pixel());
    env.send(fd, packet('T', "disp\n<MHello\n"));
    EXPECT_EQ(0x644020, vol_pixel());
    env.send(fd, packet('B', std::string("\x03\xff", 2)));
    env.send(fd, packet('T', "disp\n<MHello\n"));
    EXPECT_NE(0x644020, vol_pixel());
}
