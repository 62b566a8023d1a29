/*
 * Checks how DEVICE_ROOT is put in front of device paths, both by devpath, which returns a string,
 * and by devpath_get, which fills a caller's buffer and returns 0 or -1. The environment belongs
 * to the whole process, so each test unsets the variable when done.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/devpath.h"
#include "fault/alloc_fault.h"

TEST(Devpath, PrefixesOnlyWhenRootIsSet)
{
    static const struct { const char *root; const char *path; const char *out; } cases[] = {
        { nullptr,      "/tmp/panod.0", "/tmp/panod.0" },   /* on the device */
        { "",           "/dev/glcd",    "/dev/glcd" },
        { "/run/p1",    "/etc/ipin",    "/run/p1/etc/ipin" },
        { "/run/p1/",   "/etc/ipin",    "/run/p1/etc/ipin" },
        { "/run/p1",    "relative.txt", "relative.txt" },    /* not a device path */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Unset and empty are separate cases, and setenv cannot take a null value.
        if (c.root)
            setenv("DEVICE_ROOT", c.root, 1);
        else
            unsetenv("DEVICE_ROOT");
        EXPECT_EQ(c.out, devpath(c.path));
        char buf[64];
        EXPECT_EQ(0, devpath_get(c.path, buf, sizeof buf));
        EXPECT_STREQ(c.out, buf);
    }
    unsetenv("DEVICE_ROOT");
}

TEST(Devpath, RefusesWhatDoesNotFit)
{
    setenv("DEVICE_ROOT", "/a/long/private/root", 1);
    // "/tmp/panod.0" alone would fit in 16 bytes; with the 20 characters of the root it needs 33.
    char buf[16];
    EXPECT_EQ(-1, devpath_get("/tmp/panod.0", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(-1, devpath_get(nullptr, buf, sizeof buf));
    unsetenv("DEVICE_ROOT");
}

/* Out of memory, both forms fail as a path that cannot be had: -1 with an empty text, and "". */
TEST(Devpath, OutOfMemoryIsAFailureNotAnException)
{
    // The root is too long for a string's internal buffer, so building the path has to allocate
    // and the armed fault is reached.
    setenv("DEVICE_ROOT", "/a/root/long/enough/to/leave/the/short/string/buffer", 1);
    char buf[128];
    alloc_fault_throw_new(1);
    EXPECT_EQ(-1, devpath_get("/tmp/panod.0", buf, sizeof buf));
    EXPECT_TRUE(alloc_fault_fired());
    EXPECT_STREQ("", buf);
    // Armed afresh, as the first fault has already been used up.
    alloc_fault_throw_new(1);
    EXPECT_EQ("", devpath("/tmp/panod.0"));
    EXPECT_TRUE(alloc_fault_fired());
    alloc_fault_disarm();
    EXPECT_EQ(0, devpath_get("/tmp/panod.0", buf, sizeof buf));
    unsetenv("DEVICE_ROOT");
}
