#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"
#include "flash/flash.h"
#include "testing/proc_harness.h"

static std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* An erase loop of 4096-byte blocks against a partition that is not a multiple of the block:
 * the last write is cut, the next fails at the end, and the file keeps its size. */
TEST(FlashHost, WritesStopAtTheEnd)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    ASSERT_EQ(0, flash_host_make("/dev/fla5", 10000, 0xA5));
    int fd = flash_open("/dev/fla5", O_WRONLY | O_TRUNC | O_APPEND);
    ASSERT_GE(fd, 0);
    static const char zeros[4096] = {};
    EXPECT_EQ(4096, flash_write(fd, zeros, sizeof zeros));
    EXPECT_EQ(4096, flash_write(fd, zeros, sizeof zeros));
    EXPECT_EQ(10000 - 8192, flash_write(fd, zeros, sizeof zeros));
    EXPECT_EQ(-1, flash_write(fd, zeros, sizeof zeros));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(0, flash_close(fd));

    std::string data = slurp(devpath("/dev/fla5"));
    EXPECT_EQ(10000u, data.size());
    EXPECT_EQ(std::string(10000, '\0'), data);
    EXPECT_EQ("open /dev/fla5 size 10000\nclose /dev/fla5 wrote 10000\n",
              slurp(devpath("/var/flash/trace")));
}

/* A missing partition cannot be opened, and trying does not make one. */
TEST(FlashHost, MissingPartition)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    EXPECT_EQ(-1, flash_open("/dev/fla6", O_WRONLY | O_CREAT));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_NE(0, access(devpath("/dev/fla6").c_str(), F_OK));
    mkdir(devpath("/dev/fla7").c_str(), 0755);               /* not a partition either */
    EXPECT_EQ(-1, flash_open("/dev/fla7", O_WRONLY));
    EXPECT_EQ("open /dev/fla6 -> error\nopen /dev/fla7 -> error\n",
              slurp(devpath("/var/flash/trace")));
}

/* The shared erase: the partitions before a missing one are zeroed to their end, the one after
 * it untouched, and the caller learns which one failed. */
TEST(FlashHost, EraseStopsAtAMissingPartition)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    ASSERT_EQ(0, flash_host_make("/dev/fla5", 5000, 0xA5));
    ASSERT_EQ(0, flash_host_make("/dev/fla7", 300, 0x5A));
    const char *parts[] = { "/dev/fla5", "/dev/fla6", "/dev/fla7" };
    size_t failed = 99;
    EXPECT_EQ(-1, flash_erase(parts, 3, &failed));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(1u, failed);
    EXPECT_EQ(std::string(5000, '\0'), slurp(devpath("/dev/fla5")));
    EXPECT_EQ(std::string(300, '\x5a'), slurp(devpath("/dev/fla7")));

    ASSERT_EQ(0, flash_host_make("/dev/fla6", 4096, 0x11));
    EXPECT_EQ(0, flash_erase(parts, 3, nullptr));
    EXPECT_EQ(std::string(4096, '\0'), slurp(devpath("/dev/fla6")));
    EXPECT_EQ(std::string(300, '\0'), slurp(devpath("/dev/fla7")));
    unsetenv("DEVICE_ROOT");
}
