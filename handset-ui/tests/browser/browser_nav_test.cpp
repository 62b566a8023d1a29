/*
 * The browser's navigation against the scripted server: creation, the URLs browser_show opens,
 * the three ends of running a document, going back, the error pages, and elements that close
 * the browser or load another document while the document they stand in is being walked.
 * The display is the recording display server.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "browser/browser.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"

namespace {

const std::string decl = "<?xml version=\"1.0\"?>\n";

/* A menu of one item "a": on the panel the 'M' text "<title>\na". */
std::string menu_page(const std::string &title, const std::string &more = "")
{
    return decl + "<menu title=\"" + title + "\"" + more + ">\n<item>a</item>\n</menu>\n";
}

http_script_reply not_found()
{
    http_script_reply r;
    r.bytes = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    return r;
}

const char *page_title(browser *b)
{
    return b->page ? mxmlElementGetAttr(b->page, "title") : nullptr;
}

TEST_F(BrowserTest, CreateDefaultsAndFailure)
{
    testing::internal::CaptureStderr();
    browser *x = browser_create(nullptr, 0, nullptr);
    browser *y = browser_create("127.0.0.1", 80, "127.0.0.1:80/pages/a+b/index.xml");
    browser *z = browser_create(std::string(200, 'h').c_str(), 80, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, x);
    EXPECT_STREQ("127.0.0.1", x->client->host);
    EXPECT_EQ(6900, x->client->port);
    EXPECT_STREQ("", x->default_page);
    EXPECT_STREQ("", x->action);
    EXPECT_EQ(15, x->timeout);
    EXPECT_EQ(16, x->bstack->capacity);
    EXPECT_EQ(1024, x->bstack->size);
    EXPECT_EQ(-1, x->header.display_fd);
    ASSERT_NE(nullptr, y);
    EXPECT_STREQ("127.0.0.1:80/pages/a b/index.xml", y->default_page);
    EXPECT_STREQ("127.0.0.1:80/pages/a b/index.xml", y->action);
    EXPECT_EQ(nullptr, z);                                /* the host does not fit the client */
    EXPECT_NE(std::string::npos, err.find("create uri=()\n")) << err;
    EXPECT_NE(std::string::npos, err.find("create uri=(127.0.0.1:80/pages/a+b/index.xml)\n"));
    EXPECT_NE(std::string::npos, err.find(":browser_create:line ")) << err;
    browser_fixture_free(x);
    browser_fixture_free(y);
}

/* The URLs browser_show opens, without a display server: the browser goes on unseen. */
TEST_F(BrowserTest, ShowOpensTheUrl)
{
    static const struct {
        const char *name, *default_page, *url;
        const char *request;                        /* "" for none */
        const char *base_dir, *query, *err;
    } cases[] = {
        { "host and port", "", "127.0.0.1:80/pages/phonebook/phonebook.xml",
          "GET /pages/phonebook/phonebook.xml HTTP/1.0", "/pages/phonebook", "", "" },
        { "a name beside the default page", "127.0.0.1:80/pages/a/index.xml", "main2",
          "GET /pages/a/main2.xml HTTP/1.0", "/pages/a", "", "" },
        { "the query kept, .xml added", "", "/pages/q/p?x=1", "GET /pages/q/p.xml HTTP/1.0",
          "/pages/q", "x=1", "" },
        { "the default page", "/pages/d/index.xml", nullptr, "GET /pages/d/index.xml HTTP/1.0",
          "/pages/d", "", "" },
        { "a name without a default page", "", "main2", "", "", "", "No Path for the Openning File\n" },
        { "a default page without a path", "index.xml", "main2", "", "", "",
          "No Specified Path for File\n" },
        { "nothing to open", "", nullptr, "", "", "", "No Specified URL to Open\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        serve({ page_reply(decl + "<menu title=\"M\">\n<hidden name=\"h\">@(x)</hidden>\n"
                                  "<item>a</item>\n</menu>\n"
                                  "<hidden name=\"h\">got @(x)</hidden>\n") });
        snprintf(b->default_page, sizeof b->default_page, "%s", c.default_page);
        testing::internal::CaptureStderr();
        int rc = browser_show(b, c.url);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, b->opened);
        EXPECT_EQ(-1, b->header.display_fd);
        if (!*c.request) {
            EXPECT_EQ(-1, rc);
            EXPECT_NE(std::string::npos, err.find(c.err)) << err;
            EXPECT_EQ(0u, http_script_connections(&srv));
            continue;
        }
        EXPECT_EQ(0, rc) << err;
        ASSERT_EQ(0, http_script_wait_requests(&srv, 1));
        EXPECT_EQ(c.request, request_line(http_script_requests(&srv)[0]));
        EXPECT_STREQ(c.base_dir, b->base_dir);
        EXPECT_STREQ(c.query, b->query);
        EXPECT_STREQ("M", page_title(b));
        /* '@(x)' found the query, in the menu and after it */
        const std::string x = strcmp(c.query, "x=1") == 0 ? "1" : "";
        ASSERT_NE(nullptr, b->client->vars);
        EXPECT_EQ(x, b->client->vars->value);
        ASSERT_NE(nullptr, b->client->vars->nextValue);        /* both named "h" */
        EXPECT_EQ("got " + x, b->client->vars->nextValue->value);
        browser_close(b);
    }
}

