/*
 * ksip_transaction - transactions and what the four state machines share.
 * A transaction's identity is fixed at creation from copies of five headers of its request;
 * matching reads only those copies, never orig_request, so a server transaction matches its
 * retransmissions even before its first event has run.
 * A failed send ends the transaction at once (no retry): transport-error callback, the
 * kind's TERMINATED state, then the kill callback, in that order, so the kill callback
 * always sees a finished transaction.
 *
 * Sections: creation and release; events; matching; sending; timers and time.
 */
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipparser/ksip_from.h"
#include "sipstack/ksip_fsm.h"
#include "sipstack/ksip_ict.h"
#include "sipstack/ksip_ist.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_nict.h"
#include "sipstack/ksip_nist.h"
#include "sipstack/ksip_index.h"
#include "sipstack/ksip_private.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_via.h"
#include "base/ptime.h"

// Creates transactions, queues events on them, runs each event through the state machine of the
// transaction's kind, and releases them. An event goes from the queue to execute, which picks the
// handler by event type and state; the handlers then come back here to send messages and arm
// timers. What differs between kinds sits in one table, so the shared code rarely asks which kind
// it has. The index is told when an event is queued, when one has run and when a listed
// transaction is freed; a new path that changes the queue, state or timers has to tell it too.
static int transaction_next_id = 1;   /* process-wide; counts failed creations too */

/* What differs between the four kinds, as one row each. */
struct kind_ops {
    int         first_state;
    int         terminated_state;
    // Fills the context pointer of its own kind; a negative result means nothing was made, so
    // creation then skips drop_context.
    int        (*make_context)(ksip_transaction *tr, ksip *stack, ksip_message *request);
    void       (*drop_context)(ksip_transaction *tr);
    ksip_list *(*fsm)(void);
    // Puts the finished transaction into the stack's list for its kind; a negative result undoes
    // the whole creation.
    int        (*add)(ksip *stack, ksip_transaction *tr);
};

// Each adapter hands over the address of its own context pointer, and the other three stay null
// from calloc. The matching functions and the destination lookup rely on this: they tell client
// from server by which pointer is set, not by kind.
static int  make_ict(ksip_transaction *tr, ksip *stack, ksip_message *rq)  { return __ksip_ict_init(&tr->ict_context, stack, rq); }
static int  make_ist(ksip_transaction *tr, ksip *stack, ksip_message *rq)  { return __ksip_ist_init(&tr->ist_context, stack, rq); }
static int  make_nict(ksip_transaction *tr, ksip *stack, ksip_message *rq) { return __ksip_nict_init(&tr->nict_context, stack, rq); }
static int  make_nist(ksip_transaction *tr, ksip *stack, ksip_message *rq) { return __ksip_nist_init(&tr->nist_context, stack, rq); }
static void drop_ict(ksip_transaction *tr)  { __ksip_ict_free(tr->ict_context);   tr->ict_context = nullptr; }
static void drop_ist(ksip_transaction *tr)  { __ksip_ist_free(tr->ist_context);   tr->ist_context = nullptr; }
static void drop_nict(ksip_transaction *tr) { __ksip_nict_free(tr->nict_context); tr->nict_context = nullptr; }
static void drop_nist(ksip_transaction *tr) { __ksip_nist_free(tr->nist_context); tr->nist_context = nullptr; }

// Indexed directly by the kind number, so the order of the rows must follow the values of
// KSIP_ICT, KSIP_IST, KSIP_NICT and KSIP_NIST.
static const kind_ops kinds[KSIP_KIND_COUNT] = {
    { ICT_NEW,  ICT_TERMINATED,  make_ict,  drop_ict,  __ict_get_fsm,  __ksip_add_ict  },
    { IST_NEW,  IST_TERMINATED,  make_ist,  drop_ist,  __ist_get_fsm,  __ksip_add_ist  },
    { NICT_NEW, NICT_TERMINATED, make_nict, drop_nict, __nict_get_fsm, __ksip_add_nict },
    { NIST_NEW, NIST_TERMINATED, make_nist, drop_nist, __nist_get_fsm, __ksip_add_nist },
};

