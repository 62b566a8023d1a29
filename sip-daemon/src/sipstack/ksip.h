/*
 * ksip - the stack instance: the four lists of live transactions, the callbacks through
 * which the state machines reach the application, and the entry points of the main loop.
 * The stack runs nothing by itself.  On every pass the loop runs the queued events
 * (ksip_ict_execute, ksip_nict_execute, ksip_ist_execute, ksip_nist_execute), asks how long
 * it may sleep (ksip_timers_gettimeout), polls, and turns due timers into events
 * (ksip_timers_ict_execute, _ist_, _nict_, _nist_); those run on the next pass.
 * A listed transaction is never freed by the stack: the application unlinks it with
 * ksip_remove_transaction and frees it with ksip_transaction_free2, after its kill callback.
 */
#pragma once

#include <sys/time.h>

#include "sipparser/ksip_list.h"

struct ksip_message;
struct ksip_transaction;
struct ksip_event;

/* Transaction kinds: the index of the kill and transport-error callbacks too. */
enum {
    KSIP_ICT  = 0,   /* INVITE client */
    KSIP_IST  = 1,   /* INVITE server */
    KSIP_NICT = 2,   /* non-INVITE client */
    KSIP_NIST = 3,   /* non-INVITE server */
};
constexpr int KSIP_KIND_COUNT = 4;

/* Kill-callback slots (one per kind). */
enum {
    KSIP_ICT_KILL_TRANSACTION  = KSIP_ICT,
    KSIP_IST_KILL_TRANSACTION  = KSIP_IST,
    KSIP_NICT_KILL_TRANSACTION = KSIP_NICT,
    KSIP_NIST_KILL_TRANSACTION = KSIP_NIST,
    KSIP_KILL_CALLBACK_COUNT   = 4,
};

/* Transport-error slots (one per kind). */
enum {
    KSIP_ICT_TRANSPORT_ERROR  = KSIP_ICT,
    KSIP_IST_TRANSPORT_ERROR  = KSIP_IST,
    KSIP_NICT_TRANSPORT_ERROR = KSIP_NICT,
    KSIP_NIST_TRANSPORT_ERROR = KSIP_NIST,
    KSIP_TRANSPORT_ERROR_CALLBACK_COUNT = 4,
};

/* Message-callback slots.  The numbers are fixed: the daemon registers its handlers by
 * number.  "Again" slots report retransmissions; slots marked never are not raised. */
