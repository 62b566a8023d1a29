/*
 * cipher_datagram - the two cipher orders of the SIP transport.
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

static constexpr int FAST_SEND_MIN = 3;   /* CR LF keep-alives go out in clear */
static constexpr int FAST_RECV_MIN = 8;   /* and shorter datagrams are taken as clear */

static void rc4_datagram(const cipher_switches *sw, unsigned char *data, int len);

int cipher_datagram_send(const cipher_switches *sw, unsigned char **buf, int len,
                         unsigned char *scratch, int scratch_size, const unsigned char **out)
{
    *out = *buf;
    if (sw->fast && len >= FAST_SEND_MIN) {
        int n = fast_encrypt_datagram(*buf, len, scratch, scratch_size);
        if (n < 0)
            return -1;
        *out = scratch;
        return n;
    }

    int n = 0;
    if (sw->rc4) {
        rc4_datagram(sw, *buf, len);
        KLOG("rc4 crypt");
    } else if (sw->et263) {
        et263_crypt(*buf, len, sw->et263, sw->et263_type, sw->et263_depth);
    } else if (sw->vos) {
        n = vos_encrypt(buf, len, sw->vos_accounts);
    } else if (sw->avs) {
        n = avs_encrypt(buf, len);
    } else if (sw->n2c) {
        n = n2c_encrypt(buf, len);
    } else if (sw->ecm) {
        ecm_encrypt(*buf, len);
    }
    *out = *buf;
    return n > 0 ? n : len;   /* a frame that could not be made: the datagram goes in clear */
}

int cipher_datagram_recv(const cipher_switches *sw, unsigned char *buf, int len)
{
    int n;
    if (sw->et263) {
        et263_crypt(buf, len, sw->et263, sw->et263_type, sw->et263_depth);
    } else if (sw->vos) {
        if ((n = vos_decrypt(&buf, len, sw->vos_accounts)) >= 0)
            return n;
    } else if (sw->avs) {
        if (avs_decrypt(buf, len))
            return len - AVS_HEADER_LEN;
    } else if (sw->n2c) {
        if ((n = n2c_decrypt(&buf, len)) >= 0)
            return n;
    } else if (sw->ecm) {
        ecm_decrypt(buf, len);
    } else if (sw->rc4) {
        rc4_datagram(sw, buf, len);
        KLOG("rc4 decrypt");
    } else if (sw->fast && len >= FAST_RECV_MIN) {
        return fast_decrypt_datagram(buf, len);
    }
    return len;
}

/* Every datagram starts a fresh key stream, in both directions.  Without a key from the
 * command line the "RC4_CRYPT_KEY" setting keys it, and without that the empty key. */
static void rc4_datagram(const cipher_switches *sw, unsigned char *data, int len)
{
    const char *key = sw->rc4_key;
    if (!key || !*key)
        key = cipher_setting(CIPHER_RC4_KEY_SETTING, CIPHER_RC4_KEY_DEFAULT);
    rc4_state s;
    rc4_setup(&s, (const unsigned char *)key, (int)strlen(key));
    rc4_crypt(&s, data, len);
}
