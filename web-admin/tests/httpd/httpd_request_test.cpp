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

// Handwritten requests go through the fixture to httpdReadRequest, and the tests compare what it
// leaves in server->request and in the variable lists, or the answer it sends when it refuses. A
// result of 0 lets the request go on to a page, while -1 means it must not be processed. Tests
// that loop over a table call end() or serve() for each row, which clears the request before the
// next one. The plain TEST cases call the string helpers directly, without a connection.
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
        // The first row shows the path rules together: "/a//b/./c/../d" loses the double slash and
        // the "./", "c/.." cancels out, and "/a/b/d" is left without its query.
        EXPECT_EQ(c.rc, read_only(std::string(c.line) + "\r\nHost: h\r\n\r\n"));
        // The fields are compared before end(), which resets them.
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
    // "get" is accepted in any case, but HEAD is not a method this server knows. The error repeats
    // the word just as the client wrote it.
    EXPECT_EQ(-1, read_only("head / HTTP/1.0\r\nHost: h\r\n\r\n"));
    EXPECT_EQ("\n<B>ERROR : Method Not Implemented</B>\n\nhead", end());
    // The time is the fake clock's, read as UTC because of the fixture's TZ setting.
    EXPECT_EQ("[Fri Jan 01 00:00:00 2027] [error] [client 127.0.0.1] Invalid method received\n",
              error_text);
}

/* A URL that does not fit its field is refused, not cut: cut, it would lose its last query
 * variables in silence.  One of exactly 1023 bytes is taken whole. */
TEST_F(HttpdTest, LongUrlIsRefusedWith414)
{
    // One slash and 1022 letters make the 1023 bytes that still fit.
    std::string url = "/" + std::string(1022, 'u');
    ASSERT_EQ(0, read_only("GET " + url + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(url, server->request.requestPath);
    end();
    // The path alone would still fit; the four bytes of the query bring the URL to 1027, so the
    // limit counts path and query together.
    url += "?a=1";
    EXPECT_EQ(-1, read_only("GET " + url + " HTTP/1.0\r\n\r\n"));
    std::string answer = end();
    EXPECT_EQ(0u, answer.find("HTTP/1.0 414 Request-URI Too Long\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<H1>Request-URI Too Long</H1>")) << answer;
}

/* The query is the page's: only the path before it is cleaned. */
TEST_F(HttpdTest, OnlyThePathIsSanitised)
{
    ASSERT_EQ(0, read_only("GET /a//b/../c?u=http://x/./y/../z&v=// HTTP/1.0\r\n\r\n"));
    EXPECT_STREQ("/a/c", server->request.requestPath);
    EXPECT_EQ(std::vector<std::string>{ "http://x/./y/../z" }, values("u"));
    EXPECT_EQ(std::vector<std::string>{ "//" }, values("v"));
}

/* A NUL would cut the line it is in, and what follows it would be lost in silence. */
TEST_F(HttpdTest, NulInTheHeadIsRefused)
{
    // The lengths are given because a std::string built from a bare literal would stop at the NUL.
    // In the first request 10 bytes come before it and 18 after it: 10 + 1 + 18 = 29.
    for (const std::string &req : { std::string("GET /a.txt\0.html HTTP/1.0\r\n\r\n", 29),
                                    std::string("GET /a HTTP/1.0\r\nHost: h\0x\r\n\r\n", 30) }) {
        EXPECT_EQ(-1, read_only(req));
        std::string answer = end();
        EXPECT_EQ(0u, answer.find("HTTP/1.0 400 Bad Request\n")) << answer;
    }
}

// The function cleans the whole string it is given, query included, so a caller that wants the
// query untouched must split it off first. Rows such as "/a/.//../b" need several rules at once:
// the double slash and the "." go, then ".." removes "/a" and leaves "/b".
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
        // The function edits its argument in place, so each literal is copied into a writable
        // buffer, which must be long enough for the longest row.
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.in);
        _httpd_sanitiseUrl(buf);
        EXPECT_STREQ(c.out, buf);
    }
}

