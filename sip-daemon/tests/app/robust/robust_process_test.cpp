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

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app_fixture.h"
#include "mutate_fixture.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

namespace {

const std::string voxua = PHONE_BINARY_DIR "/sip-daemon/voxua";
const std::string mgw = PHONE_BINARY_DIR "/platform/mgw";
const std::string seeds = PHONE_SOURCE_DIR "/sip-daemon/tests/app/robust/data";
const std::string torture = PHONE_TESTDATA_DIR "/sip-torture";
const std::string registrar_ok = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/registrar_ok.xml";
const std::string caller = PHONE_SOURCE_DIR "/sip-daemon/tests/app/sipp/caller_hangs_up.xml";

constexpr int      DATAGRAMS = 6000;       /* about 20 s under the sanitizers */
/* Between two liveness pings: few enough bytes that voxua's receive buffer (the kernel's
 * default) holds them all, so none is dropped unread and the ping is not lost behind them. */
constexpr int      PING_EVERY = 20;
constexpr size_t   PING_BYTES = 96 * 1024;
constexpr unsigned SEED = 20261226;

/* The test's own SIP end: sends the datagrams and reads whatever voxua answers. */
struct sip_socket {
    int         fd = -1;
    int         port = 0;
    sockaddr_in to{};
    ~sip_socket()
    {
        if (fd >= 0)
            close(fd);
    }
    int open(int voxua_port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) < 0 || getsockname(fd, (sockaddr *)&a, &len) < 0)
            return -1;
        port = ntohs(a.sin_port);
        int big = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)voxua_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return 0;
    }
    void send(const std::string &d) { (void)!sendto(fd, d.data(), d.size(), 0, (sockaddr *)&to, sizeof to); }
    /* Reads answers for up to ms; true as soon as one carries `call_id`. */
    bool answered(const std::string &call_id, int ms)
    {
        static char buf[65536];
        for (int waited = 0; waited <= ms; waited += 10) {
            pollfd p = { fd, POLLIN, 0 };
            while (poll(&p, 1, waited ? 10 : 0) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                std::string got(buf, (size_t)n);
                if (got.rfind("SIP/2.0 ", 0) == 0 && got.find(call_id) != std::string::npos)
                    return true;
            }
        }
        return false;
    }
};

struct RobustProcess : ::testing::Test {
    test_dir     root, registrar_dir, caller_dir;
    mgw_peer     gateway;
    proc_harness daemon, registrar, call;
    ui_peer      ui;
    size_t       declined_from = 0;
    int          declines = 0;

    void SetUp() override
    {
        app_device_files(root);
        ASSERT_EQ(0, mgw_peer_start(&gateway, mgw, root.path, 1)) << proc_output(&gateway.proc);
        ASSERT_EQ(0, ui_peer_bind_unix(&ui, root.path + "/tmp/.vopui0"));
    }
    void TearDown() override
    {
        for (proc_harness *p : { &daemon, &registrar, &call })
            if (p->pid > 0)
                proc_stop(p, SIGKILL, 1000);
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
    }
    std::string out() { return proc_output(&daemon); }
    /* The handset puts every ringing call down ("hu" declines it with 486). */
    void decline_rings()
    {
        ui_peer_poll(&ui, 0);
        for (; declined_from < ui.got.size(); declined_from++)
            if (ui.got[declined_from].text.rfind("rg", 0) == 0 && ui_peer_send(&ui, "hu") == 0)
                declines++;
    }
};

TEST_F(RobustProcess, BrokenDatagramsNeitherCrashNorSilenceIt)
{
    std::string why;
    int registrar_port = sip_peers_free_port();
    ASSERT_EQ(0, sip_peers_start_sipp(&registrar, registrar_dir, registrar_ok, registrar_port, {}, &why)) << why;
    int port = app_free_udp_port();
    ASSERT_EQ(0, proc_start(&daemon, { voxua, "-s", "127.0.0.1:" + std::to_string(registrar_port), "-u",
                                       "1001", "--noalive", "--lport", std::to_string(port) },
                            root.path));
    ASSERT_EQ(0, proc_wait_path(&daemon, root.path + "/tmp/.vopui_cli0", 5000)) << out();
    ui_peer_target_unix(&ui, root.path + "/tmp/.vopui_cli0");
    ASSERT_GE(ui_peer_wait(&ui, "SVRD0", 5000), 0) << ui_peer_dump(&ui) << out();   /* registered */

    sip_socket far;
    ASSERT_EQ(0, far.open(port));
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
            far.send(ping);
            if (far.answered(call_id, 2000))
                return true;
        }
        ADD_FAILURE() << "no answer to an OPTIONS after " << after << "\n" << out();
        return false;
    };
    int pending = 0;
    size_t pending_bytes = 0;
    std::string last;
    auto push = [&](const std::string &d) {
        far.send(d);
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
        size_t before = ui.got.size();
        ui_peer_poll(&ui, 100);
        decline_rings();
        quiet = ui.got.size() == before ? quiet + 1 : 0;
    }

    /* An ordinary call still goes through: ringing, answered, the caller's BYE. */
    ui.auto_answer = true;
    ui.auto_hangup = true;
    int caller_port = sip_peers_free_port();
    ASSERT_EQ(0, sip_peers_start_sipp(&call, caller_dir, caller, caller_port,
                                      { "-m", "1", "-timeout", "20s", "127.0.0.1:" + std::to_string(port) },
                                      &why)) << why;
    int rc = -1;
    for (int waited = 0; waited < 20000 && rc < 0; waited += 20) {
        ui_peer_poll(&ui, 20);
        rc = proc_wait_exit(&call, 0);
    }
    EXPECT_EQ(0, rc) << proc_output(&call) << ui_peer_dump(&ui) << out();
    EXPECT_GE(ui.answers, 1) << ui_peer_dump(&ui);
    alive("the call");

    int taken = app_count_output(&daemon, "transport_recv():\033[m recv ");
    EXPECT_EQ(0, proc_stop(&daemon)) << out();   /* SIGTERM: an orderly exit */
    EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
    printf("voxua read %d datagrams; the handset declined %d rings\n", taken, declines);
}

}  // namespace
