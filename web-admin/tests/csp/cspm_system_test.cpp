/*
 * The "tools" and "system" page modules on the device's stand-ins: the service controller's
 * and the supervisor's FIFOs (platform/svcctl, which logs each read), the flash partitions
 * (platform/flash, files of fixed size) and programs run to their end.
 */
#include "csp_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ptime.h"
#include "csp/csp_module.h"
#include "flash/flash.h"

// Checks the page methods that reach the device: FIFO writes, the reboot request, the wiping of
// flash partitions, running a program and the clock variable. Methods are called either directly
// or through a small page, and the effect is then read back from the test folder, where device
// paths such as /tmp/svcctl are found below dir.path. DeviceFifoTest adds child processes that
// read the FIFOs and log what arrives. A reader has to be up before the method writes, because a
// FIFO without one is refused.
PROCESS_TESTS(DeviceFifoTest);

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Calls a method by name with no page behind it. The arguments become a null-terminated argv, just
// the terminator when args is empty; the const_cast means a method tested this way must not write
// to its arguments.
int call(const char *name, std::vector<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return csp_call_method(nullptr, name, argv.data());
}

class DeviceFifoTest : public CspPageTest {
protected:
    proc_harness svcctl, minderd;

    void TearDown() override
    {
        // The readers work inside the test folder, so they are stopped before the base fixture is
        // torn down. A harness the test never started has no pid and is skipped.
        for (proc_harness *p : { &svcctl, &minderd }) {
            if (p->pid > 0) {
                std::string out = proc_output(p);
                EXPECT_EQ(0, proc_stop(p)) << out;
            }
        }
        CspPageTest::TearDown();
    }

    /* The stand-in reader of fifo (a device path). */
    void start_reader(proc_harness *p, const char *fifo)
    {
        ASSERT_EQ(0, proc_start(p, { SVCCTL_BIN, "--fifo", fifo }, dir.path));
        // Without this wait the test could write before the FIFO has its reader, and the write
        // would fail.
        ASSERT_EQ(0, proc_wait_output(p, "reading")) << proc_output(p);
    }

    /* Waits until the reader has logged line (escaped, as it logs it). */
    void expect_read(proc_harness *p, const std::string &line)
    {
        // The line feeds on both sides make this match a whole line, so waiting for "start" is not
        // satisfied by "start reboot".
        EXPECT_EQ(0, proc_wait_output(p, "\n" + line + "\n")) << proc_output(p);
    }
};

/* ---- tools.write_fifo ---- */

TEST_F(DeviceFifoTest, WriteFifoWritesExactlyTheBytes)
{
    start_reader(&svcctl, "/tmp/svcctl");
    // The result is the number of bytes written: the count given, or the data's length if that is
    // smaller. Waiting for each read before the next write matters, since a FIFO keeps no message
    // borders and two writes could be logged as one line.
    EXPECT_EQ(12, call("tools.write_fifo", { "/tmp/svcctl", "start reboot", "12" }));
    expect_read(&svcctl, "start reboot");
    EXPECT_EQ(5, call("tools.write_fifo", { "/tmp/svcctl", "start reboot", "5" }));
    expect_read(&svcctl, "start");
    /* longer than the data: the data alone */
    EXPECT_EQ(3, call("tools.write_fifo", { "/tmp/svcctl", "abc", "100" }));
    expect_read(&svcctl, "abc");
    std::string log = slurp(dir.path + "/tmp/svcctl.log");
    EXPECT_EQ("start reboot\nstart\nabc\n", log);

    /* a page's data may hold a line feed through an expression */
    page_result r = run("<%call tools.write_fifo: /tmp/svcctl, $('x\\ny'), 3>ok\n");
    EXPECT_EQ(0, r.rc) << r.err;
    // Three bytes arrive: x, the line feed the expression made of \n, and y. The reader logs the
    // line feed escaped again.
    expect_read(&svcctl, "x\\ny");
}