/* The ends of a document: a page shown (the previous document dropped), none shown (the previous
 * page current again, its pending action fetched), a page failed ("File.xml Error"). */
TEST_F(NavTest, DocumentOutcomes)
{
    show_first({ page_reply(menu_page("A")),
                 page_reply(decl + "<hidden name=\"h\" action=\"/pages/x/next.xml\">1</hidden>\n"
                                   "<send path=\"UDP:127.0.0.1:9/\">x</send>\n"),
                 page_reply(menu_page("N")),
                 page_reply(decl + "<send path=\"UDP:127.0.0.1:9/\">x</send>\n"),
                 page_reply(menu_page("Z", " timeout=\"0\"")),
                 page_reply(decl + "<menu title=\"bad\"/>\n") });    /* no items: fails */
    EXPECT_STREQ("A", page_title(b));
    EXPECT_EQ(nullptr, b->prev_doc);
    EXPECT_TRUE(wait_packet('M', "A\na"));

    /* Only "hidden" and "send": nothing shown; the action found is fetched next. */
    EXPECT_EQ(0, browser_get_page(b, "plain.xml", 1));
    ASSERT_EQ(0, http_script_wait_requests(&srv, 3));
    EXPECT_EQ(0u, request_line(http_script_requests(&srv)[2]).find("GET /pages/x/next.xml"));
    EXPECT_STREQ("N", page_title(b));

    /* None shown and no action: the previous document and page stay current. */
    mxml_node_t *doc = b->doc, *page = b->page;
    EXPECT_EQ(0, browser_get_page(b, "plain2.xml", 1));
    EXPECT_EQ(doc, b->doc);
    EXPECT_EQ(page, b->page);
    EXPECT_EQ(nullptr, b->prev_doc);

    /* timeout="0" does not count as shown: "N" stays. */
    EXPECT_EQ(0, browser_get_page(b, "z.xml", 1));
    ASSERT_NE(nullptr, b->items[0]);
    EXPECT_STREQ("Z", b->items[0]);                       /* its header was read */
    EXPECT_EQ(nullptr, b->items[1]);                      /* and nothing more built */
    EXPECT_STREQ("N", page_title(b));
    EXPECT_EQ(5u, http_script_connections(&srv));
    EXPECT_FALSE(sent('M', "Z\na"));

    /* A failing page: "File.xml Error" in "IN ERROR STATE", the previous page current. */
    EXPECT_EQ(0, browser_get_page(b, "bad.xml", 1));
    EXPECT_STREQ("File.xml Error", b->client->statusText);
    ASSERT_NE(nullptr, b->items[0]);
    EXPECT_STREQ("bad", b->items[0]);
    EXPECT_EQ(error_state, b->header.state_table);
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    EXPECT_STREQ("N", page_title(b));
    EXPECT_TRUE(wait_text("disp\n<MFile.xml Error\n"));   /* markup: panod draws it */
}

