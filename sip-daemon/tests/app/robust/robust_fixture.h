/*
 * robust_fixture - one running voxua for the long runs: the stand-in gateway, a handset at
 * line 1 (the UI harness), a sipp registrar that grants every REGISTER, and voxua itself on a
 * free loopback port, registered and idle; plus a SIP socket of the test's own to send it
 * datagrams and pings, and its list lengths read back from the log (SIGUSR1).
 */
#pragma once

#include <netinet/in.h>
#include <string>
#include <utility>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/proc_harness.h"
#include "testing/ui_peer.h"

/* The test's own SIP end on 127.0.0.1: sends datagrams to voxua and reads what comes back. */
struct sip_socket {
    int         fd = -1;
    int         port = 0;
    sockaddr_in to{};
    int         serial = 0;           /* numbers the pings */
    ~sip_socket();
};

/* Binds a free port (1 MB receive buffer) aimed at voxua's port; 0 or -1. */
int  sip_socket_open(sip_socket *s, int voxua_port);
void sip_socket_send(sip_socket *s, const std::string &datagram);
/* Reads answers for up to ms; true as soon as a response carrying call_id came. */
bool sip_socket_answered(sip_socket *s, const std::string &call_id, int ms);
/* An OPTIONS from this socket, answered within ms (sent up to three times); true when it was. */
bool sip_socket_ping(sip_socket *s, int ms = 10000);

/* The lengths in voxua's "lists:" line, by name ("ict", "resend", "timers", ...). */
using list_lengths = std::vector<std::pair<std::string, int>>;

struct voxua_run {
    test_dir     root, registrar_dir;
    mgw_peer     gateway;
    proc_harness daemon, registrar;
    ui_peer      ui;
    int          port = 0;             /* voxua's SIP port */
    ~voxua_run();
};

/* Everything up and voxua registered (the line reports "SVRD0"); store keys go into its
 * etc/syscfg.conf.  0, or -1 with *why set. */
int voxua_run_start(voxua_run *r, const std::vector<std::pair<std::string, std::string>> &store,
                    std::string *why);
/* Asks for the lists line (SIGUSR1) and waits for it; empty when none came. */
list_lengths voxua_run_lists(voxua_run *r);
/* Resident memory (kB) and open descriptors of voxua, from /proc. */
long voxua_run_rss_kb(const voxua_run *r);
int  voxua_run_fds(const voxua_run *r);
std::string voxua_run_text(const list_lengths &l);