TEST(HttpdSanitise, DotSegments)
{
    // Only a segment that is exactly "." or ".." counts, also at the start or end of the path. The
    // final "/." and "/.." that _httpd_sanitiseUrl leaves standing are thus reported here, while
    // "..x" and "..." are ordinary names.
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
    // In "%7e" the 'e' gives 0x65 - 0x57 = 14, so 7 * 16 + 14 = 126, a '~'. For "%zz" only the low
    // byte 0x53 of the sum is kept, which is 'S'. A '+' that comes from "%2B" is not turned into a
    // space afterwards.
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
    // The decoder passes over characters outside the alphabet, so "!!YWI=!!" still gives "ab"; the
    // stricter rule for credentials is tested in BasicCredentials. Two characters without padding
    // carry 12 bits, enough for one byte: "YQ" is "a".
    static const struct { const char *in; const char *out; } cases[] = {
        { "dXNlcjpwYXNz",      "user:pass" },
        { "dXNl cjpw\tYXNz",   "user:pass" },    /* white space is passed over */
        { "dXNlcg==",          "user" },
        { "YQ",                "a" },            /* no padding */
        { "!!YWI=!!",          "ab" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The extra byte is for the terminating NUL, which the size passed to the decoder does not
        // count.
        char out[HTTPD_AUTH_DECODED + 1];
        EXPECT_EQ((int)strlen(c.out), _httpd_decode(c.in, out, HTTPD_AUTH_DECODED));
        EXPECT_STREQ(c.out, out);
    }
}

TEST_F(HttpdTest, QueryAndFormPairs)
{
    ASSERT_EQ(0, read_only("GET /q?x=1&&y&a.b=2&c.d.e=&s=%41&s=B HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values("x"));
    // The empty piece between the two '&' makes a variable with an empty name and an empty value.
    EXPECT_EQ(std::vector<std::string>{ "" }, values(""));
    EXPECT_EQ(std::vector<std::string>{ "" }, values("y"));
    EXPECT_EQ(std::vector<std::string>{ "2" }, values("a_dot_b"));
    EXPECT_EQ(std::vector<std::string>{ "" }, values("c_dot_d_dot_e"));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{ "A", "B" }), values("s"));
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, "a.b"));

    std::string order;
    // nextVar steps from name to name, while further values of one name hang on nextValue. That is
    // why s, sent twice, appears once, at the place of its first value.
    for (httpd_var *v = server->vars; v; v = v->nextVar)
        order += std::string(v->name) + ",";
    EXPECT_EQ("x,,y,a_dot_b,c_dot_d_dot_e,s,", order);
}

TEST_F(HttpdTest, LongNamesAreCut)
{
    std::string name(60, 'n'), dotted = std::string(46, 'd') + ".x";
    ASSERT_EQ(0, read_only("GET /q?" + name + "=1&" + dotted + "=2 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values(name.substr(0, 49).c_str()));
    // Dots are replaced before the name is cut: 46 letters and "_dot_x" make 52 characters, and
    // the first 49 end in "_do".
    EXPECT_EQ(std::vector<std::string>{ "2" }, values((std::string(46, 'd') + "_do").c_str()));
}

TEST_F(HttpdTest, Cookies)
{
    // The second header has a lower-case name and no blank after the colon, and its cookie joins
    // those of the first.
    ASSERT_EQ(0, read_only(get_request("/c", "Cookie: a=1; b=x=y;flag; c=%41\r\n"
                                             "cookie:d=4\r\n")));
    EXPECT_EQ(std::vector<std::string>{ "1" }, values("a"));
    EXPECT_EQ(std::vector<std::string>{ "x=y" }, values("b"));
    EXPECT_EQ(std::vector<std::string>{ "%41" }, values("c"));      /* not URL-decoded */
    EXPECT_EQ(std::vector<std::string>{ "4" }, values("d"));
    // A cookie without '=' is dropped, unlike a query piece such as "y", which becomes a variable
    // with an empty value.
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, "flag"));
}

TEST_F(HttpdTest, CookieThenFormThenQueryChainInArrivalOrder)
{
    std::string req = "POST /f?s=3 HTTP/1.0\r\nCookie: s=1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 3\r\n\r\ns=2";
    ASSERT_EQ(0, read_only(req));
    EXPECT_EQ((std::vector<std::string>{ "1", "2", "3" }), values("s"));
    // A lookup by name gives the head of the chain, so a page that reads just one value gets the
    // cookie's, ahead of the form's and the query's.
    EXPECT_STREQ("1", httpdGetVariableByName(server, "s")->value);
}

