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
    /* The instance's bookkeeping (ksip_index); only the stack writes it. */
    unsigned long long list_seq;    /* order in its list; 0 while not listed */
    int           due_slot;         /* 1 + position in the kind's timer heap; 0 when out */
    struct timeval due_key;         /* its earliest running deadline while in the heap */
    int           has_run;          /* an event has run on it */
    int           fresh;            /* in the kind's list of those no event has run on */
    ksip_transaction *fresh_prev, *fresh_next;
    int           queued;           /* in the kind's set of transactions with events */
    int           branch_state;     /* how its branch is indexed for matching */
    unsigned long long branch_hash;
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
int  ksip_transaction_set_in_socket(ksip_transaction *tr, int sock);             /* -1 NULL */
int  ksip_transaction_set_out_socket(ksip_transaction *tr, int sock);            /* -1 NULL */
/* A client transaction's destination (host borrowed, may be NULL): 0; -1 with host NULL
 * and port 0 for NULL or a server transaction. */
int  ksip_transaction_get_destination(const ksip_transaction *tr, char **host, int *port);

/* Deadlines: seconds -1 means not armed. */
constexpr time_t KSIP_TIMER_OFF = -1;
/* atv += ms; microseconds carry into seconds. */
void add_gettimeofday(struct timeval *atv, int ms);
/* result = deadline when the deadline is armed and earlier than result. */
void min_timercmp(struct timeval *result, const struct timeval *deadline);
