/*
 * ksip_ict - the INVITE client transaction (kind KSIP_ICT): its context and timers A, B, D.
 * Timers A and B start when the transaction is created, not when the INVITE leaves; over
 * a reliable transport timer A is never armed and timer D is 0 ms.
 */
#pragma once

#include <sys/time.h>

#include "sipparser/ksip_list.h"

struct ksip;
struct ksip_message;
struct ksip_transaction;
struct ksip_event;

constexpr int KSIP_ICT_TIMER_D_MS = 32000;   /* absorbs retransmitted final responses */

struct ksip_ict {
    int            timer_a_length;     /* ms, doubled at each firing; -1 when not used */
    struct timeval timer_a_deadline;   /* seconds -1 when not armed */
    int            timer_b_length;     /* ms; -1 after it fired */
    struct timeval timer_b_deadline;
    int            timer_d_length;     /* ms */
    struct timeval timer_d_deadline;
    char          *destination_host;   /* owned; NULL lets the send callback choose */
    int            destination_port;
};

/* Builds the context for the INVITE: 0, or -1 with nothing allocated (no Via with a
 * protocol, or out of memory). */
int  __ksip_ict_init(ksip_ict **out, struct ksip *stack, ksip_message *invite);
int  __ksip_ict_free(ksip_ict *ict);                                   /* -1 for NULL */
int  ksip_ict_set_destination(ksip_ict *ict, char *host, int port);   /* takes host */

/* Due-timer tests: a new event of type EV_TIMER_A / _B / _D, or NULL. */
ksip_event *__ksip_ict_need_timer_a_event(ksip_ict *ict, int state, int transaction_id);
ksip_event *__ksip_ict_need_timer_b_event(ksip_ict *ict, int state, int transaction_id);
ksip_event *__ksip_ict_need_timer_d_event(ksip_ict *ict, int state, int transaction_id);

/* The ACK of a 3xx-6xx final response, or NULL. */
ksip_message *ict_create_ack(ksip_transaction *tr, ksip_message *response);

/* The process-wide transition list: built by the first ksip_init, freed by the last
 * ksip_release. */
extern ksip_list *ict_fsm;
int        __ict_load_fsm(void);
ksip_list *__ict_get_fsm(void);
int        __ict_unload_fsm(void);
