#include "peers_fixture.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

/* An even port whose neighbour the server takes too. */
static int free_port_pair(int type)
{
    (void)type;
    return test_free_port_pair();
}

/* A free TCP port, held for this test process (see testing/test_ports.h). */
static int free_tcp_port()
{
    return test_free_port();
}

int start_stund(proc_harness *srv, const test_dir &dir, std::string *why)
{
    if (access("/usr/sbin/stund", X_OK) != 0) {
        *why = "stund is not installed";
        return 0;
    }
    int port = free_port_pair(SOCK_DGRAM);
    /* Ready when a Binding Request gets its Binding Response, not when the port is bound. */
    const std::string binding_request("\x00\x01\x00\x00" "\x21\x12\xa4\x42" "readiness?..", 20);
    if (proc_start(srv, { "/usr/sbin/stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                          std::to_string(port), "-o", std::to_string(port + 1) }, dir.path) != 0 ||
        proc_wait_udp_port(srv, port) != 0 ||
        proc_wait_udp_answer(srv, port, binding_request, [](const std::string &answer) {
            return answer.size() >= 20 && answer[0] == '\x01' && answer[1] == '\x01';
        }) != 0) {
        *why = "stund did not start: " + proc_output(srv);
        return 0;
    }
    return port;
}

/* danted listens before its helper processes take requests: under load a first greeting can
 * go unanswered for a while.  True once a greeting offering user name and password gets the
 * method's answer (05 02). */
static bool socks_answers(int port, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{ 1, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char hello[] = { 5, 1, 2 }, reply[2] = { 0, 0 };
        bool ok = connect(fd, (sockaddr *)&sa, sizeof sa) == 0 &&
                  write(fd, hello, sizeof hello) == (ssize_t)sizeof hello &&
                  read(fd, reply, sizeof reply) == 2 && reply[0] == 5 && reply[1] == 2;
        close(fd);
        if (ok)
            return true;
        usleep(100 * 1000);
    }
    return false;
}

static int start_danted_once(proc_harness *srv, const test_dir &dir, std::string *why)
{
    if (access("/usr/sbin/danted", X_OK) != 0) {
        *why = "danted is not installed";
        return 0;
    }
    /* The relay checks user names against the password database; a private mount namespace
     * gives it one with the test user, without touching the machine's. */
    std::ofstream(dir.path + "/passwd") << "root:x:0:0::/root:/bin/sh\n"
                                        << "relayuser:x:1000:1000::/:/bin/false\n";
    std::ofstream(dir.path + "/shadow")          /* the password is "secretpw" */
        << "root:*:19000:0:99999:7:::\n"
        << "relayuser:$6$abcdefgh$NUEwtPiqb.Qt1V3Yi77GwJrTOkwNudr4Zg70eABz2v9Ul0C0X60dAP4frAE3oTyO0l"
           ".m2C1awRDIlv2.2OJY3.:19000:0:99999:7:::\n";
    int port = free_tcp_port();
    std::ofstream(dir.path + "/danted.conf")
        << "logoutput: stderr\n"
        << "internal: 127.0.0.1 port = " << port << "\n"
        << "external: 127.0.0.1\n"
        << "socksmethod: username\nclientmethod: none\n"
        << "user.privileged: root\nuser.unprivileged: root\n"
        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpassociate udpreply }\n";
    std::string script = "mount --bind " + dir.path + "/passwd /etc/passwd && mount --bind " +
                         dir.path + "/shadow /etc/shadow && exec /usr/sbin/danted -f " + dir.path +
                         "/danted.conf";
    if (proc_start(srv, { "unshare", "-rm", "sh", "-c", script }, dir.path) != 0) {
        *why = "unshare cannot run";
        return 0;
    }
    if (proc_wait_tcp_port(srv, port) != 0 || !socks_answers(port, PROC_WAIT_MS)) {
        *why = "danted did not start: " + proc_output(srv);
        proc_stop(srv);
        return 0;
    }
    return port;
}

/* The free port is only free when it is looked at: another test may take it before danted
 * binds it, so a start that fails on its port is tried again on a new one. */
int start_danted(proc_harness *srv, const test_dir &dir, std::string *why)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        int port = start_danted_once(srv, dir, why);
        if (port || why->find("Address already in use") == std::string::npos)
            return port;
        *srv = proc_harness{};
    }
    return 0;
}
