/*
 * ksip_nist - the non-INVITE server transaction (kind KSIP_NIST): its context and timer J,
 * armed when the first final response is sent (0 ms over a reliable transport).
 */
#pragma once

#include <sys/time.h>

#include "sipparser/ksip_list.h"

struct ksip;
struct ksip_message;
struct ksip_transaction;
struct ksip_event;

constexpr int KSIP_NIST_TIMER_J_MS = 32000;

struct ksip_nist {
    int            timer_j_length;     /* ms; -1 after it fired */
    struct timeval timer_j_deadline;   /* seconds -1 when not armed */
};

int  __ksip_nist_init(ksip_nist **out, struct ksip *stack, ksip_message *request);   /* 0 / -1 */
int  __ksip_nist_free(ksip_nist *nist);                                           /* -1 NULL */

ksip_event *__ksip_nist_need_timer_j_event(ksip_nist *nist, int state, int transaction_id);

extern ksip_list *nist_fsm;
int        __nist_load_fsm(void);
ksip_list *__nist_get_fsm(void);
int        __nist_unload_fsm(void);
