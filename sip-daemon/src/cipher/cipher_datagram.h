/*
 * cipher_datagram - the SIP transport's choice of datagram cipher, in each direction.
 * At most one scheme is meant to be on; when several are, sending takes the first on in the
 * order fast, RC4, ET263, VOS2000, AVS, N2C, ECM, and receiving the first on in the order
 * ET263, VOS2000, AVS, N2C, ECM, RC4, fast.  These are obfuscation schemes that particular
 * softswitches expect, not security.
 *
 * A framed scheme that cannot frame a datagram sends it in clear; a received datagram that is
 * not a frame of the scheme passes as it came (CR LF keep-alives, STUN).  The fast scheme
 * leaves datagrams of 2 bytes or less in clear and deciphers only those above 7 bytes.
 */
#pragma once

#include "cipher/cipher_vos.h"

/* The start-up switches that choose and key the ciphers. */
struct cipher_switches {
    int fast = 0, rc4 = 0, et263 = 0, vos = 0, avs = 0, n2c = 0, ecm = 0;   /* non-zero: on */
    const char       *rc4_key = nullptr;        /* NULL or "": the "RC4_CRYPT_KEY" setting */
    int               et263_type = 1;
    int               et263_depth = 40;
    const vos_lookup *vos_accounts = nullptr;   /* passwords of the VOS2000 accounts */
};

/* Enciphers one outgoing datagram.  *buf is the queued, malloc'd datagram of len bytes; a
 * framing scheme may replace it.  The fast scheme builds its datagram in scratch (scratch_size
 * bytes).  Returns the length to send and sets *out to the bytes to send (*buf or scratch);
 * -1 when the datagram must be dropped (a fast datagram too big for scratch). */
int cipher_datagram_send(const cipher_switches *sw, unsigned char **buf, int len,
                         unsigned char *scratch, int scratch_size, const unsigned char **out);

/* Deciphers one received datagram in place.  The text's length (the caller terminates it);
 * -1 when the datagram must be dropped (a fast datagram that is no whole number of blocks). */
int cipher_datagram_recv(const cipher_switches *sw, unsigned char *buf, int len);
