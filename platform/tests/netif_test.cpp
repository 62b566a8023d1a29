#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <net/if.h>

#include "netif/netif.h"
#include "testing/proc_harness.h"

/* On a host an interface is its file under the device root: what the file says comes back,
 * a missing file is no interface, a missing line no address, a bad address none either. */
TEST(NetifHost, InterfacesAreTheirFiles)
{
    test_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    ASSERT_EQ(0, netif_host_make("eth0", IFF_UP | IFF_RUNNING, "10.0.0.7", "255.255.255.0"));
    ASSERT_EQ(0, netif_host_make("eth1", 0, nullptr, nullptr));

    unsigned flags = 0;
    uint8_t a[4] = {}, m[4] = {};
    ASSERT_EQ(0, netif_flags("eth0", &flags));
    EXPECT_EQ((unsigned)(IFF_UP | IFF_RUNNING), flags);
    ASSERT_EQ(0, netif_addr("eth0", a));
    EXPECT_EQ(10, a[0]);
    EXPECT_EQ(7, a[3]);
    ASSERT_EQ(0, netif_mask("eth0", m));
    EXPECT_EQ(255, m[2]);
    EXPECT_EQ(0, m[3]);

    EXPECT_EQ(0, netif_flags("eth1", &flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(-1, netif_addr("eth1", a));
    EXPECT_EQ(EADDRNOTAVAIL, errno);
    EXPECT_EQ(-1, netif_addr("ppp0", a));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(-1, netif_addr("../../etc/passwd", a));
    EXPECT_EQ(-1, netif_addr("", a));

    std::ofstream(dir.path + "/var/netif/eth2") << "# by hand\nflags 1\naddr 300.1.2.3\n";
    EXPECT_EQ(-1, netif_addr("eth2", a));
    EXPECT_EQ(0, netif_flags("eth2", &flags));
    EXPECT_EQ(1u, flags);
    unsetenv("DEVICE_ROOT");
}

/* On the device the kernel answers: the loopback interface is up and holds 127.0.0.1. */
TEST(NetifDevice, LoopbackAnswers)
{
    unsetenv("DEVICE_ROOT");
    unsigned flags = 0;
    uint8_t a[4] = {}, m[4] = {};
    ASSERT_EQ(0, netif_flags("lo", &flags)) << strerror(errno);
    EXPECT_TRUE(flags & IFF_UP);
    ASSERT_EQ(0, netif_addr("lo", a));
    EXPECT_EQ(127, a[0]);
    EXPECT_EQ(1, a[3]);
    ASSERT_EQ(0, netif_mask("lo", m));
    EXPECT_EQ(255, m[0]);
    EXPECT_EQ(-1, netif_addr("nosuchif0", a));
}
