/* The phone built from the configuration store or the environment: every case runs twice,
 * once with the keys in the environment (--envcfg) and once as a store file in a private
 * device root (--syscfg), and both must build the same phone. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "phone/config/phone_config.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone_fixture.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "syscfg/syscfg.h"
#include "testing/capture.h"

namespace {

using keys = std::map<std::string, std::string>;

/* One account's numbers as "index:digits/login/password/name". */
std::vector<std::string> numbers_of(alias *a)
{
    std::vector<std::string> out;
    // i_index counts from 0 while the key suffixes count from 1: the number under
    // SIP_CONTACT5_DIAL_DIGITS_3 comes out as "2:3003///Third". An empty field leaves nothing
    // between its slashes, so a login or password that strayed from one number to another shows at
    // once.
    for (auto *c = static_cast<contact *>(klist_first(&a->contacts)); c;
         c = static_cast<contact *>(klist_next(&a->contacts, c)))
        out.push_back(std::to_string(c->i_index) + ":" + c->s_dial_digits + "/" + c->s_login + "/" +
                      c->s_password + "/" + c->s_display_name);
    return out;
}

// Builds one phone per configure() call and flattens its groups, lines and accounts into plain
// vectors that a test can compare in one step. The list walkers hold pointers into ph, so what
// they return is good only until the next configure().
struct SyscfgTest : PhoneTest {
    // Names put in the process environment by the last configure(). The environment outlives the
    // phone, so without this record a key would leak into the next case, where its absence may be
    // the very thing under test.
    std::vector<std::string> env_set;

    void TearDown() override
    {
        // Runs even when an ASSERT left the test early, so the variables do not reach the next
        // test in the same process.
        clear_env();
        PhoneTest::TearDown();
    }
    void clear_env()
    {
        for (const auto &k : env_set)
            unsetenv(k.c_str());
        env_set.clear();
    }
    /* A fresh phone configured from k through source 1 (environment) or 2 (store file); the
     * switches start afresh, then `before` may set some as the command line would. */
    int configure(const keys &k, int source, const std::function<void()> &before = {})
    {
        // The keys of the previous call go first. In the loops over both sources the store file
        // pass follows the environment pass, and it must get its keys from the file alone.
        clear_env();
        reset(true);
        // Placed after the reset, which would undo its switches, and before the keys are read, so
        // a test can see whether a key overrides a switch or an absent key leaves it alone.
        if (before)
            before();
        if (source == 1) {
            for (const auto &[key, value] : k) {
                setenv(key.c_str(), value.c_str(), 1);
                // Recorded as it is set, so clear_env() removes just these names and leaves the
                // rest of the environment as it was.
                env_set.push_back(key);
            }
        } else {
            // Opening the file truncates it, so no key of an earlier case survives. The stream
            // closes at the end of this block, which flushes it before syscfg_reload() runs;
            // moving it to an outer scope could leave the keys still in the buffer.
            std::ofstream file(root->sub("etc/syscfg.conf"));
            for (const auto &[key, value] : k)
                file << key << "=" << value << "\n";
        }
        // Comes after the keys are in place and before the phone is built, since the values change
        // between calls within one process.
        syscfg_reload();
        gi_syscfg_type = source;
        // The result goes back unchecked, because some cases expect the refusal: -1 when the group
        // count is missing or 0.
        return phone_set_config_from_syscfg(&ph);
    }
    std::vector<group *> groups()
    {
        // Keeps the order of the phone's own list, which the tests rely on: with two groups, group
        // 1 comes before group 0.
        std::vector<group *> out;
        for (auto *g = static_cast<group *>(klist_first(&ph.group_list)); g;
             g = static_cast<group *>(klist_next(&ph.group_list, g)))
            out.push_back(g);
        return out;
    }
    /* Line ids of each kept group, in the phone's order. */
    std::vector<std::vector<int>> line_ids()
    {
        std::vector<std::vector<int>> out;
        for (group *g : groups()) {
            // The inner vector is added before the lines are walked, so a group without lines
            // would show as an empty entry and position n here still matches position n of
            // groups().
            out.emplace_back();
            for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
                 l = static_cast<line *>(klist_next(&g->lines, l)))
                out.back().push_back(l->id);
        }
        return out;
    }
    /* Account slots (i_id) of each kept group, in the phone's order. */
    std::vector<std::vector<int>> account_ids()
    {
        std::vector<std::vector<int>> out;
        for (group *g : groups()) {
            out.emplace_back();
            for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
                 a = static_cast<alias *>(klist_next(&g->aliases, a)))
                out.back().push_back(a->i_id);
        }
        return out;
    }
    // The slot is the number in the key name: SIP_CONTACT5_GROUP belongs to slot 5. All kept
    // groups are searched, and nullptr means the slot made no account or its group was dropped.
    alias *account(int slot)
    {
        for (group *g : groups())
            for (auto *a = static_cast<alias *>(klist_first(&g->aliases)); a;
                 a = static_cast<alias *>(klist_next(&g->aliases, a)))
                if (a->i_id == slot)
                    return a;
        return nullptr;
    }
    // back() is the last group in the phone's order, thus the lowest kept one. The empty check
    // comes first because back() on an empty vector is undefined.
    line *first_line() { return groups().empty() ? nullptr : static_cast<line *>(klist_first(&groups().back()->lines)); }
};