// length is the size of the decoded text: "user:pass" has 9 characters. The first colon splits it,
// so a password may contain more of them, and without a colon the whole text is the user. A
// refused header leaves 0 and two empty strings.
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
    /* Only clean Base64 counts: the alphabet, '=' padding at the end, blanks anywhere. */
    { "Authorization: Basic dXNl cjpw\tYXNz",   9, "user", "pass" },
    { "Authorization: Basic dXNlcjpwYXM=",       8, "user", "pas" },
    { "Authorization: Basic dXNlcjpwYXNz!",      0, "",     "" },
    { "Authorization: Basic !!dXNlcjpwYXNz",     0, "",     "" },
    { "Authorization: Basic dXNlcjo=cGFzcw==",   0, "",     "" },     /* data behind padding */
    { "Authorization: Basic dXNlcgBwYXNz",       0, "",     "" },     /* "user\0pass" */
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

TEST_F(HttpdTest, CredentialsThatDoNotFitAreNotGiven)
{
    /* Cut to what fits, a longer password would pass as the first 99 bytes of itself. */
    for (int bytes : { 99, 100, 150 }) {
        SCOPED_TRACE(bytes);
        // "admin:" takes 6 characters, so plain is exactly as long as the loop value says.
        std::string plain = "admin:" + std::string((size_t)bytes - 6, 'p'), b64;
        static const char ALPHABET[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Three bytes at a time are packed into 24 bits and written as four 6-bit characters. 99
        // and 150 divide by three and need no padding; 100 leaves one byte over, which gives two
        // characters and "==".
        for (size_t i = 0; i < plain.size(); i += 3) {
            unsigned v = (unsigned char)plain[i] << 16;
            if (i + 1 < plain.size())
                v |= (unsigned char)plain[i + 1] << 8;
            if (i + 2 < plain.size())
                v |= (unsigned char)plain[i + 2];
            b64 += ALPHABET[(v >> 18) & 63];
            b64 += ALPHABET[(v >> 12) & 63];
            b64 += i + 1 < plain.size() ? ALPHABET[(v >> 6) & 63] : '=';
            b64 += i + 2 < plain.size() ? ALPHABET[v & 63] : '=';
        }
        ASSERT_EQ(0, read_only(get_request("/", "Authorization: Basic " + b64 + "\r\n")));
        // Credentials are taken whole or not at all: one byte over the limit leaves the length at
        // 0 and both strings empty.
        bool fits = bytes <= HTTPD_AUTH_DECODED;
        EXPECT_EQ(fits ? bytes : 0, server->request.authLength);
        EXPECT_STREQ(fits ? "admin" : "", server->request.authUser);
        EXPECT_EQ(fits ? plain.substr(6) : "", server->request.authPassword);
        end();
    }
}

TEST_F(HttpdTest, KnownHeaders)
{
    ASSERT_EQ(0, read_only("GET / HTTP/1.0\r\nHOST: phone.lan:8080\r\nReferer: http://r/\r\n"
                           "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT; length=10\r\n"
                           "User-Agent: curl\r\nContent-Type: text/xml\r\nX-Other: 1\r\n\r\n"));
    httpd_request *r = &server->request;
    EXPECT_STREQ("phone.lan:8080", r->host);
    EXPECT_STREQ("http://r/", r->referer);
    // The value ends at the semicolon, so the length parameter some browsers append does not
    // disturb the comparison of dates.
    EXPECT_STREQ("Sat, 01 Jan 2000 00:00:00 GMT", r->ifModifiedSince);
    EXPECT_STREQ("text/xml", r->contentType);
    // The User-Agent header was sent, yet its field stays empty.
    EXPECT_STREQ("", r->userAgent);
    EXPECT_EQ(0, r->contentLength);
    EXPECT_EQ(nullptr, server->vars);
}

// Its text marks that a page ran, so finding "dispatched" in an answer tells an accepted request
// from a refused one.
static void refused_page(httpd_server *s)
{
    httpdPrintf(s, "dispatched %s\n", s->request.authUser);
}

/* What does not fit, or does not read as one number, is refused with 400 before any page runs. */
TEST_F(HttpdTest, RequestsThatDoNotFitAreRefused)
{
    // pad is the longest line the buffer holds, so "X: " in front of it is too much. many_lines
    // adds short lines of 99 bytes until the head passes HTTPD_HEAD_MAX, so its total is at fault
    // and not a single line.
    const std::string pad(HTTPD_LINE_SIZE - 1, 'p'), many_lines = [] {
        std::string h;
        while (h.size() <= (size_t)HTTPD_HEAD_MAX)
            h += "X-Pad: " + std::string(90, 'x') + "\r\n";
        return h;
    }();
    std::string cookies = "Cookie: ", query;
    // The loop runs HTTPD_VARS_MAX + 1 times, one past the limit. The pieces all share one name,
    // so the limit counts values and not distinct names.
    for (int i = 0; i <= HTTPD_VARS_MAX; i++) {
        cookies += "a=;";
        query += "&";
    }
    static const char *FORM = "Content-Type: application/x-www-form-urlencoded\r\n";
    // The lengths aim at number parsing: 2147483648 is one more than a 32-bit int holds, and
    // 4294967301 would wrap to 5 in 32 bits. Signs, trailing letters, an empty value and two
    // different lengths are refused as well, while the same length given twice passes, even with a
    // blank behind it.
    const struct {
        const char *name;
        std::string req;
        const char *why;               /* nullptr: accepted */
    } cases[] = {
        /* A line one character over the buffer used to go on as a line of its own. */
        { "padding then credentials",
          "GET / HTTP/1.0\r\nX: " + pad + "Authorization: Basic YWRtaW46cHc=\r\n\r\n",
          "line too long" },
        { "request line", "GET /" + std::string(HTTPD_LINE_SIZE, 'u') + " HTTP/1.0\r\n\r\n",
          "line too long" },
        { "line that just fits", "GET / HTTP/1.0\r\n" + pad.substr(0, pad.size()) + "\r\n\r\n",
          nullptr },
        { "head", "GET / HTTP/1.0\r\n" + many_lines + "\r\n", "head too long" },
        { "cookies", "GET / HTTP/1.0\r\n" + cookies + "\r\n\r\n", "too many variables" },
        { "form", std::string("POST / HTTP/1.0\r\n") + FORM + "Content-Length: " +
                      std::to_string(query.size()) + "\r\n\r\n" + query, "too many variables" },
        { "length 2^31", std::string("POST / HTTP/1.0\r\n") + FORM +
                             "Content-Length: 2147483648\r\n\r\na=1", "bad Content-Length" },
        { "length 2^32+5", std::string("POST / HTTP/1.0\r\n") + FORM +
                               "Content-Length: 4294967301\r\n\r\na=1", "bad Content-Length" },
        { "length 12abc", std::string("POST / HTTP/1.0\r\n") + FORM +
                              "Content-Length: 12abc\r\n\r\na=1", "bad Content-Length" },
        { "length -5", std::string("POST / HTTP/1.0\r\n") + FORM +
                           "Content-Length: -5\r\n\r\na=1", "bad Content-Length" },
        { "length +3", std::string("POST / HTTP/1.0\r\n") + FORM +
                           "Content-Length: +3\r\n\r\na=1", "bad Content-Length" },
        { "length empty", std::string("POST / HTTP/1.0\r\n") + FORM +
                              "Content-Length: \r\n\r\na=1", "bad Content-Length" },
        { "two lengths", std::string("POST / HTTP/1.0\r\n") + FORM +
                             "Content-Length: 3\r\nContent-Length: 1\r\n\r\na=1",
          "bad Content-Length" },
        { "same length twice", std::string("POST / HTTP/1.0\r\n") + FORM +
                                   "Content-Length: 3\r\ncontent-length: 3 \r\n\r\na=1",
          nullptr },
    };
    // Registered once for the loop, since ending a request does not remove a page. The accepted
    // rows show that "/" reaches it by GET and by POST.
    httpdAddCContent(server, "/", "", 1, nullptr, refused_page);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = serve(c.req);
        if (c.why) {
            EXPECT_EQ(0u, got.find("HTTP/1.0 400 Bad Request\n")) << got.substr(0, 200);
            EXPECT_EQ(std::string::npos, got.find("dispatched"));
            EXPECT_NE(std::string::npos, error_text.find(std::string("Request refused: ") + c.why))
                << error_text;
        } else {
            EXPECT_NE(std::string::npos, got.find("dispatched")) << got.substr(0, 200);
        }
    }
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
    // read_only sends nothing and closes its sending side, so the server meets the end of the
    // stream at its first read.
    EXPECT_EQ("", serve(""));
    EXPECT_EQ("", access_text);
}

