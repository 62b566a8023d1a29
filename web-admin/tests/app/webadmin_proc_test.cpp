/*
 * webadmin as a program: start-up, the directory rules, the page modules through real requests
 * and the tree's own pages on the device's stand-ins, with curl as the client.
 */
#include "webadmin_fixture.h"

#include <algorithm>
#include <regex>
#include <arpa/inet.h>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/flash.h"
#include "mdb/mdbcli.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(WebadminTest);
PROCESS_TESTS(WebadminDeviceTest);
PROCESS_TESTS(WebadminUploadTest);

namespace {

// Bodies are compared whole, so the line breaks and the missing indent here are part of what the
// server must send. The address appears twice, in the refresh and in the link.
std::string redirect_body(const std::string &url)
{
    return "<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=" + url + "\">\n"
           "</HEAD>\n<BODY><a href=\"" + url + "\">Click here</a></BODY>\n</HTML>\n";
}

/* ---- the answer to "/" ---- */

TEST_F(WebadminTest, RootRedirectsToTheDefaultPage)
{
    // The Location is made from the Host header exactly as sent, port 8000 included, whatever port
    // the server really listens on.
    start();
    for (const char *path : { "/", "/index.html" }) {
        SCOPED_TRACE(path);
        http_reply r = curl(path, "-H 'Host: phone.example:8000'");
        EXPECT_EQ(303, r.code) << r.curl_err << proc_output(&srv);
        EXPECT_EQ("http://phone.example:8000/index.html", r.header("Location")) << r.head;
        EXPECT_EQ(redirect_body("http://phone.example:8000/index.html"), r.body);
    }
    stop();

    /* a default page given with the web root in front redirects to the rest */
    start({ "-i", root + "/admin/start.html" });
    // The prefix root is cut off, so root + "/admin/start.html" becomes "/admin/start.html". A
    // Host without a port gives a Location without one.
    http_reply r = curl("/", "-H 'Host: phone.example'");
    EXPECT_EQ(303, r.code);
    EXPECT_EQ("http://phone.example/admin/start.html", r.header("Location")) << r.head;
}

/* Without a Host header the address and port the client reached stand in.  Port 80 needs the
 * private network namespace, where the test may bind it. */
TEST_F(WebadminTest, RootWithoutHostOnPort80And8080)
{
    // This comes before any process is started, so that the server and curl both run inside the
    // new namespace.
    if (proc_private_netns() != 0)
        GTEST_SKIP() << "no private network namespace here";
    put("www/httpd.conf", "/dyn type=dynamic localonly=no\n");
    put("www/dyn/p.html", "$(1 + 2)\n");

    /* no options at all: port 80 of every address, the working directory as web root */
    start_argv({ "/bin/sh", "-c", std::string("cd '") + root + "' && exec " + WEBADMIN_BINARY }, 80);
    srv.own = true;                                 /* the shell has become webadmin */
    // For curl, "Host:" with nothing after the colon means leaving the header out altogether, not
    // sending an empty one.
    http_reply r = curl("/", "-H 'Host:'", 80);
    EXPECT_EQ(303, r.code) << r.curl_err;
    // Port 80 is the default of http and is left out of the address; 8080 further down has to stay
    // in it.
    EXPECT_EQ("http://127.0.0.1/index.html", r.header("Location")) << r.head;
    // The "3" proves more than the evaluation of 1 + 2: www/httpd.conf was found, so the working
    // directory really served as web root.
    EXPECT_EQ("3\n", curl("/dyn/p.html", "", 80).body);
    stop();

    start_argv({ WEBADMIN_BINARY, "-p", "8080", "-r", root }, 8080);
    r = curl("/", "-H 'Host:'", 8080);
    EXPECT_EQ(303, r.code) << r.curl_err;
    EXPECT_EQ("http://127.0.0.1:8080/index.html", r.header("Location")) << r.head;
}

/* ---- directory rules ---- */

const char *const RULES =
    "# /a type=dynamic localonly=no\n"
    "plain type=dynamic localonly=no\n"
    "/b type=dynamic\n"
    "/c type=cgi localonly=no\n"
    "  /dyn type=dynamic localonly=no\n"
    "/img type=static localonly=no\n"
    "/imgl type=static localonly=yes\n"
    "/pages type=dynamic localonly=yes\n";

// One request and its expected answer. The client address is part of the case because localonly
// rules depend on it.
struct serve_case {
    const char *path;
    const char *from;       /* curl --interface; "" for 127.0.0.1 */
    int         code;
    const char *body;       /* NULL: not compared */
};

const serve_case serve_cases[] = {
    { "/a/p.html",        "",          404, nullptr },     /* comment */
    { "/plain/p.html",    "",          404, nullptr },     /* no '/' in the rule */
    { "/b/p.html",        "",          404, nullptr },     /* no localonly field */
    { "/c/p.html",        "",          404, nullptr },     /* type=cgi registers nothing */
    { "/dyn/p.html",      "",          200, "3\n" },
    { "/dyn/p.html",      "127.0.0.2", 200, "3\n" },
    { "/dyn/missing.html", "",         404, nullptr },
    { "/dyn/",            "",          404, nullptr },     /* a directory is no page */
    { "/img/p.html",      "",          200, "$(1 + 2)\n" },   /* sent as it is */
    { "/imgl/p.html",     "",          200, "3\n" },       /* local-only static runs as a page */
    { "/imgl/p.html",     "127.0.0.2", 404, nullptr },
    { "/pages/x.xml",     "",          200, "<x>3</x>\n" },
    { "/pages/x.xml",     "127.0.0.2", 404, nullptr },
};

TEST_F(WebadminTest, RulesDecideWhatIsServed)
{
    put("www/httpd.conf", RULES);
    for (const char *d : { "a", "plain", "b", "c", "dyn", "img", "imgl" })
        put(std::string("www/") + d + "/p.html", "$(1 + 2)\n");
    put("www/pages/x.xml", "<x>$(1 + 2)</x>\n");
    // The explicit length of 10 keeps the two trailing NUL bytes; built from the literal alone,
    // the string would end after 8. They show that a static file is not cut at a NUL.
    put("www/img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    start();

    for (const auto &c : serve_cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + (*c.from ? c.from : "127.0.0.1"));
        // An empty from adds no option, and curl then connects from 127.0.0.1.
        std::string args = *c.from ? std::string("--interface ") + c.from : "";
        http_reply r = curl(c.path, args);
        EXPECT_EQ(c.code, r.code) << r.curl_err;
        if (c.body) {
            EXPECT_EQ(c.body, r.body);
        }
    }

    http_reply r = curl("/img/logo.png");
    EXPECT_EQ(200, r.code);
    EXPECT_EQ("image/png", r.header("Content-Type"));
    // Comparing inside EXPECT_TRUE keeps the binary bytes out of a failure message.
    EXPECT_TRUE(r.body == std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    EXPECT_EQ(303, curl("/").code);                     /* no rule for "/": the redirect */

    // The four lines must follow each other directly and in the order of the rules. They also show
    // that leading blanks before "/dyn" are accepted, and that /imgl, though static, is registered
    // like the dynamic directories because it is local-only.
    std::string out = proc_output(&srv);
    EXPECT_NE(std::string::npos, out.find("add C directory: /dyn\nadd directory: /img\n"
                                          "add C directory: /imgl\nadd C directory: /pages\n"))
        << out;
}

/* -c names the rules file, here a member of a page archive; a static rule for "/" takes
 * "/index.html" from the redirect. */
TEST_F(WebadminTest, RulesFromAnArchiveMember)
{
    // The file conf.hta is addressed as if it were a directory: "%rules" opens the member that -c
    // then names as conf/rules, and "%%" closes it.
    put("conf.hta", "%rules\n/ type=static localonly=no\n%%\n");
    put("www/index.html", "<p>the home page</p>\n");
    start({ "-c", dir.path + "/conf/rules" });
    http_reply r = curl("/index.html");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_EQ("<p>the home page</p>\n", r.body);

    stop();
    // The archive is there but has no such member. The server reports it and runs on without
    // rules, so "/index.html" falls back to the redirect.
    start({ "-c", dir.path + "/conf/none" });
    EXPECT_EQ(303, curl("/index.html").code);
    EXPECT_NE(std::string::npos,
              proc_output(&srv).find(" can't open: " + dir.path + "/conf/none\n"));
}

/* ---- start-up failures ---- */

TEST_F(WebadminTest, StartUpFailures)
{
    const std::string usage = "usage: [-h <host IP>] [ -p <port >] [-r <document root>]\n"
                              "\nHTTPD version 1.3\n\n";
    // The test itself occupies the port and holds it until the end of the function, so the last
    // case finds it in use. The other cases end before they would need a port.
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, bind(taken, (struct sockaddr *)&sa, sizeof sa));
    ASSERT_EQ(0, listen(taken, 1));

    // An exit status has only eight bits, so 255 is also what -1 arrives as. The case with
    // put("file", "") creates a regular file while the table is built: an existing path that is
    // not a directory is refused like a missing one.
    const struct {
        std::vector<std::string> args;
        int                      status;
        std::string              output;     /* the whole output, or a piece of it */
        bool                     whole;
    } cases[] = {
        { { "-r", root, "-x" }, 1, usage, true },            /* before rules or the port */
        { { "-p" }, 1, usage, true },
        { { "-r", dir.path + "/no/such" }, 255, "web base dir not exist: " + dir.path + "/no/such\n", true },
        { { "-r", put("file", "") }, 255, "web base dir not exist: ", false },
        { { "-h", "127.0.0.1", "-p", std::to_string(port), "-r", root }, 1,
          "Can't create server: Address already in use\n", false },
    };
    for (const auto &c : cases) {
        // The "-p" case has a single argument, so the second one is read only after checking the
        // size.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // A new harness for each case keeps the output of one run from satisfying the check of the
        // next.
        proc_harness p;
        std::vector<std::string> argv = { WEBADMIN_BINARY };
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // These runs are meant to end by themselves, so the test waits for the exit status and not
        // for a port to open.
        ASSERT_EQ(0, proc_start(&p, argv, dir.path));
        EXPECT_EQ(c.status, proc_wait_exit(&p, PROC_WAIT_MS));
        std::string out = proc_output(&p);
        if (c.whole) {
            EXPECT_EQ(c.output, out);
        } else {
            EXPECT_NE(std::string::npos, out.find(c.output)) << out;
        }
    }
    close(taken);
}

/* ---- the page modules through real requests ---- */

std::string openssl_crypt(const test_dir &dir, const std::string &text)
{
    // Works out the expected result of utils.crypt independently, with the openssl program. The
    // SHA-1 HMAC has 40 hex digits, and every second byte of it is kept: "a1b2c3d4" would give
    // "a1c3", and the whole digest gives 20 digits.
    std::string in = dir.path + "/hmac.in";
    // No newline is added, since it would change the digest. The temporary stream is closed at the
    // end of this statement, so the data is on file before openssl reads it.
    std::ofstream(in, std::ios::binary | std::ios::trunc) << text;
    // With -r the digest comes first and the file name after it; the first 40 characters are the
    // digest alone.
    std::string hex = run_command("openssl dgst -sha1 -hmac QTZ -r < '" + in + "'").substr(0, 40);
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 4)
        out += hex.substr(i, 2);
    return out;
}

