/*
 * The handset's own pages of the installed web root, shown by the browser as vopui opens them:
 * the call lists from the records of the database stand-in drawn by the real panod (against
 * golden pictures), and the phone book from the memory-dial keys on the recording display,
 * where a choice posts to the page and shows the chosen location.
 */
#include "content_fixture.h"

#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/ptime.h"
#include "browser/browser.h"
#include "evloop/evloop.h"
#include "testing/fake_display.h"
#include "testing/panod_peer.h"

PROCESS_TESTS(HandsetPages);

namespace {

const call_record CALLS[] = {
    { "1001", "Ann", "1700000000", "60", "O" },
    { "2002", "Bob", "1700000100", "30", "I" },
    { "3003", "Cy", "0", "0", "I" },                 /* missed: never answered */
    { "4004", "Dee", "1700000200", "5", "O" },
    { "5005", "Eve", "0", "0", "I" },
    { "6006", "Fay", "1700000300", "12", "O" },
};

/* The payloads of the packets of that type the display's first connection has sent. */
std::vector<std::string> payloads(fake_display *disp, char type)
{
    fake_display_poll(disp, 0);
    std::vector<std::string> out;
    for (const auto &t : fake_display_texts(disp, 0))
        if (t.size() >= 5 && t[0] == type)
            out.push_back(t.substr(5));
    return out;
}

/* Waits until the display's first connection has sent that packet. */
bool sent(fake_display *disp, char type, const std::string &payload)
{
    for (int i = 0; i < PROC_WAIT_MS / 50; i++) {
        for (const std::string &p : payloads(disp, type))
            if (p == payload)
                return true;
        fake_display_poll(disp, 50);
    }
    return false;
}

class HandsetPages : public ContentTest {
protected:
    browser *b = nullptr;

    void SetUp() override
    {
        ContentTest::SetUp();
        ptime_fake_install();
        app_init(0, nullptr, 0, "vopui");
    }
    void TearDown() override
    {
        if (b) {
            testing::internal::CaptureStderr();
            browser_close(b);
            testing::internal::GetCapturedStderr();
        }
        content_browser_free(b);
        b = nullptr;
        app_init(0, nullptr, 0, "vopui");
        ptime_fake_uninstall();
        ContentTest::TearDown();
    }
    /* The browser as vopui makes it: for the device's port 80, exits only closing it. */
    void make_browser()
    {
        testing::internal::CaptureStderr();
        b = browser_create(nullptr, 80, nullptr);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, b);
        browser_filter_exit(b);
    }
};

/* Both call lists, seeded in the database stand-in, on the real panod: the newest call first,
 * dialled calls in the one and received ones (answered or not) in the other.  With
 * CONTENT_UPDATE_GOLDEN=1 the pictures are written afresh (look at them before committing); a
 * mismatch leaves the frame seen next to the build. */
TEST_F(HandsetPages, CallListsOnPanodMatchGoldenPictures)
{
    const std::string golden = PHONE_SOURCE_DIR "/handset-ui/tests/content/testdata/golden/";
    const std::string own_png = PHONE_SOURCE_DIR "/display-server/tests/process/golden/text.png";
    const char *update_env = getenv("CONTENT_UPDATE_GOLDEN");
    const bool update = update_env && std::string(update_env) == "1";
    for (const call_record &c : CALLS)
        ASSERT_EQ(0, content_add_call(c)) << proc_output(&mdbd);
    start_webadmin();
    panod_peer panod;
    ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path))
        << proc_output(&panod.proc);

    ui_client vopui;
    ui_client_init(&vopui);
    ASSERT_EQ(0, ui_client_open(&vopui));
    ASSERT_GT(ui_client_display(&vopui, "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n"
                                        "<SAnswer      Reject\n"), 0);
    ASSERT_EQ(0, panod_peer_wait_picture(&panod, own_png, PROC_WAIT_MS));
    std::vector<uint8_t> before;
    int w = 0, h = 0;
    ASSERT_EQ(0, panod_peer_frame(&panod, &before, &w, &h));

    const std::string frame_png = dir.path + "/var/panel/frame.png";
    auto expect_picture = [&](const std::string &name) {
        const std::string png = golden + name + ".png";
        if (update) {
            ASSERT_EQ(0, panod_peer_wait_frame(&panod, [&](const std::vector<uint8_t> &rgb) {
                          return rgb != before; }, PROC_WAIT_MS)) << name;
            struct timespec settle = { 0, 500 * 1000 * 1000 };
            nanosleep(&settle, nullptr);
            ASSERT_TRUE(std::filesystem::copy_file(frame_png, png,
                                                   std::filesystem::copy_options::overwrite_existing));
            ASSERT_EQ(0, panod_peer_frame(&panod, &before, &w, &h));
            return;
        }
        if (panod_peer_wait_picture(&panod, png, PROC_WAIT_MS) != 0) {
            std::string at = PHONE_BINARY_DIR "/content-" + name + "-seen.png";
            std::error_code ec;
            std::filesystem::copy_file(frame_png, at, std::filesystem::copy_options::overwrite_existing, ec);
            ADD_FAILURE() << name << ": the frame differs from the golden picture; seen: " << at;
        }
        panod_peer_frame(&panod, &before, &w, &h);
    };

    make_browser();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_show(b, "127.0.0.1:80/pages/record/outgoing-calls2.xml"));
    EXPECT_EQ(display_state, b->header.state_table);
    expect_picture("outgoing_calls");
    EXPECT_EQ(0, browser_get_page(b, "received-calls2.xml", 1));
    EXPECT_EQ(display_state, b->header.state_table);
    expect_picture("received_calls");
    std::string err = testing::internal::GetCapturedStderr();
    if (HasFailure())
        fprintf(stderr, "%s\n--- webadmin\n%s", err.c_str(), proc_output(&web).c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, browser_close(b));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, panod_peer_wait_picture(&panod, own_png, PROC_WAIT_MS)) << proc_output(&panod.proc);
    ui_client_close(&vopui);
    EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
}

