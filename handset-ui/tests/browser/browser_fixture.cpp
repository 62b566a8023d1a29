#include "browser_fixture.h"

#include <cstdlib>
#include <cstring>

#include "browser/browser_ext.h"
#include "browser/browser_xml.h"

std::vector<std::string> browser_calls;

int browser_close(browser *)
{
    browser_calls.push_back("close");
    return 0;
}

int browser_exit(browser *)
{
    browser_calls.push_back("exit");
    return 0;
}

int browser_prev_page(browser *, int mode)
{
    browser_calls.push_back("prev:" + std::to_string(mode));
    return 0;
}

int process_common(browser *, mxml_node_t *doc)
{
    browser_calls.push_back("common:" + visited_names(doc));
    return 0;
}

static int record_enter(ui_client *ctx, const char *event, const char *)
{
    browser_calls.push_back(std::string(ctx->state_name ? ctx->state_name : "?") + ":" + event);
    return 0;
}

const ui_state_row exit_state[] = { { ".enter", record_enter }, { nullptr, nullptr } };
const ui_state_row close_state[] = { { ".enter", record_enter }, { nullptr, nullptr } };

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
    browser *b = static_cast<browser *>(calloc(1, sizeof *b));
    ui_client_init(&b->header);
    b->header.display_fd = b->header.display_fd2 = -1;
    b->timeout = 15;
    b->client = httpcOpenClient("127.0.0.1", static_cast<uint16_t>(port));
    b->bstack = bstack_create(BROWSER_RING_SLOTS, BROWSER_RING_DATA);
    browser_init_exts();
    browser_register_ext(b, &ext_command);
    return b;
}

void browser_fixture_free(browser *b)
{
    if (!b)
        return;
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {
        mxmlDelete(b->events[i]->doc);
        free(b->events[i]);
    }
    for (int i = 0; i < BROWSER_ITEMS; i++)
        free(b->items[i]);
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
    browser_calls.clear();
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
    ASSERT_EQ(0, http_script_start(&srv, "127.0.0.1", replies));
    browser_fixture_free(b);
    b = browser_fixture_make(srv.port);
}
