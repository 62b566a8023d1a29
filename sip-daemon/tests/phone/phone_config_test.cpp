/* The phone built from the command line: lines for the sockets that exist, the account and its
 * numbers, the server texts and the peer-to-peer defaults. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone_fixture.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "syscfg/syscfg.h"

namespace {

// The helpers walk the lists inside ph and hand out pointers to its own records, so a test fetches
// them again after every reset().
struct ConfigTest : PhoneTest {
    alias *account()
    {
        // Only the head group and its head account are looked at. With no group or no account the
        // result is nullptr, so tests that dereference it first assert that configure() returned
        // 0.
        auto *g = static_cast<group *>(klist_first(&ph.group_list));
        return g ? static_cast<alias *>(klist_first(&g->aliases)) : nullptr;
    }
    std::vector<contact *> numbers()
    {
        std::vector<contact *> out;
        alias *a = account();
        // A missing account yields an empty vector, so the size check in a test fails cleanly
        // before any element is touched.
        for (auto *c = a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr; c;
             c = static_cast<contact *>(klist_next(&a->contacts, c)))
            out.push_back(c);
        return out;
    }
    // The ids keep the order of lines(), head first, so comparing them checks the order of the
    // list as well as which lines exist.
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (line *l : lines())
            out.push_back(l->id);
        return out;
    }
};

// The smallest set of options that configure() accepts outside peer-to-peer mode: without a server
// or without a number it returns -1.
const std::vector<std::string> server_and_user = { "-s", "192.0.2.1", "-u", "100" };

std::vector<std::string> with(std::vector<std::string> more)
{
    std::vector<std::string> all = server_and_user;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST_F(ConfigTest, OneLinePerIndexWhoseTwoSocketsExist)
{
    // Socket names count from 0 and ids from 1, so /tmp/mg0 with /tmp/.vopui0 gives id 1. Three
    // whole pairs give 3, 2, 1 because the line with the highest index stands at the head.
    static const struct {
        const char              *what;
        std::vector<std::string> sockets;
        std::vector<std::string> args;
        std::vector<int>         ids;         /* head of the group's list first */
    } cases[] = {
        { "three of each: highest id first", { "/tmp/mg0", "/tmp/mg1", "/tmp/mg2", "/tmp/.vopui0",
          "/tmp/.vopui1", "/tmp/.vopui2" }, {}, { 3, 2, 1 } },
        { "the second line has no UI socket", { "/tmp/mg0", "/tmp/mg1", "/tmp/.vopui0" }, {}, { 1 } },
        { "the second line has no gateway socket", { "/tmp/mg0", "/tmp/.vopui0", "/tmp/.vopui1" },
          {}, { 1 } },
        { "--mg without %d serves one line", { "/tmp/gw", "/tmp/.vopui0", "/tmp/.vopui1" },
          { "--mg", "/tmp/gw" }, { 1 } },
        { "--ui without %d serves one line", { "/tmp/mg0", "/tmp/mg1", "/tmp/ui" },
          { "--ui", "/tmp/ui" }, { 1 } },
        { "--mg and --ui with %d", { "/tmp/g0", "/tmp/g1", "/tmp/u0", "/tmp/u1" },
          { "--mg", "/tmp/g%d", "--ui", "/tmp/u%d" }, { 2, 1 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The new root matters here: socket files outlive a plain reset(), and a /tmp/mg1 left by
        // one case could complete a pair in the next.
        reset(true);
        for (const auto &s : c.sockets)
            make_socket(s);
        ASSERT_EQ(0, configure(with(c.args)));
        EXPECT_EQ(c.ids, ids());
        EXPECT_EQ((int)c.ids.size(), ph.line_count);
    }
}

/* The end of the list is no fault: only a socket missing beside its pair is logged. */
TEST_F(ConfigTest, MissingSocketIsLoggedOnlyWhenItsPairExists)
{
    static const struct {
        const char              *what;
        std::vector<std::string> sockets;
        const char              *logged;      /* nullptr: no "no ... socket" line */
    } cases[] = {
        { "two whole lines", { "/tmp/mg0", "/tmp/mg1", "/tmp/.vopui0", "/tmp/.vopui1" }, nullptr },
        { "the second line has no gateway socket", { "/tmp/mg0", "/tmp/.vopui0", "/tmp/.vopui1" },
          "CHECKPOINT: no gateway socket for line 1" },
        { "the second line has no UI socket", { "/tmp/mg0", "/tmp/mg1", "/tmp/.vopui0" },
          "CHECKPOINT: no UI socket for line 1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset(true);
        for (const auto &s : c.sockets)
            make_socket(s);
        testing::internal::CaptureStderr();
        // The result is kept and asserted only after the capture has ended. An ASSERT that
        // returned in between would leave stderr captured, and the next CaptureStderr() would then
        // abort the run.
        int rc = configure(with({}));
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, rc);
        if (c.logged)
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        else
            EXPECT_EQ(std::string::npos, log.find("socket for line")) << log;
    }
}

TEST_F(ConfigTest, LineAddressesAndFaxPermission)
{
    for (const char *s : { "/tmp/mg0", "/tmp/mg1", "/tmp/mg2", "/tmp/.vopui0", "/tmp/.vopui1",
                           "/tmp/.vopui2" })
        make_socket(s);
    ASSERT_EQ(0, configure(with({ "--t38" })));
    std::vector<line *> l = lines();
    ASSERT_EQ(3u, l.size());
    for (line *x : l) {
        SCOPED_TRACE(x->id);
        // Turns the id back into the socket index: id 3 must have /tmp/mg2, /tmp/.vopui2 and
        // /tmp/.vopui_cli2.
        int n = x->id - 1;
        EXPECT_STREQ(("/tmp/mg" + std::to_string(n)).c_str(), x->mg_addr);
        EXPECT_STREQ(("/tmp/.vopui" + std::to_string(n)).c_str(), x->ui_addr);
        EXPECT_STREQ(("/tmp/.vopui_cli" + std::to_string(n)).c_str(), x->ui_cli_addr);
        EXPECT_EQ(x->id <= 2 ? 1 : 0, x->t38);            /* T.38 on the first two lines only */
        // Nothing in this test runs the timers or connects a gateway, so this is the state that
        // configuring alone leaves behind.
        EXPECT_EQ(LS_IDLE_ERROR, x->state);
        EXPECT_EQ(static_cast<void *>(klist_first(&ph.group_list)), x->hdr.parent);
    }
}

/* The option texts are the user's: only the first "%d" takes the line number, any other '%'
 * is part of the path (formatting them with printf read and wrote through stray arguments). */
TEST_F(ConfigTest, FormatOptionsAreNotPrintfFormats)
{
    // The file names are the expected expansions for index 0: "/tmp/m%s%x%d" becomes
    // "/tmp/m%s%x0", and "/tmp/u%n%d%d" becomes "/tmp/u%n0%d" with its second "%d" kept. Any other
    // expansion would look for a file that does not exist, and no line would be made.
    make_socket("/tmp/m%s%x0");
    make_socket("/tmp/u%n0%d");
    ASSERT_EQ(0, configure(with({ "--mg", "/tmp/m%s%x%d", "--ui", "/tmp/u%n%d%d" })));
    std::vector<line *> l = lines();
    ASSERT_EQ(1u, l.size());
    EXPECT_STREQ("/tmp/m%s%x0", l[0]->mg_addr);
    EXPECT_STREQ("/tmp/u%n0%d", l[0]->ui_addr);
}

TEST_F(ConfigTest, NoLineEndsTheProcess)
{
    make_socket("/tmp/mg0");                              /* no UI socket at all */
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run and ph
    // in this process stays untouched. Only the low eight bits of an exit status survive, which is
    // why a status of -1 would show as 255.
    EXPECT_EXIT(configure(server_and_user), ::testing::ExitedWithCode(255),
                "line create error, no line created!");
}

TEST_F(ConfigTest, ConsoleLine)
{
    // No socket file is made in this test, yet the line appears: console mode does not depend on
    // the files, and its single line has id 0 where socket lines start at 1.
    ASSERT_EQ(0, configure(with({ "--no-ui", "--mg", "/tmp/mg%d" })));
    std::vector<line *> l = lines();
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(0, l[0]->id);
    EXPECT_EQ(nullptr, l[0]->ui_addr);                     /* console mode */
    EXPECT_STREQ("/tmp/.vopui_cli0", l[0]->ui_cli_addr);
    EXPECT_STREQ("/tmp/mg%d", l[0]->mg_addr);               /* taken as it is */

    reset();
    EXPECT_EQ(-1, configure(with({ "--no-ui" })));        /* "no mg error!" */
    EXPECT_EQ(0, ph.group_list.count);
}

TEST_F(ConfigTest, NumbersOfTheAccount)
{
    // The index is the option's number less one: -u and --u1 give 0, --u3 gives 2. A gap stays a
    // gap, so -u with --u3 yields 0 and 2, not 0 and 1.
    struct number { int index; const char *digits, *display, *login, *password; };
    static const struct {
        const char              *what;
        std::vector<std::string> args;
        std::vector<number>      numbers;
    } cases[] = {
        { "-u alone", { "-u", "100" }, { { 0, "100", "", "", "" } } },
        { "-u and --u3 without --u2", { "-u", "100", "-n", "Al", "--u3", "300", "--n3", "Cy",
          "--l3", "cy", "--p3", "pw3" }, { { 0, "100", "Al", "", "" }, { 2, "300", "Cy", "cy", "pw3" } } },
        { "--u2 alone", { "--u2", "200", "--l2", "b" }, { { 1, "200", "", "b", "" } } },
        { "all four", { "--u1", "1", "--u2", "2", "--u3", "3", "--u4", "4", "-p", "p1" },
          { { 0, "1", "", "", "p1" }, { 1, "2", "", "", "" }, { 2, "3", "", "", "" }, { 3, "4", "", "", "" } } },
    };
    // Made once before the loop, because reset() without a new root keeps the device directory and
    // the files in it.
    make_socket("/tmp/mg0");
    make_socket("/tmp/.vopui0");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        std::vector<std::string> args = { "-s", "192.0.2.1" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(0, configure(args));
        std::vector<contact *> got = numbers();
        ASSERT_EQ(c.numbers.size(), got.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(c.numbers[i].index, got[i]->i_index);
            EXPECT_STREQ(c.numbers[i].digits, got[i]->s_dial_digits);
            EXPECT_STREQ(c.numbers[i].display, got[i]->s_display_name);
            EXPECT_STREQ(c.numbers[i].login, got[i]->s_login);
            EXPECT_STREQ(c.numbers[i].password, got[i]->s_password);
            EXPECT_EQ(static_cast<void *>(account()), got[i]->hdr.parent);
        }
        // The main contact follows the order of creation, not the index: with --u2 alone it is the
        // contact whose index is 1.
        EXPECT_EQ(got[0], account()->main_contact);        /* the first number made */
        EXPECT_EQ(0, account()->i_id);
    }
}

TEST_F(ConfigTest, NoDialDigitsIsRefused)
{
    make_socket("/tmp/mg0");
    make_socket("/tmp/.vopui0");
    // The value also tells where the refusal happens: -1 comes from phone_set_config(), whereas
    // arguments that parse_cmd() rejects would give -100.
    EXPECT_EQ(-1, configure({ "-s", "192.0.2.1" }));
    EXPECT_EQ(0, ph.group_list.count);                    /* nothing half-made stays */
}

TEST_F(ConfigTest, ServerProxyAndDomainStandInForEachOther)
{
    // Each row shows which text fills the gaps. With only -s sip.example:5070 the proxy takes the
    // same text and the domain takes it without the port; with only --proxy the registrar is
    // filled from it. A domain alone cannot stand in for a server, but it is still stored in the
    // phone.
    static const struct {
        std::vector<std::string> args;
        int                      rc;
        const char              *registrar, *proxy, *domain;
    } cases[] = {
        { { "-s", "sip.example:5070" }, 0, "sip.example:5070", "sip.example:5070", "sip.example" },
        { { "--proxy", "px.example" }, 0, "px.example", "px.example", "px.example" },
        { { "-s", "a.example", "--proxy", "b.example", "--domain", "d.example" }, 0, "a.example",
          "b.example", "d.example" },
        { { "--domain", "d.example" }, -1, nullptr, nullptr, "d.example" },   /* "server not set!" */
    };
    make_socket("/tmp/mg0");
    make_socket("/tmp/.vopui0");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1]);
        reset();
        std::vector<std::string> args = c.args;
        // A number is added to each row, so the refusal in the last one can only come from the
        // missing server.
        args.insert(args.end(), { "-u", "100" });
        ASSERT_EQ(c.rc, configure(args));
        // EXPECT_STREQ accepts null pointers, and nullptr matches only nullptr, so the last row
        // checks that registrar and proxy were left unset.
        EXPECT_STREQ(c.registrar, ph.registrar);
        EXPECT_STREQ(c.proxy, ph.proxy);
        EXPECT_STREQ(c.domain, ph.home_domain);
        if (c.rc == 0) {
            EXPECT_STREQ(c.registrar, account()->s_server);
            EXPECT_STREQ(c.proxy, account()->s_proxy);
            EXPECT_STREQ(c.domain, account()->s_home_domain);
        }
    }
}

