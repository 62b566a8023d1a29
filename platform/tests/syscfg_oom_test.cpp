#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fault/alloc_fault.h"
#include "syscfg/syscfg.h"
#include "testing/proc_harness.h"

/* Out of memory at any step, the store's operations fail with their failure result instead of
 * throwing into a C caller, the view stays usable, and a save that failed half-way leaves the
 * save lock free: the next save (which takes the lock again) does not wait for ever. */
TEST(SyscfgOutOfMemory, OperationsFailAndTheStoreStaysUsable)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    ASSERT_EQ(0, syscfg_reload());
    int failures = 0;
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        alloc_fault_throw_new(n);
        int set = setsyscfg("SIP_PROXY", "10.0.0.9");
        int saved = set == 0 ? syscfg_save() : -1;
        const char *got = getsyscfg("SIP_PROXY");
        int failed = alloc_fault_fired();
        alloc_fault_disarm();
        if (!failed) {
            EXPECT_EQ(0, set);
            EXPECT_EQ(0, saved);
            EXPECT_STREQ("10.0.0.9", got);
            break;
        }
        failures++;
        EXPECT_EQ(0, syscfg_save());   /* the lock was given back */
        EXPECT_EQ(0, syscfg_reset());
        EXPECT_EQ(0, syscfg_save());
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(0, syscfg_reload());
    EXPECT_STREQ("10.0.0.9", getsyscfg("SIP_PROXY"));
    unsetenv("DEVICE_ROOT");
}
