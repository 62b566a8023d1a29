/*
 * N2C frames from the network, and the round trip of any datagram.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher_fuzz_quiet.h"
#include "cipher/cipher_n2c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65534)
        return 0;
    int len = (int)size;

    auto *buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    int n = n2c_decrypt(&buf, len);
    if (n < 0 ? memcmp(buf, data, size) != 0 : n != len - 4)
        abort();
    free(buf);

    buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    int f = n2c_encrypt(&buf, len);
    if (f > 0) {
        n = n2c_decrypt(&buf, f);
        /* Frames of 8 bytes or less are never taken as frames on receipt. */
        if (f > 8 && (n != len || memcmp(buf, data, size) != 0))
            abort();
    } else if (memcmp(buf, data, size) != 0) {
        abort();
    }
    free(buf);
    return 0;
}
