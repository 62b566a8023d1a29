/*
 * Loading pages: request texts fetched from the scripted server (paths completed, set_vars
 * added, the history written), pages kept in the history, bodies cut by a zero byte or too
 * long, failed fetches, the character reader, and the plain elements that touch files and the
 * panel.  One page comes from the real webadmin.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/devpath.h"
#include "base/ptime.h"
#include "browser/browser.h"
#include "browser/browser_utils.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"
#include "evloop/evloop.h"
#include "testing/fake_display.h"

using namespace std::string_literals;

namespace {

const std::string decl = "<?xml version=\"1.0\"?>\n";

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* A relative page under base_dir gets set_vars in its query; the history records the request
 * text under the path, since set_vars is not empty. */
TEST_F(BrowserTest, RelativePathWithSetVars)
{
    serve({ page_reply(decl + "<menu title=\"M\">\n<item>a</item>\n</menu>\n") });
    strcpy(b->base_dir, "/pages/x");
    strcpy(b->set_vars, "a=1");
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:menu.xml", 1));
    ASSERT_EQ(0, http_script_wait_requests(&srv, 1));
    auto reqs = http_script_requests(&srv);
    EXPECT_EQ("GET /pages/x/menu.xml?a=1 HTTP/1.0", request_line(reqs[0]));
    EXPECT_NE(std::string::npos, reqs[0].head.find("Content-type: text/xml\r\n"));
    EXPECT_EQ(1, b->bstack->count);
    EXPECT_STREQ("/pages/x/menu.xml", bstack_current_name(b->bstack));
    EXPECT_STREQ("URL:GET:/pages/x/menu.xml?a=1", b->bstack->cur->data);
    ASSERT_NE(nullptr, b->doc);
    EXPECT_EQ("menu", visited_names(b->doc));
    EXPECT_STREQ("/pages/x", b->base_dir);
}

/* Without set_vars a small body that came whole is kept as the entry's text, and loading that
 * text again needs no server; a long one is kept as its request.  An absolute path moves
 * base_dir. */
TEST_F(BrowserTest, HistoryKeepsSmallBodiesAsText)
{
    std::string small = decl + "<display>\n<text>hi</text>\n</display>\n";
    std::string big = decl + "<display>\n";
    while (big.size() < 3000)
        big += "<text>a long line of a long page</text>\n";
    big += "</display>\n";
    serve({ page_reply(small), page_reply(big) });
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:/pages/a/small.xml", 1));
    EXPECT_STREQ("/pages/a", b->base_dir);
    EXPECT_EQ(small, b->bstack->cur->data);
    mxmlDelete(b->doc);
    b->doc = nullptr;
    ASSERT_EQ(0, browser_load_buf(b, "URL:POST:/pages/b/big.xml?k=v", 1));
    EXPECT_EQ("POST /pages/b/big.xml?k=v HTTP/1.0", request_line(http_script_requests(&srv)[1]));
    EXPECT_STREQ("/pages/b/big.xml", bstack_current_name(b->bstack));
    EXPECT_STREQ("URL:GET:/pages/b/big.xml?k=v", b->bstack->cur->data);
    mxmlDelete(b->doc);
    b->doc = nullptr;

    /* Mode 2 rewrites the entry of the same name; 0 leaves the history alone. */
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:/pages/a/small.xml", 0));
    EXPECT_EQ(2, b->bstack->count);
    mxmlDelete(b->doc);
    b->doc = nullptr;

    /* The kept text: parsed with base_dir from the current entry. */
    strcpy(b->base_dir, "/elsewhere");
    ASSERT_EQ(0, browser_load_buf(b, small.c_str(), 0));
    EXPECT_STREQ("/pages/b", b->base_dir);
    EXPECT_EQ("display", visited_names(b->doc));
}

/* The loader gives the walk the parser's tree: one element per line all seen, run-together
 * elements every second one, and without a declaration the first element is the top. */
TEST_F(BrowserTest, LoadedPagesFollowTheVisitingRule)
{
    serve({ page_reply(decl + "<menu>\n<item>a</item>\n<item>b</item>\n<item>c</item>\n</menu>\n"),
            page_reply(decl + "<menu><item>a</item><item>b</item><item>c</item><item>d</item></menu>\n"),
            page_reply("<r>\n<hidden name=\"h\">1</hidden>\n<set name=\"s\" value=\"2\"/>\n</r>\n") });
    const char *want[] = { "item,item,item", "item,item", "hidden,set" };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(0, browser_load_buf(b, "URL:GET:/v.xml", 0));
        mxml_node_t *container = i < 2 ? mxmlGetNextSibling(mxmlGetFirstChild(b->doc)) : b->doc;
        EXPECT_EQ(want[i], visited_names(container));
        mxmlDelete(b->doc);
        b->doc = nullptr;
    }
}

