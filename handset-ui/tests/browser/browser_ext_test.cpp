/*
 * The module registry, the command module's methods as page elements call them, and "ext"
 * elements.  Pages that "exec" fetches come from the scripted server.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/browser_ext.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"

namespace {

// Builds small XML pages in memory and runs their elements one by one through process_cmd and
// process_ext, then checks the return code and what the element left in the browser record:
// set_vars, events, items or the client's variables. Expected complaints are read from captured
// stderr. Tests that fetch nothing make a browser on port 1, and the one that runs "exec" scripts
// its replies through serve() first. Elements within a test share one browser, so each check
// builds on what the earlier elements did.
const std::string decl = "<?xml version=\"1.0\"?>\n";

/* A document whose top element holds the given lines; its elements by the visiting rule. */
struct page_elements {
    // Owns the whole tree. The pointers in els are borrowed from it and die with this struct, so
    // it has to outlive every call that is given one of them.
    mxml_node_t               *doc = nullptr;
    std::vector<mxml_node_t *> els;
    explicit page_elements(const std::string &lines)
    {
        std::string xml = decl + "<r>\n" + lines + "</r>\n";
        doc = mxmlLoadString(nullptr, xml.c_str(), MXML_NO_CALLBACK);
        // The declaration is the top node, and its first child is the newline that ends decl, so
        // the element "r" is the second child.
        mxml_node_t *r = mxmlGetNextSibling(mxmlGetFirstChild(doc));
        // Starts at the second child and moves two siblings at a time, because a newline text
        // stands before each element. For "\n<set/>\n<t/>\n" it keeps set and t. Two elements on
        // one line would break this pairing, so each one in lines must end with a newline.
        for (mxml_node_t *n = mxmlGetNextSibling(mxmlGetFirstChild(r)); n;
             n = mxmlGetNextSibling(n), n = n ? mxmlGetNextSibling(n) : nullptr)
            els.push_back(n);
    }
    ~page_elements() { mxmlDelete(doc); }
};

// Walks one browser through set and del, with the value taken from the attribute or from the
// element's text. The text is expanded before it is stored: with n at 7, "@(n)8" gives m the value
// 78. A second set of n replaces its value in place, and a del with no name empties the whole
// list.
TEST_F(BrowserTest, SetAndDelVariables)
{
    b = browser_fixture_make(1);
    page_elements p("<set name=\"n\" value=\"5\"/>\n<t>got @(n)</t>\n<set var=\"n\">7</set>\n"
                    "<set var=\"m\">@(n)8</set>\n<set value=\"1\"/>\n<del name=\"zz\"/>\n"
                    "<del var=\"n\"/>\n<del/>\n");
    ASSERT_EQ(8u, p.els.size());
    EXPECT_EQ(0, process_cmd(b, p.els[0]));
    EXPECT_STREQ("n=5", b->set_vars);
    char text[64];
    mxmltree_gettext2(b, p.els[1], text, sizeof text);
    EXPECT_STREQ("got 5", text);
    EXPECT_EQ(0, process_cmd(b, p.els[2]));
    EXPECT_STREQ("n=7", b->set_vars);
    EXPECT_EQ(0, process_cmd(b, p.els[3]));
    EXPECT_STREQ("n=7&m=78", b->set_vars);
    EXPECT_EQ(-1, process_cmd(b, p.els[4]));           /* neither name nor var */
    EXPECT_EQ(0, process_cmd(b, p.els[5]));            /* missing: nothing changes */
    EXPECT_STREQ("n=7&m=78", b->set_vars);
    EXPECT_EQ(0, process_cmd(b, p.els[6]));
    EXPECT_STREQ("m=78", b->set_vars);
    EXPECT_EQ(0, process_cmd(b, p.els[7]));
    EXPECT_STREQ("", b->set_vars);
}

/* A set that would pass 127 characters is refused and leaves the variables as they were. */
TEST_F(BrowserTest, SetThatDoesNotFitIsRefused)
{
    b = browser_fixture_make(1);
    // With 60 characters each, "a=" and its value take 62, and "&b=" and its value bring that to
    // 125, which fits. The third would need 63 more, 188 in all.
    std::string v(60, 'v');
    page_elements p("<set name=\"a\" value=\"" + v + "\"/>\n<set name=\"b\" value=\"" + v +
                    "\"/>\n<set name=\"c\" value=\"" + v + "\"/>\n");
    EXPECT_EQ(0, process_cmd(b, p.els[0]));
    EXPECT_EQ(0, process_cmd(b, p.els[1]));
    std::string before = b->set_vars;
    EXPECT_EQ(-1, process_cmd(b, p.els[2]));
    EXPECT_EQ(before, b->set_vars);
}

