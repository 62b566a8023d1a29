/*
 * The library as a program: a small server built on it serves a folder on a loopback port
 * chosen at run time, and curl fetches from it as a browser would.
 */
#include <gtest/gtest.h>
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/proc_harness.h"

// Each test runs against a real server process: SetUp makes a scratch folder, starts the server on
// it and waits for the port, and TearDown stops it. The curl helper passes a command to the shell
// and returns what curl prints, while proc_output gives what the server itself wrote, so a test
// can compare both sides of one exchange. Tests that need a misbehaving client open raw sockets
// instead.
PROCESS_TESTS(HttpdCurlTest);

static int free_port(void)
{
    return test_free_port();
}

static std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HttpdCurlTest : public ::testing::Test {
protected:
    test_dir     dir;
    proc_harness srv;
    int          port = -1;

    void SetUp() override
    {
        mkdir(dir.sub("files").c_str(), 0755);
        port = free_port();
        ASSERT_GT(port, 0);
        ASSERT_EQ(0, proc_start(&srv, { HTTPD_TESTSERVER, "-h", "127.0.0.1", "-p",
                                        std::to_string(port), "-r", dir.path }, dir.path));
        // The process exists before its socket listens, so a curl sent at once could be refused.
        ASSERT_EQ(0, proc_wait_tcp_port(&srv, port, PROC_WAIT_MS)) << proc_output(&srv);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed SetUp, and the last test stops the server
        // itself, so proc_stop has to accept a harness that is not running.
        proc_stop(&srv);
    }

    void put(const char *rel, const std::string &data)
    {
        std::ofstream(dir.sub(rel), std::ios::binary) << data;
    }

    /* curl with its body into `body` (when given) and -w's text as the result. */
    std::string curl(const std::string &args, const std::string &path, std::string *body = nullptr)
    {
        std::string out = dir.path + "/curl.body";
        // -q must come first to keep a user's .curlrc out. Both args and path pass through the
        // shell: the path sits in single quotes, so '&' and '?' stay literal, but a quote inside
        // it would end the string. Through 2>&1 curl's errors join the returned text and show up
        // in the comparison.
        std::string cmd = "curl -q -s -S --noproxy '*' --max-time 20 --http1.0 -o '" + out +
                          "' " + args + " 'http://127.0.0.1:" + std::to_string(port) + path +
                          "' 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        std::string text;
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        if (p)
            pclose(p);
        if (body)
            *body = slurp(out);
        unlink(out.c_str());
        return text;
    }
};

static const char *TYPE_AND_CODE = "-w '%{http_code} %{content_type}'";

static int connect_to(int port, bool blocking, int rcvbuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    // Set before connect, because the window offered in the TCP handshake depends on it.
    if (rcvbuf)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, (struct sockaddr *)&sa, sizeof sa);   /* non-blocking: completes on its own */
    return fd;
}

