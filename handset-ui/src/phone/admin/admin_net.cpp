/*
 * admin_net - the network values the admin screens show: eth0's address and mask and the
 * default gateway of the route table.
 * On the device the interface is asked with the interface requests; a host has no eth0 of
 * the phone's, so there it is read from the interface file under the device root.
 */
#include "phone/admin/admin.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/devpath.h"

constexpr const char *ADMIN_IF_FILE   = "/etc/netif";   /* on a host: "<name> <up|down> <a> <m>" */
constexpr int         ADMIN_LINE      = 1024;           /* a line of the route table or the file */
constexpr const char *ADMIN_NOT_UP    = "device not up";
constexpr unsigned    ADMIN_ROUTE_GW  = 3;              /* RTF_UP | RTF_GATEWAY, exactly */

static int netif_from_file(const char *name, admin_netif *out)
{
    FILE *f = fopen(devpath(ADMIN_IF_FILE).c_str(), "r");
    if (!f)
        return -1;
    char line[ADMIN_LINE];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        char ifname[IFNAMSIZ + 1], state[8], addr[32], mask[32];
        if (sscanf(line, "%16s %7s %31s %31s", ifname, state, addr, mask) != 4
            || strcmp(ifname, name) != 0)
            continue;
        in_addr a{}, m{};
        if (inet_pton(AF_INET, addr, &a) != 1 || inet_pton(AF_INET, mask, &m) != 1)
            continue;
        out->up = strcmp(state, "up") == 0;
        out->addr = a.s_addr;
        out->mask = m.s_addr;
        found = true;
    }
    fclose(f);
    return 0;   /* an interface the file does not list is not up */
}

/* An interface without an address, or one the kernel does not know, reads as not up. */
static int netif_from_kernel(const char *name, admin_netif *out)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        perror("socket");
        return -1;
    }
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
    out->up = ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP);
    if (out->up && ioctl(s, SIOCGIFADDR, &req) == 0)
        out->addr = reinterpret_cast<sockaddr_in *>(&req.ifr_addr)->sin_addr.s_addr;
    if (out->up && ioctl(s, SIOCGIFNETMASK, &req) == 0)
        out->mask = reinterpret_cast<sockaddr_in *>(&req.ifr_netmask)->sin_addr.s_addr;
    close(s);
    return 0;
}

int admin_netif_get(const char *name, admin_netif *out)
{
    memset(out, 0, sizeof *out);
    if (devpath_root()[0])
        return netif_from_file(name, out);
    return netif_from_kernel(name, out);
}

/* value in network order, as "%d.%d.%d.%d". */
static void dotted(unsigned int value, char *out)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&value);
    snprintf(out, ADMIN_NET_TEXT, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

static void if_value(char *out, bool mask)
{
    out[0] = '\0';
    admin_netif nif;
    if (admin_netif_get(ADMIN_IF, &nif) < 0)
        return;
    if (!nif.up) {
        snprintf(out, ADMIN_NET_TEXT, "%s", ADMIN_NOT_UP);
        return;
    }
    dotted(mask ? nif.mask : nif.addr, out);
}

void admin_if_addr(char *out) { if_value(out, false); }
void admin_if_mask(char *out) { if_value(out, true); }

/* The gateway column is the address as the kernel holds it, in hexadecimal: its first byte in
 * memory is the first of the dotted text.  The interface column is not looked at. */
void admin_default_gateway(char *out)
{
    out[0] = '\0';
    admin_netif nif;
    if (admin_netif_get(ADMIN_IF, &nif) < 0)
        return;
    if (!nif.up) {
        snprintf(out, ADMIN_NET_TEXT, "%s", ADMIN_NOT_UP);
        return;
    }
    FILE *f = fopen(devpath(ADMIN_ROUTES).c_str(), "r");
    if (!f)
        return;
    char line[ADMIN_LINE];
    while (fgets(line, sizeof line, f)) {
        char ifname[17], dest[129], gw[129], mask[129];
        unsigned int flags = 0;
        int refcnt, use, metric, mtu, window, irtt;
        int n = sscanf(line, "%16s %128s %128s %X %d %d %d %128s %d %d %d", ifname, dest, gw,
                       &flags, &refcnt, &use, &metric, mask, &mtu, &window, &irtt);
        if (n < 4 || flags != ADMIN_ROUTE_GW)
            continue;
        char *end = nullptr;
        unsigned long v = strtoul(gw, &end, 16);
        if (end == gw || *end != '\0' || strlen(gw) != 8)
            continue;
        unsigned char b[4] = { (unsigned char)(v & 0xff), (unsigned char)((v >> 8) & 0xff),
                               (unsigned char)((v >> 16) & 0xff), (unsigned char)(v >> 24) };
        snprintf(out, ADMIN_NET_TEXT, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    fclose(f);
}
