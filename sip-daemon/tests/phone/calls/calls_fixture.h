/*
 * calls_fixture - one line of the test phone with everything its calls need: the real stack,
 * a SIP socket on loopback carried by a small transport of the test's own (each queued
 * datagram is written and logged, each one received is parsed and handed to the stack, new
 * requests on new server transactions), the stand-in media gateway behind the line, and one
 * registered account whose proxy the test points at its far end.
 * The far ends are sipp processes (sipp_peer), each on a free loopback port with a scenario
 * that checks what it receives and exits 0 only when every check passed.
 * Timers run on the fake clock: advance() moves it and runs what fell due, so the stack's
 * retransmissions and the phone's timers happen only when a test says so.
 * The stack runs the signalling's own message callbacks: responses to the phone's INVITEs
 * make dialogs and raise line and session events by themselves.  Where a test needs what a
 * callback not built yet would do, it does that by hand.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_fixture.h"
#include "sipparser/ksip_message.h"
#include "testing/mgw_peer.h"
#include "testing/proc_harness.h"
#include "common/sip_text.h"

struct alias;
struct call;
struct contact;
struct ct_session;
struct line;

/* One datagram on the SIP socket: the peer's address and the bytes as they travelled. */
struct datagram {
    std::string peer;     /* "127.0.0.1:port" */
    std::string bytes;
    msg_ptr parse() const;
    std::string method() const;       /* "" for a response */
    int status() const;               /* 0 for a request */
};

/* A far end run by sipp in the test's folder.  start() waits until it listens. */
struct sipp_peer {
    proc_harness proc;
    int          port = 0;
    std::string  dir;
    /* 0, or -1 when sipp cannot be started; extra arguments after the scenario's. */
    int start(const std::string &scenario, const std::string &dir,
              const std::vector<std::string> &extra = {});
    /* sipp's output and the logs it wrote: why a check failed. */
    std::string report() const;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    ~sipp_peer();
};

/* A scenario under tests/phone/calls/data, or another folder's named by its whole path. */
std::string calls_data(const std::string &name);
/* Reads of a parsed message ("" when missing). */
std::string msg_header(const ksip_message *sip, const char *name);
std::string msg_body(const ksip_message *sip);
std::string msg_content_type(const ksip_message *sip);
std::string msg_request_uri(const ksip_message *sip);
int         msg_cseq(const ksip_message *sip);

struct CallsTest : LineTest {
    mgw_peer gw;
    line    *l = nullptr;
    alias   *a = nullptr;
    int      sip_fd = -1;
    int      sip_port = 0;
    int      sink_fd = -1;             /* a far end that never answers: quiet_call's */
    int      sink_port = 0;
    /* Deques: the datagrams the waits hand out stay where they are while more arrive. */
    std::deque<datagram> sent;         /* everything the phone sent, oldest first */
    std::deque<datagram> got;          /* everything it received */
    std::vector<std::string> ui;       /* texts the line sent its handset */

    void SetUp() override;
    void TearDown() override;
    phone *the_phone() { return &ph; }

    /* A registered account of the group with i_id id, proxy `proxy` and one contact per
     * number (login "u<number>", password "pw<number>"). */
    alias *add_account(int id, const char *proxy, const std::vector<const char *> &numbers);
    /* Runs passes of the loop (stack events, sockets, due timers) until want() holds or
     * ms of real time have passed; whether it held. */
    bool pump_until(const std::function<bool()> &want, int ms = PROC_WAIT_MS);
    void pump(int ms = 100) { pump_until([] { return false; }, ms); }
    /* Moves the fake clock by ms, runs what fell due, then a short pump. */
    void advance(int ms);
    /* The first datagram sent (received) from index `from` on for which want() holds,
     * waiting up to ms; NULL when none came. */
    const datagram *wait_sent(const std::function<bool(const datagram &)> &want, size_t from = 0,
                              int ms = PROC_WAIT_MS);
    const datagram *wait_got(const std::function<bool(const datagram &)> &want, size_t from = 0,
                             int ms = PROC_WAIT_MS);
    /* Shorthands: the first request of that method sent, the first response with that status
     * (and CSeq method) received. */
    const datagram *sent_request(const std::string &method, size_t from = 0, int ms = PROC_WAIT_MS);
    const datagram *got_response(int status, const std::string &method, size_t from = 0,
                                 int ms = PROC_WAIT_MS);
    /* What the signalling does with the 2xx (or 1xx) to a call's INVITE: the caller dialog,
     * the peer's SDP.  No ACK, no media. */
    void take_answer(call *c, const datagram &response);
    /* Places a call to `dial` on the line and brings it to talking with the peer's answer:
     * dialog, media configured and switched on, ACK sent.  The connected call, or NULL after a
     * failure was recorded. */
    call *call_out(const char *dial);
    /* A connected call of the line (not made current) whose dialog leads to the sink, a
     * socket of the test that never answers; Call-ID id, its gateway channel open.  For what
     * needs a dialog but no far end: its requests are told apart by their Call-ID. */
    call *quiet_call(const std::string &id);
    /* Gateway requests logged from index `from` on, in a few words each. */
    std::vector<json_line> mg_requests();
    std::vector<std::string> mg_shapes(size_t from);

    /* Sessions of the line, head first. */
    std::vector<ct_session *> sessions();
    /* Raises a session event as the signalling does; state_proc_event's result. */
    int raise(ct_session *s, int event);

    /* Runs the loop until sipp ends by itself (what the phone still owes it goes out
     * meanwhile); its exit status, 0 when every check of its scenario passed, -1 on time-out. */
    int finish(sipp_peer &p, int ms = 60000);

    std::vector<std::unique_ptr<sipp_peer>> peers;
    sipp_peer &peer(const std::string &scenario, const std::vector<std::string> &extra = {});
};
