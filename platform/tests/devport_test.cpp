#include <gtest/gtest.h>

#include <cstdlib>

#include "base/devport.h"

/* Only a whole, well-formed pair moves a port; everything else leaves it as it is. */
TEST(Devport, MapsNamedPortsOnly)
{
    static const struct { const char *map; int port; int out; } cases[] = {
        { nullptr,             80,   80 },      /* on the device */
        { "",                  80,   80 },
        { "80=8080",           80,   8080 },
        { "80=8080",           8080, 8080 },    /* the host's port is not mapped again */
        { "5005=15005,80=8081", 80,  8081 },
        { "80=8080,80=9090",   80,   8080 },    /* the first pair wins */
        { "80=",               80,   80 },
        { "=8080",             80,   80 },
        { "80=8080x",          80,   80 },      /* a pair is void as a whole */
        { " 80=8080",          80,   80 },
        { "80=-1",             80,   80 },
        { "80=65536",          80,   80 },
        { "80=0",              80,   80 },
        { "80=123456",         80,   80 },
        { "x,80=8082,",        80,   8082 },    /* a bad pair does not hide a good one */
        { "80=65535",          80,   65535 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map ? c.map : "(unset)");
        if (c.map)
            setenv("DEVICE_PORTS", c.map, 1);
        else
            unsetenv("DEVICE_PORTS");
        EXPECT_EQ(c.out, devport((uint16_t)c.port));
    }
    unsetenv("DEVICE_PORTS");
}
