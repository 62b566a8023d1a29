/*
 * machine_fixture - scenarios for the four transaction machines on the recording stack and
 * the fake clock.
 * A scenario starts one transaction at 0 ms (a request sent for the client kinds, a request
 * received for the server kinds), then walks the clock one millisecond at a time: each tick
 * fires the due timers, delivers what the scenario has for that moment (received messages
 * go through the stack's own matching, answers are queued on the transaction), and runs the
 * queued events.  What it reports carries the time of every send and of the kill, so a
 * retransmission schedule reads as a list of milliseconds.
 * A timer fires on the first tick strictly after its deadline and is re-armed from there,
 * so the n-th retransmission comes up to n ms late; compare times with near_times().
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stack_fixture.h"

struct ksip_message;
struct ksip_transaction;

enum { SCN_RECV, SCN_ANSWER };

struct scenario_step {
    int64_t     at_ms;   /* when, from the start */
    int         what;    /* SCN_RECV: a message from the peer; SCN_ANSWER: ours, queued */
    std::string text;
};

struct scenario {
    int                        kind;           /* KSIP_ICT ... KSIP_NIST */
    std::string                request;        /* sent (client) or received (server) at 0 */
    std::string                first_answer;   /* server kinds: queued from inside the first
                                                  message callback, as the daemon does */
    std::vector<scenario_step> steps;
    int64_t                    end_ms;
};

struct scenario_result {
    int                  transaction_id = 0;
    std::vector<int64_t> send_ms;        /* every send of the transaction */
    std::vector<int>     slots;          /* message callbacks, in order */
    int                  kills = 0;
    int64_t              kill_ms = -1;   /* the first kill */
    int                  errors = 0;     /* transport-error callbacks */
    int                  state = -1;     /* at the end */
};

/* Message texts for the scenarios.  proto is the first Via's transport; tag "" leaves the
 * To without a tag. */
std::string scn_request(const char *method, const char *proto = "UDP", int cseq = 1,
                        const char *extra = "");
std::string scn_response(int status, const char *method, const char *proto = "UDP",
                         const char *to_tag = "b1", int cseq = 1, const char *extra = "");

/* Each test starts from the default timer settings, whatever an earlier test set. */
/* A message from header lines without the closing empty line (added here), or NULL. */
ksip_message *scn_message(const std::string &text);

class MachineTest : public StackTest {
protected:
    void SetUp() override;
    /* A new instance with an empty log, for tests that loop over cases. */
    void fresh();

    /* Runs a scenario on this test's stack. */
    scenario_result run(const scenario &s);

    /* Pieces of run(), for tests that drive a transaction by hand. */
    ksip_transaction *start(int kind, const std::string &request);   /* sent or received */
    ksip_transaction *receive(const std::string &text);   /* matched, or a new server one */
    int  answer(ksip_transaction *tr, const std::string &text);   /* queued; 0 or -1 */
    void tick(int64_t ms = 1);   /* clock forward, timers, then the queued events */
};

/* The checks every scenario table makes: the sends at their times, the message callbacks in
 * order, no transport error, and one kill near kill_ms (kill_ms < 0: none).  True when the
 * transaction was killed, so the caller can check the state it ended in. */
bool expect_scenario(const scenario_result &r, const std::vector<int64_t> &send_ms,
                     const std::vector<int> &slots, int64_t kill_ms);

/* Every observed time within [expected, expected + slack] ms, and as many of them. */
::testing::AssertionResult near_times(const std::vector<int64_t> &expected,
                                      const std::vector<int64_t> &observed, int64_t slack = 12);