// Enough for one usable account: a server, a group count, and slot 0 placed in group 0 with a
// number. Cases add to this or override it, so a case shows only the keys it is about.
const keys base = { { "SIP_REGISTRAR", "192.0.2.1:5062" }, { "SIP_GROUP_NUM", "1" },
                    { "SIP_CONTACT0_GROUP", "0" }, { "SIP_CONTACT0_DIAL_DIGITS", "1001" } };

// A key in `more` wins over the same key in `from`. Overriding with "" leaves the key present but
// empty, which the phone may read differently from an absent one; to test absence, erase the key
// from a copy instead.
keys with(keys more, const keys &from = base)
{
    keys all = from;
    for (auto &[k, v] : more)
        all[k] = v;
    return all;
}

const char *source_name(int source)
{
    return source == 1 ? "environment" : "store file";
}

/* ---------------------------------------------------------------- groups and lines */

TEST_F(SyscfgTest, GroupsAndLines)
{
    static const struct {
        const char *what;
        keys k;
        std::vector<std::vector<int>> lines;       /* per kept group, highest group first */
        std::vector<std::vector<int>> accounts;
    } cases[] = {
        { "two groups, no line keys: one line each, group 1 first",
          { { "SIP_GROUP_NUM", "2" }, { "SIP_CONTACT1_GROUP", "1" }, { "SIP_CONTACT1_DIAL_DIGITS", "1002" } },
          { { 2 }, { 1 } }, { { 1 }, { 0 } } },
        { "both lines in group 0: line 3 would take group 2 and ends the list; group 1 is dropped",
          { { "SIP_GROUP_NUM", "2" }, { "SIP_LINE0_GROUP", "0" }, { "SIP_LINE1_GROUP", "0" },
            { "SIP_CONTACT1_GROUP", "1" }, { "SIP_CONTACT1_DIAL_DIGITS", "1002" } },
          { { 1, 2 } }, { { 0 } } },
        { "a group index that is no number reads as group 0",
          { { "SIP_LINE0_GROUP", "abc" }, { "SIP_LINE1_GROUP", "0" } }, { { 1, 2 } }, { { 0 } } },
        { "a group without an account is dropped with its lines",
          { { "SIP_GROUP_NUM", "2" } }, { { 1 } }, { { 0 } } },
        { "an account outside the groups makes none",
          { { "SIP_CONTACT0_GROUP", "3" } }, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
            // Success is expected even where no group is kept, as with the account outside the
            // groups: that phone is empty, but its configuration is not an error.
            ASSERT_EQ(0, configure(with(c.k), source));
            EXPECT_EQ(c.lines, line_ids());
            EXPECT_EQ(c.accounts, account_ids());
        }
    }
}

TEST_F(SyscfgTest, LineAddressesAndFax)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        // Three lines share the only group. A fourth would take group 3, beyond the count of 1, so
        // the list ends there. Only the second line names its own addresses, which shows that they
        // do not spill over to its neighbours.
        ASSERT_EQ(0, configure(with({ { "SIP_LINE0_GROUP", "0" }, { "SIP_LINE1_GROUP", "0" },
                                      { "SIP_LINE2_GROUP", "0" }, { "SIP_LINE1_MG", "tcp:127.0.0.1:7000" },
                                      { "SIP_LINE1_UI", "/tmp/.vopui" }, { "SIP_LINE1_UI_CLI", "/tmp/cli1" } }),
                               source, [] { gi_t38 = 1; }));
        ASSERT_EQ(1u, groups().size());
        std::vector<std::string> seen;
        for (auto *l = static_cast<line *>(klist_first(&groups()[0]->lines)); l;
             l = static_cast<line *>(klist_next(&groups()[0]->lines, l)))
            seen.push_back(std::to_string(l->id) + " " + l->mg_addr + " " + l->ui_addr + " " +
                           l->ui_cli_addr + " " + std::to_string(l->t38));
        EXPECT_EQ((std::vector<std::string>{ "1 /tmp/mg0 /tmp/.vopui0 /tmp/.vopui_cli0 1",
                                             "2 tcp:127.0.0.1:7000 /tmp/.vopui /tmp/cli1 1",
                                             "3 /tmp/mg2 /tmp/.vopui2 /tmp/.vopui_cli2 0" }), seen);
        EXPECT_EQ(3, ph.line_count);
    }
}

