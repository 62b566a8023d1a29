/*
 * The client against a scripted server on loopback: requests byte for byte, responses as real
 * servers give them, redirects, and broken or silent servers.  The waits are lowered only where
 * a test waits for them to pass; elsewhere they stay long enough for a busy machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "httpc/httpc_private.h"
#include "testing/http_script.h"

namespace {

const httpc_waits TEST_WAITS = { 20000, 20000, 10 };

class HttpcTest : public ::testing::Test {
protected:
    http_script_server srv;
    httpc_client      *c = nullptr;

    void SetUp() override { httpc_set_waits(&TEST_WAITS); }

    void TearDown() override
    {
        if (c)
            httpcCloseClient(c);
        httpc_set_waits(nullptr);
    }

    /* Serves replies and makes a client for the server's port on 127.0.0.1. */
    void serve(const std::vector<http_script_reply> &replies)
    {
        ASSERT_EQ(0, http_script_start(&srv, "127.0.0.1", replies));
        c = httpcOpenClient("127.0.0.1", (uint16_t)srv.port);
        ASSERT_NE(nullptr, c);
    }

    /* One request: variables, init, type, send.  The send's result. */
    int request(int method, const char *url, const std::vector<std::pair<std::string, std::string>> &vars = {},
                const char *type = nullptr)
    {
        for (const auto &v : vars)
            httpcPushVar(c, v.first.c_str(), v.second.c_str());
        EXPECT_EQ(0, httpcInitRequest(c, method, url));
        httpcSetContentType(c, type);
        return httpcSendRequest(c);
    }

    /* The body read a byte at a time, as the page loader does. */
    std::string body_by_bytes()
    {
        std::string body;
        char *p;
        int n;
        while ((n = httpcRecvResponse(c, &p, 1)) > 0)
            body.append(p, (size_t)n);
        EXPECT_EQ(0, n);
        return body;
    }

    std::string seen_raw(size_t i)
    {
        EXPECT_EQ(0, http_script_wait_requests(&srv, i + 1));
        auto reqs = http_script_requests(&srv);
        return i < reqs.size() ? reqs[i].raw : "<none>";
    }
};

const char *const OK_XML = "HTTP/1.0 200 OK\nContent-Type: text/xml\nConnection: close\n\n<page/>\n";

}  // namespace

/* The GET and POST examples, byte for byte. */
TEST_F(HttpcTest, GetAndPostBytes)
{
    serve({ { OK_XML }, { OK_XML }, { OK_XML } });
    const std::vector<std::pair<std::string, std::string>> vars = { { "name", "a b" }, { "x", "&" } };
    int n = request(HTTPC_GET, "/pages/a.xml", vars);
    std::string want = "GET /pages/a.xml?name=a+b&x=%26 HTTP/1.0\r\n"
                       "Accept: */*\r\n"
                       "Accept-Language: zh-cn\r\n"
                       "Content-Length: 0\r\n"
                       "Host: 127.0.0.1\r\n"
                       "\r\n";
    EXPECT_EQ((int)want.size(), n);
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_EQ(0, httpcGetResponse(c, 1));                  /* the head is read once */
    EXPECT_EQ("<page/>\n", body_by_bytes());
    EXPECT_EQ(-1, c->fd);
    EXPECT_EQ(want, seen_raw(0));
    EXPECT_STREQ("text/xml", c->respType);
    EXPECT_EQ(nullptr, c->vars);                           /* consumed by the response */

    request(HTTPC_GET, "/p.xml?k=1", vars);
    EXPECT_EQ(200, httpcGetResponse(c, 0));
    body_by_bytes();
    EXPECT_EQ(0u, seen_raw(1).find("GET /p.xml?k=1&name=a+b&x=%26 HTTP/1.0\r\n"));

    n = request(HTTPC_POST, "/pages/form.xml", { { "a", "1" } }, "text/xml");
    want = "POST /pages/form.xml HTTP/1.0\r\n"
           "Accept: */*\r\n"
           "Accept-Language: zh-cn\r\n"
           "Content-type: text/xml\r\n"
           "Content-Length: 3\r\n"
           "Host: 127.0.0.1\r\n"
           "\r\n"
           "a=1";
    EXPECT_EQ((int)want.size(), n);
    EXPECT_EQ(3, c->contentLength);
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    body_by_bytes();
    EXPECT_EQ(want, seen_raw(2));
}

/* With keep, a response's headers go back with the next request after its Host line; its
 * Content-Type and Content-Length never do, and the request after that drops them. */
