/*
 * ksip - the stack instance, its transaction lists and the main loop's entry points.
 * Every walk goes by position over one kind's list and is linear: the daemon holds a
 * handful of transactions, and a position walk stays correct while a callback appends to
 * the list being walked (the daemon only removes between passes).
 * The one-time set-up (transition lists, header-name table) is shared by all instances and
 * counted, so tests that make and release instances do not rebuild it under a live one.
 *
 * Sections: set-up and callbacks; finding, creating and removing transactions; running
 * events; the timer scan.
 */
#include "sipstack/ksip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/plog.h"
#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_ict.h"
#include "sipstack/ksip_ist.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip_nict.h"
#include "sipstack/ksip_nist.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "base/ptime.h"

static int ksip_instances = 0;   /* live instances; the shared set-up follows it */

static int         shared_setup(void);
static void        shared_teardown(void);
static ksip_list  *new_list(void);
static void        drop_list(ksip_list *li);
static ksip_list  *kind_list(ksip *stack, int kind);
static ksip_list  *event_list(ksip *stack, const ksip_event *ev);
static int         add_to(ksip_list *li, ksip_transaction *tr);
static int         remove_from(ksip_list *li, ksip_transaction *tr);
static int         execute_list(ksip_list *li);
static void        queue_timer_event(ksip_transaction *tr, ksip_event *ev);
static void        timeout_ict(const ksip_transaction *tr, struct timeval *result);
static void        timeout_ist(const ksip_transaction *tr, struct timeval *result);
static void        timeout_nict(const ksip_transaction *tr, struct timeval *result);
static void        timeout_nist(const ksip_transaction *tr, struct timeval *result);
static bool        method_is(const char *method, const char *name);

/* Every walk of a transaction list goes through the list's iterator, so a pass over n
 * transactions costs n steps (a ksip_list_get per position would cost n * n / 2). */
#define FOR_EACH_TRANSACTION(li, tr) \
    KSIP_LIST_FOREACH(it_, li)       \
        if (auto *tr = static_cast<ksip_transaction *>(ksip_list_iterator_get(&it_)))

/* ================================================================ set-up and callbacks */

int ksip_init(ksip **out)
{
    *out = nullptr;
    if (ksip_instances == 0 && shared_setup() < 0)
        return -1;
    auto *stack = static_cast<ksip *>(calloc(1, sizeof(ksip)));
    if (!stack) {
        if (ksip_instances == 0)
            shared_teardown();
        return -1;
    }
    stack->ict_transactions = new_list();
    stack->ist_transactions = new_list();
    stack->nict_transactions = new_list();
    stack->nist_transactions = new_list();
    if (!stack->ict_transactions || !stack->ist_transactions || !stack->nict_transactions ||
        !stack->nist_transactions) {
        drop_list(stack->ict_transactions);
        drop_list(stack->ist_transactions);
        drop_list(stack->nict_transactions);
        drop_list(stack->nist_transactions);
        free(stack);
        if (ksip_instances == 0)
            shared_teardown();
        return -1;
    }
    ksip_instances++;
    *out = stack;
    return 0;
}

void ksip_release(ksip *stack)
{
    if (!stack)
        return;
    drop_list(stack->ict_transactions);
    drop_list(stack->ist_transactions);
    drop_list(stack->nict_transactions);
    drop_list(stack->nist_transactions);
    free(stack);
    if (--ksip_instances == 0)
        shared_teardown();
}

/* The four machines, built by the first instance and freed with the last. */
static const struct {
    int (*load)(void);
    int (*unload)(void);
} machines[KSIP_KIND_COUNT] = {
    { __ict_load_fsm,  __ict_unload_fsm  },
    { __ist_load_fsm,  __ist_unload_fsm  },
    { __nict_load_fsm, __nict_unload_fsm },
    { __nist_load_fsm, __nist_unload_fsm },
};

/* All four machines or none: an instance without one would drop that kind's events
 * unrun.  The header-name table is not torn down: the parser is also used without an
 * instance. */
static int shared_setup(void)
{
    for (const auto &m : machines) {
        if (m.load() < 0) {
            shared_teardown();
            return -1;
        }
    }
    if (parser_init() < 0) {
        shared_teardown();
        return -1;
    }
    return 0;
}

