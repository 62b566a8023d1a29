#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <time.h>
#include <unistd.h>

#include "testing/proc_harness.h"

PROCESS_TESTS(SvcctlStandin);

static std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Waits (real time, with a deadline) until the file holds `lines` lines. */
static std::string wait_lines(const std::string &path, size_t lines)
{
    std::string text;
    for (int i = 0; i < PROC_WAIT_MS / 10; i++) {
        text = slurp(path);
        size_t n = 0;
        for (char ch : text)
            n += ch == '\n';
        if (n >= lines)
            break;
        struct timespec ts = { 0, 10 * 1000 * 1000 };
        nanosleep(&ts, nullptr);
    }
    return text;
}

/* Each write into the FIFO is one log line, escaped; a stop removes the FIFO and exits 0, after
 * which a writer's non-blocking open fails as it does with no controller. */
TEST(SvcctlStandin, LogsWhatItReadsAndStopsCleanly)
{
    test_dir dir;
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { SVCCTL_BIN }, dir.path));
    std::string fifo = dir.path + "/tmp/svcctl";
    ASSERT_EQ(0, proc_wait_path(&p, fifo, PROC_WAIT_MS)) << proc_output(&p);

    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(12, write(fd, "start reboot", 12));
    EXPECT_EQ("start reboot\n", wait_lines(fifo + ".log", 1));
    ASSERT_EQ(18, write(fd, "killall watchdog\n\x01", 18));
    close(fd);
    EXPECT_EQ("start reboot\nkillall watchdog\\n\\x01\n", wait_lines(fifo + ".log", 2));

    EXPECT_EQ(0, proc_stop(&p)) << proc_output(&p);
    EXPECT_EQ(-1, open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
}

/* Another FIFO and log, as for the supervisor's. */
TEST(SvcctlStandin, OtherFifo)
{
    test_dir dir;
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { SVCCTL_BIN, "--fifo", "/var/minderd", "--log", "/var/log/minderd" },
                            dir.path));
    ASSERT_EQ(0, proc_wait_path(&p, dir.path + "/var/minderd", PROC_WAIT_MS)) << proc_output(&p);
    int fd = open((dir.path + "/var/minderd").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(17, write(fd, "killall watchdog\n", 17));
    close(fd);
    EXPECT_EQ("killall watchdog\\n\n", wait_lines(dir.path + "/var/log/minderd", 1));
    EXPECT_EQ(0, proc_stop(&p));
}