TEST_F(WebadminTest, UtilsAndCharsetInAPage)
{
    put("etc/syscfg.conf", "LANG=zh_TW\n");
    put("www/httpd.conf", "/dyn type=dynamic localonly=no\n");
    // The second call takes its text from the query, $(t). The expected differences are in
    // seconds: 01:02:03 is 3600 + 120 + 3 = 3723, and from 23:59:59 on day 365 of 2007 to midnight
    // of day 001 of 2008 is 1. The charset big5 follows from LANG=zh_TW.
    put("www/dyn/utils.html",
        "<%local d><%call utils.crypt: , d>$(d)\n"
        "<%call utils.crypt: $(t), d>$(d)\n"
        "<%call utils.timecmp: 2008:001:00:00:00:, 2008:001:01:02:03:, d>$(d)\n"
        "<%call utils.timecmp: 2007:365:23:59:59:, 2008:001:00:00:00:, d>$(d)\n"
        "$(httpd.charset)\n");
    start();
    std::string empty = openssl_crypt(dir, ""), known = openssl_crypt(dir, "admin");
    // If openssl is missing or fails the helper returns a short string; stopping here tells that
    // apart from a wrong page.
    ASSERT_EQ(20u, empty.size());
    http_reply r = curl("/dyn/utils.html?t=admin");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_EQ(empty + "\n" + known + "\n3723\n1\nbig5\n", r.body);
    EXPECT_EQ("no-cache", r.header("Cache-Control"));
}