enum {
    KSIP_ICT_INVITE_SENT                   = 0,    /* orig_request */
    KSIP_ICT_INVITE_SENT_AGAIN             = 1,    /* orig_request, timer A */
    KSIP_ICT_ACK_SENT                      = 2,    /* the 3xx-6xx that the ACK answers */
    KSIP_ICT_ACK_SENT_AGAIN                = 3,    /* ack */
    KSIP_ICT_STATUS_1XX_RECEIVED           = 4,
    KSIP_ICT_STATUS_2XX_RECEIVED           = 5,
    KSIP_ICT_STATUS_2XX_RECEIVED_AGAIN     = 6,    /* never */
    KSIP_ICT_STATUS_3XX_RECEIVED           = 7,
    KSIP_ICT_STATUS_4XX_RECEIVED           = 8,
    KSIP_ICT_STATUS_5XX_RECEIVED           = 9,
    KSIP_ICT_STATUS_6XX_RECEIVED           = 10,   /* also below 100 */
    KSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN  = 11,   /* message released after the call */
    KSIP_IST_INVITE_RECEIVED               = 12,
    KSIP_IST_INVITE_RECEIVED_AGAIN         = 13,
    KSIP_IST_ACK_RECEIVED                  = 14,
    KSIP_IST_ACK_RECEIVED_AGAIN            = 15,
    KSIP_IST_STATUS_1XX_SENT               = 16,
    KSIP_IST_STATUS_2XX_SENT               = 17,
    KSIP_IST_STATUS_2XX_SENT_AGAIN         = 18,   /* never */
    KSIP_IST_STATUS_3XX_SENT               = 19,
    KSIP_IST_STATUS_4XX_SENT               = 20,
    KSIP_IST_STATUS_5XX_SENT               = 21,
    KSIP_IST_STATUS_6XX_SENT               = 22,   /* also below 100 */
    KSIP_IST_STATUS_3456XX_SENT_AGAIN      = 23,
    KSIP_NICT_REGISTER_SENT                = 24,
    KSIP_NICT_BYE_SENT                     = 25,
    KSIP_NICT_OPTIONS_SENT                 = 26,
    KSIP_NICT_INFO_SENT                    = 27,
    KSIP_NICT_CANCEL_SENT                  = 28,
    KSIP_NICT_NOTIFY_SENT                  = 29,
    KSIP_NICT_SUBSCRIBE_SENT               = 30,
    KSIP_NICT_UNKNOWN_REQUEST_SENT         = 31,
    KSIP_NICT_REQUEST_SENT_AGAIN           = 32,
    KSIP_NICT_STATUS_1XX_RECEIVED          = 33,
    KSIP_NICT_STATUS_2XX_RECEIVED          = 34,
    KSIP_NICT_STATUS_2XX_RECEIVED_AGAIN    = 35,   /* never */
    KSIP_NICT_STATUS_3XX_RECEIVED          = 36,
    KSIP_NICT_STATUS_4XX_RECEIVED          = 37,
    KSIP_NICT_STATUS_5XX_RECEIVED          = 38,
    KSIP_NICT_STATUS_6XX_RECEIVED          = 39,   /* also below 100 */
    KSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN = 40,   /* never */
    KSIP_NIST_REGISTER_RECEIVED            = 41,
    KSIP_NIST_BYE_RECEIVED                 = 42,
    KSIP_NIST_OPTIONS_RECEIVED             = 43,
    KSIP_NIST_INFO_RECEIVED                = 44,
    KSIP_NIST_CANCEL_RECEIVED              = 45,
    KSIP_NIST_NOTIFY_RECEIVED              = 46,
    KSIP_NIST_SUBSCRIBE_RECEIVED           = 47,
    KSIP_NIST_UNKNOWN_REQUEST_RECEIVED     = 48,
    KSIP_NIST_REQUEST_RECEIVED_AGAIN       = 49,
    KSIP_NIST_STATUS_1XX_SENT              = 50,
    KSIP_NIST_STATUS_2XX_SENT              = 51,
    KSIP_NIST_STATUS_2XX_SENT_AGAIN        = 52,
    KSIP_NIST_STATUS_3XX_SENT              = 53,
    KSIP_NIST_STATUS_4XX_SENT              = 54,
    KSIP_NIST_STATUS_5XX_SENT              = 55,
    KSIP_NIST_STATUS_6XX_SENT              = 56,   /* also below 100 */
    KSIP_NIST_STATUS_3456XX_SENT_AGAIN     = 57,
    KSIP_MESSAGE_CALLBACK_COUNT            = 58,
};

/* 0 when the message was handed to the transport; any other value is a failure, passed on
 * to the transport-error callback.  host NULL: the callback picks the destination itself. */
using ksip_send_message_callback = int (*)(ksip_transaction *tr, ksip_message *sip,
                                           const char *host, int port, int out_socket);
/* The message is lent for the call (slot 11's is released right after it). */
using ksip_message_callback = void (*)(int slot, ksip_transaction *tr, ksip_message *sip);
using ksip_kill_transaction_callback = void (*)(int kind, ksip_transaction *tr);
using ksip_transport_error_callback = void (*)(int kind, ksip_transaction *tr, int error);

