/*
 * ksip_ist_fsm - the INVITE server machine: its transition list and handlers, and the
 * response skeleton for an INVITE.
 * It hands one received INVITE to the application, sends the responses the application
 * queues on it, answers a retransmitted INVITE with the last response sent, repeats a
 * 3xx-6xx final response on timer G until the ACK comes or timer H gives up, and absorbs
 * repeated ACKs while timer I runs.  It never sends anything the application did not queue
 * (no automatic 100 Trying), and a 2xx ends it at once: keeping a 2xx alive until its ACK
 * is the application's job.
 * Message callbacks run before the state changes; the kill callback after it is IST_TERMINATED.
 */
#include "sipstack/ksip_ist.h"

#include <cstdlib>

#include "sipstack/ksip.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fsm.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "sipparser/ksip_via.h"

ksip_list *ist_fsm = nullptr;

static void ist_rcv_invite(ksip_transaction *tr, ksip_event *ev);
static void ist_snd_1xx(ksip_transaction *tr, ksip_event *ev);
static void ist_snd_2xx(ksip_transaction *tr, ksip_event *ev);
static void ist_snd_3456xx(ksip_transaction *tr, ksip_event *ev);
static void ksip_ist_timeout_g_event(ksip_transaction *tr, ksip_event *ev);
static void ksip_ist_timeout_h_event(ksip_transaction *tr, ksip_event *ev);
static void ist_rcv_ack(ksip_transaction *tr, ksip_event *ev);
static void ksip_ist_timeout_i_event(ksip_transaction *tr, ksip_event *ev);

static void ist_terminate(ksip_transaction *tr);
static void ist_store_response(ksip_transaction *tr, ksip_event *ev);
static int  ist_copy_vias(ksip_message *resp, const ksip_message *request);

static const fsm_transition ist_rows[] = {
    { IST_NEW,        EV_RCV_INVITE, ist_rcv_invite           },
    { IST_PROCEEDING, EV_RCV_INVITE, ist_rcv_invite           },
    { IST_COMPLETED,  EV_RCV_INVITE, ist_rcv_invite           },
    { IST_COMPLETED,  EV_TIMER_G,    ksip_ist_timeout_g_event },
    { IST_COMPLETED,  EV_TIMER_H,    ksip_ist_timeout_h_event },
    { IST_PROCEEDING, EV_SND_1XX,    ist_snd_1xx              },
    { IST_PROCEEDING, EV_SND_2XX,    ist_snd_2xx              },
    { IST_PROCEEDING, EV_SND_3456XX, ist_snd_3456xx           },
    { IST_COMPLETED,  EV_RCV_ACK,    ist_rcv_ack              },
    { IST_CONFIRMED,  EV_RCV_ACK,    ist_rcv_ack              },
    { IST_CONFIRMED,  EV_TIMER_I,    ksip_ist_timeout_i_event },
};

/* ---------------------------------------------------------------- transition list */

static const fsm_machine ist_machine = { ist_rows, sizeof ist_rows / sizeof ist_rows[0], &ist_fsm };

int __ist_load_fsm(void)          { return fsm_machine_load(&ist_machine); }
ksip_list *__ist_get_fsm(void)    { return ist_fsm; }
int __ist_unload_fsm(void)        { fsm_machine_unload(&ist_machine); return 0; }

/* ---------------------------------------------------------------- handlers */

static void ist_terminate(ksip_transaction *tr)
{
    __ksip_transaction_set_state(tr, IST_TERMINATED);
    __ksip_kill_transaction_callback(KSIP_IST, tr);
}

static void ist_store_response(ksip_transaction *tr, ksip_event *ev)
{
    ksip_message_free(tr->last_response);
    tr->last_response = ev->message;
    ev->message = nullptr;
}

/* The first INVITE goes to the application, whose handler normally queues its first answer
 * from inside the callback; a retransmission is answered with what was last sent, if any. */
static void ist_rcv_invite(ksip_transaction *tr, ksip_event *ev)
{
    if (tr->state == IST_NEW) {
        tr->orig_request = ev->message;
        ev->message = nullptr;
        __ksip_message_callback(KSIP_IST_INVITE_RECEIVED, tr, tr->orig_request);
        __ksip_transaction_set_state(tr, IST_PROCEEDING);
        return;
    }
    ksip_message_free(ev->message);
    ev->message = nullptr;
    __ksip_message_callback(KSIP_IST_INVITE_RECEIVED_AGAIN, tr, tr->orig_request);
    if (!tr->last_response)
        return;
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    __ksip_message_callback(tr->state == IST_PROCEEDING ? KSIP_IST_STATUS_1XX_SENT
                                                        : KSIP_IST_STATUS_3456XX_SENT_AGAIN,
                            tr, tr->last_response);
}