/* A FIFO nobody reads fails at once instead of holding the server. */
TEST_F(DeviceFifoTest, WriteFifoFailures)
{
    ASSERT_EQ(0, mkfifo(dir.sub("tmp/lonely").c_str(), 0600));
    EXPECT_EQ(-1, call("tools.write_fifo", { "/tmp/lonely", "start reboot", "12" }));
    EXPECT_EQ(-1, call("tools.write_fifo", { "/tmp/nothing-here", "x", "1" }));
    EXPECT_EQ(-1, call("tools.write_fifo", { "/tmp/lonely", "x", "-1" }));
    EXPECT_EQ(-1, call("tools.write_fifo", { "/tmp/lonely", "x" }));
    page_result r = run("<%call tools.write_fifo: /tmp/lonely, start reboot, 12>after\n");
    // The method's -1 becomes the result of the whole page.
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("cannot open /tmp/lonely: no reader")) << r.err;

    /* a plain file is written as well */
    put("var/note", "");
    EXPECT_EQ(4, call("tools.write_fifo", { "/var/note", "data", "4" }));
    EXPECT_EQ("data", slurp(dir.path + "/var/note"));
    EXPECT_EQ(0, run("<%set tools.x := 1>\n").rc);
}

/* ---- system.reboot ---- */

TEST_F(DeviceFifoTest, RebootWritesSupervisorThenController)
{
    start_reader(&minderd, "/var/minderd");
    start_reader(&svcctl, "/tmp/svcctl");
    page_result r = run("<%call system.reboot>answered\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("answered\n", r.body);
    // Both commands end with a line feed, which the log shows as the two characters \n.
    expect_read(&minderd, "killall watchdog\\n");
    expect_read(&svcctl, "start reboot\\n");
}

TEST_F(DeviceFifoTest, RebootWithoutSupervisorOrController)
{
    start_reader(&svcctl, "/tmp/svcctl");
    EXPECT_EQ(0, call("system.reboot", {}));
    expect_read(&svcctl, "start reboot\\n");
    std::string out = proc_output(&svcctl);
    EXPECT_EQ(0, proc_stop(&svcctl)) << out;

    /* neither there, or there without a reader: nothing to write, still 0 */
    EXPECT_EQ(0, call("system.reboot", {}));
    // mkfifo fails on a path that exists, so this also relies on the stopped reader's FIFO being
    // gone.
    ASSERT_EQ(0, mkfifo(dir.sub("tmp/svcctl").c_str(), 0600));
    ASSERT_EQ(0, mkfifo(dir.sub("var/minderd").c_str(), 0600));
    EXPECT_EQ(0, call("system.reboot", {}));
}

/* ---- system.reset ---- */

constexpr size_t PART_SIZE = 3 * 4096 + 100;     /* the last write is a short one */

// Only fla5 is required. Without it the reset fails and leaves the other two at 0xFF; a missing
// fla6 or fla7 is passed over, and the partitions that are there are still zeroed.
TEST_F(CspPageTest, ResetZeroesThePartitions)
{
    static const struct {
        const char *what;
        bool        present[3];     /* fla5, fla6, fla7 */
        int         rc;
        bool        zeroed[3];
    } cases[] = {
        { "all three", { true, true, true }, 0, { true, true, true } },
        { "fla6 missing", { true, false, true }, 0, { true, false, true } },
        { "fla7 missing", { true, true, false }, 0, { true, true, false } },
        { "fla5 missing", { false, true, true }, -1, { false, false, false } },
    };
    const char *parts[] = { "/dev/fla5", "/dev/fla6", "/dev/fla7" };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; i++) {
            // Removes what the previous case left, or a partition meant to be missing would still
            // be there.
            unlink((dir.path + parts[i]).c_str());
            if (c.present[i]) {
                ASSERT_EQ(0, flash_host_make(parts[i], PART_SIZE, 0xFF));
            }
        }
        page_result r = run("<%call system.reset>done\n");
        EXPECT_EQ(c.rc, r.rc) << r.err;
        for (int i = 0; i < 3; i++) {
            if (!c.present[i])
                continue;
            std::string data = slurp(dir.path + parts[i]);
            ASSERT_EQ(PART_SIZE, data.size()) << parts[i];   /* not one byte past the end */
            // The 0xFF fill tells an untouched partition from a zeroed one, and comparing all
            // 12388 bytes covers the short tail of 100 as well.
            EXPECT_EQ(std::string(PART_SIZE, c.zeroed[i] ? '\0' : '\xff'), data) << parts[i];
        }
        if (c.rc < 0) {
            EXPECT_NE(std::string::npos, r.err.find("cannot open /dev/fla5: ")) << r.err;
        }
    }
}