struct ksip {
    void                          *application_context;   /* the user's; never read here */
    ksip_list                     *ict_transactions;       /* ksip_transaction, oldest first */
    ksip_list                     *ist_transactions;
    ksip_list                     *nict_transactions;
    ksip_list                     *nist_transactions;
    ksip_message_callback          message_callbacks[KSIP_MESSAGE_CALLBACK_COUNT];
    ksip_kill_transaction_callback kill_callbacks[KSIP_KILL_CALLBACK_COUNT];
    ksip_transport_error_callback  transport_error_callbacks[KSIP_TRANSPORT_ERROR_CALLBACK_COUNT];
    ksip_send_message_callback     send_message;
    struct ksip_index             *index;   /* where to look in the lists (ksip_index) */
};

/* With no transaction, ksip_timers_gettimeout gives this long a sleep (265 days). */
constexpr long KSIP_IDLE_TIMEOUT_S = 22896000;

/* Set-up.  The first ksip_init of the process builds the four transition lists and the
 * parser's header-name table.  0, or -1 (and *out NULL) when the record or one of the
 * transition lists cannot be made; nothing is kept then. */
int   ksip_init(ksip **out);
/* Frees the instance (its lists must be empty); the last one frees the transition lists. */
void  ksip_release(ksip *stack);
void  ksip_set_application_context(ksip *stack, void *context);
void *ksip_get_application_context(const ksip *stack);   /* NULL for NULL */

/* Callback setters: 0, or -1 for a NULL instance or a slot or kind outside its range
 * (negative ones included); a refused call changes nothing. */
void  ksip_set_cb_send_message(ksip *stack, ksip_send_message_callback cb);
int   ksip_set_message_callback(ksip *stack, int slot, ksip_message_callback cb);
int   ksip_set_kill_transaction_callback(ksip *stack, int kind, ksip_kill_transaction_callback cb);
int   ksip_set_transport_error_callback(ksip *stack, int kind, ksip_transport_error_callback cb);

/* Finding the transaction of an event: received messages by the RFC 3261 matching rules,
 * events to send by transaction id.
 * ksip_find_transaction_and_add_event: 0 when the event has been taken: queued, or, when
 * the matching transaction's queue is full, released (the datagram is dropped); -1 when no
 * transaction matches, the event staying the caller's. */
int   ksip_find_transaction_and_add_event(ksip *stack, ksip_event *ev);
ksip_transaction *ksip_find_transaction(ksip *stack, ksip_event *ev);
ksip_transaction *ksip_transaction_find(ksip_list *transactions, ksip_event *ev);

/* A new transaction for the request of ev (its id is written into ev), or NULL: for an ACK,
 * a response, a CSeq method unlike the request's, or when ksip_transaction_init fails.
 * The event is not queued and stays the caller's. */
ksip_transaction *ksip_create_transaction(ksip *stack, ksip_event *ev);

/* Unlinks the first listed transaction with tr's id from the list of tr's kind; nothing is
 * freed.  0, or -1 for NULL, a kind outside 0 to 3 or a transaction not listed. */
int   ksip_remove_transaction(ksip *stack, ksip_transaction *tr);

/* Main loop.  Execute: run every queued event of every transaction of the kind, including
 * events queued meanwhile on the transaction being run; 0. */
int   ksip_ict_execute(ksip *stack);
int   ksip_ist_execute(ksip *stack);
int   ksip_nict_execute(ksip *stack);
int   ksip_nist_execute(ksip *stack);

/* The time left until the earliest armed transaction timer; 0/0 when one is overdue or an
 * INVITE client transaction has a queued event; KSIP_IDLE_TIMEOUT_S with no timer at all. */
void  ksip_timers_gettimeout(ksip *stack, struct timeval *lower_tv);

/* Queue, on each transaction of the kind, the event of its first due timer (at most one
 * per transaction and call). */
void  ksip_timers_ict_execute(ksip *stack);
void  ksip_timers_ist_execute(ksip *stack);
void  ksip_timers_nict_execute(ksip *stack);
void  ksip_timers_nist_execute(ksip *stack);