/* Failed fetches and no action: the error pages and their texts. */
TEST_F(NavTest, ErrorPages)
{
    show_first({ page_reply(menu_page("A")), not_found() });
    EXPECT_EQ(0, browser_get_page(b, "gone.xml", 1));
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    EXPECT_EQ(error_state, b->header.state_table);
    EXPECT_STREQ("Not Found", b->client->statusText);
    EXPECT_EQ(nullptr, b->page);                          /* until the next load */
    ASSERT_NE(nullptr, b->prev_doc);
    b->action[0] = '\0';
    EXPECT_EQ(0, browser_get_page(b, nullptr, 1));
    EXPECT_STREQ("Lost action file", b->client->statusText);
    EXPECT_STREQ("ERROR STATE", b->header.state_name);
    EXPECT_TRUE(wait_text("disp\n<MNot Found\n"));
    EXPECT_TRUE(wait_text("disp\n<MLost action file\n"));
}

/* The text panels show an error text as it is. */
TEST_F(NavTest, ErrorTextOnATextPanel)
{
    ASSERT_EQ(0, setsyscfg("LCD", "1"));
    show_first({ page_reply(menu_page("A")), not_found() });
    EXPECT_EQ(0, browser_get_page(b, "gone.xml", 1));
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    EXPECT_TRUE(wait_text("Not Found"));
    syscfg_reload();                                      /* forgets the "LCD" set here */
}

/* Going back with an empty history: the action's last component decides; with a history, the
 * entry named like the action is run from its kept text, an action not in it fetched again. */
TEST_F(BrowserTest, GoingBack)
{
    static const struct {
        const char *name, *action;
        const char *request;                        /* "" none: closed */
    } cases[] = {
        { "exit, filtered", "/pages/exit", "" },
        { "close", "/pages/close", "" },
        { "exit.xml is a page", "/pages/exit.xml", "GET /pages/exit.xml HTTP/1.0" },
        { "close2.xml is a page", "/pages/a/close2.xml", "GET /pages/a/close2.xml HTTP/1.0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        serve({ page_reply(menu_page("E")) });
        strcpy(b->action, c.action);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, browser_prev_page(b, 1));
        std::string err = testing::internal::GetCapturedStderr();
        if (!*c.request) {
            EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
            EXPECT_EQ(0u, http_script_connections(&srv));
        } else {
            ASSERT_EQ(0, http_script_wait_requests(&srv, 1));
            EXPECT_EQ(c.request, request_line(http_script_requests(&srv)[0]));
            EXPECT_STREQ("E", page_title(b));
        }
    }

    http_script_stop(&srv);
    serve({ page_reply(menu_page("A")), page_reply(menu_page("B", " action=\"/pages/x/a.xml\"")),
            page_reply(menu_page("C", " action=\"/pages/x/zzz.xml\"")), page_reply(menu_page("Z")) });
    ASSERT_EQ(0, browser_get_page(b, "/pages/x/a.xml", 1));
    ASSERT_EQ(0, browser_get_page(b, "/pages/x/b.xml", 1));
    EXPECT_EQ(2, b->bstack->count);
    EXPECT_EQ(0, browser_prev_page(b, 0));                /* "a.xml" from its kept text */
    EXPECT_STREQ("A", page_title(b));
    EXPECT_EQ(2u, http_script_connections(&srv));
    ASSERT_EQ(0, browser_get_page(b, "/pages/x/c.xml", 1));
    EXPECT_EQ(0, browser_prev_page(b, 0));                /* "zzz.xml": not in it, fetched */
    ASSERT_EQ(0, http_script_wait_requests(&srv, 4));
    EXPECT_EQ("GET /pages/x/zzz.xml HTTP/1.0", request_line(http_script_requests(&srv)[3]));
    EXPECT_STREQ("Z", page_title(b));

    /* Empty history, a component found at the end of the history's current name: fetched;
     * another one: the end of the browsing. */
    bstack_clear(b->bstack);
    strcpy(b->action, "/elsewhere/none");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_prev_page(b, 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("p=(none) current_name=(")) << err;
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
}

