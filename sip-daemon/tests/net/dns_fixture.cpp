/*
 * Runs a real dnsmasq under the process harness, binds plain UDP sockets for scripted servers, and
 * reads and builds the DNS packets such servers exchange. A test enters the private namespace
 * first, because port 53 is free to bind there. dns_server_start then writes the configuration
 * into the server's own directory, launches it and waits for the port. On the scripted side, the
 * name dns_query_name reads from a query can go straight into dns_a_answer.
 */
#include "dns_fixture.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A failed attempt is remembered as well, so later callers get the same -1 without another try.
int dns_enter_netns(void)
{
    static int state = 0;          /* 0 not tried, 1 inside, -1 unavailable */
    if (state == 0)
        state = proc_private_netns() == 0 ? 1 : -1;
    return state == 1 ? 0 : -1;
}

static std::string find_dnsmasq(void)
{
    for (const char *p : { "/usr/sbin/dnsmasq", "/sbin/dnsmasq", "/usr/bin/dnsmasq" })
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

int dns_server_start(dns_server *s, const std::vector<std::string> &records, std::string *why)
{
    std::string exe = find_dnsmasq();
    if (exe.empty()) {
        *why = "dnsmasq is not installed (scripts/install-deps.sh installs dnsmasq-base)";
        return -1;
    }
    std::string conf = s->dir.sub("dnsmasq.conf");
    std::ofstream f(conf);
    // no-resolv and no-hosts keep the machine's own settings out of the answers; local=/test/
    // stops names under test from being forwarded when no record matches.
    f << "no-resolv\nno-hosts\nport=53\nlisten-address=127.0.0.1\nbind-interfaces\n"
         "local=/test/\nlog-queries\n";
    for (const auto &r : records)
        f << r << "\n";
    // Closed before the launch so that the whole text is on disk when dnsmasq reads it.
    f.close();
    /* Inside the namespace only root is mapped: stay root, keep the group.  timeout ends the
     * server even if this process dies before stopping it. */
    if (proc_start(&s->proc, { "timeout", "150", exe, "--keep-in-foreground", "--conf-file=" + conf,
                               "--pid-file=", "--log-facility=-", "--user=root", "--group=" },
                   s->dir.path) != 0 ||
        proc_wait_udp_port(&s->proc, 53, PROC_WAIT_MS) != 0) {
        *why = "dnsmasq did not start: " + proc_output(&s->proc);
        // The process may be running without having opened its port, so the caller still has to
        // call dns_server_stop.
        return -1;
    }
    return 0;
}

void dns_server_stop(dns_server *s)
{
    if (s->proc.pid > 0)
        proc_stop(&s->proc);
}

void dns_device_files(const test_dir &dir, const std::string &resolv_conf, const std::string &hosts)
{
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    std::ofstream(dir.sub("etc/resolv.conf")) << resolv_conf;
    std::ofstream(dir.sub("etc/hosts")) << hosts;
}

int dns_udp_bind(const char *addr, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sin.sin_addr);
    if (fd < 0 || bind(fd, (struct sockaddr *)&sin, sizeof sin) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

static void put16(std::vector<uint8_t> &m, int v)
{
    m.push_back((uint8_t)(v >> 8));
    m.push_back((uint8_t)v);
}

// Writes each label behind its length byte and ends with a zero: "sip.test" becomes 3 s i p 4 t e
// s t 0, and an empty name is the zero alone.
static void put_name(std::vector<uint8_t> &m, const std::string &name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        m.push_back((uint8_t)(dot - start));
        m.insert(m.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    m.push_back(0);
}

// Starts behind the 12-byte header and joins the labels with dots; a label whose length passes the
// end of the packet gives "".
std::string dns_query_name(const uint8_t *q, int len)
{
    std::string name;
    int i = 12;
    while (i < len && q[i] != 0) {
        int l = q[i++];
        if (i + l > len)
            return "";
        if (!name.empty())
            name += '.';
        name.append((const char *)q + i, l);
        i += l;
    }
    return name;
}

std::vector<uint8_t> dns_a_answer(uint16_t id, const std::string &qname, const std::string &owner,
                                  const char *ip)
{
    std::vector<uint8_t> m;
    put16(m, id);
    put16(m, 0x8180);              /* answer, recursion desired and available, no error */
    // Section counts: one question, one answer, no authority and no additional records.
    put16(m, 1);
    put16(m, 1);
    put16(m, 0);
    put16(m, 0);
    put_name(m, qname);
    put16(m, 1);                   /* A */
    put16(m, 1);                   /* IN */
    put_name(m, owner);
    put16(m, 1);
    put16(m, 1);
    // The TTL is a 32-bit field; this is its high half.
    put16(m, 0);
    put16(m, 300);                 /* TTL */
    put16(m, 4);
    struct in_addr a;
    inet_pton(AF_INET, ip, &a);
    // inet_pton leaves the address in network order, so its bytes are copied as they lie.
    const uint8_t *b = (const uint8_t *)&a.s_addr;
    m.insert(m.end(), b, b + 4);
    return m;
}
