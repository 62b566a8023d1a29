/*
 * devport - the device's fixed ports on a host.
 * A pair is two decimal numbers of 1 to 65535 joined by '='; anything else in a pair (a sign,
 * a blank, a third number) makes the whole pair void, so a typo leaves the port alone rather
 * than sending the connection somewhere unintended.
 */
#include "base/devport.h"

#include <cstdlib>
#include <cstring>

static const char *port_number(const char *s, long *out);

/* Reads 1 to 5 digits of a port from s; the character after them, or NULL when s holds no
 * port there. */
static const char *port_number(const char *s, long *out)
{
    long v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9' && digits < 6) {
        v = v * 10 + (*s - '0');
        s++;
        digits++;
    }
    if (digits == 0 || digits > 5 || v < 1 || v > 65535)
        return nullptr;
    *out = v;
    return s;
}

uint16_t devport(uint16_t port)
{
    const char *map = getenv("DEVICE_PORTS");
    if (!map)
        return port;
    for (const char *pair = map; *pair;) {
        const char *end = strchr(pair, ',');
        if (!end)
            end = pair + strlen(pair);
        long from, to;
        const char *s = port_number(pair, &from);
        if (s && *s == '=' && (s = port_number(s + 1, &to)) && s == end && from == port)
            return (uint16_t)to;
        pair = *end ? end + 1 : end;
    }
    return port;
}
