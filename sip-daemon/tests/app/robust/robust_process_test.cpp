/*
 * The running voxua under a stream of broken SIP: thousands of damaged datagrams (our own call
 * flows and the torture set, truncated, flipped, stretched, duplicated, mis-sized) at its SIP
 * port, an OPTIONS every batch that it must still answer, and at the end an ordinary call from
 * sipp that the handset answers and the caller hangs up.  The process must neither crash nor
 * stop answering, and must leave cleanly (exit 0, no sanitizer report) when stopped.
 * Damaged INVITEs that still read as calls ring the line: the handset declines each one, as a
 * user would, so the line is idle again for the real call.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app_fixture.h"
#include "mutate_fixture.h"
#include "robust_fixture.h"
#include "testing/sip_peers.h"

PROCESS_TESTS(RobustProcess);

namespace {

const std::string seeds = PHONE_SOURCE_DIR "/sip-daemon/tests/app/robust/data";
const std::string torture = PHONE_TESTDATA_DIR "/sip-torture";
const std::string caller = PHONE_SOURCE_DIR "/sip-daemon/tests/app/sipp/caller_hangs_up.xml";

constexpr int      DATAGRAMS = 12000;      /* well under a minute under the sanitizers */
/* Between two liveness pings: few enough bytes that voxua's receive buffer (the kernel's
 * default) holds them all, so none is dropped unread and the ping is not lost behind them. */
constexpr int      PING_EVERY = 20;
constexpr size_t   PING_BYTES = 96 * 1024;
constexpr unsigned SEED = 20261226;

/* voxua up and registered; the handset declines every call that rings (as "hu" does in
 * RINGING), so damaged INVITEs that still read as calls do not hold the line. */
struct RobustProcess : ::testing::Test {
    voxua_run r;
    size_t    declined_from = 0;
    int       declines = 0;

    std::string out() { return proc_output(&r.daemon); }
    void decline_rings()
    {
        ui_peer_poll(&r.ui, 0);
        for (; declined_from < r.ui.got.size(); declined_from++)
            if (r.ui.got[declined_from].text.rfind("rg", 0) == 0 && ui_peer_send(&r.ui, "hu") == 0)
                declines++;
    }
};

TEST_F(RobustProcess, BrokenDatagramsNeitherCrashNorSilenceIt)
{
    std::string why;
    ASSERT_EQ(0, voxua_run_start(&r, {}, &why)) << why;
    int port = r.port;
    sip_socket far;
    ASSERT_EQ(0, sip_socket_open(&far, port));
    sip_mutator m;
    m.rng.seed(SEED);
    m.voxua = "127.0.0.1:" + std::to_string(port);
    m.me = "127.0.0.1:" + std::to_string(far.port);
    ASSERT_GT(mutate_load(&m, seeds, torture), 40u);
    const sip_seed *options = nullptr;
    for (const sip_seed &s : m.seeds)
        if (s.name == "options.sip")
            options = &s;
    ASSERT_NE(nullptr, options);

    /* An OPTIONS it answers; it is sent again (a fresh one) should the first go astray. */
    auto alive = [&](const std::string &after) {
        for (int tries = 0; tries < 3; tries++) {
            std::string ping = mutate_fill(&m, *options);
            std::string call_id = ping.substr(ping.find("Call-ID: ") + 9);
            call_id = call_id.substr(0, call_id.find("\r\n"));
            sip_socket_send(&far, ping);
            if (sip_socket_answered(&far, call_id, 2000))
                return true;
        }
        ADD_FAILURE() << "no answer to an OPTIONS after " << after << "\n" << out();
        return false;
    };
    int pending = 0;
    size_t pending_bytes = 0;
    std::string last;
    auto push = [&](const std::string &d) {
        sip_socket_send(&far, d);
        last = d;
        if (++pending < PING_EVERY && (pending_bytes += d.size()) < PING_BYTES)
            return true;
        pending = 0;
        pending_bytes = 0;
        decline_rings();
        return alive("datagram " + std::to_string(m.serial) + ", the last one:\n" + last.substr(0, 2000));
    };

    /* Every seed once as it stands, then the damaged ones. */
    for (const sip_seed &s : m.seeds)
        ASSERT_TRUE(push(mutate_fill(&m, s)));
    for (int sent = 0; sent < DATAGRAMS; sent++)
        ASSERT_TRUE(push(mutate_next(&m)));
    for (int k = 0; k < MUT_COUNT; k++)
        EXPECT_GT(m.used[k], 0) << "damage " << k << " never applied";

    /* Settle: the last rings declined, nothing new arriving. */
    for (int quiet = 0; quiet < 5;) {
        size_t before = r.ui.got.size();
        ui_peer_poll(&r.ui, 100);
        decline_rings();
        quiet = r.ui.got.size() == before ? quiet + 1 : 0;
    }

    /* An ordinary call still goes through: ringing, answered, the caller's BYE. */
    r.ui.auto_answer = true;
    r.ui.auto_hangup = true;
    test_dir caller_dir;
    proc_harness call;
    int caller_port = sip_peers_free_port();
    ASSERT_EQ(0, sip_peers_start_sipp(&call, caller_dir, caller, caller_port,
                                      { "-m", "1", "-timeout", "60s", "127.0.0.1:" + std::to_string(port) },
                                      &why)) << why;
    int rc = -1;
    for (int waited = 0; waited < 60000 && rc < 0; waited += 20) {
        ui_peer_poll(&r.ui, 20);
        rc = proc_wait_exit(&call, 0);
    }
    if (rc < 0)
        proc_stop(&call, SIGKILL, 1000);
    EXPECT_EQ(0, rc) << proc_output(&call) << ui_peer_dump(&r.ui) << out();
    EXPECT_GE(r.ui.answers, 1) << ui_peer_dump(&r.ui);
    alive("the call");

    int taken = app_count_output(&r.daemon, "transport_recv():\033[m recv ");
    EXPECT_EQ(0, proc_stop(&r.daemon)) << out();   /* SIGTERM: an orderly exit */
    EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
    printf("voxua read %d datagrams; the handset declined %d rings\n", taken, declines);
}

}  // namespace
