/*
 * The "syscfg" page module: keys as variables, getcfg and setcfg with their trace (which keeps
 * passwords and codes out), and the store's reset, reload, save and apply.
 */
#include "csp_fixture.h"

#include <fstream>
#include <sstream>

#include "csp/csp_module.h"
#include "syscfg/syscfg.h"

namespace {

std::string store_file(const test_dir &dir)
{
    std::ifstream f(dir.path + "/etc/syscfg.conf");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(CspPageTest, SyscfgKeysAsVariables)
{
    ASSERT_EQ(0, setsyscfg("SIP_PROXY", "proxy.example.net"));
    page_result r = run("$(syscfg.SIP_PROXY)|$(syscfg.NO_SUCH_KEY)|"
                        "<%set syscfg.SIP_PROXY := 10.0.0.1>$(syscfg.SIP_PROXY)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("proxy.example.net||10.0.0.1\n", r.body);
    EXPECT_STREQ("10.0.0.1", getsyscfg("SIP_PROXY"));

    /* the store's refusal is the set tag's result, so the page fails */
    EXPECT_EQ(-1, cspm_syscfg.setvar(page.get(), "BAD KEY", "1"));
    EXPECT_EQ(-1, cspm_syscfg.setvar(page.get(), "@eth0_ip", "1"));
    EXPECT_EQ(nullptr, getsyscfg("BAD KEY"));
}

TEST_F(CspPageTest, GetcfgAndSetcfg)
{
    ASSERT_EQ(0, setsyscfg("SIP_LOCAL_PORT", "5062"));
    page_result r = run("<%call syscfg.getcfg: SIP_LOCAL_PORT>|<%local v := x>"
                        "<%call syscfg.getcfg: SIP_LOCAL_PORT, v>$(v)|"
                        "<%call syscfg.getcfg: NO_SUCH_KEY>|<%call syscfg.getcfg: NO_SUCH_KEY, v>"
                        "[$(v)]|<%call syscfg.setcfg: SIP_PROXY, 10.1.1.1>$(syscfg.SIP_PROXY)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("5062|5062||[]|10.1.1.1\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("getcfg SIP_LOCAL_PORT=5062\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("getcfg NO_SUCH_KEY=\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("setcfg SIP_PROXY=10.1.1.1\n")) << r.err;

    /* a key the store refuses is not the page's failure */
    r = run("<%call syscfg.setcfg: BAD KEY, 1>ok\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("ok\n", r.body);

    for (const char *tag : { "<%call syscfg.getcfg>", "<%call syscfg.setcfg: SIP_PROXY>" }) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(-1, run(std::string(tag) + "\n").rc);
    }
}

/* The page still gets the value; only the trace hides it. */
TEST_F(CspPageTest, SecretsStayOutOfTheTrace)
{
    ASSERT_EQ(0, setsyscfg("ADMIN_PASSWORD", "s3cret"));
    page_result r = run("<%call syscfg.getcfg: ADMIN_PASSWORD>|"
                        "<%call syscfg.setcfg: SIP_CONTACT0_PASSWORD, hunter2>"
                        "<%call syscfg.setcfg: LOCK_CODE, 4321>$(syscfg.LOCK_CODE)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("s3cret|4321\n", r.body);
    EXPECT_STREQ("hunter2", getsyscfg("SIP_CONTACT0_PASSWORD"));
    for (const char *secret : { "s3cret", "hunter2", "4321" }) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, r.err.find(secret)) << r.err;
    }
    EXPECT_NE(std::string::npos, r.err.find("getcfg ADMIN_PASSWORD=(hidden)\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("setcfg LOCK_CODE=(hidden)\n")) << r.err;
}

TEST_F(CspPageTest, StoreMethods)
{
    page_result r = run("<%call syscfg.setcfg: SIP_PROXY, a.example>"
                        "<%call syscfg.save><%call syscfg.apply>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, store_file(dir).find("SIP_PROXY=a.example")) << store_file(dir);

    /* reload forgets what was set and not saved */
    r = run("<%call syscfg.setcfg: SIP_PROXY, b.example><%call syscfg.reload>"
            "$(syscfg.SIP_PROXY)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("a.example\n", r.body);

    /* reset brings the factory values back: the proxy goes, LANG is the factory's */
    r = run("<%set syscfg.LANG := de_DE><%call syscfg.reset>[$(syscfg.SIP_PROXY)] $(syscfg.LANG)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("[] en_US\n", r.body);
}

}  // namespace