static int64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(HttpdCurlTest, FilesWithTheirTypes)
{
    // The rows cover an extension in capitals, one that falls back to application/octet-stream,
    // and a name without any extension, which is served as text/html.
    static const struct { const char *name; const char *type; } cases[] = {
        { "x.PNG",      "image/png" },
        { "list.xml",   "application/octet-stream" },
        { "README",     "text/html" },
        { "page.html",  "text/html" },
        { "notes.txt",  "text/plain" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = std::string("content of ") + c.name + "\n";
        put((std::string("files/") + c.name).c_str(), data);
        std::string body;
        EXPECT_EQ(std::string("200 ") + c.type,
                  curl(TYPE_AND_CODE, std::string("/files/") + c.name, &body));
        EXPECT_EQ(data, body);
    }
}

TEST_F(HttpdCurlTest, LargeFileArrivesWhole)
{
    std::string data;
    // The i / 251 term makes neighbouring 256-byte blocks differ: byte 0 is 0, but byte 256 is 256
    // * 31 + 1 = 7937, which is 1 in its low eight bits. A shifted or repeated block therefore
    // shows.
    for (int i = 0; i < 300000; i++)
        data += (char)(i * 31 + i / 251);
    put("files/firmware.bin", data);
    std::string body;
    EXPECT_EQ("200 300000", curl("-w '%{http_code} %{size_download}'", "/files/firmware.bin",
                                 &body));
    EXPECT_TRUE(body == data);
}

TEST_F(HttpdCurlTest, HeadLinesOfAFile)
{
    put("files/a.txt", "hello\n");
    // -D - sends the response head to standard output, where popen picks it up, and -w '' adds
    // nothing to it.
    std::string text = curl("-D - -w ''", "/files/a.txt");
    EXPECT_EQ(0u, text.find("HTTP/1.0 200 OK\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nConnection: close\n"));
    EXPECT_NE(std::string::npos, text.find("\nContent-Type: text/plain\n"));
    EXPECT_NE(std::string::npos, text.find("\nContent-Length: 6\n"));
    EXPECT_NE(std::string::npos, text.find("\nLast-Modified: "));
    EXPECT_NE(std::string::npos, text.find("\nDate: "));
}

TEST_F(HttpdCurlTest, NotModifiedOnlyForTheSameText)
{
    put("files/a.txt", "hello\n");
    std::string head = curl("-D - -w ''", "/files/a.txt");
    size_t at = head.find("Last-Modified: ");
    ASSERT_NE(std::string::npos, at) << head;
    // 15 is the length of "Last-Modified: "; the value runs from there up to the line feed.
    std::string when = head.substr(at + 15, head.find('\n', at) - at - 15);

    std::string body = "untouched";
    EXPECT_EQ("304 0", curl("-w '%{http_code} %{size_download}' -H 'If-Modified-Since: " +
                            when + "'", "/files/a.txt", &body));
    EXPECT_EQ("", body);
    // A date far later than the file's still brings the whole file: a 304 needs the very text the
    // server gave out, not merely a newer date.
    EXPECT_EQ("200 6", curl("-w '%{http_code} %{size_download}' "
                            "-H 'If-Modified-Since: Fri, 31 Dec 2100 00:00:00 GMT'",
                            "/files/a.txt"));
}

TEST_F(HttpdCurlTest, NotFound)
{
    std::string body;
    EXPECT_EQ("404 image/png", curl(TYPE_AND_CODE, "/files/none.png", &body));
    EXPECT_EQ("<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n"
              "<BODY><H1>The request URL was not found!</H1>\n</BODY></HTML>\n", body);
    EXPECT_EQ("404 text/html", curl(TYPE_AND_CODE, "/elsewhere/x.txt"));
    // Without --path-as-is curl would fold "/files/.." itself and the server would never see the
    // dots.
    EXPECT_EQ("404 text/html", curl(TYPE_AND_CODE + std::string(" --path-as-is"), "/files/.."));
    EXPECT_NE(std::string::npos, proc_output(&srv).find("[error] [client 127.0.0.1] File does "
                                                        "not exist: /files/none.png\n"));
}

TEST_F(HttpdCurlTest, IndexAndAccessLog)
{
    std::string body;
    EXPECT_EQ("200 text/html", curl(TYPE_AND_CODE, "/", &body));
    EXPECT_EQ("index of 127.0.0.1:" + std::to_string(port) + "\n", body);
    EXPECT_EQ("200 text/html", curl(TYPE_AND_CODE, "/index.html"));
    EXPECT_NE(std::string::npos, proc_output(&srv).find("127.0.0.1 - - ["));
    EXPECT_NE(std::string::npos, proc_output(&srv).find("] GET \"/index.html\" 200 "));
}

TEST_F(HttpdCurlTest, BasicChallenge)
{
    std::string text = curl("-D - -w ''", "/dyn/auth");
    EXPECT_EQ(0u, text.find("HTTP/1.0 401 Please Authenticate\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nWWW-Authenticate: Basic realm=\"Phone\"\n"));

    std::string body;
    EXPECT_EQ("200", curl("-w '%{http_code}' -u admin:s3cr:et", "/dyn/auth", &body));
    EXPECT_EQ("user=admin password=s3cr:et\n", body);
}

TEST_F(HttpdCurlTest, CookiesQueryAndForm)
{
    std::string body;
    // Cookies come before the query, and values of one name are listed together, hence a=1, a=2,
    // then b. Only the first '=' splits a cookie, a dot in a name becomes "_dot_", and "%41+b"
    // decodes to "A b".
    curl("-b 'a=1; b=x=y'", "/dyn/vars?a=2&c.d=%41+b", &body);
    EXPECT_EQ("a=1\na=2\nb=x=y\nc_dot_d=A b\n", body);

    // -d makes curl send a POST with the form content type. The form's two name values precede the
    // 3 from the query.
    curl("-d 'name=J+Doe&x.y=%41&name=2'", "/dyn/vars?name=3", &body);
    EXPECT_EQ("name=J Doe\nname=2\nname=3\nx_dot_y=A\n", body);

    /* Another type is not a form: the page reads the body itself. */
    curl("-H 'Content-Type: text/xml' -d 'a=1'", "/dyn/vars", &body);
    EXPECT_EQ("", body);
}

TEST_F(HttpdCurlTest, RequestFields)
{
    std::string body;
    curl("-H 'Content-Type: text/xml' -d 'abc'", "/dyn/request", &body);
    EXPECT_NE(std::string::npos, body.find("method=POST\npath=/dyn/request\ntype=text/xml\n"
                                           "length=3\n")) << body;
    EXPECT_NE(std::string::npos, body.find("client=127.0.0.1\n"));
}

/* Standard error is buffered by the server: a request's lines come out together, in the order
 * they were written (the library's, the program's, the access log), and before the client sees
 * the end of its answer. */
TEST_F(HttpdCurlTest, LinesOfARequestAreOutInOrderWhenItEnds)
{
    put("files/order.txt", "x\n");
    EXPECT_EQ("200 text/plain", curl(TYPE_AND_CODE, "/files/order.txt"));
    std::string out = proc_output(&srv);
    size_t access = out.find("] GET \"/files/order.txt\" 200 2\n");
    // Each rfind searches back from the line found before it, so three hits prove the order: read,
    // process, access log. The final 2 is the body size of "x\n".
    size_t process = out.rfind("httpdProcessRequest: /files/order.txt\n", access);
    size_t read = out.rfind("httpdReadRequest(): (0)\n", process);
    ASSERT_NE(std::string::npos, access) << out;
    ASSERT_NE(std::string::npos, process) << out;
    ASSERT_NE(std::string::npos, read) << out;
}

TEST_F(HttpdCurlTest, OtherMethodGetsTheRawError)
{
    std::string body;
    // The answer has no status line, which curl takes as HTTP/0.9 and accepts only with --http0.9.
    // The body ends with the method as it was sent.
    curl("--http0.9 -X PUT", "/files/a.txt", &body);
    EXPECT_EQ("\n<B>ERROR : Method Not Implemented</B>\n\nPUT", body);
    EXPECT_NE(std::string::npos, proc_output(&srv).find("[error] [client 127.0.0.1] Invalid "
                                                        "method received\n"));
}

TEST_F(HttpdCurlTest, SilentClientIsClosedWithoutAnAnswer)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, (struct sockaddr *)&sa, sizeof sa));
    struct timeval tv = { 20, 0 };                 /* a safety net far above the server's wait */
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(0, recv(fd, &c, 1, 0));              /* end of stream, not a time-out */
    close(fd);
    EXPECT_EQ("200 text/html", curl(TYPE_AND_CODE, "/"));   /* and the server goes on */
    EXPECT_NE(std::string::npos, proc_output(&srv).find("Invalid request path ''"));
}

