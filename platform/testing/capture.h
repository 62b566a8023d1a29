/*
 * capture - what a piece of a test prints on standard error or standard output, to be checked
 * after it.  The capture ends whatever the code does, even when an ASSERT inside it fails, so
 * a failure ends that test alone: a capture left open would make the next test's capture
 * abort the whole test binary.  Run the code inside, assert on the text outside:
 *     std::string log = capture_stderr([&] { rc = transport_recv(s); });
 *     EXPECT_EQ(0, rc);
 *     EXPECT_NE(std::string::npos, log.find("Delete 1 message!")) << log;
 * A failure inside the code is reported again with the captured text, so nothing it printed
 * (on standard output, GoogleTest's own failure message) is lost.
 */
#pragma once

#include <functional>
#include <string>

std::string capture_stderr(const std::function<void()> &code);
std::string capture_stdout(const std::function<void()> &code);
