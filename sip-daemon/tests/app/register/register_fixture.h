/*
 * register_fixture - voxua's application in the test process (real stack, transport and SIP
 * socket, the fake clock) with the test's UDP peer as its registrar, the line's UI socket held
 * by the UI harness, and a line table set that records the line events the signalling raises.
 * The timeline is the fake clock's: the test moves it, runs passes and reads what reached the
 * registrar, each request with the fake time it was sent at.
 * The real registrars (sipp scenarios, kamailio) run on real time beside it: waiting for one
 * of their answers polls the SIP socket for real, then runs the passes that take it in.
 */
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/ui_peer.h"
#include "transport_fixture.h"

struct alias;
struct contact;
struct group;

/* A request as the registrar got it. */
struct seen_request {
    int64_t     at_ms;        /* fake time since start() */
    std::string text;         /* the datagram */
    int         fd;           /* the peer socket it reached */
    std::string method() const;
    std::string header(const std::string &name) const;   /* first value, "" when absent */
    int         cseq() const;
};

/* Line events recorded by the recording table, in order. */
extern std::vector<int> register_events;

class RegisterTest : public TransportTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* start() with the extra options, then the recording line table; ASSERTs success. */
    void begin(const std::vector<std::string> &extra = {});
    /* Moves the fake clock from deadline to deadline (at most step_ms at once) for up to
     * max_ms, and returns the first new request that reaches a peer socket, or an empty text
     * when none came.  Retransmissions (a Via branch and CSeq seen before) are left out. */
    seen_request next_request(int max_ms, int step_ms = 1000);
    /* Every new request that reaches a peer socket during ms. */
    std::vector<seen_request> requests_during(int ms, int step_ms = 1000);
    /* For a real peer: waits up to real_ms of real time for a datagram on a peer socket,
     * running passes meanwhile (the fake clock stands still); an empty text when none came. */
    seen_request wait_real(int real_ms);
    /* The registrar's answer to req: its Via, From, Call-ID and CSeq, its To with a tag, the
     * extra header lines (each ending in "\n"), Content-Length 0; sent from req's socket (or
     * from `from`), and passes run until the stack has taken it. */
    void reply(const seen_request &req, int status, const std::string &extra = "", int from = -1);
    /* The text reply() sends. */
    std::string reply_text(const seen_request &req, int status, const std::string &extra = "") const;
    /* The account's own Contact binding as a registrar echoes it. */
    std::string own_contact(const std::string &number, int expires) const;
    /* An account added to the group by hand, its server the socket fd's port; numbers as
     * for the command line's (password "pw<number>"). */
    alias *add_account(int id, int fd, const std::vector<std::string> &numbers);
    /* A second peer socket standing for another server; closed at the end. */
    int another_peer(int *port);

    group   *group0();
    alias   *account(int n = 0);
    contact *number(alias *a, int index = 0);
    int64_t  now_ms() const;
    /* The texts the UI harness got, without their NUL, from its cursor on (moved past them);
     * the link's greeting, which has no NUL, is left out.  A few passes run first, since the
     * link writes one text per pass (the clock stands still). */
    std::vector<std::string> ui_texts();

    ui_peer ui;
    int64_t started_ms = 0;
    std::vector<int>          peers;      /* the registrar's socket first */
    std::vector<seen_request> pending;    /* read, not yet handed out */

    std::set<std::string>     branches;   /* of the requests handed out */

private:
    void collect();
    bool take(seen_request *out);
    void step(int64_t limit_ms, int step_ms);
};