static void shared_teardown(void)
{
    for (const auto &m : machines)
        m.unload();
}

static ksip_list *new_list(void)
{
    auto *li = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (li)
        ksip_list_init(li);
    return li;
}

/* The transactions are the application's: only the nodes and the list record go. */
static void drop_list(ksip_list *li)
{
    ksip_list_special_free(li, nullptr);
}

void ksip_set_application_context(ksip *stack, void *context)
{
    if (stack)
        stack->application_context = context;
}

void *ksip_get_application_context(const ksip *stack)
{
    return stack ? stack->application_context : nullptr;
}

void ksip_set_cb_send_message(ksip *stack, ksip_send_message_callback cb)
{
    if (stack)
        stack->send_message = cb;
}

int ksip_set_message_callback(ksip *stack, int slot, ksip_message_callback cb)
{
    if (!stack || slot < 0 || slot >= KSIP_MESSAGE_CALLBACK_COUNT)
        return -1;
    stack->message_callbacks[slot] = cb;
    return 0;
}

int ksip_set_kill_transaction_callback(ksip *stack, int kind, ksip_kill_transaction_callback cb)
{
    if (!stack || kind < 0 || kind >= KSIP_KILL_CALLBACK_COUNT)
        return -1;
    stack->kill_callbacks[kind] = cb;
    return 0;
}

int ksip_set_transport_error_callback(ksip *stack, int kind, ksip_transport_error_callback cb)
{
    if (!stack || kind < 0 || kind >= KSIP_TRANSPORT_ERROR_CALLBACK_COUNT)
        return -1;
    stack->transport_error_callbacks[kind] = cb;
    return 0;
}

void __ksip_message_callback(int slot, ksip_transaction *tr, ksip_message *sip)
{
    if (!tr || !tr->ksip || slot < 0 || slot >= KSIP_MESSAGE_CALLBACK_COUNT)
        return;
    if (ksip_message_callback cb = tr->ksip->message_callbacks[slot])
        cb(slot, tr, sip);
}

void __ksip_kill_transaction_callback(int kind, ksip_transaction *tr)
{
    if (!tr || !tr->ksip || kind < 0 || kind >= KSIP_KILL_CALLBACK_COUNT)
        return;
    if (ksip_kill_transaction_callback cb = tr->ksip->kill_callbacks[kind])
        cb(kind, tr);
}

void __ksip_transport_error_callback(int kind, ksip_transaction *tr, int error)
{
    if (!tr || !tr->ksip || kind < 0 || kind >= KSIP_TRANSPORT_ERROR_CALLBACK_COUNT)
        return;
    if (ksip_transport_error_callback cb = tr->ksip->transport_error_callbacks[kind])
        cb(kind, tr, error);
}

/* ================================================================ finding and creating */

static bool method_is(const char *method, const char *name)
{
    return method && strcmp(method, name) == 0;
}

static ksip_list *kind_list(ksip *stack, int kind)
{
    switch (kind) {
    case KSIP_ICT:  return stack->ict_transactions;
    case KSIP_IST:  return stack->ist_transactions;
    case KSIP_NICT: return stack->nict_transactions;
    case KSIP_NIST: return stack->nist_transactions;
    default:        return nullptr;
    }
}

/* The list an event's transaction sits in: by direction and by the CSeq method, so an ACK
 * is looked up among the INVITE transactions and a CANCEL among the non-INVITE ones. */
static ksip_list *event_list(ksip *stack, const ksip_event *ev)
{
    const ksip_message *sip = ev->message;
    if (!sip || !sip->cseq || !sip->cseq->method)
        return nullptr;
    bool invite = method_is(sip->cseq->method, "INVITE") || method_is(sip->cseq->method, "ACK");
    if (ksip_event_is_rcv_request(ev->type))
        return invite ? stack->ist_transactions : stack->nist_transactions;
    if (ksip_event_is_rcv_response(ev->type))
        return invite ? stack->ict_transactions : stack->nict_transactions;
    if (ksip_event_is_snd_request(ev->type) && sip->status_code == 0)
        return invite ? stack->ict_transactions : stack->nict_transactions;
    if ((ksip_event_is_snd_request(ev->type) || ksip_event_is_snd_response(ev->type)) &&
        sip->status_code != 0)
        return invite ? stack->ist_transactions : stack->nist_transactions;
    return nullptr;
}

