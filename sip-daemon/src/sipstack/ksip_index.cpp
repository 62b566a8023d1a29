/*
 * ksip_index - the instance's bookkeeping beside its transaction lists.
 * Sections: the record; list order and the lists' last nodes; the timer heap; queued events
 * and running them; timer scans; matching.
 *
 * Nothing here decides an outcome: it picks which transactions to put to the lists' own tests,
 * always in list order (ascending list_seq, which follows the order of appending, and removal
 * keeps the order of the rest).  The standard containers may throw when memory runs out; every
 * change is made inside index_try, which turns a throw into walking for good.
 */
#include "sipstack/ksip_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_private.h"
#include "sipstack/ksip_transaction.h"
#include "base/ptime.h"

/* How a transaction's branch stands in the index of its kind. */
enum {
    BRANCH_NONE    = 0,   /* no branch a received message could match by */
    BRANCH_HASHED  = 1,   /* in `branches` under branch_hash */
    BRANCH_OLDSTYLE = 2,  /* server kind, branch without the cookie: in `oldstyle` */
};

using seq_map = std::map<unsigned long long, ksip_transaction *>;

struct kind_index {
    ksip_list_node *tail = nullptr;            /* the list's last node, while tail_count holds */
    int             tail_count = -1;           /* the list's count when tail was last known */
    std::vector<ksip_transaction *> heap;      /* running timers, by (due_key, list_seq) */
    seq_map         queued;                    /* transactions that may hold events */
    ksip_transaction *fresh_head = nullptr;    /* listed, no event run on them yet, in list */
    ksip_transaction *fresh_tail = nullptr;    /* order (linked through the transactions) */
    size_t          fresh_count = 0;
    std::unordered_multimap<uint64_t, ksip_transaction *> branches;
    seq_map         oldstyle;                  /* server transactions matched by the old rules */
};

struct ksip_index {
    unsigned long long next_seq = 1;
    bool               walk = false;           /* out of memory once, or asked for */
    kind_index         kinds[KSIP_KIND_COUNT];
    std::unordered_map<int, ksip_transaction *> ids;
};

static kind_index *kind_of(ksip *stack, int kind);
static bool  walking(const ksip *stack);
static void  fail_to_walk(ksip *stack);
template <class F> static bool index_try(ksip *stack, F &&f);
static bool  key_before(const ksip_transaction *a, const ksip_transaction *b);
static void  heap_swap(kind_index *k, size_t i, size_t j);
static void  heap_up(kind_index *k, size_t i);
static void  heap_down(kind_index *k, size_t i);
static void  heap_remove(kind_index *k, ksip_transaction *tr);
static void  heap_place(kind_index *k, ksip_transaction *tr);
static ksip_transaction *heap_pop(kind_index *k);
static void  settle_key(ksip *stack, ksip_transaction *tr);
static const char *branch_of(const ksip_via *via, bool *present);
static uint64_t hash_branch(const char *value);
static bool  has_cookie(const char *value);
static void  index_branch(kind_index *k, int kind, ksip_transaction *tr);
static void  unindex_branch(kind_index *k, ksip_transaction *tr);
static bool  by_seq(const ksip_transaction *a, const ksip_transaction *b);
static void  fresh_append(kind_index *k, ksip_transaction *tr);
static void  fresh_unlink(kind_index *k, ksip_transaction *tr);
static ksip_transaction *first_match(std::vector<ksip_transaction *> &candidates, ksip_event *ev);

/* ================================================================ the record */

ksip_index *ksip_index_create(void)
{
    void *mem = malloc(sizeof(ksip_index));   /* as the instance is: an out-of-memory test sees it */
    if (!mem)
        return nullptr;
    return new (mem) ksip_index();              /* empty containers allocate nothing */
}

void ksip_index_free(ksip_index *index)
{
    if (!index)
        return;
    index->~ksip_index();
    free(index);
}

static kind_index *kind_of(ksip *stack, int kind)
{
    if (!stack || !stack->index || kind < 0 || kind >= KSIP_KIND_COUNT)
        return nullptr;
    return &stack->index->kinds[kind];
}

static bool walking(const ksip *stack)
{
    return !stack || !stack->index || stack->index->walk;
}

int ksip_index_walks(const ksip *stack)
{
    return walking(stack) ? 1 : 0;
}