TEST_F(WebadminTest, Authenticate)
{
    put("www/httpd.conf", "/dyn type=dynamic localonly=no\n");
    // The text after the call is reached only when the request carries a login. Without one the
    // answer is 401 and the page ends at the call, which is why "user=" must be absent from the
    // first body.
    put("www/dyn/auth.html", "<%call httpd.authenticate: Phone>user=$(httpd.authUser) "
                             "pass=$(httpd.authPassword)\n");
    start();
    http_reply r = curl("/dyn/auth.html");
    EXPECT_EQ(401, r.code) << r.curl_err;
    EXPECT_EQ("Basic realm=\"Phone\"", r.header("WWW-Authenticate")) << r.head;
    EXPECT_EQ(std::string::npos, r.body.find("user="));

    r = curl("/dyn/auth.html", "-u admin:pw");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_EQ("user=admin pass=pw\n", r.body);
}

/* Binary data with line ends and "--" in it; no "\r\n--" followed by a boundary curl makes. */
std::string binary_data(size_t n)
{
    // The seed is fixed and the unsigned arithmetic wraps, so a given n yields the same bytes in
    // every run. For n = 1 the seed becomes 3548745448; its remainder by 7 is 3, so the default
    // branch appends its bits 16 to 23, the byte 0x85.
    std::string d;
    unsigned seed = 11;
    while (d.size() < n) {
        seed = seed * 1103515245 + 12345;
        switch (seed % 7) {
        case 0:  d += "\r\n--";  break;
        case 1:  d += "\r\n";    break;
        case 2:  d += '\0';      break;
        default: d += static_cast<char>(seed >> 16); break;
        }
    }
    // The last piece added may be up to four bytes long and overshoot n. Cutting it can leave the
    // data ending in part of "\r\n--", a hard case for the search for the delimiter.
    d.resize(n);
    return d;
}

