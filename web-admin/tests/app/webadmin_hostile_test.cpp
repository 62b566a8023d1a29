/*
 * webadmin against clients and peers that stall or send what they should not: a record database
 * that never answers, clients that never read, header texts with line breaks, hostile Host
 * headers, NUL bytes, over-long URLs and uploads, control bytes for the log, numbers that are
 * no numbers, and a child that ends while a page waits for another.  Each time a normal client
 * is still served, and SIGTERM still ends the program with status 0 (the fixture checks it).
 */
#include "webadmin_fixture.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "mdb/mdbcli.h"

PROCESS_TESTS(WebadminHostileTest);

namespace {

class WebadminHostileTest : public WebadminTest {
protected:
    void SetUp() override
    {
        WebadminTest::SetUp();
        put("www/httpd.conf", "/dyn type=dynamic localonly=no\n/img type=static localonly=no\n");
        put("www/img/a.txt", "hello\n");
        put("www/dyn/vars.html", "v=$(v)\nw=$(w)\npath=$(httpd.requestPath)\n");
    }

    /* The normal client of every test: a small file, answered whole. */
    void expect_normal_client_served()
    {
        http_reply r = curl("/img/a.txt");
        EXPECT_EQ(200, r.code) << r.curl_err << proc_output(&srv);
        EXPECT_EQ("hello\n", r.body);
    }
};

/* A Unix listener at the database's socket that takes connections into its queue and never
 * accepts them: a connect completes (or, once the queue is full, waits), a send goes into the
 * socket, and no answer ever comes. */
struct silent_database {
    int              fd = -1;
    std::vector<int> fillers;        /* our own connections that fill the queue */

    bool listen_at(const std::string &path, int backlog)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        return fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0
               && listen(fd, backlog) == 0;
    }

