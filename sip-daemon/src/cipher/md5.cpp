/*
 * md5 - RFC 1321, one 64-byte block at a time.
 * Words are read and written little-endian byte by byte, so the code does not depend on the
 * host's byte order or on the alignment of the caller's buffers.
 */
#include "cipher/md5.h"

#include <cstring>

// Hashes input of any length by collecting it into 64-byte blocks and folding each block into four
// 32-bit state words. A context goes through MD5Init, any number of MD5Update calls and then
// MD5Final, which pads the data, writes the digest and clears the context. Between calls the
// context holds the running bit count, the state and the bytes of an unfinished block, so the way
// input is split does not affect the digest.
static void md5_transform(uint32_t state[4], const unsigned char block[MD5_BLOCK_LEN]);
static void md5_encode(unsigned char *out, const uint32_t *in, unsigned int len);
static void md5_decode(uint32_t *out, const unsigned char *in, unsigned int len);

// n must be 1 to 31, since a shift by 32 is undefined; the rotations in md5_s run from 4 to 23.
static inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Each bit of x selects the bit of y when set and of z when clear. In md5_g, z does the selecting
// between x and y.
static inline uint32_t md5_f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
static inline uint32_t md5_g(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
static inline uint32_t md5_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
static inline uint32_t md5_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

/* T[i] = floor(2^32 * |sin(i + 1)|) */
static const uint32_t md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

/* Per-round rotations, four per round. */
static const int md5_s[4][4] = {
    { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 },
};

void MD5Init(MD5_CTX *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void MD5Update(MD5_CTX *ctx, const unsigned char *input, unsigned int len)
{
    // count is kept in bits, low word first. After 70 bytes it is 560, which gives 70 bytes and so
    // 6 waiting in the buffer.
    unsigned int index = (ctx->count[0] >> 3) & 0x3f;   /* bytes already waiting */

    uint32_t bits = (uint32_t)len << 3;
    ctx->count[0] += bits;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The line
    // after adds the top three bits of len that the shift dropped.
    if (ctx->count[0] < bits)
        ctx->count[1]++;
    ctx->count[1] += (uint32_t)len >> 29;

    unsigned int part = MD5_BLOCK_LEN - index;
    unsigned int i = 0;
    // With 6 bytes waiting and 200 arriving, 58 fill the buffer, two blocks are hashed directly
    // from the input and the last 14 are stored.
    if (len >= part) {
        memcpy(&ctx->buffer[index], input, part);
        md5_transform(ctx->state, ctx->buffer);
        for (i = part; i + MD5_BLOCK_LEN - 1 < len; i += MD5_BLOCK_LEN)
            md5_transform(ctx->state, &input[i]);
        index = 0;
    }
    if (len > i)
        memcpy(&ctx->buffer[index], &input[i], len - i);
}

void MD5Final(unsigned char digest[MD5_DIGEST_LEN], MD5_CTX *ctx)
{
    static const unsigned char padding[MD5_BLOCK_LEN] = { 0x80 };
    unsigned char bits[8];

    // The length must be saved before padding, because MD5Update counts the padding too.
    md5_encode(bits, ctx->count, 8);
    unsigned int index = (ctx->count[0] >> 3) & 0x3f;
    // Padding stops 8 bytes short of a block's end to leave room for the length. An index of 6
    // takes 50 bytes; 60 has no room left and takes 60, running into another block. The result is
    // 1 to 64, so the padding array suffices.
    unsigned int pad_len = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, padding, pad_len);
    MD5Update(ctx, bits, 8);
    md5_encode(digest, ctx->state, MD5_DIGEST_LEN);

    /* Whatever was hashed must not linger where the caller put the context. */
    memset(ctx, 0, sizeof *ctx);
}

void MD5(const unsigned char *input, unsigned int len, unsigned char digest[MD5_DIGEST_LEN])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, input, len);
    MD5Final(digest, &ctx);
}

static void md5_transform(uint32_t state[4], const unsigned char block[MD5_BLOCK_LEN])
{
    uint32_t x[16];
    md5_decode(x, block, MD5_BLOCK_LEN);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:  f = md5_f(b, c, d); k = i;                break;
        // Each round visits all 16 words in its own order: step 17 reads word (5 * 17 + 1) % 16 =
        // 6.
        case 1:  f = md5_g(b, c, d); k = (5 * i + 1) % 16; break;
        case 2:  f = md5_h(b, c, d); k = (3 * i + 5) % 16; break;
        default: f = md5_i(b, c, d); k = (7 * i) % 16;     break;
        }
        // next needs the old a, b, c and d, so it is computed before they shift along. The
        // additions wrap modulo 2^32.
        uint32_t next = b + rotl(a + f + x[k] + md5_t[i], md5_s[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the earlier state, not replacing it, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof x);
}

static void md5_encode(unsigned char *out, const uint32_t *in, unsigned int len)
{
    // len counts bytes and must be a multiple of 4. The word 0x67452301 is written as 01 23 45 67.
    for (unsigned int i = 0, j = 0; j < len; i++, j += 4) {
        out[j] = (unsigned char)(in[i] & 0xff);
        out[j + 1] = (unsigned char)((in[i] >> 8) & 0xff);
        out[j + 2] = (unsigned char)((in[i] >> 16) & 0xff);
        out[j + 3] = (unsigned char)((in[i] >> 24) & 0xff);
    }
}

static void md5_decode(uint32_t *out, const unsigned char *in, unsigned int len)
{
    for (unsigned int i = 0, j = 0; j < len; i++, j += 4)
        out[i] = (uint32_t)in[j] | ((uint32_t)in[j + 1] << 8) | ((uint32_t)in[j + 2] << 16) |
                 ((uint32_t)in[j + 3] << 24);
}
