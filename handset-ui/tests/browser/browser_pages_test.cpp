/*
 * Menus and edit forms on the recording display server, against the scripted server (the
 * request lines and posted bodies are what is checked): what each page puts on the panel, how
 * a choice, a key or typed input steps on, and handlers whose exec event closes the browser.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"

namespace {

const std::string decl = "<?xml version=\"1.0\"?>\n";

std::string items(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += "<item>i" + std::to_string(i) + "</item>\n";
    return s;
}

const char *page_title(browser *b)
{
    return b->page ? mxmlElementGetAttr(b->page, "title") : nullptr;
}

class PageTest : public NavTest {
protected:
    void TearDown() override
    {
        syscfg_reload();                    /* forgets an "LCD" set here */
        NavTest::TearDown();
    }

    /* Runs the loop until the scripted server has seen n requests. */
    bool run_until_requests(size_t n)
    {
        return app_run_until([&] { return http_script_requests(&srv).size() >= n; }, 20000) == 0;
    }
    std::string line_of(size_t i) { return request_line(http_script_requests(&srv)[i]); }

    /* A packet from the display server, then the loop until cond holds. */
    bool press(char type, const std::string &payload, const std::function<bool()> &cond)
    {
        if (fake_display_send(&disp, conn, type, payload) < 0)
            return false;
        return app_run_until([&] { return cond(); }, 20000) == 0;
    }
};

/* A menu of three items: choosing the second, as the panel's line "2" or the key '2', sends
 * the value 2 under the item's id (or the page's) and fetches the item's page. */
TEST_F(PageTest, MenuChoiceFetchesTheItem)
{
    static const struct {
        const char *name;
        char        packet;                 /* from the display server */
        const char *item_attrs;
        const char *request;
    } cases[] = {
        { "line 2, the item's id", 'C', " id=\"it\" href=\"two.xml\"", "GET /pages/x/two.xml?it=2 HTTP/1.0" },
        { "key 2, the item's id", 'K', " id=\"it\" href=\"two.xml\"", "GET /pages/x/two.xml?it=2 HTTP/1.0" },
        { "key 2, the page's id", 'K', " href=\"/pages/y/two.xml\"", "GET /pages/y/two.xml?sel=2 HTTP/1.0" },
        { "no href: the menu's", 'C', "", "GET /pages/x/all.xml?sel=2 HTTP/1.0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        show_first({ page_reply(decl + "<menu title=\"M\" id=\"sel\" href=\"all.xml\">\n"
                                       "<item>one</item>\n<item" + c.item_attrs + ">two</item>\n"
                                       "<item>three</item>\n</menu>\n"),
                     page_reply(decl + "<menu title=\"Two\">\n<item>x</item>\n</menu>\n") });
        ASSERT_TRUE(wait_packet('M', "M\none\ntwo\nthree"));
        EXPECT_EQ(menu_state, b->header.state_table);
        EXPECT_STREQ("M", b->header.state_name);
        ASSERT_TRUE(press(c.packet, "2", [&] { return page_title(b) && !strcmp(page_title(b), "Two"); }));
        EXPECT_EQ(c.request, line_of(1));
        EXPECT_STREQ("", b->page_id);
        EXPECT_EQ(2, b->bstack->count);
        browser_close(b);
    }
}

/* Keys that are no item number run the menu's "OnMenuChoice" exec event and nothing else;
 * a number past the last item chooses nothing. */
TEST_F(PageTest, MenuKeysThatChooseNothing)
{
    show_first({ page_reply(decl + "<exec page=\"e.xml\" event=\"OnMenuChoice\"/>\n"
                                   "<menu title=\"M\" id=\"sel\">\n" + items(3) + "</menu>\n"),
                 page_reply(decl + "<hidden name=\"ran\">1</hidden>\n") });
    ASSERT_TRUE(wait_packet('M', "M\ni1\ni2\ni3"));
    for (const char *key : { "*", "0", "4", "#" }) {
        SCOPED_TRACE(key);
        httpcFreeVars(b->client);
        EXPECT_EQ(0, ui_client_emit_event(&b->header, "OnKeyPress", key));
        ASSERT_NE(nullptr, b->client->vars);
        EXPECT_STREQ("ran", b->client->vars->name);
        EXPECT_EQ(nullptr, b->client->vars->nextVar);
        EXPECT_STREQ("sel", b->page_id);
        EXPECT_EQ(2u, http_script_connections(&srv));
        EXPECT_EQ(menu_state, b->header.state_table);
    }
}

