/*
 * The codes that reach outside: the call lists served by the real webadmin from a test root,
 * and the system reset against the flash stand-in and the service-controller stand-in.
 */
#include "dial_fixture.h"

#include <fstream>
#include <sstream>
#include <string>

#include "base/devpath.h"
#include "flash/flash.h"
#include "httpc/httpc.h"
#include "syscfg/syscfg.h"
#include "testing/capture.h"
#include "testing/test_ports.h"

PROCESS_TESTS(DialPeers);

using namespace std::string_literals;

static std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static std::string dialled(const std::string &number) { return number + "\0\n"s; }

class DialPeers : public DialTest {
protected:
    proc_harness web;
    int          port = -1;

    void SetUp() override
    {
        DialTest::SetUp();
        httpc_waits quick = HTTPC_WAITS_DEFAULT;
        quick.connect_pause_ms = 0;           /* a refused connection is tried again at once */
        httpc_set_waits(&quick);
    }
    void TearDown() override
    {
        httpc_set_waits(nullptr);
        unsetenv("DEVICE_PORTS");
        DialTest::TearDown();
    }
    /* webadmin serving www/pages/ of the test root as the device's port 80. */
    void serve_lists()
    {
        std::ofstream(dir.sub("www/httpd.conf")) << "/pages type=static localonly=no\n";
        std::ofstream(dir.sub("www/pages/last_reccall.txt")) << "1002\n1003\n";
        std::ofstream(dir.sub("www/pages/last_callout.txt")) << "2001";
        port = test_free_port();
        ASSERT_GT(port, 0);
        ASSERT_EQ(0, proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p",
                                        std::to_string(port), "-r", dir.path + "/www" },
                                dir.path));
        ASSERT_EQ(0, proc_wait_tcp_port(&web, port, PROC_WAIT_MS)) << proc_output(&web);
        setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    }
};

/* 200: the list's first line; a list without a line end whole; 404 (no such list): "0". */
TEST_F(DialPeers, ReadOutsOfTheCallLists)
{
    serve_lists();
    set("USER_CMD_ENABLE", "1");
    struct { const char *code, *said; } cases[] = {
        { "*54", "1002" },                    /* received: first line, cut at its LF */
        { "*56", "2001" },                    /* dialled: no line end */
        { "*55", "0" },                       /* missed: 404 */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        open_screen();
        type(c.code);
        EXPECT_TRUE(shown('T', "disp\n<L \n<M"s + c.said + "\n"));
        EXPECT_TRUE(dial_seen_has("digit "s + c.said));
        EXPECT_STREQ(c.said, http_num);
    }
    EXPECT_EQ(0, httpc_get_num(DIAL_LIST_REC));
    EXPECT_STREQ("1002", http_num);
    EXPECT_EQ(-1, httpc_get_num(DIAL_LIST_MISS));
    EXPECT_STREQ("", http_num);

    open_screen();                            /* a read-out, then '#': it is dialled */
    type("*54");
    ev("OnPoundKeyPress", "#");
    EXPECT_EQ(dialled("1002"), replies());
    EXPECT_EQ(0, proc_stop(&web)) << proc_output(&web);
}

/* The dial rows dial the list's first number; an empty fetch redials the last number. */
TEST_F(DialPeers, DialRowsDialTheListOrRedial)
{
    serve_lists();
    set("USER_CMD_ENABLE", "1");
    open_screen();
    type("*51");
    EXPECT_EQ(dialled("1002"), replies());
    EXPECT_STREQ("1002", r.last_number);

    open_screen();
    type("*52");                              /* 404: the redial of 1002 */
    EXPECT_EQ("hd\n", replies());
    EXPECT_STREQ("1002", r.digits);
    EXPECT_EQ(0, proc_stop(&web)) << proc_output(&web);
}

