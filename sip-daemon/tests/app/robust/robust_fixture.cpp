/*
 * Runs the voxua daemon with the peers it needs around it, talks to it over loopback UDP and
 * measures it from outside. voxua_run_start must succeed first: it brings up gateway, handset
 * socket and registrar, then the daemon, and sets the port that sip_socket_open takes. The
 * measuring functions read the daemon's output and its /proc entries, so they need its pid to be
 * live. Clean-up is left to the destructors, also after a start that failed halfway.
 */
#include "robust_fixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "app_fixture.h"
#include "testing/sip_peers.h"

namespace {

const std::string voxua_bin = PHONE_BINARY_DIR "/sip-daemon/voxua";
const std::string mgw_bin = PHONE_BINARY_DIR "/platform/mgw";
const std::string registrar_ok = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/registrar_ok.xml";

}  // namespace

sip_socket::~sip_socket()
{
    if (fd >= 0)
        close(fd);
}

// The port in the zeroed address is 0, so the kernel picks a free one and getsockname tells which.
// On failure the descriptor stays in s for the destructor to close.
int sip_socket_open(sip_socket *s, int voxua_port)
{
    s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s->fd < 0 || bind(s->fd, (sockaddr *)&a, sizeof a) < 0 ||
        getsockname(s->fd, (sockaddr *)&a, &len) < 0)
        return -1;
    s->port = ntohs(a.sin_port);
    // Asks for 1 MiB, so that answers piling up while a test only sends are less likely to be
    // dropped. The result is not checked, as a smaller buffer still works.
    int big = 1 << 20;
    setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    s->to.sin_family = AF_INET;
    s->to.sin_port = htons((uint16_t)voxua_port);
    s->to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

// A failed send is ignored and looks to the caller like a lost datagram.
void sip_socket_send(sip_socket *s, const std::string &d)
{
    (void)!sendto(s->fd, d.data(), d.size(), 0, (sockaddr *)&s->to, sizeof s->to);
}