TEST_F(ConfigTest, PeerToPeerWithoutServer)
{
    make_socket("/tmp/mg0");
    make_socket("/tmp/.vopui0");
    // The expected address comes from the same setting the device uses, with loopback when it is
    // null or empty, so the test does not depend on the machine it runs on.
    const char *ip = getsyscfg("@eth0_ip");
    std::string device = ip && *ip ? ip : "127.0.0.1";
    ASSERT_EQ(0, configure({ "--p2p" }));
    EXPECT_EQ(device, ph.registrar);
    EXPECT_EQ(device, ph.proxy);
    EXPECT_EQ(2, gi_p2p);
    // Peer-to-peer mode also switches the keep-alive off; with this flag set
    // phone_check_keepalive() queues nothing.
    EXPECT_EQ(1, gi_no_keepalive);
    std::vector<contact *> n = numbers();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(device, n[0]->s_dial_digits);
    EXPECT_STREQ("P2P", n[0]->s_display_name);
    EXPECT_STREQ("", n[0]->s_login);
    EXPECT_STREQ("", n[0]->s_password);
    EXPECT_EQ(n[0], account()->main_contact);

    // A number given by the user takes the place of the device address and is not added beside it,
    // so there is still one contact.
    reset();                                               /* with a number of its own */
    ASSERT_EQ(0, configure({ "--p2p", "-u", "7" }));
    ASSERT_EQ(1u, numbers().size());
    EXPECT_STREQ("7", numbers()[0]->s_dial_digits);
}

