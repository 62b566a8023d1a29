/*
 * alloc_fault - the countdowns behind the failing allocations.
 * operator new takes its memory from the real malloc and delete gives it back with free, so
 * the sanitizers still see every block; a failing malloc is never counted against new.
 */
#include "fault/alloc_fault.h"

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__real_aligned_alloc(size_t alignment, size_t size);

static int malloc_countdown = 0;   /* allocations left until the failing one; 0: none fails */
static int new_countdown = 0;
static int fired = 0;

static bool due(int *countdown)
{
    if (*countdown <= 0 || --*countdown > 0)
        return false;
    fired = 1;
    return true;
}

void alloc_fault_fail_malloc(int n)
{
    malloc_countdown = n;
    fired = 0;
}

void alloc_fault_throw_new(int n)
{
    new_countdown = n;
    fired = 0;
}

void alloc_fault_disarm(void)
{
    malloc_countdown = 0;
    new_countdown = 0;
}

int alloc_fault_fired(void)
{
    return fired;
}

extern "C" void *__wrap_malloc(size_t size)
{
    return due(&malloc_countdown) ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t n, size_t size)
{
    return due(&malloc_countdown) ? nullptr : __real_calloc(n, size);
}

extern "C" void *__wrap_aligned_alloc(size_t alignment, size_t size)
{
    return due(&malloc_countdown) ? nullptr : __real_aligned_alloc(alignment, size);
}

static void *new_block(size_t size)
{
    if (due(&new_countdown))
        throw std::bad_alloc();
    void *p = __real_malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

static void *new_block_or_null(size_t size) noexcept
{
    return due(&new_countdown) ? nullptr : __real_malloc(size ? size : 1);
}

/* Every form that allocates with malloc is replaced together with every form that frees,
 * or a block would be freed by another family than the one that made it.  The aligned forms
 * are left to the C++ library: they allocate and free among themselves. */
void *operator new(size_t size) { return new_block(size); }
void *operator new[](size_t size) { return new_block(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return new_block_or_null(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return new_block_or_null(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
