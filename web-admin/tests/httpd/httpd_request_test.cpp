/*
 * Reading requests: the request line, the sanitiser, the headers, credentials, cookies, forms,
 * queries and the variables they make, through a real loopback connection.
 */
#include "httpd_fixture.h"

#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static const struct {
    const char *line;
    int         rc;
    int         method;
    const char *path;
} request_lines[] = {
    { "GET /a//b/./c/../d?x=1&y=a+b%41 HTTP/1.0", 0, HTTPD_METHOD_GET, "/a/b/d" },
    { "get / HTTP/1.0",               0, HTTPD_METHOD_GET,  "/" },
    { "PoSt /form HTTP/1.1",          0, HTTPD_METHOD_POST, "/form" },
    { "GET    /spaced",               0, HTTPD_METHOD_GET,  "/spaced" },     /* no version */
    { "GET/glued HTTP/1.0",           0, HTTPD_METHOD_GET,  "/glued" },      /* letters end it */
    { "GET",                          0, HTTPD_METHOD_GET,  "" },
    { "head / HTTP/1.0",             -1, HTTPD_METHOD_NONE, "" },
    { "GETX / HTTP/1.0",             -1, HTTPD_METHOD_NONE, "" },
    { "",                            -1, HTTPD_METHOD_NONE, "" },
};

TEST_F(HttpdTest, RequestLine)
{
    for (const auto &c : request_lines) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.rc, read_only(std::string(c.line) + "\r\nHost: h\r\n\r\n"));
        EXPECT_EQ(c.method, server->request.requestMethod);
        EXPECT_STREQ(c.path, server->request.requestPath);
        end();
    }
}