TEST_F(ConfigTest, PhoneAndAccountSettings)
{
    make_socket("/tmp/mg0");
    make_socket("/tmp/.vopui0");
    // The first half pins the defaults, with nothing but a server and a number given.
    ASSERT_EQ(0, configure(server_and_user));
    alias *a = account();
    EXPECT_EQ(300, a->i_expires);
    EXPECT_EQ(3600, a->i_sub_expires);
    EXPECT_STREQ("", a->s_forward_number);
    EXPECT_EQ(0, a->i_forward_type);
    EXPECT_EQ(1, a->i_call_waiting);
    EXPECT_STREQ("", a->s_outbound_proxy);
    EXPECT_EQ(5060, ph.local_port);
    EXPECT_EQ(nullptr, ph.stun_server);
    EXPECT_EQ(nullptr, ph.contact_addr);
    EXPECT_EQ(0, ph.portfwd);
    EXPECT_EQ(nullptr, ph.user_agent);
    EXPECT_EQ(0, gi_is_stun);

    reset();
    ASSERT_EQ(0, configure(with({ "-e", "60", "-f", "555", "-t", "3", "--subscribe-expiry", "0",
                                  "--nowait", "--obdproxy", "192.0.2.7:5080", "--agent", "Desk phone",
                                  "-x", "stun.example", "--portfwd", "198.51.100.1:5062",
                                  "--lport", "5070", "--mwi", "1" })));
    // Fetched anew, since the earlier pointer belonged to the phone that reset() took down.
    a = account();
    EXPECT_EQ(60, a->i_expires);
    EXPECT_EQ(3600, a->i_sub_expires);                      /* 0 means the default */
    EXPECT_STREQ("555", a->s_forward_number);
    EXPECT_EQ(3, a->i_forward_type);
    EXPECT_EQ(0, a->i_call_waiting);
    EXPECT_STREQ("192.0.2.7:5080", a->s_outbound_proxy);
    EXPECT_STREQ("192.0.2.7:5080", ph.outbound_proxy);
    // The agent text is stored in upper case: "Desk phone" becomes "DESK PHONE".
    EXPECT_STREQ("DESK PHONE", ph.user_agent);
    EXPECT_STREQ("stun.example", ph.stun_server);
    EXPECT_EQ(1, gi_is_stun);
    // --portfwd fills the contact address already at configuration time and sets the flag beside
    // it; phone_set_addr() later keeps that address instead of building one from the local port.
    EXPECT_STREQ("198.51.100.1:5062", ph.contact_addr);
    EXPECT_EQ(1, ph.portfwd);
    EXPECT_EQ(5070, ph.local_port);
    EXPECT_EQ(1, ph.mwi);
}

}  // namespace