TEST_F(HttpcTest, KeptHeadersSentBack)
{
    serve({ { "HTTP/1.0 200 OK\r\nServer: s\r\nContent-Type: text/xml\r\nDate: d\r\n"
              "content-length: 2\r\nSet-Cookie: id=7\r\n\r\nok" },
            { "HTTP/1.0 200 OK\nCookie: a=1; b=2;junk\n\n" },
            { OK_XML } });
    request(HTTPC_GET, "/one.xml");
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_EQ(2, c->contentLength);
    EXPECT_STREQ("s", httpcGetHeader(c, "Server"));
    EXPECT_EQ("ok", body_by_bytes());

    request(HTTPC_GET, "/two.xml");
    std::string second = seen_raw(1);
    EXPECT_NE(std::string::npos,
              second.find("Host: 127.0.0.1\r\nServer: s\r\nDate: d\r\nSet-Cookie: id=7\r\n\r\n"))
        << second;
    EXPECT_EQ(std::string::npos, second.find("text/xml")) << second;
    EXPECT_EQ(std::string::npos, second.find("Content-Length: 2")) << second;

    /* Cookie pieces are kept under their own names; a piece without '=' is passed over. */
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_STREQ("1", httpcGetHeader(c, "a"));
    EXPECT_STREQ("2", httpcGetHeader(c, "b"));
    EXPECT_EQ(nullptr, httpcGetHeader(c, "Server"));
    body_by_bytes();

    request(HTTPC_GET, "/three.xml");
    EXPECT_NE(std::string::npos, seen_raw(2).find("Host: 127.0.0.1\r\na: 1\r\nb: 2\r\n\r\n"));
    EXPECT_EQ(200, httpcGetResponse(c, 0));                /* keep 0: nothing kept */
    EXPECT_EQ(nullptr, c->headers);
}

/* A 302 to another host is followed on a new connection; its status is the result. */
TEST_F(HttpcTest, RedirectToAnotherHost)
{
    http_script_server other;
    ASSERT_EQ(0, http_script_start(&other, "127.0.0.2", { { OK_XML } }));
    std::string location = "http://127.0.0.2:" + std::to_string(other.port) + "/next.xml";
    serve({ { "HTTP/1.0 302 Found\nLocation: " + location + "\n\nmoved" } });
    request(HTTPC_POST, "/first.xml", { { "k", "v" } }, "text/xml");
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_EQ("<page/>\n", body_by_bytes());
    EXPECT_EQ(1u, http_script_connections(&srv));

    ASSERT_EQ(0, http_script_wait_requests(&other, 1));
    std::string again = http_script_requests(&other)[0].raw;
    EXPECT_EQ(0u, again.find("POST /next.xml HTTP/1.0\r\n")) << again;
    EXPECT_NE(std::string::npos, again.find("Content-Length: 3\r\nHost: 127.0.0.1\r\nLocation: "
                                            + location + "\r\n\r\nk=v")) << again;
}

/* A Location on 127.0.0.1 goes to the client's own host and port, whatever port it names. */
TEST_F(HttpcTest, RedirectOnLoopbackGoesToTheClientsPort)
{
    serve({ { "HTTP/1.0 301 Moved\nLocation: http://127.0.0.1:1/moved.xml\n\n" }, { OK_XML } });
    request(HTTPC_GET, "/old.xml");
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_EQ(0u, seen_raw(1).find("GET /moved.xml HTTP/1.0\r\n"));
}

/* A page redirecting to itself is followed 5 times; the last 302 is the result.  Without keep
 * there is no Location to follow. */
TEST_F(HttpcTest, RedirectLoopStopsAtFive)
{
    serve({ { "HTTP/1.0 302 Found\nLocation: /loop.xml\n\n" } });
    request(HTTPC_GET, "/loop.xml");
    EXPECT_EQ(302, httpcGetResponse(c, 1));
    EXPECT_EQ(0, http_script_wait_requests(&srv, 6));
    EXPECT_EQ(6u, http_script_connections(&srv));
    EXPECT_STREQ("Found", c->statusText);
    body_by_bytes();

    request(HTTPC_GET, "/loop.xml");
    EXPECT_EQ(302, httpcGetResponse(c, 0));
    EXPECT_EQ(0, http_script_wait_requests(&srv, 7));
    EXPECT_EQ(7u, http_script_connections(&srv));
}

/* A Location that cannot be split fails the redirect: -1, closed.  304 is followed as the
 * other two are. */
