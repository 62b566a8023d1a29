#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "testing/proc_harness.h"
#include "voicedsp/voicedsp.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* The log without the clock readings in front of each line. */
std::string log_lines(const char *path)
{
    std::istringstream in(read_file(devpath(path)));
    std::string line, out;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        out += (sp == std::string::npos ? line : line.substr(sp + 1)) + "\n";
    }
    return out;
}

bool has(const char *path, const std::string &text)
{
    return log_lines(path).find(text) != std::string::npos;
}

/* A device root with both DSP nodes, the loop on the fake clock and a fresh driver. */
class VoiceDsp : public ::testing::Test {
protected:
    test_dir dir;
    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        close(open(dir.sub("dev/vpdspctl").c_str(), O_CREAT | O_WRONLY, 0644));
        close(open(dir.sub("dev/vpdsp").c_str(), O_CREAT | O_WRONLY, 0644));
        ptime_fake_install();
        app_init(0, nullptr, 0, "vdtest");
        voicedsp_host_reset();
    }
    void TearDown() override
    {
        voicedsp_host_reset();
        app_init(0, nullptr, 0, "vdtest");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
    }
    static int req(int fd, int n, uint32_t v)
    {
        uint32_t w = v;
        return voicedsp_ioctl(fd, voicedsp_request(n), &w);
    }
    static bool readable(int fd)
    {
        struct pollfd p = { fd, POLLIN, 0 };
        return poll(&p, 1, 0) == 1;
    }
};

TEST_F(VoiceDsp, NodeMissingIsNoDevice)
{
    unlink(devpath("/dev/vpdspctl").c_str());
    EXPECT_EQ(-1, voicedsp_open("/dev/vpdspctl", O_RDWR | O_NONBLOCK));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(has("/var/vpdsp/ctl.log", "open /dev/vpdspctl -> error ENOENT"));
}

/* Each request is logged as the driver would take it; what it refuses is refused. */
TEST_F(VoiceDsp, ControlRequestsDecoded)
{
    int fd = voicedsp_open("/dev/vpdspctl", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, req(fd, 15, 3));
    EXPECT_EQ(0, req(fd, 1, 0x80000000u));
    EXPECT_EQ(0, req(fd, 1, 6));
    EXPECT_EQ(0, req(fd, 4, 9));
    EXPECT_EQ(0, req(fd, 10, 0x1fa));
    EXPECT_EQ(0, req(fd, 11, 7));
    EXPECT_EQ(0, req(fd, 83, 0x211));
    uint8_t block[8] = { 2, 0, 0x08, 0, 0x08, 0, 0, 0 };
    EXPECT_EQ(0, voicedsp_ioctl(fd, voicedsp_request(71), block));
    EXPECT_EQ(-1, req(fd, 9, 0x10028));          /* the channel is the voice node's */
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(-1, voicedsp_ioctl(fd, 0x5401, block));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(-1, req(fd, 3, 0x8100 + 13));      /* no such digit */
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ("open /dev/vpdspctl\nsetup 3\ntone stop\ntone 6\nafe 9\ncgc 0xfa codec\nvgc 7\n"
              "select pin 1 output\ngpio 3 = 1\nchannel 0x10028 on the control node -> error ENOTTY\n"
              "request 0x00005401 -> error ENOTTY\ndtmf 0x810d -> error EINVAL\n",
              log_lines("/var/vpdsp/ctl.log"));
    EXPECT_EQ(0, voicedsp_close(fd));
}

/* Switches from the FIFO: a request that fails, ENOSYS for the pin select, pin levels read
 * back; a line the stand-in does not know is noted and changes nothing. */
