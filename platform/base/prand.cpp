/*
 * prand - the programs' shared pseudo-random generator (a Mersenne twister).
 * Process-wide and not locked: every program here runs one thread.
 */
#include "base/prand.h"

#include <random>

#include "base/ptime.h"

static std::mt19937 generator;
static bool         seeded = false;

void prand_seed(uint32_t seed)
{
    generator.seed(seed);
    seeded = true;
}

uint32_t prand_next(void)
{
    if (!seeded) {
        struct timeval tv;
        ptime_now(&tv);
        prand_seed((uint32_t)tv.tv_usec);
    }
    return generator() & PRAND_MAX;
}