// Adds a page that stores an uploaded file at target. Since target is set from dir, which belongs
// to the base class, it is ready before SetUp writes its name into the page.
class WebadminUploadTest : public WebadminTest {
protected:
    std::string target = dir.path + "/fw.bin";

    void SetUp() override
    {
        WebadminTest::SetUp();
        put("www/httpd.conf", "/dyn type=dynamic localonly=no\n");
        put("www/dyn/upload.html", "<%call httpd.saveToFile: " + target + ">saved\n");
    }

    // Sends data as a multipart form with one file field, "firmware", and returns the answer of
    // the page.
    http_reply upload(const std::string &data)
    {
        std::string file = put("upload.in", data);
        return curl("/dyn/upload.html", "-F 'firmware=@" + file + ";type=application/octet-stream'");
    }
};

/* The sizes put the end of the data, and so the delimiter, on and around the server's
 * 4096-byte reads, wherever curl's head leaves the first one. */
TEST_F(WebadminUploadTest, SavedByteForByte)
{
    start();
    for (size_t n : { 1u, 3700u, 3800u, 3850u, 3900u, 3950u, 4000u, 4096u, 7900u, 8000u,
                      8100u, 300000u }) {
        SCOPED_TRACE(n);
        std::string data = binary_data(n);
        http_reply r = upload(data);
        EXPECT_EQ(200, r.code) << r.curl_err;
        EXPECT_EQ("saved\n", r.body);
        EXPECT_TRUE(slurp(target) == data) << slurp(target).size() << " bytes saved";
        // Without this a file left by the previous size could hide an upload that saved nothing.
        unlink(target.c_str());
    }
    // The log names the form field as curl sent it, and the byte count is that of the last and
    // largest size.
    std::string out = proc_output(&srv);
    EXPECT_NE(std::string::npos, out.find("saved 300000 bytes of \"firmware\" to " + target)) << out;
}

