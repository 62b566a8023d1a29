#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/plog.h"

TEST(Plog, FixedForms)
{
    static const struct { plog_form form; const char *line; } cases[] = {
        { PLOG_MARKED,   "\033[1;32mksock.cpp:42:ksock_run():\033[m poll 3\n" },
        { PLOG_TRACE,    "ksock.cpp:42:ksock_run():poll 3\n" },
        { PLOG_PLACE,    "ksock.cpp:ksock_run:42: poll 3\n" },
        { PLOG_NUMBERED, "ksock.cpp 42: poll 3\n" },
        { PLOG_PLAIN,    "poll 3\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStderr();
        errno = EAGAIN;
        plog(stderr, c.form, plog_site{ "ksock.cpp", 42, "ksock_run" }, "poll %d\n", 3);
        EXPECT_EQ(EAGAIN, errno);   /* a log line never costs the caller its error */
        EXPECT_EQ(c.line, testing::internal::GetCapturedStderr());
    }
}

/* The site names the file alone, never the folders it was built from. */
TEST(Plog, SiteIsTheFileName)
{
    testing::internal::CaptureStdout();
    plog(stdout, PLOG_TRACE, PLOG_HERE, "x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.rfind("plog_test.cpp:", 0)) << out;
}
