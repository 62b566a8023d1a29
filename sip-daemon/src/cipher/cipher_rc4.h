/*
 * cipher_rc4 - RC4 (ARCFOUR), for the RC4 datagram cipher and inside the VOS2000 frame.
 * The transport keys a fresh state for every datagram, so each datagram is enciphered from
 * the start of the key stream: anyone who sees two datagrams can XOR them together.  It is
 * what the softswitch speaks, not protection.
 */
#pragma once

struct rc4_state {
    int x, y;
    int m[256];   /* the permutation of the byte values */
};

/* Key schedule.  A key of length 0 (the empty default key text) counts as one zero byte: the
 * text's terminator, which is how an empty key has always been keyed. */
void rc4_setup(rc4_state *s, const unsigned char *key, int length);

/* XORs length bytes in place with the next bytes of the key stream. */
void rc4_crypt(rc4_state *s, unsigned char *data, int length);
