#include "testing/sip_peers.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

static const char *SIPP = "/usr/bin/sipp";
static const char *KAMAILIO = "/usr/sbin/kamailio";

// A file that cannot be opened reads as "".
static std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int sip_peers_free_port(void)
{
    return test_free_port();
}

int sip_peers_start_sipp(proc_harness *p, const test_dir &dir, const std::string &scenario, int port,
                         const std::vector<std::string> &extra, std::string *why)
{
    if (access(SIPP, X_OK) != 0) {
        *why = "sipp is missing: run scripts/install-deps.sh";
        return -1;
    }
    std::vector<std::string> argv = { SIPP, "-sf", scenario, "-i", "127.0.0.1", "-p",
                                      std::to_string(port), "-nostdin" };
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (proc_start(p, argv, dir.path) < 0) {
        *why = "sipp did not start";
        return -1;
    }
    // The port is looked up in /proc/net, not probed: a datagram would reach the scenario as a
    // message.
    if (proc_wait_udp_port(p, port) < 0) {
        *why = "sipp is not listening:\n" + proc_output(p);
        return -1;
    }
    return 0;
}

int sip_peers_start_kamailio(proc_harness *p, const test_dir &dir, const std::string &cfg_template,
                             int port, const std::vector<std::pair<std::string, std::string>> &tables,
                             std::string *why)
{
    if (access(KAMAILIO, X_OK) != 0) {
        *why = "kamailio is missing: run scripts/install-deps.sh";
        return -1;
    }
    std::string cfg = read_file(cfg_template);
    // Each search restarts at the beginning, so a value must not contain its own key or the loop
    // would never end.
    for (auto [key, value] : { std::pair<std::string, std::string>{ "@DIR@", dir.path },
                               { "@PORT@", std::to_string(port) } })
        for (size_t at; (at = cfg.find(key)) != std::string::npos;)
            cfg.replace(at, key.size(), value);
    std::ofstream(dir.sub("kamailio.cfg")) << cfg;
    for (const auto &[name, source] : tables)
        std::ofstream(dir.sub(("db/" + name).c_str())) << read_file(source);
    // sub creates only parent folders, so the dummy "x" makes run/ and no file.
    dir.sub("run/x");
    // -DD keeps the main process in the foreground, so the pid the harness holds stays valid; -E
    // sends the log to standard error, which it captures.
    if (proc_start(p, { KAMAILIO, "-f", dir.path + "/kamailio.cfg", "-DD", "-E", "-Y",
                        dir.path + "/run", "-m", "32", "-M", "8" },
                   dir.path) < 0) {
        *why = "kamailio did not start";
        return -1;
    }
    if (proc_wait_udp_port(p, port) < 0) {
        *why = "kamailio is not listening:\n" + proc_output(p);
        return -1;
    }
    if (sip_peers_wait_answer(p, port) < 0) {
        *why = "kamailio does not answer:\n" + proc_output(p);
        return -1;
    }
    return 0;
}

/* rport sends the answer back to the probe's own socket, whatever its Via says. */
int sip_peers_wait_answer(proc_harness *p, int port)
{
    std::string target = "sip:ping@127.0.0.1:" + std::to_string(port);
    std::string options = "OPTIONS " + target + " SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-ready\r\n"
                          "From: <sip:ready@127.0.0.1>;tag=ready\r\n"
                          "To: <" + target + ">\r\n"
                          "Call-ID: ready-" + std::to_string(port) + "@127.0.0.1\r\n"
                          "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    // Any status line will do, even "SIP/2.0 404 Not Found": it shows that requests are being
    // processed.
    return proc_wait_udp_answer(p, port, options, [](const std::string &answer) {
        return answer.rfind("SIP/2.0 ", 0) == 0;
    });
}
