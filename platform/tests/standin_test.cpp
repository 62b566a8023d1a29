#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/devpath.h"
#include "standin/standin.h"
#include "testing/proc_harness.h"

namespace {

/* The switches every stand-in shares: what fails, with which errno, and clearing. */
TEST(StandinFaults, SwitchLines)
{
    standin_faults f;
    struct {
        const char *line;
        int         rc;
        const char *what;
        int         err;
    } cases[] = {
        { "fail 83 ENOSYS", 1, "83", ENOSYS },
        { "fail pin 19", 1, "pin 19", EIO },
        { "fail pin 26 EBUSY", 1, "pin 26", EBUSY },
        { "fail ENOSYS", 1, "ENOSYS", EIO },       /* a lone word is the call's name */
        { "fail", -1, "", 0 },
        { "pin 34 0", 0, "pin 34", 0 },           /* another switch: not ours */
    };
    // All cases share one table, so faults set by earlier rows are still there for the clear
    // checks below.
    for (const auto &c : cases) {
        EXPECT_EQ(c.rc, standin_fault_switch(&f, standin_words(c.line))) << c.line;
        EXPECT_EQ(c.err, standin_fault(&f, c.what)) << c.line;
    }
    EXPECT_EQ(1, standin_fault_switch(&f, standin_words("clear pin 19")));
    EXPECT_EQ(0, standin_fault(&f, "pin 19"));
    EXPECT_EQ(ENOSYS, standin_fault(&f, "83"));
    EXPECT_EQ(1, standin_fault_switch(&f, standin_words("clear")));
    EXPECT_TRUE(f.fail.empty());
    EXPECT_EQ("EIO", standin_errno_name(EIO));
    // An errno without a name here comes back as E and its number.
    EXPECT_EQ("E" + std::to_string(ERANGE), standin_errno_name(ERANGE));
}

// The callback gets only the line, so what it saw is kept outside the test and cleared before use.
std::vector<std::string> applied;
int apply_line(const std::string &line)
{
    applied.push_back(line);
    return line == "bad" ? -1 : 0;
}

/* Lines are applied whole, in pieces as a FIFO delivers them; a refused one is noted. */
TEST(StandinFifo, FeedWholeLines)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    applied.clear();
    standin_fifo f{ "/tmp/x.ctl", "/var/x/log", apply_line, -1, "", "" };
    EXPECT_EQ(0, standin_fifo_feed(&f, "one\n  \ntw"));
    // The held "tw" joins "o" to make "two"; the refusal of "bad" makes the whole feed return -1.
    EXPECT_EQ(-1, standin_fifo_feed(&f, "o\nbad\n"));
    EXPECT_EQ(0, standin_fifo_feed(&f, std::string(600, 'z')));   /* too long: dropped */
    // The dropped text must not end up in front of this line.
    EXPECT_EQ(0, standin_fifo_feed(&f, "three\n"));
    EXPECT_EQ((std::vector<std::string>{ "one", "two", "bad", "three" }), applied);
    std::ifstream in(devpath("/var/x/log"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(std::string::npos, ss.str().find("switch \"bad\" refused"));
    EXPECT_NE(std::string::npos, ss.str().find("bytes dropped"));
    unsetenv("DEVICE_ROOT");
}

}  // namespace
