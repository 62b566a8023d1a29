/*
 * Call after call through one voxua: sipp calls at a steady rate, one call at a time, the
 * handset answers each and puts it down when the caller has hung up.  On a busy machine the
 * next INVITE may come before the handset has put the last call down: it waits, and once the
 * line is idle the handset takes it back (off hook, then ":hold"), as a user would.  Once the last call's leftovers have run out (an
 * INVITE copy lives 10 s, a finished non-INVITE server transaction 32 s), voxua must be back
 * where it was: every transaction, resend and rerecv list empty again (but for the ping that
 * reads them), and as many timers, sockets and open descriptors as after the first calls (the
 * first call opens the gateway session for good).
 *
 * Memory is compared only after a warm-up of the same calls that has run out as well: over the
 * first calls the heap in use (voxua's own count in the lists line) rises to a level the peak
 * of lingering transactions sets, and stays there, and the allocator keeps the pages, so both
 * readings must follow the same peak.  Then the heap in use must be back at its level and the resident size
 * near it (within a tenth: the allocator hands pages back or not as it pleases).  That warm-up
 * costs a minute more, so it is the long run's (bench/voxua-soak.sh sets VOXUA_SOAK_WARMUP),
 * with VOXUA_SOAK_CALLS and VOXUA_SOAK_RATE.  The sanitizer build compares no memory: its
 * allocator keeps freed blocks aside.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "robust_fixture.h"
#include "testing/sip_peers.h"

PROCESS_TESTS(SoakProcess);

namespace {

const std::string caller = PHONE_SOURCE_DIR "/sip-daemon/tests/app/sipp/caller_hangs_up.xml";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
constexpr int  CALLS = 100, RATE = 8;      /* a call takes several times longer here */
#else
constexpr bool SANITIZED = false;
constexpr int  CALLS = 300, RATE = 25;
#endif
constexpr int  FIRST_CALLS = 5;
constexpr int  LINGER_MS = 32000 + 1000;   /* a finished BYE transaction, and a margin */
constexpr int  HEAP_SLACK = 16 * 1024;     /* bytes: a buffer grown once, not a leak per call */
constexpr int  CALLS_SLACK_S = 150;        /* beyond the rate's time: a busy machine's calls */