static const kind_ops *kind_of(int kind);
static int  copy_headers(ksip_transaction *tr, const ksip_message *request);
static void free_headers(ksip_transaction *tr);
static void free_queue(ksip_transaction *tr);
static const ksip_uri_param *via_param(const ksip_via *via, const char *name);
static void via_params(const ksip_via *via, const char *const *names, int count,
                       const ksip_uri_param **found);
static const ksip_uri_param *tag_of(const ksip_from *from);
static bool has_cookie(const char *branch);
static int  match_by_cookie(const ksip_transaction *tr, const ksip_message *request,
                            const ksip_via *via, const char *theirs, const char *mine);
static int  match_rfc2543(const ksip_transaction *tr, const ksip_message *request,
                          const ksip_via *via);
static const ksip_via *first_via(const ksip_message *sip);

/* ================================================================ creation and release */

static const kind_ops *kind_of(int kind)
{
    // A number outside the table gives null instead of a read past its end, so each caller has to
    // decide what an unknown kind means: creation refuses it, while execute falls back to the
    // non-INVITE server list.
    return kind >= 0 && kind < KSIP_KIND_COUNT ? &kinds[kind] : nullptr;
}

// Builds the transaction in stages, each with a label that undoes what came before it. The request
// is only read here: orig_request stays null until the first event brings the message in and its
// handler takes it over. On failure *out is null and the caller has nothing to release.
int ksip_transaction_init(ksip_transaction **out, int kind, ksip *stack, ksip_message *request)
{
    *out = nullptr;
    const kind_ops *ops = kind_of(kind);
    // The Call-ID is checked here because copy_headers clones it without a test of its own, unlike
    // the other four headers.
    if (!ops || !stack || !request || !request->call_id || !request->call_id->number)
        return -1;
    auto *tr = static_cast<ksip_transaction *>(calloc(1, sizeof(ksip_transaction)));
    if (!tr)
        return -1;
    tr->transaction_id = transaction_next_id++;
    if (copy_headers(tr, request) < 0)
        goto fail_headers;
    tr->orig_request = nullptr;
    tr->ksip = stack;
    tr->event_queue = static_cast<ksip_fifo *>(calloc(1, sizeof(ksip_fifo)));
    if (!tr->event_queue || ksip_fifo_init(tr->event_queue) < 0)
        goto fail_queue;
    tr->kind = kind;
    tr->state = ops->first_state;
    // Needs the request's top Via for the transport, and for a non-INVITE client it also arms the
    // first timers, so their time runs from creation and not from the first send.
    if (ops->make_context(tr, stack, request) < 0)
        goto fail_queue;
    // Listing comes last because a listed transaction can be found by others and so must be
    // complete. Nothing after it can fail, which is why the unwinding below never has to take a
    // transaction off a list.
    if (ops->add(stack, tr) < 0)
        goto fail_context;
    *out = tr;
    return 0;

fail_context:
    // The labels run in reverse order of construction and fall through into one another. A new
    // stage needs its undo step at the matching place, or a failure would leak it or release
    // something not yet made.
    ops->drop_context(tr);
fail_queue:
    ksip_fifo_free(tr->event_queue);
fail_headers:
    free_headers(tr);
    free(tr);
    return -1;
}

static const ksip_via *first_via(const ksip_message *sip)
{
    // Index 0 is the topmost Via, the one added by the nearest sender, and both matching and
    // response routing depend on it. A message with no Via gives null, which callers treat as a
    // failure.
    return sip && sip->vias ? static_cast<const ksip_via *>(ksip_list_get(sip->vias, 0)) : nullptr;
}

static int copy_headers(ksip_transaction *tr, const ksip_message *request)
{
    // A failure part way leaves the copies made so far on the transaction; the caller's
    // fail_headers step releases them, and those not reached are still null from calloc.
    const ksip_via *via = first_via(request);
    if (!via || ksip_via_clone(via, &tr->top_via) < 0)
        return -1;
    if (!request->from || ksip_from_clone(request->from, &tr->from) < 0)
        return -1;
    if (!request->to || ksip_to_clone(request->to, &tr->to) < 0)
        return -1;
    if (ksip_call_id_clone(request->call_id, &tr->call_id) < 0)
        return -1;
    if (!request->cseq || ksip_cseq_clone(request->cseq, &tr->cseq) < 0)
        return -1;
    return 0;
}

