/*
 * ksip_ict_fsm - the INVITE client machine: its transition list and handlers, and the ACK
 * it builds for a 3xx-6xx final response.
 * It sends one INVITE, repeats it on timer A while no answer has come, gives up on timer B,
 * reports every response, and acknowledges a 3xx-6xx itself, answering its retransmissions
 * with the same ACK while timer D runs.  A 2xx ends the transaction at once: its ACK is the
 * application's, since it goes end to end and may take a new route.
 * Every handler raises its message callbacks before it changes the state, and the kill
 * callback after the state has become ICT_TERMINATED.
 */
#include "sipstack/ksip_ict.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "sipstack/ksip.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fsm.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "sipparser/ksip_via.h"

ksip_list *ict_fsm = nullptr;

static void ict_snd_invite(ksip_transaction *tr, ksip_event *ev);
static void ksip_ict_timeout_a_event(ksip_transaction *tr, ksip_event *ev);
static void ksip_ict_timeout_b_event(ksip_transaction *tr, ksip_event *ev);
static void ict_rcv_1xx(ksip_transaction *tr, ksip_event *ev);
static void ict_rcv_2xx(ksip_transaction *tr, ksip_event *ev);
static void ict_rcv_3456xx(ksip_transaction *tr, ksip_event *ev);
static void ict_retransmit_ack(ksip_transaction *tr, ksip_event *ev);
static void ksip_ict_timeout_d_event(ksip_transaction *tr, ksip_event *ev);

static int  ict_send(ksip_transaction *tr, ksip_message *sip);
static void ict_terminate(ksip_transaction *tr);
static void ict_store_response(ksip_transaction *tr, ksip_event *ev);
static int  ict_ack_copy_headers(ksip_message *ack, const ksip_message *response);
static int  ict_ack_copy_invite(ksip_message *ack, const ksip_message *invite);

static const fsm_transition ict_rows[] = {
    { ICT_NEW,        EV_SND_INVITE, ict_snd_invite           },
    { ICT_CALLING,    EV_TIMER_A,    ksip_ict_timeout_a_event },
    { ICT_CALLING,    EV_TIMER_B,    ksip_ict_timeout_b_event },
    { ICT_CALLING,    EV_RCV_1XX,    ict_rcv_1xx              },
    { ICT_CALLING,    EV_RCV_2XX,    ict_rcv_2xx              },
    { ICT_CALLING,    EV_RCV_3456XX, ict_rcv_3456xx           },
    { ICT_PROCEEDING, EV_RCV_1XX,    ict_rcv_1xx              },
    { ICT_PROCEEDING, EV_RCV_2XX,    ict_rcv_2xx              },
    { ICT_PROCEEDING, EV_RCV_3456XX, ict_rcv_3456xx           },
    { ICT_COMPLETED,  EV_RCV_3456XX, ict_retransmit_ack       },
    { ICT_COMPLETED,  EV_TIMER_D,    ksip_ict_timeout_d_event },
};

/* ---------------------------------------------------------------- transition list */

static const fsm_machine ict_machine = { ict_rows, sizeof ict_rows / sizeof ict_rows[0], &ict_fsm };

int __ict_load_fsm(void)          { return fsm_machine_load(&ict_machine); }
ksip_list *__ict_get_fsm(void)    { return ict_fsm; }
int __ict_unload_fsm(void)        { fsm_machine_unload(&ict_machine); return 0; }

/* ---------------------------------------------------------------- handlers */

/* 0 when sent; -1 when the send failed, the failure sequence having ended the transaction. */
static int ict_send(ksip_transaction *tr, ksip_message *sip)
{
    return __ksip_transaction_send(tr, sip, tr->ict_context->destination_host,
                                   tr->ict_context->destination_port);
}

static void ict_terminate(ksip_transaction *tr)
{
    __ksip_transaction_set_state(tr, ICT_TERMINATED);
    __ksip_kill_transaction_callback(KSIP_ICT, tr);
}

static void ict_store_response(ksip_transaction *tr, ksip_event *ev)
{
    ksip_message_free(tr->last_response);
    tr->last_response = ev->message;
    ev->message = nullptr;
}

static void ict_snd_invite(ksip_transaction *tr, ksip_event *ev)
{
    tr->orig_request = ev->message;
    ev->message = nullptr;
    if (ict_send(tr, tr->orig_request) < 0)
        return;
    __ksip_message_callback(KSIP_ICT_INVITE_SENT, tr, tr->orig_request);
    __ksip_transaction_set_state(tr, ICT_CALLING);
}

static void ksip_ict_timeout_a_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    ksip_ict *ict = tr->ict_context;
    if (ict->timer_a_length <= INT_MAX / 2)   /* unbounded, but never past what an int holds */
        ict->timer_a_length *= 2;
    __ksip_timer_arm(&ict->timer_a_deadline, ict->timer_a_length);
    if (ict_send(tr, tr->orig_request) < 0)
        return;
    __ksip_message_callback(KSIP_ICT_INVITE_SENT_AGAIN, tr, tr->orig_request);
}

/* No message callback: the application learns of the time-out from the kill alone. */
static void ksip_ict_timeout_b_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->ict_context->timer_b_length = -1;
    __ksip_timer_disarm(&tr->ict_context->timer_b_deadline);
    ict_terminate(tr);
}

