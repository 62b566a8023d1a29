/*
 * Runs the sound generator on an empty private directory and reads back a sample of the files it
 * wrote, checking label, size and exit status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/proc_harness.h"

namespace {

/* Every sound the handset plays exists, starts with its name and holds whole samples. */
TEST(Mksounds, WritesEverySoundNamedByItsFirstBytes)
{
    test_dir dir;
    std::string au = dir.path + "/usr/au";
    // The status has to be 0 before any file is read, or a failed run would show up as many
    // missing files.
    ASSERT_EQ(0, std::system((std::string(MKSOUNDS_BIN) + " " + au).c_str()));
    struct {
        const char *file, *name;
    } files[] = {
        { "alarm.au", "au:alarm " },     { "alarm1.au", "au:alarm1 " },
        { "alarm2.au", "au:alarm2 " },   { "alarm3.au", "au:alarm3 " },
        { "music.au", "au:music " },     { "digit/0.au", "au:digit 0 " },
        { "digit/9.au", "au:digit 9 " }, { "digit/dot.au", "au:digit dot " },
    };
    for (const auto &f : files) {
        std::ifstream in(au + "/" + f.file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string bytes = ss.str();
        // Position 0 is required, not just a match. A missing file reads as empty and fails here.
        EXPECT_EQ(0u, bytes.find(f.name)) << f.file;
        EXPECT_EQ(0u, bytes.size() % 2) << f.file;
        EXPECT_GT(bytes.size(), 1000u) << f.file;
    }
    // Without a target directory the program must report failure.
    EXPECT_NE(0, std::system((std::string(MKSOUNDS_BIN) + " 2>/dev/null").c_str()));
}

}  // namespace