/* What the parser makes of a text with no top node, kept: it must begin with '<', a
 * declaration holds everything after it, a second top element fails, text after the top
 * element is dropped.  (Parsed from kept history texts; the sanitizer build shows nothing is
 * lost on the way.) */
TEST_F(BrowserTest, TopNodeRules)
{
    b = browser_fixture_make(1);
    struct { const char *text; int rc; const char *names; } cases[] = {
        { "<?xml version=\"1.0\"?>\n<a/>\n<b>\n<c/>\n</b>\n", 0, "a,b" },
        { "<r>\n<a/>\n</r>\ntrailing words\n", 0, "a" },
        { "<r>\n<a/>\n</r>\n<second/>\n", 1, "" },
        { "  <r>\n<a/>\n</r>\n", 1, "" },
        { "<?xml version=\"1.0\"?>", 1, "" },                 /* no children */
        { "<r>\n<a x=\"1\" y", 1, "" },                        /* ends in a start tag */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rc, browser_load_buf(b, c.text, 0));
        if (c.rc == 0) {
            EXPECT_EQ(c.names, visited_names(b->doc));
        }
        if (b->doc)
            mxmlDelete(b->doc);
        b->doc = nullptr;
    }
}

TEST_F(BrowserTest, BodyEndsAtZeroByteAndRefusedSequence)
{
    std::string zero = decl + "<a/>\n" + std::string(1, '\0') + "<b/>\n";
    std::string bad = decl + "<a/>\n\x80<b/>\n";
    serve({ page_reply(zero), page_reply(bad) });
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:/z.xml", 0));
    EXPECT_EQ("a", visited_names(b->doc));
    mxmlDelete(b->doc);
    b->doc = nullptr;
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:/bad.xml", 0));
    EXPECT_EQ("a", visited_names(b->doc));
}

/* A little-endian page and a UTF-8 one give the same UTF-8 texts to the parser. */
TEST_F(BrowserTest, Utf16AndUtf8PagesGiveUtf8Texts)
{
    std::string page = decl + "<t>caf\xC3\xA9</t>\n";
    std::string le = "\xFF\xFE";
    for (size_t i = 0; i < page.size(); i++) {
        unsigned char ch = (unsigned char)page[i];
        if (ch == 0xC3) {                         /* U+00E9 as one unit */
            le += "\xE9"s + '\0';
            i++;
        } else {
            le += std::string(1, (char)ch) + '\0';
        }
    }
    serve({ page_reply(page), page_reply(le) });
    for (const char *url : { "URL:GET:/u8.xml", "URL:GET:/u16.xml" }) {
        SCOPED_TRACE(url);
        ASSERT_EQ(0, browser_load_buf(b, url, 0));
        char text[64];
        mxmltree_gettext(mxmlGetNextSibling(mxmlGetFirstChild(b->doc)), text, sizeof text);
        EXPECT_STREQ("caf\xC3\xA9", text);
        mxmlDelete(b->doc);
        b->doc = nullptr;
    }
}

TEST_F(BrowserTest, FailedLoadsSetTheErrorText)
{
    std::string huge = decl + "<display>\n" + std::string(65 * 1024, 'x') + "\n</display>\n";
    http_script_reply missing;
    missing.bytes = "HTTP/1.0 404 Not There\r\nContent-Length: 0\r\n\r\n";
    serve({ page_reply(huge), missing, page_reply("no xml at all"),
            page_reply(decl + "<menu title=\"cut here")    /* ends in a start tag */ });
    strcpy(b->action, "/pages/act.xml");
    EXPECT_EQ(1, browser_load_buf(b, "URL:GET:/huge.xml", 0));
    EXPECT_STREQ("/pages/act.xml error", b->client->statusText);
    EXPECT_EQ(nullptr, b->doc);
    EXPECT_EQ(1, browser_load_buf(b, "URL:GET:/missing.xml", 1));
    EXPECT_STREQ("Not There", b->client->statusText);
    EXPECT_EQ(0, b->bstack->count);
    EXPECT_EQ(1, browser_load_buf(b, "URL:GET:/text.xml", 0));
    EXPECT_STREQ("/pages/act.xml error", b->client->statusText);
    EXPECT_EQ(1, browser_load_buf(b, "URL:GET:/cut.xml", 0));      /* nothing lost */
    EXPECT_EQ(1, browser_load_buf(b, "<menu title=\"cut", 0));
    EXPECT_EQ(1, browser_load_buf(b, "not a page", 0));
    EXPECT_STREQ("/pages/act.xml error", b->client->statusText);
    EXPECT_EQ(-1, browser_load_buf(b, "", 1));
    EXPECT_EQ(-1, browser_load_buf(b, "URL:PUT:/x.xml", 1));

    http_script_stop(&srv);                          /* nobody listens on the port now */
    EXPECT_EQ(1, browser_load_buf(b, "URL:GET:/gone.xml", 1));
    EXPECT_STREQ("Connection failed", b->client->statusText);
}

