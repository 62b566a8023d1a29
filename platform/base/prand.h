/*
 * prand - the one pseudo-random source of every program: the SIP stack's tags, branches and
 * Call-IDs, the resolver's first query id, STUN transaction ids, the relay's drawn ports and
 * the AVS and N2C ciphers' draws all come from here, each with its own formula on top.
 * One generator that nobody else can reseed: a module that reseeded the system library's
 * generator with the current second made every draw of that second repeat, for everyone.
 * Unless prand_seed came first, the first draw seeds it from the microseconds of the time of
 * day (read through ptime, so under the fake clock a run repeats itself).  Tests seed it to
 * replay a sequence.  Not for keys or anything secret: the sequence is predictable.
 */
#pragma once

#include <cstdint>

constexpr uint32_t PRAND_MAX = 0x7fffffff;   /* draws are 31-bit, never negative as an int */

/* The next value, 0 to PRAND_MAX.  Cannot fail. */
uint32_t prand_next(void);

/* Restarts the sequence from seed; the same seed gives the same draws. */
void prand_seed(uint32_t seed);
