#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/proc_harness.h"

TEST(ProcHarness, RunsInPrivateRootAndKeepsOutput)
{
    test_dir dir;
    ASSERT_FALSE(dir.path.empty());
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { "sh", "-c", "echo root=$DEVICE_ROOT; touch $DEVICE_ROOT/ready; exit 3" },
                            dir.path));
    EXPECT_EQ(3, proc_wait_exit(&p, 5000));
    EXPECT_NE(std::string::npos, proc_output(&p).find("root=" + dir.path));
}

TEST(ProcHarness, WaitsForReadinessAndStopsByPid)
{
    test_dir dir;
    proc_harness p;
    std::string sock = dir.sub("tmp/ready");
    ASSERT_EQ(0, proc_start(&p, { "sh", "-c", "sleep 0.1; touch $DEVICE_ROOT/tmp/ready; exec sleep 30" },
                            dir.path));
    EXPECT_EQ(0, proc_wait_path(&p, sock, 5000));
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
        if (proc_start(&p, { "sh", "-c", "exit 0" }, dir.path) != 0 || proc_wait_exit(&p, 5000) != 0)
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
