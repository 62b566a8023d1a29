/*
 * sha1 - SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104) for the pages' keyed digests.
 * The context lives in the caller's storage and holds no pointers, so it may be copied to fork
 * a computation.  SHAFinal leaves the context spent: call SHAInit again before reusing it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA_BLOCK  = 64;   /* bytes per compression block */
constexpr size_t SHA_DIGEST = 20;   /* five 32-bit words */

struct sha_context {
    uint32_t digest[5];             /* chaining words */
    uint32_t count_lo;              /* bits hashed so far, low word ... */
    uint32_t count_hi;              /* ... and high word: a 64-bit count modulo 2^64 */
    uint8_t  data[SHA_BLOCK];       /* bytes of the block not yet compressed */
};

/* Starts a computation.  Cannot fail. */
void SHAInit(sha_context *ctx);

/* Adds len bytes.  Cannot fail; data may be NULL when len is 0. */
void SHAUpdate(sha_context *ctx, const void *data, size_t len);

/* Pads, compresses the last block(s) and writes the 20-byte digest, each word most significant
 * byte first.  Cannot fail. */
void SHAFinal(uint8_t digest[SHA_DIGEST], sha_context *ctx);

/* HMAC-SHA1 of text under key.  A key longer than one block is first replaced by its digest.
 * Cannot fail; text or key may be NULL when their length is 0. */
void hmac_sha(const void *text, size_t text_len, const void *key, size_t key_len,
              uint8_t digest[SHA_DIGEST]);