TEST_F(HttpdTest, FormBody)
{
    // The type must match exactly, so capitals or a charset parameter leave the body unparsed.
    // Content-Length is an upper bound: with 5, "a=123456" is read as "a=123", and with 9 the
    // three bytes that arrive are used.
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
    // The buffer holds HTTPD_LINE_SIZE - 1 characters and a NUL. "a=" takes two of them, which
    // leaves HTTPD_LINE_SIZE - 3 for the value, and "&b=1" is lost behind the cut.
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
    // Reading the head also pulls part of the body into the buffer. bodyRemain counts only what is
    // still on the connection: with 4000 bytes buffered it would be 6000.
    EXPECT_EQ(10000 - server->inCount, r->bodyRemain);
    // Without this the loop below could have nothing to do and the second half of the body would
    // go untested.
    ASSERT_GT(r->bodyRemain, 0);

    /* What sits in the buffer and what is still on the connection make up the body. */
    std::string got(server->inPos, (size_t)server->inCount);
    std::vector<char> rest((size_t)r->bodyRemain);
    size_t have = 0;
    while (have < rest.size()) {
        // One read may return less than was asked for, so the loop goes on until the rest is
        // complete.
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
    // Six bytes follow a head that announces two; the count stops at 0 instead of going to 2 - 6 =
    // -4.
    EXPECT_EQ(0, server->request.bodyRemain);
}

TEST_F(HttpdTest, EndClearsTheRequest)
{
    ASSERT_EQ(0, read_only(get_request("/q?a=1", "Authorization: Basic dXNlcjpwYXNz\r\n")));
    // No page runs here, so the flag is set by hand to give end() something to clear.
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
    // Blanks and tabs in front of a name are dropped when it is stored. A lookup does not trim, so
    // " name" finds nothing below.
    EXPECT_EQ(0, httpdAddVariable(server, " \tname", "v1"));
    EXPECT_EQ(0, httpdAddVariable(server, "Name", "other"));      /* names compare with case */
    EXPECT_EQ(0, httpdAddVariable(server, "name", "v2"));
    EXPECT_EQ((std::vector<std::string>{ "v1", "v2" }), values("name"));
    EXPECT_EQ(std::vector<std::string>{ "other" }, values("Name"));
    EXPECT_EQ(nullptr, httpdGetVariableByName(server, " name"));

    testing::internal::CaptureStdout();
    httpdDumpVariables(server);
    // Each name is printed once, however many values it has.
    EXPECT_EQ("Variable 'name'\nVariable 'Name'\n", testing::internal::GetCapturedStdout());
    // No request was begun, so no httpdEndRequest will free these variables.
    _httpd_freeVariables(server);
}

TEST(HttpdCreate, BindsAndRefuses)
{
    // A bind address that cannot be parsed gives a null result, with no server to destroy.
    EXPECT_EQ(nullptr, httpdCreate("not-an-address", 0));

    httpd_server *a = httpdCreate("127.0.0.1", 0);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("127.0.0.1", a->bindAddr);
    struct sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, getsockname(a->listenFd, (struct sockaddr *)&sa, &len));
    int port = ntohs(sa.sin_port);
    // The first server still holds the port, so this one cannot bind even though it names no
    // address.
    EXPECT_EQ(nullptr, httpdCreate(nullptr, port));               /* the port is taken */

    struct timeval none = { 0, 0 };
    EXPECT_EQ(0, httpdGetConnection(a, &none));                   /* nobody is waiting */
    httpdDestroy(a);
}