// Any status code counts as an answer; requests from the daemon do not, as they start with a
// method. Datagrams that do not match are read and thrown away. The static buffer means one thread
// at a time.
bool sip_socket_answered(sip_socket *s, const std::string &call_id, int ms)
{
    static char buf[65536];
    // The first round only drains what is already queued, the later ones wait 10 ms each: ms = 100
    // gives one round without waiting and ten with. Arriving datagrams do not count against ms, so
    // steady traffic can stretch the wait.
    for (int waited = 0; waited <= ms; waited += 10) {
        pollfd p = { s->fd, POLLIN, 0 };
        while (poll(&p, 1, waited ? 10 : 0) > 0) {
            ssize_t n = recv(s->fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            std::string got(buf, (size_t)n);
            if (got.rfind("SIP/2.0 ", 0) == 0 && got.find(call_id) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool sip_socket_ping(sip_socket *s, int ms)
{
    std::string me = "127.0.0.1:" + std::to_string(s->port);
    std::string them = "127.0.0.1:" + std::to_string(ntohs(s->to.sin_port));
    // Each try has a new serial, hence a new branch, tag and Call-ID, so it is a new transaction
    // and not a retransmission. A late answer to an earlier try does not count. With no answer the
    // call takes about three times ms.
    for (int tries = 0; tries < 3; tries++) {
        std::string n = std::to_string(++s->serial);
        std::string call_id = "ping-" + n + "-" + std::to_string(s->port);
        sip_socket_send(s, "OPTIONS sip:1001@" + them + " SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK-ping" + n + "\r\n"
                           "From: <sip:2002@" + me + ">;tag=ping" + n + "\r\n"
                           "To: <sip:1001@" + them + ">\r\n"
                           "Call-ID: " + call_id + "\r\n"
                           "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        if (sip_socket_answered(s, call_id, ms))
            return true;
    }
    return false;
}

// The daemon goes before the registrar and gateway it talks to. The pid tests skip what was never
// started.
voxua_run::~voxua_run()
{
    for (proc_harness *p : { &daemon, &registrar })
        if (p->pid > 0)
            proc_stop(p, SIGKILL, 1000);
    if (gateway.proc.pid > 0)
        mgw_peer_stop(&gateway);
}

// Returns 0 once the daemon is registered and known to the gateway, or -1 with the reason in why.
// What was started before a failure keeps running until r is destroyed.
int voxua_run_start(voxua_run *r, const std::vector<std::pair<std::string, std::string>> &store,
                    std::string *why)
{
    app_device_files(r->root);
    if (!store.empty()) {
        // The settings must be on disk before the daemon starts; opening the file this way
        // replaces all its former content.
        std::ofstream f(r->root.sub("etc/syscfg.conf"));
        for (const auto &[key, value] : store)
            f << key << "=" << value << "\n";
    }
    if (mgw_peer_start(&r->gateway, mgw_bin, r->root.path, 1) < 0) {
        *why = "gateway: " + proc_output(&r->gateway.proc);
        return -1;
    }
    if (ui_peer_bind_unix(&r->ui, r->root.path + "/tmp/.vopui0") < 0) {
        *why = "cannot bind the handset's socket";
        return -1;
    }
    int registrar_port = sip_peers_free_port();
    if (sip_peers_start_sipp(&r->registrar, r->registrar_dir, registrar_ok, registrar_port, {}, why) < 0)
        return -1;
    r->port = app_free_udp_port();
    // The daemon's own socket appearing in the file system is the sign that it can be addressed,
    // so the handset peer is pointed at it only after this wait.
    if (proc_start(&r->daemon, { voxua_bin, "-s", "127.0.0.1:" + std::to_string(registrar_port), "-u",
                                 "1001", "--noalive", "--lport", std::to_string(r->port) },
                   r->root.path) < 0 ||
        proc_wait_path(&r->daemon, r->root.path + "/tmp/.vopui_cli0", PROC_WAIT_MS) < 0) {
        *why = "voxua did not start:\n" + proc_output(&r->daemon);
        return -1;
    }
    ui_peer_target_unix(&r->ui, r->root.path + "/tmp/.vopui_cli0");
    if (ui_peer_wait(&r->ui, "SVRD0", PROC_WAIT_MS) < 0) {
        *why = "voxua did not register:\n" + ui_peer_dump(&r->ui) + proc_output(&r->daemon);
        return -1;
    }
    /* The line takes calls once it has the gateway's description (its first request). */
    if (mgw_peer_wait(&r->gateway, [](const std::vector<json_line> &l) {
            for (auto &j : l)
                if (j.is("request") && j.num("code") == 1)
                    return true;
            return false;
        }, PROC_WAIT_MS) < 0) {
        *why = "the line did not reach the gateway:\n" + proc_output(&r->daemon);
        return -1;
    }
    return 0;
}

// The signal makes the daemon print a "lists: " line. Counting those lines first and waiting for
// one more keeps an older report from being taken for the new one. The result is empty if none
// comes in time.
list_lengths voxua_run_lists(voxua_run *r)
{
    int before = app_count_output(&r->daemon, "lists: ");
    kill(r->daemon.pid, SIGUSR1);
    list_lengths out;
    if (!app_wait_output(&r->daemon, "lists: ", PROC_WAIT_MS, before + 1))
        return out;
    std::string log = proc_output(&r->daemon);
    size_t at = log.rfind("lists: ");
    // 7 is the length of "lists: ". The rest of the line is split at blanks, so "a=3 b=0" gives
    // (a, 3) and (b, 0); a word without "=" is skipped.
    std::istringstream line(log.substr(at + 7, log.find('\n', at) - at - 7));
    for (std::string item; line >> item;) {
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            out.emplace_back(item.substr(0, eq), atoi(item.c_str() + eq + 1));
    }
    return out;
}

// atol skips the blanks after "VmRSS:" and stops at the unit. The result is -1 if the process is
// gone or the line is absent.
long voxua_run_rss_kb(const voxua_run *r)
{
    std::ifstream in("/proc/" + std::to_string(r->daemon.pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

// Names starting with a dot are the directory's own "." and "..". The descriptor opendir uses
// belongs to this process, not to the daemon, so it does not add to the count. 0 means that the
// directory could not be read.
int voxua_run_fds(const voxua_run *r)
{
    int n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(r->daemon.pid) + "/fd").c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Gives the "a=3 b=0" form again, for test messages; an empty list gives an empty string.
std::string voxua_run_text(const list_lengths &l)
{
    std::string out;
    for (const auto &[name, n] : l)
        out += (out.empty() ? "" : " ") + name + "=" + std::to_string(n);
    return out;
}
