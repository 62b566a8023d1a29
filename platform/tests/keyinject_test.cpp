/*
 * Checks key scripts at two levels: the parser is called directly and its steps compared as text,
 * and the built program runs as a child process in a private device root. In the FIFO tests this
 * process plays the reader, opening the keypad before the run that is to succeed and reading back
 * the raw bytes. The exit status carries the outcome: 0 for a finished, stopped or dry run, 1 when
 * nobody reads, 2 for words that do not parse.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"
#include "keypad/keypad.h"
#include "keypad/keypad_script.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(KeyInject);

// Flattens the steps so that one string comparison covers kind, value and order. A release is the
// press code plus 128, so "1" becomes p83 r211. After a parse error the message alone comes back,
// without any steps.
static std::string steps_text(const std::vector<std::string> &words)
{
    std::vector<keypad_step> steps;
    std::string error;
    if (keypad_parse(words, &steps, &error) < 0)
        return "error " + error;
    std::string out;
    for (const keypad_step &s : steps)
        out += (s.kind == KEYPAD_PRESS ? "p" : s.kind == KEYPAD_RELEASE ? "r" : "w")
               + std::to_string(s.value) + " ";
    return out;
}

TEST(KeypadScript, Words)
{
    // Letter case counts: "W" is 97 and "w" is 98, while code=0x61 reaches 97 by its number.
    static const struct { std::vector<std::string> words; const char *steps; } cases[] = {
        { { "1", "#", "ok" }, "p83 r211 p33 r161 p17 r145 " },
        { { "S", "W", "w", "code=0x61" }, "p17 r145 p97 r225 p98 r226 p97 r225 " },
        { { "hold", "reset", "11s" }, "p3 w11000 r131 " },
        { { "press", "fcn", "#", "release", "fcn" }, "p115 p33 r161 r243 " },
        { { "2", "wait", "1.5s", "2", "wait", "250ms" }, "p82 r210 w1500 p82 r210 w250 " },
        { { "ok!" }, "error \"ok!\": not a key" },
        { { "code=128" }, "error \"code=128\": not a key" },
        { { "code=0" }, "error \"code=0\": not a key" },
        { { "hold", "reset" }, "error at the end: not a duration (\"500ms\", \"11s\")" },
        { { "hold", "reset", "11" }, "error \"11\": not a duration (\"500ms\", \"11s\")" },
        { { "wait", "1.5ms" }, "error \"1.5ms\": not a duration (\"500ms\", \"11s\")" },
        { { "press" }, "error at the end: not a key" },
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &w : c.words)
            joined += w + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(c.steps, steps_text(c.words));
    }
}

/* The tool writes the codes into the keypad FIFO as the reader (panod) opened it; without a
 * reader it fails at once instead of waiting. */
TEST(KeyInject, WritesCodesIntoTheFifo)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    proc_harness p;
    ASSERT_EQ(0, mkfifo(dir.sub("dev/kbd").c_str(), 0600));
    ASSERT_EQ(0, proc_start(&p, { KEYINJECT_BIN, "1" }, dir.path));
    EXPECT_EQ(1, proc_wait_exit(&p, PROC_WAIT_MS)) << proc_output(&p);
    EXPECT_NE(std::string::npos, proc_output(&p).find("nobody reads the keypad"));

    // The reader has to be open before the next start, or the program would exit 1 as it just did.
    int fd = keypad_open("/dev/kbd");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, proc_start(&p, { KEYINJECT_BIN, "hold", "ok", "20ms", "press", "fcn", "#" },
                            dir.path));
    EXPECT_EQ(0, proc_wait_exit(&p, PROC_WAIT_MS)) << proc_output(&p);
    // Room for eight bytes lets a surplus byte show. Five are due: 0x11 0x91 for the hold, 0x73
    // for fcn, which stays pressed, and 0x21 0xa1 for "#".
    unsigned char got[8];
    ssize_t n = read(fd, got, sizeof got);
    ASSERT_EQ(5, n);
    EXPECT_EQ(std::string("\x11\x91\x73\x21\xa1"), std::string((char *)got, 5));
    close(fd);
}

/* Stopped during a hold, it lets go of the key and exits 0. */
TEST(KeyInject, StopReleasesHeldKeys)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    int fd = keypad_open("/dev/kbd");
    ASSERT_GE(fd, 0);
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { KEYINJECT_BIN, "hold", "reset", "60s" }, dir.path));
    pollfd pf{ fd, POLLIN, 0 };
    // Waits for the press byte, so the stop lands inside the 60 s hold and not before it.
    ASSERT_EQ(1, poll(&pf, 1, 5000));
    EXPECT_EQ(0, proc_stop(&p)) << proc_output(&p);
    unsigned char got[4];
    ASSERT_EQ(2, read(fd, got, sizeof got));
    EXPECT_EQ(3, got[0]);
    EXPECT_EQ(131, got[1]);
    close(fd);
}

TEST(KeyInject, DryRunAndBadWords)
{
    test_dir dir;
    proc_harness p;
    ASSERT_EQ(0, proc_start(&p, { KEYINJECT_BIN, "--dry-run", "hold", "reset", "11s" }, dir.path));
    EXPECT_EQ(0, proc_wait_exit(&p, PROC_WAIT_MS));
    EXPECT_EQ("press 3\nwait 11000\nrelease 131\n", proc_output(&p));
    ASSERT_EQ(0, proc_start(&p, { KEYINJECT_BIN, "hold", "reset" }, dir.path));
    EXPECT_EQ(2, proc_wait_exit(&p, PROC_WAIT_MS));
}
