/*
 * cipher_fast - the "fast" datagram cipher: XTEA cut down to 8 cycles, each 8-byte block on
 * its own (no chaining: equal blocks give equal output), under one 128-bit key.
 * Obfuscation for a softswitch that expects it, not security.
 *
 * The key is four 32-bit numbers, read from the "FAST_CRYPT_KEY" setting (four numbers
 * separated by spaces or commas) at first use, with the built-in default when it is absent.
 *
 * A datagram on the wire is: 1 to 8 spaces, the SIP text, one NUL, enciphered, so that the
 * whole is a multiple of 8.  fast_encrypt_datagram / fast_decrypt_datagram do that framing;
 * fast_encrypt / fast_decrypt work on whole blocks only.
 */
#pragma once

#include <cstdint>

constexpr int FAST_BLOCK_LEN = 8;
constexpr int FAST_CYCLES = 8;

/* Every 8-byte block of in to out (out may be in).  -1, nothing written, when len is not a
 * multiple of 8 (or negative); else 0. */
int fast_encrypt(const unsigned char *in, int len, unsigned char *out);
int fast_decrypt(const unsigned char *in, int len, unsigned char *out);

/* One block, big-endian words, with the key and cycle count given. */
void encipher_new(const unsigned char in[FAST_BLOCK_LEN], unsigned char out[FAST_BLOCK_LEN],
                  const uint32_t key[4], int cycles);
void decipher_new(const unsigned char in[FAST_BLOCK_LEN], unsigned char out[FAST_BLOCK_LEN],
                  const uint32_t key[4], int cycles);

/* With count 4, the 16 bytes (four words in memory order) become the key; else nothing. */
void set_crypto_key(const unsigned char *key, int count);

/* Keys the cipher from a setting's text; NULL or "" takes the built-in key.  -1 (the key in
 * force is kept, and logged without its value) when the text is not four numbers. */
int fast_crypt_init(const char *key_text);

/* Frames len bytes into out (out_size bytes, must not overlap data): spaces, data, NUL,
 * enciphered.  The framed length, or -1 when it would not fit in out_size (nothing sent is
 * better than a scratch buffer overrun). */
int fast_encrypt_datagram(const unsigned char *data, int len, unsigned char *out, int out_size);

/* Deciphers a received datagram in place and takes off the leading spaces and the trailing
 * NUL; the text is moved to the start of buf.  The remaining length, or -1 when len is not a
 * multiple of 8 (the datagram is then to be dropped; buf untouched). */
int fast_decrypt_datagram(unsigned char *buf, int len);
