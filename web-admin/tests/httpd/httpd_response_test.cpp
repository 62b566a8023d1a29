/*
 * Answering requests: the content tree and its dispatch, the head, output, files with their
 * types, 304 and 404, the Basic challenge and the logs, byte for byte on a loopback connection.
 */
#include "httpd_fixture.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

static std::string handled;                 /* what the test handlers saw, in order */

// Appends instead of assigning, so a run of requests leaves its order in handled: "/" and then
// "/index.html" give "[/][/index.html]".
static void note_handler(httpd_server *s)
{
    handled += std::string("[") + s->request.requestPath + "]";
    httpdPrintf(s, "page %s\n", s->request.requestPath);
}

static void other_handler(httpd_server *s)
{
    handled += "other";
    httpdPrintf(s, "other\n");
}

// The return values are the whole point of these two: a negative one keeps the page handler from
// running, 0 lets it run.
static int refuse_check(httpd_server *) { return -1; }
static int admit_check(httpd_server *)  { return 0; }

class HttpdResponseTest : public HttpdTest {
protected:
    // The base SetUp comes first because dir and server are used right after it. handled is a
    // file-level static that outlives a test, so it is emptied here, or one test would see what
    // another test's handlers recorded.
    void SetUp() override
    {
        HttpdTest::SetUp();
        handled.clear();
        mkdir(dir.sub("files").c_str(), 0755);
        ASSERT_EQ(0, httpdAddWildcardContent(server, "/files", nullptr, "files"));
    }
};

static const std::string MODIFIED = "Sat, 03 Feb 2001 04:05:06 GMT";   /* put_file's default */

TEST_F(HttpdResponseTest, FileIsSentWithLengthAndModificationTime)
{
    put_file("files/a.txt", "hello\n");
    EXPECT_EQ(expected_head("200 OK", "text/plain", "",
                            "Content-Length: 6\nLast-Modified: " + MODIFIED + "\n") + "hello\n",
              serve(get_request("/files/a.txt")));
    EXPECT_EQ("127.0.0.1 - - [01/Jan/2027:00:00:00 UTC] GET \"/files/a.txt\" 200 6\n",
              access_text);
}

// Steps of 7 run through every byte value, NUL and line feed included, before the pattern repeats
// after 256 bytes, so a block treated as text, lost or sent twice would show.
TEST_F(HttpdResponseTest, LargeFileGoesOutInBlocks)
{
    std::string data;
    for (int i = 0; i < 25000; i++)
        data += (char)(i * 7);
    put_file("files/blob.bin", data);
    std::string got = serve(get_request("/files/blob.bin"));
    // The head ends at the first empty line. The data cannot confuse the search, since the head
    // comes before it.
    EXPECT_EQ(data, got.substr(got.find("\n\n") + 2));
    EXPECT_NE(std::string::npos, got.find("Content-Length: 25000\n"));
    EXPECT_NE(std::string::npos, access_text.find("\" 200 25000\n"));
}

TEST_F(HttpdResponseTest, ContentTypesByName)
{
    // The ending is compared without regard to case, and the last ending decides: "a.tar.gz" is
    // looked up as gz, which has no type of its own here. A name with a '.' but no known ending
    // gets application/octet-stream.
    static const struct { const char *rel; const char *type; } cases[] = {
        { "files/x.PNG",     "image/png" },
        { "files/p.gif",     "image/gif" },
        { "files/p.Jpg",     "image/jpeg" },
        { "files/p.xbm",     "image/xbm" },
        { "files/s.css",     "text/css" },
        { "files/i.htm",     "text/html" },
        { "files/i.HTML",    "text/html" },
        { "files/t.txt",     "text/plain" },
        { "files/list.xml",  "application/octet-stream" },
        { "files/a.tar.gz",  "application/octet-stream" },
        { "files/README",    "text/html" },                 /* no '.': the preset type */
        { "files.v1/README", "application/octet-stream" },  /* the directory's '.' counts */
    };
    mkdir(dir.sub("files.v1").c_str(), 0755);
    // This content directory is given as an absolute path, while SetUp registers "files" as a
    // relative one.
    ASSERT_EQ(0, httpdAddWildcardContent(server, "/v1", nullptr, (dir.path + "/files.v1").c_str()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rel);
        put_file(c.rel, "x");
        // Turns the file's place on disk into its URL by replacing the first path component:
        // "files/x.PNG" becomes "/files/x.PNG", and "files.v1/README" becomes "/v1/README".
        std::string url = std::string(c.rel).replace(0, std::string(c.rel).find('/'),
                                                     strncmp(c.rel, "files.v1", 8) ? "/files"
                                                                                   : "/v1");
        std::string got = serve(get_request(url));
        EXPECT_NE(std::string::npos, got.find(std::string("\nContent-Type: ") + c.type + "\n"))
            << got;
        EXPECT_NE(std::string::npos, got.find("HTTP/1.0 200 OK\n"));
    }
}

