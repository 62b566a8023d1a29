#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "draw/screen.h"
#include "evloop/evloop.h"
#include "panel/panel.h"
#include "server_fixture.h"

/* "disp\n<MHello\n" in block glyphs: 60 x 22 large, centred under the title bar. */
static const char *HELLO = "50..109 59..80 1320";

TEST(Framing, EmptyPayloadIsAScreen)
{
    server_env env;
    int fd = env.connect_client();
    unsigned before = env.frames();
    env.send(fd, "T0000");
    ASSERT_NE(nullptr, env.s->shown);
    EXPECT_EQ(MODE_TEXT, env.s->shown->mode);
    EXPECT_STREQ("", env.s->shown->screen_text);
    EXPECT_EQ(before + 1, env.frames());            /* redrawn and pushed, drawing nothing */
    EXPECT_EQ("none", black_box());
}

/* An unknown type is read whole and dropped, so the next packet is found. */
TEST(Framing, UnknownTypeKeepsTheStreamInStep)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, "R0003abc" + packet('T', "disp\n<MHello\n") + "x0000" + packet('Q', "12345"));
    ASSERT_NE(nullptr, env.s->shown);
    EXPECT_STREQ("disp\n<MHello\n", env.s->shown->screen_text);
    EXPECT_EQ(HELLO, black_box());
}

/* A length that is not four digits, or a stream that ends inside a packet, leaves no way to
 * find the next packet: the connection is closed. */
TEST(Framing, BrokenPacketsCloseTheConnection)
{
    static const struct { const char *bytes; bool cut; } cases[] = {
        { "T00x5hello", false }, { "T-001", false }, { "T 005hello", false },
        { "T00", true }, { "T0005hel", true },      /* the client stops sending inside a packet */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        server_env env;
        int fd = env.connect_client();
        ASSERT_EQ((ssize_t)strlen(c.bytes), write(fd, c.bytes, strlen(c.bytes)));
        if (c.cut)
            shutdown(fd, SHUT_WR);                  /* before the server reads: it waits for more */
        app_run_for(0);
        EXPECT_EQ(nullptr, env.s->shown);
        close(fd);
    }
}

/* The server's end of a client's socket never blocks: a read that finds nothing waits for the
 * loop, not for the client. */
static bool nonblocking(const uiconn *c)
{
    return c && (fcntl(c->fd, F_GETFL) & O_NONBLOCK);
}

/* A client may write a packet in pieces, and several packets in one write: each is run once it
 * is whole, wherever the writes fall.  The unknown packet first is dropped; the three screens
 * after it each push a frame. */
TEST(Framing, PacketsInPiecesAndTogether)
{
    const std::string hello = packet('T', "disp\n<MHello\n");
    const std::string menu = packet('M', "One");
    static const size_t steps[] = { 1, 2, 3, 4, 5, 7, 64 };
    for (size_t step : steps) {
        SCOPED_TRACE(step);
        server_env env;
        int fd = env.connect_client();
        ASSERT_TRUE(nonblocking(env.s->shown));
        const std::string bytes = "x0003abc" + hello + menu + hello;
        const unsigned frames = env.frames();
        std::vector<std::string> seen;
        for (size_t at = 0; at < bytes.size(); at += step) {
            env.send(fd, bytes.substr(at, step));
            ASSERT_NE(nullptr, env.s->shown);
            const char *t = env.s->shown->screen_text;
            if (t && (seen.empty() || seen.back() != t))
                seen.push_back(t);
        }
        if (step < menu.size()) {                    /* each screen seen on its own */
            EXPECT_EQ((std::vector<std::string>{ "disp\n<MHello\n", "One", "disp\n<MHello\n" }),
                      seen);
        }
        EXPECT_EQ(frames + 3, env.frames());
        EXPECT_STREQ("disp\n<MHello\n", env.s->shown->screen_text);
        EXPECT_EQ(HELLO, black_box());
    }
}

/* A packet that stays unfinished closes its connection once it has waited
 * PANOD_PACKET_WAIT_MS from its first byte, however the rest trickles in; meanwhile the other
 * clients are served.  Between packets a client may stay silent as long as it likes. */
TEST(Framing, UnfinishedPacketClosesTheConnectionInTime)
{
    server_env env;
    int quiet = env.connect_client();
    app_run_for(10 * PANOD_PACKET_WAIT_MS);          /* silent between packets: kept */
    ASSERT_NE(nullptr, env.s->shown);
    uiconn *stalled = env.s->shown;
    ASSERT_TRUE(nonblocking(stalled));
    env.send(quiet, "T00");
    int other = env.connect_client();
    env.send(other, packet('T', "disp\n<MHello\n"));
    EXPECT_EQ(HELLO, black_box());
    app_run_for(PANOD_PACKET_WAIT_MS / 2);
    env.send(quiet, "14disp");                       /* more bytes do not buy more time */
    app_run_for(PANOD_PACKET_WAIT_MS / 2 - 1);
    ASSERT_EQ(stalled, env.s->shown->next);
    app_run_for(1);
    EXPECT_EQ(nullptr, env.s->shown->next);
    char b;
    EXPECT_EQ(0, recv(quiet, &b, 1, MSG_DONTWAIT));  /* closed by the server */

    /* The next packet gets its own time. */
    env.send(other, "T0013disp");
    app_run_for(PANOD_PACKET_WAIT_MS - 1);
    env.send(other, "\n<MHello\n");
    app_run_for(PANOD_PACKET_WAIT_MS);
    ASSERT_NE(nullptr, env.s->shown);
    EXPECT_STREQ("disp\n<MHello\n", env.s->shown->screen_text);
    close(quiet);
}

