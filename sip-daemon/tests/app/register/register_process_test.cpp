/* The real voxua registering with real registrars on loopback: sipp scenarios that check the
 * digest, the refresh and the subscription themselves (a scenario that sees anything else
 * fails its call, and sipp exits with 1), and kamailio with auth_db on a text database.  The
 * line's UI socket is the UI harness, the gateway the stand-in.  Times are real: the
 * registrars grant 4 s, so a refresh follows in about 2 s. */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "common/voxua_rig.h"
#include "phone/ui/ui_link.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

PROCESS_TESTS(RegisterProcess);

namespace {

const std::string scenarios = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/";
const std::string data = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/data/";
const std::string db = PHONE_SOURCE_DIR "/sip-daemon/tests/signalling/data/";

struct RegisterProcess : VoxuaRig {
    test_dir     peer_dir;
    proc_harness registrar;
    int          registrar_port = 0;

    void SetUp() override
    {
        VoxuaRig::SetUp();
        registrar_port = sip_peers_free_port();
    }
    void TearDown() override
    {
        VoxuaRig::TearDown();
        if (registrar.pid > 0)
            proc_stop(&registrar, SIGKILL, 1000);
    }
    void sipp(const std::string &scenario, std::vector<std::string> extra = { "-m", "1" })
    {
        std::string why;
        extra.insert(extra.end(), { "-timeout", "60s" });
        ASSERT_EQ(0, sip_peers_start_sipp(&registrar, peer_dir, scenarios + scenario,
                                          registrar_port, extra, &why))
            << why;
    }
    void kamailio()
    {
        std::string why;
        ASSERT_EQ(0, sip_peers_start_kamailio(&registrar, peer_dir, data + "kamailio_registrar.cfg.in",
                                              registrar_port,
                                              { { "subscriber", db + "subscriber" },
                                                { "version", db + "version" } },
                                              &why))
            << why;
    }
    void start(const std::vector<std::string> &extra)
    {
        std::vector<std::string> argv = { voxua, "-s", "127.0.0.1:" + std::to_string(registrar_port),
                                          "-u", "1001", "-l", "1001", "-p", "pw1001", "--lport",
                                          std::to_string(sip_port) };
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_EQ(0, proc_start(&daemon, argv, root.path));
    }
    std::string peer_out() { return proc_output(&registrar); }
    /* sipp's verdict: 0 when every step of its scenario went as written. */
    void expect_scenario_passed()
    {
        EXPECT_EQ(0, proc_wait_exit(&registrar, PROC_WAIT_MS)) << peer_out() << out();
    }
    /* Real milliseconds until voxua's log holds text n times; -1 when it did not in time. */
    int64_t ms_until(const std::string &text, int times, int timeout_ms)
    {
        auto t0 = std::chrono::steady_clock::now();
        if (!app_wait_output(&daemon, text, timeout_ms, times))
            return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    }
};

/* Auth mode 1: the registrar challenges with qop=auth and checks the digest; it grants 4 s;
 * the refresh comes about 2 s later on the same Call-ID with the next CSeq, answering the kept
 * challenge again, and is accepted without a new challenge.  sipp holds the "not before half
 * the expiry": a REGISTER that comes during its pause of 1.5 s fails its call. */
TEST_F(RegisterProcess, SippChecksTheDigestAndTheRefresh)
{
    sipp("refresh_kept.xml");
    start({});
    ASSERT_EQ(0, proc_wait_output(&daemon, "register_expires=4 ")) << out();
    EXPECT_EQ(0, proc_wait_output(&daemon, "register_expires=3600 ")) << out();
    expect_scenario_passed();
    stop_cleanly();
}

/* Auth mode 0: the challenge is answered once and forgotten; the refresh comes without
 * credentials, is challenged again and answered. */
TEST_F(RegisterProcess, AuthModeZeroAnswersEveryChallengeAfresh)
{
    sipp("refresh_challenged.xml");
    start({ "--auth-mode", "0" });
    expect_scenario_passed();
    /* sipp ends on sending its last 200: voxua logs it a moment later. */
    EXPECT_TRUE(app_wait_output(&daemon, "register_expires=", PROC_WAIT_MS, 2)) << out();
    EXPECT_EQ(2, app_count_output(&daemon, "register_expires=")) << out();
    stop_cleanly();
}

/* kamailio counts nonces: with auth mode 1 every refresh answers the kept challenge with the
 * next count and passes without a new challenge; with 0 each refresh is challenged.  Its 200
 * has no Expires header, only the number's bindings, and ours gives the 4 s. */
TEST_F(RegisterProcess, KamailioAcceptsTheRefreshes)
{
    const struct {
        const char *mode;
        int         challenges;   /* in three registrations */
    } cases[] = { { "1", 1 }, { "0", 3 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        kamailio();
        start({ "-e", "4", "--auth-mode", c.mode });
        EXPECT_LT(0, ms_until("real_expires=4", 3, PROC_WAIT_MS)) << out() << peer_out();
        /* counted in the log up to the third registration: the next refresh may already be
         * under way, two seconds on, on a slow machine */
        std::string log = out();
        size_t third = 0;
        for (int i = 0; i < 3 && third != std::string::npos; i++)
            third = log.find("real_expires=4", i ? third + 1 : 0);
        ASSERT_NE(std::string::npos, third) << log;
        int challenges = 0;
        for (size_t at = log.find("sip_www_authen=0x"); at < third; at = log.find("sip_www_authen=0x", at + 1))
            challenges++;
        EXPECT_EQ(c.challenges, challenges) << log;
        EXPECT_EQ(0, app_count_output(&daemon, "register timedout")) << out();
        stop_cleanly();
        proc_stop(&registrar);
        registrar_port = sip_peers_free_port();
    }
}

/* What the handset hears once the account is registered, in each dialect: the account's
 * texts and, on each registration, the line's own as it leaves IDLE-ERROR (D0 "SVRD" with the
 * registered account's id, D1 "LOGIN", D2 the STATE of the move). */
TEST_F(RegisterProcess, HandsetHearsTheRegistrationInEachDialect)
{
    char ccp[UI_CCP_MAX];
    build_register_state(ccp, "LOGIN");
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> texts;
    } cases[] = {
        { {}, { "SVRD0", "SVRD0" } },
        { { "--mul-num", "--u2", "1002" },
          { "RSIP2", "RSIP3", "SVRD0", "SVRD2", "SVRD0", "SVRD3" } },
        { { "--newui" }, { "STATE CCP/1.0\nphone-state: IDLE\n\n\n", ccp } },
        { { "--oldui" }, { "LOGIN" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "short" : c.options[0]);
        sipp("registrar_ok.xml", {});
        ui.got.clear();
        ui.cursor = 0;
        start(c.options);
        ASSERT_TRUE(app_wait_output(&daemon, "register_expires=3600", PROC_WAIT_MS,
                                    c.options.empty() || c.options[0] != "--mul-num" ? 1 : 2))
            << out();
        auto heard_texts = [&] {
            std::vector<std::string> heard;
            for (const ui_datagram &d : ui.got)
                if (!d.data.empty() && d.data.back() == '\0')   /* not the link's greeting */
                    heard.push_back(d.text);
            return heard;
        };
        /* As many texts as expected, however late they come; then a moment for any extra. */
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROC_WAIT_MS);
        while (heard_texts().size() < c.texts.size() && std::chrono::steady_clock::now() < deadline)
            ui_peer_poll(&ui, 50);
        ui_peer_poll(&ui, 300);
        EXPECT_EQ(c.texts, heard_texts()) << ui_peer_dump(&ui);
        stop_cleanly();
        proc_stop(&registrar);
        registrar_port = sip_peers_free_port();
    }
}

TEST_F(RegisterProcess, ConflictTellsTheHandsetLogout)
{
    sipp("registrar_conflict.xml");
    start({});
    EXPECT_LE(0, ui_peer_wait(&ui, "LOGOUT", PROC_WAIT_MS)) << ui_peer_dump(&ui) << out();
    stop_cleanly();
}

/* Message waiting: the SUBSCRIBE waits for the registration, the notifier's 200 grants 4 s
 * and its NOTIFY reaches the stack; the refresh keeps the notifier's tag. */
TEST_F(RegisterProcess, MessageSummarySubscriptionWithANotifier)
{
    sipp("mwi_notifier.xml");
    start({ "--mwi", "1" });
    expect_scenario_passed();
    EXPECT_NE(std::string::npos, out().find("Voice-Message: 2/8"))
        << out();
    stop_cleanly();
}

}  // namespace