static void ict_rcv_1xx(ksip_transaction *tr, ksip_event *ev)
{
    ict_store_response(tr, ev);
    __ksip_message_callback(KSIP_ICT_STATUS_1XX_RECEIVED, tr, tr->last_response);
    __ksip_transaction_set_state(tr, ICT_PROCEEDING);
}

static void ict_rcv_2xx(ksip_transaction *tr, ksip_event *ev)
{
    ict_store_response(tr, ev);
    __ksip_message_callback(KSIP_ICT_STATUS_2XX_RECEIVED, tr, tr->last_response);
    ict_terminate(tr);
}

static void ict_rcv_3456xx(ksip_transaction *tr, ksip_event *ev)
{
    ksip_ict *ict = tr->ict_context;
    ict_store_response(tr, ev);
    ksip_message_free(tr->ack);
    tr->ack = ict_create_ack(tr, tr->last_response);
    if (!tr->ack) {
        ict_terminate(tr);
        return;
    }
    /* Without a Route in the INVITE the ACK goes where its own Route or Request-URI says;
     * the choice sticks for the ACK's retransmissions. */
    if (!ict->destination_host) {
        char *host = nullptr;
        int port = KSIP_DEFAULT_PORT;
        if (__ksip_route_destination(tr->ack, &host, &port) < 0 && !host) {
            ksip_uri *uri = tr->ack->req_uri;
            if (uri && uri->host) {
                host = ksip_strdup(uri->host);
                port = uri->port ? ksip_atoi(uri->port) : KSIP_DEFAULT_PORT;
            }
        }
        ksip_ict_set_destination(ict, host, port);
    }
    if (ict_send(tr, tr->ack) < 0)
        return;
    int slot = KSIP_ICT_STATUS_3XX_RECEIVED + __ksip_status_slot_offset(tr->last_response->status_code);
    __ksip_message_callback(slot, tr, tr->last_response);
    __ksip_message_callback(KSIP_ICT_ACK_SENT, tr, tr->last_response);
    __ksip_timer_arm(&ict->timer_d_deadline, ict->timer_d_length);
    __ksip_transaction_set_state(tr, ICT_COMPLETED);
}

/* The final response came again: our ACK was lost.  Timer D is not restarted, so a peer
 * that keeps repeating cannot keep the transaction alive. */
static void ict_retransmit_ack(ksip_transaction *tr, ksip_event *ev)
{
    __ksip_message_callback(KSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN, tr, ev->message);
    ksip_message_free(ev->message);
    ev->message = nullptr;
    if (ict_send(tr, tr->ack) < 0)
        return;
    __ksip_message_callback(KSIP_ICT_ACK_SENT_AGAIN, tr, tr->ack);
}

static void ksip_ict_timeout_d_event(ksip_transaction *tr, ksip_event *ev)
{
    (void)ev;
    tr->ict_context->timer_d_length = -1;
    __ksip_timer_disarm(&tr->ict_context->timer_d_deadline);
    ict_terminate(tr);
}

/* ---------------------------------------------------------------- the ACK */

/* From, To (with the tag the response carries), Call-ID and CSeq of the response, the CSeq
 * method turned into ACK.  0, or -1 when one is missing or cannot be copied. */
static int ict_ack_copy_headers(ksip_message *ack, const ksip_message *response)
{
    if (!response->from || !response->to || !response->call_id || !response->cseq)
        return -1;
    if (ksip_from_clone(response->from, &ack->from) < 0 ||
        ksip_to_clone(response->to, &ack->to) < 0 ||
        ksip_call_id_clone(response->call_id, &ack->call_id) < 0 ||
        ksip_cseq_clone(response->cseq, &ack->cseq) < 0)
        return -1;
    char *method = ksip_strdup("ACK");
    if (!method)
        return -1;
    free(ack->cseq->method);
    ack->cseq->method = method;
    return 0;
}

/* The start line, the top Via (so the ACK carries the INVITE's branch) and, unless the
 * device is set to send no Route headers, the INVITE's Routes in their order. */
static int ict_ack_copy_invite(ksip_message *ack, const ksip_message *invite)
{
    ksip_via *via;
    if (!invite || !invite->req_uri || ksip_message_get_via(invite, 0, &via) < 0)
        return -1;
    ack->sip_method = ksip_strdup("ACK");
    if (!ack->sip_method)
        return -1;
    if (invite->sip_version && !(ack->sip_version = ksip_strdup(invite->sip_version)))
        return -1;
    if (ksip_uri_clone(invite->req_uri, &ack->req_uri) < 0)
        return -1;
    ksip_via *via_copy;
    if (ksip_via_clone(via, &via_copy) < 0)
        return -1;
    if (ksip_list_add(ack->vias, via_copy, -1) < 1) {
        ksip_via_free(via_copy);
        return -1;
    }
    if (ksip_route_field_disabled())
        return 0;
    if (ksip_list_append_clones(ack->routes, invite->routes, ksip_from_clone, ksip_from_free) < 0)
        return -1;
    return 0;
}

ksip_message *ict_create_ack(ksip_transaction *tr, ksip_message *response)
{
    if (!tr || !response)
        return nullptr;
    ksip_message *ack;
    if (ksip_message_init(&ack) < 0)
        return nullptr;
    if (ict_ack_copy_headers(ack, response) < 0 || ict_ack_copy_invite(ack, tr->orig_request) < 0) {
        ksip_message_free(ack);
        return nullptr;
    }
    ack->status_code = 0;
    return ack;
}
