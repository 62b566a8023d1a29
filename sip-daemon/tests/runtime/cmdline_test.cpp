/*
 * Runs parse_cmd over made-up command lines and checks the three places where results land: text
 * in a cmd_config, numbers and flags in global switches, and blanked secrets in the argument
 * vector itself. Most tests go through parse, which resets the switches, builds a fresh writable
 * argv and keeps it alive, because the record points into it. Switch tests compare a snapshot of
 * the integer switches with the initial one, so an unwanted side effect shows up as well. The last
 * test follows a switch into getcfg, where it selects the source that keys are read from.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cmdline.h"
#include "testing/proc_harness.h"
#include "runtime/switches.h"
#include "syscfg/syscfg.h"

namespace {

/* A writable argv, as the kernel gives it: parse_cmd blanks secrets in place. */
struct argv_buf {
    std::vector<std::string> text;
    std::vector<char *>      ptr;
    explicit argv_buf(const std::vector<std::string> &args)
    {
        // The program name takes slot 0, so the options under test start at index 1 as in a real
        // process.
        text.push_back("voxua");
        text.insert(text.end(), args.begin(), args.end());
        // Pointers are taken only once text is complete: a growing vector moves its strings, and
        // short ones keep their characters inside the string object, so earlier pointers would
        // dangle. For the same reason a filled argv_buf must not be copied, as the copy's ptr
        // would still refer to the first one's strings.
        for (auto &t : text)
            ptr.push_back(t.data());
        // C requires argv[argc] to be null. argc() counts text and not ptr, so this slot stays out
        // of the count.
        ptr.push_back(nullptr);
    }
    int argc() const { return (int)text.size(); }
    char **argv() { return ptr.data(); }
};

typedef std::map<std::string, int> switch_values;

switch_values snapshot()
{
    switch_values v;
// The list macro applies SNAP to each switch; #name turns the identifier into its map key, so a
// switch added to the list is covered here without further work.
#define SNAP(name, initial) v[#name] = name;
    VOXUA_INT_SWITCHES(SNAP)
#undef SNAP
    return v;
}

/* The texts of cmd_config point into argv, so the last one parsed is kept. */
int parse(const std::vector<std::string> &args, cmd_config *c)
{
    static std::unique_ptr<argv_buf> last;
    // The switches are globals that outlive a parse, so without this a flag from one case would
    // still be set in the next.
    switches_reset();
    // The new buffer is built first, then the assignment frees the old one. Texts in a cmd_config
    // filled by an earlier call may dangle from here on, so a test has to check one result before
    // it parses again.
    last = std::make_unique<argv_buf>(args);
    return parse_cmd(last->argc(), last->argv(), c);
}

const char *member(const cmd_config &c, size_t offset)
{
    // Reads the pointer stored at a byte offset within the record, which lets a table row name its
    // field as data. The offset must belong to a text field; relay_port and relay_encrypt are
    // numbers and cannot be read this way.
    return *reinterpret_cast<const char *const *>(reinterpret_cast<const char *>(&c) + offset);
}

#define AT(m) offsetof(cmd_config, m)

}  // namespace