// An fla5 that opens but has no room for a single byte is an error, not a finished wipe, and the
// reset stops before it touches fla6.
TEST_F(CspPageTest, ResetOfAnEmptyFirstPartitionFails)
{
    ASSERT_EQ(0, flash_host_make("/dev/fla5", 0, 0));
    ASSERT_EQ(0, flash_host_make("/dev/fla6", 4096, 0xFF));
    page_result r = run("<%call system.reset>\n");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("/dev/fla5 device error")) << r.err;
    EXPECT_EQ(std::string(4096, '\xff'), slurp(dir.path + "/dev/fla6"));
}

/* ---- system.exec and system.time ---- */

TEST_F(CspPageTest, ExecRunsTheProgramToItsEnd)
{
    std::string out = dir.path + "/args.out";
    // The brackets show where each argument begins and ends, so a split "two words" or an expanded
    // * would be visible.
    put("args.sh", "#!/bin/sh\nfor a; do echo \"[$a]\"; done >'" + out + "'\nexit 3\n");
    ASSERT_EQ(0, chmod((dir.path + "/args.sh").c_str(), 0755));

    /* SIGCHLD goes back to what it was (webadmin ignores it) */
    struct sigaction ign = {}, before;
    ign.sa_handler = SIG_IGN;
    // While SIGCHLD is ignored, the system discards the exit status of ended children and waitpid
    // cannot fetch it, so this is the hard setting for a method that waits for its program.
    sigaction(SIGCHLD, &ign, &before);
    std::string script = dir.path + "/args.sh";
    page_result r = run("<%call system.exec: " + script + ", one, two words, *>ran\n");
    struct sigaction after;
    // One call puts the test's own handling back and fetches what the method left behind.
    sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(SIG_IGN, after.sa_handler);

    EXPECT_EQ(0, r.rc) << r.err;                  /* its exit status 3 is no failure */
    EXPECT_EQ("ran\n", r.body);
    EXPECT_EQ("[one]\n[two words]\n[*]\n", slurp(out));   /* ended before the method returned,
                                                             no shell between */
    EXPECT_NE(std::string::npos, r.err.find("exec: " + script + " one two words *\n")) << r.err;

    EXPECT_EQ(0, call("system.exec", { "/bin/false" }));
    EXPECT_EQ(0, call("system.exec", { "/bin/true", "ignored" }));
    // A program that cannot be started only leaves a line in the trace and the page goes on;
    // leaving out the program's name, below, does fail it.
    r = run("<%call system.exec: /no/such/program, x>after\n");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("after\n", r.body);
    EXPECT_NE(std::string::npos,
              r.err.find("cannot execute /no/such/program: No such file or directory\n")) << r.err;
    EXPECT_EQ(-1, run("<%call system.exec>\n").rc);
}

TEST_F(CspPageTest, SystemTime)
{
    ptime_fake_install();
    // 60 seconds is 0x3c, printed as eight hexadecimal digits with leading zeros: 0000003c. An
    // unknown variable reads as empty, and assigning to the time does not fail the page.
    struct timeval tv = { 60, 0 };
    ptime_fake_set_wall(&tv);
    page_result r = run("$(system.time)|$(system.other)|<%set system.time := 1>\n");
    // The largest signed 32-bit time still fills exactly eight digits.
    tv.tv_sec = 0x7fffffff;
    ptime_fake_set_wall(&tv);
    page_result late = run("$(system.time)\n");
    ptime_fake_uninstall();
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("0000003c||\n", r.body);
    EXPECT_EQ("7fffffff\n", late.body);
}

}  // namespace