/* The index is dropped whole: from here on every question goes to the lists. */
static void fail_to_walk(ksip *stack)
{
    ksip_index *x = stack->index;
    for (auto &k : x->kinds) {
        for (ksip_transaction *tr : k.heap)
            tr->due_slot = 0;
        for (auto &e : k.queued)
            e.second->queued = 0;
        k.heap.clear();
        k.queued.clear();
        while (k.fresh_head)
            fresh_unlink(&k, k.fresh_head);
        k.branches.clear();
        k.oldstyle.clear();
        k.tail = nullptr;
        k.tail_count = -1;
    }
    x->ids.clear();
    x->walk = true;
}

void ksip_index_set_walk(ksip *stack, int walk)
{
    if (!stack || !stack->index)
        return;
    if (walk)
        fail_to_walk(stack);
    else if (stack->index->walk) {
        /* Rebuilt from the lists, as if each transaction had just been listed. */
        stack->index->walk = false;
        ksip_list *lists[] = { stack->ict_transactions, stack->ist_transactions,
                               stack->nict_transactions, stack->nist_transactions };
        for (int kind = 0; kind < KSIP_KIND_COUNT && !stack->index->walk; kind++)
            KSIP_LIST_FOREACH(it, lists[kind]) {
                auto *tr = static_cast<ksip_transaction *>(ksip_list_iterator_get(&it));
                tr->list_seq = 0;
                if (ksip_index_listed(stack, kind, tr) < 0)
                    break;
                if (ksip_fifo_size(tr->event_queue) > 0)
                    ksip_index_queued(tr);
            }
    }
}

template <class F> static bool index_try(ksip *stack, F &&f)
{
    try {
        f();
        return true;
    } catch (const std::bad_alloc &) {
        fail_to_walk(stack);
        return false;
    }
}

/* ================================================================ list order and last nodes */

/* Listing hands out list_seq in ascending order, so appending keeps the fresh ones in list
 * order without a search. */
static void fresh_append(kind_index *k, ksip_transaction *tr)
{
    if (tr->fresh)
        return;
    tr->fresh = 1;
    tr->fresh_next = nullptr;
    tr->fresh_prev = k->fresh_tail;
    if (k->fresh_tail)
        k->fresh_tail->fresh_next = tr;
    else
        k->fresh_head = tr;
    k->fresh_tail = tr;
    k->fresh_count++;
}

static void fresh_unlink(kind_index *k, ksip_transaction *tr)
{
    if (!tr->fresh)
        return;
    if (tr->fresh_prev)
        tr->fresh_prev->fresh_next = tr->fresh_next;
    else
        k->fresh_head = tr->fresh_next;
    if (tr->fresh_next)
        tr->fresh_next->fresh_prev = tr->fresh_prev;
    else
        k->fresh_tail = tr->fresh_prev;
    tr->fresh = 0;
    tr->fresh_prev = tr->fresh_next = nullptr;
    k->fresh_count--;
}

int ksip_index_listed(ksip *stack, int kind, ksip_transaction *tr)
{
    if (walking(stack))
        return 0;
    kind_index *k = kind_of(stack, kind);
    if (!k)
        return 0;
    ksip_index *x = stack->index;
    tr->list_seq = x->next_seq++;
    tr->has_run = 0;
    index_try(stack, [&] {
        fresh_append(k, tr);
        x->ids[tr->transaction_id] = tr;
        index_branch(k, kind, tr);
    });
    return 0;
}

void ksip_index_unlisted(ksip *stack, ksip_transaction *tr)
{
    if (!tr)
        return;
    if (!walking(stack) && tr->list_seq != 0) {
        kind_index *k = kind_of(stack, tr->kind);
        if (k) {
            heap_remove(k, tr);
            k->queued.erase(tr->list_seq);
            fresh_unlink(k, tr);
            unindex_branch(k, tr);
        }
        auto id = stack->index->ids.find(tr->transaction_id);
        if (id != stack->index->ids.end() && id->second == tr)
            stack->index->ids.erase(id);
    }
    tr->list_seq = 0;
    tr->due_slot = 0;
    tr->queued = 0;
}

int ksip_index_append(ksip *stack, int kind, ksip_list *li, ksip_transaction *tr)
{
    kind_index *k = walking(stack) ? nullptr : kind_of(stack, kind);
    if (k && k->tail && k->tail_count == li->nb_elt && li->nb_elt > 0) {
        auto *n = static_cast<ksip_list_node *>(ksip_mem_malloc(sizeof(ksip_list_node)));
        if (!n)
            return -1;
        n->element = tr;
        n->next = nullptr;
        k->tail->next = n;
        k->tail = n;
        k->tail_count = ++li->nb_elt;
        return 0;
    }
    int before = ksip_list_size(li);
    if (ksip_list_add(li, tr, -1) == before)
        return -1;
    if (k) {
        /* Found once by a walk; from then on every append and removal keeps it. */
        ksip_list_node *n = li->node;
        for (int i = 1; i < li->nb_elt; i++)
            n = n->next;
        k->tail = n;
        k->tail_count = li->nb_elt;
    }
    return 0;
}