/* 100 items are shown; the 101st fails the page, the previous one staying current. */
TEST_F(PageTest, HundredItemsAtMost)
{
    std::string hundred = "M";
    for (int i = 1; i <= 100; i++)
        hundred += "\ni" + std::to_string(i);
    show_first({ page_reply(decl + "<menu title=\"M\">\n" + items(100) + "</menu>\n"),
                 page_reply(decl + "<menu title=\"N\">\n" + items(101) + "</menu>\n") });
    EXPECT_TRUE(wait_packet('M', hundred));
    ASSERT_NE(nullptr, b->items[100]);
    EXPECT_STREQ("i100", b->items[100]);
    EXPECT_EQ(nullptr, b->items[101]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_get_page(b, "n.xml", 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Too many items\n")) << err;
    EXPECT_STREQ("File.xml Error", b->client->statusText);
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    EXPECT_STREQ("M", page_title(b));
    EXPECT_EQ(nullptr, b->items[101]);
}

/* The style "record", in any case, sends a record menu ('R'); another style a menu ('M'). */
TEST_F(PageTest, RecordMenus)
{
    static const struct { const char *style; char type; } cases[] = {
        { "record", 'R' }, { "RECORD", 'R' }, { "Record", 'R' }, { "records", 'M' }, { "", 'M' },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        http_script_stop(&srv);
        show_first({ page_reply(decl + "<menu title=\"Calls\" style=\"" + c.style + "\">\n"
                                       "<item>1001</item>\n</menu>\n") });
        EXPECT_TRUE(wait_packet(c.type, "Calls\n1001"));
        EXPECT_FALSE(sent(c.type == 'R' ? 'M' : 'R', "Calls\n1001"));
        browser_close(b);
    }
}

/* The arrows, the menu key, escape and the hook of a menu: a page named by the attribute of the
 * event is fetched; without one the menu stays (its state loaded again) or, for escape, the
 * browser goes back. */
TEST_F(PageTest, MenuKeys)
{
    static const struct {
        const char *name, *attrs, *event, *data;
        const char *request;                /* "" none */
    } cases[] = {
        { "down, attribute", " OnDownKeyPress=\"d.xml\"", "OnUpDownKeyPress", "d", "GET /pages/x/d.xml HTTP/1.0" },
        { "up, no attribute", " OnDownKeyPress=\"d.xml\"", "OnUpDownKeyPress", "u", "" },
        { "right, attribute", " OnRightKeyPress=\"r.xml\"", "OnLRKeyPress", "r", "GET /pages/x/r.xml HTTP/1.0" },
        { "menu key", " OnMenuKeyPress=\"m.xml\"", "OnMenuKeyPress", "M", "GET /pages/x/m.xml HTTP/1.0" },
        { "menu key, no attribute", "", "OnMenuKeyPress", "M", "" },
        { "hook flash", " OnHookFlashUp=\"h.xml\"", "OnHookFlashUp", "U", "GET /pages/x/h.xml HTTP/1.0" },
        { "escape, OnEsc first", " OnEsc=\"e.xml\" OnESCKeyPress=\"k.xml\"", "OnESCKeyPress", "B", "GET /pages/x/e.xml HTTP/1.0" },
        { "escape, OnESCKeyPress", " OnESCKeyPress=\"k.xml\"", "OnESCKeyPress", "B", "GET /pages/x/k.xml HTTP/1.0" },
        { "time-out, attribute", " timeout=\"4\" OnTimedOut=\"t.xml\"", "OnTimedOut", nullptr, "GET /pages/x/t.xml HTTP/1.0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        show_first({ page_reply(decl + "<menu title=\"M\"" + c.attrs + ">\n" + items(2) + "</menu>\n"),
                     page_reply(decl + "<menu title=\"Next\">\n" + items(1) + "</menu>\n") });
        size_t before = fake_display_texts(&disp, conn).size();
        EXPECT_EQ(0, ui_client_emit_event(&b->header, c.event, c.data));
        if (*c.request) {
            ASSERT_EQ(0, http_script_wait_requests(&srv, 2));
            EXPECT_EQ(c.request, line_of(1));
            EXPECT_STREQ("Next", page_title(b));
        } else {
            EXPECT_EQ(1u, http_script_connections(&srv));
            EXPECT_STREQ("M", page_title(b));
            EXPECT_EQ(menu_state, b->header.state_table);
            EXPECT_EQ((std::vector<std::string>{ "lock" }), payloads('o', before));   /* reloaded */
        }
        browser_close(b);
    }
}

