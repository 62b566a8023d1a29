/*
 * Drives the codec calls against a device root in a temporary folder, with a fake clock installed.
 * Each test opens /dev/audio, makes requests or writes, and checks return values with errno; two
 * of them also compare the log the codec keeps under the same root. codec_host_switch makes chosen
 * calls fail from outside the program.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "base/ptime.h"
#include "codec/codec.h"
#include "evloop/evloop.h"
#include "testing/proc_harness.h"

namespace {

// Drops each line's first word, which the expected texts leave out: "7 tone stop" would become
// "tone stop". A line without a space is kept whole.
std::string log_lines(const char *path)
{
    std::ifstream in(devpath(path));
    std::string line, out;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        out += (sp == std::string::npos ? line : line.substr(sp + 1)) + "\n";
    }
    return out;
}

class Codec : public ::testing::Test {
protected:
    test_dir dir;
    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        // An empty file stands for the device node; without it codec_open fails with ENOENT.
        close(open(dir.sub("dev/audio").c_str(), O_CREAT | O_WRONLY, 0644));
        ptime_fake_install();
        app_init(0, nullptr, 0, "codectest");
        codec_host_reset();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, so the codec is reset while the fake clock and DEVICE_ROOT are
        // still in place.
        codec_host_reset();
        app_init(0, nullptr, 0, "codectest");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
    }
    static bool writable(int fd)
    {
        // The zero timeout makes this a look that never waits, so it can serve as a condition for
        // app_run_until.
        struct pollfd p = { fd, POLLOUT, 0 };
        return poll(&p, 1, 0) == 1;
    }
};

TEST_F(Codec, MissingNodeAndOneUser)
{
    int fd = codec_open("/dev/audio", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, codec_open("/dev/audio", O_WRONLY));
    EXPECT_EQ(EBUSY, errno);
    // Closed before the node is removed, so that the next failure can only come from the missing
    // node and not from the earlier user.
    EXPECT_EQ(0, codec_close(fd));
    unlink(devpath("/dev/audio").c_str());
    EXPECT_EQ(-1, codec_open("/dev/audio", O_WRONLY));
    EXPECT_EQ(ENOENT, errno);
}

/* The requests as the codec takes them: values by value, the output switch by pointer. */
TEST_F(Codec, RequestsDecoded)
{
    int fd = codec_open("/dev/audio", O_WRONLY);
    ASSERT_GE(fd, 0);
    int out = 5;
    EXPECT_EQ(0, codec_ioctl(fd, 117, 4));
    EXPECT_EQ(0, codec_ioctl(fd, 110, 3));
    EXPECT_EQ(0, codec_ioctl(fd, 111, 0));
    // The log below shows the value 11 as "dtmf 0" and the value 0 as "dtmf off", so digit 0 and
    // silence stay distinct.
    EXPECT_EQ(0, codec_ioctl(fd, 14134, 11));
    EXPECT_EQ(0, codec_ioctl(fd, 14134, 0));
    EXPECT_EQ(0, codec_ioctl(fd, 14129, 1));
    EXPECT_EQ(0, codec_ioctl(fd, 14121, 1));
    EXPECT_EQ(0, codec_ioctl(fd, 14130, 1));
    // The log must say "output 5", the number behind the pointer.
    EXPECT_EQ(0, codec_ioctl(fd, 24332, (uintptr_t)&out));
    EXPECT_EQ(-1, codec_ioctl(fd, 117, 9));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, codec_ioctl(fd, 99, 0));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(0, codec_host_switch("fail 110"));
    EXPECT_EQ(-1, codec_ioctl(fd, 110, 3));
    EXPECT_EQ(EIO, errno);
    // A request name is not a switch command: it is refused, and the refusal is logged.
    EXPECT_EQ(-1, codec_host_switch("tone 3"));
    codec_close(fd);
    // Comparing the whole log also catches extra or reordered entries; the close comes first
    // because its line is expected at the end.
    EXPECT_EQ("open /dev/audio\ntone mode 4\ntone 3\ntone stop\ndtmf 0\ndtmf off\nmute 1\n"
              "dtmf enable 1\nfm 1\noutput 5\ntone mode 9 -> error EINVAL\n"
              "request 99 -> error ENOTTY\ntone 3 -> error EIO\nswitch \"tone 3\" refused\nclose\n",
              log_lines("/var/audio/log"));
}

/* The codec takes sound at its own pace: once full, the descriptor is writable again only
 * after the codec has drained some on the program's clock. */
TEST_F(Codec, WritesTakenAtThePace)
{
    int fd = codec_open("/dev/audio", O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> sound(160, 'x');
    // A distinct first byte shows that the log quotes a block from its beginning.
    sound[0] = 'a';
    int taken = 0;
    while (codec_write(fd, sound.data(), sound.size()) > 0)
        ASSERT_LT(++taken, 1000);
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_GT(taken, 0);
    EXPECT_FALSE(writable(fd));
    ASSERT_EQ(0, app_run_until([&] { return writable(fd); }, 60000));
    EXPECT_GT(codec_write(fd, sound.data(), sound.size()), 0);
    std::string log = log_lines("/var/audio/log");
    EXPECT_NE(std::string::npos, log.find("write 160 \"axxxxxxxxxxxxxxx\"\n"));
    EXPECT_NE(std::string::npos, log.find("write 160 -> error EAGAIN\n"));

    EXPECT_EQ(0, codec_host_switch("fail write"));
    EXPECT_EQ(-1, codec_write(fd, sound.data(), sound.size()));
    // EIO rather than EAGAIN tells the switched failure from a full codec.
    EXPECT_EQ(EIO, errno);
    codec_close(fd);
}

}  // namespace
