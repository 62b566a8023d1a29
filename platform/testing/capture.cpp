/*
 * capture - GoogleTest's stream capture, always ended, with failures inside it reported again.
 */
#include "testing/capture.h"

#include <gtest/gtest.h>

namespace {

// Ties one GoogleTest capture to a scope; the framework allows one capture per stream at a time,
// so captures of the same stream must not nest.
struct stream_capture {
    bool        is_stderr;
    bool        open = true;
    std::string text;
    explicit stream_capture(bool err) : is_stderr(err)
    {
        if (is_stderr)
            testing::internal::CaptureStderr();
        else
            testing::internal::CaptureStdout();
    }
    std::string end()
    {
        // Later calls, the destructor's included, return the stored text without asking GoogleTest
        // for a capture that has already ended.
        if (open) {
            open = false;
            text = is_stderr ? testing::internal::GetCapturedStderr()
                             : testing::internal::GetCapturedStdout();
        }
        return text;
    }
    ~stream_capture() { end(); }        /* an exception out of the code ends it too */
};

std::string capture(bool is_stderr, const std::function<void()> &code)
{
    // HasFailure covers the whole test so far, so with an earlier failure a new one inside code
    // cannot be told apart and gets no report below.
    bool failed_before = testing::Test::HasFailure();
    std::string text;
    {
        stream_capture c(is_stderr);
        code();
        // Ends the capture before the report below, which would otherwise be swallowed too.
        text = c.end();
    }
    if (!failed_before && testing::Test::HasFailure())
        ADD_FAILURE() << "the failure above came while standard " << (is_stderr ? "error" : "output")
                      << " was captured; what was printed there:\n" << text;
    return text;
}

}  // namespace

std::string capture_stderr(const std::function<void()> &code)
{
    return capture(true, code);
}

std::string capture_stdout(const std::function<void()> &code)
{
    return capture(false, code);
}
