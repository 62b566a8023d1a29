#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/proc_harness.h"

PROCESS_TESTS(ProcHarness);

TEST(ProcHarness, RunsInPrivateRootAndKeepsOutput)
{
    test_dir dir;
    ASSERT_FALSE(dir.path.empty());
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { "sh", "-c", "echo root=$DEVICE_ROOT; touch $DEVICE_ROOT/ready; exit 3" },
                            dir.path));
    EXPECT_EQ(3, proc_wait_exit(&p, PROC_WAIT_MS));
    EXPECT_NE(std::string::npos, proc_output(&p).find("root=" + dir.path));
}

TEST(ProcHarness, WaitsForReadinessAndStopsByPid)
{
    test_dir dir;
    proc_harness p;
    std::string sock = dir.sub("tmp/ready");
    ASSERT_EQ(0, proc_start(&p, { "sh", "-c", "sleep 0.1; touch $DEVICE_ROOT/tmp/ready; exec sleep 30" },
                            dir.path));
    EXPECT_EQ(0, proc_wait_path(&p, sock, PROC_WAIT_MS));
    EXPECT_EQ(128 + SIGTERM, proc_stop(&p));
    EXPECT_EQ(-1, proc_stop(&p));                    /* already gone */
}

TEST(ProcHarness, GivesUpWhenProgramDies)
{
    test_dir dir;
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { "sh", "-c", "exit 1" }, dir.path));
    EXPECT_EQ(-1, proc_wait_path(&p, dir.path + "/never", 5000));
    EXPECT_EQ(-1, proc_wait_udp_port(&p, 1, 5000));
}

TEST(ProcHarness, PrivateNetworkHasItsOwnPorts)
{
    /* Runs in a child so the test process itself keeps the host's network. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (proc_private_netns() != 0)
            _exit(77);
        test_dir dir;
        proc_harness p;
        if (proc_start(&p, { "sh", "-c", "exit 0" }, dir.path) != 0 || proc_wait_exit(&p, PROC_WAIT_MS) != 0)
            _exit(1);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

/* What a program of ours must do when stopped, and what fails the test when it does not.  The
 * shell stands in for one of ours by setting `own`; a peer is held to nothing but the report.
 * Each script says "up" only once its trap is set, so the stop never comes before it. */
TEST(ProcHarness, OwnProgramMustLeaveWithZeroOnSigterm)
{
    static const struct {
        const char *script;
        bool        own;
        const char *failure;       /* nullptr: the stop passes */
        int         stop_ms;       /* the stop's time-out: the one never met costs its length,
                                      the others are the usual one, as a loaded machine may keep
                                      the shell from running its trap for a while */
    } cases[] = {
        { "trap 'exit 0' TERM; echo up; while :; do sleep 0.02; done", true,  nullptr, PROC_WAIT_MS },
        { "trap 'exit 3' TERM; echo up; while :; do sleep 0.02; done", true,  "left with exit status 3",
          PROC_WAIT_MS },
        { "echo up; exec sleep 30",                                     true,  "left with signal 15", PROC_WAIT_MS },
        { "trap '' TERM; echo up; while :; do sleep 0.02; done",       true,  "did not leave within 3000 ms",
          3000 },
        { "echo up; exec sleep 30",                                     false, nullptr, PROC_WAIT_MS },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        test_dir dir;
        proc_harness p;
        ASSERT_EQ(0, proc_start(&p, { "sh", "-c", c.script },
                                dir.path));
        EXPECT_FALSE(p.own);                              /* found on PATH: a peer */
        p.own = c.own;
        ASSERT_EQ(0, proc_wait_output(&p, "up\n"));
        if (c.failure)
            EXPECT_NONFATAL_FAILURE(proc_stop(&p, SIGTERM, c.stop_ms), c.failure);
        else
            proc_stop(&p, SIGTERM, c.stop_ms);
    }
}

TEST(ProcHarness, SanitizerReportFailsTheTest)
{
    static const char *reports[] = {
        "==42==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000014",
        "==42==ERROR: LeakSanitizer: detected memory leaks",
        "httpd_request.cpp:120:9: runtime error: signed integer overflow",
    };
    for (const char *r : reports) {
        SCOPED_TRACE(r);
        test_dir dir;
        proc_harness p;
        std::string script = std::string("echo 'a line before'; echo '") + r + "' >&2; exit 0";
        ASSERT_EQ(0, proc_start(&p, { "sh", "-c", script }, dir.path));
        EXPECT_NONFATAL_FAILURE(proc_wait_exit(&p, PROC_WAIT_MS), "reported a sanitizer finding");

        ASSERT_EQ(0, proc_start(&p, { "sh", "-c", std::string("echo '") + r + "'; exec sleep 30" },
                                dir.path));
        ASSERT_EQ(0, proc_wait_output(&p, r));
        EXPECT_NONFATAL_FAILURE(proc_stop(&p), r);
    }
}

TEST(ProcHarness, ProgramsOfThisTreeAreOwn)
{
    test_dir dir;
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { PHONE_BINARY_DIR "/platform/syscfgctl", "factory" }, dir.path));
    EXPECT_TRUE(p.own);
    EXPECT_EQ(0, proc_wait_exit(&p, PROC_WAIT_MS));
}
