/*
 * Counts malloc and calloc calls on one shared countdown and returns null for the call that brings
 * it to zero.
 */
#include "alloc_fault_fixture.h"

#include <cstddef>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t n, size_t size);

static int countdown = 0;   /* allocations left until the one that fails; 0: none fails */
static int fired = 0;

static bool fail_this_one(void)
{
    // Armed with 2, the first call leaves 1 and passes, the second reaches 0 and fails, and later
    // ones pass.
    if (countdown <= 0 || --countdown > 0)
        return false;
    fired = 1;
    return true;
}

extern "C" void *__wrap_malloc(size_t size)
{
    return fail_this_one() ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t n, size_t size)
{
    return fail_this_one() ? nullptr : __real_calloc(n, size);
}

void alloc_fail_nth(int n)
{
    countdown = n;
    fired = 0;
}

int alloc_fault_fired(void)
{
    return fired;
}