TEST_F(VoiceDsp, SwitchesThroughTheFifo)
{
    int fd = voicedsp_open("/dev/vpdspctl", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int fifo = open(devpath("/tmp/vpdsp.ctl").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    std::string lines = "fail 83 ENOSYS\nfail 4\npin 34 0\nbogus 1\n";
    ASSERT_EQ((ssize_t)lines.size(), write(fifo, lines.data(), lines.size()));
    close(fifo);
    ASSERT_EQ(0, app_run_until([] { return has("/var/vpdsp/ctl.log", "bogus 1"); }, 1000));

    EXPECT_EQ(-1, req(fd, 83, 0x220));
    EXPECT_EQ(ENOSYS, errno);
    EXPECT_EQ(-1, req(fd, 4, 0));
    EXPECT_EQ(EIO, errno);
    uint8_t block[8] = { 34, 0, 0xff, 0xff };
    EXPECT_EQ(0, voicedsp_ioctl(fd, voicedsp_request(82), block));
    EXPECT_EQ(0, block[2] | block[3] << 8);
    EXPECT_EQ(0, voicedsp_host_switch("pin 34 1"));
    EXPECT_EQ(0, voicedsp_ioctl(fd, voicedsp_request(82), block));
    EXPECT_EQ(1, block[2] | block[3] << 8);
    EXPECT_EQ(0, voicedsp_host_switch("clear"));
    EXPECT_EQ(0, req(fd, 4, 0));
    for (const char *bad : { "pin 34", "ef x", "raw 1ff", "dtmf-ms -1", "fail" })
        EXPECT_EQ(-1, voicedsp_host_switch(bad)) << bad;
    std::string log = log_lines("/var/vpdsp/ctl.log");
    EXPECT_NE(std::string::npos, log.find("switch \"bogus 1\" refused"));
    EXPECT_NE(std::string::npos, log.find("select pin 2 input -> error ENOSYS"));
    EXPECT_NE(std::string::npos, log.find("gpio read 34 -> 1"));
    voicedsp_close(fd);
}

/* A local digit is reported finished a set time later, on the program's clock; "e6 foreign"
 * and "ef" send theirs at once, and the ACP_EN monitor reports a change of the pin. */
TEST_F(VoiceDsp, MessagesOnTheControlNode)
{
    int fd = voicedsp_open("/dev/vpdspctl", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, req(fd, 3, 0x8205));             /* into the stream: no report */
    EXPECT_EQ(0, req(fd, 3, 0x8105));
    app_run_for(99);
    EXPECT_FALSE(readable(fd));
    app_run_for(1);
    uint8_t m[VOICEDSP_MSG_MAX];
    ASSERT_EQ((ssize_t)sizeof m, voicedsp_read(fd, m, sizeof m));
    EXPECT_EQ(VOICEDSP_MSG_DTMF_DONE, m[0]);
    EXPECT_EQ(0, m[1]);
    EXPECT_FALSE(readable(fd));

    EXPECT_EQ(0, voicedsp_host_switch("e6 foreign"));
    ASSERT_EQ((ssize_t)sizeof m, voicedsp_read(fd, m, sizeof m));
    EXPECT_EQ(VOICEDSP_MSG_FOREIGN, m[1]);

    EXPECT_EQ(0, req(fd, 16, 34));
    EXPECT_EQ(0, voicedsp_host_switch("pin 34 0"));
    ASSERT_EQ((ssize_t)sizeof m, voicedsp_read(fd, m, sizeof m));
    EXPECT_EQ(VOICEDSP_MSG_ACP_EN, m[0]);
    EXPECT_EQ(0, m[8] | m[9] << 8);
    EXPECT_EQ(0, voicedsp_host_switch("pin 34 0"));   /* no change, no message */
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(0, voicedsp_host_switch("ef 1"));
    ASSERT_EQ((ssize_t)sizeof m, voicedsp_read(fd, m, sizeof m));
    EXPECT_EQ(1, m[8]);

    EXPECT_EQ(0, voicedsp_host_switch("raw 42 07"));   /* a short message as it stands */
    EXPECT_EQ(2, voicedsp_read(fd, m, sizeof m));
    EXPECT_EQ(0x42, m[0]);
    EXPECT_EQ(0, voicedsp_host_switch("fail ctl-read"));
    EXPECT_EQ(-1, voicedsp_read(fd, m, sizeof m));
    EXPECT_EQ(EIO, errno);
    voicedsp_close(fd);
}

/* Frames played are logged and kept as a sound file that plays at any time. */
TEST_F(VoiceDsp, PlaybackFramesBecomeSound)
{
    int fd = voicedsp_open("/dev/vpdsp", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, req(fd, 9, 0x10028));
    uint8_t f[VOICEDSP_FRAME] = { 1, 0, 20, 7, 0x8c, 0 };
    const char name[] = "au:abc";
    for (size_t i = 0; i + 1 < sizeof name; i += 2) {             /* samples little-endian: the text read back */
        f[6 + i] = (uint8_t)name[i + 1];
        f[7 + i] = (uint8_t)name[i];
    }
    EXPECT_EQ((ssize_t)sizeof f, voicedsp_write(fd, f, sizeof f));
    EXPECT_EQ(-1, voicedsp_write(fd, f, 64));
    EXPECT_EQ(EINVAL, errno);
    f[0] = 0;
    EXPECT_EQ(-1, voicedsp_write(fd, f, sizeof f));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, voicedsp_host_switch("fail write"));
    f[0] = 1;
    EXPECT_EQ(-1, voicedsp_write(fd, f, sizeof f));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0, req(fd, 9, 0xff0000));
    EXPECT_EQ(0, voicedsp_close(fd));

    std::string log = log_lines("/var/vpdsp/voice.log");
    EXPECT_NE(std::string::npos, log.find("channel play\nframe seq 7 stamp 140 \"au:ab"));
    EXPECT_NE(std::string::npos, log.find("write 64 -> error EINVAL"));
    EXPECT_NE(std::string::npos, log.find("write 128 -> error EIO\nchannel stop\nclose\n"));
    std::string wav = read_file(devpath("/var/vpdsp/voice.wav"));
    ASSERT_EQ(44u + 40u, wav.size());
    EXPECT_EQ("RIFF", wav.substr(0, 4));
    EXPECT_EQ(40, (uint8_t)wav[40]);
    EXPECT_EQ('u', wav[44]);                       /* the first sample, low byte first */
}

/* In loopback the node offers microphone frames; the one written back is logged as an echo. */
TEST_F(VoiceDsp, LoopbackEchoAndReadFault)
{
    int fd = voicedsp_open("/dev/vpdsp", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, req(fd, 9, 0x80010028));
    uint8_t f[VOICEDSP_FRAME];
    EXPECT_EQ(-1, voicedsp_read(fd, f, sizeof f));
    EXPECT_EQ(EAGAIN, errno);
    ASSERT_EQ(0, app_run_until([&] { return readable(fd); }, 1000));
    ASSERT_EQ((ssize_t)sizeof f, voicedsp_read(fd, f, sizeof f));
    EXPECT_EQ(1, f[0]);
    EXPECT_EQ(20, f[2]);
    EXPECT_EQ((ssize_t)sizeof f, voicedsp_write(fd, f, sizeof f));
    EXPECT_TRUE(has("/var/vpdsp/voice.log", "echo seq 0 as read"));

    EXPECT_EQ(0, voicedsp_host_switch("fail read"));
    EXPECT_EQ(-1, voicedsp_read(fd, f, sizeof f));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0, req(fd, 9, 0xff0000));
    voicedsp_close(fd);
}

}  // namespace
