/*
 * errlog: the main loop's standard error keeps the text of every line it lets through, cuts
 * only at line ends, and past the minute's cap counts what it drops and says so once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "app/errlog.h"
#include "base/ptime.h"
#include "syscfg/syscfg.h"
#include "testing/proc_harness.h"

namespace {

/* Descriptor 2 into a file for the test's length. */
struct ErrlogTest : ::testing::Test {
    // Holds err.txt, which descriptor 2 points at between SetUp and TearDown.
    test_dir dir;
    std::string path;
    // A duplicate of the original descriptor 2, or -1 until SetUp has made it. TearDown puts it
    // back and closes it.
    int saved = -1;

    void SetUp() override
    {
        // With the fake clock the cap's minute passes only when a test advances it.
        ptime_fake_install();
        path = dir.sub("err.txt");
        // Text still in stdio's buffer goes out to the old descriptor here, or it would land in
        // the file and be counted by the tests.
        fflush(stderr);
        saved = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    void TearDown() override
    {
        // Stopped while descriptor 2 is still the file, so what is left goes there. Two tests have
        // stopped it already, so a second stop has to be harmless.
        errlog_stop();
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        ptime_fake_uninstall();
    }
    // Opens the file anew and reads it from the start, so a test can call this repeatedly and
    // compare the whole text each time.
    std::string written()
    {
        std::string out;
        FILE *f = fopen(path.c_str(), "r");
        if (!f)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
        return out;
    }
};

TEST_F(ErrlogTest, KeepsWholeLinesUpToTheCapAndCountsTheRest)
{
    ASSERT_EQ(0, errlog_start(2048));
    std::string line(999, 'x');
    // The pointer skips one x: a digit, 998 x and the newline make the 1000 bytes.
    for (int i = 0; i < 5; i++)
        fprintf(stderr, "%d%s\n", i, line.c_str() + 1);    /* 1000 bytes each */
    EXPECT_EQ("", written());                             /* nothing before the flush */
    errlog_flush();
    std::string out = written();
    EXPECT_EQ(3000u, out.size());                         /* the third began under the cap */
    EXPECT_EQ('2', out[2000]);
    EXPECT_EQ(2u, errlog_dropped());

    fprintf(stderr, "still dropped\n");                   /* the same minute */
    errlog_flush();
    EXPECT_EQ(3000u, written().size());

    ptime_fake_advance_ms(ERRLOG_WINDOW_MS);              /* a new minute: summary first */
    fprintf(stderr, "next minute\n");
    errlog_flush();
    // The two long lines and "still dropped" make the 3, and 2048 / 1024 gives the 2 kB. Once the
    // summary is out the count starts again from 0.
    EXPECT_EQ(out + "3 log lines dropped past the cap of 2 kB a minute\nnext minute\n", written());
    EXPECT_EQ(0u, errlog_dropped());
}

TEST_F(ErrlogTest, ALineInPiecesKeepsItsFirstPiecesDecision)
{
    // "begun " is 6 bytes, below the cap of 10, so the rest of its line passes too. "dropped "
    // begins past the cap and takes "whole" with it, as one line. The summary's 0 kB is 10 / 1024
    // in whole numbers.
    ASSERT_EQ(0, errlog_start(10));
    fprintf(stderr, "begun ");
    errlog_flush();
    fprintf(stderr, "and ended past the cap\n");
    fprintf(stderr, "dropped ");
    errlog_flush();
    fprintf(stderr, "whole\n");
    errlog_stop();                                        /* the summary at the stop */
    EXPECT_EQ("begun and ended past the cap\n1 log lines dropped past the cap of 0 kB a minute\n",
              written());
}

TEST_F(ErrlogTest, NoCapKeepsEverything)
{
    ASSERT_EQ(0, errlog_start(0));
    std::string big(100000, 'y');
    fprintf(stderr, "%s\n", big.c_str());
    fprintf(stderr, "%s\n", big.c_str());
    errlog_stop();
    EXPECT_EQ(200002u, written().size());
    fprintf(stderr, "unbuffered again\n");                /* the program's stderr is back */
    // These 17 bytes are read back with no flush, which works only if stderr is unbuffered.
    EXPECT_EQ(200002u + 17u, written().size());
}

// An absent or empty value, trailing letters, a negative number and one too large for a long all
// give the default; "0" is a valid setting and means no cap.
TEST(ErrlogSetting, FromTheStore)
{
    struct {
        const char *value;
        long        cap;
    } cases[] = {
        { nullptr, ERRLOG_CAP_DEFAULT_KB * 1024 },
        { "", ERRLOG_CAP_DEFAULT_KB * 1024 },
        { "0", 0 },
        { "64", 64 * 1024 },
        { "12kb", ERRLOG_CAP_DEFAULT_KB * 1024 },
        { "-5", ERRLOG_CAP_DEFAULT_KB * 1024 },
        { "99999999999999999999", ERRLOG_CAP_DEFAULT_KB * 1024 },
    };
    for (const auto &c : cases) {
        test_dir root;
        setenv("DEVICE_ROOT", root.path.c_str(), 1);
        if (c.value) {
            FILE *f = fopen(root.sub("etc/syscfg.conf").c_str(), "w");
            ASSERT_NE(nullptr, f);
            fprintf(f, "SIP_LOG_CAP=%s\n", c.value);
            fclose(f);
        }
        syscfg_reload();
        EXPECT_EQ(c.cap, errlog_cap_setting()) << (c.value ? c.value : "(absent)");
        // The root goes back before the next case, so no later read depends on this case's
        // directory.
        unsetenv("DEVICE_ROOT");
        syscfg_reload();
    }
}

}  // namespace