/* Without the filter, exiting ends the process with the last exit code. */
TEST_F(BrowserTest, ExitEndsTheProcessWithItsCode)
{
    b = browser_fixture_make(1);
    b->filter_exit = 0;
    b->exit_code = 2;
    EXPECT_EXIT(browser_exit(b), testing::ExitedWithCode(2), "browser exit: default_page\\(\\)");
}

/* The default page: the history emptied and the page fetched; none: the browsing ends. */
TEST_F(BrowserTest, DefaultPage)
{
    serve({ page_reply(menu_page("D")) });
    strcpy(b->default_page, "/pages/d/index.xml");
    bstack_push_data(b->bstack, "/pages/old.xml", "x");
    EXPECT_EQ(0, browser_default_page(b));
    EXPECT_EQ("GET /pages/d/index.xml HTTP/1.0", request_line(http_script_requests(&srv)[0]));
    EXPECT_EQ(1, b->bstack->count);
    EXPECT_STREQ("D", page_title(b));
    b->default_page[0] = '\0';
    bstack_clear(b->bstack);
    b->bstack->cur->name[0] = '\0';
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_default_page(b));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
}

/* Elements that close the browser or load another document while the walk is inside it: the
 * walk ends there, nothing after them runs, and nothing of the deleted document is read
 * (the sanitizer build holds that). */
TEST_F(NavTest, ClosedDuringAnElement)
{
    static const struct {
        const char *name;
        std::string body;
    } cases[] = {
        { "exit inside an ext", "<ext module=\"command\">\n<exit/>\n<set name=\"late\" value=\"1\"/>\n"
                                "</ext>\n<hidden name=\"late\">1</hidden>\n" + menu_page("after").substr(decl.size()) },
        { "close in an exec page", "<exec page=\"c.xml\"/>\n<hidden name=\"late\">1</hidden>\n"
                                   + menu_page("after").substr(decl.size()) },
        { "an ext going back", "<ext module=\"command\">\n<item/>\n</ext>\n"
                               "<hidden name=\"late\">1</hidden>\n" + menu_page("after").substr(decl.size()) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        show_first({ page_reply(menu_page("A")), page_reply(decl + c.body),
                     page_reply(decl + "<close/>\n"), page_reply(menu_page("back")) });
        b->action[0] = '\0';
        bstack_clear(b->bstack);
        unsigned gen = b->generation;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, browser_get_page(b, "doc.xml", 0));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
        EXPECT_FALSE(sent('M', "after\na"));
        EXPECT_EQ(nullptr, b->client->vars);
        EXPECT_STREQ("", b->set_vars);
        EXPECT_NE(gen, b->generation);
        EXPECT_EQ(nullptr, b->doc);
        EXPECT_EQ(nullptr, b->page);
        EXPECT_EQ(0, b->shown);
        EXPECT_EQ(0, fake_display_wait_closed(&disp, conn));
    }
}

/* A "close" in the page of an exec event: the event's run closes the browser; doc and page are
 * cleared and the generation moved, which the page's handler checks before reading them. */
