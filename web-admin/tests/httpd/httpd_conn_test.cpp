/*
 * Connections gathered side by side, on the fake clock: a silent client's head ends after the
 * read wait, a client that never completes its request is closed at the request time-out, a
 * newcomer pushes out the idlest connection, and none of them keeps a complete request waiting.
 */
#include "httpd_fixture.h"

#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/ptime.h"

/* 1 when the server closed fd, 0 when it is still open (nothing to read yet). */
static int closed_by_server(int fd)
{
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 ? 1 : n < 0 && errno == EAGAIN ? 0 : -1;
}

TEST_F(HttpdTest, SilenceEndsAHeadAfterTheReadWait)
{
    static const struct { const char *sent; const char *path; } cases[] = {
        { "",                          "" },      /* nothing: no answer, as before */
        { "GET /x HTTP/1.0\r\nHost: h", "/x" },   /* the partial line is not used */
        { "GET /y HTTP/1.0\r\n",        "/y" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        int fd = connect_to();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, c.sent));
        EXPECT_EQ(0, get_now());
        ptime_fake_advance_ms(HTTPD_READ_WAIT_S * 1000 - 1);
        EXPECT_EQ(0, get_now());
        ptime_fake_advance_ms(1);
        ASSERT_EQ(1, get_now());
        EXPECT_EQ(0, httpdReadRequest(server));
        EXPECT_STREQ(c.path, server->request.requestPath);
        httpdEndRequest(server);
        close(fd);
    }
}

TEST_F(HttpdTest, RequestNotCompleteInTimeIsClosed)
{
    const std::string head = "GET / HTTP/1.0\r\nHost: phone\r\n\r\n";
    for (int setting : { 0, 4000 }) {
        SCOPED_TRACE(setting);
        httpdSetTimeouts(server, setting, 0);
        int limit = setting ? setting : HTTPD_REQUEST_TIMEOUT_MS;
        int fd = connect_to();
        ASSERT_GE(fd, 0);
        /* One byte every two seconds: never silent for the read wait, never complete. */
        int elapsed = 0;
        for (size_t i = 0; elapsed < limit; i++, elapsed += 2000) {
            EXPECT_EQ(0, closed_by_server(fd)) << elapsed;
            ASSERT_TRUE(send_all(fd, head.substr(i, 1)));
            EXPECT_EQ(0, get_now());
            ptime_fake_advance_ms(2000);
        }
        EXPECT_EQ(0, get_now());
        EXPECT_EQ(1, closed_by_server(fd));
        refresh_logs();
        EXPECT_NE(std::string::npos,
                  error_text.find("[client 127.0.0.1] Request not complete within " +
                                  std::to_string(limit) + " ms; connection closed\n"))
            << error_text;
        close(fd);
    }
}

TEST_F(HttpdTest, CompleteRequestIsNotHeldBySlowOnes)
{
    int silent = connect_to(), dripping = connect_to();
    ASSERT_TRUE(send_all(dripping, "GE"));
    EXPECT_EQ(0, get_now());
    ptime_fake_advance_ms(1000);
    ASSERT_EQ(0, read_only(get_request("/ready")));
    EXPECT_STREQ("/ready", server->request.requestPath);
    end();
    EXPECT_EQ(0, closed_by_server(silent));
    EXPECT_EQ(0, closed_by_server(dripping));

    /* The dripping one completes later and is served; the silent one after its read wait. */
    ASSERT_TRUE(send_all(dripping, "T /late HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(1, get_now());
    EXPECT_EQ(0, httpdReadRequest(server));
    EXPECT_STREQ("/late", server->request.requestPath);
    httpdEndRequest(server);
    ptime_fake_advance_ms(2000);
    ASSERT_EQ(1, get_now());
    EXPECT_EQ(0, httpdReadRequest(server));
    EXPECT_STREQ("", server->request.requestPath);
    httpdEndRequest(server);
    close(silent);
    close(dripping);
}

TEST_F(HttpdTest, NewcomersPushOutTheIdlestConnections)
{
    constexpr int IDLE = HTTPD_PENDING_MAX + 8;
    std::vector<int> idle;
    for (int i = 0; i < IDLE; i++) {
        idle.push_back(connect_to());
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_EQ(0, read_only(get_request("/served")));
    EXPECT_STREQ("/served", server->request.requestPath);
    end();
    /* 40 idle ones and the newcomer for 32 places: the 9 oldest idle ones made room. */
    for (int i = 0; i < IDLE; i++)
        EXPECT_EQ(i < IDLE + 1 - HTTPD_PENDING_MAX ? 1 : 0, closed_by_server(idle[i])) << i;
    for (int fd : idle)
        close(fd);
}

TEST_F(HttpdTest, StopEndsTheWait)
{
    std::thread stopper([this] {
        usleep(50000);                         /* the real clock: the wait is a real poll */
        httpdStop(server);
    });
    errno = 0;
    EXPECT_EQ(-1, httpdGetConnection(server, nullptr));
    EXPECT_EQ(EINTR, errno);
    stopper.join();
    EXPECT_EQ(-1, get_now());                  /* and stays stopped */
}

TEST_F(HttpdTest, StalledWriteEndsTheConnection)
{
    std::string data(1 << 20, 'd');
    put_file("files/big.bin", data);
    httpdAddWildcardContent(server, "/files", nullptr, "files");
    httpdSetTimeouts(server, 0, 200);
    client = connect_to();
    int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(send_all(client, get_request("/files/big.bin")));
    ASSERT_EQ(1, get_now());
    setsockopt(server->clientFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(0, httpdReadRequest(server));
    httpdProcessRequest(server);               /* the file is queued behind the head */
    EXPECT_EQ(-1, httpdPrintf(server, "more\n"));   /* waits for the file: stalls 200 ms */
    EXPECT_EQ(-1, httpdPrintf(server, "more\n"));   /* the connection is shut: no second wait */
    end();
}