ksip_transaction *ksip_transaction_find(ksip_list *transactions, ksip_event *ev)
{
    if (!transactions || !ev)
        return nullptr;
    FOR_EACH_TRANSACTION(transactions, tr) {
        if (ksip_event_is_rcv_request(ev->type)) {
            if (__ksip_transaction_matching_request_ksip_to_xist_17_2_3(tr, ev->message) == 0)
                return tr;
        } else if (ksip_event_is_rcv_response(ev->type)) {
            if (__ksip_transaction_matching_response_ksip_to_xict_17_1_3(tr, ev->message) == 0)
                return tr;
        } else if (tr->transaction_id == ev->transaction_id) {
            return tr;
        }
    }
    return nullptr;
}

ksip_transaction *__ksip_find_transaction(ksip *stack, ksip_event *ev, int queue)
{
    if (!stack || !ev)
        return nullptr;
    ksip_list *li = event_list(stack, ev);
    ksip_transaction *tr = ksip_transaction_find(li, ev);
    if (tr && queue)
        ksip_transaction_add_event(tr, ev);   /* a full queue releases the event */
    return tr;
}

ksip_transaction *ksip_find_transaction(ksip *stack, ksip_event *ev)
{
    return __ksip_find_transaction(stack, ev, 0);
}

int ksip_find_transaction_and_add_event(ksip *stack, ksip_event *ev)
{
    return __ksip_find_transaction(stack, ev, 1) ? 0 : -1;
}

/* The kind follows the exact method, like the event type does: a request typed as an
 * INVITE always gets an INVITE machine, and anything else a non-INVITE one. */
ksip_transaction *ksip_create_transaction(ksip *stack, ksip_event *ev)
{
    if (!stack || !ev || !ev->message)
        return nullptr;
    ksip_message *sip = ev->message;
    if (sip->status_code != 0 || !sip->sip_method || !sip->cseq || !sip->cseq->method)
        return nullptr;
    if (strcmp(sip->sip_method, sip->cseq->method) != 0)
        return nullptr;
    if (method_is(sip->sip_method, "ACK"))
        return nullptr;
    int kind;
    if (ksip_event_is_rcv_request(ev->type))
        kind = KSIP_NIST;
    else if (ksip_event_is_snd_request(ev->type))
        kind = KSIP_NICT;
    else
        return nullptr;
    if (method_is(sip->cseq->method, "INVITE"))
        kind -= 2;
    ksip_transaction *tr;
    if (ksip_transaction_init(&tr, kind, stack, sip) < 0)
        return nullptr;
    ev->transaction_id = tr->transaction_id;
    return tr;
}

static int add_to(ksip_list *li, ksip_transaction *tr)
{
    if (!li || !tr)
        return -1;
    int before = ksip_list_size(li);
    return ksip_list_add(li, tr, -1) == before ? -1 : 0;
}

int __ksip_add_ict(ksip *stack, ksip_transaction *tr)  { return stack ? add_to(stack->ict_transactions, tr) : -1; }
int __ksip_add_ist(ksip *stack, ksip_transaction *tr)  { return stack ? add_to(stack->ist_transactions, tr) : -1; }
int __ksip_add_nict(ksip *stack, ksip_transaction *tr) { return stack ? add_to(stack->nict_transactions, tr) : -1; }
int __ksip_add_nist(ksip *stack, ksip_transaction *tr) { return stack ? add_to(stack->nist_transactions, tr) : -1; }

static int remove_from(ksip_list *li, ksip_transaction *tr)
{
    if (!li || !tr)
        return -1;
    for (ksip_list_iterator it = ksip_list_iterator_begin(li); ksip_list_iterator_ok(&it);
         ksip_list_iterator_next(&it)) {
        auto *t = static_cast<ksip_transaction *>(ksip_list_iterator_get(&it));
        if (t->transaction_id == tr->transaction_id) {
            ksip_list_iterator_remove(&it);
            return 0;
        }
    }
    return -1;
}

