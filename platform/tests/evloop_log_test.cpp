/*
 * Checks the lines __debug_log and EVLOG write to stderr, captured through gtest: the program name
 * given to app_init, the function, the file without its folders, the line number and the text.
 * Further checks cover overlong text and %m.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "evloop/evloop.h"

static std::string logged(int level, const char *file, const char *text)
{
    ::testing::internal::CaptureStderr();
    // The text goes in as an argument, so a percent sign in it is not taken as a format.
    __debug_log(level, "panod_init", file, 42, "%s", text);
    return ::testing::internal::GetCapturedStderr();
}

TEST(EvloopLog, OneLineWithProgramPlaceAndText)
{
    app_init(0, nullptr, 0, "panod");
    static const struct { const char *file; const char *text; const char *line; } cases[] = {
        { "display-server/src/panod.cpp", "FAILED", "panod: panod_init() panod.cpp:42: FAILED\n" },
        { "panod.cpp", "UI sever initialize failed!\n",             /* has its own line end */
          "panod: panod_init() panod.cpp:42: UI sever initialize failed!\n" },
        { nullptr, "CHECK POINT", "panod: panod_init() ?:42: CHECK POINT\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.line, logged(3, c.file, c.text));
    }

    /* A text too long for one line is cut but still ends the line. */
    std::string huge(5000, 'x');
    std::string out = logged(4, "a.cpp", huge.c_str());
    EXPECT_LT(out.size(), 2000u);
    EXPECT_EQ('\n', out.back());
}

TEST(EvloopLog, PercentMNamesTheCallersErrorAndKeepsErrno)
{
    app_init(0, nullptr, 0, "vopui");
    ::testing::internal::CaptureStderr();
    // Set right before the call, since %m reads errno. The check after it matters to callers that
    // log first and test errno later.
    errno = ENOENT;
    __debug_log(1, "vopui_init", "vopui.cpp", 7, "SYS ERROR: %m");
    EXPECT_EQ(ENOENT, errno);
    errno = EACCES;
    // %m takes no argument, so 5 must still reach %d. EVLOG supplies the place itself, hence the
    // search for this file's name below.
    EVLOG(1, "SYS ERROR: %m (fd %d)", 5);
    EXPECT_EQ(EACCES, errno);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              out.find(std::string("vopui: vopui_init() vopui.cpp:7: SYS ERROR: ") + strerror(ENOENT)
                       + "\n"));
    EXPECT_NE(std::string::npos, out.find(std::string("SYS ERROR: ") + strerror(EACCES) + " (fd 5)\n"));
    EXPECT_NE(std::string::npos, out.find("evloop_log_test.cpp:"));
}
