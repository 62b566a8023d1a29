/*
 * Pages from the real webadmin: the built binary in a private device root on a free loopback
 * port, serving a static pages folder; the browser's own client fetches, parses and records
 * them as it does on the phone.  Shown, they cover vopui's screen on the real panod until the
 * browser closes.
 */
#include <gtest/gtest.h>
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ptime.h"
#include "browser/browser.h"
#include "browser/browser_xml.h"
#include "browser_fixture.h"
#include "evloop/evloop.h"
#include "testing/panod_peer.h"

namespace {

int free_port()
{
    return test_free_port();
}

/* The browser against the real webadmin and panod: a suite of its own, since it starts programs. */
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
    ASSERT_EQ(0, proc_wait_tcp_port(&srv_proc, port, PROC_WAIT_MS)) << proc_output(&srv_proc);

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

/* vopui's screen on panod; the browser shows a page from webadmin through the device port map
 * on its own connection, covering it; closing the browser uncovers vopui's screen again. */
TEST_F(BrowserWebadmin, ShownOnPanodUntilClosed)
{
    std::ofstream(dir.sub("www/httpd.conf")) << "/pages/x type=static localonly=no\n";
    std::ofstream(dir.sub("www/pages/x/menu.xml"))
        << "<?xml version=\"1.0\"?>\n<menu title=\"Phone Book\">\n<item>a</item>\n</menu>\n";
    int port = free_port();
    ASSERT_GT(port, 0);
    proc_harness web;
    ASSERT_EQ(0, proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port),
                                    "-r", dir.path + "/www" }, dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&web, port, 10000)) << proc_output(&web);
    panod_peer panod;
    ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
        << proc_output(&panod.proc);
    setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");

    const std::string golden = PHONE_SOURCE_DIR "/display-server/tests/process/golden/";
    ui_client vopui;
    ui_client_init(&vopui);
    ASSERT_EQ(0, ui_client_open(&vopui));
    ASSERT_GT(ui_client_display(&vopui, "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n"
                                        "<SAnswer      Reject\n"), 0);
    ASSERT_EQ(0, panod_peer_wait_picture(&panod, golden + "text.png", 30000));
    std::vector<uint8_t> own;
    int w = 0, h = 0;
    ASSERT_EQ(0, panod_peer_frame(&panod, &own, &w, &h));

    testing::internal::CaptureStderr();
    b = browser_create(nullptr, 80, nullptr);
    ASSERT_NE(nullptr, b);
    browser_filter_exit(b);
    EXPECT_EQ(0, browser_show(b, "127.0.0.1:80/pages/x/menu.xml"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(menu_state, b->header.state_table) << err;
    EXPECT_STREQ("Phone Book", b->header.state_name);
    EXPECT_STREQ("/pages/x", b->base_dir);
    EXPECT_EQ(0, panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &rgb) {
                  return rgb != own; }, 30000));

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_close(b));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, b->opened);
    EXPECT_EQ(-1, b->header.display_fd);
    EXPECT_EQ(0, panod_peer_wait_picture(&panod, golden + "text.png", 30000))
        << proc_output(&panod.proc);

    ui_client_close(&vopui);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_PORTS");
    EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
    EXPECT_EQ(0, proc_stop(&web)) << proc_output(&web);
}

/* A display page's lines end in CR LF on the panel: panod draws them exactly as the same
 * screen with bare line feeds, with no glyph at the end of a row. */
TEST_F(BrowserWebadmin, DisplayRowsOnPanodEndClean)
{
    std::ofstream(dir.sub("www/httpd.conf")) << "/pages/x type=static localonly=no\n";
    std::ofstream(dir.sub("www/pages/x/show.xml"))
        << "<?xml version=\"1.0\"?>\n<display title=\"D\">\n<text>disp</text>\n"
           "<text>&lt;MOne line</text>\n<text>&lt;STwo</text>\n</display>\n";
    int port = free_port();
    ASSERT_GT(port, 0);
    proc_harness web;
    ASSERT_EQ(0, proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port),
                                    "-r", dir.path + "/www" }, dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&web, port, 10000)) << proc_output(&web);
    panod_peer panod;
    ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
        << proc_output(&panod.proc);
    setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");

    const std::string golden = PHONE_SOURCE_DIR "/display-server/tests/process/golden/";
    const char *own = "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n<SAnswer      Reject\n";
    std::vector<uint8_t> first, same;
    int w = 0, h = 0;
    ui_client vopui;
    ui_client_init(&vopui);
    ASSERT_EQ(0, ui_client_open(&vopui));
    /* The reference: the same rows with bare line feeds, drawn over the same screen (a strip
     * stays under a later screen). */
    ASSERT_GT(ui_client_display(&vopui, own), 0);
    ASSERT_EQ(0, panod_peer_wait_picture(&panod, golden + "text.png", 30000));
    ASSERT_EQ(0, panod_peer_frame(&panod, &first, &w, &h));
    ui_client_lock_oled(&vopui, "lock");       /* as the page's state sends it */
    ASSERT_GT(ui_client_display(&vopui, "disp\n<MOne line\n<STwo\n"), 0);
    ASSERT_EQ(0, panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &rgb) {
                  return rgb != first; }, 30000));
    ASSERT_EQ(0, panod_peer_frame(&panod, &same, &w, &h));
    ASSERT_GT(ui_client_display(&vopui, own), 0);
    ASSERT_EQ(0, panod_peer_wait_picture(&panod, golden + "text.png", 30000));

    testing::internal::CaptureStderr();
    b = browser_create(nullptr, 80, nullptr);
    ASSERT_NE(nullptr, b);
    browser_filter_exit(b);
    EXPECT_EQ(0, browser_show(b, "127.0.0.1:80/pages/x/show.xml"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(display_state, b->header.state_table) << err;
    EXPECT_EQ(0, panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &rgb) {
                  return rgb == same; }, 30000)) << "the rows differ from the bare-LF screen";
    if (HasFailure()) {                           /* where the rows differ */
        std::vector<uint8_t> now;
        panod_peer_frame(&panod, &now, &w, &h);
        int x0 = w, y0 = h, x1 = -1, y1 = -1, n = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (memcmp(&now[(y * w + x) * 3], &same[(y * w + x) * 3], 3) != 0) {
                    n++; x0 = std::min(x0, x); y0 = std::min(y0, y); x1 = std::max(x1, x); y1 = std::max(y1, y);
                }
        fprintf(stderr, "DIFF n=%d box %d,%d-%d,%d size %dx%d\n", n, x0, y0, x1, y1, w, h);
    }

    testing::internal::CaptureStderr();
    browser_close(b);
    testing::internal::GetCapturedStderr();
    ui_client_close(&vopui);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_PORTS");
    EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
    EXPECT_EQ(0, proc_stop(&web)) << proc_output(&web);
}