TEST_F(WebadminUploadTest, FormRequestSavesNothing)
{
    start();
    // With -d curl sends a URL-encoded form, which has no multipart boundary. The page must then
    // leave the target uncreated.
    curl("/dyn/upload.html", "-d 'a=1&b=2'");
    EXPECT_FALSE(exists(target));
    EXPECT_NE(std::string::npos, proc_output(&srv).find("get boundary failed!\n"));
}

TEST_F(WebadminUploadTest, AboveTheCapRefused)
{
    put("etc/syscfg.conf", "WEB_UPLOAD_MAX=10000\n");
    start();
    // The reply is not checked, because the server may close the connection while curl is still
    // sending. The absent file and the log line are the evidence.
    upload(binary_data(20000));                         /* the client may see the reset */
    EXPECT_FALSE(exists(target));
    EXPECT_NE(std::string::npos, proc_output(&srv).find("upload refused: "));

    // The same server process must still take an upload after the refusal. 9000 bytes leave room
    // under the cap of 10000 for the form's own headers and delimiters.
    http_reply r = upload(binary_data(9000));
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_TRUE(exists(target));
}

/* ---- the web root of the tree ---- */

TEST_F(WebadminTest, TreeWebRootShowsTheStore)
{
    put("etc/syscfg.conf", "SIP_LOCAL_PORT=5062\nSIP_PROXY=<proxy>.example\nLANG=en_US\n"
                           "ADMIN_PASSWORD=pw\n");
    // The old directory has to go first: cp -R into an existing one would create root/www and
    // leave the pages a level too deep.
    run_command("rm -rf '" + root + "' && cp -R '" + WEBADMIN_CONTENT + "/www' '" + root + "'");
    start({ "-i", "admin/index.html" });
    // -L follows the redirect from "/" to the page given with -i, which here is relative to the
    // web root.
    http_reply r = curl("/", "-L -u admin:pw");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_NE(std::string::npos, r.body.find("href=\"status.html\"")) << r.body;

    r = curl("/admin/status.html", "-u admin:pw");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"sip-port\">5062</td>")) << r.body;
    // The stored value contains "<proxy>" on purpose: the page has to escape it, or the browser
    // would take it for a tag.
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"sip-proxy\">&lt;proxy&gt;.example</td>"))
        << r.body;
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"lang\">en_US</td>")) << r.body;
    /* the time as people read it, not the "2026:361:03:55:47:" the pages compute with */
    EXPECT_TRUE(std::regex_search(r.body, std::regex("<td id=\"time\">20[0-9]{2}-[01][0-9]-[0-3][0-9] "
                                                     "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] UTC</td>")))
        << r.body;
}