TEST(ParseCmd, TextOptions)
{
    // Each row gives the arguments, the field they should fill and the expected text. The short
    // options -u, -l and -n share slot 0 with --u1, --l1 and --n1, while the forms numbered 2 to 4
    // fill slots 1 to 3.
    static const struct { std::vector<std::string> args; size_t at; const char *want; } cases[] = {
        { { "-s", "reg.lan:5070" }, AT(server), "reg.lan:5070" },
        { { "-x", "stun.lan" }, AT(stun), "stun.lan" },
        { { "-u", "100" }, AT(user[0]), "100" },
        { { "-n", "Desk" }, AT(display[0]), "Desk" },
        { { "-l", "login1" }, AT(login[0]), "login1" },
        { { "-f", "200" }, AT(forward), "200" },
        { { "-t", "3" }, AT(forward_type), "3" },
        { { "-e", "600" }, AT(expiry), "600" },
        { { "--ui", "/tmp/.vopui" }, AT(ui), "/tmp/.vopui" },
        { { "--mg", "tcp:127.0.0.1:6221" }, AT(mg), "tcp:127.0.0.1:6221" },
        { { "--lport", "5062" }, AT(lport), "5062" },
        { { "--proxy", "px.lan" }, AT(proxy), "px.lan" },
        { { "--domain", "example.lan" }, AT(domain), "example.lan" },
        { { "--obdproxy", "ob.lan" }, AT(obdproxy), "ob.lan" },
        { { "--mwi", "1" }, AT(mwi), "1" },
        { { "--portfwd", "203.0.113.9" }, AT(portfwd), "203.0.113.9" },
        { { "--agent", "Phone/1" }, AT(agent), "Phone/1" },
        { { "--relay-server", "r1.lan,r2.lan:1080" }, AT(relay_server), "r1.lan,r2.lan:1080" },
        { { "--relay-user", "ru" }, AT(relay_user), "ru" },
        { { "--subscribe-expiry", "0" }, AT(subscribe_expiry), "0" },
        { { "--u1", "101" }, AT(user[0]), "101" },
        { { "--u2", "102" }, AT(user[1]), "102" },
        { { "--u3", "103" }, AT(user[2]), "103" },
        { { "--u4", "104" }, AT(user[3]), "104" },
        { { "--l1", "a" }, AT(login[0]), "a" },
        { { "--l2", "b" }, AT(login[1]), "b" },
        { { "--l3", "c" }, AT(login[2]), "c" },
        { { "--l4", "d" }, AT(login[3]), "d" },
        { { "--n1", "N1" }, AT(display[0]), "N1" },
        { { "--n2", "N2" }, AT(display[1]), "N2" },
        { { "--n3", "N3" }, AT(display[2]), "N3" },
        { { "--n4", "N4" }, AT(display[3]), "N4" },
        { { "--ui=/tmp/ui%d" }, AT(ui), "/tmp/ui%d" },                  /* = form */
        { { "-s", "a", "-s", "b" }, AT(server), "b" },                   /* the last one wins */
        { { "-u", "1", "--u1", "2" }, AT(user[0]), "2" },                /* -u and --u1 are one */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        cmd_config cfg;
        ASSERT_EQ(0, parse(c.args, &cfg));
        // Stops here when the option was not stored, so that the failure reads as a missing value
        // and not as a text mismatch.
        ASSERT_NE(nullptr, member(cfg, c.at));
        EXPECT_STREQ(c.want, member(cfg, c.at));
    }
}

