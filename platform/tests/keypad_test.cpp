#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "base/devpath.h"
#include "keypad/keypad.h"
#include "testing/proc_harness.h"

/* Keys written into the FIFO are read one byte each; once the writer has gone the keypad is
 * quiet, not at end of stream, so a loop watching it does not spin. */
TEST(KeypadHost, FifoReadsKeysAndStaysQuiet)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    int fd = keypad_open("/dev/kbd");
    ASSERT_GE(fd, 0);
    int w = open(devpath("/dev/kbd").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(2, write(w, "\x11\x91", 2));
    close(w);
    unsigned char key[2];
    ASSERT_EQ(1, read(fd, key, 1));
    ASSERT_EQ(1, read(fd, key + 1, 1));
    EXPECT_EQ(0x11, key[0]);
    EXPECT_EQ(0x91, key[1]);
    pollfd p{ fd, POLLIN, 0 };
    EXPECT_EQ(0, poll(&p, 1, 0));
    close(fd);
    int again = keypad_open("/dev/kbd");                 /* the FIFO is there: opened again */
    EXPECT_GE(again, 0);
    close(again);
}

TEST(KeypadHost, Faults)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    setenv("KEYPAD_FAULTS", "open", 1);
    EXPECT_EQ(-1, keypad_open("/dev/kbd"));
    EXPECT_EQ(ENOENT, errno);
    unsetenv("KEYPAD_FAULTS");
    std::ofstream(dir.sub("dev/kbd")) << "a file";
    EXPECT_EQ(-1, keypad_open("/dev/kbd"));
    EXPECT_EQ(ENODEV, errno);
}
