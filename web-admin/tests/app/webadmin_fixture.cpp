/*
 * webadmin_fixture - the process tests' server, curl and raw clients.
 */
#include "webadmin_fixture.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Runs one server process per test and talks to it from outside. SetUp makes the web root, start
// builds the usual arguments for start_argv, and that returns once the port answers; curl or raw
// sockets then send requests, and TearDown stops the server and expects status 0. All of them
// share srv, port and dir.
std::string webadmin_binary(void)
{
    const char *other = getenv("WEBADMIN_UNDER_TEST");
    return other && *other ? other : WEBADMIN_BINARY;
}

int free_port(void)
{
    return test_free_port();
}

// A file that cannot be opened gives "", just like an empty one; exists() tells the two apart.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string run_command(const std::string &cmd)
{
    std::string text;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    if (p)
        pclose(p);
    return text;
}

std::string http_reply::header(const char *name) const
{
    // The line feed put before both strings lets the first line match and keeps a name from
    // matching inside a line. Names are compared with case.
    std::string key = std::string("\n") + name + ": ";
    size_t at = ("\n" + head).find(key);
    if (at == std::string::npos)
        return "<none>";
    // Positions in the prefixed copy are one higher than in head, hence the - 1: for head "A: 1"
    // and name "A" the key has 4 characters, is found at 0, and at becomes 3, the "1".
    at += key.size() - 1;
    size_t end = head.find_first_of("\r\n", at);
    return head.substr(at, end - at);
}

void WebadminTest::SetUp()
{
    mkdir(root.c_str(), 0755);
    ASSERT_GT(port, 0);
}

void WebadminTest::TearDown()
{
    if (srv.pid > 0) {
        std::string out = proc_output(&srv);
        EXPECT_EQ(0, proc_stop(&srv)) << out;
    }
}

std::string WebadminTest::put(const std::string &rel, const std::string &text)
{
    std::string path = dir.sub(rel.c_str());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

void WebadminTest::start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = { webadmin_binary(), "-h", "127.0.0.1", "-p",
                                      std::to_string(port), "-r", root };
    argv.insert(argv.end(), args.begin(), args.end());
    start_argv(argv, port);
}

void WebadminTest::start_argv(const std::vector<std::string> &argv, int listen_port)
{
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_EQ(0, proc_start(&srv, argv, dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&srv, listen_port, PROC_WAIT_MS)) << proc_output(&srv);
}

void WebadminTest::stop()
{
    std::string out = proc_output(&srv);
    EXPECT_EQ(0, proc_stop(&srv)) << out;
    port = free_port();
}

http_reply WebadminTest::curl(const std::string &path, const std::string &args, int at_port)
{
    std::string head = dir.path + "/curl.head", body = dir.path + "/curl.body";
    // Without this, a request that gets no answer would return the previous reply's head and body.
    unlink(head.c_str());
    unlink(body.c_str());
    // args goes to the shell as it is, so callers quote it themselves; path sits inside single
    // quotes and must not contain one.
    std::string cmd = "curl -q -s -S --noproxy '*' --max-time 60 --http1.0 -D '" + head +
                      "' -o '" + body + "' -w '%{http_code}' " + args + " 'http://127.0.0.1:" +
                      std::to_string(at_port ? at_port : port) + path + "' 2>&1";
    http_reply r;
    std::string out = run_command(cmd);
    // The status is the run of digits ending the output, anything before it is error text: "200"
    // gives 200 and no error, while "...\n000" gives 0.
    size_t digits = out.find_last_not_of("0123456789");
    digits = digits == std::string::npos ? 0 : digits + 1;
    r.code = atoi(out.substr(digits).c_str());
    r.curl_err = out.substr(0, digits);
    r.head = slurp(head);
    r.body = slurp(body);
    return r;
}

int WebadminTest::connect_raw(int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before connect, because the TCP window scale is settled in the handshake.
    if (rcvbuf)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string WebadminTest::raw_exchange(const std::string &req)
{
    int fd = connect_raw();
    if (fd < 0)
        return "<no connection>";
    send_all(fd, req);
    std::string answer = read_to_end(fd);
    close(fd);
    return answer;
}

bool send_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

static int64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string read_to_end(int fd, int timeout_ms)
{
    std::string text;
    char buf[65536];
    // The deadline is fixed once, so a peer that trickles bytes cannot extend it: with 20000 ms,
    // data arriving at 15000 leaves 5000 for the next poll.
    for (int64_t end = real_ms() + timeout_ms; real_ms() < end;) {
        struct pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, static_cast<int>(end - real_ms())) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}