int __ksip_remove_ict_transaction(ksip *stack, ksip_transaction *tr)  { return stack ? remove_from(stack->ict_transactions, tr) : -1; }
int __ksip_remove_ist_transaction(ksip *stack, ksip_transaction *tr)  { return stack ? remove_from(stack->ist_transactions, tr) : -1; }
int __ksip_remove_nict_transaction(ksip *stack, ksip_transaction *tr) { return stack ? remove_from(stack->nict_transactions, tr) : -1; }
int __ksip_remove_nist_transaction(ksip *stack, ksip_transaction *tr) { return stack ? remove_from(stack->nist_transactions, tr) : -1; }

int ksip_remove_transaction(ksip *stack, ksip_transaction *tr)
{
    if (!stack || !tr)
        return -1;
    return remove_from(kind_list(stack, tr->kind), tr);
}

/* ================================================================ running events */

/* Drains each queue before moving on, so an answer that a callback queues on the
 * transaction being run (the daemon answers an INVITE from inside its callback) goes out
 * in the same pass. */
static int execute_list(ksip_list *li)
{
    FOR_EACH_TRANSACTION(li, tr) {
        while (ksip_event *ev = ksip_fifo_tryget(tr->event_queue))
            ksip_transaction_execute(tr, ev);
    }
    return 0;
}

int ksip_ict_execute(ksip *stack)  { return stack ? execute_list(stack->ict_transactions) : 0; }
int ksip_ist_execute(ksip *stack)  { return stack ? execute_list(stack->ist_transactions) : 0; }
int ksip_nict_execute(ksip *stack) { return stack ? execute_list(stack->nict_transactions) : 0; }
int ksip_nist_execute(ksip *stack) { return stack ? execute_list(stack->nist_transactions) : 0; }

/* ================================================================ the timer scan */

static void timeout_ict(const ksip_transaction *tr, struct timeval *result)
{
    const ksip_ict *ict = tr->ict_context;
    if (!ict)
        return;
    if (tr->state == ICT_CALLING) {
        min_timercmp(result, &ict->timer_b_deadline);
        min_timercmp(result, &ict->timer_a_deadline);
    } else if (tr->state == ICT_COMPLETED) {
        min_timercmp(result, &ict->timer_d_deadline);
    }
}

static void timeout_ist(const ksip_transaction *tr, struct timeval *result)
{
    const ksip_ist *ist = tr->ist_context;
    if (!ist)
        return;
    if (tr->state == IST_CONFIRMED) {
        min_timercmp(result, &ist->timer_i_deadline);
    } else if (tr->state == IST_COMPLETED) {
        min_timercmp(result, &ist->timer_h_deadline);
        min_timercmp(result, &ist->timer_g_deadline);
    }
}

static void timeout_nict(const ksip_transaction *tr, struct timeval *result)
{
    const ksip_nict *nict = tr->nict_context;
    if (!nict)
        return;
    if (tr->state == NICT_COMPLETED) {
        min_timercmp(result, &nict->timer_k_deadline);
    } else if (tr->state == NICT_TRYING || tr->state == NICT_PROCEEDING) {
        min_timercmp(result, &nict->timer_f_deadline);
        min_timercmp(result, &nict->timer_e_deadline);
    }
}

static void timeout_nist(const ksip_transaction *tr, struct timeval *result)
{
    if (tr->nist_context && tr->state == NIST_COMPLETED)
        min_timercmp(result, &tr->nist_context->timer_j_deadline);
}

/* Only an INVITE client transaction's queued event shortens the sleep: the others' events
 * are queued by the poll itself or by callbacks that run inside an execute pass. */