/* A timed-out menu goes back one step; a timed-out display one step further. */
TEST_F(PageTest, TimeOutsGoBack)
{
    static const struct { const char *name, *third, *lands; } cases[] = {
        { "menu", "<menu title=\"T\" timeout=\"2\">\n<item>x</item>\n</menu>\n", "M2" },
        { "display", "<display title=\"T\" timeout=\"2\">\n<text>x</text>\n</display>\n", "M1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        show_first({ page_reply(decl + "<menu title=\"M1\">\n" + items(1) + "</menu>\n"),
                     page_reply(decl + "<menu title=\"M2\">\n" + items(1) + "</menu>\n"),
                     page_reply(decl + c.third) });
        ASSERT_EQ(0, browser_get_page(b, "m2.xml", 1));
        ASSERT_EQ(0, browser_get_page(b, "t.xml", 1));
        EXPECT_STREQ("T", b->header.state_name);
        ASSERT_EQ(0, app_run_until([&] { return page_title(b) && strcmp(page_title(b), c.lands) == 0; },
                                   60000));
        EXPECT_EQ(3u, http_script_connections(&srv));       /* from the kept texts */
        browser_close(b);
    }
}

/* A two-field form: typed input on field 1 prompts field 2; escape there prompts field 1 again
 * (with what was typed); the last field posts both to the page's "OnInput". */
TEST_F(PageTest, TwoFieldEdit)
{
    show_first({ page_reply(decl + "<menu title=\"A\">\n" + items(1) + "</menu>\n"),
                 page_reply(decl + "<edit title=\"Contact\" id=\"pid\" OnInput=\"save.xml\">\n"
                                   "<input id=\"name\" title=\"Name\">Al</input>\n"
                                   "<hidden name=\"h\">1</hidden>\n"
                                   "<input charset=\"DTMF\">5</input>\n</edit>\n"),
                 page_reply(decl + "<menu title=\"Saved\">\n" + items(1) + "</menu>\n") });
    size_t at = fake_display_texts(&disp, conn).size();
    ASSERT_EQ(0, browser_get_page(b, "edit.xml", 1));
    ASSERT_TRUE(wait_packet('I', "<i1\ndisp\n<MName:\n<MAl"));
    EXPECT_EQ(edit_state, b->header.state_table);
    EXPECT_STREQ("Contact", b->header.state_name);
    EXPECT_EQ((std::vector<std::string>{ "ALPHABET" }), payloads('S', at));
    EXPECT_EQ((std::vector<std::string>{ "2" }), payloads('L', at));
    at = fake_display_texts(&disp, conn).size();

    /* field 1 typed: field 2, labelled by the page's id, DTMF, its value pre-filled */
    ASSERT_TRUE(press('I', "Ann", [&] { return sent('I', "<i1\ndisp\n<Mpid:\n<M5"); }));
    EXPECT_STREQ("<i1\ndisp\n<Mpid:\n<M5", b->header.state_name);
    EXPECT_STREQ("Ann", b->items[2]);
    EXPECT_STREQ("2", b->items[5]);
    EXPECT_EQ((std::vector<std::string>{ "DTMF" }), payloads('S', at));

    /* escape on field 2: field 1 again, with what was typed */
    ASSERT_TRUE(press('K', "B", [&] { return sent('I', "<i1\ndisp\n<MName:\n<MAnn"); }));
    EXPECT_STREQ("1", b->items[5]);
    EXPECT_EQ(2u, http_script_connections(&srv));

    ASSERT_TRUE(press('I', "Bob", [&] { return b->items[5] && !strcmp(b->items[5], "2"); }));
    ASSERT_TRUE(press('I', "123", [&] { return page_title(b) && !strcmp(page_title(b), "Saved"); }));
    ASSERT_EQ(3u, http_script_requests(&srv).size());
    EXPECT_EQ("POST /pages/x/save.xml HTTP/1.0", line_of(2));
    EXPECT_EQ("h=1&name=Bob&pid=123", http_script_requests(&srv)[2].body);

    /* escape on field 1 of a form without escape pages goes back: "A" from its kept text */
    http_script_stop(&srv);
    show_first({ page_reply(decl + "<menu title=\"A\">\n" + items(1) + "</menu>\n"),
                 page_reply(decl + "<edit title=\"E\">\n<input title=\"F\"/>\n</edit>\n") });
    ASSERT_EQ(0, browser_get_page(b, "edit.xml", 1));
    ASSERT_TRUE(wait_packet('I', "<i1\ndisp\n<MF:\n<M"));
    ASSERT_TRUE(press('K', "B", [&] { return page_title(b) && !strcmp(page_title(b), "A"); }));
    EXPECT_EQ(2u, http_script_connections(&srv));
}

