/*
 * stack_fixture - a stack instance whose callbacks record what they see, for the tests of
 * the stack and its state machines.
 * Every send, message, kill and transport-error callback appends one stack_call to the
 * fixture's log with the transaction's id and state at the moment of the call; the send
 * callback answers send_result.  on_message, when set, runs inside every message callback
 * (after logging), so a test can answer a request from inside the callback the way the
 * daemon does.  The fixture owns every transaction of its instance and frees them at the end.
 * StackTest runs each test on the fake clock.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sipstack/ksip.h"

struct ksip_message;
struct ksip_transaction;

enum { STACK_SEND, STACK_MESSAGE, STACK_KILL, STACK_TRANSPORT_ERROR };

struct stack_call {
    int           what;             /* STACK_SEND / _MESSAGE / _KILL / _TRANSPORT_ERROR */
    int           slot;             /* message slot, or the kind for kill and error */
    int           transaction_id;
    int           state;            /* the transaction's state during the call */
    int           error;            /* transport error value */
    bool          host_null;        /* send: host was NULL */
    std::string   host;             /* send: destination host */
    int           port;             /* send: destination port */
    int           out_socket;       /* send */
    ksip_message *sip;              /* the message seen; valid during the call only */
    int           status;           /* its status code, 0 for a request, -1 without message */
    std::string   method;           /* its method, "" for a response */
    std::string   text;             /* send: the message as written */
};

struct stack_fixture {
    ksip                   *stack = nullptr;
    std::vector<stack_call> calls;
    int                     send_result = 0;   /* what the send callback returns */
    std::function<void(int slot, ksip_transaction *tr, ksip_message *sip)> on_message;
};

/* Makes the instance and registers the recording callbacks on every slot; 0 or -1. */
int  stack_fixture_init(stack_fixture *fx);
/* Unlinks and frees every listed transaction, then releases the instance. */
void stack_fixture_destroy(stack_fixture *fx);

/* One main-loop pass over the stack, in the daemon's order: execute ICT, NICT, IST, NIST;
 * then (after the poll the test stands for) the timers ICT, IST, NICT, NIST. */
void stack_fixture_execute(stack_fixture *fx);
void stack_fixture_timers(stack_fixture *fx);

/* The calls of one kind, optionally only those of one transaction id (0: all). */
std::vector<stack_call> stack_fixture_calls(const stack_fixture *fx, int what, int transaction_id = 0);
/* The message slots raised, in order, for one transaction id (0: all). */
std::vector<int> stack_fixture_slots(const stack_fixture *fx, int transaction_id = 0);
/* How many kill callbacks a transaction got. */
int  stack_fixture_kills(const stack_fixture *fx, int transaction_id);

/* A message parsed from text whose lines may end in a bare "\n" (sent to the parser as
 * CRLF), or NULL when it does not parse. */
ksip_message *stack_fixture_message(const char *text);

/* A gtest fixture: the stack's default timer settings, the fake clock and a recording
 * instance, made before each test. */
class StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    stack_fixture fx;
};
