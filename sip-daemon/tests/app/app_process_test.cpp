/* The real voxua binary in a private device root: start-up, its lines, its loop, its stop, and
 * the start-up failures that keep it waiting or end it. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app_fixture.h"
#include "common/voxua_rig.h"
#include "testing/mgw_peer.h"

PROCESS_TESTS(VoxuaProcess);

namespace {

struct VoxuaProcess : VoxuaLines {
    void start_peer(int lines) { start_lines(lines); }
};

TEST_F(VoxuaProcess, StartsWithItsLinesRunsAndStopsCleanly)
{
    start_peer(2);
    int port = app_free_udp_port();
    start_voxua({ "-s", "127.0.0.1:5070", "-u", "1001", "-l", "desk", "-p", "Zq8secretPw", "-n",
                  "Desk One", "--lport", std::to_string(port) });
    ASSERT_TRUE(app_wait_output(&daemon, "Display = Desk One", PROC_WAIT_MS)) << out();
    std::string log = out();
    EXPECT_NE(std::string::npos, log.find("line 1: UI /tmp/.vopui0, gateway /tmp/mg0")) << log;
    EXPECT_NE(std::string::npos, log.find("line 2: UI /tmp/.vopui1, gateway /tmp/mg1")) << log;
    EXPECT_NE(std::string::npos, log.find("Server =127.0.0.1:5070")) << log;
    EXPECT_NE(std::string::npos, log.find("Dial Digits =1001")) << log;
    EXPECT_NE(std::string::npos, log.find("User Name = desk")) << log;
    EXPECT_EQ(std::string::npos, log.find("Zq8secretPw")) << log;   /* never the password */

    /* Each line connects to the stand-in gateway and asks for its description. */
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
        size_t requests = 0;
        for (auto &j : l)
            requests += j.is("request");
        return requests >= 2;
    }, PROC_WAIT_MS)) << proc_output(&gateway.proc) << out();

    /* The loop polls the SIP socket: a datagram sent to it is read (and, being no SIP, dropped). */
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(7, sendto(s, "OPTIONS", 7, 0, (sockaddr *)&to, sizeof to));
    close(s);
    EXPECT_TRUE(app_wait_output(&daemon, "recv 7 bytes from:127.0.0.1:", PROC_WAIT_MS)) << out();

    EXPECT_EQ(0, proc_stop(&daemon));                     /* SIGTERM: an orderly exit */
    EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
    EXPECT_EQ(0, proc_stop(&peer));
    EXPECT_EQ(0, mgw_peer_stop(&gateway)) << proc_output(&gateway.proc);
}

TEST_F(VoxuaProcess, UnresolvableServerIsTriedAgainEveryTwoSeconds)
{
    start_peer(1);
    start_voxua({ "-s", std::string(64, 'a') + ".invalid", "-u", "1001", "--lport",
                  std::to_string(app_free_udp_port()) });
    ASSERT_TRUE(app_wait_output(&daemon, "set addr error!", PROC_WAIT_MS, 2)) << out();
    EXPECT_LE(app_count_output(&daemon, "set addr error!"), 3);   /* waits between tries */
    EXPECT_EQ(std::string::npos, out().find("Display = ")) << out();
    EXPECT_EQ(0, proc_stop(&daemon));                     /* a stop cuts the wait short */
    EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
}

TEST_F(VoxuaProcess, NoLineEndsTheProcess)
{
    start_voxua({ "-s", "127.0.0.1:5070", "-u", "1001" });    /* no gateway or UI socket */
    EXPECT_EQ(255, proc_wait_exit(&daemon, PROC_WAIT_MS)) << out();
    EXPECT_NE(std::string::npos, out().find("line create error, no line created!")) << out();
}

TEST_F(VoxuaProcess, ConfigurationErrorLeavesItWaiting)
{
    start_peer(1);
    start_voxua({ "-u", "1001" });                         /* no server */
    ASSERT_TRUE(app_wait_output(&daemon, "App init error!", PROC_WAIT_MS)) << out();
    EXPECT_NE(std::string::npos, out().find("server not set!")) << out();
    EXPECT_EQ(-1, proc_wait_exit(&daemon, 300));           /* still there, idle */
    EXPECT_EQ(0, proc_stop(&daemon));
    EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
}

/*
 * A scripted relay: it takes the greeting and the request of each connection and answers the
 * request with `rep`.  Its REP is what the relay client keeps as its last error, so a REP of
 * 110 reads as a connection time-out, which must move the selection on to the next entry.
 */
struct refusing_relay {
    int              listener = -1;
    int              port = 0;
    unsigned char    rep;
    std::atomic<int> connections{ 0 };
    std::atomic<bool> done{ false };
    std::thread      worker;

    explicit refusing_relay(unsigned char r) : rep(r)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr *)&a, sizeof a);
        listen(listener, 8);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~refusing_relay()
    {
        done = true;
        worker.join();
        close(listener);
    }
    static bool read_n(int fd, unsigned char *p, size_t n)
    {
        for (size_t got = 0; got < n;) {
            pollfd pfd{ fd, POLLIN, 0 };
            if (poll(&pfd, 1, PROC_WAIT_MS) != 1)
                return false;
            ssize_t r = read(fd, p + got, n - got);
            if (r <= 0)
                return false;
            got += (size_t)r;
        }
        return true;
    }
    void serve()
    {
        while (!done) {
            pollfd pfd{ listener, POLLIN, 0 };
            if (poll(&pfd, 1, 100) != 1)
                continue;
            int c = accept(listener, nullptr, nullptr);
            if (c < 0)
                continue;
            connections++;
            unsigned char buf[64];
            if (read_n(c, buf, 2) && read_n(c, buf + 2, buf[1])) {
                unsigned char choice[2] = { 5, 0 };            /* no authentication */
                (void)!write(c, choice, 2);
                if (read_n(c, buf, 10)) {
                    unsigned char reply[10] = { 5, rep, 0, 1 };
                    (void)!write(c, reply, 10);
                }
            }
            close(c);
        }
    }
};

TEST_F(VoxuaProcess, RelayListWithoutARelayThatBinds)
{
    refusing_relay timing_out(110), refusing(1);
    std::string list = "127.0.0.1:" + std::to_string(timing_out.port) + ",127.0.0.1:" +
                       std::to_string(refusing.port);
    start_voxua({ "-s", "127.0.0.1:5070", "-u", "1001", "--relay-server", list, "--relay-user", "u",
                  "--relay-passwd", "p" });
    EXPECT_EQ(255, proc_wait_exit(&daemon, PROC_WAIT_MS)) << out();
    EXPECT_NE(std::string::npos, out().find("cannot bind relay socket!")) << out();
    EXPECT_EQ(1, timing_out.connections.load());          /* a time-out moves on at once */
    EXPECT_EQ(5, refusing.connections.load());            /* five tries per entry */
}

}  // namespace
