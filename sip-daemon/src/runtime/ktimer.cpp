/*
 * ktimer - voxua's millisecond timers.
 * One sorted list: arming is a linear insert, firing looks only at the head.  The daemon has a
 * few dozen timers at most, so the walk costs less than a heap would cost in code.
 */
#include "runtime/ktimer.h"

#include <cstdlib>
#include <cstring>

#include "base/ptime.h"

static void now_timeval(struct timeval *tv);
static void add_ms(struct timeval *tv, int ms);
static int  is_before(const struct timeval *a, const struct timeval *b);

int ktimer_init(ktimer *t, void *parent)
{
    if (!t)
        return -1;
    memset(t, 0, sizeof *t);
    obj_header_init(&t->hdr, "ktimer", parent, ktimer_destroy);
    t->hdr.magic = OBJ_MAGIC_HEAP;
    return klist_init(&t->timers, KLIST_ASCENDING, ktimer_item_destroy, ktimer_item_cmp);
}

ktimer *ktimer_create(void *parent)
{
    return obj_create(ktimer_init, parent);
}

/* Never frees the record: init marks even an embedded timer list as made on the heap, so
 * obj_release would free the application's own record. */
int ktimer_destroy(void *p)
{
    auto *t = static_cast<ktimer *>(p);
    if (!t)
        return -1;
    klist_destroy(&t->timers);
    return 0;
}

int ktimer_item_init(ktimer_item *item, void *parent)
{
    if (!item)
        return -1;
    memset(item, 0, sizeof *item);
    obj_header_init(&item->hdr, "ktimer_item", parent, ktimer_item_destroy);
    return 0;
}

ktimer_item *ktimer_item_create(void *parent)
{
    return obj_create(ktimer_item_init, parent);
}

int ktimer_item_destroy(void *p)
{
    if (!p)
        return -1;
    return obj_release(p);
}

/* The monotonic clock as seconds and microseconds, the form deadlines are kept in. */
static void now_timeval(struct timeval *tv)
{
    int64_t ms = ptime_monotonic_ms();
    tv->tv_sec = ms / 1000;
    tv->tv_usec = (ms % 1000) * 1000;
}

static void add_ms(struct timeval *tv, int ms)
{
    tv->tv_sec += ms / 1000;
    tv->tv_usec += (ms % 1000) * 1000;
    correct_timeval(tv);
}

static int is_before(const struct timeval *a, const struct timeval *b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec < b->tv_usec);
}

int ktimer_set(ktimer *t, int ms, ktimer_fn callback, void *arg)
{
    if (!t)
        return -1;
    ktimer_item *item = ktimer_item_create(t);
    if (!item)
        return -1;
    now_timeval(&item->deadline);
    add_ms(&item->deadline, ms);
    item->interval = ms;
    item->callback = callback;
    item->arg = arg;
    if (klist_insert(&t->timers, item) < 0) {
        ktimer_item_destroy(item);
        return -1;
    }
    return 0;
}

int ktimer_reset(ktimer *t, ktimer_fn callback, void *arg)
{
    if (!t)
        return 0;
    ktimer_item key;
    ktimer_item_init(&key, t);
    key.callback = callback;
    key.arg = arg;
    klist_delete_ex(&t->timers, &key, ktimer_item_op_cmp);
    return 0;
}

static int ktimer_item_arg_cmp(void *item, void *arg)
{
    return static_cast<ktimer_item *>(item)->arg == arg ? 0 : 1;
}

int ktimer_reset_all(ktimer *t, void *arg)
{
    if (t)
        klist_delete_all_ex(&t->timers, arg, ktimer_item_arg_cmp, nullptr, nullptr);
    return 0;
}

int ktimer_get_timeout(ktimer *t)
{
    auto *first = t ? static_cast<ktimer_item *>(klist_first(&t->timers)) : nullptr;
    if (!first)
        return -1;
    struct timeval now;
    now_timeval(&now);
    long ms = (first->deadline.tv_sec - now.tv_sec) * 1000 +
              (first->deadline.tv_usec - now.tv_usec) / 1000;
    return ms < 0 ? 0 : (int)ms;
}

int ktimer_run(ktimer *t)
{
    if (!t)
        return 0;
    for (;;) {
        struct timeval now;
        now_timeval(&now);
        auto *item = static_cast<ktimer_item *>(klist_first(&t->timers));
        if (!item || !is_before(&item->deadline, &now))
            return 0;
        /* Unlink before calling back: the callback may arm or cancel timers, this one too. */
        klist_pop(&t->timers);
        if (item->callback(item->arg) != 1) {
            ktimer_item_destroy(item);
            continue;
        }
        /* Keep the cadence from the old deadline unless it fell far behind; catching up on
         * missed periods one by one would fire a burst of callbacks at once. */
        if (now.tv_sec - item->deadline.tv_sec > 2)
            item->deadline = now;
        add_ms(&item->deadline, item->interval);
        if (klist_insert(&t->timers, item) < 0)
            ktimer_item_destroy(item);
    }
}

int ktimer_item_cmp(void *a, void *b)
{
    auto *x = static_cast<ktimer_item *>(a);
    auto *y = static_cast<ktimer_item *>(b);
    if (!x || !y)
        return 0;
    if (is_before(&y->deadline, &x->deadline))
        return 1;
    if (is_before(&x->deadline, &y->deadline))
        return -1;
    return 0;
}

int ktimer_item_op_cmp(void *a, void *b)
{
    auto *x = static_cast<ktimer_item *>(a);
    auto *y = static_cast<ktimer_item *>(b);
    if (!x || !y)
        return 0;
    return x->callback == y->callback && x->arg == y->arg ? 0 : 1;
}

int correct_timeval(struct timeval *tv)
{
    if (tv->tv_usec >= 1000000) {
        tv->tv_sec += tv->tv_usec / 1000000;
        tv->tv_usec %= 1000000;
    }
    return 0;
}