static void free_headers(ksip_transaction *tr)
{
    ksip_via_free(tr->top_via);
    ksip_from_free(tr->from);
    ksip_to_free(tr->to);
    ksip_call_id_free(tr->call_id);
    ksip_cseq_free(tr->cseq);
}

/* Queued events still own their messages: a transaction freed with work pending must not
 * leak what the peer or the application handed over. */
static void free_queue(ksip_transaction *tr)
{
    while (ksip_event *ev = ksip_fifo_tryget(tr->event_queue))
        ksip_event_free(ev);
    ksip_fifo_free(tr->event_queue);
    tr->event_queue = nullptr;
}

int ksip_transaction_free2(ksip_transaction *tr)
{
    if (!tr)
        return -1;
    // A nonzero list_seq marks a transaction that is still on a list. This must come before
    // anything is released, since the index is handed the transaction itself.
    if (tr->list_seq != 0)   /* still listed: the index must not keep it */
        ksip_index_unlisted(tr->ksip, tr);
    if (const kind_ops *ops = kind_of(tr->kind))
        ops->drop_context(tr);
    free_queue(tr);
    // These three messages belong to the transaction because the handlers took them out of their
    // events, so the application must not free them or use them after this point.
    ksip_message_free(tr->orig_request);
    ksip_message_free(tr->last_response);
    ksip_message_free(tr->ack);
    free_headers(tr);
    free(tr);
    return 0;
}

int ksip_transaction_free(ksip_transaction *tr)
{
    if (!tr)
        return -1;
    // The result is not looked at, so a transaction that was already off its list is still
    // released.
    ksip_remove_transaction(tr->ksip, tr);
    return ksip_transaction_free2(tr);
}

/* ================================================================ events */

/* A refused event is released here rather than handed back: callers queue and move on, and
 * an event that was refused must never run later. */
int ksip_transaction_add_event(ksip_transaction *tr, ksip_event *ev)
{
    if (!ev)
        return -1;
    if (!tr) {
        ksip_event_free(ev);
        return -1;
    }
    // Overwrites whatever id the event carried, so an event always names the transaction whose
    // queue it is on.
    ev->transaction_id = tr->transaction_id;
    if (ksip_fifo_add(tr->event_queue, ev) < 0) {
        ksip_event_free(ev);
        return -1;
    }
    // Told only after the event is really in the queue. From the successful add on, the queue owns
    // the event and the caller must not touch it.
    ksip_index_queued(tr);
    return 0;
}

int ksip_transaction_execute(ksip_transaction *tr, ksip_event *ev)
{
    if (!tr || !ev)
        return -1;
    // A kill event reaches no state machine. The result 0 tells the caller that nothing ran, while
    // 1 means an event was used up, even one that found no transition.
    if (ev->type == EV_KILL) {
        free(ev);
        return 0;
    }
    const kind_ops *ops = kind_of(tr->kind);
    ksip_list *fsm = ops ? ops->fsm() : __nist_get_fsm();
    if (fsm_callmethod(ev->type, tr->state, fsm, ev, tr) < 0)
        ksip_message_free(ev->message);   /* no transition: the event is dropped */
    // Handlers that keep or release the message set ev->message to null, so only the event itself
    // is left to free here.
    free(ev);
    // The transaction is still used after its handler returns, so a kill callback must not free it
    // on the spot; the release has to wait until execute is done.
    ksip_index_ran(tr);   /* its timers and state may have changed */
    return 1;
}

int ksip_transaction_set_your_instance(ksip_transaction *tr, void *instance)
{
    if (!tr)
        return -1;
    // The pointer is stored as it is and not freed with the transaction, so the application keeps
    // ownership of what it points to.
    tr->your_instance = instance;
    return 0;
}

void *ksip_transaction_get_your_instance(const ksip_transaction *tr)
{
    return tr ? tr->your_instance : nullptr;
}

int __ksip_transaction_set_state(ksip_transaction *tr, int state)
{
    if (!tr)
        return -1;
    // No check is made that the step from the old state is a legal one; the transition lists see
    // to that. The index hears of the change only when execute finishes.
    tr->state = state;
    return 0;
}

int ksip_transaction_set_in_socket(ksip_transaction *tr, int sock)
{
    if (!tr)
        return -1;
    tr->in_socket = sock;
    return 0;
}

