/*
 * ksip_nist_fsm - the non-INVITE server machine: its transition list and handlers.
 * It hands one received request to the application through the callback of its method,
 * sends the responses the application queues on it, answers a retransmitted request with
 * the last response sent, and keeps the final response for such retransmissions while
 * timer J runs.  A retransmission that comes before the application has answered finds no
 * transition and is dropped: there is nothing to answer it with yet.
 * Message callbacks run before the state changes; the kill callback after it is
 * NIST_TERMINATED.
 */
#include "sipstack/ksip_nist.h"

#include <cstdlib>

#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fsm.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"

ksip_list *nist_fsm = nullptr;

static void nist_rcv_request(ksip_transaction *tr, ksip_event *ev);
static void nist_snd_1xx(ksip_transaction *tr, ksip_event *ev);
static void nist_snd_23456xx(ksip_transaction *tr, ksip_event *ev);
static void ksip_nist_timeout_j_event(ksip_transaction *tr, ksip_event *ev);

static void nist_store_response(ksip_transaction *tr, ksip_event *ev);
static int  nist_resent_slot(const ksip_message *response);

static const fsm_transition nist_rows[] = {
    { NIST_NEW,        EV_RCV_REQUEST, nist_rcv_request          },
    { NIST_TRYING,     EV_SND_1XX,     nist_snd_1xx              },
    { NIST_TRYING,     EV_SND_2XX,     nist_snd_23456xx          },
    { NIST_TRYING,     EV_SND_3456XX,  nist_snd_23456xx          },
    { NIST_PROCEEDING, EV_SND_1XX,     nist_snd_1xx              },
    { NIST_PROCEEDING, EV_SND_2XX,     nist_snd_23456xx          },
    { NIST_PROCEEDING, EV_SND_3456XX,  nist_snd_23456xx          },
    { NIST_PROCEEDING, EV_RCV_REQUEST, nist_rcv_request          },
    { NIST_COMPLETED,  EV_TIMER_J,     ksip_nist_timeout_j_event },
    { NIST_COMPLETED,  EV_RCV_REQUEST, nist_rcv_request          },
};

/* ---------------------------------------------------------------- transition list */

static const fsm_machine nist_machine = { nist_rows, sizeof nist_rows / sizeof nist_rows[0], &nist_fsm };

int __nist_load_fsm(void)          { return fsm_machine_load(&nist_machine); }
ksip_list *__nist_get_fsm(void)    { return nist_fsm; }
int __nist_unload_fsm(void)        { fsm_machine_unload(&nist_machine); return 0; }

/* ---------------------------------------------------------------- handlers */

static void nist_store_response(ksip_transaction *tr, ksip_event *ev)
{
    ksip_message_free(tr->last_response);
    tr->last_response = ev->message;
    ev->message = nullptr;
}

/* The slot that tells of a stored response sent again: 1xx, 2xx, or any other final. */
static int nist_resent_slot(const ksip_message *response)
{
    int status = response->status_code;
    if (status >= 100 && status <= 199)
        return KSIP_NIST_STATUS_1XX_SENT;
    if (status >= 200 && status <= 299)
        return KSIP_NIST_STATUS_2XX_SENT_AGAIN;
    return KSIP_NIST_STATUS_3456XX_SENT_AGAIN;
}

/* The first copy goes to the application, whose handler normally queues the answer from
 * inside the callback; a later copy gets the stored answer again. */
static void nist_rcv_request(ksip_transaction *tr, ksip_event *ev)
{
    if (tr->state == NIST_NEW) {
        tr->orig_request = ev->message;
        ev->message = nullptr;
        const char *method = tr->orig_request ? tr->orig_request->sip_method : nullptr;
        int slot = KSIP_NIST_REGISTER_RECEIVED + __ksip_method_slot_offset(method);
        __ksip_message_callback(slot, tr, tr->orig_request);
        __ksip_transaction_set_state(tr, NIST_TRYING);
        return;
    }
    ksip_message_free(ev->message);
    ev->message = nullptr;
    __ksip_message_callback(KSIP_NIST_REQUEST_RECEIVED_AGAIN, tr, tr->orig_request);
    if (!tr->last_response)
        return;
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    __ksip_message_callback(nist_resent_slot(tr->last_response), tr, tr->last_response);
}

static void nist_snd_1xx(ksip_transaction *tr, ksip_event *ev)
{
    nist_store_response(tr, ev);
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    __ksip_message_callback(KSIP_NIST_STATUS_1XX_SENT, tr, tr->last_response);
    __ksip_transaction_set_state(tr, NIST_PROCEEDING);
}

static void nist_snd_23456xx(ksip_transaction *tr, ksip_event *ev)
{
    ksip_nist *nist = tr->nist_context;
    int slot = KSIP_NIST_STATUS_2XX_SENT;
    nist_store_response(tr, ev);
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    if (ev->type != EV_SND_2XX)
        slot = KSIP_NIST_STATUS_3XX_SENT + __ksip_status_slot_offset(tr->last_response->status_code);
    __ksip_message_callback(slot, tr, tr->last_response);
    __ksip_timer_arm(&nist->timer_j_deadline, nist->timer_j_length);
    __ksip_transaction_set_state(tr, NIST_COMPLETED);
}

static void ksip_nist_timeout_j_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->nist_context->timer_j_length = -1;
    __ksip_timer_disarm(&tr->nist_context->timer_j_deadline);
    __ksip_transaction_set_state(tr, NIST_TERMINATED);
    __ksip_kill_transaction_callback(KSIP_NIST, tr);
}