// An "exec" without an event runs its page at once, while one with an event fetches the page and
// stores it in b->events under the event's name.
TEST_F(BrowserTest, ExecNowAndOnEvents)
{
    http_script_reply missing;
    missing.bytes = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    // The replies stand in the order of the requests: a.xml, gone.xml, then the event pages. The
    // "exec" without a page has no reply of its own here, so a reply added or moved must follow
    // the order of the elements below.
    std::vector<http_script_reply> replies = {
        page_reply(decl + "<hidden name=\"h\">1</hidden>\n<send path=\"UDP:127.0.0.1:9/\">x</send>\n"),
        missing,
    };
    for (int i = 0; i < 9; i++)
        replies.push_back(page_reply(decl + "<set name=\"e\" value=\"" + std::to_string(i) + "\"/>\n"));
    serve(replies);
    // Has to come after serve(), which replaces the browser. It turns the relative "a.xml" into
    // the "/pages/x/a.xml" seen in the request line.
    strcpy(b->base_dir, "/pages/x");
    std::string lines = "<exec page=\"a.xml\"/>\n<exec page=\"gone.xml\"/>\n<exec/>\n";
    for (int i = 0; i < 9; i++)
        lines += "<exec page=\"e.xml\" event=\"OnEvent" + std::to_string(i) + "\"/>\n";
    page_elements p(lines);

    EXPECT_EQ(0, process_cmd(b, p.els[0]));             /* its hidden and send ran */
    ASSERT_NE(nullptr, b->client->vars);
    EXPECT_STREQ("h", b->client->vars->name);
    EXPECT_STREQ("1", b->client->vars->value);
    EXPECT_EQ("GET /pages/x/a.xml HTTP/1.0", request_line(http_script_requests(&srv)[0]));
    EXPECT_EQ(0, b->bstack->count);                     /* no history for exec pages */
    EXPECT_EQ(-1, process_cmd(b, p.els[1]));
    EXPECT_EQ(-1, process_cmd(b, p.els[2]));

    for (int i = 0; i < 8; i++) {
        // The event elements follow the three plain ones, so event i is element 3 + i, and the
        // ninth, refused below, is element 11. Slots fill from the front in the order of the
        // calls.
        EXPECT_EQ(0, process_cmd(b, p.els[3 + i]));
        ASSERT_NE(nullptr, b->events[i]);
        EXPECT_EQ("OnEvent" + std::to_string(i), b->events[i]->event);
        EXPECT_EQ(nullptr, b->events[i + 1]);
    }
    EXPECT_EQ("set", visited_names(b->events[7]->doc));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, process_cmd(b, p.els[11]));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Too Many Exec Node with Event\n")) << err;
    EXPECT_STREQ("", b->set_vars);                      /* events are only kept, not run */
}

// The element's own name is looked up as a method of the module "command", so a misspelt element
// ends as a failed method lookup.
TEST_F(BrowserTest, UnknownCommandNamesTheModule)
{
    b = browser_fixture_make(1);
    page_elements p("<frobnicate/>\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, process_cmd(b, p.els[0]));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("No Method \"frobnicate\" in Module \"command\"\n")) << err;
}

// Shared by the whole program run, so a test that reads it has to clear it first.
std::vector<std::string> init_calls;

// Notes whether init was given an element. Registration passes none, so each registration adds
// "none".
int record_init(browser *, mxml_node_t *element)
{
    init_calls.push_back(element ? "element" : "none");
    return 0;
}

// The two differ only in their result, which tells the test whose "m" was reached.
int answer_one(browser *, mxml_node_t *) { return 1; }
int answer_two(browser *, mxml_node_t *) { return 2; }

// A pair of nulls ends each table. "x" stands only in the second one, so a search that went on
// past the first module named "mod" would show up.
const ext_method first_methods[] = { { "init", record_init }, { "m", answer_one }, { nullptr, nullptr } };
const ext_method second_methods[] = { { "init", record_init }, { "m", answer_two }, { "x", answer_two },
                                      { nullptr, nullptr } };