int ksip_transaction_set_out_socket(ksip_transaction *tr, int sock)
{
    if (!tr)
        return -1;
    // Passed to the send callback with every message this transaction sends.
    tr->out_socket = sock;
    return 0;
}

int ksip_transaction_get_destination(const ksip_transaction *tr, char **host, int *port)
{
    *host = nullptr;
    *port = 0;
    if (!tr)
        return -1;
    // The host handed out is the context's own string, not a copy: the caller must not free it,
    // and it goes stale when the destination is replaced or the transaction freed. It can be null
    // even on success, when the request had no Route. Server transactions have no stored
    // destination and end at the -1 below.
    if (tr->ict_context) {
        *host = tr->ict_context->destination_host;
        *port = tr->ict_context->destination_port;
        return 0;
    }
    if (tr->nict_context) {
        *host = tr->nict_context->destination_host;
        *port = tr->nict_context->destination_port;
        return 0;
    }
    return -1;
}

/* ================================================================ matching */

static const ksip_uri_param *via_param(const ksip_via *via, const char *name)
{
    // The lookup's result is ignored, so p has to start as null: that is what tells the caller the
    // parameter is absent.
    ksip_uri_param *p = nullptr;
    if (via)
        ksip_uri_param_get_byname(via->via_params, name, &p);
    return p;
}

/* The first parameter of each name (found[i] for names[i], NULL when absent), in one pass
 * over the Via's parameters: the receive and answer paths ask for several at once. */
static void via_params(const ksip_via *via, const char *const *names, int count,
                       const ksip_uri_param **found)
{
    size_t len[4];   /* count is at most 4 */
    // Counts the names still missing so that the pass can stop early. With maddr, received and
    // rport asked for and only the last two present, it ends at 1 and the whole list is read.
    int left = count;
    for (int i = 0; i < count; i++) {
        found[i] = nullptr;
        len[i] = strlen(names[i]);
    }
    if (!via || !via->via_params)
        return;
    KSIP_LIST_FOREACH(it, via->via_params) {
        auto *p = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        if (!p->name)
            continue;
        // Equal lengths are required before the letters are compared, so a name that is merely a
        // prefix of another does not match. Case is ignored, and the test on found[i] lets the
        // first of two duplicates win.
        size_t plen = strlen(p->name);
        for (int i = 0; i < count; i++)
            if (!found[i] && plen == len[i] && ksip_strncasecmp(p->name, names[i], plen) == 0) {
                found[i] = p;
                if (--left == 0)
                    return;
            }
    }
}

static const ksip_uri_param *tag_of(const ksip_from *from)
{
    // Used for To headers as well as From headers. Null means there is no tag parameter at all,
    // which the matching below tells apart from a tag that differs.
    ksip_uri_param *p = nullptr;
    if (from)
        ksip_uri_param_get_byname(from->gen_params, "tag", &p);
    return p;
}

static bool has_cookie(const char *branch)
{
    // RFC 3261 branches begin with these seven characters, which promise that the branch is unique
    // to its transaction. Without them a branch cannot identify a transaction by itself.
    return strncmp(branch, "z9hG4bK", 7) == 0;
}

// Finds out whether a response belongs to a client transaction by comparing the top Via's branch
// and the CSeq method. Returns 0 for a match and -1 otherwise, so the result must not be used as a
// truth value.
int __ksip_transaction_matching_response_ksip_to_xict_17_1_3(const ksip_transaction *tr,
                                                              const ksip_message *response)
{
    if (!tr || !response || (!tr->ict_context && !tr->nict_context))
        return -1;
    const ksip_via *via = first_via(response);
    if (!response->cseq || !response->cseq->method || !via || !tr->cseq || !tr->cseq->method)
        return -1;
    const ksip_uri_param *mine = via_param(tr->top_via, "branch");
    const ksip_uri_param *theirs = via_param(via, "branch");
    if (!mine || !theirs || !mine->value || !theirs->value)
        return -1;   /* RFC 2543 responses, without a branch, never match */
    if (strcmp(mine->value, theirs->value) != 0)
        return -1;
    // The branch alone is not enough: a CANCEL carries the same branch as the INVITE it cancels,
    // and without this test the 200 for the CANCEL could be taken as the answer to the INVITE.
    return strcmp(response->cseq->method, tr->cseq->method) == 0 ? 0 : -1;
}