TEST_F(SyscfgTest, MissingGroupCountBuildsNothing)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        keys k = base;
        // Erased rather than emptied, so that the key is truly absent. The count of "0" below is
        // the other way to have no groups.
        k.erase("SIP_GROUP_NUM");
        // Capture is on just for this one call and must be ended by GetCapturedStderr() in the
        // same pass, as gtest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, configure(k, source));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("group num not set!"));
        EXPECT_TRUE(groups().empty());
        EXPECT_EQ(-1, configure(with({ { "SIP_GROUP_NUM", "0" } }), source));
        EXPECT_TRUE(groups().empty());
    }
}

/* ---------------------------------------------------------------- accounts */

TEST_F(SyscfgTest, NumbersOfAnAccount)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        // Slot 5 has nothing but a third number and slot 0 has two. Slots 1 to 4 have no keys, so
        // this also checks that a gap in the slots does not end the search for accounts.
        ASSERT_EQ(0, configure(with({ { "SIP_CONTACT5_GROUP", "0" }, { "SIP_CONTACT5_DIAL_DIGITS_3", "3003" },
                                      { "SIP_CONTACT5_LOGIN_3", "" }, { "SIP_CONTACT5_DISPLAY_NAME_3", "Third" },
                                      { "SIP_CONTACT0_DIAL_DIGITS_2", "1002" },
                                      { "SIP_CONTACT0_LOGIN", "desk" }, { "SIP_CONTACT0_PASSWD", "Zq8pw" },
                                      { "SIP_CONTACT0_DISPLAY_NAME", "Desk" },
                                      { "SIP_CONTACT0_PASSWD_2", "" } }),
                               source));
        EXPECT_EQ((std::vector<std::vector<int>>{ { 0, 5 } }), account_ids());
        alias *five = account(5);
        ASSERT_NE(nullptr, five);
        // The missing first and second numbers leave no placeholders: the list has one entry, it
        // keeps index 2, and it becomes the main contact. The empty login stays empty and is not
        // filled from the digits.
        EXPECT_EQ((std::vector<std::string>{ "2:3003///Third" }), numbers_of(five));
        EXPECT_EQ(klist_first(&five->contacts), five->main_contact);
        alias *zero = account(0);
        // The second number does not inherit the login, password or name of the first: "1:1002///"
        // beside "desk".
        EXPECT_EQ((std::vector<std::string>{ "0:1001/desk/Zq8pw/Desk", "1:1002///" }), numbers_of(zero));
        EXPECT_EQ(klist_first(&zero->contacts), zero->main_contact);
    }
}

TEST_F(SyscfgTest, AccountSettingsAndTheirDefaults)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        // Slot 0 leaves most settings out to show the defaults, while slot 1 sets them. Both sit
        // in one phone, so a value written to the wrong account would show as well.
        ASSERT_EQ(0, configure(with({ { "SIP_CONTACT0_EXPIRED", "" }, { "SIP_CONTACT0_SUBSCRIBE_EXPIRED", "0" },
                                      { "SIP_CONTACT1_GROUP", "0" }, { "SIP_CONTACT1_DIAL_DIGITS", "1002" },
                                      { "SIP_CONTACT1_EXPIRED", "120" }, { "SIP_CONTACT1_SUBSCRIBE_EXPIRED", "600" },
                                      { "SIP_CONTACT1_CALL_WAIT", "" }, { "SIP_CONTACT1_FORWARD_TYPE", "2" },
                                      { "SIP_CONTACT1_FORWARD_NUMBER", "555" },
                                      { "SIP_CONTACT1_OUTBOUND_PROXY", "192.0.2.9" } }),
                               source));
        alias *a = account(0), *b = account(1);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(300, a->i_expires);                  /* present but empty */
        EXPECT_EQ(3600, a->i_sub_expires);             /* 0 */
        EXPECT_EQ(1, a->i_call_waiting);               /* gi_is_waiting */
        EXPECT_EQ(0, a->i_forward_type);
        EXPECT_STREQ("", a->s_forward_number);
        EXPECT_STREQ("", a->s_outbound_proxy);
        EXPECT_EQ(120, b->i_expires);
        EXPECT_EQ(600, b->i_sub_expires);
        // The switch gi_is_waiting serves only when the key is absent. Slot 1 has the key with an
        // empty value, which counts as 0 and turns call waiting off.
        EXPECT_EQ(0, b->i_call_waiting);               /* present, reads as 0 */
        EXPECT_EQ(2, b->i_forward_type);
        EXPECT_STREQ("555", b->s_forward_number);
        EXPECT_STREQ("192.0.2.9", b->s_outbound_proxy);
    }
}

