/*
 * cipher_n2c - substitution tables and the frame.
 */
#include "cipher/cipher_n2c.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/prand.h"
#include "runtime/klog.h"

// Wraps a payload in a four-byte header and replaces each payload byte through a 256-entry table,
// then undoes both on receipt. The two directions share one context, created at first use, and
// creating it also fills the encode and decode tables. Encryption builds the frame in the
// context's reusable buffer and hands the caller a fresh heap copy, while decryption works inside
// the caller's own buffer. The tables must be filled before either map function runs, since both
// index them without a check.
static void map_from_pool(int (*pick)(int j, int remaining), bool print);
static int pick_fixed(int j, int remaining);
static int pick_random(int j, int remaining);
static n2c_crypt *n2c_context(void);

/* Mode 1 steps through the shrinking pool of byte values with this multiplier. Any value
 * gives a permutation; both ends of the link must use the same one. */
static constexpr int N2C_MAP_FACTOR = 7919;
/* Mode 2 pairs each byte with its XOR with this mask. */
static constexpr int N2C_INVOLUTION_MASK = 0xA5;
static constexpr int N2C_MAX_PAYLOAD = 0xFFFF;   /* the length field is 16 bits */

unsigned char EncodeMapTable[N2C_MAP_SIZE];
unsigned char DecodeMapTable[N2C_MAP_SIZE];
int MapSize = 0;

static n2c_crypt *n2c_ctx = nullptr;

n2c_crypt *create_n2c_crypt(void)
{
    auto *ctx = static_cast<n2c_crypt *>(calloc(1, sizeof(n2c_crypt)));
    if (!ctx)
        return nullptr;
    ctx->tag = N2C_TAG;
    // Mode 1 is a known mode, so this call cannot fail. Tables already built in another mode are
    // kept.
    init_security_map(1);
    return ctx;
}

int init_security_map(int mode)
{
    // MapSize doubles as the built flag and is tested before the mode, so after a build even mode
    // 9 returns 0.
    if (MapSize != 0)
        return 0;
    if (mode < 1 || mode > 3) {
        KLOG("Unknown map mode %d", mode);
        return -1;
    }
    MapSize = N2C_MAP_SIZE;
    memset(EncodeMapTable, 0, sizeof EncodeMapTable);
    memset(DecodeMapTable, 0, sizeof DecodeMapTable);
    switch (mode) {
    case 1:
        map_from_pool(pick_fixed, false);
        break;
    case 2:
        // XOR with the same mask twice restores the byte: 0x00 maps to 0xA5 and 0xA5 to 0x00, so
        // one table serves both directions.
        for (int b = 0; b < N2C_MAP_SIZE; b++)
            EncodeMapTable[b] = (unsigned char)(b ^ N2C_INVOLUTION_MASK);
        memcpy(DecodeMapTable, EncodeMapTable, sizeof DecodeMapTable);
        break;
    default:
        map_from_pool(pick_random, true);
        break;
    }
    return 0;
}

/* Entry j takes a value out of the pool of those not yet used, so the result is a
 * permutation whatever pick returns (an index below remaining). */
static void map_from_pool(int (*pick)(int j, int remaining), bool print)
{
    unsigned char pool[N2C_MAP_SIZE];
    for (int v = 0; v < N2C_MAP_SIZE; v++)
        pool[v] = (unsigned char)v;
    for (int j = 0; j < N2C_MAP_SIZE; j++) {
        int remaining = N2C_MAP_SIZE - j;
        int index = pick(j, remaining);
        unsigned char value = pool[index];
        EncodeMapTable[j] = value;
        DecodeMapTable[value] = (unsigned char)j;
        // Closing the gap keeps the unused values in the first remaining - 1 places. On the last
        // pass this moves zero bytes.
        memmove(pool + index, pool + index + 1, remaining - index - 1);
        if (print)
            PLOG_OUT("%3d:0x%02x%s", j, value, j % 6 == 5 ? "\n" : "  ");
    }
    if (print)
        PLOG_OUT("\n");
}

static int pick_fixed(int j, int remaining)
{
    // Entry 0 takes index 0, value 0. For entry 1, 7919 % 255 is 14, and with 0 already gone that
    // index holds value 15.
    return (j * N2C_MAP_FACTOR) % remaining;
}

static int pick_random(int, int remaining)
{
    return (int)(prand_next() % (uint32_t)remaining);
}

static n2c_crypt *n2c_context(void)
{
    if (!n2c_ctx)
        n2c_ctx = create_n2c_crypt();
    return n2c_ctx;
}

int n2c_map_encrypt(n2c_crypt *ctx, const unsigned char *buf, int len)
{
    if (len <= 0 || len > N2C_MAX_PAYLOAD) {
        KLOG("Encode error");
        return -1;
    }
    int total = len + N2C_HEADER_LEN;
    // The buffer only grows. Keeping realloc's result in a separate variable leaves the old buffer
    // and size valid on failure.
    if (ctx->out_size < total) {
        auto *out = static_cast<unsigned char *>(realloc(ctx->out, total));
        if (!out)
            return -1;
        ctx->out = out;
        ctx->out_size = total;
    }
    unsigned char *out = ctx->out;
    out[0] = (unsigned char)(ctx->tag >> 8);
    out[1] = (unsigned char)ctx->tag;
    // The length covers the payload only: 300 bytes are written as 0x01 0x2C.
    out[2] = (unsigned char)(len >> 8);
    out[3] = (unsigned char)len;
    for (int i = 0; i < len; i++)
        out[N2C_HEADER_LEN + i] = EncodeMapTable[buf[i]];
    return total;
}

int n2c_map_decrypt(n2c_crypt *ctx, unsigned char *buf, int len)
{
    if (len <= 2 * N2C_HEADER_LEN)
        return -1;
    int tag = (buf[0] << 8) | buf[1];
    int field = (buf[2] << 8) | buf[3];
    if (tag != ctx->tag || field != len - N2C_HEADER_LEN)
        return -1;
    int n = len - N2C_HEADER_LEN;
    // Reads run four bytes ahead of writes, so going forward never overwrites a byte not yet
    // decoded.
    for (int i = 0; i < n; i++)
        buf[i] = DecodeMapTable[buf[N2C_HEADER_LEN + i]];
    return n;
}

int n2c_encrypt(unsigned char **buf, int len)
{
    n2c_crypt *ctx = n2c_context();
    if (!ctx)
        return -1;
    int total = n2c_map_encrypt(ctx, *buf, len);
    if (total < 0)
        return -1;
    auto *frame = static_cast<unsigned char *>(malloc(total + 1));
    if (!frame)
        return -1;
    memcpy(frame, ctx->out, total);
    frame[total] = '\0';
    // The old buffer is freed only once the new frame is complete, so each failure above leaves
    // *buf usable.
    free(*buf);
    *buf = frame;
    return total;
}

int n2c_decrypt(unsigned char **buf, int len)
{
    n2c_crypt *ctx = n2c_context();
    int n = ctx ? n2c_map_decrypt(ctx, *buf, len) : -1;
    if (n < 0)
        KLOG("FUNCTION FAILED");
    return n;
}

void dump(const unsigned char *data, int len)
{
    for (int i = 0; i < len; i++)
        PLOG_OUT("%x ", data[i]);
    PLOG_OUT("\n");
}
