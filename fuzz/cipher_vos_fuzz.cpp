/*
 * VOS2000 frames from the network: every length field forged, every identifier.  Accounts
 * whose identifier begins with 'x' have no password, so both outcomes of the lookup are taken.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher_fuzz_quiet.h"
#include "cipher/cipher_vos.h"

static const char *any_passwd(void *, const char *id)
{
    return id[0] == 'x' ? nullptr : "fuzzpw";
}
static const vos_lookup ACCOUNTS = { any_passwd, nullptr };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65534)
        return 0;
    int len = (int)size;

    /* Received as is, in an exact-size buffer so any read past the datagram is caught. */
    auto *buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    int n = vos_decrypt(&buf, len, &ACCOUNTS);
    if (n < 0 && memcmp(buf, data, size) != 0)
        abort();   /* a refused frame must be left as received */
    if (n >= 0 && n > len - 10)
        abort();
    free(buf);

    /* Sent as a SIP message, then received back. */
    buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    int f = vos_encrypt(&buf, len, &ACCOUNTS);
    if (f > 0) {
        n = vos_decrypt(&buf, f, &ACCOUNTS);
        if (n != len || memcmp(buf, data, size) != 0)
            abort();
    } else if (memcmp(buf, data, size) != 0) {
        abort();
    }
    free(buf);
    return 0;
}