/* A page of another host goes through a client made for it; the browser's own client is not
 * used and its error text still gets a failure. */
TEST_F(BrowserTest, OtherHostGetsItsOwnClient)
{
    serve({ page_reply(decl + "<menu/>\n") });
    http_script_server other;
    http_script_reply refused;
    refused.bytes = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, http_script_start(&other, "127.0.0.2", { page_reply(decl + "<edit/>\n"), refused }));
    std::string url = "URL:GET:127.0.0.2:" + std::to_string(other.port) + "/far/p.xml";
    ASSERT_EQ(0, browser_load_buf(b, url.c_str(), 1));
    EXPECT_EQ("edit", visited_names(b->doc));
    EXPECT_STREQ("/far", b->base_dir);
    EXPECT_EQ(0u, http_script_connections(&srv));
    mxmlDelete(b->doc);
    b->doc = nullptr;
    EXPECT_EQ(1, browser_load_buf(b, url.c_str(), 1));
    EXPECT_STREQ("Forbidden", b->client->statusText);
}

/* ---- the character reader ----------------------------------------------------------------- */

struct reader_case {
    const char      *what;
    std::string      body;
    std::vector<int> codes;      /* every character before the reader gives -1 */
};

const reader_case reader_cases[] = {
    { "ASCII", "ab", { 'a', 'b' } },
    { "little-endian after FF FE", "\xFF\xFE" "A\0B\0"s, { 'A', 'B' } },
    { "big-endian after FE FF", "\xFE\xFF\x4E\x2D\x41\x42", { 0x4E2D, 0x4142 } },
    { "big-endian ASCII ends at its zero byte", "\xFE\xFF\0A"s, {} },
    { "C3 A9 is E9", "\xC3\xA9", { 0xE9 } },
    { "three bytes", "\xE4\xB8\xAD", { 0x4E2D } },
    { "four bytes", "\xF0\x9F\x98\x80", { 0x1F600 } },
    { "a surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, { 0x1F600 } },
    { "a lone high surrogate", "\xFF\xFE\x3D\xD8" "A\0"s, {} },
    { "DFFF after a high surrogate", "\xFF\xFE\x3D\xD8\xFF\xDF", {} },
    { "a bad lead byte ends input", "A\x80" "B", { 'A' } },
    { "a follower that is no continuation", "\xC3" "A", {} },
    { "FE without FF", "A\xFE" "A", { 'A' } },
};

TEST_F(BrowserTest, CharacterReader)
{
    std::vector<http_script_reply> replies;
    for (const reader_case &c : reader_cases)
        replies.push_back(page_reply(c.body));
    serve(replies);
    for (const reader_case &c : reader_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, httpcInitRequest(b->client, HTTPC_GET, "/r"));
        ASSERT_GT(httpcSendRequest(b->client), 0);
        ASSERT_EQ(200, httpcGetResponse(b->client, 1));
        std::vector<int> got;
        int enc = 0;
        for (int ch; got.size() < 10 && (ch = mxml_httpc_getc(b->client, &enc)) >= 0;)
            got.push_back(ch);
        EXPECT_EQ(c.codes, got);
        char *p;
        while (httpcRecvResponse(b->client, &p, 64) > 0) {
        }
    }
}

/* ---- files and the panel ------------------------------------------------------------------ */

