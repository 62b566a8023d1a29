/*
 * sha1 - SHA-1 and HMAC-SHA1.
 * The buffer holds count/8 mod 64 bytes at all times, so the fill level is derived from the
 * bit count rather than kept in a field of its own that could disagree with it.
 */
#include "util/sha1.h"

#include <cstring>

static void     sha_transform(sha_context *ctx, const uint8_t *block);
static uint32_t rol(uint32_t x, int n);
static size_t   sha_fill(const sha_context *ctx);

void SHAInit(sha_context *ctx)
{
    ctx->digest[0] = 0x67452301;
    ctx->digest[1] = 0xefcdab89;
    ctx->digest[2] = 0x98badcfe;
    ctx->digest[3] = 0x10325476;
    ctx->digest[4] = 0xc3d2e1f0;
    ctx->count_lo = 0;
    ctx->count_hi = 0;
    memset(ctx->data, 0, sizeof ctx->data);
}

void SHAUpdate(sha_context *ctx, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t fill = sha_fill(ctx);

    /* 64-bit bit count, carried by hand so it wraps modulo 2^64 on any size_t */
    uint64_t bits = (static_cast<uint64_t>(ctx->count_hi) << 32) | ctx->count_lo;
    bits += static_cast<uint64_t>(len) << 3;
    ctx->count_lo = static_cast<uint32_t>(bits);
    ctx->count_hi = static_cast<uint32_t>(bits >> 32);

    if (len == 0)
        return;
    if (fill) {
        size_t take = SHA_BLOCK - fill;
        if (len < take) {
            memcpy(ctx->data + fill, p, len);
            return;
        }
        memcpy(ctx->data + fill, p, take);
        sha_transform(ctx, ctx->data);
        p += take;
        len -= take;
    }
    for (; len >= SHA_BLOCK; p += SHA_BLOCK, len -= SHA_BLOCK)
        sha_transform(ctx, p);
    if (len)
        memcpy(ctx->data, p, len);
}

void SHAFinal(uint8_t digest[SHA_DIGEST], sha_context *ctx)
{
    uint8_t count[8];
    for (int i = 0; i < 4; i++) {
        count[i]     = static_cast<uint8_t>(ctx->count_hi >> (24 - 8 * i));
        count[4 + i] = static_cast<uint8_t>(ctx->count_lo >> (24 - 8 * i));
    }

    /* 0x80, then zeros up to 56 mod 64; fewer than 8 free bytes push the count to a new block */
    size_t fill = sha_fill(ctx);
    ctx->data[fill++] = 0x80;
    if (fill > SHA_BLOCK - 8) {
        memset(ctx->data + fill, 0, SHA_BLOCK - fill);
        sha_transform(ctx, ctx->data);
        fill = 0;
    }
    memset(ctx->data + fill, 0, SHA_BLOCK - 8 - fill);
    memcpy(ctx->data + SHA_BLOCK - 8, count, 8);
    sha_transform(ctx, ctx->data);

    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = static_cast<uint8_t>(ctx->digest[i] >> (24 - 8 * j));
    memset(ctx, 0, sizeof *ctx);   /* the last block may hold key material (HMAC pads) */
}

void hmac_sha(const void *text, size_t text_len, const void *key, size_t key_len,
              uint8_t digest[SHA_DIGEST])
{
    uint8_t k[SHA_BLOCK] = {0};
    uint8_t pad[SHA_BLOCK];
    uint8_t inner[SHA_DIGEST];
    sha_context ctx;

    if (key_len > SHA_BLOCK) {
        SHAInit(&ctx);
        SHAUpdate(&ctx, key, key_len);
        SHAFinal(k, &ctx);
    } else if (key_len) {
        memcpy(k, key, key_len);
    }

    for (size_t i = 0; i < SHA_BLOCK; i++)
        pad[i] = k[i] ^ 0x36;
    SHAInit(&ctx);
    SHAUpdate(&ctx, pad, SHA_BLOCK);
    SHAUpdate(&ctx, text, text_len);
    SHAFinal(inner, &ctx);

    for (size_t i = 0; i < SHA_BLOCK; i++)
        pad[i] = k[i] ^ 0x5c;
    SHAInit(&ctx);
    SHAUpdate(&ctx, pad, SHA_BLOCK);
    SHAUpdate(&ctx, inner, SHA_DIGEST);
    SHAFinal(digest, &ctx);

    memset(k, 0, sizeof k);
    memset(pad, 0, sizeof pad);
}

static size_t sha_fill(const sha_context *ctx)
{
    return (ctx->count_lo >> 3) & (SHA_BLOCK - 1);
}

static uint32_t rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

/* One block: the 80-step compression in four rounds of 20, with the schedule kept as a 16-word
 * ring so the whole expanded schedule never needs to exist at once. */
static void sha_transform(sha_context *ctx, const uint8_t *block)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];

    uint32_t a = ctx->digest[0], b = ctx->digest[1], c = ctx->digest[2];
    uint32_t d = ctx->digest[3], e = ctx->digest[4];

    for (int t = 0; t < 80; t++) {
        uint32_t wt;
        if (t < 16) {
            wt = w[t];
        } else {
            wt = rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            w[t & 15] = wt;
        }
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t tmp = rol(a, 5) + f + e + k + wt;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = tmp;
    }
    ctx->digest[0] += a;
    ctx->digest[1] += b;
    ctx->digest[2] += c;
    ctx->digest[3] += d;
    ctx->digest[4] += e;
}
