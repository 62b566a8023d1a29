/*
 * The phone administered: voxua takes its account from the store, as the run starts it; a person
 * in a browser gives the account a new number, saves and restarts the phone; the fixture does
 * the restart as the run does it (the four programs stopped by pid, the last started first, then
 * started again in the run's order) once the service controller stand-in logs the request.
 */
#include "phone_fixture.h"

#include <cstdlib>
#include <unistd.h>

PROCESS_TESTS(PhoneAdminE2E);

namespace {

class PhoneAdminE2E : public PhoneE2E {
protected:
    proc_harness svcctl;

    PhoneAdminE2E()
    {
        store = store_with({ { "SIP_PROXY", "127.0.0.1:" + std::to_string(REGISTRAR_PORT) },
                             { "SIP_CONTACT0_GROUP", "0" },
                             { "SIP_CONTACT0_DIAL_DIGITS", "1001" },
                             { "SIP_LOCAL_PHONE_NUM", "1001" },
                             { "SIP_LOCAL_PORT", std::to_string(VOXUA_PORT) } });
    }

    void TearDown() override
    {
        PhoneE2E::TearDown();
        if (svcctl.pid > 0)
            proc_stop(&svcctl);
    }

    /* A setting's value in the store the phone started with. */
    std::string setting(const std::string &key)
    {
        size_t at = store.find("\n" + key + "=");
        if (at == std::string::npos)
            return "";
        at += key.size() + 2;
        return store.substr(at, store.find('\n', at) - at);
    }

    /* voxua as the run starts it now: its account from the store */
    void start_from_store()
    {
        ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "--syscfg" }, dir.path));
        ASSERT_EQ(0, proc_wait_udp_port(&voxua, VOXUA_PORT)) << out();
    }

    /* The run's reboot: stop the phone's programs by pid, the last started first; remove the
     * sockets they leave; start them again in order. */
    void reboot()
    {
        EXPECT_EQ(0, proc_stop(&voxua)) << proc_output(&voxua);
        EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
        EXPECT_EQ(0, proc_stop(&webadmin)) << proc_output(&webadmin);
        EXPECT_EQ(0, panod_peer_stop(&panod)) << proc_output(&panod.proc);
        for (const char *sock : { "/tmp/panod.0", "/tmp/.vopui" })
            unlink((dir.path + sock).c_str());
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path, {}, store))
            << proc_output(&panod.proc);
        ASSERT_EQ(0, proc_start(&webadmin, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", "80", "-r",
                                             dir.path + "/www", "-i", "admin/index.html" },
                                dir.path));
        ASSERT_EQ(0, proc_wait_tcp_port(&webadmin, 80)) << proc_output(&webadmin);
        ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path));
        ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
        ASSERT_NO_FATAL_FAILURE(start_from_store());
    }
};

/* The new number saved in the admin pages is the one voxua registers after the restart, and the
 * one the title bar shows. */
TEST_F(PhoneAdminE2E, ANumberSavedInTheBrowserIsUsedAfterTheRestart)
{
    ASSERT_EQ(0, proc_start(&svcctl, { SVCCTL_BIN }, dir.path));
    ASSERT_EQ(0, proc_wait_path(&svcctl, dir.path + "/tmp/svcctl")) << proc_output(&svcctl);
    ASSERT_NO_FATAL_FAILURE(start_from_store());
    ASSERT_EQ(0, proc_wait_output(&registrar, "registered 1001 at", 60000)) << out();
    ASSERT_TRUE(in_state("IDLE", 2)) << out();
    ASSERT_TRUE(shows("registered.png")) << out();

    /* the factory password: the store's ADMIN_PASSWORD as it comes */
    std::string password = setting("ADMIN_PASSWORD");
    ASSERT_FALSE(password.empty());
    std::string cmd = NODE_BIN " " E2E_BROWSER "/administer.mjs http://127.0.0.1:80/ '" + password +
                      "' 2002 " BROWSER_MODULES " > " + dir.path + "/browser.out 2>&1";
    int rc = system(cmd.c_str());
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77)
        GTEST_SKIP() << "no chromium on this machine";
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << log_from("/browser.out") << out();

    ASSERT_TRUE(logs("/tmp/svcctl.log", 0, "start reboot")) << log_from("/tmp/svcctl.log");
    ASSERT_NO_FATAL_FAILURE(reboot());

    EXPECT_EQ(0, proc_wait_output(&registrar, "registered 2002 at", 60000)) << out();
    EXPECT_TRUE(in_state("IDLE", 2)) << out();
    EXPECT_TRUE(shows("registered_2002.png")) << out();
}

}  // namespace
