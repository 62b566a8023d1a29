/*
 * admin_net - the network values the admin screens show: eth0's address and mask and the
 * default gateway of the route table.  The interface comes from the platform's interface
 * layer (the interface requests on the device, the interface files on a host).
 */
#include "phone/admin/admin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>

#include "base/devpath.h"
#include "netif/netif.h"

constexpr int         ADMIN_LINE      = 1024;           /* a line of the route table */
constexpr const char *ADMIN_NOT_UP    = "device not up";
constexpr unsigned    ADMIN_ROUTE_GW  = 3;              /* RTF_UP | RTF_GATEWAY, exactly */

/* An interface the layer does not know, or one without flags, reads as not up; an interface
 * that is up but has no address (or mask) reads 0.0.0.0 there.  Any other failure is the
 * request socket's. */
int admin_netif_get(const char *name, admin_netif *out)
{
    memset(out, 0, sizeof *out);
    unsigned flags = 0;
    if (netif_flags(name, &flags) < 0) {
        if (errno == ENODEV || errno == ENXIO || errno == EADDRNOTAVAIL)
            return 0;
        perror("socket");
        return -1;
    }
    out->up = (flags & IFF_UP) != 0;
    if (!out->up)
        return 0;
    uint8_t b[4];
    if (netif_addr(name, b) == 0)
        memcpy(&out->addr, b, 4);
    if (netif_mask(name, b) == 0)
        memcpy(&out->mask, b, 4);
    return 0;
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
