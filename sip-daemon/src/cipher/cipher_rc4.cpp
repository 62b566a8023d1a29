/*
 * cipher_rc4 - key schedule and generator.
 */
#include "cipher/cipher_rc4.h"

// Mixes the repeated key into a 256-entry permutation, then XORs data with the stream drawn from
// it. Setup must run before the first crypt call, and the same crypt operation both enciphers and
// deciphers.
void rc4_setup(rc4_state *s, const unsigned char *key, int length)
{
    static const unsigned char zero_key[1] = { 0 };
    if (!key || length <= 0) {
        key = zero_key;
        length = 1;
    }
    s->x = 0;
    s->y = 0;
    for (int i = 0; i < 256; i++)
        s->m[i] = i;
    int j = 0, k = 0;
    for (int i = 0; i < 256; i++) {
        int a = s->m[i];
        j = (j + a + key[k]) & 0xff;
        s->m[i] = s->m[j];
        s->m[j] = a;
        if (++k >= length)
            k = 0;
    }
}

void rc4_crypt(rc4_state *s, unsigned char *data, int length)
{
    int x = s->x, y = s->y;
    int *m = s->m;
    for (int i = 0; i < length; i++) {
        x = (x + 1) & 0xff;
        int a = m[x];
        y = (y + a) & 0xff;
        int b = m[y];
        m[x] = b;
        m[y] = a;
        data[i] ^= (unsigned char)m[(a + b) & 0xff];
    }
    // Saving both positions lets data arrive in pieces: 10 bytes and then 20 give the same result
    // as 30 at once.
    s->x = x;
    s->y = y;
}