TEST_F(SyscfgTest, AccountServers)
{
    // The account's own server or proxy is preferred, each standing in for the other, then the
    // phone's. The domain follows the server without its port, "sip.example:5070" giving
    // "sip.example", unless a home domain is set. An empty registrar counts as none.
    static const struct {
        const char *what;
        keys k;
        const char *server, *proxy, *domain;        /* nullptr: no account */
    } cases[] = {
        { "the phone's registrar", {}, "192.0.2.1:5062", "192.0.2.1:5062", "192.0.2.1" },
        { "its own server stands for its proxy", { { "SIP_CONTACT0_SERVER", "sip.example:5070" } },
          "sip.example:5070", "sip.example:5070", "sip.example" },
        { "its own proxy stands for its server", { { "SIP_CONTACT0_PROXY", "192.0.2.7" } },
          "192.0.2.7", "192.0.2.7", "192.0.2.7" },
        { "both, and a home domain", { { "SIP_CONTACT0_SERVER", "a.example" }, { "SIP_CONTACT0_PROXY", "b.example" },
                                       { "SIP_CONTACT0_HOME_DOMAIN", "home.example" } },
          "a.example", "b.example", "home.example" },
        { "the phone's proxy and registrar", { { "SIP_REGISTRAR", "" }, { "SIP_PROXY", "192.0.2.3" } },
          "192.0.2.3", "192.0.2.3", "192.0.2.3" },
        { "no server anywhere", { { "SIP_REGISTRAR", "" } }, nullptr, nullptr, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
            ASSERT_EQ(0, configure(with(c.k), source));
            alias *a = account(0);
            // Without a server the configuration still succeeds, but the account is missing, so
            // there are no fields to compare.
            if (!c.server) {
                EXPECT_EQ(nullptr, a);
                continue;
            }
            ASSERT_NE(nullptr, a);
            EXPECT_STREQ(c.server, a->s_server);
            EXPECT_STREQ(c.proxy, a->s_proxy);
            EXPECT_STREQ(c.domain, a->s_home_domain);
        }
    }
}

TEST_F(SyscfgTest, SlotsThatMakeNoAccount)
{
    keys k = base;
    // Fills 21 slots, one more than the phone reads, so slot 20 is a fully usable account that
    // must still not appear. Slot 0 takes number 2000 in place of the one from base.
    for (int j = 0; j <= 20; j++) {
        k["SIP_CONTACT" + std::to_string(j) + "_GROUP"] = "0";
        k["SIP_CONTACT" + std::to_string(j) + "_DIAL_DIGITS"] = std::to_string(2000 + j);
    }
    k["SIP_CONTACT3_DISABLE"] = "1";
    k["SIP_CONTACT4_DISABLE"] = "yes";                 /* only "1" disables */
    k.erase("SIP_CONTACT6_DIAL_DIGITS");               /* no number at all */
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        ASSERT_EQ(0, configure(k, source));
        // Slots 3 and 6 drop out of 0 to 19, leaving 18 accounts in slot order; slot 4 stays,
        // because its disable value is not "1".
        std::vector<int> want;
        for (int j = 0; j < 20; j++)                   /* slot 20 is never read */
            if (j != 3 && j != 6)
                want.push_back(j);
        EXPECT_EQ((std::vector<std::vector<int>>{ want }), account_ids());
    }
}

/* ---------------------------------------------------------------- phone-wide keys */

