/*
 * netaddr - IPv4 socket addresses from text.
 */
#include "runtime/netaddr.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <string>

#include "base/nothrow.h"

// Splits the text at its first colon into host and port and fills addr, taking
// NETADDR_DEFAULT_PORT when there is no colon.
int parse_sockaddr_in(const char *text, struct sockaddr_in *addr)
{
    if (!text || !addr)
        return -1;
    return nothrow_call(-1, [&] {
        std::string host(text);
        int port = NETADDR_DEFAULT_PORT;
        size_t colon = host.find(':');
        if (colon != std::string::npos) {
            port = atoi(host.c_str() + colon + 1);
            // Cut only after atoi has read the digits behind the colon: "a.b.c.d:5070" gives port
            // 5070 and leaves "a.b.c.d" for inet_aton.
            host.resize(colon);
        }
        addr->sin_port = htons((uint16_t)port);
        struct in_addr in;
        if (inet_aton(host.c_str(), &in) == 0)
            return -1;
        addr->sin_family = AF_INET;
        addr->sin_addr = in;
        return 0;
    });
}