int ksip_index_remove(ksip *stack, int kind, ksip_list *li, ksip_transaction *tr)
{
    kind_index *k = walking(stack) ? nullptr : kind_of(stack, kind);
    bool tail_known = k && k->tail_count == li->nb_elt;
    for (ksip_list_iterator it = ksip_list_iterator_begin(li); ksip_list_iterator_ok(&it);
         ksip_list_iterator_next(&it)) {
        auto *t = static_cast<ksip_transaction *>(ksip_list_iterator_get(&it));
        if (t->transaction_id != tr->transaction_id)
            continue;
        bool last = it.pos + 1 == li->nb_elt;
        ksip_list_node **link = it.link;
        ksip_list_iterator_remove(&it);
        ksip_index_unlisted(stack, t);
        if (k) {
            if (!tail_known || li->nb_elt == 0) {
                k->tail = nullptr;
                k->tail_count = -1;
            } else {
                if (last)   /* the link that held it is the next link of the node before */
                    k->tail = reinterpret_cast<ksip_list_node *>(
                        reinterpret_cast<char *>(link) - offsetof(ksip_list_node, next));
                k->tail_count = li->nb_elt;
            }
        }
        return 0;
    }
    return -1;
}

/* ================================================================ the timer heap */

/* Earlier deadline first; list order among equal deadlines. */
static bool key_before(const ksip_transaction *a, const ksip_transaction *b)
{
    if (timercmp(&a->due_key, &b->due_key, !=))
        return timercmp(&a->due_key, &b->due_key, <);
    return a->list_seq < b->list_seq;
}

static void heap_swap(kind_index *k, size_t i, size_t j)
{
    std::swap(k->heap[i], k->heap[j]);
    k->heap[i]->due_slot = static_cast<int>(i) + 1;
    k->heap[j]->due_slot = static_cast<int>(j) + 1;
}

static void heap_up(kind_index *k, size_t i)
{
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (!key_before(k->heap[i], k->heap[parent]))
            break;
        heap_swap(k, i, parent);
        i = parent;
    }
}

static void heap_down(kind_index *k, size_t i)
{
    size_t n = k->heap.size();
    for (;;) {
        size_t least = i, l = 2 * i + 1, r = l + 1;
        if (l < n && key_before(k->heap[l], k->heap[least]))
            least = l;
        if (r < n && key_before(k->heap[r], k->heap[least]))
            least = r;
        if (least == i)
            return;
        heap_swap(k, i, least);
        i = least;
    }
}

static void heap_remove(kind_index *k, ksip_transaction *tr)
{
    if (tr->due_slot <= 0)
        return;
    size_t i = static_cast<size_t>(tr->due_slot) - 1;
    size_t last = k->heap.size() - 1;
    if (i != last)
        heap_swap(k, i, last);
    k->heap.pop_back();
    tr->due_slot = 0;
    if (i < k->heap.size()) {
        heap_up(k, i);
        heap_down(k, i);
    }
}

/* Puts tr where its due_key says (it must not be in the heap). */
static void heap_place(kind_index *k, ksip_transaction *tr)
{
    k->heap.push_back(tr);
    tr->due_slot = static_cast<int>(k->heap.size());
    heap_up(k, k->heap.size() - 1);
}

static ksip_transaction *heap_pop(kind_index *k)
{
    if (k->heap.empty())
        return nullptr;
    ksip_transaction *tr = k->heap.front();
    heap_remove(k, tr);
    return tr;
}

/* The key from the deadlines and state as they are now; a transaction without a running
 * timer leaves the heap.  Fresh transactions stay out: every scan looks at them anyway. */
static void settle_key(ksip *stack, ksip_transaction *tr)
{
    kind_index *k = kind_of(stack, tr->kind);
    if (!k || tr->list_seq == 0)
        return;
    struct timeval key = ksip_transaction_running_deadline(tr);
    bool armed = key.tv_sec != KSIP_TIMER_OFF && tr->has_run;
    if (tr->due_slot > 0) {
        if (armed && timercmp(&key, &tr->due_key, ==))
            return;
        heap_remove(k, tr);
    }
    if (!armed)
        return;
    tr->due_key = key;
    index_try(stack, [&] { heap_place(k, tr); });
}

/* ================================================================ queued events */