TEST(ParseCmd, SwitchOptions)
{
    /* Each option changes its own switch and nothing else (the extra column lists a second
     * switch an option also sets). */
    static const struct {
        // A row passes only if sw ends up at want, the optional also at also_want, and the other
        // switches at their initial values. Rows may expect the initial value itself where the
        // argument is refused or has no effect: --dtmf 95 leaves 101, and --rereg-inval 0 leaves
        // 10. The two --tos rows show that the number's prefix picks its base: 0x10 is 16 and 010
        // is 8.
        std::vector<std::string> args; const char *sw; int want; const char *also; int also_want;
    } cases[] = {
        { { "--oldui" }, "gi_old_ui", 1, nullptr, 0 },
        { { "--newui" }, "gi_old_ui", 2, nullptr, 0 },
        { { "--envcfg" }, "gi_syscfg_type", 1, nullptr, 0 },
        { { "--syscfg" }, "gi_syscfg_type", 2, nullptr, 0 },
        { { "--dtmf", "96" }, "gi_dtmf_pt", 96, nullptr, 0 },
        { { "--dtmf", "95" }, "gi_dtmf_pt", 101, nullptr, 0 },
        { { "--nowait" }, "gi_is_waiting", 0, nullptr, 0 },
        { { "--spam" }, "gi_spam_filter", 1, nullptr, 0 },
        { { "--mode", "3" }, "gi_omode", 3, nullptr, 0 },
        { { "--mode", "7" }, "gi_omode", 7, nullptr, 0 },
        { { "--obddtmf", "1" }, "gi_outband_dtmf_type", 1, nullptr, 0 },
        { { "--pkey" }, "gi_pound_key_as_digit", 1, nullptr, 0 },
        { { "--noalive" }, "gi_no_keepalive", 1, nullptr, 0 },
        { { "--ptime", "20" }, "gi_ptime", 20, nullptr, 0 },
        { { "--pmode", "1" }, "gi_pmode", 1, "gi_reg_send_star", 1 },
        { { "--pmode", "2" }, "gi_pmode", 2, nullptr, 0 },
        { { "--agent", "Phone" }, "gi_user_agent", 1, nullptr, 0 },
        { { "--agent", "" }, "gi_user_agent", 0, nullptr, 0 },
        { { "--tos", "0x10" }, "gi_tos", 16, nullptr, 0 },
        { { "--tos", "010" }, "gi_tos", 8, nullptr, 0 },
        { { "--update-systime" }, "gi_update_system_time", 1, nullptr, 0 },
        { { "--rereg-inval", "30" }, "gi_register_retry_interval", 30, nullptr, 0 },
        { { "--rereg-inval", "0" }, "gi_register_retry_interval", 10, nullptr, 0 },
        { { "--p2p" }, "gi_p2p", 1, nullptr, 0 },
        { { "--vrb" }, "gi_virtual_rb_tone", 1, nullptr, 0 },
        { { "--rc4-crypt" }, "gi_rc4_crypt", 1, nullptr, 0 },
        { { "--no-ui" }, "gi_no_ui", 1, nullptr, 0 },
        { { "--backup_svr" }, "gi_backup_svr", 1, nullptr, 0 },
        { { "--ignore_contact" }, "gi_ignore_contact", 1, nullptr, 0 },
        { { "--fast-crypt" }, "gi_fast_crypt", 1, nullptr, 0 },
        { { "--mul-svr" }, "gi_mul_svr", 1, nullptr, 0 },
        { { "--t38" }, "gi_t38", 1, nullptr, 0 },
        { { "--dnssrv-enable" }, "gi_srv", 1, nullptr, 0 },
        { { "--music-on-hold", "0" }, "gi_lc_music_on_hold", 0, nullptr, 0 },
        { { "--dispatch" }, "gi_dispatch", 1, nullptr, 0 },
        { { "--reg_409_ignore" }, "gi_ignore_reg_409", 1, nullptr, 0 },
        { { "--mul-num" }, "gi_mul_num", 1, nullptr, 0 },
        { { "--alias-codec" }, "gi_alias_codec", 1, nullptr, 0 },
        { { "--pending-lbc" }, "gi_pending_lbc", 1, nullptr, 0 },
        { { "--df-line", "2" }, "gi_default_line", 2, nullptr, 0 },
        { { "--user-type", "2" }, "gi_user_type", 2, nullptr, 0 },
        { { "--login-logout" }, "gi_login_logout", 1, nullptr, 0 },
        { { "--reg-mode", "1" }, "gi_reg_mode", 1, nullptr, 0 },
        { { "--exp-mode", "1" }, "gi_exp_mode", 1, nullptr, 0 },
        { { "--link-test" }, "gi_link_test", 1, nullptr, 0 },
        { { "--et263-crypt" }, "gi_et263_crypt", 1, nullptr, 0 },
        { { "--et263-crypt-type", "3" }, "gi_et263_crypt_t", 3, nullptr, 0 },
        { { "--et263-crypt-dep", "16" }, "gi_et263_crypt_l", 16, nullptr, 0 },
        { { "--vos-crypt" }, "gi_vos_crypt", 1, nullptr, 0 },
        { { "--avs-crypt" }, "gi_avs_crypt", 1, nullptr, 0 },
        { { "--dial-on-hold", "0" }, "gi_dial_on_hold", 0, nullptr, 0 },
        { { "--early-media" }, "gi_early_media", 1, nullptr, 0 },
        { { "--n2c-crypt" }, "gi_n2c_crypt", 1, nullptr, 0 },
        { { "--auto-idle", "3000" }, "gi_auto_idle", 3000, nullptr, 0 },
        { { "--cid-fw-mode", "1" }, "gi_cid_fw_mode", 1, nullptr, 0 },
        { { "--gateway" }, "gi_gateway", 1, "gi_p2p", 1 },
        { { "--auth-mode", "0" }, "gi_auth_mode", 0, nullptr, 0 },
        { { "--ecm-crypt" }, "gi_ecm_crypt", 1, nullptr, 0 },
        { { "-r", "0x1" }, "gi_disable_route_field", 1, nullptr, 0 },
        { { "--retrieve-disable" }, "gi_omode", 0, nullptr, 0 },          /* accepted, no effect */
        { { "--mode", "1", "--mode", "2" }, "gi_omode", 2, nullptr, 0 },
    };
    switches_reset();
    // Taken once, straight after a reset, as the baseline for all rows; parse resets before each
    // row, so each starts from these same values.
    const switch_values initial = snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        cmd_config cfg;
        ASSERT_EQ(0, parse(c.args, &cfg));
        switch_values want = initial;
        // A switch name that is not in the snapshot would add an entry to want, so a misspelt row
        // fails the comparison and does not pass unnoticed.
        want[c.sw] = c.want;
        if (c.also)
            want[c.also] = c.also_want;
        EXPECT_EQ(want, snapshot());
        // None of the rows names a server, so a value here would mean that a switch option had
        // spilled into the text fields.
        EXPECT_EQ(nullptr, cfg.server);
    }
}