const ext_module first_mod = { "mod", first_methods };
const ext_module second_mod = { "mod", second_methods };

TEST_F(BrowserTest, RegistryFirstOfANameWinsAndSixteenAtMost)
{
    b = browser_fixture_make(1);                        /* "command" in slot 0 */
    init_calls.clear();
    // Both registrations succeed and both run their init, although the name is the same. The order
    // decides which one later calls reach.
    EXPECT_EQ(0, browser_register_ext(b, &first_mod));
    EXPECT_EQ(0, browser_register_ext(b, &second_mod));
    EXPECT_EQ((std::vector<std::string>{ "none", "none" }), init_calls);
    EXPECT_EQ(1, ext_call_method(b, "mod", "m", nullptr));
    EXPECT_EQ(-1, ext_call_method(b, "mod", "x", nullptr));     /* the later one is not searched */
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ext_call_method(b, "nomod", "m", nullptr));
    // Slots 0 to 2 hold "command" and the two modules above, so filling starts at 3. With 16 slots
    // that makes 13 more registrations, and the next one is refused.
    for (int i = 3; i < EXT_MODULES; i++)
        EXPECT_EQ(0, browser_register_ext(b, &second_mod));
    EXPECT_EQ(-1, browser_register_ext(b, &second_mod));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("No Module: \"nomod\"\n")) << err;
    EXPECT_NE(std::string::npos, err.find("Too Many Modules\n")) << err;
    EXPECT_EQ(0, browser_init_exts());
    EXPECT_EQ(-1, ext_call_method(b, "command", "set", nullptr));
}

// Children of an "ext" run in order as methods of its module, named by their own tag or by the
// "method" attribute of an "operation". The last argument is the item slot where the first child's
// text goes.
TEST_F(BrowserTest, ExtElements)
{
    b = browser_fixture_make(1);
    page_elements p(
        "<ext module=\"command\">\n<set name=\"a\" value=\"1\">shown</set>\n"
        "<operation method=\"set\" name=\"b\" value=\"2\">two @(a)</operation>\n</ext>\n"
        "<ext type=\"command\">\n<operation name=\"c\"/>\n</ext>\n"
        "<ext module=\"command\">\n<item/>\n</ext>\n"
        "<ext>\n<set name=\"z\" value=\"1\"/>\n</ext>\n"
        "<ext module=\"command\"/>\n"
        "<ext module=\"command\">alone</ext>\n"
        "<ext module=\"command\">\n<frobnicate/>\n<set name=\"late\" value=\"1\"/>\n</ext>\n"
        "<ext module=\"command\">\n<close/>\n<set name=\"late\" value=\"1\"/>\n</ext>\n");
    ASSERT_EQ(8u, p.els.size());
    // Starting at slot 1, the texts land in items 1 and 2. The second reads "two 1" because the
    // first child had already set a to 1 when "@(a)" was expanded.
    EXPECT_EQ(0, process_ext(b, p.els[0], 1));
    EXPECT_STREQ("a=1&b=2", b->set_vars);
    ASSERT_NE(nullptr, b->items[1]);
    EXPECT_STREQ("shown", b->items[1]);
    ASSERT_NE(nullptr, b->items[2]);
    EXPECT_STREQ("two 1", b->items[2]);
    EXPECT_EQ(nullptr, b->items[3]);
    EXPECT_EQ(-1, process_ext(b, p.els[1], 0));         /* "operation" without "method" */
    /* An item goes back: with no history and no action, to the end of the browsing. */
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, process_ext(b, p.els[2], 0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("No Action to Redirect\n")) << err;
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
    EXPECT_EQ(-1, process_ext(b, p.els[3], 0));         /* no module */
    EXPECT_EQ(-1, process_ext(b, p.els[4], 0));         /* no children */
    EXPECT_EQ(0, process_ext(b, p.els[5], 0));          /* a single child */
    // The unknown method stops the run, so the set after it is not reached.
    EXPECT_EQ(-1, process_ext(b, p.els[6], 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, process_ext(b, p.els[7], 0));          /* close ends it */
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("browser close: ")) << err;
    // Covers all the later calls at once: neither "z" nor "late" was set.
    EXPECT_STREQ("a=1&b=2", b->set_vars);
}

}  // namespace