void ksip_index_queued(ksip_transaction *tr)
{
    if (!tr || tr->queued || tr->list_seq == 0 || walking(tr->ksip))
        return;
    kind_index *k = kind_of(tr->ksip, tr->kind);
    if (!k)
        return;
    if (index_try(tr->ksip, [&] { k->queued.emplace(tr->list_seq, tr); }))
        tr->queued = 1;
}

void ksip_index_ran(ksip_transaction *tr)
{
    if (!tr || tr->list_seq == 0 || walking(tr->ksip))
        return;
    if (!tr->has_run) {
        tr->has_run = 1;
        if (kind_index *k = kind_of(tr->ksip, tr->kind))
            fresh_unlink(k, tr);
    }
    settle_key(tr->ksip, tr);
}

/* Each transaction's queue is drained before the next; one that gets an event meanwhile is
 * run in this pass when it comes later in the list (as a walk would reach it) and in the next
 * pass otherwise. */
void ksip_index_execute(ksip *stack, int kind)
{
    kind_index *k = kind_of(stack, kind);
    unsigned long long cursor = 0;
    while (k && !walking(stack)) {
        auto it = k->queued.upper_bound(cursor);
        if (it == k->queued.end())
            return;
        ksip_transaction *tr = it->second;
        cursor = it->first;
        while (ksip_event *ev = ksip_fifo_tryget(tr->event_queue))
            ksip_transaction_execute(tr, ev);
        if (walking(stack))
            return;
        /* A callback may have removed it; only a listed one is still ours to forget. */
        auto again = k->queued.find(cursor);
        if (again != k->queued.end() && again->second == tr &&
            ksip_fifo_size(tr->event_queue) == 0) {
            k->queued.erase(again);
            tr->queued = 0;
        }
    }
}

int ksip_index_ict_queued(ksip *stack)
{
    kind_index *k = kind_of(stack, KSIP_ICT);
    if (!k)
        return 0;
    for (auto it = k->queued.begin(); it != k->queued.end();) {
        if (ksip_fifo_size(it->second->event_queue) > 0)
            return 1;
        it->second->queued = 0;       /* emptied by hand: nothing left to run there */
        it = k->queued.erase(it);
    }
    return 0;
}

/* ================================================================ timer scans */

/* The clock is read once: no callback runs during a scan, so nothing can move it between
 * the tests, and every test of the scan sees the same moment. */
void ksip_index_timers(ksip *stack, int kind)
{
    kind_index *k = kind_of(stack, kind);
    if (!k)
        return;
    struct timeval now;
    ptime_now(&now);
    /* The fresh ones come in list order already; the due ones are few and sorted apart, then
     * the two are merged. */
    std::vector<ksip_transaction *> visit;
    if (!index_try(stack, [&] {
            std::vector<ksip_transaction *> due;
            while (!k->heap.empty() && timercmp(&now, &k->heap.front()->due_key, >))
                due.push_back(heap_pop(k));
            std::sort(due.begin(), due.end(), by_seq);
            visit.reserve(k->fresh_count + due.size());
            ksip_transaction *f = k->fresh_head;
            auto d = due.begin();
            while (f || d != due.end()) {
                if (d == due.end() || (f && f->list_seq < (*d)->list_seq)) {
                    visit.push_back(f);
                    f = f->fresh_next;
                } else {
                    visit.push_back(*d++);
                }
            }
        })) {
        return;   /* walking now; the caller's next scan walks */
    }
    for (ksip_transaction *tr : visit) {
        if (!(kind == KSIP_ICT && ksip_fifo_size(tr->event_queue) > 0)) {
            if (ksip_event *ev = __ksip_first_due_timer(tr, &now))
                ksip_transaction_add_event(tr, ev);   /* a refused one stays due */
        }
        if (walking(stack))
            return;
        tr->due_slot = 0;
        settle_key(stack, tr);
    }
}

void ksip_index_earliest(ksip *stack, int kind, struct timeval *result)
{
    kind_index *k = kind_of(stack, kind);
    if (!k)
        return;
    for (ksip_transaction *f = k->fresh_head; f; f = f->fresh_next) {
        struct timeval key = ksip_transaction_running_deadline(f);
        min_timercmp(result, &key);
    }
    /* A key made stale by hand (a test moving a deadline) is put right before it counts. */
    while (!k->heap.empty()) {
        ksip_transaction *top = k->heap.front();
        struct timeval key = ksip_transaction_running_deadline(top);
        if (key.tv_sec != KSIP_TIMER_OFF && timercmp(&key, &top->due_key, ==))
            break;
        settle_key(stack, top);
        if (walking(stack))
            return;
    }
    if (!k->heap.empty())
        min_timercmp(result, &k->heap.front()->due_key);
}

