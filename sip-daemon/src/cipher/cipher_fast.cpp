/*
 * cipher_fast - reduced XTEA over independent 8-byte blocks.
 */
#include "cipher/cipher_fast.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cipher/cipher_settings.h"
#include "runtime/klog.h"

// Turns SIP text into whole enciphered blocks and back. Sending pads the text, then fast_encrypt
// runs encipher_new on each block; receiving runs decipher_new the same way and then strips the
// padding. The block functions take their key as an argument, while the layers above them share
// one file-wide key. That key is loaded from the setting at first use, unless fast_crypt_init or
// set_crypto_key has run before.
static void fast_key_ready(void);
static uint32_t get_be32(const unsigned char *p);
static void put_be32(unsigned char *p, uint32_t v);

static constexpr uint32_t FAST_DELTA = 0x9E3779B9;

static uint32_t fast_key[4] = { 25307, 27651, 30429, 61835 };
static bool fast_key_loaded = false;   /* set once the setting has been read or a key set */

void encipher_new(const unsigned char in[FAST_BLOCK_LEN], unsigned char out[FAST_BLOCK_LEN],
                  const uint32_t key[4], int cycles)
{
    // Both words are read before out is written, which is what lets out be the same buffer as in.
    uint32_t y = get_be32(in), z = get_be32(in + 4), sum = 0;
    for (int n = 0; n < cycles; n++) {
        // Each half changes by a value made from the other half alone, so subtracting that value
        // undoes it. The sum picks the key words: the first cycle uses key[0] here and key[3]
        // below, the second starts with key[1].
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        sum += FAST_DELTA;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    }
    put_be32(out, y);
    put_be32(out + 4, z);
}

void decipher_new(const unsigned char in[FAST_BLOCK_LEN], unsigned char out[FAST_BLOCK_LEN],
                  const uint32_t key[4], int cycles)
{
    uint32_t y = get_be32(in), z = get_be32(in + 4);
    // The sum encipher_new ends on, modulo 2^32: 0xF1BBCDC8 for 8 cycles. The loop then runs the
    // steps backwards, z before y, until sum is 0 again.
    uint32_t sum = FAST_DELTA * (uint32_t)cycles;
    for (int n = 0; n < cycles; n++) {
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        sum -= FAST_DELTA;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    }
    put_be32(out, y);
    put_be32(out + 4, z);
}

int fast_encrypt(const unsigned char *in, int len, unsigned char *out)
{
    if (len < 0 || len % FAST_BLOCK_LEN != 0)
        return -1;
    fast_key_ready();
    for (int i = 0; i < len; i += FAST_BLOCK_LEN)
        encipher_new(in + i, out + i, fast_key, FAST_CYCLES);
    return 0;
}

int fast_decrypt(const unsigned char *in, int len, unsigned char *out)
{
    if (len < 0 || len % FAST_BLOCK_LEN != 0)
        return -1;
    fast_key_ready();
    for (int i = 0; i < len; i += FAST_BLOCK_LEN)
        decipher_new(in + i, out + i, fast_key, FAST_CYCLES);
    return 0;
}

void set_crypto_key(const unsigned char *key, int count)
{
    if (count != 4)
        return;
    memcpy(fast_key, key, sizeof fast_key);
    // Keeps fast_key_ready from reading the setting over this key later.
    fast_key_loaded = true;
}

int fast_crypt_init(const char *key_text)
{
    // Set before parsing, so a bad setting is tried and logged once, not again for each datagram.
    fast_key_loaded = true;
    if (!key_text || !*key_text)
        key_text = CIPHER_FAST_KEY_DEFAULT;

    // Parsed into a local copy, so a failure at a later number leaves the key in force whole.
    uint32_t key[4];
    const char *p = key_text;
    for (int i = 0; i < 4; i++) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        char *end;
        errno = 0;
        unsigned long long v = strtoull(p, &end, 0);
        // strtoull accepts a minus sign and wraps the value, hence the test for '-'; errno catches
        // numbers beyond 64 bits. Base 0 also reads 0x as hexadecimal and a leading 0 as octal.
        if (end == p || errno || v > 0xFFFFFFFFull || *p == '-') {
            KLOG("fast cipher key setting is not four numbers; key unchanged");
            return -1;
        }
        key[i] = (uint32_t)v;
        p = end;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p) {
        KLOG("fast cipher key setting is not four numbers; key unchanged");
        return -1;
    }
    memcpy(fast_key, key, sizeof fast_key);
    return 0;
}

int fast_encrypt_datagram(const unsigned char *data, int len, unsigned char *out, int out_size)
{
    if (len < 0)
        return -1;
    // For len 10 the pad is 8 - 3 = 5 and the total 16; for len 7 it is 8, and the total is again
    // 16.
    int pad = FAST_BLOCK_LEN - (len + 1) % FAST_BLOCK_LEN;   /* 1 to 8 */
    if ((int64_t)len + pad + 1 > (int64_t)out_size) {
        KLOG("fast cipher: a datagram of %d bytes does not fit in %d", len, out_size);
        return -1;
    }
    memset(out, ' ', pad);
    memcpy(out + pad, data, len);
    out[pad + len] = '\0';
    int total = len + pad + 1;
    // The result can be ignored because total is a multiple of 8 by construction.
    fast_encrypt(out, total, out);
    return total;
}

int fast_decrypt_datagram(unsigned char *buf, int len)
{
    if (fast_decrypt(buf, len, buf) < 0) {
        KLOG("fast_decrypt() error: len=%d", len);
        return -1;
    }
    // The pad length is not sent, so it is found by counting spaces.
    int spaces = 0;
    while (spaces < len && buf[spaces] == ' ')
        spaces++;
    len -= spaces;
    if (spaces > 0)             /* an empty datagram may come with no buffer at all */
        memmove(buf, buf + spaces, len);
    if (len > 0 && buf[len - 1] == '\0')
        len--;
    return len;
}

/* First use reads the setting, so a key changed in the store takes effect at restart. */
static void fast_key_ready(void)
{
    if (!fast_key_loaded)
        fast_crypt_init(cipher_setting(CIPHER_FAST_KEY_SETTING, CIPHER_FAST_KEY_DEFAULT));
}

static uint32_t get_be32(const unsigned char *p)
{
    // The casts come before the shifts because a byte of 128 or more, promoted to int, would not
    // fit after a shift by 24.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
