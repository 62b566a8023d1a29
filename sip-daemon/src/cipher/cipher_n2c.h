/*
 * cipher_n2c - the N2C datagram frame: a tag and the length, then every byte of the SIP text
 * replaced through a fixed substitution table.  Obfuscation for the N2C softswitch, not
 * security.
 *
 *     0-1: tag 1 | 2-3: payload length | 4...: payload   (big-endian)
 *
 * The tables are built at the first datagram in either direction and kept for the process.
 * A received datagram that is not a whole frame (8 bytes or less, another tag, a length field
 * that does not match) is left as it was.
 */
#pragma once

constexpr int N2C_TAG = 1;
constexpr int N2C_HEADER_LEN = 4;
constexpr int N2C_MAP_SIZE = 256;

struct n2c_crypt {
    int            tag;
    unsigned char *out;        /* the frame being built */
    int            out_size;
};

extern unsigned char EncodeMapTable[N2C_MAP_SIZE];
extern unsigned char DecodeMapTable[N2C_MAP_SIZE];
extern int MapSize;            /* 0 until the tables are built, then 256 */

/* Frames the datagram: *buf (malloc'd) is replaced by a new buffer holding the frame and a NUL;
 * returns len + 4.  -1, *buf untouched, for an empty datagram, one too long for the length
 * field, or no memory: the caller then sends it in clear. */
int n2c_encrypt(unsigned char **buf, int len);

/* Opens a received frame in place, the payload moved to the start: len - 4.  -1 with the
 * buffer unchanged when the frame checks fail. */
int n2c_decrypt(unsigned char **buf, int len);

/* The frame work of the two above, on the context's buffer and in place. */
int n2c_map_encrypt(n2c_crypt *ctx, const unsigned char *buf, int len);
int n2c_map_decrypt(n2c_crypt *ctx, unsigned char *buf, int len);

/* The context, tag 1, tables built in mode 1; NULL when out of memory. */
n2c_crypt *create_n2c_crypt(void);

/* Builds the tables once: mode 1 the fixed permutation the frame uses, mode 2 a fixed
 * permutation that is its own inverse, mode 3 a random one printed on standard output.  Once
 * built, later calls return 0 and change nothing.  -1 for an unknown mode. */
int init_security_map(int mode);

/* Prints each byte as "%x " and a new line on standard output (a debugging aid). */
void dump(const unsigned char *data, int len);