/* The prompt by panel kind ("LCD" in the store): markup on the colour panel (the label on row
 * 0, the value on the input row), the plain text on the text panels; a "passwd" field masked,
 * its value never shown, no length. */
TEST_F(PageTest, EditPrompts)
{
    static const struct {
        const char *name, *lcd;
        const char *field;
        char        type;
        const char *prompt, *length;        /* "" no 'L' */
    } cases[] = {
        { "colour panel", nullptr, "<input title=\"Number\">12</input>", 'I', "<i1\ndisp\n<MNumber:\n<M12", "2" },
        { "LCD 3", "3", "<input title=\"Number\">12</input>", 'I', "<i1\ndisp\n<MNumber:\n<M12", "2" },
        { "LCD 0", "0", "<input title=\"Number\">12</input>", 'I', "Number:\n12", "2" },
        { "LCD 1", "1", "<input title=\"Number\">12</input>", 'I', "Number:\n12", "2" },
        { "passwd", nullptr, "<passwd title=\"PIN\">1234</passwd>", 'P', "<i1\ndisp\n<MPIN:\n<M", "" },
        { "passwd after a hidden", nullptr, "<hidden name=\"h\">1</hidden>\n<passwd title=\"PIN\"/>",
          'P', "<i1\ndisp\n<MPIN:\n<M", "" },
        { "label: the id", "0", "<input id=\"num\"/>", 'I', "num:\n", "" },
        { "label: the page's id", "0", "<input/>", 'I', "pid:\n", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        syscfg_reload();
        if (c.lcd) {
            ASSERT_EQ(0, setsyscfg("LCD", c.lcd));
        }
        http_script_stop(&srv);
        show_first({ page_reply(decl + "<edit title=\"E\" id=\"pid\">\n" + c.field + "\n</edit>\n") });
        ASSERT_TRUE(wait_packet(c.type, c.prompt)) << fake_display_dump(&disp);
        std::vector<std::string> lengths = payloads('L');
        EXPECT_EQ(*c.length ? std::vector<std::string>{ c.length } : std::vector<std::string>{},
                  lengths);
        EXPECT_EQ(std::string::npos, fake_display_dump(&disp).find("1234"));
        browser_close(b);
    }
}

/* A simple edit page (text only): one field labelled by the page's id (else the title), the
 * prompt as the state's name; OK on an empty input posts it as "input" without an id. */
TEST_F(PageTest, SimpleEditPage)
{
    show_first({ page_reply(decl + "<edit title=\"Dial\" action=\"/pages/x/dial.xml\">0@(user)</edit>\n"),
                 page_reply(decl + "<menu title=\"Done\">\n" + items(1) + "</menu>\n") });
    ASSERT_TRUE(wait_packet('I', "<i1\ndisp\n<MDial:\n<M0"));
    EXPECT_STREQ("<i1\ndisp\n<MDial:\n<M0", b->header.state_name);
    EXPECT_EQ(edit_state, b->header.state_table);
    ASSERT_TRUE(press('K', "S", [&] { return page_title(b) && !strcmp(page_title(b), "Done"); }));
    EXPECT_EQ("POST /pages/x/dial.xml HTTP/1.0", line_of(1));
    EXPECT_EQ("input=", http_script_requests(&srv)[1].body);
}

/* Edit pages that fail: without a field ("File.xml Error"); with an element no form takes (its
 * request variables dropped, and back first). */
TEST_F(PageTest, EditPagesThatFail)
{
    show_first({ page_reply(decl + "<menu title=\"A\">\n" + items(1) + "</menu>\n"),
                 page_reply(decl + "<edit title=\"E\">\n<hidden name=\"h\">1</hidden>\n</edit>\n"),
                 page_reply(decl + "<edit title=\"E\" action=\"/pages/x/foreign.xml\">\n<input/>\n"
                                   "<hidden name=\"h\">1</hidden>\n<item>x</item>\n</edit>\n"),
                 page_reply(decl + "<menu title=\"B\">\n" + items(1) + "</menu>\n") });
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_get_page(b, "nofield.xml", 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ("File.xml Error", b->client->statusText) << err;
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    EXPECT_STREQ("A", page_title(b));

    /* the foreign "item": the page goes back, which with nothing before it in the history
     * fetches its action again (the next reply: "B") */
    bstack_clear(b->bstack);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_get_page(b, "foreign.xml", 1));
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, http_script_wait_requests(&srv, 4));
    EXPECT_EQ("GET /pages/x/foreign.xml HTTP/1.0", line_of(3)) << err;
    EXPECT_STREQ("B", page_title(b));
    EXPECT_EQ(nullptr, b->client->vars);
}

