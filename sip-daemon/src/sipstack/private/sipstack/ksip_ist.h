/*
 * ksip_ist - the INVITE server transaction (kind KSIP_IST): its context and timers G, H, I.
 * None is armed at creation.  Responses go to the destination of their own first Via, so
 * the context holds no destination.
 */
#pragma once

#include <sys/time.h>

#include "sipparser/ksip_list.h"

struct ksip;
struct ksip_message;
struct ksip_transaction;
struct ksip_event;

constexpr int KSIP_IST_TIMER_G_CAP_MS = 4000;    /* fixed, whatever T2 holds */
constexpr int KSIP_IST_TIMER_H_MS     = 32000;   /* no ACK came */
constexpr int KSIP_IST_TIMER_I_MS     = 5000;    /* absorbs retransmitted ACKs */

struct ksip_ist {
    int            timer_g_length;     /* ms, doubled at each firing up to the cap; -1 unused */
    struct timeval timer_g_deadline;   /* seconds -1 when not armed */
    int            timer_h_length;     /* ms; -1 after it fired */
    struct timeval timer_h_deadline;
    int            timer_i_length;     /* ms; -1 after it fired */
    struct timeval timer_i_deadline;
};

int  __ksip_ist_init(ksip_ist **out, struct ksip *stack, ksip_message *invite);   /* 0 / -1 */
int  __ksip_ist_free(ksip_ist *ist);                                             /* -1 NULL */

ksip_event *__ksip_ist_need_timer_g_event(ksip_ist *ist, int state, int transaction_id);
ksip_event *__ksip_ist_need_timer_h_event(ksip_ist *ist, int state, int transaction_id);
ksip_event *__ksip_ist_need_timer_i_event(ksip_ist *ist, int state, int transaction_id);

/* A response skeleton for the INVITE (status, reason and version left unset), or NULL. */
ksip_message *ist_create_resp_100(ksip_transaction *tr, ksip_message *invite);

extern ksip_list *ist_fsm;
int        __ist_load_fsm(void);
ksip_list *__ist_get_fsm(void);
int        __ist_unload_fsm(void);