/* ---- the tree's device pages on the stand-ins ---- */

/* The stand-ins of what the pages act on: the service controller's and the supervisor's
 * FIFOs, the record database, the flash partitions and the update program, all in the test's
 * device root; webadmin serves the tree's web root. */
class WebadminDeviceTest : public WebadminTest {
protected:
    proc_harness svcctl, minderd, mdbd;

    void SetUp() override
    {
        WebadminTest::SetUp();
        // TearDown removes this variable again, so that it does not reach tests that run later in
        // the same process.
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);    /* for the client and flash calls here */
        ASSERT_EQ(0, proc_start(&svcctl, { SVCCTL_BIN }, dir.path));
        ASSERT_EQ(0, proc_start(&minderd, { SVCCTL_BIN, "--fifo", "/var/minderd" }, dir.path));
        ASSERT_EQ(0, proc_start(&mdbd, { MDBD_BIN }, dir.path));
        // All three must be ready before a page is requested. The FIFO readers announce it in
        // their output, the database by creating its file.
        ASSERT_EQ(0, proc_wait_output(&svcctl, "reading")) << proc_output(&svcctl);
        ASSERT_EQ(0, proc_wait_output(&minderd, "reading")) << proc_output(&minderd);
        ASSERT_EQ(0, proc_wait_path(&mdbd, dir.path + "/tmp/mdb.str", PROC_WAIT_MS)) << proc_output(&mdbd);
        // The partitions start filled with 0xFF, so an untouched one can be told from one that a
        // reset has filled with zeros.
        for (const char *part : { "/dev/fla5", "/dev/fla6", "/dev/fla7" })
            ASSERT_EQ(0, flash_host_make(part, 8192, 0xFF));
        ASSERT_EQ(0, symlink(FWUPDATE_BIN, dir.sub("usr/bin/update").c_str()));
        put("image.bin", "firmware");
        put("etc/syscfg.conf", "TZ=GMT+8\nADMIN_PASSWORD=pw\n");
        run_command("rm -rf '" + root + "' && cp -R '" + WEBADMIN_CONTENT + "/www' '" + root + "'");
    }

    /* A POST with the form's own token, logged in. */
    http_reply signed_post(const std::string &page, const std::string &args)
    {
        // The page is fetched first because its form carries the time and token that the POST must
        // send back. body is a named variable since the match results point into it.
        std::string body = curl(page, "-u admin:pw").body;
        std::smatch t, k;
        // The value may stand in a hidden field, after form_time" value=", or in a link, after
        // form_time=. In both forms the second group is the value; without a match it is empty and
        // the POST goes out with empty fields.
        std::regex_search(body, t, std::regex("form_time(\" value=\"|=)([0-9:]+)"));
        std::regex_search(body, k, std::regex("form_token(\" value=\"|=)([0-9a-f]+)"));
        std::string query = "form_time=" + t[2].str() + "&form_token=" + k[2].str();
        // A multipart body is built by curl from -F, which cannot be mixed with -d, so the token
        // travels in the query string.
        if (page.find("update") != std::string::npos)       /* a multipart form: in its URL */
            return curl(page + "?" + query, "-u admin:pw " + args);
        // curl joins several -d options with "&", so the token and, for example, action=reboot
        // arrive as one form.
        return curl(page, "-u admin:pw -d '" + query + "' " + args);
    }

    void TearDown() override
    {
        WebadminTest::TearDown();
        for (proc_harness *p : { &svcctl, &minderd, &mdbd }) {
            if (p->pid > 0) {
                // The output is collected before the stop, to be shown if the process does not end
                // with status 0.
                std::string out = proc_output(p);
                EXPECT_EQ(0, proc_stop(p)) << out;
            }
        }
        unsetenv("DEVICE_ROOT");
    }

    // Starts the server directly through the harness in order to pass UPDATE_STEP_MS in its
    // environment, and returns once the port accepts connections.
    void start_webadmin()
    {
        std::vector<std::string> argv = { webadmin_binary(), "-h", "127.0.0.1", "-p",
                                          std::to_string(port), "-r", root };
        ASSERT_EQ(0, proc_start(&srv, argv, dir.path, { "UPDATE_STEP_MS=0" }));
        ASSERT_EQ(0, proc_wait_tcp_port(&srv, port, PROC_WAIT_MS)) << proc_output(&srv);
    }
};