TEST_F(SyscfgTest, PhoneWideKeys)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        // With base alone the registrar also serves as the proxy and, without its port, as the
        // home domain. The other values are the defaults, checked before the fuller key set
        // changes them.
        ASSERT_EQ(0, configure(base, source));
        EXPECT_STREQ("192.0.2.1:5062", ph.registrar);
        EXPECT_STREQ("192.0.2.1:5062", ph.proxy);
        EXPECT_STREQ("192.0.2.1", ph.home_domain);
        EXPECT_EQ(5060, ph.local_port);
        EXPECT_EQ(nullptr, ph.contact_addr);
        EXPECT_EQ(0, ph.portfwd);
        EXPECT_EQ(0, ph.mwi);
        EXPECT_EQ(nullptr, ph.user_agent);
        EXPECT_EQ(101, gi_dtmf_pt);

        keys more = with({ { "SIP_PROXY", "proxy.example" }, { "SIP_HOME_DOMAIN", "home.example" },
                           { "SIP_PORTFWD_GW", "203.0.113.4:5080" }, { "SIP_LOCAL_PORT", "5070" },
                           { "SIP_MWI", "1" }, { "VENID", "deskphone" }, { "POUND_KEY_AS_DIGIT", "1" },
                           { "SIP_VIRTUAL_RB_TONE", "1" } });
        ASSERT_EQ(0, configure(more, source));
        EXPECT_EQ(nullptr, ph.user_agent);             /* VENID only with --agent */
        // The same keys again with the switch on. The two runs differ in nothing else, so the
        // switch alone decides whether VENID is used; its value is turned to upper case.
        ASSERT_EQ(0, configure(more, source, [] { gi_user_agent = 1; }));
        EXPECT_STREQ("proxy.example", ph.proxy);
        EXPECT_STREQ("home.example", ph.home_domain);
        EXPECT_STREQ("203.0.113.4:5080", ph.contact_addr);
        EXPECT_EQ(1, ph.portfwd);
        EXPECT_EQ(5070, ph.local_port);
        EXPECT_EQ(1, ph.mwi);
        EXPECT_STREQ("DESKPHONE", ph.user_agent);
        EXPECT_EQ(1, gi_pound_key_as_digit);
        EXPECT_EQ(1, gi_virtual_rb_tone);

        // The fallback in the other direction: with the registrar empty, the proxy stands for it,
        // port included, and the home domain is taken from it without the port.
        ASSERT_EQ(0, configure(with({ { "SIP_REGISTRAR", "" }, { "SIP_PROXY", "p.example:5080" } }), source));
        EXPECT_STREQ("p.example:5080", ph.registrar);
        EXPECT_STREQ("p.example", ph.home_domain);
    }
}

TEST_F(SyscfgTest, DtmfKeys)
{
    // Type 101 is expected wherever the payload key is absent, as that is the default. A value
    // below 96 is raised to 96, so 90 and the empty value, read as 0, both end there. INBAND_DTMF
    // at "1" beats the out-of-band type and forces 0; at "0" it changes nothing.
    static const struct { keys k; int pt; int type; } cases[] = {
        { { { "DTMF_PAYLOAD_TYPE", "90" } }, 96, 0 },       /* a static payload type moves up */
        { { { "DTMF_PAYLOAD_TYPE", "100" } }, 100, 0 },
        { { { "DTMF_PAYLOAD_TYPE", "" } }, 96, 0 },         /* present: reads as 0 */
        { { { "SIP_OUTBAND_DTMF_TYPE", "1" } }, 101, 1 },
        { { { "SIP_OUTBAND_DTMF_TYPE", "2" }, { "INBAND_DTMF", "0" } }, 101, 2 },
        { { { "SIP_OUTBAND_DTMF_TYPE", "1" }, { "INBAND_DTMF", "1" } }, 101, 0 },   /* in band */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.k));
        for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
            ASSERT_EQ(0, configure(with(c.k), source));
            EXPECT_EQ(c.pt, gi_dtmf_pt);
            EXPECT_EQ(c.type, gi_outband_dtmf_type);
        }
    }
    /* Absent keys leave what the command line set (--dtmf 110 --obddtmf 3). */
    for (int source : { 1, 2 }) {
        SCOPED_TRACE(source_name(source));
        // The values differ from the defaults 101 and 0, so a configuration that wrote its
        // defaults for absent keys would be caught.
        ASSERT_EQ(0, configure(base, source, [] { gi_dtmf_pt = 110; gi_outband_dtmf_type = 3; }));
        EXPECT_EQ(110, gi_dtmf_pt);
        EXPECT_EQ(3, gi_outband_dtmf_type);
    }
}

