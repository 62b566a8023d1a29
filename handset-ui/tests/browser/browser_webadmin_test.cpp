/*
 * One page from the real webadmin: the built binary in a private device root on a free
 * loopback port, serving a static pages folder; the browser's own client fetches, parses and
 * records it as it does on the phone.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browser/browser.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"

namespace {

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = -1;
    if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && getsockname(fd, (sockaddr *)&sa, &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

/* The loader against the real webadmin binary: a suite of its own, since it starts a program. */
class BrowserWebadmin : public BrowserTest {};
PROCESS_TESTS(BrowserWebadmin);

TEST_F(BrowserWebadmin, PageFromWebadmin)
{
    const std::string page = "<?xml version=\"1.0\"?>\n"
                             "<menu title=\"Calls\" id=\"sel\">\n"
                             "<item href=\"a.xml\">First @(who)</item>\n"
                             "<item href=\"b.xml\">Second</item>\n"
                             "</menu>\n";
    /* Each served folder has its rule. */
    std::ofstream(dir.sub("www/httpd.conf")) << "/pages/x type=static localonly=no\n";
    std::ofstream(dir.sub("www/pages/x/menu.xml")) << page;
    int port = free_port();
    ASSERT_GT(port, 0);
    proc_harness srv_proc;
    ASSERT_EQ(0, proc_start(&srv_proc, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port),
                                         "-r", dir.path + "/www" }, dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&srv_proc, port, 10000)) << proc_output(&srv_proc);

    b = browser_fixture_make(port);
    strcpy(b->query, "who=Ann");
    ASSERT_EQ(0, browser_load_buf(b, "URL:GET:127.0.0.1:80/pages/x/menu.xml", 1))
        << b->client->statusText << "\n" << proc_output(&srv_proc);
    EXPECT_EQ("menu", visited_names(b->doc));
    mxml_node_t *menu = mxmlGetNextSibling(mxmlGetFirstChild(b->doc));
    EXPECT_STREQ("Calls", mxmlElementGetAttr(menu, "title"));
    EXPECT_EQ("item,item", visited_names(menu));
    char text[32];
    mxmltree_gettext2(b, mxmlGetNextSibling(mxmlGetFirstChild(menu)), text, sizeof text);
    EXPECT_STREQ("First Ann", text);
    EXPECT_STREQ("/pages/x", b->base_dir);
    EXPECT_STREQ("/pages/x/menu.xml", bstack_current_name(b->bstack));
    EXPECT_EQ(page, b->bstack->cur->data);          /* small and whole: kept as text */

    std::string out = proc_output(&srv_proc);
    EXPECT_EQ(0, proc_stop(&srv_proc)) << out;
}

}  // namespace