void ksip_timers_gettimeout(ksip *stack, struct timeval *lower_tv)
{
    struct timeval now;
    ptime_now(&now);
    struct timeval result = now;
    result.tv_sec += KSIP_IDLE_TIMEOUT_S;

    static const struct {
        int kind;
        void (*scan)(const ksip_transaction *, struct timeval *);
    } scans[] = {
        { KSIP_ICT,  timeout_ict  },
        { KSIP_IST,  timeout_ist  },
        { KSIP_NICT, timeout_nict },
        { KSIP_NIST, timeout_nist },
    };
    for (const auto &s : scans) {
        ksip_list *li = stack ? kind_list(stack, s.kind) : nullptr;
        FOR_EACH_TRANSACTION(li, tr) {
            if (s.kind == KSIP_ICT && ksip_fifo_size(tr->event_queue) > 0) {
                lower_tv->tv_sec = 0;
                lower_tv->tv_usec = 0;
                return;
            }
            if (s.kind == KSIP_IST)
                plog(stderr, PLOG_TRACE, PLOG_HERE, "ist list is not empty!\n");
            s.scan(tr, &result);
            if (timercmp(&now, &result, >)) {
                lower_tv->tv_sec = 0;
                lower_tv->tv_usec = 0;
                return;
            }
        }
    }

    lower_tv->tv_sec = result.tv_sec - now.tv_sec;
    lower_tv->tv_usec = result.tv_usec - now.tv_usec;
    if (lower_tv->tv_usec < 0) {
        lower_tv->tv_usec += 1000000;
        lower_tv->tv_sec -= 1;
    }
    if (lower_tv->tv_sec < 0) {
        lower_tv->tv_sec = 0;
        lower_tv->tv_usec = 0;
    }
    if (lower_tv->tv_usec > 1000000) {
        lower_tv->tv_usec -= 1000000;
        lower_tv->tv_sec += 1;
    }
}

/* A refused timer event carries no message; dropping it is safe because the timer stays
 * due and is tested again on the next scan. */
static void queue_timer_event(ksip_transaction *tr, ksip_event *ev)
{
    if (ev)
        ksip_transaction_add_event(tr, ev);
}

void ksip_timers_ict_execute(ksip *stack)
{
    ksip_list *li = stack ? stack->ict_transactions : nullptr;
    FOR_EACH_TRANSACTION(li, tr) {
        if (ksip_fifo_size(tr->event_queue) > 0)
            continue;
        ksip_event *ev = __ksip_ict_need_timer_b_event(tr->ict_context, tr->state, tr->transaction_id);
        if (!ev)
            ev = __ksip_ict_need_timer_a_event(tr->ict_context, tr->state, tr->transaction_id);
        if (!ev)
            ev = __ksip_ict_need_timer_d_event(tr->ict_context, tr->state, tr->transaction_id);
        queue_timer_event(tr, ev);
    }
}

void ksip_timers_ist_execute(ksip *stack)
{
    ksip_list *li = stack ? stack->ist_transactions : nullptr;
    FOR_EACH_TRANSACTION(li, tr) {
        ksip_event *ev = __ksip_ist_need_timer_i_event(tr->ist_context, tr->state, tr->transaction_id);
        if (!ev)
            ev = __ksip_ist_need_timer_h_event(tr->ist_context, tr->state, tr->transaction_id);
        if (!ev)
            ev = __ksip_ist_need_timer_g_event(tr->ist_context, tr->state, tr->transaction_id);
        queue_timer_event(tr, ev);
    }
}

void ksip_timers_nict_execute(ksip *stack)
{
    ksip_list *li = stack ? stack->nict_transactions : nullptr;
    FOR_EACH_TRANSACTION(li, tr) {
        ksip_event *ev = __ksip_nict_need_timer_k_event(tr->nict_context, tr->state, tr->transaction_id);
        if (!ev)
            ev = __ksip_nict_need_timer_f_event(tr->nict_context, tr->state, tr->transaction_id);
        if (!ev)
            ev = __ksip_nict_need_timer_e_event(tr->nict_context, tr->state, tr->transaction_id);
        queue_timer_event(tr, ev);
    }
}

void ksip_timers_nist_execute(ksip *stack)
{
    ksip_list *li = stack ? stack->nist_transactions : nullptr;
    FOR_EACH_TRANSACTION(li, tr) {
        queue_timer_event(tr, __ksip_nist_need_timer_j_event(tr->nist_context, tr->state,
                                                             tr->transaction_id));
    }
}
