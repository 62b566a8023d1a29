/* The stream capture of the tests: a fatal failure inside the captured code ends that code, the
 * capture still ends, and the next capture works (a capture left open aborts the binary). */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <string>

#include "testing/capture.h"

TEST(Capture, FatalFailureInsideEndsTheCodeNotTheCapture)
{
    testing::TestPartResultArray failures;
    std::string text;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        text = capture_stderr([] {
            fputs("before the failure\n", stderr);
            FAIL() << "inside the capture";
            fputs("never written\n", stderr);
        });
    }
    ASSERT_GE(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
    EXPECT_EQ("before the failure\n", text);
    EXPECT_EQ("after\n", capture_stderr([] { fputs("after\n", stderr); }));
    EXPECT_EQ("out\n", capture_stdout([] { fputs("out\n", stdout); fflush(stdout); }));
}
