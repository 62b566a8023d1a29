/*
 * ksip_private - what the stack's own files share and its users never call: the dispatchers
 * through which the machines reach the registered callbacks, the per-kind list halves, and
 * the helpers the four machines share for state, matching, sending and timers.
 * Only the stack and its own tests have this header on their path.
 */
#pragma once

#include <sys/time.h>

#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

struct ksip_event;
struct ksip_message;

/* ---------------------------------------------------------------- instance */

/* What the state machines call: the registered callback of the transaction's own instance,
 * or nothing for an index out of range, an empty slot or a transaction without instance. */
void  __ksip_message_callback(int slot, ksip_transaction *tr, ksip_message *sip);
void  __ksip_kill_transaction_callback(int kind, ksip_transaction *tr);
void  __ksip_transport_error_callback(int kind, ksip_transaction *tr, int error);

/* The shared search; with queue 1 it queues the event as ksip_find_transaction_and_add_event
 * does.  The transaction found, or NULL. */
ksip_transaction *__ksip_find_transaction(ksip *stack, ksip_event *ev, int queue);

/* The per-kind halves of ksip_remove_transaction; 0, or -1 for NULL or a transaction not
 * listed. */
int   __ksip_remove_ict_transaction(ksip *stack, ksip_transaction *tr);
int   __ksip_remove_ist_transaction(ksip *stack, ksip_transaction *tr);
int   __ksip_remove_nict_transaction(ksip *stack, ksip_transaction *tr);
int   __ksip_remove_nist_transaction(ksip *stack, ksip_transaction *tr);
/* Append a transaction to the list of its kind (ksip_transaction_init does it); 0 or -1. */
int   __ksip_add_ict(ksip *stack, ksip_transaction *tr);
int   __ksip_add_ist(ksip *stack, ksip_transaction *tr);
int   __ksip_add_nict(ksip *stack, ksip_transaction *tr);
int   __ksip_add_nist(ksip *stack, ksip_transaction *tr);

/* ---------------------------------------------------------------- events and transactions */

/* A new event with no message, or NULL out of memory. */
ksip_event *__ksip_event_new(int type, int transaction_id);

int  __ksip_transaction_set_state(ksip_transaction *tr, int state);              /* -1 NULL */

/* Matching (RFC 3261 17.1.3 for responses, 17.2.3 for requests, with the RFC 2543 rules
 * when a branch lacks the magic cookie): 0 when the message belongs to the transaction. */
int  __ksip_transaction_matching_response_ksip_to_xict_17_1_3(const ksip_transaction *tr,
                                                              const ksip_message *response);
int  __ksip_transaction_matching_request_ksip_to_xist_17_2_3(const ksip_transaction *tr,
                                                             const ksip_message *request);

/* Sending, for the handlers.  __ksip_transaction_send hands sip to the instance's send
 * callback: 0 sent; otherwise the transport-failure sequence has run and -1 is returned
 * (sip stays where the handler stored it).  __ksip_transaction_send_response sends a
 * server's response to the destination of its own first Via; without a Via the failure
 * sequence runs with -1.  __ksip_transport_failure: transport-error callback of the kind
 * with error, state TERMINATED of the kind, kill callback of the kind. */
int  __ksip_transaction_send(ksip_transaction *tr, ksip_message *sip, const char *host, int port);
int  __ksip_transaction_send_response(ksip_transaction *tr, ksip_message *response);
void __ksip_transport_failure(ksip_transaction *tr, int error);

/* The TERMINATED state of a kind (4, 9, 14, 19), or -1 outside 0 to 3. */
int  __ksip_terminated_state(int kind);

/* Destination of a response, from its first Via: maddr, else received, else the sent-by
 * host (a parameter without value gives host NULL); rport with a value, else the sent-by
 * port, else 5060.  The host points into the message.  0, or -1 without a Via. */
int  __ksip_response_destination(const ksip_message *response, const char **host, int *port);

/* Destination of a client request, from its first Route's URI: a copy of its host (may be
 * NULL) and its port, or 5060.  0; -1 without a Route (host NULL, port 5060) or out of
 * memory. */
int  __ksip_route_destination(const ksip_message *sip, char **host, int *port);

/* 1 when the request's first Via runs over a reliable transport (protocol beginning with
 * "TCP", any case), 0 for any other protocol, -1 without a Via or protocol. */
int  __ksip_transport_is_reliable(const ksip_message *request);

/* Message-callback offsets shared by the machines.  By method, comparing only the first
 * letters of REGISTER, BYE, OPTIONS, INFO, CANCEL, NOTIFY, SUBSCRIBE (0 to 6; 7 for any
 * other method), added to KSIP_NICT_REGISTER_SENT or KSIP_NIST_REGISTER_RECEIVED.  By final
 * status: 0 for 3xx, 1 4xx, 2 5xx, 3 for anything else, added to the 3XX slot of a kind. */
int  __ksip_method_slot_offset(const char *method);
int  __ksip_status_slot_offset(int status);

/* The due-timer test of every machine: a new event of type for transaction_id when the
 * context exists (have_context), the state is one the timer runs in (in_state), the
 * deadline is armed and now is strictly later than it; NULL otherwise. */
ksip_event *__ksip_timer_due_event(int have_context, int in_state,
                                   const struct timeval *deadline, int type,
                                   int transaction_id);
/* The same test against a moment read once by the caller. */
ksip_event *__ksip_timer_due_event_at(int have_context, int in_state,
                                      const struct timeval *deadline, int type,
                                      int transaction_id, const struct timeval *now);
/* The first due timer of tr at now in its kind's fixed order (B, A, D; I, H, G; K, F, E;
 * J), as a new event, or NULL: what one timer scan queues on it. */
ksip_event *__ksip_first_due_timer(ksip_transaction *tr, const struct timeval *now);

/* With up to this many INVITE server transactions listed, the timeout scan traces each of
 * them; with more, it writes one line with their number. */
constexpr int KSIP_IST_TRACE_EACH = 8;

/* Arms deadline at now + ms (clock read once); disarm sets seconds to KSIP_TIMER_OFF. */
void __ksip_timer_arm(struct timeval *deadline, int ms);
void __ksip_timer_disarm(struct timeval *deadline);
