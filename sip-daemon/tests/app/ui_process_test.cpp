/* A handset peer talking to the real voxua over a line's UI socket, in the three dialects,
 * and voxua's console line on a pseudo-terminal.  No registrar answers here, so the line stays
 * unregistered: the texts used are those of going off hook without a server and of the
 * hardware report, which moves the line to HW-FAIL and back to IDLE. */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app_fixture.h"
#include "common/voxua_rig.h"
#include "testing/mgw_peer.h"
#include "testing/ui_peer.h"

PROCESS_TESTS(UiProcess);
PROCESS_TESTS(UiConsoleProcess);

namespace {

const std::string &voxua = VoxuaRig::voxua;      /* the console test runs it by hand */
const std::string ccp_idle = "STATE CCP/1.0\nphone-state: IDLE\n\n\n";
const std::string ccp_hw_fail = "STATE CCP/1.0\nphone-state: UNKNOWN\n\n\n";

/* The gateway is the stand-in, the UI socket of line 1 is the test's own peer. */
struct UiProcess : VoxuaRig {
    ui_peer &peer = ui;

    void start(const std::vector<std::string> &extra)
    {
        /* A registrar port nobody listens on (not 5070: a phone run by hand may have its
         * registrar there), so the registration fails the same way every time. */
        std::string registrar = "127.0.0.1:" + std::to_string(app_free_udp_port());
        std::vector<std::string> argv = { "-s", registrar, "-u", "1001", "--lport", std::to_string(sip_port) };
        argv.insert(argv.end(), extra.begin(), extra.end());
        launch(argv);
    }
    /* Sends a text and waits until voxua has taken it. */
    void say(const std::string &text)
    {
        int before = app_count_output(&daemon, "receive ui: ");
        ASSERT_EQ(0, ui_peer_send(&peer, text));
        ASSERT_TRUE(app_wait_output(&daemon, "receive ui: ", PROC_WAIT_MS, before + 1)) << out();
    }
};

TEST_F(UiProcess, ShortDialect)
{
    start({});
    ASSERT_EQ(0, ui_peer_wait(&peer, "RSIP", PROC_WAIT_MS)) << ui_peer_dump(&peer);
    EXPECT_EQ("RSIP", peer.got[0].data);                  /* the greeting has no NUL */
    say("HWF");
    say("hd");                                            /* HW-FAIL: "hd" as in IDLE-ERROR */
    EXPECT_GE(ui_peer_wait(&peer, "idle", PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    EXPECT_GE(ui_peer_wait(&peer, "bz", PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    say("hu");                                            /* DIAL-ERROR back to IDLE-ERROR */
    EXPECT_GE(ui_peer_wait(&peer, "ss", PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    EXPECT_GE(ui_peer_wait(&peer, "LED:OFF", PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    say("HWF");
    say("HWO");                                           /* HW-FAIL leads back to IDLE */
    say("hd");
    EXPECT_GE(ui_peer_wait(&peer, "dial", PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    EXPECT_GE(ui_peer_wait(&peer, "dl", PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    for (const auto &d : peer.got)                        /* the short set reports no states */
        EXPECT_EQ(std::string::npos, d.data.find("STATE")) << ui_peer_dump(&peer);
    stop_cleanly();
}

TEST_F(UiProcess, OlderDialectHasNoGreeting)
{
    start({ "--oldui" });
    say("HWF");                                           /* the link is up; nothing came first */
    ui_peer_poll(&peer, 50);
    EXPECT_TRUE(peer.got.empty()) << ui_peer_dump(&peer);
    stop_cleanly();
}

TEST_F(UiProcess, CcpDialectReportsEveryMove)
{
    start({ "--newui" });
    ASSERT_EQ(0, ui_peer_wait_prefix(&peer, "STATE CCP/1.0\n", PROC_WAIT_MS)) << ui_peer_dump(&peer);
    EXPECT_EQ("STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n", peer.got[0].data);
    ASSERT_EQ(0, ui_peer_send(&peer, "HWF"));
    EXPECT_GE(ui_peer_wait(&peer, ccp_hw_fail, PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    EXPECT_EQ(ccp_hw_fail + '\0', peer.got.back().data);  /* an ordinary text ends in its NUL */
    ASSERT_EQ(0, ui_peer_send(&peer, "HWO"));
    EXPECT_GE(ui_peer_wait(&peer, ccp_idle, PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    ASSERT_EQ(0, ui_peer_send(&peer, "hd"));              /* IDLE to DIAL, nothing else said */
    EXPECT_GE(ui_peer_wait(&peer, "STATE CCP/1.0\nphone-state: DIAL\n\n\n", PROC_WAIT_MS), 0)
        << ui_peer_dump(&peer);
    say(":conf");                                         /* no row in DIAL: no STATE for it */
    ui_peer_poll(&peer, 50);
    EXPECT_EQ(4u, peer.got.size()) << ui_peer_dump(&peer);
    stop_cleanly();
}

/* In mode 2 the CCP line starts in START-IN-PROGRESS, whose hardware row leads to HW-FAIL. */
TEST_F(UiProcess, CcpDialectInModeTwo)
{
    start({ "--newui", "--mode", "2" });
    ASSERT_EQ(0, ui_peer_wait_prefix(&peer, "STATE", PROC_WAIT_MS)) << ui_peer_dump(&peer);
    ASSERT_EQ(0, ui_peer_send(&peer, "HWF"));
    EXPECT_GE(ui_peer_wait(&peer, ccp_hw_fail, PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    ASSERT_EQ(0, ui_peer_send(&peer, "HWO"));             /* mode 2 keeps HW-FAIL's rows */
    EXPECT_GE(ui_peer_wait(&peer, ccp_idle, PROC_WAIT_MS), 0) << ui_peer_dump(&peer);
    stop_cleanly();
}

TEST_F(UiProcess, OtherSendersAreNotHeard)
{
    start({ "--newui" });
    ASSERT_EQ(0, ui_peer_wait_prefix(&peer, "STATE", PROC_WAIT_MS));
    ui_peer stranger;
    ASSERT_EQ(0, ui_peer_bind_unix(&stranger, root.path + "/tmp/.stranger"));
    ui_peer_target_unix(&stranger, root.path + "/tmp/.vopui_cli0");
    ASSERT_EQ(0, ui_peer_send(&stranger, "HWF"));
    EXPECT_TRUE(app_wait_output(&daemon, "not the UI of line 1", PROC_WAIT_MS)) << out();
    say(":conf");                                         /* no row in IDLE-ERROR */
    EXPECT_EQ(std::string::npos, out().find("receive ui: HWF")) << out();
    ui_peer_poll(&peer, 50);
    EXPECT_EQ(1u, peer.got.size()) << ui_peer_dump(&peer);   /* no STATE came of it */
    stop_cleanly();
}

/* voxua's console line: texts typed on standard input, answers printed in cyan.  The
 * pseudo-terminal turns each line break of the output into "\r\n". */
TEST(UiConsoleProcess, TypedTextsAndPrintedAnswers)
{
    test_dir root;
    app_device_files(root);
    std::string log = root.path + "/voxua.log";
    std::string port = std::to_string(app_free_udp_port());
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        setenv("DEVICE_ROOT", root.path.c_str(), 1);
        execl(voxua.c_str(), voxua.c_str(), "--no-ui", "--mg", "/tmp/mg0", "--newui", "-s",
              "127.0.0.1:5070", "-u", "1001", "--lport", port.c_str(), (char *)nullptr);
        _exit(127);
    }
    std::string shown;
    auto read_until = [&](const std::string &want, int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (shown.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ master, POLLIN, 0 };
            if (poll(&p, 1, 50) == 1) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                shown.append(buf, (size_t)n);
            }
        }
        return shown.find(want) != std::string::npos;
    };
    /* No greeting on the console; the first answer is the move to HW-FAIL. */
    ASSERT_EQ(4, write(master, "HWF\n", 4));
    EXPECT_TRUE(read_until("\033[1;36mSTATE CCP/1.0\r\nphone-state: UNKNOWN\r\n\r\n\r\n\r\n\033[m", PROC_WAIT_MS))
        << shown;
    EXPECT_EQ(std::string::npos, shown.find("START-IN-PROGRESS")) << shown;
    ASSERT_EQ(4, write(master, "HWO\n", 4));
    EXPECT_TRUE(read_until("phone-state: IDLE\r\n", PROC_WAIT_MS)) << shown;

    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < PROC_WAIT_MS / 10 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
