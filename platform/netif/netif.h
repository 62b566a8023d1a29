/*
 * netif - what the network interfaces of the device are: their flags, IPv4 address and net
 * mask, by name ("eth0", "eth1", "ppp0").
 * On the device the kernel answers the interface requests (SIOCGIFFLAGS, SIOCGIFADDR,
 * SIOCGIFNETMASK) on an IPv4 socket.  On a host (DEVICE_ROOT set) an interface is a small text
 * file under the device root, "/var/netif/<name>", one "word value" pair a line:
 *     flags 0x1043
 *     addr 10.0.0.7
 *     mask 255.255.255.0
 * so that a test or the run script says what the phone sees, and the host's own interfaces
 * never leak into it.  A missing file is a missing interface (ENODEV); a file without an
 * "addr" (or "mask") line is an interface without one (EADDRNOTAVAIL); unknown words are
 * passed over.
 */
#pragma once

#include <cstdint>

constexpr const char *NETIF_HOST_DIR = "/var/netif";   /* device path of the host's files */
constexpr unsigned    NETIF_NAME_MAX = 15;             /* longest interface name */

/* The interface's flags (IFF_UP, IFF_RUNNING ...).  0, or -1 with errno. */
int netif_flags(const char *name, unsigned *flags);

/* The interface's IPv4 address, four bytes in network order ({10, 0, 0, 7}).  0, or -1 with
 * errno (no such interface, no address). */
int netif_addr(const char *name, uint8_t out[4]);

/* The same for its net mask. */
int netif_mask(const char *name, uint8_t out[4]);

/* Writes the host's file of an interface (replacing it): the flags, and the address and the
 * mask when given (NULL leaves the line out).  For tests and the run script.  0, or -1 with
 * errno. */
int netif_host_make(const char *name, unsigned flags, const char *addr, const char *mask);
