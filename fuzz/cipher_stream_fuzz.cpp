/*
 * The length-keeping ciphers (RC4, ET263, ECM): the first byte picks the scheme and its
 * parameters, the rest is the datagram; deciphering what was enciphered gives it back.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher_fuzz_quiet.h"
#include "cipher/cipher_ecm.h"
#include "cipher/cipher_et263.h"
#include "cipher/cipher_rc4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65535)
        return 0;
    uint8_t pick = data[0];
    std::vector<unsigned char> msg(data + 1, data + size);
    std::vector<unsigned char> buf = msg;
    int len = (int)buf.size();

    switch (pick % 3) {
    case 0: {
        int key_len = (pick >> 2) % 17;   /* 0 to 16 key bytes, taken from the datagram */
        if (key_len > len)
            key_len = len;
        for (int pass = 0; pass < 2; pass++) {
            rc4_state s;
            rc4_setup(&s, msg.data(), key_len);
            rc4_crypt(&s, buf.data(), len);
        }
        break;
    }
    case 1: {
        int type = (pick >> 2) % 6;
        int depth = (pick >> 4) * 7 - 3;   /* below the limits too */
        et263_crypt_release();
        et263_crypt(buf.data(), len, 1, type, depth);
        et263_crypt(buf.data(), len, 1, type, depth);
        break;
    }
    default:
        if (ecm_encrypt(buf.data(), len) != len || ecm_decrypt(buf.data(), len) != len)
            abort();
        break;
    }
    if (buf != msg)
        abort();
    return 0;
}