// Compares branch, then sent-by host and port, then method. Host and port are needed because two
// clients could pick the same branch, by chance or otherwise.
static int match_by_cookie(const ksip_transaction *tr, const ksip_message *request,
                           const ksip_via *via, const char *theirs, const char *mine)
{
    const ksip_via *top = tr->top_via;
    if (strcmp(theirs, mine) != 0)
        return -1;
    if (!via->host || !top->host || strcmp(via->host, top->host) != 0)
        return -1;
    // A missing port stands for 5060, so host and host:5060 match in either direction while host
    // and host:5070 do not. When both are present they are compared as text.
    if (via->port && !top->port && strcmp(via->port, "5060") != 0)
        return -1;
    if (!via->port && top->port && strcmp(top->port, "5060") != 0)
        return -1;
    if (via->port && top->port && strcmp(via->port, top->port) != 0)
        return -1;
    // An ACK for a non-2xx response belongs to the INVITE's transaction although its method
    // differs. No other mixed pair matches: a CANCEL with the INVITE's branch gets a transaction
    // of its own.
    if (strcmp(tr->cseq->method, "INVITE") == 0 && strcmp(request->cseq->method, "ACK") == 0)
        return 0;
    return strcmp(tr->cseq->method, request->cseq->method) == 0 ? 0 : -1;
}

/* The ACK of a non-2xx final response carries the To tag that our response added, which
 * the stored To (a copy of the request's) lacks; that case alone skips the To tags. */
static int match_rfc2543(const ksip_transaction *tr, const ksip_message *request,
                         const ksip_via *via)
{
    // The match helpers return 0 for equal, as strcmp does, so != 0 means the headers differ.
    if (ksip_call_id_match(tr->call_id, request->call_id) != 0)
        return -1;
    if (!tr->to || !request->to || !tr->from || !request->from)
        return -1;
    // A status code of 0 marks a request; the method is tested for null because strcmp needs a
    // string.
    bool ack = request->status_code == 0 && request->sip_method &&
               strcmp(request->sip_method, "ACK") == 0;
    bool tr_tag = tag_of(tr->to) != nullptr;
    bool rq_tag = tag_of(request->to) != nullptr;
    if (ack && !tr_tag && rq_tag) {
        /* To tags not compared */
    } else if (ack && tr_tag && !rq_tag) {
        // When the INVITE already had a To tag, as one inside a dialog does, its ACK must repeat
        // that tag, so an ACK without one belongs elsewhere.
        return -1;
    } else if (ksip_to_tag_match(tr->to, request->to) != 0) {
        return -1;
    }
    if (ksip_from_tag_match(tr->from, request->from) != 0)
        return -1;
    if (ksip_cseq_match(tr->cseq, request->cseq) != 0)
        return -1;
    return ksip_via_match(via, tr->top_via) == 0 ? 0 : -1;
}

// Finds out whether a request belongs to a server transaction, either as a repeat or as the ACK of
// its INVITE; 0 is a match, -1 is none. It goes by branch when both sides carry the RFC 3261
// cookie, and otherwise compares the headers one by one.
int __ksip_transaction_matching_request_ksip_to_xist_17_2_3(const ksip_transaction *tr,
                                                             const ksip_message *request)
{
    if (!tr || !request || (!tr->ist_context && !tr->nist_context))
        return -1;
    const ksip_via *via = first_via(request);
    if (!request->cseq || !request->cseq->method || !via || !tr->cseq || !tr->cseq->method)
        return -1;
    const ksip_uri_param *theirs = via_param(via, "branch");
    const ksip_uri_param *mine = via_param(tr->top_via, "branch");
    // The two negations turn the pointers into truth values: the test holds when exactly one side
    // has a branch, and such a pair cannot be the same transaction.
    if (!theirs != !mine)
        return -1;
    if (theirs && mine && theirs->value && mine->value) {
        // A cheap refusal that applies to branches without the cookie too, before any header is
        // compared.
        if (strlen(theirs->value) != strlen(mine->value))
            return -1;
        if (has_cookie(theirs->value) && has_cookie(mine->value))
            return match_by_cookie(tr, request, via, theirs->value, mine->value);
    }
    // Reached when neither side has a branch, when one has no value, or when the cookie is missing
    // on at least one side.
    return match_rfc2543(tr, request, via);
}

