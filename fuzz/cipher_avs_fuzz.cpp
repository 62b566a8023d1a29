/*
 * AVS frames from the network, and the round trip of any datagram.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher_fuzz_quiet.h"
#include "cipher/cipher_avs.h"

// Tries the input first as a received frame, which must stay untouched if refused, then as plain
// data to encipher and decipher back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65534)
        return 0;
    int len = (int)size;

    // At least one byte is asked for, since malloc(0) may return null.
    auto *buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    if (!avs_decrypt(buf, len) && memcmp(buf, data, size) != 0)
        abort();
    free(buf);

    buf = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    // The frame outgrows this exact-size buffer, so the pointer goes by address and may be
    // replaced.
    int f = avs_encrypt(&buf, len);
    if (f > 0) {
        // A 100-byte datagram must give a 104-byte frame.
        if (f != len + 4 || !avs_decrypt(buf, f) || memcmp(buf, data, size) != 0)
            abort();
    } else if (memcmp(buf, data, size) != 0) {
        abort();
    }
    free(buf);
    return 0;
}
