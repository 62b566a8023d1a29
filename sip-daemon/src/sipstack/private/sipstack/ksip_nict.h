/*
 * ksip_nict - the non-INVITE client transaction (kind KSIP_NICT): its context and timers
 * E, F, K.  Timers E and F start when the transaction is created; over a reliable
 * transport timer E is never armed and timer K is 0 ms.
 */
#pragma once

#include <sys/time.h>

#include "sipparser/ksip_list.h"

struct ksip;
struct ksip_message;
struct ksip_transaction;
struct ksip_event;

constexpr int KSIP_NICT_TIMER_E_PROCEEDING_MS = 4000;   /* fixed once a 1xx has come */
constexpr int KSIP_NICT_TIMER_K_MS            = 5000;   /* absorbs retransmitted finals */

struct ksip_nict {
    int            timer_e_length;     /* ms; -1 when not used */
    struct timeval timer_e_deadline;   /* seconds -1 when not armed */
    int            timer_f_length;     /* ms; -1 after it fired */
    struct timeval timer_f_deadline;
    int            timer_k_length;     /* ms; -1 after it fired */
    struct timeval timer_k_deadline;
    char          *destination_host;   /* owned; NULL lets the send callback choose */
    int            destination_port;
};

int  __ksip_nict_init(ksip_nict **out, struct ksip *stack, ksip_message *request);   /* 0 / -1 */
int  __ksip_nict_free(ksip_nict *nict);                                           /* -1 NULL */
int  ksip_nict_set_destination(ksip_nict *nict, char *host, int port);            /* takes host */

ksip_event *__ksip_nict_need_timer_e_event(ksip_nict *nict, int state, int transaction_id);
ksip_event *__ksip_nict_need_timer_f_event(ksip_nict *nict, int state, int transaction_id);
ksip_event *__ksip_nict_need_timer_k_event(ksip_nict *nict, int state, int transaction_id);

extern ksip_list *nict_fsm;
int        __nict_load_fsm(void);
ksip_list *__nict_get_fsm(void);
int        __nict_unload_fsm(void);
