/*
 * Captures stderr around three logging macros and searches the text for each expected line, colour
 * codes included, while checking that errno survives.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/klog.h"

/* The daemon's lines: file (no folders), line and function in colour, then the text. */
TEST(Klog, LinesNameTheFileAndKeepErrno)
{
    testing::internal::CaptureStderr();
    errno = ECONNREFUSED;
    // The expected text finds this line's number as __LINE__ - 7, so a line added between here and
    // that check, even a comment, breaks the match.
    KLOG_SYS("sendto fd %d", 7);
    EXPECT_EQ(ECONNREFUSED, errno);
    KLOG("plain %s", "text");
    KLOG_RED("alert");
    std::string err = testing::internal::GetCapturedStderr();
    std::string refused = strerror(ECONNREFUSED);
    EXPECT_NE(std::string::npos,
              err.find("\033[1;32mklog_test.cpp:" + std::to_string(__LINE__ - 7) +
                       ":TestBody():\033[m sendto fd 7: " + refused + "\n"))
        << err;
    EXPECT_NE(std::string::npos, err.find(":\033[m plain text\n")) << err;
    EXPECT_NE(std::string::npos, err.find(":\033[m \033[1;31malert\033[m\n")) << err;
    EXPECT_EQ(std::string::npos, err.find('/')) << err;
}
