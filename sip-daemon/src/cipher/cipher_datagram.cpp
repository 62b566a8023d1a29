/*
 * cipher_datagram - the two cipher orders of the SIP transport, as one operations table.
 * Each scheme is a row: the switch that turns it on, the shortest datagram it takes in each
 * direction, and its send and receive operations.  The two orders are lists of those rows;
 * a datagram goes through the first row of the direction's order that is on and takes a
 * datagram of its length, or passes as it is when there is none.
 */
#include "cipher/cipher_datagram.h"

#include <cstring>

#include "cipher/cipher_avs.h"
#include "cipher/cipher_ecm.h"
#include "cipher/cipher_et263.h"
#include "cipher/cipher_fast.h"
#include "cipher/cipher_n2c.h"
#include "cipher/cipher_rc4.h"
#include "cipher/cipher_settings.h"
#include "runtime/klog.h"

namespace {

/* Sets *out to the bytes to send; returns the length to send, or -1 to drop the datagram. */
typedef int (*datagram_send_fn)(const cipher_switches *sw, unsigned char **buf, int len,
                                unsigned char *scratch, int scratch_size,
                                const unsigned char **out);
/* Deciphers in place; returns the text's length, or -1 to drop the datagram. */
typedef int (*datagram_recv_fn)(const cipher_switches *sw, unsigned char *buf, int len);

struct datagram_cipher {
    int cipher_switches::*on;         /* the start-up switch; non-zero: on */
    int                   send_min;   /* shorter datagrams are left to the next row */
    int                   recv_min;
    datagram_send_fn      send;
    datagram_recv_fn      recv;
};

/* A framing scheme may have replaced *buf; n is its frame's length, 0 or less when it could
 * not make one: the datagram then goes in clear. */
int sent(unsigned char **buf, const unsigned char **out, int n, int len)
{
    *out = *buf;
    return n > 0 ? n : len;
}

/* Every datagram starts a fresh key stream, in both directions.  Without a key from the
 * command line the "RC4_CRYPT_KEY" setting keys it, and without that the empty key. */
void rc4_datagram(const cipher_switches *sw, unsigned char *data, int len)
{
    const char *key = sw->rc4_key;
    if (!key || !*key)
        key = cipher_setting(CIPHER_RC4_KEY_SETTING, CIPHER_RC4_KEY_DEFAULT);
    rc4_state s;
    rc4_setup(&s, (const unsigned char *)key, (int)strlen(key));
    rc4_crypt(&s, data, len);
}

int fast_send(const cipher_switches *, unsigned char **buf, int len, unsigned char *scratch,
              int scratch_size, const unsigned char **out)
{
    int n = fast_encrypt_datagram(*buf, len, scratch, scratch_size);
    if (n < 0)
        return -1;
    *out = scratch;
    return n;
}

int fast_recv(const cipher_switches *, unsigned char *buf, int len)
{
    return fast_decrypt_datagram(buf, len);
}

int rc4_send(const cipher_switches *sw, unsigned char **buf, int len, unsigned char *, int,
             const unsigned char **out)
{
    rc4_datagram(sw, *buf, len);
    KLOG("rc4 crypt");
    return sent(buf, out, 0, len);
}

int rc4_recv(const cipher_switches *sw, unsigned char *buf, int len)
{
    rc4_datagram(sw, buf, len);
    KLOG("rc4 decrypt");
    return len;
}

int et263_send(const cipher_switches *sw, unsigned char **buf, int len, unsigned char *, int,
               const unsigned char **out)
{
    et263_crypt(*buf, len, sw->et263, sw->et263_type, sw->et263_depth);
    return sent(buf, out, 0, len);
}

int et263_recv(const cipher_switches *sw, unsigned char *buf, int len)
{
    et263_crypt(buf, len, sw->et263, sw->et263_type, sw->et263_depth);
    return len;
}

int vos_send(const cipher_switches *sw, unsigned char **buf, int len, unsigned char *, int,
             const unsigned char **out)
{
    return sent(buf, out, vos_encrypt(buf, len, sw->vos_accounts), len);
}

int vos_recv(const cipher_switches *sw, unsigned char *buf, int len)
{
    int n = vos_decrypt(&buf, len, sw->vos_accounts);
    return n >= 0 ? n : len;
}

int avs_send(const cipher_switches *, unsigned char **buf, int len, unsigned char *, int,
             const unsigned char **out)
{
    return sent(buf, out, avs_encrypt(buf, len), len);
}

int avs_recv(const cipher_switches *, unsigned char *buf, int len)
{
    return avs_decrypt(buf, len) ? len - AVS_HEADER_LEN : len;
}

int n2c_send(const cipher_switches *, unsigned char **buf, int len, unsigned char *, int,
             const unsigned char **out)
{
    return sent(buf, out, n2c_encrypt(buf, len), len);
}

int n2c_recv(const cipher_switches *, unsigned char *buf, int len)
{
    int n = n2c_decrypt(&buf, len);
    return n >= 0 ? n : len;
}

int ecm_send(const cipher_switches *, unsigned char **buf, int len, unsigned char *, int,
             const unsigned char **out)
{
    ecm_encrypt(*buf, len);
    return sent(buf, out, 0, len);
}

int ecm_recv(const cipher_switches *, unsigned char *buf, int len)
{
    ecm_decrypt(buf, len);
    return len;
}

/* The fast scheme sends CR LF keep-alives (2 bytes or less) in clear and takes shorter
 * received datagrams than 8 bytes as clear. */
const datagram_cipher fast_cipher  = { &cipher_switches::fast,  3, 8, fast_send,  fast_recv };
const datagram_cipher rc4_cipher   = { &cipher_switches::rc4,   0, 0, rc4_send,   rc4_recv };
const datagram_cipher et263_cipher = { &cipher_switches::et263, 0, 0, et263_send, et263_recv };
const datagram_cipher vos_cipher   = { &cipher_switches::vos,   0, 0, vos_send,   vos_recv };
const datagram_cipher avs_cipher   = { &cipher_switches::avs,   0, 0, avs_send,   avs_recv };
const datagram_cipher n2c_cipher   = { &cipher_switches::n2c,   0, 0, n2c_send,   n2c_recv };
const datagram_cipher ecm_cipher   = { &cipher_switches::ecm,   0, 0, ecm_send,   ecm_recv };

const datagram_cipher *const send_order[] = {
    &fast_cipher, &rc4_cipher, &et263_cipher, &vos_cipher, &avs_cipher, &n2c_cipher, &ecm_cipher,
};
const datagram_cipher *const recv_order[] = {
    &et263_cipher, &vos_cipher, &avs_cipher, &n2c_cipher, &ecm_cipher, &rc4_cipher, &fast_cipher,
};

}  // namespace

int cipher_datagram_send(const cipher_switches *sw, unsigned char **buf, int len,
                         unsigned char *scratch, int scratch_size, const unsigned char **out)
{
    *out = *buf;
    for (const datagram_cipher *c : send_order)
        if (sw->*c->on && len >= c->send_min)
            return c->send(sw, buf, len, scratch, scratch_size, out);
    return len;
}

int cipher_datagram_recv(const cipher_switches *sw, unsigned char *buf, int len)
{
    for (const datagram_cipher *c : recv_order)
        if (sw->*c->on && len >= c->recv_min)
            return c->recv(sw, buf, len);
    return len;
}