TEST_F(WebadminDeviceTest, CallRecordsPage)
{
    start_webadmin();
    http_reply r = curl("/device/calls.html", "-u admin:pw");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_NE(std::string::npos, r.body.find("<span id=\"count\">0</span>")) << r.body;

    // The rows cover a name that needs escaping, an empty name and the time 0. The fourth field is
    // a duration in seconds.
    const char *rows[][5] = { { "1002", "Ann <desk>", "1700000000", "3725", "O" },
                              { "5551234", "", "0", "59", "I" } };
    for (const auto &row : rows) {
        // A record is built by appending fields, with len moving along, so it has to start at 0
        // for each row. The lengths are passed explicitly, which lets the empty name count as a
        // field.
        char rec[MDB_REQUEST_SIZE];
        int len = 0;
        for (const char *f : row)
            ASSERT_EQ(0, mdb_record_add(rec, sizeof rec, &len, f, static_cast<int>(strlen(f))));
        ASSERT_EQ(0, mdb_add("calls", rec, len));
    }
    r = curl("/device/calls.html", "-u admin:pw");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_NE(std::string::npos, r.body.find("<span id=\"count\">2</span>")) << r.body;
    // 1700000000 is 2023-11-14 22:13:20 UTC. TZ=GMT+8 from SetUp is taken as eight hours ahead,
    // giving 06:13 AM the next day; POSIX would read that sign the other way round. 3725 seconds
    // are 1 hour, 2 minutes and 5 seconds.
    EXPECT_NE(std::string::npos,
              r.body.find("<tr><td>1002</td><td>Ann &lt;desk&gt;</td><td>2023-11-15 06:13 AM</td>"
                          "<td>01:02:05</td><td>O</td></tr>")) << r.body;
    // Time 0 is shown as a date like any other, eight hours into 1970, and the empty name keeps
    // its cell so the columns stay aligned.
    EXPECT_NE(std::string::npos,
              r.body.find("<tr><td>5551234</td><td></td><td>1970-01-01 08:00 AM</td>"
                          "<td>00:00:59</td><td>I</td></tr>")) << r.body;
}

TEST_F(WebadminDeviceTest, UpdatePageStartsTheProgramOnce)
{
    start_webadmin();
    http_reply r = curl("/device/update.html", "-u admin:pw");
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"running\">not running</td>")) << r.body;
    EXPECT_EQ(std::string::npos, r.body.find("id=\"refused\"")) << r.body;

    /* (whether the answer still shows it running depends on how far the program got) */
    r = signed_post("/device/update.html", "-F 'image=@" + dir.path + "/image.bin'");
    EXPECT_EQ(200, r.code) << r.curl_err << proc_output(&srv);
    EXPECT_EQ(std::string::npos, r.body.find("id=\"refused\"")) << r.body;
    /* the program runs on after the answer: poll the page until it has finished */
    for (int i = 0; i < 400 && r.body.find(">DONE<") == std::string::npos; i++) {
        // At most 400 rounds of 50 ms, about 20 seconds plus the requests. If the program has not
        // finished by then, the check for DONE below fails with the page shown.
        usleep(50 * 1000);
        r = curl("/device/update.html", "-u admin:pw");
    }
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"stage\">DONE</td>")) << r.body;
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"running\">not running</td>")) << r.body;
    // The whole log is compared, so a second start would add a line and fail. The line also shows
    // that the stage was already STARTING, with no error set, when the program ran.
    EXPECT_EQ("update /tmp/firmware.img | UPGRD_STAGE=STARTING UPGRD_ERROR=\n",
              slurp(dir.path + "/var/log/update.log"));
}