TEST_F(HttpcTest, RedirectThatCannotBeFollowed)
{
    serve({ { "HTTP/1.0 302 Found\nLocation: /" + std::string(200, 'l') + "\n\n" },
            { "HTTP/1.0 304 Not Modified\nLocation: /cached.xml\n\n" }, { OK_XML } });
    request(HTTPC_GET, "/x.xml");
    EXPECT_EQ(-1, httpcGetResponse(c, 1));
    EXPECT_EQ(-1, c->fd);
    EXPECT_STRNE("", c->errText);
    request(HTTPC_GET, "/y.xml");
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_EQ(0u, seen_raw(2).find("GET /cached.xml HTTP/1.0\r\n"));
}

/* Heads as servers write them: bare line feeds, no reason phrase, a close inside the head. */
TEST_F(HttpcTest, ResponseHeads)
{
    const struct { const char *bytes; int status; const char *reason; const char *body; } cases[] = {
        { "HTTP/1.0 200 OK\nContent-Type: text/xml\n\n<a/>", 200, "OK", "<a/>" },
        { "HTTP/1.0 404\r\n\r\nnone", 404, "", "none" },
        { "http/1.1 500 Server Error\r\n\r\n", 500, "Server Error", "" },
        { "HTTP/1.0 200 OK\nServer: x", 200, "OK", "" },       /* closed inside the head */
        { "HTTP/1.0 200 OK", 200, "OK", "" },
    };
    std::vector<http_script_reply> replies;
    for (const auto &k : cases)
        replies.push_back({ k.bytes });
    serve(replies);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.bytes);
        request(HTTPC_GET, "/x.xml");
        EXPECT_EQ(k.status, httpcGetResponse(c, 1));
        EXPECT_STREQ(k.reason, c->statusText);
        EXPECT_EQ(k.body, body_by_bytes());
    }
}

/* Bad input: no "HTTP/" response, a head past 16 KiB, more than 64 kept headers, an empty
 * reply.  Each is -1 with the connection closed and the error text set. */
TEST_F(HttpcTest, BadResponsesRefused)
{
    std::string many = "HTTP/1.0 200 OK\n";
    for (int i = 0; i < 65; i++)
        many += "X-H" + std::to_string(i) + ": v\n";
    many += "\n";
    std::string sixty_four = "HTTP/1.0 200 OK\n";
    for (int i = 0; i < 64; i++)
        sixty_four += "X-H" + std::to_string(i) + ": v\n";
    sixty_four += "\n";
    std::string huge = "HTTP/1.0 200 OK\n";
    while (huge.size() < 17000)
        huge += "X-Filler: " + std::string(400, 'f') + "\n";
    huge += "\n";

    const struct { std::string bytes; int keep; int status; } cases[] = {
        { "<html>not http</html>\n", 1, -1 },
        { "", 1, -1 },
        { many, 1, -1 },
        { many, 0, 200 },                       /* not kept: not counted */
        { sixty_four, 1, 200 },
        { huge, 0, -1 },
    };
    std::vector<http_script_reply> replies;
    for (const auto &k : cases)
        replies.push_back({ k.bytes });
    serve(replies);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.bytes.substr(0, 40));
        request(HTTPC_GET, "/x.xml");
        EXPECT_EQ(k.status, httpcGetResponse(c, k.keep));
        if (k.status < 0) {
            EXPECT_EQ(-1, c->fd);
            EXPECT_STRNE("", c->errText);
        } else {
            body_by_bytes();
        }
    }
}

/* A server that says nothing: the read wait passing ends the input, before the status line
 * (a failure) or inside the body (its end). */
TEST_F(HttpcTest, SilentServer)
{
    const httpc_waits short_read = { 20000, 200, 10 };
    httpc_set_waits(&short_read);
    serve({ { "", true, true }, { "HTTP/1.0 200 OK\n\npart", true, true } });
    request(HTTPC_GET, "/x.xml");
    EXPECT_EQ(-1, httpcGetResponse(c, 1));
    request(HTTPC_GET, "/x.xml");
    EXPECT_EQ(200, httpcGetResponse(c, 1));
    EXPECT_EQ(1, c->eof);
    EXPECT_STREQ("part", httpcGetContent(c));
    EXPECT_EQ("part", body_by_bytes());
}

/* 128 wanted while 40 body bytes are buffered gives those 40; the next call reads the socket. */
TEST_F(HttpcTest, ReadResponseTakesBufferedBytesFirst)
{
    std::string head = "HTTP/1.0 200 OK\n\n";
    std::string body;
    for (int i = 0; body.size() < 1024 - head.size() + 300; i++)
        body += (char)('a' + i % 26);
    serve({ { head + body } });
    request(HTTPC_GET, "/list.txt");
    ASSERT_EQ(200, httpcGetResponse(c, 1));
    int buffered = c->rxCount;
    ASSERT_EQ((int)(1024 - head.size()), buffered);
    EXPECT_EQ(0, c->eof);

    std::string got(4096, '\0');
    ASSERT_EQ(buffered - 40, httpcReadResponse(c, got.data(), buffered - 40));
    EXPECT_EQ(40, httpcReadResponse(c, got.data() + buffered - 40, 128));
    EXPECT_EQ(0, c->rxCount);
    size_t have = (size_t)buffered;
    int n;
    while ((n = httpcReadResponse(c, got.data() + have, 128)) > 0)
        have += (size_t)n;
    EXPECT_EQ(0, n);
    EXPECT_EQ(-1, c->fd);
    EXPECT_EQ(body, got.substr(0, have));
    EXPECT_EQ(0, httpcReadResponse(c, got.data(), 128));     /* no connection: 0 */
}

