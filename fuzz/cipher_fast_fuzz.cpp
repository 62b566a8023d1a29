/*
 * The fast cipher's receive path on arbitrary datagrams, and the send path's framing undone.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher_fuzz_quiet.h"
#include "cipher/cipher_fast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65534)
        return 0;
    int len = (int)size;

    std::vector<unsigned char> buf(data, data + size);
    int n = fast_decrypt_datagram(buf.data(), len);
    if (n < 0 ? (len % 8 == 0 || memcmp(buf.data(), data, size) != 0) : n > len)
        abort();

    std::vector<unsigned char> frame(65535);
    int f = fast_encrypt_datagram(data, len, frame.data(), (int)frame.size());
    if (f < 0)
        return 0;
    if (f % 8 != 0 || f <= len || f > len + 9)
        abort();
    n = fast_decrypt_datagram(frame.data(), f);
    /* Leading spaces of the text itself cannot be told from the padding. */
    if (size > 0 && data[0] != ' ' && (n != len || memcmp(frame.data(), data, size) != 0))
        abort();
    return 0;
}