/* Handlers whose exec event closes the browser, or loads another page by going back, act no
 * further: no item fetched, no field stored, no form posted, neither on the page that is gone
 * nor on the one now current (the sanitizer build holds the rest). */
TEST_F(PageTest, ExecEventEndsTheHandler)
{
    const std::string close = "<close/>\n";
    const std::string back = "<ext module=\"command\">\n<item/>\n</ext>\n";
    const std::string menu_a = "<menu title=\"A\">\n<item href=\"a1.xml\">a</item>\n</menu>\n";
    const std::string edit_a = "<edit title=\"A\" OnInput=\"a1.xml\">\n<input/>\n</edit>\n";
    static const struct {
        const char *name, *event, *page;
        char        packet;
        const char *payload;
        bool        going_back;
    } cases[] = {
        { "menu choice, closed", "OnMenuChoice", "<menu title=\"M\">\n<item href=\"i.xml\">a</item>\n</menu>\n", 'C', "1", false },
        { "menu choice, back", "OnMenuChoice", "<menu title=\"M\">\n<item href=\"i.xml\">a</item>\n</menu>\n", 'C', "1", true },
        { "menu escape, closed", "OnEsc", "<menu title=\"M\" OnEsc=\"e.xml\">\n<item>a</item>\n</menu>\n", 'K', "B", false },
        { "edit input, closed", "OnInput", "<edit title=\"E\" OnInput=\"p.xml\">\n<input/>\n</edit>\n", 'I', "1", false },
        { "edit input, back", "OnInput", "<edit title=\"E\" OnInput=\"p.xml\">\n<input/>\n</edit>\n", 'I', "1", true },
        { "edit OK, closed", "OnEnterKeyPress", "<edit title=\"E\">\n<input/>\n</edit>\n", 'K', "S", false },
        { "edit key, closed", "OnKeyPress", "<edit title=\"E\">\n<input/>\n</edit>\n", 'K', "5", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        http_script_stop(&srv);
        const bool menu = c.page[1] == 'm';
        show_first({ page_reply(decl + (menu ? menu_a : edit_a)),
                     page_reply(decl + "<exec page=\"c.xml\" event=\"" + c.event + "\"/>\n" + c.page),
                     page_reply(decl + (c.going_back ? back : close)),
                     page_reply(decl + "<menu title=\"Z\">\n<item>z</item>\n</menu>\n") });
        ASSERT_EQ(0, browser_get_page(b, "page.xml", 1));
        ASSERT_EQ(3u, http_script_connections(&srv));
        unsigned gen = b->generation;
        testing::internal::CaptureStderr();
        bool moved = press(c.packet, c.payload, [&] { return b->generation != gen; });
        fake_display_poll(&disp, 0);
        app_run_once(0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(moved) << err;
        if (c.going_back) {
            EXPECT_STREQ("A", page_title(b));
            EXPECT_EQ(1, b->shown);
        } else {
            EXPECT_EQ(nullptr, b->doc);
            EXPECT_EQ(0, fake_display_wait_closed(&disp, conn));
        }
        EXPECT_EQ(3u, http_script_connections(&srv)) << err;
        browser_close(b);
    }
}

}  // namespace