    /* Connects until the queue refuses: the next connect would wait. */
    void fill_queue(const std::string &path)
    {
        for (int i = 0; i < 64; i++) {
            int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            struct sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
            if (connect(c, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
                close(c);
                return;
            }
            fillers.push_back(c);
        }
    }

    ~silent_database()
    {
        for (int c : fillers)
            close(c);
        if (fd >= 0)
            close(fd);
    }
};

/* Both kinds of silence: the daemon's queue has room (webadmin's request waits for an answer)
 * or is full (webadmin's connect waits).  The page gets -1 once the time-out has passed, and a
 * normal client waits no longer than that. */
TEST_F(WebadminHostileTest, DatabaseThatNeverAnswersCostsOneTimeOut)
{
    put("etc/syscfg.conf", "WEB_MDB_TIMEOUT_MS=400\n");
    put("www/dyn/count.html", "<%local n><%call mdb.getRecordNo: calls, n>n=$(n)\n");
    std::string sock = dir.sub("tmp/mdb.str");
    for (bool full : { false, true }) {
        SCOPED_TRACE(full ? "the queue is full" : "the queue has room");
        silent_database db;
        ASSERT_TRUE(db.listen_at(sock, full ? 0 : 8)) << strerror(errno);
        if (full)
            db.fill_queue(sock);
        start();
        proc_harness page;
        std::string body = dir.path + "/page.body";
        ASSERT_EQ(0, proc_start(&page, { "curl", "-q", "-s", "-S", "--noproxy", "*", "--http1.0",
                                         "--max-time", "60", "-o", body, "http://127.0.0.1:" +
                                         std::to_string(port) + "/dyn/count.html" }, dir.path));
        /* webadmin has reached the database: its log says it is connecting */
        ASSERT_EQ(0, proc_wait_output(&srv, "Connect to: sock: ")) << proc_output(&srv);
        expect_normal_client_served();
        EXPECT_EQ(0, proc_wait_exit(&page, 60000)) << proc_output(&page);
        EXPECT_EQ("n=-1\n", slurp(body));
        EXPECT_NE(std::string::npos, proc_output(&srv).find("mdbcli:mdb_getRecordNo:"))
            << proc_output(&srv);
        stop();
    }
}

/* A header text from a page with a line break in it would give the client a header of its
 * own choosing; the call is refused and the refusal logged. */
TEST_F(WebadminHostileTest, HeaderTextsWithLineBreaksAreRefused)
{
    put("www/dyn/redirect.html", "<%call httpd.redirect: $(v)>\n");
    put("www/dyn/relative.html", "<%call httpd.relativeRedirect: $(v)>\n");
    put("www/dyn/header.html", "<%call httpd.addHeader: $(v)>ok\n");
    put("www/dyn/status.html", "<%call httpd.setResponse: $(v)>ok\n");
    put("www/dyn/type.html", "<%set httpd.contentType := $(v)>ok\n");
    start();
    const std::string smuggled = "%0d%0aSet-Cookie:%20sid=1";
    static const struct {
        const char *page;
        const char *good;          /* a value that is taken */
        const char *header;        /* the header it gives, "name: value" */
    } cases[] = {
        { "redirect.html", "ok.html", "Location: ok.html" },
        { "relative.html", "ok.html", "Location: http://127.0.0.1/dyn/ok.html" },
        { "header.html",   "X-Phone:%201", "X-Phone: 1" },
        { "status.html",   "202%20Accepted", "HTTP/1.0 202 Accepted" },
        { "type.html",     "text/plain", "Content-Type: text/plain" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        std::string host = "-H 'Host: 127.0.0.1'";
        http_reply r = curl(std::string("/dyn/") + c.page + "?v=" + c.good, host);
        EXPECT_NE(std::string::npos, r.head.find(std::string(c.header) + "\n")) << r.head;
        r = curl(std::string("/dyn/") + c.page + "?v=" + c.good + smuggled, host);
        EXPECT_EQ(std::string::npos, r.head.find("Set-Cookie")) << r.head;
        EXPECT_EQ(std::string::npos, r.body.find("Set-Cookie")) << r.body;
    }
    std::string out = proc_output(&srv);
    size_t refusals = 0;
    for (size_t at = out.find("line break refused"); at != std::string::npos;
         at = out.find("line break refused", at + 1))
        refusals++;
    EXPECT_EQ(5u, refusals) << out;
    expect_normal_client_served();
}

/* Only the path is cleaned up: the query reaches the page as it was sent, and a "/../" in it
 * changes nothing of the path. */
TEST_F(WebadminHostileTest, UrlCleanUpLeavesTheQueryAlone)
{
    start();
    static const struct {
        const char *url;
        const char *body;
    } cases[] = {
        { "/dyn/vars.html?v=http://a.b/x/./y&w=/../../img/a.txt",
          "v=http://a.b/x/./y\nw=/../../img/a.txt\npath=/dyn/vars.html\n" },
        { "/dyn//sub/../vars.html?v=a//b&w=./c",
          "v=a//b\nw=./c\npath=/dyn/vars.html\n" },
        { "/dyn/vars.html?v=/../img/a.txt", "v=/../img/a.txt\nw=\npath=/dyn/vars.html\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        http_reply r = curl(c.url, "--path-as-is");
        EXPECT_EQ(200, r.code) << r.curl_err;
        EXPECT_EQ(c.body, r.body);
    }
}

/* Clients that ask for a large file or a long page and then read no more: each one's response
 * waits in the serving loop, and a normal client is answered while every one of them is still
 * pending.  The write time-out is far longer than the test: a server that waited on each in
 * turn would still be at the first, or would have logged the stalled writes it gave up. */
TEST_F(WebadminHostileTest, ClientsThatDoNotReadCostOthersNothing)
{
    put("etc/syscfg.conf", "WEB_WRITE_TIMEOUT_MS=120000\n");
    put("www/img/big.bin", std::string(16 << 20, 'b'));
    put("www/dyn/long.html", "<%for i = 1 to 600>" + std::string(79, 'x') + "\n<%done>\n");
    start();
    std::vector<int> stalled;
    for (int i = 0; i < 12; i++) {
        int fd = connect_raw(4096);
        ASSERT_GE(fd, 0);
        stalled.push_back(fd);
        ASSERT_TRUE(send_all(fd, i % 4 == 3 ? "GET /dyn/long.html HTTP/1.0\r\n\r\n"
                                            : "GET /img/big.bin HTTP/1.0\r\n\r\n"));
    }
    /* Each gets the start of its answer, which says the server has taken its request. */
    for (int fd : stalled) {
        struct pollfd p = { fd, POLLIN, 0 };
        ASSERT_EQ(1, poll(&p, 1, 20000)) << "no answer began " << proc_output(&srv);
        char head[64];
        ASSERT_GT(recv(fd, head, sizeof head, 0), 0);
    }
    expect_normal_client_served();
    std::string out = proc_output(&srv);
    /* no stalled write was given up yet ("protocol:_httpd_net_write...", "..._sendfile...") */
    EXPECT_EQ(std::string::npos, out.find("protocol:_httpd_net_")) << out;
    EXPECT_EQ(std::string::npos, out.find("not taken within")) << out;
    /* SIGTERM with all of them pending (TearDown checks the exit status) */
    EXPECT_EQ(0, proc_stop(&srv)) << out;
    for (int fd : stalled)
        close(fd);
}

/* The write time-out closes a client that takes nothing, alone; the others are served before
 * and after. */
TEST_F(WebadminHostileTest, WriteTimeOutClosesTheStalledClientAlone)
{
    put("etc/syscfg.conf", "WEB_WRITE_TIMEOUT_MS=300\n");
    put("www/img/big.bin", std::string(16 << 20, 'b'));
    start();
    int fd = connect_raw(4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET /img/big.bin HTTP/1.0\r\n\r\n"));
    struct pollfd p = { fd, POLLIN, 0 };
    ASSERT_EQ(1, poll(&p, 1, 20000)) << proc_output(&srv);
    expect_normal_client_served();
    EXPECT_EQ(0, proc_wait_output(&srv, "Response not taken within 300 ms; connection closed",
                                  20000)) << proc_output(&srv);
    expect_normal_client_served();
    /* what the client had not taken is gone: reading on ends before the whole file */
    std::string got = read_to_end(fd);
    EXPECT_LT(got.size(), size_t(16 << 20));
    close(fd);
}

/* The Host header becomes part of the redirect of "/": only a host name or address with an
 * optional port is taken, and what goes into the page is escaped. */
TEST_F(WebadminHostileTest, HostHeaderCheckedAndEscaped)
{
    start({ "-i", "admin/a&b.html" });
    static const struct {
        const char *host;
        int         code;
    } cases[] = {
        { "phone.example:8000", 303 },
        { "192.168.1.10", 303 },
        { "[::1]:8080", 303 },
        { "localhost", 303 },
        { "my-phone_1.lan", 303 },
        { "\"><script>alert(1)</script>", 400 },
        { "a b", 400 },
        { "phone.example:80x", 400 },
        { "phone.example:99999", 400 },
        { "phone.example:", 400 },
        { "user@phone.example", 400 },
        { "phone.example/x", 400 },
        { "[::1", 400 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        std::string answer = raw_exchange(std::string("GET / HTTP/1.0\r\nHost: ") + c.host +
                                          "\r\n\r\n");
        EXPECT_EQ(0u, answer.find("HTTP/1.0 " + std::to_string(c.code) + " ")) << answer;
        if (c.code == 303) {
            EXPECT_NE(std::string::npos,
                      answer.find(std::string("\nLocation: http://") + c.host + "/admin/a&b.html\n"))
                << answer;
            EXPECT_NE(std::string::npos,
                      answer.find(std::string("<a href=\"http://") + c.host +
                                  "/admin/a&amp;b.html\">Click here</a>")) << answer;
        } else {
            EXPECT_EQ(std::string::npos, answer.find("<script>")) << answer;
            EXPECT_NE(std::string::npos, answer.find("<H1>")) << answer;   /* a body says why */
        }
    }
    /* a Host header with nothing in it counts as none */
    std::string answer = raw_exchange("GET / HTTP/1.0\r\nHost: \r\n\r\n");
    EXPECT_NE(std::string::npos, answer.find("\nLocation: http://127.0.0.1:" +
                                             std::to_string(port) + "/admin/a&b.html\n"))
        << answer;
    expect_normal_client_served();
}

/* What the server cannot take whole is answered, with a status and a body that say why. */
TEST_F(WebadminHostileTest, MalformedRequestsAnsweredWithABody)
{
    put("etc/syscfg.conf", "WEB_UPLOAD_MAX=10000\n");
    std::string target = dir.path + "/fw.bin";
    put("www/dyn/upload.html", "<%call httpd.saveToFile: " + target + ">saved\n");
    put("www/img/a.txt.html", "not this one\n");
    start();

    /* a NUL in the request line would cut the path short */
    static const char nul_in_path[] = "GET /img/a.txt\0.html HTTP/1.0\r\n\r\n";
    static const char nul_in_header[] = "GET /img/a.txt HTTP/1.0\r\nReferer: x\0y\r\n\r\n";
    std::string answer = raw_exchange(std::string(nul_in_path, sizeof nul_in_path - 1));
    EXPECT_EQ(0u, answer.find("HTTP/1.0 400 Bad Request\n")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("hello")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<H1>")) << answer;
    answer = raw_exchange(std::string(nul_in_header, sizeof nul_in_header - 1));
    EXPECT_EQ(0u, answer.find("HTTP/1.0 400 Bad Request\n")) << answer;

    /* a URL longer than 1023 bytes would be cut, and the variables at its end lost */
    for (size_t len : { 1023u, 1024u, 5000u }) {
        SCOPED_TRACE(len);
        std::string url = "/dyn/vars.html?v=";
        url += std::string(len - url.size() - 4, 'x') + "&w=1";
        http_reply r = curl(url);
        if (len <= 1023) {
            EXPECT_EQ(200, r.code) << r.curl_err;
            EXPECT_NE(std::string::npos, r.body.find("\nw=1\npath=/dyn/vars.html\n")) << r.body;
        } else {
            EXPECT_EQ(414, r.code) << r.curl_err;
            EXPECT_NE(std::string::npos, r.body.find("<H1>")) << r.body;
        }
    }

    /* an upload above WEB_UPLOAD_MAX */
    std::string file = put("upload.in", std::string(20000, 'u'));
    http_reply r = curl("/dyn/upload.html", "-F 'firmware=@" + file + "'");
    EXPECT_EQ(413, r.code) << r.curl_err << proc_output(&srv);
    EXPECT_NE(std::string::npos, r.body.find("<H1>")) << r.body;
    EXPECT_FALSE(exists(target));
    expect_normal_client_served();
}

/* Bytes of the client reach the log escaped: a terminal showing the log runs no control
 * sequence of the client's, and a line feed cannot forge a line. */
TEST_F(WebadminHostileTest, ClientBytesAreEscapedInTheLog)
{
    put("www/dyn/upload.html", "<%call httpd.saveToFile: " + dir.path + "/up.bin>saved\n");
    start();
    raw_exchange("GET /img/a\x1b[2J.txt HTTP/1.0\r\n\r\n");
    raw_exchange("GET /dyn/vars.html?\x1b]0;x\x07=1 HTTP/1.0\r\n\r\n");
    std::string body = "\x1b[31mpreamble\r\n--B\r\nContent-Disposition: form-data; name=\"f\x1b[0m\"\r\n"
                       "\r\ndata\r\n--B--\r\n";
    raw_exchange("POST /dyn/upload.html HTTP/1.0\r\nContent-Type: multipart/form-data; "
                 "boundary=B\x1b[1m\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n" + body);
    raw_exchange("POST /dyn/upload.html HTTP/1.0\r\nContent-Type: multipart/form-data; "
                 "boundary=B\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n" + body);
    expect_normal_client_served();
    std::string out = proc_output(&srv);
    EXPECT_EQ(std::string::npos, out.find('\x1b')) << out;
    EXPECT_EQ(std::string::npos, out.find('\x07')) << out;
    EXPECT_NE(std::string::npos, out.find("httpdProcessRequest: /img/a\\x1b[2J.txt\n")) << out;
    EXPECT_NE(std::string::npos, out.find("readline: \"\\x1b[31mpreamble\"\n")) << out;
}

/* Record numbers come from forms: a text that is no number asks the database for nothing
 * (it used to be read as 0, and deleted the first record). */
TEST_F(WebadminHostileTest, RecordNumbersThatAreNoNumbersTouchNothing)
{
    proc_harness mdbd;
    ASSERT_EQ(0, proc_start(&mdbd, { MDBD_BIN }, dir.path));
    ASSERT_EQ(0, proc_wait_path(&mdbd, dir.path + "/tmp/mdb.str", PROC_WAIT_MS)) << proc_output(&mdbd);
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    char rec[] = "\x01\x00x";
    ASSERT_EQ(0, mdb_add("calls", rec, 3));
    put("www/dyn/delete.html", "<%call mdb.delete: calls, $(n)>deleted\n");
    start();
    for (const char *n : { "abc", "1abc", "0x0", "%20", "99999999999" }) {
        SCOPED_TRACE(n);
        curl(std::string("/dyn/delete.html?n=") + n);
        EXPECT_EQ(1, mdb_getRecordNo("calls")) << proc_output(&srv);
    }
    EXPECT_EQ("deleted\n", curl("/dyn/delete.html?n=0").body);
    EXPECT_EQ(0, mdb_getRecordNo("calls"));
    unsetenv("DEVICE_ROOT");
    std::string out = proc_output(&mdbd);
    EXPECT_EQ(0, proc_stop(&mdbd)) << out;
}

/* The children of webadmin that are zombies now. */
std::vector<pid_t> zombie_children(pid_t parent)
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos || close_paren + 4 > line.size())
            continue;
        char state = line[close_paren + 2];
        long ppid = atol(line.c_str() + close_paren + 4);
        if (ppid == parent && state == 'Z')
            found.push_back(atoi(e->d_name));
    }
    if (d)
        closedir(d);
    return found;
}

/* An update program that ends while a page waits for another program (exec) is reaped too:
 * webadmin never waits for its update children, so none may stay a zombie.  The program exec
 * runs waits (at most 30 s) until the update program, its sibling, has ended: a zombie, since
 * exec lets children be waited for while it waits. */
TEST_F(WebadminHostileTest, UpdateChildEndingDuringExecIsReaped)
{
    ASSERT_EQ(0, symlink(FWUPDATE_BIN, dir.sub("usr/bin/update").c_str()));
    put("image.bin", "firmware");
    std::string script = put("wait-sibling.sh",
        "i=0\n"
        "while [ $i -lt 600 ]; do\n"
        "    for s in /proc/[0-9]*/stat; do\n"
        "        set -- $(sed 's/.*) //' \"$s\" 2>/dev/null)\n"
        "        [ \"$1\" = Z ] && [ \"$2\" = \"$PPID\" ] && exit 0\n"
        "    done\n"
        "    i=$((i + 1)); sleep 0.05\n"
        "done\n"
        "exit 1\n");
    put("www/dyn/reap.html", "<%call update.start_upgrad: /image.bin>"
                             "<%call system.exec: /bin/sh, " + script + ">done\n");
    ASSERT_EQ(0, proc_start(&srv, { webadmin_binary(), "-h", "127.0.0.1", "-p",
                                    std::to_string(port), "-r", root }, dir.path,
                            { "UPDATE_STEP_MS=300" }));
    ASSERT_EQ(0, proc_wait_tcp_port(&srv, port, PROC_WAIT_MS)) << proc_output(&srv);
    http_reply r = curl("/dyn/reap.html");
    EXPECT_EQ("done\n", r.body) << r.curl_err << proc_output(&srv);
    EXPECT_NE(std::string::npos, slurp(dir.path + "/etc/syscfg.conf").find("DONE"));
    EXPECT_EQ(std::vector<pid_t>{}, zombie_children(srv.pid));
}

}  // namespace