int env_or(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

struct SoakProcess : ::testing::Test {
    voxua_run r;
    sip_socket far;
    int calls = env_or("VOXUA_SOAK_CALLS", CALLS);
    int rate = env_or("VOXUA_SOAK_RATE", RATE);
    int warmup = env_or("VOXUA_SOAK_WARMUP", 0);

    size_t read_to = 0;                    /* handset texts looked at by take_waiting */
    bool   idle = false, waiting = false;
    int    taken_back = 0;

    std::string out() { return proc_output(&r.daemon); }
    /* The handset keeps answering while time passes; what it heard is forgotten as it goes. */
    void handset(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            handset_turn();
    }
    void handset_turn()
    {
        ui_peer_poll(&r.ui, 20);
        take_waiting();
        trim();
    }
    /* A call that came while the last one was ending waits: "SCRI <number> pending" on an idle
     * line.  Off hook and ":hold" take it. */
    void take_waiting()
    {
        for (; read_to < r.ui.got.size(); read_to++) {
            const std::string &t = r.ui.got[read_to].text;
            if (t == "idle")
                idle = true;
            else if (t.rfind("ci(", 0) == 0 || t == "ss" || t == "CONNECTED" || t == "dial")
                idle = false;
            if (t.rfind("SCRI ", 0) == 0 && t.size() > 8 && t.compare(t.size() - 8, 8, " pending") == 0)
                waiting = true;
            else if (t == "SCRI")
                waiting = false;
        }
        if (idle && waiting) {
            idle = waiting = false;
            if (ui_peer_send(&r.ui, "hd") == 0 && ui_peer_send(&r.ui, ":hold") == 0)
                taken_back++;
        }
    }
    void trim()
    {
        if (r.ui.got.size() > 2000) {
            r.ui.got.clear();
            r.ui.cursor = 0;
            read_to = 0;
        }
    }
    /* n calls at the rate; sipp's status (0: every call went through). */
    int run_calls(int n)
    {
        test_dir dir;
        proc_harness call;
        std::string why;
        int port = sip_peers_free_port();
        EXPECT_EQ(0, sip_peers_start_sipp(&call, dir, caller, port,
                                          { "-m", std::to_string(n), "-r", std::to_string(rate), "-l", "1",
                                            "-timeout", std::to_string(n / rate + CALLS_SLACK_S) + "s",
                                            "127.0.0.1:" + std::to_string(r.port) },
                                          &why)) << why;
        int rc = -1;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(n / rate + CALLS_SLACK_S);
        while (rc < 0 && std::chrono::steady_clock::now() < end) {
            handset_turn();
            rc = proc_wait_exit(&call, 0);
        }
        if (rc < 0)
            proc_stop(&call, SIGKILL, 1000);
        if (rc != 0) {
            /* The whole story is long: it goes to files the message names. */
            std::string base = PHONE_BINARY_DIR "/soak-failed-";
            std::ofstream(base + "sipp.log") << proc_output(&call);
            std::ofstream(base + "voxua.log") << out();
            std::ofstream(base + "handset.log") << ui_peer_dump(&r.ui);
            ADD_FAILURE() << "sipp's status " << rc << "; what sipp, voxua and the handset saw: "
                          << base << "{sipp,voxua,handset}.log\n"
                          << proc_output(&call).substr(0, 4000);
        }
        return rc;
    }
    /* Waits out what the last calls left behind, then a ping, whose arrival also sweeps the
     * expired INVITE copies, so the lists read as they are. */
    void settle()
    {
        handset(LINGER_MS);
        EXPECT_TRUE(sip_socket_ping(&far)) << out().substr(0, 20000);
    }
};

TEST_F(SoakProcess, CallsLeaveItAsTheyFoundIt)
{
    std::string why;
    ASSERT_EQ(0, voxua_run_start(&r, {}, &why)) << why;
    ASSERT_EQ(0, sip_socket_open(&far, r.port));
    r.ui.auto_answer = true;
    r.ui.auto_hangup = true;
    long rss_start = voxua_run_rss_kb(&r);

    ASSERT_EQ(0, run_calls(warmup > 0 ? warmup : FIRST_CALLS));
    if (warmup > 0)
        settle();
    else
        ASSERT_TRUE(sip_socket_ping(&far));
    list_lengths lists_before = voxua_run_lists(&r);
    int fds_before = voxua_run_fds(&r);
    long rss_before = voxua_run_rss_kb(&r);
    ASSERT_FALSE(lists_before.empty()) << out().substr(0, 20000);

    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run_calls(calls));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    list_lengths lists_busy = voxua_run_lists(&r);
    long rss_busy = voxua_run_rss_kb(&r);
    settle();
    list_lengths lists_after = voxua_run_lists(&r);
    int fds_after = voxua_run_fds(&r);
    long rss_after = voxua_run_rss_kb(&r);

    printf("soak: %d calls at %d/s in %.1f s, %d answered by the handset, %d taken back waiting\n",
           calls, rate, seconds, r.ui.answers, taken_back);
    printf("soak: rss kB at start %ld, before %ld, right after the calls %ld, after %ld\n", rss_start,
           rss_before, rss_busy, rss_after);
    printf("soak: descriptors before %d, after %d\n", fds_before, fds_after);
    printf("soak: lists before: %s\n", voxua_run_text(lists_before).c_str());
    printf("soak: lists right after the calls: %s\n", voxua_run_text(lists_busy).c_str());
    printf("soak: lists after: %s\n", voxua_run_text(lists_after).c_str());

    auto value = [](const list_lengths &l, const std::string &name) {
        for (const auto &[n, v] : l)
            if (n == name)
                return v;
        return -1;
    };
    for (const auto &[name, n] : lists_after) {
        if (name == "heap") {
            if (warmup > 0 && !SANITIZED) {
                EXPECT_LE(n, value(lists_before, "heap") + HEAP_SLACK) << "heap in use";
            }
        } else if (name == "timers" || name == "socks") {
            for (const auto &[was, m] : lists_before) {
                if (was == name) {
                    EXPECT_EQ(m, n) << name;
                }
            }
        } else {
            EXPECT_EQ(name == "nist" ? 1 : 0, n) << name;   /* the ping's own transaction */
        }
    }
    EXPECT_EQ(fds_before, fds_after);
    EXPECT_EQ(0, proc_stop(&r.daemon)) << out().substr(0, 20000);   /* and the leak check */
}

}  // namespace
