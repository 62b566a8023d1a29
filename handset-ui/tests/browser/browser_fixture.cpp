/*
 * Makes and frees the browser record the tests work on, and holds the set-up and helpers of both
 * test classes. serve() starts the scripted server and then makes a browser for its port; NavTest
 * adds a fake clock and a recording display, whose packets its helpers search. Tear-down frees the
 * browser before the server and the fake clock go away.
 */
#include "browser_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ptime.h"
#include "browser/browser_ext.h"
#include "browser/browser_xml.h"
#include "evloop/evloop.h"

// Skips the first child, then takes every second one. Four elements run together without newlines
// therefore give only the second and fourth. A node without a name shows as "#text", and a null
// container gives an empty string.
std::string visited_names(mxml_node_t *container)
{
    std::string names;
    mxml_node_t *n = container ? mxmlGetFirstChild(container) : nullptr;
    for (n = n ? mxmlGetNextSibling(n) : nullptr; n; ) {
        const char *name = mxmltree_getname(n);
        names += (names.empty() ? "" : ",") + std::string(name ? name : "#text");
        n = mxmlGetNextSibling(n);
        n = n ? mxmlGetNextSibling(n) : nullptr;
    }
    return names;
}

http_script_reply page_reply(const std::string &body)
{
    http_script_reply r;
    r.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
              + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

std::string request_line(const http_seen_request &r)
{
    return r.head.substr(0, r.head.find("\r\n"));
}

browser *browser_fixture_make(int port)
{
    // Google Test allows one stderr capture at a time, so callers must not be capturing when they
    // make a browser.
    testing::internal::CaptureStderr();           /* "create uri=()" */
    browser *b = browser_create("127.0.0.1", static_cast<uint16_t>(port), nullptr);
    testing::internal::GetCapturedStderr();
    if (b)
        browser_filter_exit(b);
    return b;
}

void browser_fixture_free(browser *b)
{
    if (!b)
        return;
    if (b->opened)
        ui_client_close(&b->header);
    // Stops at the first empty slot, which relies on events being filled from the front without
    // gaps. Items are walked in full instead, since a test may leave slot 0 empty and fill 1 and
    // 2.
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {
        mxmlDelete(b->events[i]->doc);
        free(b->events[i]);
    }
    for (int i = 0; i < BROWSER_ITEMS; i++)
        free(b->items[i]);
    // A test that deletes b->doc itself must set it to null, or it would be deleted twice.
    if (b->doc)
        mxmlDelete(b->doc);
    if (b->prev_doc)
        mxmlDelete(b->prev_doc);
    httpcCloseClient(b->client);
    bstack_free(b->bstack);
    free(b);
}

void BrowserTest::SetUp()
{
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    static const httpc_waits quick = { 2000, 10000, 10 };
    httpc_set_waits(&quick);
}

void BrowserTest::TearDown()
{
    browser_fixture_free(b);
    b = nullptr;
    http_script_stop(&srv);
    httpc_set_waits(nullptr);
    unsetenv("DEVICE_ROOT");
}

void BrowserTest::serve(const std::vector<http_script_reply> &replies)
{
    // The server comes first because its port is known only once it runs. Any earlier browser is
    // dropped, so fields must be set after this call.
    ASSERT_EQ(0, http_script_start(&srv, "127.0.0.1", replies));
    browser_fixture_free(b);
    b = browser_fixture_make(srv.port);
}

void NavTest::SetUp()
{
    BrowserTest::SetUp();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
}

void NavTest::TearDown()
{
    // Runs first so that the browser closes its display connection while the loop and the fake
    // clock are still in place.
    BrowserTest::TearDown();
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
}

void NavTest::show_first(const std::vector<http_script_reply> &replies)
{
    serve(replies);
    ASSERT_EQ(0, browser_show(b, "/pages/x/a.xml"));
    // Connections count from 0: the first call gives conn 0 and waits for one connection, a second
    // gives conn 1 and waits for two.
    conn = conns++;
    ASSERT_EQ(0, fake_display_wait_conns(&disp, conns));
}

bool NavTest::wait_packet(char type, const std::string &payload)
{
    for (int i = 0; i < PROC_WAIT_MS / 50; i++) {
        if (sent(type, payload))
            return true;
        fake_display_poll(&disp, 50);
    }
    return false;
}

bool NavTest::sent(char type, const std::string &payload)
{
    for (const auto &p : payloads(type))
        if (p == payload)
            return true;
    return false;
}

std::vector<std::string> NavTest::payloads(char type, size_t from)
{
    fake_display_poll(&disp, 0);
    std::vector<std::string> out;
    // A packet is a type letter, four length digits and the payload, as in "T0007Bye Ann". Five
    // characters alone mean an empty payload. The start index is applied before the type filter,
    // so it counts packets of every type.
    for (const auto &t : fake_display_texts(&disp, conn, from))
        if (t.size() >= 5 && t[0] == type)
            out.push_back(t.substr(5));
    return out;
}