/* The pages of the browser's test web root, drawn by the real panod, against the golden
 * pictures beside the tests: a menu, a display (its CR LF rows drawn without a glyph at their
 * ends), an edit prompt before and after digits are typed on the keypad, the error text of a
 * page the server does not have.  Closing the browser
 * shows vopui's screen again.  BROWSER_UPDATE_GOLDEN=1 writes the pictures afresh (look at them
 * before committing); a mismatch leaves the frame seen next to the build. */
TEST_F(BrowserWebadmin, PagesOnPanodMatchGoldenPictures)
{
    const std::string golden = PHONE_SOURCE_DIR "/handset-ui/tests/browser/testdata/golden/";
    const std::string own_png = PHONE_SOURCE_DIR "/display-server/tests/process/golden/text.png";
    const char *update_env = getenv("BROWSER_UPDATE_GOLDEN");
    const bool update = update_env && std::string(update_env) == "1";
    int port = free_port();
    ASSERT_GT(port, 0);
    proc_harness web;
    ASSERT_EQ(0, proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port),
                                    "-r", PHONE_SOURCE_DIR "/handset-ui/tests/browser/testdata/www" },
                            dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&web, port, 10000)) << proc_output(&web);
    panod_peer panod;
    panod.keyinject = KEYINJECT_BIN;
    ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
        << proc_output(&panod.proc);
    setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");

    ui_client vopui;
    ui_client_init(&vopui);
    ASSERT_EQ(0, ui_client_open(&vopui));
    ASSERT_GT(ui_client_display(&vopui, "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n"
                                        "<SAnswer      Reject\n"), 0);
    ASSERT_EQ(0, panod_peer_wait_picture(&panod, own_png, 30000));
    std::vector<uint8_t> before;
    int w = 0, h = 0;
    ASSERT_EQ(0, panod_peer_frame(&panod, &before, &w, &h));

    /* The frame against the golden picture `name`, or written as it when updating: then the
     * frame is taken once it has changed and stayed so for a moment. */
    const std::string frame_png = dir.path + "/var/panel/frame.png";
    auto expect_picture = [&](const std::string &name) {
        const std::string png = golden + name + ".png";
        if (update) {
            ASSERT_EQ(0, panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &rgb) {
                          return rgb != before; }, 30000)) << name;
            struct timespec settle = { 0, 500 * 1000 * 1000 };
            nanosleep(&settle, nullptr);
            ASSERT_TRUE(std::filesystem::copy_file(frame_png, png,
                                                   std::filesystem::copy_options::overwrite_existing));
            ASSERT_EQ(0, panod_peer_frame(&panod, &before, &w, &h));
            return;
        }
        if (panod_peer_wait_picture(&panod, png, 30000) != 0) {
            std::string at = PHONE_BINARY_DIR "/browser-" + name + "-seen.png";
            std::error_code ec;
            std::filesystem::copy_file(frame_png, at, std::filesystem::copy_options::overwrite_existing, ec);
            ADD_FAILURE() << name << ": the frame differs from the golden picture; seen: " << at;
        }
        panod_peer_frame(&panod, &before, &w, &h);
    };

    testing::internal::CaptureStderr();
    b = browser_create(nullptr, 80, nullptr);
    ASSERT_NE(nullptr, b);
    browser_filter_exit(b);
    EXPECT_EQ(0, browser_show(b, "127.0.0.1:80/pages/golden/menu.xml"));
    EXPECT_EQ(menu_state, b->header.state_table);
    expect_picture("menu");
    EXPECT_EQ(0, browser_get_page(b, "display.xml", 1));
    EXPECT_EQ(display_state, b->header.state_table);
    expect_picture("display");
    EXPECT_EQ(0, browser_get_page(b, "edit.xml", 1));
    EXPECT_EQ(edit_state, b->header.state_table);
    expect_picture("edit");
    ASSERT_EQ(0, panod_peer_keys(&panod, { "1", "2" })) << proc_output(&panod.proc);
    expect_picture("edit_typed");
    /* a page the server does not have: its error text, in the page's place */
    EXPECT_EQ(0, browser_get_page(b, "missing.xml", 1));
    EXPECT_STREQ("IN ERROR STATE", b->header.state_name);
    expect_picture("error");
    std::string err = testing::internal::GetCapturedStderr();
    if (HasFailure())
        fprintf(stderr, "%s", err.c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_close(b));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, panod_peer_wait_picture(&panod, own_png, 30000)) << proc_output(&panod.proc);

    ui_client_close(&vopui);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_PORTS");
    EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
    EXPECT_EQ(0, proc_stop(&web)) << proc_output(&web);
}

}  // namespace
