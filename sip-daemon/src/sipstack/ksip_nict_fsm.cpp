/*
 * ksip_nict_fsm - the non-INVITE client machine: its transition list and handlers.
 * It sends one request (REGISTER, BYE, OPTIONS, CANCEL ...), repeats it on timer E, gives up
 * on timer F, reports every response, and swallows repeated final responses while timer K
 * runs.  Timer E doubles up to T2 while nothing has come back; once a provisional response
 * has come the peer is known to be alive and E settles at a fixed 4 s, whatever T2 is set to.
 * Message callbacks run before the state changes; the kill callback after it is
 * NICT_TERMINATED.
 */
#include "sipstack/ksip_nict.h"

#include <cstdlib>

#include "sipstack/ksip.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fsm.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"

ksip_list *nict_fsm = nullptr;

static void nict_snd_request(ksip_transaction *tr, ksip_event *ev);
static void ksip_nict_timeout_e_event(ksip_transaction *tr, ksip_event *ev);
static void ksip_nict_timeout_f_event(ksip_transaction *tr, ksip_event *ev);
static void nict_rcv_1xx(ksip_transaction *tr, ksip_event *ev);
static void nict_rcv_23456xx(ksip_transaction *tr, ksip_event *ev);
static void ksip_nict_timeout_k_event(ksip_transaction *tr, ksip_event *ev);

static int  nict_send(ksip_transaction *tr, ksip_message *sip);
static void nict_terminate(ksip_transaction *tr);
static void nict_store_response(ksip_transaction *tr, ksip_event *ev);

static const fsm_transition nict_rows[] = {
    { NICT_NEW,        EV_SND_REQUEST, nict_snd_request          },
    { NICT_TRYING,     EV_TIMER_F,     ksip_nict_timeout_f_event },
    { NICT_TRYING,     EV_TIMER_E,     ksip_nict_timeout_e_event },
    { NICT_TRYING,     EV_RCV_1XX,     nict_rcv_1xx              },
    { NICT_TRYING,     EV_RCV_2XX,     nict_rcv_23456xx          },
    { NICT_TRYING,     EV_RCV_3456XX,  nict_rcv_23456xx          },
    { NICT_PROCEEDING, EV_TIMER_F,     ksip_nict_timeout_f_event },
    { NICT_PROCEEDING, EV_TIMER_E,     ksip_nict_timeout_e_event },
    { NICT_PROCEEDING, EV_RCV_1XX,     nict_rcv_1xx              },
    { NICT_PROCEEDING, EV_RCV_2XX,     nict_rcv_23456xx          },
    { NICT_PROCEEDING, EV_RCV_3456XX,  nict_rcv_23456xx          },
    { NICT_COMPLETED,  EV_TIMER_K,     ksip_nict_timeout_k_event },
};

/* ---------------------------------------------------------------- transition list */

static const fsm_machine nict_machine = { nict_rows, sizeof nict_rows / sizeof nict_rows[0], &nict_fsm };

int __nict_load_fsm(void)          { return fsm_machine_load(&nict_machine); }
ksip_list *__nict_get_fsm(void)    { return nict_fsm; }
int __nict_unload_fsm(void)        { fsm_machine_unload(&nict_machine); return 0; }

/* ---------------------------------------------------------------- handlers */

/* 0 when sent; -1 when the send failed, the failure sequence having ended the transaction. */
static int nict_send(ksip_transaction *tr, ksip_message *sip)
{
    return __ksip_transaction_send(tr, sip, tr->nict_context->destination_host,
                                   tr->nict_context->destination_port);
}

static void nict_terminate(ksip_transaction *tr)
{
    __ksip_transaction_set_state(tr, NICT_TERMINATED);
    __ksip_kill_transaction_callback(KSIP_NICT, tr);
}

static void nict_store_response(ksip_transaction *tr, ksip_event *ev)
{
    ksip_message_free(tr->last_response);
    tr->last_response = ev->message;
    ev->message = nullptr;
}

static void nict_snd_request(ksip_transaction *tr, ksip_event *ev)
{
    tr->orig_request = ev->message;
    ev->message = nullptr;
    if (nict_send(tr, tr->orig_request) < 0)
        return;
    int slot = KSIP_NICT_REGISTER_SENT + __ksip_method_slot_offset(tr->orig_request->sip_method);
    __ksip_message_callback(slot, tr, tr->orig_request);
    __ksip_transaction_set_state(tr, NICT_TRYING);
}

static void ksip_nict_timeout_e_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    ksip_nict *nict = tr->nict_context;
    if (tr->state == NICT_PROCEEDING)
        nict->timer_e_length = KSIP_NICT_TIMER_E_PROCEEDING_MS;
    else if (nict->timer_e_length > retransmit_t2 / 2)   /* doubling would pass T2 */
        nict->timer_e_length = retransmit_t2;
    else
        nict->timer_e_length *= 2;
    __ksip_timer_arm(&nict->timer_e_deadline, nict->timer_e_length);
    if (nict_send(tr, tr->orig_request) < 0)
        return;
    __ksip_message_callback(KSIP_NICT_REQUEST_SENT_AGAIN, tr, tr->orig_request);
}

/* No message callback: the application learns of the time-out from the kill alone. */
static void ksip_nict_timeout_f_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->nict_context->timer_f_length = -1;
    __ksip_timer_disarm(&tr->nict_context->timer_f_deadline);
    nict_terminate(tr);
}

static void nict_rcv_1xx(ksip_transaction *tr, ksip_event *ev)
{
    nict_store_response(tr, ev);
    __ksip_message_callback(KSIP_NICT_STATUS_1XX_RECEIVED, tr, tr->last_response);
    __ksip_transaction_set_state(tr, NICT_PROCEEDING);
}

static void nict_rcv_23456xx(ksip_transaction *tr, ksip_event *ev)
{
    ksip_nict *nict = tr->nict_context;
    int slot = KSIP_NICT_STATUS_2XX_RECEIVED;
    if (ev->type != EV_RCV_2XX) {
        int status = ev->message ? ev->message->status_code : 0;
        slot = KSIP_NICT_STATUS_3XX_RECEIVED + __ksip_status_slot_offset(status);
    }
    nict_store_response(tr, ev);
    __ksip_message_callback(slot, tr, tr->last_response);
    __ksip_timer_arm(&nict->timer_k_deadline, nict->timer_k_length);
    __ksip_transaction_set_state(tr, NICT_COMPLETED);
}

static void ksip_nict_timeout_k_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->nict_context->timer_k_length = -1;
    __ksip_timer_disarm(&tr->nict_context->timer_k_deadline);
    nict_terminate(tr);
}
