/*
 * cipher_et263 - the ET263 datagram scrambler: a fixed shuffle of the first bytes of each
 * datagram (up to a depth, 40 by default).  Every shuffle is its own inverse, so the same
 * call scrambles outgoing and unscrambles incoming datagrams.  Obfuscation, not security.
 *
 * The shuffle is chosen by the type in force at the first call and kept for the process:
 * changing the type later has no effect until et263_crypt_release() or a restart.
 */
#pragma once

struct et263_transform;

/* One shuffle: release, transform and inverse transform (the same operation both ways). */
struct et263_ops {
    void (*release)(et263_transform *t);
    int  (*transform)(et263_transform *t, unsigned char *data, int len, int depth);
    int  (*inverse)(et263_transform *t, unsigned char *data, int len, int depth);
};

struct et263_transform {
    const et263_ops *ops;
};

enum et263_type {
    ET263_CONVERT_16 = 1,          /* reverse the order of the 16-bit units */
    ET263_CONVERT_8 = 2,           /* reverse the order of the bytes */
    ET263_PARITY_EXCHANGE_16 = 3,  /* swap the 16-bit halves of every 4 bytes */
    ET263_PARITY_EXCHANGE_8 = 4,   /* swap the bytes of every pair */
};

constexpr int ET263_DEFAULT_DEPTH = 40;

/* Creators of the four shuffles; NULL (logged) when out of memory. */
et263_transform *create_convert_16(void);
et263_transform *create_convert_8(void);
et263_transform *create_parity_exchange_16(void);
et263_transform *create_parity_exchange_8(void);

/* Shuffles data in place when on is non-zero; type (any value but 2, 3 or 4 means 1) and
 * depth as the start-up switches give them.  0; -1 with the data unchanged when the depth is
 * too small for the shuffle.  When the shuffle cannot be created the data passes unchanged
 * and creation is tried again on the next call. */
int et263_crypt(unsigned char *data, int len, int on, int type, int depth);

/* Drops the shuffle made at first use, so the next call takes the type then in force. */
void et263_crypt_release(void);