TEST_F(SyscfgTest, StunAndNatTraversal)
{
    // STUN needs a server, and a traversal key that is absent, empty or exactly "STUN". The
    // comparison is case-sensitive, so "stun" turns it off just as "UPNP" does.
    static const struct { keys k; bool stun; } cases[] = {
        { { { "SIP_STUN_SERVER", "stun.example:3478" } }, true },
        { { { "SIP_STUN_SERVER", "stun.example:3478" }, { "SIP_NAT_TRAVERSAL", "STUN" } }, true },
        { { { "SIP_STUN_SERVER", "stun.example:3478" }, { "SIP_NAT_TRAVERSAL", "" } }, true },
        { { { "SIP_STUN_SERVER", "stun.example:3478" }, { "SIP_NAT_TRAVERSAL", "UPNP" } }, false },
        { { { "SIP_STUN_SERVER", "stun.example:3478" }, { "SIP_NAT_TRAVERSAL", "stun" } }, false },
        { { { "SIP_NAT_TRAVERSAL", "STUN" } }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.k));
        for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
            ASSERT_EQ(0, configure(with(c.k), source));
            EXPECT_EQ(c.stun ? 1 : 0, gi_is_stun);
            // When STUN is off the server must stay unset too, even in the cases where its key
            // holds a value.
            if (c.stun)
                EXPECT_STREQ("stun.example:3478", ph.stun_server);
            else
                EXPECT_EQ(nullptr, ph.stun_server);
        }
    }
}

TEST_F(SyscfgTest, PeerToPeerAccountWhenNoneIsUsable)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        keys k = { { "SIP_GROUP_NUM", "1" }, { "SIP_P2P_ENABLE", "1" },
                   { "SIP_CONTACT0_GROUP", "0" } };                  /* no number: unusable */
        // gi_no_keepalive is set beforehand so that the check for 0 below proves that the fallback
        // to peer to peer clears it, rather than finding it already 0.
        ASSERT_EQ(0, configure(k, source, [] { gi_no_keepalive = 1; }));
        alias *a = account(0);
        ASSERT_NE(nullptr, a);
        // Looked up the same way on whatever host runs the test, so no fixed address is expected.
        // A null or empty result means loopback.
        const char *ip = getsyscfg("@eth0_ip");
        std::string addr = ip && *ip ? ip : "127.0.0.1";
        // The made-up account uses the address as its number, and below as its server, proxy and
        // domain.
        EXPECT_EQ((std::vector<std::string>{ "0:" + addr + "///P2P" }), numbers_of(a));
        EXPECT_EQ(klist_first(&a->contacts), a->main_contact);
        EXPECT_EQ(addr, a->s_server);
        EXPECT_EQ(addr, a->s_proxy);
        EXPECT_EQ(addr, a->s_home_domain);
        // 2 means the phone really runs peer to peer; 1, seen in the second half, means it is
        // enabled but a usable account took precedence.
        EXPECT_EQ(2, gi_p2p);
        EXPECT_EQ(0, gi_no_keepalive);
        // The made-up account also keeps the group alive: a group without an account would be
        // dropped together with its line.
        ASSERT_NE(nullptr, first_line());

        /* With an account of its own the phone is not peer to peer. */
        ASSERT_EQ(0, configure(with({ { "SIP_P2P_ENABLE", "1" } }), source));
        EXPECT_EQ(1, gi_p2p);
        EXPECT_EQ((std::vector<std::string>{ "0:1001///" }), numbers_of(account(0)));
    }
}

TEST_F(SyscfgTest, PasswordsStayOutOfTheLog)
{
    for (int source : { 1, 2 }) {
            SCOPED_TRACE(source_name(source));
        // Starts as a failure, so the assertion after the capture holds only if configure() ran
        // inside it and succeeded.
        int rc = -1;
        std::string log = capture_stderr([&] {
            rc = configure(with({ { "SIP_CONTACT0_PASSWD", "Zq8secretPw" } }), source);
        });
        ASSERT_EQ(0, rc) << log;
        EXPECT_EQ(std::string::npos, log.find("Zq8secretPw")) << log;
        // Shows that the account's settings were logged at all; without this, an empty log would
        // pass the password check above.
        EXPECT_NE(std::string::npos, log.find("server:192.0.2.1:5062 domain:192.0.2.1 proxy:192.0.2.1:5062")) << log;
    }
}

}  // namespace