static void ist_snd_1xx(ksip_transaction *tr, ksip_event *ev)
{
    ist_store_response(tr, ev);
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    __ksip_message_callback(KSIP_IST_STATUS_1XX_SENT, tr, tr->last_response);
}

static void ist_snd_2xx(ksip_transaction *tr, ksip_event *ev)
{
    ist_store_response(tr, ev);
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    __ksip_message_callback(KSIP_IST_STATUS_2XX_SENT, tr, tr->last_response);
    ist_terminate(tr);
}

static void ist_snd_3456xx(ksip_transaction *tr, ksip_event *ev)
{
    ksip_ist *ist = tr->ist_context;
    ist_store_response(tr, ev);
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    int slot = KSIP_IST_STATUS_3XX_SENT + __ksip_status_slot_offset(tr->last_response->status_code);
    __ksip_message_callback(slot, tr, tr->last_response);
    if (ist->timer_g_length != -1)   /* unreliable transport only */
        __ksip_timer_arm(&ist->timer_g_deadline, ist->timer_g_length);
    __ksip_timer_arm(&ist->timer_h_deadline, ist->timer_h_length);
    __ksip_transaction_set_state(tr, IST_COMPLETED);
}

/* The cap is a fixed 4 s rather than T2, so a long configured T2 cannot leave an unACKed
 * final response unrepeated for most of timer H. */
static void ksip_ist_timeout_g_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    ksip_ist *ist = tr->ist_context;
    if (ist->timer_g_length > KSIP_IST_TIMER_G_CAP_MS / 2)
        ist->timer_g_length = KSIP_IST_TIMER_G_CAP_MS;
    else
        ist->timer_g_length *= 2;
    __ksip_timer_arm(&ist->timer_g_deadline, ist->timer_g_length);
    if (__ksip_transaction_send_response(tr, tr->last_response) < 0)
        return;
    __ksip_message_callback(KSIP_IST_STATUS_3456XX_SENT_AGAIN, tr, tr->last_response);
}

/* No message callback tells of the missing ACK; the kill is the whole report. */
static void ksip_ist_timeout_h_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->ist_context->timer_h_length = -1;
    __ksip_timer_disarm(&tr->ist_context->timer_h_deadline);
    ist_terminate(tr);
}

/* Every ACK, the repeated ones too, restarts timer I: it runs from the last ACK seen. */
static void ist_rcv_ack(ksip_transaction *tr, ksip_event *ev)
{
    ksip_ist *ist = tr->ist_context;
    int slot = tr->state == IST_COMPLETED ? KSIP_IST_ACK_RECEIVED : KSIP_IST_ACK_RECEIVED_AGAIN;
    ksip_message_free(tr->ack);
    tr->ack = ev->message;
    ev->message = nullptr;
    __ksip_message_callback(slot, tr, tr->ack);
    __ksip_timer_arm(&ist->timer_i_deadline, ist->timer_i_length);
    __ksip_transaction_set_state(tr, IST_CONFIRMED);
}

static void ksip_ist_timeout_i_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->ist_context->timer_i_length = -1;
    __ksip_timer_disarm(&tr->ist_context->timer_i_deadline);
    ist_terminate(tr);
}

/* ---------------------------------------------------------------- response skeleton */

static int ist_copy_vias(ksip_message *resp, const ksip_message *request)
{
    if (!request)
        return 0;
    return ksip_list_append_clones(resp->vias, request->vias, ksip_via_clone, ksip_via_free);
}

ksip_message *ist_create_resp_100(ksip_transaction *tr, ksip_message *invite)
{
    if (!tr || !invite || !invite->from || !invite->to || !invite->call_id || !invite->cseq)
        return nullptr;
    ksip_message *resp;
    if (ksip_message_init(&resp) < 0)
        return nullptr;
    if (ksip_from_clone(invite->from, &resp->from) < 0 || ksip_to_clone(invite->to, &resp->to) < 0 ||
        ksip_call_id_clone(invite->call_id, &resp->call_id) < 0 ||
        ksip_cseq_clone(invite->cseq, &resp->cseq) < 0 || ist_copy_vias(resp, tr->orig_request) < 0) {
        ksip_message_free(resp);
        return nullptr;
    }
    return resp;
}