// The length is 48 + 46 + 15 = 109 bytes, the number the access log shows for a 404. Changing this
// text also means changing the literal 109 in RequestTextIsEscapedInTheLogs.
static const std::string BODY_404 = "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n"
                                    "<BODY><H1>The request URL was not found!</H1>\n"
                                    "</BODY></HTML>\n";

// The type is chosen from the requested name before the file is found missing, so the HTML error
// page goes out labelled image/png.
TEST_F(HttpdResponseTest, MissingFileGets404WithTheTypeOfItsName)
{
    EXPECT_EQ(expected_head("404 Not Found", "image/png") + BODY_404,
              serve(get_request("/files/none.png")));
    EXPECT_EQ("[Fri Jan 01 00:00:00 2027] [error] [client 127.0.0.1] File does not exist: "
              "/files/none.png\n", error_text);
    EXPECT_EQ("127.0.0.1 - - [01/Jan/2027:00:00:00 UTC] GET \"/files/none.png\" 404 " +
              std::to_string(BODY_404.size()) + "\n", access_text);
}

// With nothing to send, the head carries neither Content-Length nor Last-Modified, though the
// status is still 200.
TEST_F(HttpdResponseTest, EmptyFileHasNoLengthLines)
{
    put_file("files/empty.txt", "");
    EXPECT_EQ(expected_head("200 OK", "text/plain"), serve(get_request("/files/empty.txt")));
}

TEST_F(HttpdResponseTest, IfModifiedSinceMustMatchTheTextExactly)
{
    put_file("files/a.txt", "hello\n");
    // The part from the ';' on does not take part in the comparison, so a date followed by ";
    // length=6" still matches. The 304 head has no length or date lines and no body follows.
    EXPECT_EQ(expected_head("304 Not Modified", "text/plain"),
              serve(get_request("/files/a.txt", "If-Modified-Since: " + MODIFIED +
                                                    "; length=6\r\n")));
    // The header is compared as text and not as a point in time: one second more, another zone
    // name or an empty value each bring the file again with 200.
    static const char *others[] = {
        "Sat, 03 Feb 2001 04:05:07 GMT",        /* later, but not equal: the whole file */
        "Sat, 03 Feb 2001 04:05:06 UTC",
        "",
    };
    for (const char *o : others) {
        SCOPED_TRACE(o);
        std::string got = serve(get_request("/files/a.txt",
                                            std::string("If-Modified-Since: ") + o + "\r\n"));
        EXPECT_EQ(0u, got.find("HTTP/1.0 200 OK\n"));
        EXPECT_EQ("hello\n", got.substr(got.size() - 6));
    }
}