/* ================================================================ sending */

int __ksip_terminated_state(int kind)
{
    const kind_ops *ops = kind_of(kind);
    return ops ? ops->terminated_state : -1;
}

void __ksip_transport_failure(ksip_transaction *tr, int error)
{
    if (!tr)
        return;
    // The transaction is still in its old state during this callback, so the application can see
    // where the failure struck.
    __ksip_transport_error_callback(tr->kind, tr, error);
    int end = __ksip_terminated_state(tr->kind);
    // An unknown kind has no finished state and keeps the one it has; the kill callback is still
    // called.
    if (end >= 0)
        tr->state = end;
    __ksip_kill_transaction_callback(tr->kind, tr);
}

/* No send callback counts as a failed send: a message that could not leave must not move
 * the machine on as if it had. */
int __ksip_transaction_send(ksip_transaction *tr, ksip_message *sip, const char *host, int port)
{
    if (!tr)
        return -1;
    // Starts as a failure, so that a stack without a send callback takes the same path as a send
    // that went wrong. Only 0 counts as sent; a positive result is a failure too.
    int rc = -1;
    if (tr->ksip && tr->ksip->send_message)
        rc = tr->ksip->send_message(tr, sip, host, port, tr->out_socket);
    if (rc == 0)
        return 0;
    __ksip_transport_failure(tr, rc);
    // By now the kill callback has run. A handler that gets -1 must return at once: reporting the
    // message as sent or setting a state would bring a finished transaction back to life.
    return -1;
}

int __ksip_transaction_send_response(ksip_transaction *tr, ksip_message *response)
{
    const char *host;
    int port;
    if (!tr)
        return -1;
    // A response without a Via has no address to go to, and is handled as a transport failure with
    // error -1.
    if (__ksip_response_destination(response, &host, &port) < 0) {
        __ksip_transport_failure(tr, -1);
        return -1;
    }
    return __ksip_transaction_send(tr, response, host, port);
}

// Works out where a response goes from its top Via. The host is a pointer into that Via, so it is
// valid only as long as the response is, and the caller must not free it.
int __ksip_response_destination(const ksip_message *response, const char **host, int *port)
{
    *host = nullptr;
    *port = KSIP_DEFAULT_PORT;
    const ksip_via *via = first_via(response);
    if (!via)
        return -1;
    static const char *const names[] = { "maddr", "received", "rport" };
    const ksip_uri_param *found[3];
    via_params(via, names, 3, found);
    const ksip_uri_param *maddr = found[0], *received = found[1], *rport = found[2];
    // An explicit maddr comes first, then the source address recorded in received, then the host
    // the sender wrote. The port is chosen separately below.
    if (maddr)
        *host = maddr->value;
    else if (received)
        *host = received->value;
    else
        *host = via->host;
    // A bare rport without a value is only the client's request for one, so it is passed over. Via
    // port 5070 with rport=40112 gives 40112, a bare rport gives 5070, and with neither the
    // default set above stays.
    if (rport && rport->value)
        *port = ksip_atoi(rport->value);
    else if (via->port)
        *port = ksip_atoi(via->port);
    return 0;
}

int __ksip_route_destination(const ksip_message *sip, char **host, int *port)
{
    *host = nullptr;
    *port = KSIP_DEFAULT_PORT;
    ksip_route *route = nullptr;
    if (!sip || ksip_message_get_route(sip, 0, &route) < 0 || !route || !route->url)
        return -1;
    // The host is duplicated and belongs to the caller, unlike the one from
    // __ksip_response_destination. A Route without a host leaves it null and still succeeds.
    if (route->url->host) {
        *host = ksip_strdup(route->url->host);
        if (!*host)
            return -1;
    }
    if (route->url->port)
        *port = ksip_atoi(route->url->port);
    return 0;
}

int __ksip_transport_is_reliable(const ksip_message *request)
{
    const ksip_via *via = first_via(request);
    if (!via || !via->protocol)
        return -1;
    // The answer has three values: 1 for TCP in either case, 0 for other protocols, and the -1
    // above when the top Via names none. Callers must test for a negative before using it as a yes
    // or no.
    return ksip_strncasecmp(via->protocol, "TCP", 3) == 0 ? 1 : 0;
}

