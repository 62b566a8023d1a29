/*
 * netif - the interface requests on the device, the interface files on a host (see netif.h).
 */
#include "netif/netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"

// Answers questions about a network interface by name, from one of two sources picked afresh on
// each call: when devpath_root() is non-empty, a small text file under the device root, otherwise
// a kernel ioctl. Each public call checks the name first, because the name becomes either a path
// component or the fixed-size ifr_name. Addresses leave both routes as four bytes in network
// order, and failures as -1 with errno. netif_host_make writes the same files that host_value
// reads back, so their line formats must change together.
static int  valid_name(const char *name);
static int  dev_request(const char *name, unsigned long request, ifreq *ifr);
static int  host_value(const char *name, const char *word, std::string *value);
static int  dotted(const std::string &text, uint8_t out[4]);
static void make_dirs(const std::string &path);

static int valid_name(const char *name)
{
    // The length limit leaves room for the terminating NUL in ifr_name, so the snprintf in
    // dev_request does not cut a name short and ask about another interface.
    if (!name || !name[0] || strlen(name) > NETIF_NAME_MAX || strchr(name, '/')) {
        errno = ENODEV;
        return 0;
    }
    return 1;
}

/* ---- the device ------------------------------------------------------------------------------ */

static int dev_request(const char *name, unsigned long request, ifreq *ifr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    memset(ifr, 0, sizeof *ifr);
    snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", name);
    int rc = ioctl(fd, request, ifr);
    // close may overwrite errno, and the caller needs the one from ioctl.
    int saved = errno;
    close(fd);
    errno = saved;
    return rc < 0 ? -1 : 0;
}

static int dev_address(const char *name, unsigned long request, uint8_t out[4])
{
    ifreq ifr;
    if (dev_request(name, request, &ifr) < 0)
        return -1;
    // The address and net mask replies share one union in ifreq, so reading ifr_addr serves both
    // requests.
    const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
    memcpy(out, &sin->sin_addr.s_addr, 4);
    return 0;
}

/* ---- the host's files ------------------------------------------------------------------------ */

/* The value of the line beginning with word.  0; -1 with ENODEV (no file) or EADDRNOTAVAIL. */
static int host_value(const char *name, const char *word, std::string *value)
{
    std::string path = devpath((std::string(NETIF_HOST_DIR) + "/" + name).c_str());
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        errno = ENODEV;
        return -1;
    }
    char line[128];
    int found = 0;
    size_t n = strlen(word);
    while (!found && fgets(line, sizeof line, f)) {
        // A blank must follow the word, so "addr" does not match a line that starts with
        // "address".
        if (strncmp(line, word, n) != 0 || (line[n] != ' ' && line[n] != '\t'))
            continue;
        char *v = line + n;
        v += strspn(v, " \t");
        v[strcspn(v, " \t\r\n")] = '\0';
        *value = v;
        found = 1;
    }
    fclose(f);
    if (!found) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    return 0;
}

static int dotted(const std::string &text, uint8_t out[4])
{
    in_addr a;
    // inet_pton returns 0 for malformed text without setting errno, so it is set here.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    memcpy(out, &a.s_addr, 4);
    return 0;
}

static int host_address(const char *name, const char *word, uint8_t out[4])
{
    std::string v;
    return host_value(name, word, &v) < 0 ? -1 : dotted(v, out);
}

static void make_dirs(const std::string &path)
{
    // Creates the parents only: "/r/var/netif/eth0" makes /r, /r/var and /r/var/netif. Results are
    // ignored since existing directories fail too; a real failure shows up when the caller opens
    // the file.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

/* ---- the calls ------------------------------------------------------------------------------- */

int netif_flags(const char *name, unsigned *flags)
{
    if (!valid_name(name))
        return -1;
    if (devpath_root()[0]) {
        std::string v;
        // Base 0 below accepts hex or decimal, so "0x1043" gives 4163.
        if (host_value(name, "flags", &v) < 0)
            return -1;
        *flags = (unsigned)strtoul(v.c_str(), nullptr, 0);
        return 0;
    }
    ifreq ifr;
    // ifr_flags is a signed short; the cast through unsigned short keeps a set top bit from
    // spreading into the upper half of the result.
    if (dev_request(name, SIOCGIFFLAGS, &ifr) < 0)
        return -1;
    *flags = (unsigned)(unsigned short)ifr.ifr_flags;
    return 0;
}

int netif_addr(const char *name, uint8_t out[4])
{
    if (!valid_name(name))
        return -1;
    return devpath_root()[0] ? host_address(name, "addr", out) : dev_address(name, SIOCGIFADDR, out);
}

int netif_mask(const char *name, uint8_t out[4])
{
    if (!valid_name(name))
        return -1;
    return devpath_root()[0] ? host_address(name, "mask", out) : dev_address(name, SIOCGIFNETMASK, out);
}

int netif_host_make(const char *name, unsigned flags, const char *addr, const char *mask)
{
    if (!valid_name(name))
        return -1;
    std::string path = devpath((std::string(NETIF_HOST_DIR) + "/" + name).c_str());
    make_dirs(path);
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return -1;
    fprintf(f, "flags 0x%x\n", flags);
    if (addr)
        fprintf(f, "addr %s\n", addr);
    if (mask)
        fprintf(f, "mask %s\n", mask);
    // Buffered text may reach the file only at fclose, so a full disk can first be reported here.
    return fclose(f) == 0 ? 0 : -1;
}