/* A start that is refused says why on the page: one is running. */
TEST_F(WebadminDeviceTest, UpdatePageSaysWhyAStartWasRefused)
{
    // The stage in the store alone makes the page count an update as running; no program is active
    // here. The file replaces the one from SetUp, so the password has to be given again.
    put("etc/syscfg.conf", "UPGRD_STAGE=WRITING\nADMIN_PASSWORD=pw\n");
    start_webadmin();
    http_reply r = signed_post("/device/update.html", "-F 'image=@" + dir.path + "/image.bin'");
    EXPECT_NE(std::string::npos,
              r.body.find("<p id=\"refused\" class=\"refused\">Not started: an update is running (WRITING)</p>"))
        << r.body;
    EXPECT_NE(std::string::npos, r.body.find("<td id=\"running\">running</td>")) << r.body;
    EXPECT_FALSE(exists(dir.path + "/var/log/update.log"));   /* nothing was started */
    EXPECT_FALSE(exists(dir.path + "/tmp/firmware.img"));     /* nor the running one's image replaced */

    // These two stages mean that no update is running. The store is rewritten under the running
    // server, and the next request must already show the new stage.
    for (const char *stage : { "ERRORSTOP", "DONE" }) {
        SCOPED_TRACE(stage);
        put("etc/syscfg.conf", std::string("ADMIN_PASSWORD=pw\nUPGRD_STAGE=") + stage + "\n");
        r = curl("/device/update.html", "-u admin:pw");
        EXPECT_NE(std::string::npos, r.body.find("<td id=\"running\">not running</td>")) << r.body;
        EXPECT_NE(std::string::npos, r.body.find(std::string("<td id=\"stage\">") + stage + "<"))
            << r.body;
    }
}

TEST_F(WebadminDeviceTest, SystemPageRebootsAndResets)
{
    start_webadmin();
    http_reply r = signed_post("/device/system.html", "-d action=reboot");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_NE(std::string::npos, r.body.find("The phone is restarting.")) << r.body;
    EXPECT_EQ(0, proc_wait_output(&minderd, "\nkillall watchdog\\n\n")) << proc_output(&minderd);
    EXPECT_EQ(0, proc_wait_output(&svcctl, "\nstart reboot\\n\n")) << proc_output(&svcctl);

    /* a plain visit asks for nothing */
    r = curl("/device/system.html", "-u admin:pw");
    EXPECT_EQ(std::string::npos, r.body.find("id=\"result\"")) << r.body;
    // The reboot and the plain visit must both have left the flash as SetUp made it.
    EXPECT_EQ(std::string(8192, '\xff'), slurp(dir.path + "/dev/fla5"));

    /* without the login nothing is asked, whatever the address */
    r = curl("/device/system.html", "--interface 127.0.0.2 -d action=reset");
    // This POST has neither login nor token and comes from another address than the other
    // requests. Besides the 401, the partition is read again to show that the reset was not
    // carried out.
    EXPECT_EQ(401, r.code) << r.curl_err;
    EXPECT_EQ(std::string(8192, '\xff'), slurp(dir.path + "/dev/fla5"));

    r = signed_post("/device/system.html", "-d action=reset");
    EXPECT_EQ(200, r.code) << r.curl_err;
    EXPECT_NE(std::string::npos, r.body.find("The flash partitions are erased")) << r.body;
    // All three partitions must be zero over their full 8192 bytes, so a reset that missed one or
    // stopped early would be noticed.
    for (const char *part : { "/dev/fla5", "/dev/fla6", "/dev/fla7" })
        EXPECT_EQ(std::string(8192, '\0'), slurp(dir.path + part)) << part;
}

}  // namespace
