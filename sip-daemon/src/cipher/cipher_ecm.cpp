/*
 * cipher_ecm - nibble swap and a repeating XOR.
 */
#include "cipher/cipher_ecm.h"

#include <cstring>

#include "cipher/cipher_settings.h"
#include "cipher/digest.h"

// Ciphers datagrams in place, one byte at a time, in both directions with the same file-wide key,
// which the first call makes if ecm_crypt_init has not already done so.
static void ecm_key_ready(void);
static inline unsigned char swap_nibbles(unsigned char b)
{
    return (unsigned char)((b << 4) | (b >> 4));
}

static HASHHEX ecm_key;
static int ecm_init = 0;

int ecm_crypt_init(const char *key_text)
{
    if (!key_text || !*key_text)
        key_text = CIPHER_ECM_KEY_DEFAULT;
    HASH digest;
    MD5((const unsigned char *)key_text, (unsigned int)strlen(key_text), digest);
    CvtHex(digest, ecm_key);
    ecm_init = 1;
    return 0;
}

int ecm_encrypt(unsigned char *data, int len)
{
    ecm_key_ready();
    for (int i = 0; i < len; i++)
        data[i] = swap_nibbles(data[i]) ^ (unsigned char)ecm_key[i % 32];
    return len;
}

int ecm_decrypt(unsigned char *data, int len)
{
    ecm_key_ready();
    // Undoes ecm_encrypt in reverse order, XOR before swap: under key character '0' (0x30), 0x41
    // is sent as 0x14 ^ 0x30 = 0x24, and returns through 0x14 to 0x41.
    for (int i = 0; i < len; i++)
        data[i] = swap_nibbles(data[i] ^ (unsigned char)ecm_key[i % 32]);
    return len;
}

static void ecm_key_ready(void)
{
    if (!ecm_init)
        ecm_crypt_init(cipher_setting(CIPHER_ECM_KEY_SETTING, CIPHER_ECM_KEY_DEFAULT));
}