/* Only the name's own letters are compared, so "REGISTERX" counts as REGISTER here; the
 * slot only chooses which callback hears of the request. */
int __ksip_method_slot_offset(const char *method)
{
    // The order must follow the callback slots counted from KSIP_NICT_REGISTER_SENT and
    // KSIP_NIST_REGISTER_RECEIVED. OPTIONS gives 2, for example, while a null or unlisted method
    // gives 7, the slot just after the named ones.
    static const char *const names[] = {
        "REGISTER", "BYE", "OPTIONS", "INFO", "CANCEL", "NOTIFY", "SUBSCRIBE",
    };
    constexpr int count = sizeof names / sizeof names[0];
    if (!method)
        return count;
    for (int i = 0; i < count; i++)
        if (strncmp(method, names[i], strlen(names[i])) == 0)
            return i;
    return count;
}

int __ksip_status_slot_offset(int status)
{
    // The offset is added to a 3XX slot, so the 4xx, 5xx and 6xx slots must follow it in that
    // order. 404 gives 1 and 503 gives 2; 603 gives 3, as does any number outside 300 to 599,
    // including 0 for a missing message.
    if (status >= 300 && status <= 399)
        return 0;
    if (status >= 400 && status <= 499)
        return 1;
    if (status >= 500 && status <= 599)
        return 2;
    return 3;
}

/* ================================================================ timers and time */

/* The deadline must be passed, not reached: a timer read at its exact deadline waits for
 * the next scan. */
ksip_event *__ksip_timer_due_event(int have_context, int in_state, const struct timeval *deadline,
                                   int type, int transaction_id)
{
    // These tests are made before the clock is read, so idle timers cost no time lookup. The
    // function below repeats them because it can be called on its own, with one time shared by
    // many checks.
    if (!have_context || !in_state || !deadline || deadline->tv_sec == KSIP_TIMER_OFF)
        return nullptr;
    struct timeval now;
    ptime_now(&now);
    return __ksip_timer_due_event_at(have_context, in_state, deadline, type, transaction_id, &now);
}

ksip_event *__ksip_timer_due_event_at(int have_context, int in_state, const struct timeval *deadline,
                                      int type, int transaction_id, const struct timeval *now)
{
    if (!have_context || !in_state || !deadline || deadline->tv_sec == KSIP_TIMER_OFF)
        return nullptr;
    if (!timercmp(now, deadline, >))
        return nullptr;
    // The deadline is left as it is, so a due timer is reported again on each check until its
    // handler re-arms it, disarms it or changes the state.
    return __ksip_event_new(type, transaction_id);
}

/* Summed in 64 bits: a long length cannot overflow the microseconds. */
void add_gettimeofday(struct timeval *atv, int ms)
{
    // The carry into seconds comes from the division: 900000 microseconds plus 500 ms is 1400000,
    // which adds 1 second and leaves 400000. The length must not be negative, or tv_usec could end
    // up below zero.
    long long us = static_cast<long long>(atv->tv_usec) + static_cast<long long>(ms) * 1000;
    atv->tv_sec += static_cast<time_t>(us / 1000000);
    atv->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

void min_timercmp(struct timeval *result, const struct timeval *deadline)
{
    // A timer that is off must not take part, as its marker is not a real time. The caller sets
    // result to its longest wait first, and each call can only bring it nearer.
    if (deadline->tv_sec == KSIP_TIMER_OFF)
        return;
    if (timercmp(deadline, result, <))
        *result = *deadline;
}

void __ksip_timer_arm(struct timeval *deadline, int ms)
{
    // Counts from now, not from the old deadline, so arming again replaces what was there, and a
    // late scan pushes later repeats back instead of bunching them up.
    ptime_now(deadline);
    add_gettimeofday(deadline, ms);
}

void __ksip_timer_disarm(struct timeval *deadline)
{
    // The marker in tv_sec is all that the checks look at; tv_usec is set only to leave a defined
    // value.
    deadline->tv_sec = KSIP_TIMER_OFF;
    deadline->tv_usec = 0;
}