TEST(ParseCmd, InitialValues)
{
    switches_reset();
    switch_values v = snapshot();
    // These are the starting values that differ from zero; the loop at the end samples switches
    // that start at zero. Changing a default means changing it here, and in those rows of the
    // switch table that expect it.
    EXPECT_EQ(101, v["gi_dtmf_pt"]);
    EXPECT_EQ(1, v["gi_is_waiting"]);
    EXPECT_EQ(-1, v["gi_ptime"]);
    EXPECT_EQ(10, v["gi_register_retry_interval"]);
    EXPECT_EQ(1, v["gi_lc_music_on_hold"]);
    EXPECT_EQ(1, v["gi_et263_crypt_t"]);
    EXPECT_EQ(40, v["gi_et263_crypt_l"]);
    EXPECT_EQ(1, v["gi_dial_on_hold"]);
    EXPECT_EQ(1, v["gi_auth_mode"]);
    EXPECT_EQ(2, v["gi_max_pending_call"]);
    EXPECT_EQ(180000, v["unanswer_exp"]);
    EXPECT_EQ(30000, v["unanswer_fw_exp"]);
    EXPECT_EQ(10, v["keepalive_exp"]);
    // The key is text and so has no place in the integer snapshot; it is read directly.
    EXPECT_STREQ("", gs_rc4_key);
    for (const char *zero : { "gi_old_ui", "gi_syscfg_type", "gi_omode", "gi_p2p", "gi_tos",
                              "gi_disable_route_field", "gi_is_stun", "gi_caller_drop_call_exp" })
        EXPECT_EQ(0, v[zero]) << zero;
}

TEST(ParseCmd, EmptyCommandLineAndIdentityDefaults)
{
    cmd_config cfg;
    ASSERT_EQ(0, parse({ "-u", "100" }, &cfg));
    EXPECT_STREQ("100", cfg.user[0]);
    // Display name, login and password fall back to empty text in each slot, so they can be read
    // without a null check. A user stays null when not given, which keeps an unused identity
    // distinct from an empty one.
    for (int i = 0; i < CMD_IDENTITIES; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ("", cfg.display[i]);
        EXPECT_STREQ("", cfg.login[i]);
        EXPECT_STREQ("", cfg.password[i]);
    }
    for (int i = 1; i < CMD_IDENTITIES; i++)
        EXPECT_EQ(nullptr, cfg.user[i]);                     /* users stay unset */
    // The second parse releases the argv that the first result points into, so the identity checks
    // above have to come before it.
    ASSERT_EQ(0, parse({}, &cfg));
    for (const char *t : { cfg.server, cfg.domain, cfg.proxy, cfg.stun, cfg.ui, cfg.mg,
                           cfg.portfwd, cfg.lport, cfg.forward, cfg.forward_type, cfg.expiry,
                           cfg.subscribe_expiry, cfg.obdproxy, cfg.mwi, cfg.agent,
                           cfg.relay_server, cfg.relay_user, cfg.relay_passwd })
        EXPECT_EQ(nullptr, t);
    EXPECT_EQ(0, cfg.relay_port);
    EXPECT_EQ(0, cfg.relay_encrypt);
}

TEST(ParseCmd, ClearsTheRecordFirst)
{
    cmd_config cfg;
    ASSERT_EQ(0, parse({ "-s", "a", "--relay-port", "1080", "--relay-encrypt" }, &cfg));
    EXPECT_EQ(1080, cfg.relay_port);
    EXPECT_EQ(1, cfg.relay_encrypt);
    // The same record is passed again on purpose: the server and the encrypt flag from the first
    // parse must be gone, although this command line mentions neither.
    ASSERT_EQ(0, parse({ "--relay-port", "x" }, &cfg));
    EXPECT_EQ(nullptr, cfg.server);
    EXPECT_EQ(0, cfg.relay_port);                            /* atoi of a non-number */
    EXPECT_EQ(0, cfg.relay_encrypt);
}