/* ================================================================ matching */

static bool by_seq(const ksip_transaction *a, const ksip_transaction *b)
{
    return a->list_seq < b->list_seq;
}

/* The branch parameter's value (NULL when it has none); present says whether the parameter
 * stands there at all.  The same look-up the matching rules make. */
static const char *branch_of(const ksip_via *via, bool *present)
{
    ksip_uri_param *p = nullptr;
    if (via)
        ksip_uri_param_get_byname(via->via_params, "branch", &p);
    *present = p != nullptr;
    return p ? p->value : nullptr;
}

static uint64_t hash_branch(const char *value)
{
    uint64_t h = 1469598103934665603ULL;   /* FNV-1a */
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; p++) {
        h ^= *p;
        h *= 1099511628211ULL;
    }
    return h;
}

static bool has_cookie(const char *value)
{
    return value && strncmp(value, "z9hG4bK", 7) == 0;
}

/* A client transaction can only match a response carrying its branch value; a server one
 * matches a cookie request only by an equal branch, unless its own branch lacks the cookie
 * (or a value), when the older rules may match it to anything. */
static void index_branch(kind_index *k, int kind, ksip_transaction *tr)
{
    bool present;
    const char *value = branch_of(tr->top_via, &present);
    bool server = kind == KSIP_IST || kind == KSIP_NIST;
    tr->branch_state = BRANCH_NONE;
    if (server && present && !has_cookie(value)) {
        k->oldstyle.emplace(tr->list_seq, tr);
        tr->branch_state = BRANCH_OLDSTYLE;
    } else if (value && (!server || has_cookie(value))) {
        tr->branch_hash = hash_branch(value);
        k->branches.emplace(tr->branch_hash, tr);
        tr->branch_state = BRANCH_HASHED;
    }
}

static void unindex_branch(kind_index *k, ksip_transaction *tr)
{
    if (tr->branch_state == BRANCH_OLDSTYLE) {
        k->oldstyle.erase(tr->list_seq);
    } else if (tr->branch_state == BRANCH_HASHED) {
        auto range = k->branches.equal_range(tr->branch_hash);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == tr) {
                k->branches.erase(it);
                break;
            }
    }
    tr->branch_state = BRANCH_NONE;
}

static ksip_transaction *first_match(std::vector<ksip_transaction *> &candidates, ksip_event *ev)
{
    std::sort(candidates.begin(), candidates.end(), by_seq);
    bool request = ksip_event_is_rcv_request(ev->type);
    for (ksip_transaction *tr : candidates) {
        int rc = request ? __ksip_transaction_matching_request_ksip_to_xist_17_2_3(tr, ev->message)
                         : __ksip_transaction_matching_response_ksip_to_xict_17_1_3(tr, ev->message);
        if (rc == 0)
            return tr;
    }
    return nullptr;
}

ksip_transaction *ksip_index_find(ksip *stack, int kind, ksip_list *li, ksip_event *ev)
{
    kind_index *k = walking(stack) ? nullptr : kind_of(stack, kind);
    if (!k || !ev || !ev->message)
        return ksip_transaction_find(li, ev);
    const ksip_message *sip = ev->message;
    bool request = ksip_event_is_rcv_request(ev->type);
    if (!request && !ksip_event_is_rcv_response(ev->type)) {
        auto id = stack->index->ids.find(ev->transaction_id);   /* events to send */
        if (id == stack->index->ids.end() || id->second->kind != kind)
            return nullptr;
        return id->second;
    }
    const ksip_via *via = sip->vias ? static_cast<const ksip_via *>(ksip_list_get(sip->vias, 0))
                                    : nullptr;
    if (!via || !sip->cseq || !sip->cseq->method)
        return nullptr;   /* no rule matches such a message to anything */
    bool present;
    const char *value = branch_of(via, &present);
    if (request && !has_cookie(value))
        return ksip_transaction_find(li, ev);   /* the older rules, over the whole list */
    if (!value)
        return nullptr;   /* a response without a branch matches nothing */
    std::vector<ksip_transaction *> candidates;
    bool ok = index_try(stack, [&] {
        auto range = k->branches.equal_range(hash_branch(value));
        for (auto it = range.first; it != range.second; ++it)
            candidates.push_back(it->second);
        if (request)
            for (auto &e : k->oldstyle)
                candidates.push_back(e.second);
    });
    if (!ok)
        return ksip_transaction_find(li, ev);
    return first_match(candidates, ev);
}
