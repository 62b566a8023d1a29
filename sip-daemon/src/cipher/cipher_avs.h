/*
 * cipher_avs - the AVS datagram frame: two bytes in clear (a row of the scramble table and a
 * factor, drawn at random per datagram), then the frame length and the SIP text, each byte
 * XORed with that row of the 4096-byte table and with the factor.  Obfuscation for the AVS
 * softswitch, not security: the table is fixed and both ends hold it.
 *
 *     0: SCNo | 1: Factor | 2-3: payload length + 4, big-endian | 4...: payload
 *
 * A received datagram is taken as a frame only when its unscrambled length field equals its
 * length; anything else (CR LF keep-alives, STUN) is left as it was.
 */
#pragma once

constexpr int AVS_HEADER_LEN = 4;
constexpr int AVS_MAX_FRAME = 0xFFFF;   /* the length field is 16 bits */

/* Frames the datagram: *buf (malloc'd) grows by 4 bytes and holds the frame; returns len + 4.
 * 0, *buf untouched, for an empty datagram or one whose frame would not fit the length field;
 * -1 when memory runs out.  The caller sends the datagram in clear for either. */
int avs_encrypt(unsigned char **buf, int len);

/* 1 when buf holds a frame: it then holds the payload followed by 4 zero bytes, and the text is
 * len - 4 bytes long.  0, buf unchanged, otherwise. */
int avs_decrypt(unsigned char *buf, int len);

/* Scrambles the clear frame in (length bytes) into out with the row and factor given; out may
 * be in. */
void TKPT_Secret(const unsigned char *in, int length, int scno, int factor, unsigned char *out);

/* Unscrambles into out (which may be in); 1 when length is above 4 and the unscrambled
 * length field equals it, else 0. */
int TKPT_DeSecret(const unsigned char *in, int length, unsigned char *out);

/* The test of TKPT_DeSecret, unscrambling only the length field. */
int check_packet(const unsigned char *in, int length);
