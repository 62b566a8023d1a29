/*
 * ksip_transaction - one request with all its responses (RFC 3261 section 17), run by one
 * of the four state machines, and the pieces the four machines share: running an event,
 * matching received messages, sending with its failure sequence, the destination of a
 * response, the due-timer test and the time arithmetic of deadlines.
 * A transaction keeps copies of its request's five identifying headers from creation; the
 * request itself arrives later, as the message of its first event.  A handler owns the
 * event's message: it stores it (orig_request, last_response or ack, releasing the one
 * stored before) or releases it.
 */
#pragma once

#include <sys/time.h>

#include "sipstack/ksip.h"

struct ksip_message;
struct ksip_via;
struct ksip_from;
struct ksip_call_id;
struct ksip_cseq;
struct ksip_event;
struct ksip_fifo;
struct ksip_ict;
struct ksip_ist;
struct ksip_nict;
struct ksip_nist;

/* Transaction states, one numbering for all kinds; a transaction holds the five of its kind. */
enum {
    ICT_NEW = 0,  ICT_CALLING = 1,  ICT_PROCEEDING = 2,  ICT_COMPLETED = 3,  ICT_TERMINATED = 4,
    IST_NEW = 5,  IST_PROCEEDING = 6, IST_COMPLETED = 7, IST_CONFIRMED = 8,  IST_TERMINATED = 9,
    NICT_NEW = 10, NICT_TRYING = 11, NICT_PROCEEDING = 12, NICT_COMPLETED = 13,
    NICT_TERMINATED = 14,
    NIST_NEW = 15, NIST_TRYING = 16, NIST_PROCEEDING = 17, NIST_COMPLETED = 18,
    NIST_TERMINATED = 19,
};

constexpr int KSIP_DEFAULT_PORT = 5060;

struct ksip_transaction {
    void         *your_instance;    /* the application's record; not owned */
    int           transaction_id;   /* from the process-wide counter, 1 upwards */
    ksip_fifo    *event_queue;      /* events waiting for this transaction */
    ksip_via     *top_via;          /* copies of the request's first Via, From, To (as */
    ksip_from    *from;             /*   in the request: without the tag a server adds), */
    ksip_from    *to;               /*   Call-ID and CSeq */
    ksip_call_id *call_id;
    ksip_cseq    *cseq;
    ksip_message *orig_request;     /* sent (client) or first received (server); NULL until
                                       the first event has run */
    ksip_message *last_response;    /* last received (client) or sent (server), or NULL */
    ksip_message *ack;              /* built (ICT) or last received (IST), or NULL */
    int           state;            /* ICT_NEW ... NIST_TERMINATED */
    int           in_socket;        /* stored only */
    int           out_socket;       /* passed to every send callback; 0 unless set */
    struct ksip  *ksip;             /* the instance that lists the transaction; not owned */
    int           kind;             /* KSIP_ICT / _IST / _NICT / _NIST */
    ksip_ict     *ict_context;      /* the one context of the kind; the others NULL */
    ksip_ist     *ist_context;
    ksip_nict    *nict_context;
    ksip_nist    *nist_context;
};

/* Creation and release.
 * ksip_transaction_init: copies the request's headers, makes the kind's context and the
 * empty queue, and appends the transaction to the instance's list of its kind.  0, or -1
 * with nothing left allocated (*out NULL): no Call-ID number, no Via with a protocol, no
 * From, To or CSeq, a kind outside 0 to 3, or out of memory.  The request is not taken.
 * ksip_transaction_free2: frees the context, the queued events with their messages, the
 * queue, the three messages, the header copies and the record; does not unlink it.  0, or
 * -1 for NULL.  ksip_transaction_free: ksip_remove_transaction, then ksip_transaction_free2. */
int  ksip_transaction_init(ksip_transaction **out, int kind, struct ksip *stack,
                           ksip_message *request);
int  ksip_transaction_free2(ksip_transaction *tr);
int  ksip_transaction_free(ksip_transaction *tr);

/* Stamps the event with the transaction's id and queues it: 0.  -1 when the event was not
 * queued (NULL transaction or full queue): it has then been released with its message, so
 * the caller never touches it again.  -1 for a NULL event. */
int  ksip_transaction_add_event(ksip_transaction *tr, ksip_event *ev);

/* Runs one event and frees the record: EV_KILL is dropped unrun (its message is left
 * alone), 0; otherwise the first transition of the kind's list for (state, type) runs and
 * takes the message, or, without one, the message is released; 1. */
int  ksip_transaction_execute(ksip_transaction *tr, ksip_event *ev);

int  ksip_transaction_set_your_instance(ksip_transaction *tr, void *instance);   /* -1 NULL */
void *ksip_transaction_get_your_instance(const ksip_transaction *tr);            /* NULL */
int  __ksip_transaction_set_state(ksip_transaction *tr, int state);              /* -1 NULL */
int  ksip_transaction_set_in_socket(ksip_transaction *tr, int sock);             /* -1 NULL */
int  ksip_transaction_set_out_socket(ksip_transaction *tr, int sock);            /* -1 NULL */
/* A client transaction's destination (host borrowed, may be NULL): 0; -1 with host NULL
 * and port 0 for NULL or a server transaction. */
int  ksip_transaction_get_destination(const ksip_transaction *tr, char **host, int *port);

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

/* Deadlines: seconds -1 means not armed. */
constexpr time_t KSIP_TIMER_OFF = -1;
/* atv += ms; microseconds carry into seconds. */
void add_gettimeofday(struct timeval *atv, int ms);
/* result = deadline when the deadline is armed and earlier than result. */
void min_timercmp(struct timeval *result, const struct timeval *deadline);
/* Arms deadline at now + ms (clock read once); disarm sets seconds to KSIP_TIMER_OFF. */
void __ksip_timer_arm(struct timeval *deadline, int ms);
void __ksip_timer_disarm(struct timeval *deadline);