/* A client that does not read its events holds up nobody: its socket takes what it can, the rest
 * waits in its queue, another client is served meanwhile, and the slow one gets every event,
 * whole and in order, once it reads. */
TEST(Framing, ClientThatDoesNotReadHoldsUpNobody)
{
    server_env env;
    int slow = env.connect_client();
    uiconn *c = env.s->shown;
    ASSERT_TRUE(nonblocking(c));
    std::string want;
    for (int i = 0; i < 200; i++) {                  /* far more than the socket holds */
        const std::string text(3000, (char)('a' + i % 26));
        ASSERT_EQ(0, uiconn_send(c, 'C', text.c_str()));
        want += packet('C', text);
    }
    app_run_for(0);
    int other = env.connect_client();
    env.send(other, packet('T', "disp\n<MHello\n"));
    EXPECT_EQ(HELLO, black_box());
    env.close_client(other);
    EXPECT_TRUE(want == env.events(slow));
    close(slow);
}

TEST(FillPacket, Limits)
{
    char out[PANOD_PACKET_MAX];
    EXPECT_EQ(6, fill_packet('C', "2", out));
    EXPECT_EQ(0, memcmp(out, "C00012", 6));
    std::string longest(PANOD_TEXT_MAX, 'a');
    EXPECT_EQ((int)(5 + PANOD_TEXT_MAX), fill_packet('I', longest.c_str(), out));
    EXPECT_EQ(0, memcmp(out, "I4089", 5));
    EXPECT_EQ(-1, fill_packet('I', (longest + "a").c_str(), out));
    EXPECT_EQ(5, fill_packet('K', "", out));
}

/* Events are written in the order they were queued, one packet per writable turn, and the
 * socket is read again once the queue is empty. */
TEST(Events, QueuedInOrderThenReadingResumes)
{
    server_env env;
    int fd = env.connect_client();
    uiconn *c = env.s->shown;
    EXPECT_EQ(0, uiconn_send(c, 'K', "1"));
    EXPECT_EQ(0, uiconn_send(c, 'C', "2"));
    EXPECT_EQ(-1, uiconn_send(c, 'I', std::string(4090, 'x').c_str()));
    EXPECT_EQ("K00011C00012", env.events(fd));
    env.send(fd, packet('T', "disp\n<MHello\n"));
    EXPECT_EQ(HELLO, black_box());
}

TEST(Commands, InputMethodWords)
{
    static const struct { const char *word; int32_t method; } cases[] = {
        { "ALPHABET", INPUT_ALPHABET }, { "alphabet", INPUT_DTMF }, { "DTMF", INPUT_DTMF },
        { "ALPHA", INPUT_DTMF }, { "", INPUT_DTMF },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        server_env env;
        int fd = env.connect_client();
        env.send(fd, packet('i', "disp\n<MNumber\n<i1\n<M\n") + packet('S', c.word));
        EXPECT_EQ(c.method, env.s->shown->method);
    }
}

TEST(Commands, PanelWords)
{
    server_env env;
    int fd = env.connect_client();
    env.send(fd, packet('o', "LOCK"));
    EXPECT_EQ(1, screen.locked);
    env.send(fd, packet('o', "Unlock"));
    EXPECT_EQ(0, screen.locked);
    env.send(fd, packet('o', "lockk"));
    EXPECT_EQ(0, screen.locked);

    panel_host_state st;
    env.send(fd, packet('o', "DisOff"));
    panel_host_get_state(&st);
    EXPECT_EQ(0, st.power);
    EXPECT_EQ(17, st.brightness[0]);
    env.send(fd, packet('o', "dison"));
    panel_host_get_state(&st);
    EXPECT_EQ(1, st.power);
    EXPECT_EQ(171, st.brightness[0]);
}

/* The icon command pushes a frame; a volume level below 0 ends the bar at later redraws. */
TEST(Commands, StatusIconsPush)
{
    server_env env;
    int fd = env.connect_client();
    unsigned before = env.frames();
    env.send(fd, packet('B', std::string("\x03\x02", 2)));
    EXPECT_EQ(before + 1, env.frames());
    EXPECT_EQ(2, screen.vol_level);
    env.send(fd, packet('B', std::string("\x03\xff", 2)));
    EXPECT_EQ(-1, screen.vol_level);
    env.send(fd, packet('B', "\x03"));               /* too short: nothing */
    EXPECT_EQ(before + 2, env.frames());
    env.send(fd, packet('W', ""));                   /* the wallpaper is not pushed */
    EXPECT_EQ(before + 2, env.frames());
}