/* The phone book page on the recording display: one menu line per memory-dial location that
 * holds a number, in order; choosing the second line posts it to the entry page, which shows
 * that location.  Escape steps back to the list, then out of the phone book. */
TEST_F(HandsetPages, PhoneBookListsTheMemoryLocations)
{
    store({ { "MDNO03", "555" }, { "MDNAME03", "Bob" }, { "MDNO12", "777" }, { "MDNAME12", "Cy" },
            { "MDNAME40", "no number" }, { "MDNO99", "999" }, { "MDNAME99", "Zed" } });
    start_webadmin();
    fake_display disp;
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));

    make_browser();
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, browser_show(b, "127.0.0.1:80/pages/phonebook/phonebook.xml"));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    EXPECT_EQ(menu_state, b->header.state_table);
    EXPECT_STREQ("Phone book", b->header.state_name);
    EXPECT_TRUE(sent(&disp, 'M', "Phone book\n03 Bob 555\n12 Cy 777\n99 Zed 999"))
        << fake_display_dump(&disp);

    ASSERT_EQ(0, fake_display_send(&disp, 0, 'C', "2"));
    EXPECT_EQ(0, app_run_until([&] { return b->header.state_table == display_state; }, 20000));
    EXPECT_TRUE(sent(&disp, 'T', "disp\r\n<MCy\r\n<S777\r\n<SLocation 12\r\n")) << fake_display_dump(&disp);

    /* escape goes back to the list, and escape from the list leaves the phone book */
    size_t menus = payloads(&disp, 'M').size();
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "B"));
    EXPECT_EQ(0, app_run_until([&] { return payloads(&disp, 'M').size() > menus; }, 20000))
        << fake_display_dump(&disp);
    EXPECT_EQ(menu_state, b->header.state_table);
    std::vector<std::string> menu = payloads(&disp, 'M');
    EXPECT_EQ("Phone book\n03 Bob 555\n12 Cy 777\n99 Zed 999", menu.empty() ? "" : menu.back());
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', "B"));
    EXPECT_EQ(0, app_run_until([&] { return b->opened == 0; }, 20000));
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 0)) << fake_display_dump(&disp);
    std::string err = testing::internal::GetCapturedStderr();
    if (HasFailure())
        fprintf(stderr, "%s\n--- webadmin\n%s", err.c_str(), proc_output(&web).c_str());
}

/* Names holding the characters the pages escape reach the panel as they were stored: the
 * browser's parser undoes exactly the page's escaping. */
TEST_F(HandsetPages, StoredTextsReachThePanelUnaltered)
{
    const char *name = "Tom & \"Jo\" 'x' <y>";
    ASSERT_EQ(0, content_add_call({ "7007", name, "1700000000", "3", "O" })) << proc_output(&mdbd);
    store({ { "MDNO05", "5&5" }, { "MDNAME05", name } });
    start_webadmin();
    fake_display disp;
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));

    make_browser();
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, browser_show(b, "127.0.0.1:80/pages/record/outgoing-calls2.xml"));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    EXPECT_TRUE(sent(&disp, 'T', "disp\r\n<S7007 " + std::string(name) + "\r\n")) << fake_display_dump(&disp);
    EXPECT_EQ(0, browser_get_page(b, "/pages/phonebook/phonebook.xml", 1));
    EXPECT_TRUE(sent(&disp, 'M', "Phone book\n05 " + std::string(name) + " 5&5")) << fake_display_dump(&disp);
    std::string err = testing::internal::GetCapturedStderr();
    if (HasFailure())
        fprintf(stderr, "%s\n--- webadmin\n%s", err.c_str(), proc_output(&web).c_str());
}

}  // namespace
