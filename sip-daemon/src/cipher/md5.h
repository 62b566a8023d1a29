/*
 * md5 - the daemon's own MD5 message digest (RFC 1321).
 * Used by digest authorization, the relay's private login and the ECM cipher's key.  A context
 * lives wherever the caller puts it; after MD5Final it holds nothing useful and must be passed
 * to MD5Init again before it digests anything else.  Note the argument order of MD5Final: the
 * 16-byte output comes first.
 */
#pragma once

#include <cstdint>

constexpr int MD5_DIGEST_LEN = 16;
constexpr int MD5_BLOCK_LEN = 64;

struct MD5_CTX {
    uint32_t      state[4];                /* A, B, C, D */
    uint32_t      count[2];                /* message length in bits: low word, then carries */
    unsigned char buffer[MD5_BLOCK_LEN];   /* input not yet making a whole block */
};

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const unsigned char *input, unsigned int len);
void MD5Final(unsigned char digest[MD5_DIGEST_LEN], MD5_CTX *ctx);

/* One-shot digest of len bytes. */
void MD5(const unsigned char *input, unsigned int len, unsigned char digest[MD5_DIGEST_LEN]);