TEST(ParseCmd, SecretsLeaveTheArgumentVector)
{
    // Uses its own argv_buf in place of parse, because the vector has to be inspected after
    // parsing. The secrets arrive in all the accepted spellings: separate argument, = form and
    // attached to the short option.
    argv_buf a({ "-p", "pw0", "--p2=pw2", "--p3", "pw3", "--p4", "pw4", "--relay-passwd",
                 "rsecret", "--rc4-key", "k3y", "-ppw1", "-u", "100" });
    cmd_config cfg;
    switches_reset();
    ASSERT_EQ(0, parse_cmd(a.argc(), a.argv(), &cfg));
    // The passwords are still readable although their argv text has been overwritten, so they must
    // be held in storage of their own, unlike texts that merely point into argv.
    EXPECT_STREQ("pw1", cfg.password[0]);                    /* -ppw1 came last */
    EXPECT_STREQ("pw2", cfg.password[1]);
    EXPECT_STREQ("pw3", cfg.password[2]);
    EXPECT_STREQ("pw4", cfg.password[3]);
    EXPECT_STREQ("rsecret", cfg.relay_passwd);
    EXPECT_STREQ("k3y", gs_rc4_key);
    EXPECT_STREQ("100", cfg.user[0]);
    // The arguments are joined into one string, so the search does not depend on their order. pw0
    // must be gone too, even though the later -ppw1 replaced it as the password.
    std::string all;
    for (int i = 0; i < a.argc(); i++)
        all += std::string(a.ptr[i]) + " ";
    for (const char *secret : { "pw0", "pw1", "pw2", "pw3", "pw4", "rsecret", "k3y" })
        EXPECT_EQ(std::string::npos, all.find(secret)) << all;
    EXPECT_NE(std::string::npos, all.find("--p2=xxx"));      /* only the secret is blanked */
}

TEST(ParseCmd, UnknownOptionsAndMissingArgumentsAreSkipped)
{
    // Each line holds one bad option, and the expected values show that the good options around it
    // still take effect.
    static const struct { std::vector<std::string> args; const char *server; int omode; } cases[] = {
        { { "--bogus", "-s", "srv" }, "srv", 0 },
        { { "-z", "-s", "srv" }, "srv", 0 },
        { { "-s", "srv", "--mode" }, "srv", 0 },             /* --mode without its number */
        { { "--mode", "2", "-s" }, nullptr, 2 },             /* -s without its server */
        { { "--oldui=1", "-s", "srv" }, "srv", 0 },          /* a flag given an argument */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        cmd_config cfg;
        // The capture is closed before any check runs, so failure messages are not swallowed.
        // parse_cmd reports success even for these lines, which leaves the message on stderr as
        // the sign that something was skipped.
        testing::internal::CaptureStderr();
        int rc = parse(c.args, &cfg);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, rc);
        EXPECT_FALSE(err.empty());                           /* the parser said why */
        if (c.server) {
            EXPECT_STREQ(c.server, cfg.server);
        } else {
            EXPECT_EQ(nullptr, cfg.server);
        }
        EXPECT_EQ(c.omode, gi_omode);
        // A flag given an argument is dropped whole: --oldui=1 must not set the switch.
        EXPECT_EQ(0, gi_old_ui);
    }
}

TEST(GetCfg, FollowsTheChosenSource)
{
    test_dir dir;
    // Both sources get the same key with different values, so the text returned tells which one
    // was consulted. The root has to be set before syscfg_reload, and the inner block closes the
    // file so that its line is on disk by then.
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    {
        std::ofstream f(dir.sub("etc/syscfg.conf"));
        f << "SIP_PROXY=from-store\n";
    }
    syscfg_reload();
    setenv("SIP_PROXY", "from-env", 1);

    cmd_config cfg;
    ASSERT_EQ(0, parse({}, &cfg));
    EXPECT_EQ(nullptr, getcfg("SIP_PROXY"));                 /* command line: no keys */
    ASSERT_EQ(0, parse({ "--envcfg" }, &cfg));
    EXPECT_STREQ("from-env", getcfg("SIP_PROXY"));
    ASSERT_EQ(0, parse({ "--syscfg" }, &cfg));
    EXPECT_STREQ("from-store", getcfg("SIP_PROXY"));
    // A key absent from the selected store yields null, with no fallback to another source.
    EXPECT_EQ(nullptr, getcfg("SIP_REGISTRAR"));
    // --envcfg sets 1 and --syscfg sets 2; a value beyond these selects no source, even though
    // both still hold the key.
    gi_syscfg_type = 3;
    EXPECT_EQ(nullptr, getcfg("SIP_PROXY"));

    // The environment and the switches belong to the whole process, so they are put back for the
    // tests that run later.
    unsetenv("SIP_PROXY");
    unsetenv("DEVICE_ROOT");
    switches_reset();
}