TEST_F(NavTest, CloseInATimedOutExecPage)
{
    show_first({ page_reply(decl + "<exec page=\"t.xml\" event=\"OnTimedOut\"/>\n"
                                   + menu_page("M", " timeout=\"5\"").substr(decl.size())),
                 page_reply(decl + "<close code=\"4\"/>\n<hidden name=\"late\">1</hidden>\n") });
    ASSERT_NE(nullptr, b->events[0]);
    EXPECT_STREQ("M", page_title(b));
    unsigned gen = b->generation;
    EXPECT_EQ(0, process_exec(b, "OnTimedOu"));          /* names compare whole */
    EXPECT_EQ(gen, b->generation);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, process_exec(b, "OnTimedOut"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
    EXPECT_NE(gen, b->generation);
    EXPECT_EQ(4, b->exit_code);
    EXPECT_EQ(nullptr, b->doc);
    EXPECT_EQ(nullptr, b->page);
    EXPECT_EQ(nullptr, b->client->vars);
    EXPECT_EQ(0, fake_display_wait_closed(&disp, conn));
}

/* The error page: escape with a history waits for the 3-second time-out, which goes to the
 * default page; escape without a history ends the browsing. */
TEST_F(NavTest, ErrorPageEscapeAndTimeOut)
{
    show_first({ page_reply(menu_page("A")), not_found(), page_reply(menu_page("D")) });
    strcpy(b->default_page, "/pages/x/d.xml");
    EXPECT_EQ(0, browser_get_page(b, "gone.xml", 1));
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    ASSERT_GT(b->bstack->count, 0);
    ui_client_emit_event(&b->header, "OnESCKeyPress", "B");
    EXPECT_EQ(1, b->shown);
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    EXPECT_EQ(2u, http_script_connections(&srv));
    ASSERT_EQ(0, app_run_until([&] { return page_title(b) && strcmp(page_title(b), "D") == 0; },
                               60000));
    EXPECT_EQ("GET /pages/x/d.xml HTTP/1.0", request_line(http_script_requests(&srv)[2]));
    EXPECT_EQ(1, b->bstack->count);

    bstack_clear(b->bstack);
    browser_error_page(b);
    EXPECT_STREQ("ERROR STATE", b->header.state_name);
    testing::internal::CaptureStderr();
    ui_client_emit_event(&b->header, "OnESCKeyPress", "B");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
    EXPECT_EQ(0, b->shown);
}

/* A timed "exit" (code 2, 5 seconds) shows its text in "EXIT" until its time-out, then closes;
 * one with an "action" fetches it instead. */
TEST_F(NavTest, TimedExitScreen)
{
    show_first({ page_reply(decl + "<exit timeout=\"5\" code=\"2\">Bye</exit>\n"),
                 page_reply(decl + "<exit timeout=\"1\" action=\"/pages/x/after.xml\">So</exit>\n"),
                 page_reply(menu_page("After")) });
    EXPECT_EQ(2, b->exit_code);
    EXPECT_STREQ("EXIT", b->header.state_name);
    EXPECT_EQ(exit_state, b->header.state_table);
    EXPECT_TRUE(wait_text("Bye"));
    const int64_t shown_at = ptime_monotonic_ms();
    EXPECT_EQ(0, app_run_once(0));
    EXPECT_EQ(1, b->shown);
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, app_run_until([&] { return b->shown == 0; }, 60000));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(ptime_monotonic_ms() - shown_at, 5000);     /* its 5 seconds on the fake clock */
    EXPECT_LT(ptime_monotonic_ms() - shown_at, 6000);
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
    EXPECT_EQ(0, fake_display_wait_closed(&disp, conn));

    ASSERT_EQ(0, browser_show(b, "/pages/x/b.xml"));
    conn = conns++;
    ASSERT_EQ(0, fake_display_wait_conns(&disp, conns));
    EXPECT_TRUE(wait_text("So"));
    ASSERT_EQ(0, app_run_until([&] { return page_title(b) && strcmp(page_title(b), "After") == 0; },
                               60000));
    EXPECT_EQ("GET /pages/x/after.xml HTTP/1.0", request_line(http_script_requests(&srv)[2]));
}

/* A display page: its lines joined with CR LF under its title; a key fetches its "OnKeyPress"
 * page with the key; a simple page shows its own text. */
