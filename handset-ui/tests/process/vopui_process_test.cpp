/*
 * The vopui program in a private device root, on the recording display server: start-up
 * failures end it with status 0; a started vopui answers a daemon's word at the sender's
 * socket, takes its dial prefix from the command line, logs its heap on SIGUSR1 and leaves
 * with 0 on SIGTERM.  Every wait is on output, a packet or a reply, with a generous deadline.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "testing/fake_display.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/proc_harness.h"
#include "testing/test_ports.h"

PROCESS_TESTS(VopuiProcess);

namespace {

/* A loopback UDP port nobody holds, and a socket holding it when keep is set. */
int free_udp_port(int *keep = nullptr)
{
    int port = test_free_port();
    if (keep) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a));
        *keep = s;
    }
    return port;
}

class VopuiProcess : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    proc_harness vopui;
    int          port = 0;

    void SetUp() override { dir.sub("tmp/"); dir.sub("etc/"); }
    void TearDown() override
    {
        if (vopui.pid > 0)
            proc_stop(&vopui);
    }
    void with_display() { ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0")); }
    void with_fifo() { ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600)); }
    void start(const std::vector<std::string> &args = {}, int udp_port = 0)
    {
        port = udp_port ? udp_port : free_udp_port();
        std::vector<std::string> argv{ VOPUI_BIN };
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(0, proc_start(&vopui, argv, dir.path,
                                { "DEVICE_PORTS=5005=" + std::to_string(port) }));
    }
};

TEST_F(VopuiProcess, StartUpFailuresExitZero)
{
    start();                                           /* no display server */
    EXPECT_EQ(0, proc_wait_exit(&vopui, 60000)) << proc_output(&vopui);
    EXPECT_NE(std::string::npos, proc_output(&vopui).find("FAILED"));

    with_display();
    start();                                           /* no FIFO */
    EXPECT_EQ(0, proc_wait_exit(&vopui, 60000)) << proc_output(&vopui);
    EXPECT_NE(std::string::npos, proc_output(&vopui).find("SYS ERROR"));

    with_fifo();
    int holder = -1;
    int taken = free_udp_port(&holder);
    start({}, taken);                                  /* the daemons' port is taken */
    EXPECT_EQ(0, proc_wait_exit(&vopui, 60000)) << proc_output(&vopui);
    close(holder);
}

TEST_F(VopuiProcess, AnswersTheSenderAndStopsWithZero)
{
    with_display();
    with_fifo();
    start({ "-p", "9", "--bogus" });
    ASSERT_EQ(0, proc_wait_output(&vopui, "Initiate pbx mode", 60000)) << proc_output(&vopui);
    EXPECT_NE(std::string::npos, proc_output(&vopui).find("vopui: prefix=\"9\""));
    EXPECT_NE(std::string::npos, proc_output(&vopui).find("invalid parameter: --bogus"));
    /* the wallpaper and the waiting screen, then the first state is loaded: panel locked */
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1, 60000));
    ASSERT_EQ(0, fake_display_wait_packets(&disp, 0, 3, 60000));
    const std::string waiting =
        "disp\n<MWaiting for\n<MSystem Availability...\n\nnotify\n<MSetup Menu: Press FCN 4\n";
    std::vector<std::string> first = fake_display_texts(&disp, 0);
    first.resize(3);
    EXPECT_EQ((std::vector<std::string>{ "W0000", "T00" + std::to_string(waiting.size()) + waiting,
                                         "o0004lock" }),
              first);

    int me = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", (dir.path + "/tmp/voxua.sock").c_str());
    ASSERT_EQ(0, bind(me, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    snprintf(to.sun_path, sizeof to.sun_path, "%s", (dir.path + "/tmp/.vopui").c_str());
    const char word[] = "[CALL_END]";
    ASSERT_EQ((ssize_t)sizeof word,
              sendto(me, word, sizeof word, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    pollfd p{ me, POLLIN, 0 };
    ASSERT_EQ(1, poll(&p, 1, 60000));
    char buf[64];
    ssize_t n = recv(me, buf, sizeof buf, 0);
    EXPECT_EQ("hu\n", std::string(buf, n > 0 ? (size_t)n : 0));
    close(me);

    kill(vopui.pid, SIGHUP);                           /* changes nothing */
    kill(vopui.pid, SIGUSR1);
    ASSERT_EQ(0, proc_wait_output(&vopui, "heap in use: ", 60000)) << proc_output(&vopui);
    EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
}

/* voxua's line UI at vopui's socket, registered with a sipp registrar: the "SVRD" voxua sends
 * when the registration is granted reaches vopui, which records it in the store. */
TEST_F(VopuiProcess, VoxuaRegisteredIsRecordedInTheStore)
{
    with_display();
    with_fifo();
    std::ofstream(dir.sub("etc/hosts")) << "127.0.0.1 localhost\n";
    std::ofstream(dir.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
    mgw_peer gateway;
    ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
    start();
    ASSERT_EQ(0, proc_wait_output(&vopui, "Initiate pbx mode", 60000)) << proc_output(&vopui);

    test_dir     sipp_dir;
    proc_harness registrar, voxua;
    int          reg_port = sip_peers_free_port();
    std::string  why;
    ASSERT_EQ(0, sip_peers_start_sipp(&registrar, sipp_dir, REGISTRAR_OK, reg_port,
                                      { "-m", "1", "-timeout", "60s" }, &why)) << why;
    /* voxua looks for the handset's socket once, at its start */
    ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
    ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(reg_port),
                                      "-u", "1001", "--noalive", "--lport",
                                      std::to_string(sip_peers_free_port()), "--ui", "/tmp/.vopui" },
                            dir.path));
    ASSERT_EQ(0, proc_wait_output(&vopui, "SVRD", 60000))
        << proc_output(&vopui) << proc_output(&voxua);
    /* the word is handled before the next one is read: the store is saved by then */
    std::string store;
    for (int i = 0; i < 600 && store.find("GK_REG=REGISTERED") == std::string::npos; i++) {
        std::ifstream f(dir.path + "/etc/syscfg.conf");
        std::stringstream ss;
        ss << f.rdbuf();
        store = ss.str();
        if (store.find("GK_REG=REGISTERED") == std::string::npos)
            usleep(100000);
    }
    EXPECT_NE(std::string::npos, store.find("GK_REG=REGISTERED")) << store;
    EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
    EXPECT_EQ(0, proc_stop(&voxua)) << proc_output(&voxua);
    proc_stop(&registrar);
    mgw_peer_stop(&gateway);
}

}  // namespace