TEST_F(HttpdTest, QueryOfTheRequestLineBecomesVariables)
{
    ASSERT_EQ(0, read_only("GET /a//b/./c/../d?x=1&y=a+b%41 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values("x"));
    EXPECT_EQ(std::vector<std::string>{ "a bA" }, values("y"));
}

TEST_F(HttpdTest, OtherMethodsGetTheRawErrorAndNoHead)
{
    EXPECT_EQ(-1, read_only("head / HTTP/1.0\r\nHost: h\r\n\r\n"));
    EXPECT_EQ("\n<B>ERROR : Method Not Implemented</B>\n\nhead", end());
    EXPECT_EQ("[Fri Jan 01 00:00:00 2027] [error] [client 127.0.0.1] Invalid method received\n",
              error_text);
}

TEST_F(HttpdTest, LongUrlIsCutToItsField)
{
    std::string url = "/" + std::string(2000, 'u');
    ASSERT_EQ(0, read_only("GET " + url + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(url.substr(0, 1023), server->request.requestPath);
}

static const struct {
    const char *in;
    const char *out;
} sanitise_cases[] = {
    { "a//b",            "a/b" },
    { "///x////y",       "/x/y" },
    { "/././x",          "/x" },
    { "/a/./b",          "/a/b" },
    { "/a/.",            "/a/." },           /* a final "/." stays */
    { "/a/b/../c",       "/a/c" },
    { "/a/b/../../c",    "/a/c" },           /* the second ".." folds onto the same place */
    { "/../x",           "/x" },
    { "/../../x",        "/x" },
    { "/a/..",           "/a/.." },          /* a final "/.." stays */
    { "/a/..x/b",        "/a/..x/b" },       /* not a ".." segment */
    { "x/../../etc",     "/etc" },
    { "/a/.//../b",      "/b" },
    { "/q?p=a//b/./c",   "/q?p=a/b/c" },     /* the query is sanitised too */
    { "",                "" },
};

TEST(HttpdSanitise, Cases)
{
    for (const auto &c : sanitise_cases) {
        SCOPED_TRACE(c.in);
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.in);
        _httpd_sanitiseUrl(buf);
        EXPECT_STREQ(c.out, buf);
    }
}

TEST(HttpdSanitise, DotSegments)
{
    static const struct { const char *path; int dot; } cases[] = {
        { "/a/.", 1 }, { "/a/..", 1 }, { "..", 1 }, { "../x", 1 }, { "/./", 1 },
        { "/a/..x", 0 }, { "/a/.x/b", 0 }, { "/.../", 0 }, { "/a/b", 0 }, { "/", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.dot, _httpd_hasDotSegment(c.path));
    }
}

TEST(HttpdUnescape, Cases)
{
    static const struct { const char *in; const char *out; } cases[] = {
        { "a+b%41",   "a bA" },
        { "%7e%7E",   "~~" },            /* lower-case hex works through the offset rule */
        { "%zz",      "S" },             /* ('z' - 0x57) = 35: 16 * 35 + 35 = 595 = 0x253 */
        { "%4",       "%4" },            /* a '%' without two characters stays */
        { "x%",       "x%" },
        { "%2B+%25",  "+ %" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[32];
        snprintf(buf, sizeof buf, "%s", c.in);
        _httpd_unescape(buf);
        EXPECT_STREQ(c.out, buf);
    }
}

TEST(HttpdDecode, Base64)
{
    static const struct { const char *in; const char *out; } cases[] = {
        { "dXNlcjpwYXNz",      "user:pass" },
        { "dXNl cjpw\tYXNz",   "user:pass" },    /* white space is passed over */
        { "dXNlcg==",          "user" },
        { "YQ",                "a" },            /* no padding */
        { "!!YWI=!!",          "ab" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char out[HTTPD_AUTH_DECODED + 1];
        EXPECT_EQ((int)strlen(c.out), _httpd_decode(c.in, out, HTTPD_AUTH_DECODED));
        EXPECT_STREQ(c.out, out);
    }
}

TEST_F(HttpdTest, QueryAndFormPairs)
{
    ASSERT_EQ(0, read_only("GET /q?x=1&&y&a.b=2&c.d.e=&s=%41&s=B HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values("x"));
    EXPECT_EQ(std::vector<std::string>{ "" }, values(""));
    EXPECT_EQ(std::vector<std::string>{ "" }, values("y"));
    EXPECT_EQ(std::vector<std::string>{ "2" }, values("a_dot_b"));
    EXPECT_EQ(std::vector<std::string>{ "" }, values("c_dot_d_dot_e"));
    EXPECT_EQ((std::vector<std::string>{ "A", "B" }), values("s"));
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, "a.b"));

    std::string order;
    for (httpd_var *v = server->vars; v; v = v->nextVar)
        order += std::string(v->name) + ",";
    EXPECT_EQ("x,,y,a_dot_b,c_dot_d_dot_e,s,", order);
}

TEST_F(HttpdTest, LongNamesAreCut)
{
    std::string name(60, 'n'), dotted = std::string(46, 'd') + ".x";
    ASSERT_EQ(0, read_only("GET /q?" + name + "=1&" + dotted + "=2 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values(name.substr(0, 49).c_str()));
    EXPECT_EQ(std::vector<std::string>{ "2" }, values((std::string(46, 'd') + "_do").c_str()));
}

TEST_F(HttpdTest, Cookies)
{
    ASSERT_EQ(0, read_only(get_request("/c", "Cookie: a=1; b=x=y;flag; c=%41\r\n"
                                             "cookie:d=4\r\n")));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values("a"));
    EXPECT_EQ(std::vector<std::string>{ "x=y" }, values("b"));
    EXPECT_EQ(std::vector<std::string>{ "%41" }, values("c"));      /* not URL-decoded */
    EXPECT_EQ(std::vector<std::string>{ "4" }, values("d"));
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, "flag"));
}

TEST_F(HttpdTest, CookieThenFormThenQueryChainInArrivalOrder)
{
    std::string req = "POST /f?s=3 HTTP/1.0\r\nCookie: s=1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 3\r\n\r\ns=2";
    ASSERT_EQ(0, read_only(req));
    EXPECT_EQ((std::vector<std::string>{ "1", "2", "3" }), values("s"));
    EXPECT_STREQ("1", httpdGetVariableByName(server, "s")->value);
}

static const struct {
    const char *header;
    int         length;
    const char *user;
    const char *password;
} basic_cases[] = {
    { "Authorization: Basic dXNlcjpwYXNz",       9, "user", "pass" },
    { "authorization: Basic dXNlcjpwYXNz",       9, "user", "pass" },  /* header name: any case */
    { "Authorization: basic dXNlcjpwYXNz",       0, "",     "" },      /* scheme word: with case */
    { "Authorization: Basic dXNlcg==",           4, "user", "" },
    { "Authorization: Basic OnNlY3JldDp4",       9, "",     "secret:x" },
    { "Authorization: Digest dXNlcjpwYXNz",      0, "",     "" },
};

TEST_F(HttpdTest, BasicCredentials)
{
    for (const auto &c : basic_cases) {
        SCOPED_TRACE(c.header);
        ASSERT_EQ(0, read_only(get_request("/", std::string(c.header) + "\r\n")));
        EXPECT_EQ(c.length, server->request.authLength);
        EXPECT_STREQ(c.user, server->request.authUser);
        EXPECT_STREQ(c.password, server->request.authPassword);
        end();
    }
}

TEST_F(HttpdTest, LongCredentialsKeepTheFirst99Bytes)
{
    /* 150 bytes of "u" in Base64: 50 groups of "dXV1" */
    std::string b64;
    for (int i = 0; i < 50; i++)
        b64 += "dXV1";
    ASSERT_EQ(0, read_only(get_request("/", "Authorization: Basic " + b64 + "\r\n")));
    EXPECT_EQ(99, server->request.authLength);
    EXPECT_EQ(std::string(99, 'u'), server->request.authUser);
}

TEST_F(HttpdTest, KnownHeaders)
{
    ASSERT_EQ(0, read_only("GET / HTTP/1.0\r\nHOST: phone.lan:8080\r\nReferer: http://r/\r\n"
                           "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT; length=10\r\n"
                           "User-Agent: curl\r\nContent-Type: text/xml\r\nX-Other: 1\r\n\r\n"));
    httpd_request *r = &server->request;
    EXPECT_STREQ("phone.lan:8080", r->host);
    EXPECT_STREQ("http://r/", r->referer);
    EXPECT_STREQ("Sat, 01 Jan 2000 00:00:00 GMT", r->ifModifiedSince);
    EXPECT_STREQ("text/xml", r->contentType);
    EXPECT_STREQ("", r->userAgent);
    EXPECT_EQ(0, r->contentLength);
    EXPECT_EQ(nullptr, server->vars);
}

TEST_F(HttpdTest, LongLinesAreCutAndGoOnAsTheNextLine)
{
    std::string host(2000, 'h');
    /* 10239 characters fill the line buffer; what follows on that line is a line of its own. */
    std::string pad(HTTPD_LINE_SIZE - 1, 'p');
    ASSERT_EQ(0, read_only("GET / HTTP/1.0\r\nHost: " + host + "\r\n" + pad +
                           "Referer: rest\r\n\r\n"));
    EXPECT_EQ(host.substr(0, 1023), server->request.host);
    EXPECT_STREQ("rest", server->request.referer);
}

TEST_F(HttpdTest, HeadCutShortIsUsedAsFarAsItCame)
{
    /* The last line has no line feed: it is not used. */
    ASSERT_EQ(0, read_only("GET /x HTTP/1.0\r\nReferer: r\r\nHost: h"));
    EXPECT_STREQ("/x", server->request.requestPath);
    EXPECT_STREQ("r", server->request.referer);
    EXPECT_STREQ("", server->request.host);
}

TEST_F(HttpdTest, ConnectionThatSendsNothingGetsNoAnswer)
{
    EXPECT_EQ("", serve(""));
    EXPECT_EQ("", access_text);
}

TEST_F(HttpdTest, FormBody)
{
    static const struct {
        const char *type;
        const char *length;
        const char *body;
        const char *a;          /* NULL: no variable a */
    } cases[] = {
        { "application/x-www-form-urlencoded", "3", "a=1", "1" },
        { "application/x-www-form-urlencoded", "9", "a=1", "1" },          /* body ends early */
        { "application/x-www-form-urlencoded", "5", "a=123456", "123" },  /* the rest is left */
        { "application/x-www-form-urlencoded; charset=UTF-8", "3", "a=1", nullptr },
        { "Application/X-WWW-Form-Urlencoded", "3", "a=1", nullptr },
        { "text/xml", "3", "a=1", nullptr },
        { "application/x-www-form-urlencoded", "0", "a=1", nullptr },
        { "application/x-www-form-urlencoded", "-5", "a=1", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.length);
        std::string req = std::string("POST /f HTTP/1.0\r\nContent-Type: ") + c.type +
                          "\r\nContent-Length: " + c.length + "\r\n\r\n" + c.body;
        ASSERT_EQ(0, read_only(req));
        httpd_var *a = httpdGetVariableByName(server, "a");
        if (c.a) {
            ASSERT_NE(nullptr, a);
            EXPECT_STREQ(c.a, a->value);
        } else {
            EXPECT_EQ(nullptr, a);
        }
        end();
    }
}

TEST_F(HttpdTest, FormLongerThanTheLineBufferIsCut)
{
    std::string body = "a=" + std::string(12000, 'x') + "&b=1";
    ASSERT_EQ(0, read_only("POST /f HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded"
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body));
    ASSERT_NE(nullptr, httpdGetVariableByName(server, "a"));
    EXPECT_EQ(std::string(HTTPD_LINE_SIZE - 3, 'x'), httpdGetVariableByName(server, "a")->value);
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, "b"));
}

TEST_F(HttpdTest, OtherBodyStaysOnTheConnectionForThePage)
{
    std::string body;
    for (int i = 0; i < 10000; i++)
        body += (char)('a' + i % 26);
    ASSERT_EQ(0, read_only("POST /x HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: 10000"
                           "\r\n\r\n" + body));
    httpd_request *r = &server->request;
    EXPECT_EQ(nullptr, server->vars);
    EXPECT_EQ(10000 - server->inCount, r->bodyRemain);
    ASSERT_GT(r->bodyRemain, 0);

    /* What sits in the buffer and what is still on the connection make up the body. */
    std::string got(server->inPos, (size_t)server->inCount);
    std::vector<char> rest((size_t)r->bodyRemain);
    size_t have = 0;
    while (have < rest.size()) {
        int n = _httpd_net_read(server->clientFd, rest.data() + have, (int)(rest.size() - have));
        ASSERT_GT(n, 0);
        have += (size_t)n;
    }
    got.append(rest.data(), rest.size());
    EXPECT_EQ(body, got);
}

TEST_F(HttpdTest, MoreThanTheBodyBehindTheHeadLeavesNothingToRead)
{
    ASSERT_EQ(0, read_only("POST /x HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: 2"
                           "\r\n\r\nabcdef"));
    EXPECT_EQ(0, server->request.bodyRemain);
}

TEST_F(HttpdTest, EndClearsTheRequest)
{
    ASSERT_EQ(0, read_only(get_request("/q?a=1", "Authorization: Basic dXNlcjpwYXNz\r\n")));
    server->response.headSent = 1;
    end();
    EXPECT_EQ(nullptr, server->vars);
    EXPECT_EQ(HTTPD_METHOD_NONE, server->request.requestMethod);
    EXPECT_STREQ("", server->request.requestPath);
    EXPECT_STREQ("", server->request.authUser);
    EXPECT_EQ(0, server->response.headSent);
    EXPECT_STREQ("", server->response.statusText);
    EXPECT_EQ(-1, server->clientFd);
}

TEST_F(HttpdTest, VariablesAddedByHand)
{
    EXPECT_EQ(0, httpdAddVariable(server, " \tname", "v1"));
    EXPECT_EQ(0, httpdAddVariable(server, "Name", "other"));      /* names compare with case */
    EXPECT_EQ(0, httpdAddVariable(server, "name", "v2"));
    EXPECT_EQ((std::vector<std::string>{ "v1", "v2" }), values("name"));
    EXPECT_EQ(std::vector<std::string>{ "other" }, values("Name"));
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, " name"));

    testing::internal::CaptureStdout();
    httpdDumpVariables(server);
    EXPECT_EQ("Variable 'name'\nVariable 'Name'\n", testing::internal::GetCapturedStdout());
    _httpd_freeVariables(server);
}

TEST(HttpdCreate, BindsAndRefuses)
{
    EXPECT_EQ(nullptr, httpdCreate("not-an-address", 0));

    httpd_server *a = httpdCreate("127.0.0.1", 0);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("127.0.0.1", a->bindAddr);
    struct sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, getsockname(a->listenFd, (struct sockaddr *)&sa, &len));
    int port = ntohs(sa.sin_port);
    EXPECT_EQ(nullptr, httpdCreate(nullptr, port));               /* the port is taken */

    struct timeval none = { 0, 0 };
    EXPECT_EQ(0, httpdGetConnection(a, &none));                   /* nobody is waiting */
    httpdDestroy(a);
}