/* Nobody on the port: six tries, then "0" is said and shown, and the dial row redials. */
TEST_F(DialPeers, ServerDownReadsOutZeroAfterSixTries)
{
    port = test_free_port();
    ASSERT_GT(port, 0);
    setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    set("USER_CMD_ENABLE", "1");
    open_screen();
    type("*5");
    std::string log = capture_stderr([&] { type("6"); });
    size_t tries = 0;
    for (size_t at = log.find("_tcp_connect2"); at != std::string::npos;
         at = log.find("_tcp_connect2", at + 1))
        tries++;
    EXPECT_EQ(6u, tries) << log;
    EXPECT_TRUE(shown('T', "disp\n<L \n<M0\n"));
    EXPECT_TRUE(dial_seen_has("digit 0"));

    snprintf(r.last_number, VOPUI_LAST_NUMBER, "%s", "1009");
    open_screen();
    type("*53");
    EXPECT_EQ("hd\n", replies());
    EXPECT_STREQ("1009", r.digits);
    app_run_for(DIAL_CODE_WAIT * 1000);       /* the pause after a code, then the redial */
    EXPECT_EQ(dialled("1009"), replies());
}

/* ---- the system reset -------------------------------------------------------------------------- */

class DialReset : public DialPeers {
protected:
    proc_harness svc;

    void start_controller()
    {
        ASSERT_EQ(0, proc_start(&svc, { SVCCTL_BIN }, dir.path));
        ASSERT_EQ(0, proc_wait_path(&svc, dir.path + "/tmp/svcctl", PROC_WAIT_MS))
            << proc_output(&svc);
    }
};
PROCESS_TESTS(DialReset);

TEST_F(DialReset, SystemResetZeroesTheFlashAndAsksForAReboot)
{
    ASSERT_EQ(0, flash_host_make("/dev/fla5", 10000, 0xA5));
    ASSERT_EQ(0, flash_host_make("/dev/fla6", 4096, 0x11));
    ASSERT_EQ(0, flash_host_make("/dev/fla7", 300, 0x5A));
    start_controller();
    set("USER_CMD_ENABLE", "1");
    open_screen();
    type("*06613582");
    EXPECT_EQ(std::string(10000, '\0'), slurp(devpath("/dev/fla5")));
    EXPECT_EQ(std::string(4096, '\0'), slurp(devpath("/dev/fla6")));
    EXPECT_EQ(std::string(300, '\0'), slurp(devpath("/dev/fla7")));
    EXPECT_TRUE(shown('T', on_colour_panel("  ")));   /* the typed code blanked first */
    EXPECT_TRUE(shown('T', on_colour_panel("START RESET")));
    EXPECT_TRUE(shown('T', on_colour_panel("REBOOTING...")));
    ASSERT_EQ(0, proc_wait_output(&svc, "start reboot")) << proc_output(&svc);
    EXPECT_EQ(0, proc_stop(&svc)) << proc_output(&svc);
    EXPECT_EQ("start reboot\n", slurp(dir.path + "/tmp/svcctl.log"));
}

/* A partition that cannot be opened: those before it erased, those after it untouched, and the
 * reboot is asked for all the same. */
TEST_F(DialReset, FailedEraseStillReboots)
{
    ASSERT_EQ(0, flash_host_make("/dev/fla5", 5000, 0xA5));
    ASSERT_EQ(0, flash_host_make("/dev/fla7", 300, 0x5A));
    start_controller();
    std::string out = capture_stdout([&] {
        EXPECT_EQ(0, reset_syscfg(&r, "reset cfg", 0));
    });
    EXPECT_NE(std::string::npos, out.find(" RESET syscfg fail !!!! ")) << out;
    EXPECT_EQ(std::string(5000, '\0'), slurp(devpath("/dev/fla5")));
    EXPECT_EQ(std::string(300, '\x5a'), slurp(devpath("/dev/fla7")));
    ASSERT_EQ(0, proc_wait_output(&svc, "start reboot")) << proc_output(&svc);
    EXPECT_EQ(0, proc_stop(&svc)) << proc_output(&svc);
    EXPECT_EQ("start reboot\n", slurp(dir.path + "/tmp/svcctl.log"));
}
