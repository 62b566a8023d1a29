/*
 * The "httpd" page module: the request's fields and the charset, authentication, redirects,
 * the request body read by lines and saved as an upload, sendFile, request variables, the
 * status line and headers.  The body comes from the fixture's client end, so the 4096-byte
 * reads of the server fall exactly where a case wants them.
 */
#include "csp_fixture.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "syscfg/syscfg.h"

namespace {

// Reads in binary mode, so zero bytes and carriage returns come back unchanged. A file that cannot
// be opened gives an empty string, the same as an empty file, so a comparison with known content
// also catches a missing one.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Any failure of stat() counts as absent, not only a missing name.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* Names in dir that begin with prefix: what an upload may have left behind. */
std::vector<std::string> names_with(const std::string &dir, const std::string &prefix)
{
    // The names come in the order readdir() gives them, which is not sorted. A directory that
    // cannot be opened gives an empty list, just like one without a match.
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// A test fills in server->request, lets run() render a page and then looks at the head, body, log
// and return code. A request serves one run: RequestFields finds the method gone on the run after,
// so the tests set the fields again before each run that needs them.
class HttpdModuleTest : public CspPageTest {
protected:
    /* The next run answers a POST whose body the client sends. */
    void post(const char *type, const std::string &body)
    {
        server->request.requestMethod = HTTPD_METHOD_POST;
        snprintf(server->request.contentType, sizeof server->request.contentType, "%s", type);
        // Both counts start at the size of the body, as if no byte of it had been read yet. A test
        // that puts part of the body into buffered has to raise contentLength afterwards.
        server->request.contentLength = static_cast<int>(body.size());
        server->request.bodyRemain = static_cast<int>(body.size());
        client_data = body;
    }
};

/* ---- variables ---- */

TEST_F(HttpdModuleTest, RequestFields)
{
    httpd_request *q = &server->request;
    q->requestMethod = HTTPD_METHOD_GET;
    q->contentLength = 42;
    snprintf(q->contentType, sizeof q->contentType, "text/plain");
    snprintf(q->host, sizeof q->host, "phone.lan:8080");
    snprintf(q->requestPath, sizeof q->requestPath, "/cfg/a.html");
    snprintf(q->authUser, sizeof q->authUser, "admin");
    snprintf(q->authPassword, sizeof q->authPassword, "pw");
    snprintf(server->clientAddr, sizeof server->clientAddr, "192.0.2.7");
    // The brackets make an empty value visible: userAgent, which is not set here, and the unknown
    // name nosuch both expand to nothing and do not fail the page.
    page_result r = run("$(httpd.requestMethod)|$(httpd.contentLength)|$(httpd.contentType)|"
                        "$(httpd.host)|[$(httpd.userAgent)]|$(httpd.requestPath)|$(httpd.authUser)|"
                        "$(httpd.authPassword)|$(httpd.clientAddr)|[$(httpd.nosuch)]\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("GET|42|text/plain|phone.lan:8080|[]|/cfg/a.html|admin|pw|192.0.2.7|[]\n", r.body);

    server->request.requestMethod = HTTPD_METHOD_POST;
    EXPECT_EQ("POST\n", run("$(httpd.requestMethod)\n").body);
    EXPECT_EQ("[]\n", run("[$(httpd.requestMethod)]\n").body);     /* no request read */
}

TEST_F(HttpdModuleTest, SettingContentType)
{
    // The content type must be set before the head goes out, and it shows up there as the header.
    // The return code of 0 shows that assigning to host does not fail the page either.
    page_result r = run("<%set httpd.contentType := text/xml><%set httpd.host := evil>"
                        "<?xml version=\"1.0\"?>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.head.find("Content-Type: text/xml\n")) << r.head;
    EXPECT_NE(std::string::npos, r.err.find("set contentType to: text/xml\n")) << r.err;
}

/* Each step takes another language: the module looks the file up only when LANG changed. */
TEST_F(HttpdModuleTest, CharsetFallbacks)
{
    put("etc/syscfg.conf", "SIP_LOCAL_PORT=5060\n");            /* a store without LANG */
    syscfg_reload();
    put("usr/share/locale/fr_FR/HTTP_CHARSET", "utf-8  \t\nsecond line\n");
    put("usr/share/locale/de_DE/HTTP_CHARSET", "");
    put("usr/share/locale/ru_RU/HTTP_CHARSET", "a-charset-name-longer-than-eighteen\n");

    // The order matters, since each run starts from the charset the step before left behind. The
    // closing zh_TW must bring big5 back after the cut ru_RU name, so a stale value would show.
    static const struct { const char *lang, *charset; } steps[] = {
        { nullptr, "iso-8859-1" },            /* no LANG: the starting value */
        { "zh_TW", "big5" },                  /* no file: the built-in choice */
        { "zh_CN", "gb2312" },
        { "en_US", "iso-8859-1" },
        { "fr_FR", "utf-8" },                 /* the file's first line, blanks at its end cut */
        { "de_DE", "" },                      /* an empty file */
        { "ru_RU", "a-charset-name-lon" },    /* 18 characters of it */
        { "zh_TW", "big5" },
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.lang ? s.lang : "no LANG");
        if (s.lang) {
            ASSERT_EQ(0, setsyscfg("LANG", s.lang));
        }
        EXPECT_EQ(std::string("[") + s.charset + "]\n", run("[$(httpd.charset)]\n").body);
    }
    /* LANG gone again: the last lookup's charset stays */
    syscfg_reload();
    EXPECT_EQ("[big5]\n", run("[$(httpd.charset)]\n").body);
}

/* ---- authentication and redirects ---- */

TEST_F(HttpdModuleTest, Authenticate)
{
    page_result r = run("<%call httpd.authenticate>not shown\n");
    // Return codes in these tests: 0 for a page that ran to its end, 1 for one that a method ended
    // with an answer of its own, -1 for a call that failed.
    EXPECT_EQ(1, r.rc) << r.err;
    EXPECT_EQ(0u, r.head.find("HTTP/1.0 401 Please Authenticate\n")) << r.head;
    EXPECT_NE(std::string::npos, r.head.find("WWW-Authenticate: Basic realm=\"Login\"\n"));
    EXPECT_EQ("\n", r.body);

    r = run("<%call httpd.authenticate: Phone>\n");
    EXPECT_NE(std::string::npos, r.head.find("WWW-Authenticate: Basic realm=\"Phone\"\n"));

    /* any credentials let the page go on: it compares them itself */
    server->request.authLength = 8;
    snprintf(server->request.authUser, sizeof server->request.authUser, "admin");
    r = run("<%call httpd.authenticate>user $(httpd.authUser)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0u, r.head.find("HTTP/1.0 200 OK\n")) << r.head;
    EXPECT_EQ("user admin\n", r.body);

    // Credentials are present again, so the 401 that follows can only come from forceAuthenticate
    // ignoring them.
    server->request.authLength = 8;
    r = run("<%call httpd.forceAuthenticate: Setup>not shown\n");
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ(0u, r.head.find("HTTP/1.0 401 Please Authenticate\n")) << r.head;
    EXPECT_NE(std::string::npos, r.head.find("WWW-Authenticate: Basic realm=\"Setup\"\n"));
}

// The whole page a redirect writes, for clients that do not follow the Location header. The
// address appears twice, in the refresh tag and in the link, and both redirect methods must
// produce the same text.
std::string redirect_body(const std::string &url)
{
    return "<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=" + url + "\">\n"
           "</HEAD>\n<BODY><a href=\"" + url + "\">Click here</a></BODY>\n</HTML>\n";
}

TEST_F(HttpdModuleTest, Redirect)
{
    page_result r = run("<%call httpd.redirect: http://phone.lan/x.html>not shown\n");
    EXPECT_EQ(1, r.rc) << r.err;
    EXPECT_EQ(0u, r.head.find("HTTP/1.0 303 See Other\nLocation: http://phone.lan/x.html\n"))
        << r.head;
    EXPECT_EQ(redirect_body("http://phone.lan/x.html"), r.body);
    EXPECT_EQ(-1, run("<%call httpd.redirect>\n").rc);
}

TEST_F(HttpdModuleTest, RelativeRedirect)
{
    static const struct { const char *path, *target, *url; } cases[] = {
        { "/cfg/a.html", "b.html", "http://phone.lan/cfg/b.html" },
        { "/a.html", "b.html?x=1", "http://phone.lan/b.html?x=1" },
        { "/cfg/sub/", "up.html", "http://phone.lan/cfg/sub/up.html" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        snprintf(server->request.host, sizeof server->request.host, "phone.lan");
        snprintf(server->request.requestPath, sizeof server->request.requestPath, "%s", c.path);
        page_result r = run(std::string("<%call httpd.relativeRedirect: ") + c.target + ">\n");
        EXPECT_EQ(1, r.rc) << r.err;
        EXPECT_NE(std::string::npos, r.head.find(std::string("\nLocation: ") + c.url + "\n"))
            << r.head;
        EXPECT_EQ(redirect_body(c.url), r.body);
        EXPECT_NE(std::string::npos,
                  r.err.find(std::string("relative redirect: Location: ") + c.url + "\n"));
    }

    /* the Location line is cut at 511 characters */
    snprintf(server->request.host, sizeof server->request.host, "%s", std::string(600, 'h').c_str());
    snprintf(server->request.requestPath, sizeof server->request.requestPath, "/a.html");
    page_result r = run("<%call httpd.relativeRedirect: b.html>\n");
    std::string line = "Location: http://" + std::string(511 - 17, 'h') + "\n";
    EXPECT_NE(std::string::npos, r.head.find("\n" + line)) << r.head;
}

/* ---- the request body ---- */

TEST_F(HttpdModuleTest, ReadLine)
{
    // The line end, here a carriage return and line feed, is not part of the value, and a last
    // line that ends with the body instead of a line feed still counts.
    post("text/plain", "one\r\ntwo");
    page_result r = run("<%local a><%local b><%call httpd.readLine: a, b>$(a)|$(b)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("one|two\n", r.body);

    post("text/plain", "one\r\ntwo");
    r = run("<%local a><%local b><%local c := -><%call httpd.readLine: a, b, c>\n");
    EXPECT_EQ(-1, r.rc);
    // Lines read before the failure stay assigned; only the variable for which no line was left
    // keeps its old value.
    EXPECT_EQ("one", local("a"));
    EXPECT_EQ("two", local("b"));
    EXPECT_EQ("-", local("c"));
    EXPECT_NE(std::string::npos, r.err.find("_httpd_net_read() error: contentRemain=0\n"))
        << r.err;

    /* what came behind the head is read first; a line stops after 1023 bytes */
    buffered = "fir";
    post("text/plain", "st\n" + std::string(1030, 'x') + "\r\n\nlast");
    server->request.bodyRemain = static_cast<int>(client_data.size());
    // contentLength covers the whole body, with the 3 bytes in buffered, while bodyRemain covers
    // only what the client still sends: 1043 against 1040 here.
    server->request.contentLength += 3;
    r = run("<%local a><%local b><%local c><%local d><%local e>"
            "<%call httpd.readLine: a, b, c, d, e>\n");
    // Emptied so that the later run does not find the same bytes ahead of its own body.
    buffered.clear();
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("first", local("a"));
    EXPECT_EQ(std::string(127, 'x'), local("b"));               /* a local holds 127 of 1023 */
    // Of the 1030 characters the line before took 1023, so the remaining 7 come as a line of their
    // own. The lone line feed behind them then gives the empty d.
    EXPECT_EQ("xxxxxxx", local("c"));
    EXPECT_EQ("", local("d"));
    EXPECT_EQ("last", local("e"));

    EXPECT_EQ(-1, run("<%call httpd.readLine>\n").rc);
}

/* Binary data holding line ends, "--" and pieces of the delimiter that are not it. */
std::string upload_data(size_t n)
{
    static const char pieces[][8] = { "\r\n--X", "\r\n--", "\r\r\n", "--XyY", "\n--Xy", "\0\xff" };
    std::string d;
    // The fixed seed makes the bytes the same on every run, so a failure can be repeated, and a
    // shorter result is always the beginning of a longer one.
    unsigned seed = 7;
    while (d.size() < n) {
        seed = seed * 1103515245 + 12345;
        if (seed % 5 == 0) {
            const char *p = pieces[(seed >> 8) % 6];
            // The last piece starts with a zero byte, for which strlen() would give 0, so its
            // length of 2 is stated.
            d.append(p, (seed >> 8) % 6 == 5 ? 2 : strlen(p));
        } else {
            d += static_cast<char>(seed >> 16);
        }
    }
    // A piece may run past n; the cut gives exactly the size asked for, on which the placing of
    // the delimiter depends.
    d.resize(n);
    return d;
}

const std::string PART_HEAD = "--XyZ\r\n"
                              "Content-Disposition: form-data; name=\"firmware\"; filename=\"fw.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "\r\n";

std::string multipart(const std::string &data)
{
    // The line end before the second delimiter belongs to the delimiter, not to the data. The
    // preamble has to be skipped and the second part must not reach the saved file.
    return "preamble line\r\n" + PART_HEAD + data + "\r\n--XyZ\r\n"
           "Content-Disposition: form-data; name=\"note\"\r\n\r\nsecond part\r\n--XyZ--\r\n";
}

constexpr const char *MULTIPART = "multipart/form-data; boundary=XyZ";

/* The delimiter's carriage return at every place around the ends of the first and second
 * 4096-byte reads: in the first, at its last byte, split inside "\n--XyZ", or just after. */
TEST_F(HttpdModuleTest, SaveToFileAcrossReads)
{
    // The bytes in front of the data. Taking them off the wanted offset puts the delimiter's
    // carriage return at edge - k: for edge 4096, k = 1 makes it byte 4095, the last of the first
    // read, and k = 8 leaves the 7-byte delimiter whole in that read.
    const size_t head = std::string("preamble line\r\n").size() + PART_HEAD.size();
    for (size_t edge : { 4096u, 8192u }) {
        for (int k = -2; k <= 8; k++) {
            SCOPED_TRACE("delimiter at " + std::to_string(edge) + " - " + std::to_string(k));
            // A negative k wraps when cast to size_t, and the unsigned subtraction wraps back, so
            // k = -2 adds 2 as intended.
            std::string data = upload_data(edge - static_cast<size_t>(k) - head);
            // A real delimiter inside the generated data would end the part early and make the
            // comparison below meaningless.
            ASSERT_EQ(std::string::npos, data.find("\r\n--XyZ"));
            std::string target = dir.path + "/fw.bin";
            post(MULTIPART, multipart(data));
            page_result r = run("<%call httpd.saveToFile: " + target + ">saved\n");
            ASSERT_EQ(0, r.rc) << r.err;
            EXPECT_EQ("saved\n", r.body);
            // Compared inside EXPECT_TRUE, so a mismatch prints two sizes instead of kilobytes of
            // binary data. Within one edge each upload is a byte shorter than the file it
            // replaces, so an old tail left behind would show too.
            EXPECT_TRUE(slurp(target) == data) << "saved " << slurp(target).size() << " of "
                                               << data.size() << " bytes";
            EXPECT_NE(std::string::npos,
                      r.err.find("get part: name=firmware content-type=application/octet-stream "
                                 "encoding=\n")) << r.err;
        }
    }
}

TEST_F(HttpdModuleTest, SaveToFileLogsTheSizeNotTheBytes)
{
    // The readable marker is 15 characters long, hence the 3015 bytes in the log line. Finding it
    // in the log would mean that content was written there.
    std::string data = "UPLOADED-BYTES-" + upload_data(3000);
    std::string target = dir.path + "/fw.bin";
    post(MULTIPART, multipart(data));
    page_result r = run("<%call httpd.saveToFile: " + target + ">\n");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("UPLOADED-BYTES")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("saved 3015 bytes of \"firmware\" to " + target + "\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("boundary: \"XyZ\"\n")) << r.err;

    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    // umask() can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the file must have mode 0644, with 077 mode 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(0644 & ~mask, st.st_mode & 0777);
}

/* A failed upload leaves the target as it was and nothing beside it. */
TEST_F(HttpdModuleTest, SaveToFileFailures)
{
    std::string target = put("fw.bin", "the old image");
    std::string full = multipart(upload_data(5000));
    // Each body breaks off at a later stage of the parsing, and the message tells which stage was
    // reached. The last one keeps 5 bytes of the closing delimiter, up to "--X", so the end of the
    // body must not pass for the end of the part.
    static const struct {
        const char *name;
        const char *type;
        std::string body;
        const char *message;
    } cases[] = {
        { "form", "application/x-www-form-urlencoded", "a=1&b=2", "get boundary failed!\n" },
        { "no boundary", "multipart/form-data", full, "get boundary failed!\n" },
        { "no first boundary", MULTIPART, "just text\r\nmore\r\n", "readline failed!\n" },
        { "header cut", MULTIPART, "--XyZ\r\nContent-Type: x\r\n", "readline failed 2!\n" },
        { "data cut", MULTIPART, full.substr(0, 4500), "net read failed!\n" },
        { "delimiter cut", MULTIPART,
          full.substr(0, full.find("\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"") + 5),
          "net read failed!\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // post() announces the length of the shortened body, so the server meets a body that is
        // complete by its count but ends too soon for the format.
        post(c.type, c.body);
        page_result r = run("<%call httpd.saveToFile: " + target + ">\n");
        EXPECT_EQ(-1, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ("the old image", slurp(target));
        // The list must hold the target alone; a temporary file whose name begins with the
        // target's would be a second entry.
        EXPECT_EQ(std::vector<std::string>{ "fw.bin" }, names_with(dir.path, "fw.bin"));
    }

    post(MULTIPART, full);
    page_result r = run("<%call httpd.saveToFile: " + dir.path + "/no/such/dir/fw.bin>\n");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("cannot open/create file " + dir.path +
                                            "/no/such/dir/fw.bin: ")) << r.err;
    EXPECT_EQ(-1, run("<%call httpd.saveToFile>\n").rc);
}

TEST_F(HttpdModuleTest, SaveToFileRefusesABodyAboveTheCap)
{
    std::string target = dir.path + "/fw.bin";
    std::string body = multipart(upload_data(2000));
    // The cap is compared with the whole body, delimiters and part heads included, not with the
    // 2000 bytes of data.
    ASSERT_EQ(0, setsyscfg("WEB_UPLOAD_MAX", std::to_string(body.size() - 1).c_str()));
    post(MULTIPART, body);
    page_result r = run("<%call httpd.saveToFile: " + target + ">\n");
    EXPECT_EQ(1, r.rc);                            /* the answer says why and ends the page */
    EXPECT_NE(std::string::npos, r.head.find("HTTP/1.0 413 Request Entity Too Large\n")) << r.head;
    EXPECT_NE(std::string::npos, r.body.find("<H1>")) << r.body;
    EXPECT_NE(std::string::npos,
              r.err.find("upload refused: " + std::to_string(body.size()) + " bytes, the limit is " +
                         std::to_string(body.size() - 1) + "\n")) << r.err;
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(names_with(dir.path, "fw.bin").empty());

    /* a body of exactly the cap is taken; a setting that is no number gives the default */
    for (const std::string &cap : { std::to_string(body.size()), std::string("lots") }) {
        SCOPED_TRACE(cap);
        ASSERT_EQ(0, setsyscfg("WEB_UPLOAD_MAX", cap.c_str()));
        post(MULTIPART, body);
        EXPECT_EQ(0, run("<%call httpd.saveToFile: " + target + ">\n").rc);
    }

    /* the default fits a firmware image, not more */
    ASSERT_EQ(0, setsyscfg("WEB_UPLOAD_MAX", ""));
    post(MULTIPART, body);
    // Only the announced length is raised, to 16777217, while the client still sends the small
    // body. The refusal therefore rests on the header's number and needs no huge upload.
    server->request.contentLength = 16 * 1024 * 1024 + 1;
    r = run("<%call httpd.saveToFile: " + target + ">\n");
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("the limit is 16777216\n")) << r.err;
}

/* ---- sendFile, request variables, status and headers ---- */

TEST_F(HttpdModuleTest, SendFile)
{
    std::string data = upload_data(3000);
    std::string path = put("blob.bin", data);
    page_result r = run("head\n<%call httpd.sendFile: " + path + ">tail\n");
    EXPECT_EQ(0, r.rc) << r.err;
    // The file must appear between the text before and after the tag, byte for byte; the data can
    // hold zero bytes, so a copy that stops at one would come out short.
    EXPECT_TRUE(r.body == "head\n" + data + "tail\n") << r.body.size() << " bytes";

    r = run("<%call httpd.sendFile: " + dir.path + "/missing>\n");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("cannot open file " + dir.path + "/missing: "))
        << r.err;
    EXPECT_EQ(-1, run("<%call httpd.sendFile>\n").rc);
}

TEST_F(HttpdModuleTest, GetVar)
{
    request_var("q", "first <b>");
    request_var("q", "second");
    // With a variable named, getVar writes nothing into the page. A missing request variable
    // leaves v as it was, hence the third "first <b>", and without v it adds nothing. Of two
    // values for q the first counts, and its markup is not escaped.
    page_result r = run("<%call httpd.getVar: q>|<%local v := -><%call httpd.getVar: q, v>$(v)|"
                        "<%call httpd.getVar: none, v>$(v)|<%call httpd.getVar: none>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("first <b>|first <b>|first <b>|\n", r.body);
    EXPECT_EQ(-1, run("<%call httpd.getVar>\n").rc);
}

TEST_F(HttpdModuleTest, StatusAndHeaders)
{
    // A status of 404 set this way does not end the page: the body still follows and the code is
    // 0. Only the first colon of the tag separates the arguments, so the header keeps its own.
    page_result r = run("<%call httpd.setResponse: 404 Not Here>"
                        "<%call httpd.addHeader: X-Phone: 1>body\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0u, r.head.find("HTTP/1.0 404 Not Here\nX-Phone: 1\nCache-Control: no-cache\n"))
        << r.head;
    EXPECT_EQ(-1, run("<%call httpd.setResponse>\n").rc);
    EXPECT_EQ(-1, run("<%call httpd.addHeader>\n").rc);
}

}  // namespace
