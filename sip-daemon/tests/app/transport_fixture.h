/*
 * transport_fixture - voxua's application built by app_init in the test process (real stack,
 * real SIP socket on loopback, the fake clock) and a UDP peer on loopback that stands for the
 * account's server and for any far end: what it sends reaches the SIP socket as a datagram,
 * what the daemon sends reaches it.  An always-readable descriptor keeps every pass from
 * sleeping in poll, so moving the fake clock and running a pass is all a test needs.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "app/app.h"
#include "runtime/cmdline.h"
#include "testing/proc_harness.h"

struct ksip_message;
struct ksip_transaction;
struct line;

/* A message from text whose lines may end in a bare "\n". */
ksip_message *test_sip(const std::string &text);
/* The text with every bare "\n" made "\r\n", as on the wire. */
std::string wire_text(const std::string &text);
/* The first value of the header `name` (as written) in a wire text, blanks after the colon
 * left out; "" when absent. */
std::string wire_header(const std::string &text, const std::string &name);
/* A UDP socket bound to 127.0.0.1 on a free port; the port through *port. */
int udp_on_loopback(int *port);

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* parse_cmd and app_init with the account server at the peer, number 1001 (password
     * "pw1001") and the SIP port free; extra options after those.  app_init's result. */
    int start(const std::vector<std::string> &extra = {});
    /* One main-loop pass, n times. */
    void pass(int n = 1);
    /* Moves the fake clock by ms and runs a pass. */
    void advance(int ms);
    /* For real peers: passes, each waiting up to 10 ms for the SIP socket, until done() holds
     * or real_ms has passed; done()'s last value.  The fake clock moves 1 ms per pass, so
     * timers armed for "at once" fire and little else does. */
    bool pass_until(const std::function<bool()> &done, int real_ms);
    /* The peer sends bytes to the SIP socket (or to `to`), and passes run until the daemon has
     * read them. */
    void deliver(const std::string &bytes);
    void deliver_from(int fd, const std::string &bytes);
    /* What has reached the peer (or fd), waiting up to wait_ms for the first datagram. */
    std::vector<std::string> received(int wait_ms = 200);
    std::vector<std::string> received_on(int fd, int wait_ms);
    /* Queues bytes on the SIP socket towards the peer, as any sender in the daemon does. */
    void queue_to_peer(const std::string &bytes);
    /* The first line of the first group. */
    line *first_line();
    /* Number of transactions of a kind that the stack lists. */
    int transactions(int kind);
    ksip_transaction *transaction(int kind, int n);

    test_dir                 root;
    app                      a{};
    cmd_config               config{};
    std::vector<std::string> text;
    std::vector<char *>      argv;
    int                      peer = -1;
    int                      peer_port = 0;
    int                      sip_port = 0;
    std::vector<int>         fds;
    bool                     started = false;
};