TEST_F(NavTest, DisplayPages)
{
    show_first({ page_reply(decl + "<display title=\"D\" OnKeyPress=\"/pages/x/k.xml\">\n"
                                   "<text>a</text>\n<hidden name=\"h\">1</hidden>\n<text>b</text>\n"
                                   "</display>\n"),
                 page_reply(decl + "<display title=\"S\" timeout=\"9\">hi @(user)</display>\n") });
    EXPECT_TRUE(wait_text("a\r\nb\r\n"));
    EXPECT_STREQ("D", b->header.state_name);
    EXPECT_EQ(display_state, b->header.state_table);
    ASSERT_NE(nullptr, b->items[2]);
    EXPECT_STREQ("b", b->items[2]);
    EXPECT_EQ(nullptr, b->items[3]);
    EXPECT_EQ(-1, b->timeout);
    strcpy(b->query, "user=Ann");
    ui_client_emit_event(&b->header, "OnKeyPress", "5");
    ASSERT_EQ(0, http_script_wait_requests(&srv, 2));
    EXPECT_EQ(0u, request_line(http_script_requests(&srv)[1]).find("GET /pages/x/k.xml?key=5"));
    EXPECT_TRUE(wait_text("hi Ann"));
    EXPECT_STREQ("S", b->header.state_name);
    EXPECT_EQ(9, b->timeout);
}

/* A timed-out display goes back one step further than a timed-out menu would: from the third
 * page to the first. */
TEST_F(NavTest, DisplayTimeOutGoesBackTwo)
{
    show_first({ page_reply(menu_page("M1")), page_reply(menu_page("M2")),
                 page_reply(decl + "<display title=\"D\" timeout=\"2\">\n<text>x</text>\n"
                                   "</display>\n") });
    ASSERT_EQ(0, browser_get_page(b, "m2.xml", 1));
    ASSERT_EQ(0, browser_get_page(b, "d.xml", 1));
    EXPECT_EQ(3, b->bstack->count);
    EXPECT_STREQ("D", b->header.state_name);
    ASSERT_EQ(0, app_run_until([&] { return page_title(b) && strcmp(page_title(b), "M1") == 0; },
                               60000));
    EXPECT_EQ(3u, http_script_connections(&srv));          /* from the kept text */
}

/* A page whose "ext" goes back, alone in the history, fetches itself again inside its own walk:
 * the 17th nested document is refused, and the browsing ends on the error page instead of
 * nesting until the stack runs out.  Run in a child process, which a stack overflow ends
 * instead of the test program. */
TEST_F(NavTest, PageLeadingBackToItselfEnds)
{
    auto run = [&] {
        std::vector<http_script_reply> replies(40, page_reply(decl + "<ext module=\"command\">\n"
                                                                     "<item/>\n</ext>\n"));
        if (http_script_start(&srv, "127.0.0.1", replies) < 0)
            _exit(1);
        b = browser_create("127.0.0.1", static_cast<uint16_t>(srv.port), nullptr);
        browser_filter_exit(b);
        int rc = browser_show(b, "/pages/x/loop.xml");
        fprintf(stderr, "result %d, %zu requests, %s, %s, shown %d\n", rc,
                http_script_connections(&srv), b->client->statusText,
                b->header.state_name ? b->header.state_name : "-", b->shown);
        fflush(stderr);
        _exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                "16 documents run one in another(.|\n)*"
                "result 0, 16 requests, File.xml Error, IN ERROR STATE, shown 1");
}

/* A plain document: its elements run; "exit" ends the walk; no content fails. */
TEST_F(BrowserTest, PlainDocuments)
{
    b = browser_fixture_make(1);
    mxml_node_t *doc = mxmlLoadString(nullptr, (decl + "<hidden name=\"a\">1</hidden>\n"
                                                "<item/>\n<exit timeout=\"3\">t</exit>\n"
                                                "<hidden name=\"b\">2</hidden>\n").c_str(),
                                      MXML_NO_CALLBACK);
    EXPECT_EQ(0, process_common(b, doc));
    ASSERT_NE(nullptr, b->client->vars);
    EXPECT_STREQ("a", b->client->vars->name);
    EXPECT_EQ(nullptr, b->client->vars->nextVar);
    EXPECT_STREQ("EXIT", b->header.state_name);
    EXPECT_EQ(exit_state, b->header.state_table);
    mxml_node_t *empty = mxmlNewElement(MXML_NO_PARENT, "empty");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, process_common(b, empty));
    testing::internal::GetCapturedStderr();
    mxmlDelete(empty);
    mxmlDelete(doc);
}

}  // namespace