/* A thousand connections that send nothing, clients that drip a byte every two seconds and one
 * that asks for a large file and never reads: a browser's request is still answered (the stalled
 * write costs one write time-out, a busy machine more), and the server stops cleanly after. */
TEST_F(HttpdCurlTest, NormalClientIsServedWhileHostileOnesRun)
{
    // 16 MiB is far more than the reader's small receive buffer takes in, so the server's write to
    // it must stall.
    put("files/big.bin", std::string(16 << 20, 'b'));
    put("files/a.txt", "hello\n");
    /* The silent ones connect in batches below the listen backlog: a thousand SYNs at once
     * would overflow the kernel's queue and test TCP's retries instead of the server. */
    std::vector<int> hostile, dripping;
    for (int batch = 0; batch < 20; batch++) {
        std::vector<struct pollfd> wait;
        for (int i = 0; i < 50; i++) {
            hostile.push_back(connect_to(port, false));
            wait.push_back({ hostile.back(), POLLOUT, 0 });
        }
        // poll reports a connected socket as writable on every pass, so the count starts again
        // from zero each time. A batch that is not complete after two seconds is left as it is.
        for (int64_t end = real_ms() + 2000; real_ms() < end;) {
            poll(wait.data(), wait.size(), 100);
            size_t up = 0;
            for (auto &w : wait)
                up += (w.revents & POLLOUT) ? 1 : 0;
            if (up == wait.size())
                break;
        }
        usleep(5000);                          /* the server takes them off the queue */
    }
    for (int i = 0; i < 3; i++) {
        dripping.push_back(connect_to(port, true));
        // MSG_NOSIGNAL matters once the server has dropped a dripping client: a plain send would
        // then raise SIGPIPE and end the test program.
        send(dripping.back(), "G", 1, MSG_NOSIGNAL);
    }
    int reader = connect_to(port, true, 4096);
    const std::string big = "GET /files/big.bin HTTP/1.0\r\n\r\n";
    send(reader, big.data(), big.size(), MSG_NOSIGNAL);
    hostile.push_back(reader);

    proc_harness browser;
    std::string body = dir.path + "/browser.body";
    // Started as a process of its own because the curl() helper would block until the answer came,
    // and the dripping has to go on meanwhile. No shell is involved, so "*" needs no quotes.
    ASSERT_EQ(0, proc_start(&browser, { "curl", "-q", "-s", "-S", "--noproxy", "*", "--http1.0",
                                        "--max-time", std::to_string(PROC_WAIT_MS / 1000), "-o", body, "-w", "%{http_code}",
                                        "http://127.0.0.1:" + std::to_string(port) +
                                            "/files/a.txt" }, dir.path));
    int64_t next_drip = real_ms() + 2000;
    // The limit is twice curl's own --max-time, so curl normally gives up first and its exit ends
    // the loop. Waiting in steps of 100 ms keeps the drips close to their times.
    for (int64_t give_up = real_ms() + 2 * PROC_WAIT_MS; browser.pid >= 0 && real_ms() < give_up;) {
        proc_wait_exit(&browser, 100);
        if (real_ms() >= next_drip) {
            for (int fd : dripping)
                send(fd, "E", 1, MSG_NOSIGNAL);
            next_drip += 2000;
        }
    }
    EXPECT_EQ("200", proc_output(&browser));
    EXPECT_EQ("hello\n", slurp(body));
    for (int fd : hostile)
        close(fd);
    for (int fd : dripping)
        close(fd);
    EXPECT_EQ(0, proc_stop(&srv));
}
