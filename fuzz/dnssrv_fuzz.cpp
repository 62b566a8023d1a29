/* Feeds arbitrary bytes to the SRV answer walk as if a name server had sent them. */
#include <ares.h>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/dnssrv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> answer(data, data + size);   /* exact size: overreads are caught */
    cares_callback(nullptr, ARES_SUCCESS, 0, answer.data(), (int)answer.size());
    int port = 0;
    getsrvaddress("fuzz", &port, "_sip._udp", 0);            /* no channel: just empties the table */
    return 0;
}