/* Nothing listening: -1 after the connect pause, with the error text. */
TEST_F(HttpcTest, ConnectionRefused)
{
    serve({ { OK_XML } });
    http_script_stop(&srv);
    EXPECT_EQ(-1, request(HTTPC_GET, "/x.xml"));
    EXPECT_EQ(-1, c->fd);
    EXPECT_STREQ("Connection refused", c->errText);
    /* No connection to read from: a failure at once, not a read wait sat out on nothing and
     * then taken for a server that sent no status line. */
    EXPECT_EQ(-1, httpcGetResponse(c, 1));
    EXPECT_STREQ("Bad file descriptor", c->errText);
    char *p;
    EXPECT_EQ(-1, httpcRecvResponse(c, &p, 1));

    httpc_client *nowhere = httpcOpenClient("no-such-host.invalid", 80);
    ASSERT_NE(nullptr, nowhere);
    httpcInitRequest(nowhere, HTTPC_GET, "/x.xml");
    EXPECT_EQ(-1, httpcSendRequest(nowhere));
    httpcCloseClient(nowhere);
}

/* Closing a client with an open connection says "0" and closes it. */
TEST_F(HttpcTest, CloseSendsZero)
{
    serve({ { OK_XML } });
    request(HTTPC_GET, "/x.xml");
    ASSERT_EQ(0, http_script_wait_requests(&srv, 1));
    EXPECT_EQ(0, httpcCloseClient(c));
    c = nullptr;
}

/* A request the server does not take within the write wait fails whole: -1, the connection
 * closed, the error text set; nothing of it is skipped on. */
namespace {
int unread_peer = -1;
int tiny_connection(const char *, uint16_t, void *)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return -1;
    int tiny = 1;                                  /* the kernel's smallest send buffer */
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
    unread_peer = sv[1];
    return sv[0];
}
}  // namespace

TEST(HttpcSend, WriteWaitPassingFailsTheSend)
{
    const httpc_waits short_write = { 100, 20000, 10 };
    httpc_set_waits(&short_write);
    _httpc_set_connect(tiny_connection, nullptr);
    httpc_client *c = httpcOpenClient("127.0.0.1", 80);
    ASSERT_NE(nullptr, c);
    for (int i = 0; i < 60; i++)                    /* kept from a response: some 24 KB */
        _httpc_add_var(&c->headers, ("X-Kept-" + std::to_string(i)).c_str(),
                       std::string(400, 'k').c_str());
    ASSERT_EQ(0, httpcInitRequest(c, HTTPC_GET, "/pages/a.xml"));
    EXPECT_EQ(-1, httpcSendRequest(c));
    EXPECT_EQ(-1, c->fd);
    EXPECT_STREQ("Connection timed out", c->errText);
    httpcCloseClient(c);
    close(unread_peer);
    _httpc_set_connect(nullptr, nullptr);
    httpc_set_waits(nullptr);
}

/* A piece is written whole however the socket takes it; a socket that takes nothing for the
 * whole write wait fails the write instead of skipping the piece. */
TEST(HttpcWrite, WholeOrFailed)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    std::string big(4 << 20, 'w');
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = (char)('a' + i / 4096 % 26);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof buf)) > 0)
            got.append(buf, (size_t)n);
    });
    EXPECT_EQ((int)big.size(), _http_net_write(sv[0], big.data(), big.size()));
    close(sv[0]);
    reader.join();
    EXPECT_TRUE(got == big);
    close(sv[1]);

    const httpc_waits short_write = { 100, 20000, 10 };
    httpc_set_waits(&short_write);
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    EXPECT_EQ(-1, _http_net_write(sv[0], big.data(), big.size()));    /* nobody reads */
    EXPECT_EQ(ETIMEDOUT, errno);
    close(sv[1]);
    EXPECT_EQ(-1, _http_net_write(sv[0], "x", 1));                   /* the peer gone */
    close(sv[0]);
    httpc_set_waits(nullptr);
}
