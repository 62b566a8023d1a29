/* The idle state's keys: call lists and phone book pages, pickup, and the recall key's digits. */
#include "screens_fixture.h"

#include <cstdlib>

#include "browser/bstack.h"
#include "browser/browser.h"
#include "evloop/evloop.h"
#include "httpc/httpc.h"
#include "phone/screens/screens.h"
#include "testing/http_script.h"

using strings = std::vector<std::string>;

/* The browser on a scripted webadmin: every page asked for is answered "not found". */
class IdleKeysTest : public ScreensTest {
protected:
    http_script_server web;

    void SetUp() override
    {
        ScreensTest::SetUp();
        ASSERT_EQ(0, http_script_start(&web, "127.0.0.1",
                                       { { "HTTP/1.0 404 Not Found\r\n\r\n" } }));
        setenv("DEVICE_PORTS", ("80=" + std::to_string(web.port)).c_str(), 1);
        r.browser = browser_create("127.0.0.1", 80, nullptr);
        ASSERT_NE(nullptr, r.browser);
        browser_filter_exit(r.browser);
        ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    }
    void TearDown() override
    {
        if (r.browser) {
            browser_close(r.browser);
            httpcCloseClient(r.browser->client);
            bstack_free(r.browser->bstack);
            free(r.browser);
            r.browser = nullptr;
        }
        http_script_stop(&web);
        unsetenv("DEVICE_PORTS");
        ScreensTest::TearDown();
    }
    /* The request lines webadmin got, in order. */
    strings asked()
    {
        strings out;
        for (const http_seen_request &q : http_script_requests(&web))
            out.push_back(q.head.substr(0, q.head.find('\n')));
        return out;
    }
};

static std::string get(const std::string &path)
{
    return "GET " + path + " HTTP/1.0\r";
}

TEST_F(IdleKeysTest, TextPanelKeysOpenTheListsAndThePhoneBook)
{
    r.owner.lcd_type = 1;
    key('u');
    key('d');
    handle_calllist_or_phonebook(&r.ui, "OnUpDownKeyPress", "#");   /* from the dialling screen */
    handle_calllist_or_phonebook(&r.ui, "OnUpDownKeyPress", "S");
    key('P');                                       /* the phone book key: nothing here */
    key('i');                                       /* redial: nothing on a text panel */
    ASSERT_EQ(0, http_script_wait_requests(&web, 4));
    EXPECT_EQ((strings{ get("/pages/phonebook/phonebook.xml"),
                        get("/pages/record/received-calls2.xml"),
                        get("/pages/record/outgoing-calls2.xml"),
                        get("/pages/record/outgoing-calls2.xml") }),
              asked());
}

TEST_F(IdleKeysTest, ColourPanelKeysOpenOutgoingCallsAndThePhoneBook)
{
    r.owner.lcd_type = 3;
    key('u');                                       /* up and down: the outgoing calls */
    key('i');                                       /* redial: the same list */
    key('P');
    ASSERT_EQ(0, http_script_wait_requests(&web, 3));
    EXPECT_EQ((strings{ get("/pages/record/outgoing-calls2.xml"),
                        get("/pages/record/outgoing-calls2.xml"),
                        get("/pages/phonebook/phonebook.xml") }),
              asked());
}

TEST_F(ScreensTest, PickupTakesTheLineAndAsksForTheCall)
{
    ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    key('p');
    EXPECT_EQ("hd\n", reply());
    EXPECT_EQ(std::string("pickup\0\n", 8), reply());
    EXPECT_STREQ("IDLE", state());

    r.pbx_mode = '2';                               /* the PBX does its own pickup */
    key('p');
    EXPECT_EQ("<none>", reply(200));
}

TEST_F(ScreensTest, RecallDigitsPickAMemoryLocation)
{
    struct row {
        const char *first, *second;
        int         pos;
    } rows[] = {
        { "1", "2", 11 },     /* location 12 */
        { "9", "9", 98 },     /* location 99 */
        { "1", "0", 9 },      /* location 10 */
    };
    for (const row &c : rows) {
        ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
        key('V');
        EXPECT_STREQ("WAITING_FOR_RCL_COMMAND", state());
        EXPECT_EQ(1000, app_next_timeout());
        rcl_first_digit(&r.ui, "OnKeyPress", c.first);
        EXPECT_STREQ("WAITING_FOR_PB_SECOND_INDEX", state());
        EXPECT_EQ(1000, app_next_timeout());
        rcl_second_digit(&r.ui, "OnKeyPress", c.second);
        EXPECT_EQ(c.pos, r.memory_pos) << c.first << c.second;
    }
}

/* The same by keys through the memory dial's own recall tables: RCL, 1, 2 is location 12;
 * RCL, 0 starts the recall again. */
TEST_F(ScreensTest, RecallKeysPickAMemoryLocation)
{
    ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    key('V');
    EXPECT_STREQ("WAITING_FOR_RCL_COMMAND", state());
    key('0');
    EXPECT_STREQ("WAITING_FOR_RCL_COMMAND", state());
    key('1');
    EXPECT_STREQ("WAITING_FOR_PB_SECOND_INDEX", state());
    key('2');
    EXPECT_EQ(11, r.memory_pos);
}

TEST_F(ScreensTest, RecallThenZeroStartsTheRecallAgain)
{
    ui_client_load_state(&r.ui, "IDLE", idle_state, -1);
    key('V');
    app_run_for(600);
    r.memory_pos = 5;
    rcl_first_digit(&r.ui, "OnKeyPress", "0");
    EXPECT_STREQ("WAITING_FOR_RCL_COMMAND", state());
    EXPECT_EQ(1000, app_next_timeout());           /* a second from the 0, not from the key */
    EXPECT_EQ(5, r.memory_pos);
    rcl_first_digit(&r.ui, "OnKeyPress", "*");      /* not a location digit: nothing */
    EXPECT_STREQ("WAITING_FOR_RCL_COMMAND", state());
    EXPECT_EQ(5, r.memory_pos);
}
