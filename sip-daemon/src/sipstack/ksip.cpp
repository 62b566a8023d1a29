/*
 * ksip - the stack instance, its transaction lists and the main loop's entry points.
 * The lists say what is listed and in which order; the instance's index (ksip_index) says
 * which of them a pass has to look at: those with queued events, those with a due timer, and
 * those whose branch a received message carries.  A pass with nothing to do therefore costs
 * the same with ten or ten thousand transactions listed (finished BYE transactions wait 32 s).
 * What the index offers is still put to the lists' own tests in list order, so the outcome is
 * that of walking every list; an instance whose index ran out of memory walks them.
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
#include "sipstack/ksip_index.h"
#include "sipstack/ksip_private.h"
#include "base/ptime.h"

#include <initializer_list>
#include <limits>

static int ksip_instances = 0;   /* live instances; the shared set-up follows it */

static int         shared_setup(void);
static void        shared_teardown(void);
static ksip_list  *new_list(void);
static void        drop_list(ksip_list *li);
static ksip_list  *kind_list(ksip *stack, int kind);
static ksip_list  *event_list(ksip *stack, const ksip_event *ev);
static int         list_kind(const ksip *stack, const ksip_list *li);
static int         add_to(ksip *stack, int kind, ksip_transaction *tr);
static int         remove_from(ksip *stack, int kind, ksip_transaction *tr);
static int         execute_kind(ksip *stack, int kind);
static int         execute_list(ksip_list *li);
static void        timers_kind(ksip *stack, int kind);
static void        timers_walk(ksip_list *li, int kind);
static void        trace_ist(int count);
static bool        timeout_walk(ksip *stack, const struct timeval *now, struct timeval *result);
static bool        timeout_indexed(ksip *stack, const struct timeval *now, struct timeval *result);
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
    stack->index = ksip_index_create();
    if (!stack->ict_transactions || !stack->ist_transactions || !stack->nict_transactions ||
        !stack->nist_transactions || !stack->index) {
        drop_list(stack->ict_transactions);
        drop_list(stack->ist_transactions);
        drop_list(stack->nict_transactions);
        drop_list(stack->nist_transactions);
        ksip_index_free(stack->index);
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
    ksip_index_free(stack->index);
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

static int list_kind(const ksip *stack, const ksip_list *li)
{
    if (li == stack->ict_transactions)  return KSIP_ICT;
    if (li == stack->ist_transactions)  return KSIP_IST;
    if (li == stack->nict_transactions) return KSIP_NICT;
    if (li == stack->nist_transactions) return KSIP_NIST;
    return -1;
}

/* Through the index: by branch for received messages (the whole list for a request whose
 * branch lacks the cookie), by id for events to send; the first match in list order. */
ksip_transaction *__ksip_find_transaction(ksip *stack, ksip_event *ev, int queue)
{
    if (!stack || !ev)
        return nullptr;
    ksip_list *li = event_list(stack, ev);
    if (!li)
        return nullptr;
    ksip_transaction *tr = ksip_index_find(stack, list_kind(stack, li), li, ev);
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

static int add_to(ksip *stack, int kind, ksip_transaction *tr)
{
    ksip_list *li = stack ? kind_list(stack, kind) : nullptr;
    if (!li || !tr)
        return -1;
    if (ksip_index_append(stack, kind, li, tr) < 0)
        return -1;
    return ksip_index_listed(stack, kind, tr);
}

int __ksip_add_ict(ksip *stack, ksip_transaction *tr)  { return add_to(stack, KSIP_ICT, tr); }
int __ksip_add_ist(ksip *stack, ksip_transaction *tr)  { return add_to(stack, KSIP_IST, tr); }
int __ksip_add_nict(ksip *stack, ksip_transaction *tr) { return add_to(stack, KSIP_NICT, tr); }
int __ksip_add_nist(ksip *stack, ksip_transaction *tr) { return add_to(stack, KSIP_NIST, tr); }

static int remove_from(ksip *stack, int kind, ksip_transaction *tr)
{
    ksip_list *li = stack ? kind_list(stack, kind) : nullptr;
    if (!li || !tr)
        return -1;
    return ksip_index_remove(stack, kind, li, tr);
}

int __ksip_remove_ict_transaction(ksip *stack, ksip_transaction *tr)  { return remove_from(stack, KSIP_ICT, tr); }
int __ksip_remove_ist_transaction(ksip *stack, ksip_transaction *tr)  { return remove_from(stack, KSIP_IST, tr); }
int __ksip_remove_nict_transaction(ksip *stack, ksip_transaction *tr) { return remove_from(stack, KSIP_NICT, tr); }
int __ksip_remove_nist_transaction(ksip *stack, ksip_transaction *tr) { return remove_from(stack, KSIP_NIST, tr); }

int ksip_remove_transaction(ksip *stack, ksip_transaction *tr)
{
    if (!stack || !tr)
        return -1;
    return remove_from(stack, tr->kind, tr);
}

/* ================================================================ running events */

/* Drains each queue before moving on, so an answer that a callback queues on the
 * transaction being run (the daemon answers an INVITE from inside its callback) goes out
 * in the same pass.  The index visits only the transactions with queued events. */
static int execute_kind(ksip *stack, int kind)
{
    if (!stack)
        return 0;
    if (ksip_index_walks(stack))
        return execute_list(kind_list(stack, kind));
    ksip_index_execute(stack, kind);
    if (ksip_index_walks(stack))   /* the index gave out on the way: finish by walking */
        execute_list(kind_list(stack, kind));
    return 0;
}

static int execute_list(ksip_list *li)
{
    FOR_EACH_TRANSACTION(li, tr) {
        while (ksip_event *ev = ksip_fifo_tryget(tr->event_queue))
            ksip_transaction_execute(tr, ev);
    }
    return 0;
}

int ksip_ict_execute(ksip *stack)  { return execute_kind(stack, KSIP_ICT); }
int ksip_ist_execute(ksip *stack)  { return execute_kind(stack, KSIP_IST); }
int ksip_nict_execute(ksip *stack) { return execute_kind(stack, KSIP_NICT); }
int ksip_nist_execute(ksip *stack) { return execute_kind(stack, KSIP_NIST); }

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

/* The trace of the timeout scan names the scan itself, wherever it is written from. */
#define KSIP_SCAN_SITE (plog_site{ __FILE_NAME__, __LINE__, "ksip_timers_gettimeout" })

/* One line per listed INVITE server transaction while there are a few, as the scan has
 * always traced them; with more, one line with their number, so that a flood of INVITEs
 * costs one line per pass rather than one per INVITE per pass. */
static void trace_ist(int count)
{
    if (count <= 0)
        plog(stderr, PLOG_TRACE, KSIP_SCAN_SITE, "ist list is not empty!\n");
    else
        plog(stderr, PLOG_TRACE, KSIP_SCAN_SITE, "ist list is not empty! (%d transactions)\n", count);
}

struct timeval ksip_transaction_running_deadline(const ksip_transaction *tr)
{
    struct timeval far = { std::numeric_limits<time_t>::max(), 0 };
    struct timeval result = far;
    switch (tr->kind) {
    case KSIP_ICT:  timeout_ict(tr, &result);  break;
    case KSIP_IST:  timeout_ist(tr, &result);  break;
    case KSIP_NICT: timeout_nict(tr, &result); break;
    case KSIP_NIST: timeout_nist(tr, &result); break;
    default: break;
    }
    if (timercmp(&result, &far, ==))
        result = { KSIP_TIMER_OFF, 0 };
    return result;
}

/* The scan of the lists, kind by kind, as the sleep has always been computed: true as soon
 * as something is due (or an INVITE client transaction has a queued event). */
static bool timeout_walk(ksip *stack, const struct timeval *now, struct timeval *result)
{
    static void (*const scans[KSIP_KIND_COUNT])(const ksip_transaction *, struct timeval *) = {
        timeout_ict, timeout_ist, timeout_nict, timeout_nist,
    };
    for (int kind = 0; kind < KSIP_KIND_COUNT; kind++) {
        ksip_list *li = kind_list(stack, kind);
        bool each = kind == KSIP_IST && ksip_list_size(li) <= KSIP_IST_TRACE_EACH;
        if (kind == KSIP_IST && !each)
            trace_ist(ksip_list_size(li));
        FOR_EACH_TRANSACTION(li, tr) {
            if (kind == KSIP_ICT && ksip_fifo_size(tr->event_queue) > 0)
                return true;
            if (each)
                trace_ist(0);
            scans[kind](tr, result);
            if (timercmp(now, result, >))
                return true;
        }
    }
    return false;
}

/* The same answer from the index: the earliest running deadline of each kind.  The few
 * INVITE server transactions of a quiet phone are still walked one by one, so their trace
 * lines stop where the scan would stop. */
static bool timeout_indexed(ksip *stack, const struct timeval *now, struct timeval *result)
{
    if (ksip_index_ict_queued(stack))
        return true;
    ksip_index_earliest(stack, KSIP_ICT, result);
    if (timercmp(now, result, >))
        return true;
    ksip_list *ist = stack->ist_transactions;
    if (ksip_list_size(ist) <= KSIP_IST_TRACE_EACH) {
        FOR_EACH_TRANSACTION(ist, tr) {
            trace_ist(0);
            timeout_ist(tr, result);
            if (timercmp(now, result, >))
                return true;
        }
    } else {
        trace_ist(ksip_list_size(ist));
        ksip_index_earliest(stack, KSIP_IST, result);
        if (timercmp(now, result, >))
            return true;
    }
    for (int kind : { KSIP_NICT, KSIP_NIST }) {
        ksip_index_earliest(stack, kind, result);
        if (timercmp(now, result, >))
            return true;
    }
    return false;
}

/* Only an INVITE client transaction's queued event shortens the sleep: the others' events
 * are queued by the poll itself or by callbacks that run inside an execute pass. */
void ksip_timers_gettimeout(ksip *stack, struct timeval *lower_tv)
{
    struct timeval now;
    ptime_now(&now);
    struct timeval result = now;
    result.tv_sec += KSIP_IDLE_TIMEOUT_S;

    bool due = false;
    if (stack)
        due = ksip_index_walks(stack) ? timeout_walk(stack, &now, &result)
                                      : timeout_indexed(stack, &now, &result);
    if (due) {
        lower_tv->tv_sec = 0;
        lower_tv->tv_usec = 0;
        return;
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

/* The first due timer of the transaction in the fixed order of its kind (B, A, D; I, H, G;
 * K, F, E; J), as an event, or NULL.  Every test reads the same now. */
ksip_event *__ksip_first_due_timer(ksip_transaction *tr, const struct timeval *now)
{
    int id = tr->transaction_id;
    int st = tr->state;
    switch (tr->kind) {
    case KSIP_ICT: {
        const ksip_ict *c = tr->ict_context;
        if (!c)
            return nullptr;
        if (ksip_event *ev = __ksip_timer_due_event_at(1, st == ICT_CALLING, &c->timer_b_deadline, EV_TIMER_B, id, now))
            return ev;
        if (ksip_event *ev = __ksip_timer_due_event_at(1, st == ICT_CALLING, &c->timer_a_deadline, EV_TIMER_A, id, now))
            return ev;
        return __ksip_timer_due_event_at(1, st == ICT_COMPLETED, &c->timer_d_deadline, EV_TIMER_D, id, now);
    }
    case KSIP_IST: {
        const ksip_ist *c = tr->ist_context;
        if (!c)
            return nullptr;
        if (ksip_event *ev = __ksip_timer_due_event_at(1, st == IST_CONFIRMED, &c->timer_i_deadline, EV_TIMER_I, id, now))
            return ev;
        if (ksip_event *ev = __ksip_timer_due_event_at(1, st == IST_COMPLETED, &c->timer_h_deadline, EV_TIMER_H, id, now))
            return ev;
        return __ksip_timer_due_event_at(1, st == IST_COMPLETED, &c->timer_g_deadline, EV_TIMER_G, id, now);
    }
    case KSIP_NICT: {
        const ksip_nict *c = tr->nict_context;
        if (!c)
            return nullptr;
        bool running = st == NICT_TRYING || st == NICT_PROCEEDING;
        if (ksip_event *ev = __ksip_timer_due_event_at(1, st == NICT_COMPLETED, &c->timer_k_deadline, EV_TIMER_K, id, now))
            return ev;
        if (ksip_event *ev = __ksip_timer_due_event_at(1, running, &c->timer_f_deadline, EV_TIMER_F, id, now))
            return ev;
        return __ksip_timer_due_event_at(1, running, &c->timer_e_deadline, EV_TIMER_E, id, now);
    }
    case KSIP_NIST: {
        const ksip_nist *c = tr->nist_context;
        if (!c)
            return nullptr;
        return __ksip_timer_due_event_at(1, st == NIST_COMPLETED, &c->timer_j_deadline, EV_TIMER_J, id, now);
    }
    default:
        return nullptr;
    }
}

/* A refused timer event carries no message; dropping it is safe because the timer stays
 * due and is tested again on the next scan.  The INVITE client transactions with work
 * queued are passed over, the other kinds are not.  The clock is read once per scan: no
 * callback runs inside it, so nothing can move the clock between two tests. */
static void timers_walk(ksip_list *li, int kind)
{
    struct timeval now;
    ptime_now(&now);
    FOR_EACH_TRANSACTION(li, tr) {
        if (kind == KSIP_ICT && ksip_fifo_size(tr->event_queue) > 0)
            continue;
        if (ksip_event *ev = __ksip_first_due_timer(tr, &now))
            ksip_transaction_add_event(tr, ev);
    }
}

static void timers_kind(ksip *stack, int kind)
{
    if (!stack)
        return;
    if (ksip_index_walks(stack))
        timers_walk(kind_list(stack, kind), kind);
    else
        ksip_index_timers(stack, kind);
}

void ksip_timers_ict_execute(ksip *stack)  { timers_kind(stack, KSIP_ICT); }
void ksip_timers_ist_execute(ksip *stack)  { timers_kind(stack, KSIP_IST); }
void ksip_timers_nict_execute(ksip *stack) { timers_kind(stack, KSIP_NICT); }
void ksip_timers_nist_execute(ksip *stack) { timers_kind(stack, KSIP_NIST); }