TEST_F(BrowserTest, WriteNeverCreatesOrTruncates)
{
    b = browser_fixture_make(1);
    std::string existing = dir.sub("var/setting");
    std::ofstream(existing) << "0123456789";
    std::string xml = decl + "<r>\n<write path=\"/var/setting\">ab</write>\n"
                             "<write path=\"/var/none\">cd</write>\n<write>ef</write>\n</r>\n";
    mxml_node_t *doc = mxmlLoadString(nullptr, xml.c_str(), MXML_NO_CALLBACK);
    mxml_node_t *r = mxmlGetNextSibling(mxmlGetFirstChild(doc));
    mxml_node_t *w1 = mxmlGetNextSibling(mxmlGetFirstChild(r));
    mxml_node_t *w2 = mxmlGetNextSibling(mxmlGetNextSibling(w1));
    mxml_node_t *w3 = mxmlGetNextSibling(mxmlGetNextSibling(w2));
    EXPECT_EQ(0, process_write(b, w1));
    EXPECT_EQ("ab23456789", slurp(existing));
    EXPECT_EQ(-1, process_write(b, w2));
    struct stat st;
    EXPECT_NE(0, stat(devpath("/var/none").c_str(), &st));
    EXPECT_EQ(0, process_write(b, w3));                 /* no path: logged, goes on */
    mxmlDelete(doc);
}

/* "exit" and "close": the code is kept; a timeout shows the text in the state "EXIT" on the
 * panel, none ends the browser at once. */
TEST_F(BrowserTest, ExitAndCloseElements)
{
    b = browser_fixture_make(1);
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    fake_display disp;
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    ASSERT_EQ(0, ui_client_open(&b->header));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    std::string xml = decl + "<r>\n<exit timeout=\"5\" code=\"2\">Bye @(who)</exit>\n"
                             "<close code=\"3\"/>\n<exit/>\n<close timeout=\"1\">c</close>\n</r>\n";
    strcpy(b->query, "who=Ann");
    mxml_node_t *doc = mxmlLoadString(nullptr, xml.c_str(), MXML_NO_CALLBACK);
    mxml_node_t *r = mxmlGetNextSibling(mxmlGetFirstChild(doc));
    mxml_node_t *e1 = mxmlGetNextSibling(mxmlGetFirstChild(r));
    mxml_node_t *c1 = mxmlGetNextSibling(mxmlGetNextSibling(e1));
    mxml_node_t *e2 = mxmlGetNextSibling(mxmlGetNextSibling(c1));
    mxml_node_t *c2 = mxmlGetNextSibling(mxmlGetNextSibling(e2));
    EXPECT_EQ(0, process_exit(b, e1));
    EXPECT_EQ(2, b->exit_code);
    EXPECT_EQ(b->header.state_table, exit_state);
    ASSERT_EQ(0, fake_display_wait_packets(&disp, 0, 1));
    EXPECT_EQ("T0007Bye Ann", fake_display_texts(&disp, 0)[0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, process_close(b, c1));            /* closes at once */
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("browser close: default_page()\n")) << err;
    EXPECT_EQ(3, b->exit_code);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, process_exit(b, e2));             /* filtered: closes too */
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("browser close: default_page()\n")) << err;
    EXPECT_EQ(0, b->exit_code);
    EXPECT_EQ(0, process_close(b, c2));
    EXPECT_EQ(b->header.state_table, close_state);
    EXPECT_STREQ("EXIT", b->header.state_name);
    mxmlDelete(doc);
    ui_client_close(&b->header);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
}

TEST_F(BrowserTest, HiddenAndSendElements)
{
    serve({ page_reply(decl + "<menu/>\n") });
    std::string xml = decl + "<r>\n<hidden name=\"h\">v @(q)</hidden>\n<hidden>x</hidden>\n"
                             "<send path=\"FOO:/x\">t</send>\n<send>t</send>\n</r>\n";
    strcpy(b->query, "q=1");
    mxml_node_t *doc = mxmlLoadString(nullptr, xml.c_str(), MXML_NO_CALLBACK);
    mxml_node_t *r = mxmlGetNextSibling(mxmlGetFirstChild(doc));
    mxml_node_t *h1 = mxmlGetNextSibling(mxmlGetFirstChild(r));
    mxml_node_t *h2 = mxmlGetNextSibling(mxmlGetNextSibling(h1));
    mxml_node_t *s1 = mxmlGetNextSibling(mxmlGetNextSibling(h2));
    mxml_node_t *s2 = mxmlGetNextSibling(mxmlGetNextSibling(s1));
    EXPECT_EQ(0, process_hidden(b, h1));
    EXPECT_EQ(-1, process_hidden(b, h2));
    EXPECT_EQ(-1, process_send(b, s1));
    EXPECT_EQ(-1, process_send(b, s2));
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:/p.xml", 0));
    EXPECT_EQ("GET /p.xml?h=v+1 HTTP/1.0", request_line(http_script_requests(&srv)[0]));
    mxmlDelete(doc);
}

}  // namespace