// A wildcard covers the names directly in its directory. The note handler's record tells a 404
// from the dispatch apart from a page that ran, so handled must stay empty in the 404 cases.
TEST_F(HttpdResponseTest, DirectoryLookup)
{
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/pages", nullptr, note_handler));
    mkdir(dir.sub("files/sub").c_str(), 0755);
    put_file("files/sub/x.txt", "x");
    static const struct { const char *path; const char *status; const char *handled; } cases[] = {
        { "/pages/x.xml",      "200 OK",        "[/pages/x.xml]" },
        { "/pages/",           "200 OK",        "[/pages/]" },      /* a wildcard takes "" too */
        { "/pages/sub/x.txt",  "404 Not Found", "" },               /* not its subdirectories */
        { "/files/sub/x.txt",  "404 Not Found", "" },
        { "/files/sub",        "404 Not Found", "" },               /* a directory is no file */
        { "/files/",           "404 Not Found", "" },
        { "/nowhere/x",        "404 Not Found", "" },
        { "/x",                "404 Not Found", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Emptied for each case, because the comparison below is with this one request's record.
        handled.clear();
        std::string got = serve(get_request(c.path));
        EXPECT_EQ(0u, got.find(std::string("HTTP/1.0 ") + c.status + "\n")) << got;
        EXPECT_EQ(c.handled, handled);
    }
}

TEST_F(HttpdResponseTest, IndexEntryAndRulesRegisteredLater)
{
    // The 1 makes this the index entry of "/": it answers the bare directory as well as its own
    // name. "/other.html" matches nothing and leaves no trace in handled.
    ASSERT_EQ(0, httpdAddCContent(server, "/", "index.html", 1, nullptr, note_handler));
    serve(get_request("/"));
    serve(get_request("/index.html"));
    serve(get_request("/other.html"));
    EXPECT_EQ("[/][/index.html]", handled);

    handled.clear();
    // A rule added later is tried before the earlier ones of the same directory, so this wildcard
    // takes over both the index and the exact name "index.html".
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/", nullptr, other_handler));
    serve(get_request("/"));
    serve(get_request("/index.html"));
    EXPECT_EQ("otherother", handled);
}

TEST_F(HttpdResponseTest, PathWithoutSlashIsNotAnswered)
{
    // The complaint goes to stdout and not to the error log, so the capture has to start before
    // the request is served. The client gets no bytes and no access line is written.
    testing::internal::CaptureStdout();
    EXPECT_EQ("", serve("GET x.html HTTP/1.0\r\n\r\n"));
    EXPECT_EQ("Invalid request path 'x.html'\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", access_text);
}

TEST_F(HttpdResponseTest, DotSegmentsLeftBySanitisingAreNeverServed)
{
    // Both wildcards would accept the names ".." and ".", so a 404 here shows that such names are
    // turned away before the handlers and not merely unmatched. "../x" and "./x" also get the 404,
    // unlike "x.html", which is left unanswered.
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/", nullptr, note_handler));
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/pages", nullptr, note_handler));
    for (const char *path : { "/..", "/.", "/pages/..", "/pages/.", "../x", "./x" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(expected_head("404 Not Found", "text/html") + BODY_404,
                  serve(get_request(path)));
    }
    EXPECT_EQ("", handled);
    serve(get_request("/pages/../x"));                              /* folded to "/x" */
    EXPECT_EQ("[/x]", handled);
}

TEST_F(HttpdResponseTest, CheckFunctionRunsFirst)
{
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/closed", refuse_check, note_handler));
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/open", admit_check, note_handler));
    // A refusal sends nothing by itself, not even a head, yet the request is logged with the
    // preset status 200 and 0 bytes.
    EXPECT_EQ("", serve(get_request("/closed/x")));
    EXPECT_EQ("127.0.0.1 - - [01/Jan/2027:00:00:00 UTC] GET \"/closed/x\" 200 0\n", access_text);
    EXPECT_EQ("", handled);
    EXPECT_EQ(expected_head("200 OK", "text/html") + "page /open/x\n", serve(get_request("/open/x")));
}

// The first httpdPrintf sends the head, so status and headers must be set before it. One header is
// given without a line feed and one with it; both must come out as exactly one line.
static void redirect_handler(httpd_server *s)
{
    httpdSetResponse(s, "303 See Other");
    httpdAddHeader(s, "Location: http://phone/index.html");
    httpdAddHeader(s, "Cache-Control: no-cache\n");
    httpdPrintf(s, "<HTML>%d</HTML>\n", 1);
    httpdSetResponse(s, "500 Too Late");                  /* after the head: kept, not sent */
    httpdAddHeader(s, "X-Late: 1");
    httpdWrite(s, "raw", 3);
}

TEST_F(HttpdResponseTest, PageHeadIsSentOnceBeforeTheFirstOutput)
{
    ASSERT_EQ(0, httpdAddCContent(server, "/", "go", 0, nullptr, redirect_handler));
    EXPECT_EQ(expected_head("303 See Other", "text/html",
                            "Location: http://phone/index.html\nCache-Control: no-cache\n") +
              "<HTML>1</HTML>\nraw",
              serve(get_request("/go")));
    // The log takes the status as it stands at the end, hence 500 although the client saw 303. The
    // size counts the body without the head: 15 for the HTML line and 3 for "raw" make 18.
    EXPECT_EQ("127.0.0.1 - - [01/Jan/2027:00:00:00 UTC] GET \"/go\" 500 18\n", access_text);
}

static void late_404_handler(httpd_server *s)
{
    httpdPrintf(s, "started\n");
    _httpd_send404(s);
}

// The head with 200 has already left with "started", so the 404 can add its body but no second
// head, and the log keeps 200 too.
TEST_F(HttpdResponseTest, NotFoundAfterOutputAppendsToThePage)
{
    ASSERT_EQ(0, httpdAddCContent(server, "/", "late", 0, nullptr, late_404_handler));
    EXPECT_EQ(expected_head("200 OK", "text/html") + "started\n" + BODY_404,
              serve(get_request("/late")));
    EXPECT_NE(std::string::npos, access_text.find("\"/late\" 200 "));
}

static int auth_result;
static void auth_handler(httpd_server *s)
{
    // Returns 1 when the request carried credentials, with authUser and authPassword filled in.
    // Otherwise it has already sent the 401 itself and returns 0, so the handler must not print
    // after that.
    auth_result = httpdAuthenticate(s, "Phone");
    if (auth_result == 1)
        httpdPrintf(s, "%s/%s", s->request.authUser, s->request.authPassword);
}
static void force_handler(httpd_server *s) { httpdForceAuthenticate(s, "Again"); }

TEST_F(HttpdResponseTest, BasicChallenge)
{
    ASSERT_EQ(0, httpdAddCContent(server, "/", "auth", 0, nullptr, auth_handler));
    ASSERT_EQ(0, httpdAddCContent(server, "/", "force", 0, nullptr, force_handler));
    // The challenge's body is a single line feed, which is the 1 byte in the access line below.
    EXPECT_EQ(expected_head("401 Please Authenticate", "text/html",
                            "WWW-Authenticate: Basic realm=\"Phone\"\n") + "\n",
              serve(get_request("/auth")));
    EXPECT_EQ(0, auth_result);
    EXPECT_NE(std::string::npos, access_text.find("\"/auth\" 401 1\n"));

    EXPECT_EQ(expected_head("200 OK", "text/html") + "admin/secret",
              serve(get_request("/auth", "Authorization: Basic YWRtaW46c2VjcmV0\r\n")));
    EXPECT_EQ(1, auth_result);

    // httpdForceAuthenticate challenges again even though the request brings the same credentials
    // that were accepted above.
    std::string got = serve(get_request("/force", "Authorization: Basic YWRtaW46c2VjcmV0\r\n"));
    EXPECT_EQ(0u, got.find("HTTP/1.0 401 Please Authenticate\nWWW-Authenticate: Basic "
                           "realm=\"Again\"\n"));
}

static void output_handler(httpd_server *s)
{
    // A name runs over letters, digits and underscores: "$y_2." ends at the dot, and "$x$x" is two
    // variables. An unknown name and a lone '$' stay as written.
    httpdOutput(s, "$x and $missing, $ alone, $y_2. $x$x\n");
    httpdOutput(s, ("$" + std::string(81, 'n') + "\n").c_str());
}

TEST_F(HttpdResponseTest, OutputExpandsVariables)
{
    ASSERT_EQ(0, httpdAddCContent(server, "/", "out", 0, nullptr, output_handler));
    // The request defines a variable with a name of 80 characters, while the page prints 81. Were
    // the name cut to 80 and looked up, an "N" would appear; instead the text comes out unchanged.
    std::string name80(80, 'n');
    std::string got = serve(get_request("/out?x=X&y_2=Y&" + name80 + "=N"));
    EXPECT_EQ(expected_head("200 OK", "text/html") +
              "X and $missing, $ alone, Y. XX\n"
              "$" + std::string(81, 'n') + "\n",      /* an 80-character name is no variable */
              got);
}

static void long_printf_handler(httpd_server *s)
{
    httpdPrintf(s, "%s", std::string(20000, 'z').c_str());
}

TEST_F(HttpdResponseTest, FormattedOutputIsCut)
{
    ASSERT_EQ(0, httpdAddCContent(server, "/", "long", 0, nullptr, long_printf_handler));
    // One httpdPrintf call yields at most HTTPD_LINE_SIZE - 1 characters and drops the rest
    // without an error. The 20000 above must stay larger than that size for the test to show the
    // cut.
    EXPECT_EQ(expected_head("200 OK", "text/html") + std::string(HTTPD_LINE_SIZE - 1, 'z'),
              serve(get_request("/long")));
}

TEST_F(HttpdResponseTest, StatusAndHeaderLimits)
{
    // A long status is cut to 1022 characters so that its line feed still fits, 1023 in total. A
    // status that already ends in a line feed does not get a second one.
    httpdSetResponse(server, std::string(2000, 's').c_str());
    EXPECT_EQ(std::string(1022, 's') + "\n", server->response.statusText);
    httpdSetResponse(server, "200 OK\n");
    EXPECT_STREQ("200 OK\n", server->response.statusText);

    // With its line feed this takes 1001 of 1023 characters, leaving 22. The next header needs 28
    // + 1 and is left out whole rather than cut, while 21 + 1 fits exactly.
    std::string line(1000, 'h');
    httpdAddHeader(server, line.c_str());
    httpdAddHeader(server, "X-Too: long for what is left");        /* dropped whole */
    httpdAddHeader(server, std::string(21, 'k').c_str());          /* fills it to 1023 */
    EXPECT_EQ(line + "\n" + std::string(21, 'k') + "\n", server->response.extraHeaders);
}

TEST_F(HttpdResponseTest, ErrorLogWithoutClientAddress)
{
    // An empty address makes the log leave out the whole "[client ...]" part.
    server->clientAddr[0] = '\0';
    _httpd_writeErrorLog(server, "error", "something");
    // No request is served here, so the test flushes the log stream itself and calls end() before
    // it reads error_text.
    fflush(server->errorLog);
    end();
    EXPECT_EQ("[Fri Jan 01 00:00:00 2027] [error] something\n", error_text);
}

/* Control characters from the request would forge log lines or drive the reader's terminal. */
TEST_F(HttpdResponseTest, RequestTextIsEscapedInTheLogs)
{
    // Written out as raw text to carry the control bytes. In the literal, '[' and the escaped
    // quote end the hex escapes; a hex digit placed directly after one would become part of it.
    serve("GET /files/a\x1b[2J\x07\"b\\c HTTP/1.0\r\n\r\n");
    // Control bytes become \x and two lower-case hex digits; a quote and a backslash get a
    // backslash in front, so the quoted path in the access line keeps a clear end.
    const std::string shown = "/files/a\\x1b[2J\\x07\\\"b\\\\c";
    EXPECT_EQ("[Fri Jan 01 00:00:00 2027] [error] [client 127.0.0.1] File does not exist: " +
              shown + "\n", error_text);
    EXPECT_EQ("127.0.0.1 - - [01/Jan/2027:00:00:00 UTC] GET \"" + shown + "\" 404 109\n",
              access_text);

    /* A line feed inside a page's message stays on its line. */
    _httpd_writeErrorLog(server, "error", "one\n[Fri Jan 01 00:00:00 2027] [error] forged");
    fflush(server->errorLog);
    end();
    EXPECT_NE(std::string::npos, error_text.find("one\\x0a[Fri Jan 01"));
    EXPECT_EQ(std::string::npos, error_text.find("\n[Fri Jan 01 00:00:00 2027] [error] forged"));
}

TEST_F(HttpdResponseTest, MethodNames)
{
    // An unknown method does not yield NULL but a text with its number, so callers can print the
    // result directly.
    static const struct { int method; const char *name; } cases[] = {
        { HTTPD_METHOD_GET, "GET" }, { HTTPD_METHOD_POST, "POST" },
        { HTTPD_METHOD_NONE, "Invalid method '0'" }, { 7, "Invalid method '7'" },
    };
    for (const auto &c : cases) {
        server->request.requestMethod = c.method;
        EXPECT_STREQ(c.name, httpdRequestMethodName(server));
    }
}

// Needs no server, hence TEST and not TEST_F. The value is the same moment that MODIFIED spells
// out and rewrite() sets.
TEST(HttpdTime, HttpDatesStayEnglish)
{
    char buf[64];
    _httpd_formatTimeString(buf, sizeof buf, 981173106);
    EXPECT_STREQ("Sat, 03 Feb 2001 04:05:06 GMT", buf);
}

/* A page may write to the connection itself (the page module's file sending does): whatever the
 * library was asked to send has gone out by then, head included. */
static void direct_handler(httpd_server *s)
{
    // The wildcard "/direct" is what leads here, so the path holds a slash and strrchr finds one.
    const char *file = strrchr(s->request.requestPath, '/') + 1;
    if (strcmp(file, "head") == 0)
        httpdSendHeaders(s);
    else
        httpdPrintf(s, "printed;");
    // This bypasses the library and goes straight to the socket. Output still held in a library
    // buffer at this point would arrive after "direct", and the order the test compares would
    // break.
    ASSERT_EQ(6, write(s->clientFd, "direct", 6));
    httpdWrite(s, ";written", 8);
}

TEST_F(HttpdResponseTest, DirectWritesFollowWhatWasSent)
{
    ASSERT_EQ(0, httpdAddCWildcardContent(server, "/direct", nullptr, direct_handler));
    EXPECT_EQ(expected_head("200 OK", "text/html") + "direct;written",
              serve(get_request("/direct/head")));
    EXPECT_EQ(expected_head("200 OK", "text/html") + "printed;direct;written",
              serve(get_request("/direct/page")));
}

/* Writes data to path with put_file's modification time, as a rewrite that hides its change. */
static void rewrite(const std::string &path, const std::string &data)
{
    // The temporary stream is closed at the end of this statement. The bytes must be on the file
    // before the times are set, or the later write would move the modification time again.
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = { { 981173106, 0 }, { 981173106, 0 } };
    // Puts back access and modification time, but the call itself renews the file's change time,
    // which a program cannot set this way. That is the trace by which the rewrite can be noticed.
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

/* A small file served from memory must still follow every change of the file.  Each case
 * serves the file (which keeps it once its change time has settled), changes it, and serves it
 * again: a rewrite of the same size with its times put back, or a replacement by another file
 * with the same size and times, must not bring the old bytes back. */
TEST_F(HttpdResponseTest, SmallFileFromMemoryFollowsItsChanges)
{
    // The bodies are 6 bytes each, so one expected head fits them and the size gives no hint of
    // the change.
    static const struct {
        const char *what;
        void (*change)(const std::string &path);
        const char *body;          /* NULL: 404 */
    } cases[] = {
        { "unchanged", [](const std::string &) {}, "first\n" },
        { "rewritten in place, times put back", [](const std::string &path) {
              // Keeps the same file and alters its content, so the file's identity does not reveal
              // the change.
              rewrite(path, "again\n");
          }, "again\n" },
        { "replaced by another file", [](const std::string &path) {
              // The new file gets its content and times under another name, and rename then puts
              // it in place in one step. Size and modification time match the old file, but it is
              // a different file.
              rewrite(path + ".new", "other\n");
              ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
          }, "other\n" },
        { "removed", [](const std::string &path) { ASSERT_EQ(0, unlink(path.c_str())); }, nullptr },
    };
    const std::string head = expected_head("200 OK", "text/plain", "",
                                           "Content-Length: 6\nLast-Modified: " + MODIFIED + "\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts by writing the first content again, since the case before may have
        // changed, replaced or removed the file.
        std::string path = put_file("files/c.txt", "first\n");
        usleep(150000);                     /* real time: the change time must settle */
        EXPECT_EQ(head + "first\n", serve(get_request("/files/c.txt")));
        EXPECT_EQ(head + "first\n", serve(get_request("/files/c.txt")));   /* from memory */
        c.change(path);
        // Follows the change without a pause, so a copy kept from the two requests above must be
        // found outdated at once.
        std::string got = serve(get_request("/files/c.txt"));
        if (!c.body) {
            EXPECT_EQ(expected_head("404 Not Found", "text/plain") + BODY_404, got);
            continue;
        }
        EXPECT_EQ(head + c.body, got);
        // The date is the same after each change, so the conditional request matches by its text
        // and gets 304, whichever body the file now has.
        EXPECT_EQ(expected_head("304 Not Modified", "text/plain"),
                  serve(get_request("/files/c.txt", "If-Modified-Since: " + MODIFIED + "\r\n")));
    }
}
