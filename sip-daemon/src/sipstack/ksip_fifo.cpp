/*
 * ksip_fifo - the event queue of one transaction.
 * The fill state is kept beside the count so a full queue is refused without a walk; it is
 * recomputed on every add and take, never patched by hand.
 */
#include "sipstack/ksip_fifo.h"

#include <cstdlib>

static void fifo_settle(ksip_fifo *ff);
static int  fifo_put(ksip_fifo *ff, ksip_event *ev, int pos);

int ksip_fifo_init(ksip_fifo *ff)
{
    ff->items = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!ff->items)
        return -1;
    ksip_list_init(ff->items);
    ff->fill_state = KSIP_FIFO_EMPTY;
    return 0;
}

void ksip_fifo_free(ksip_fifo *ff)
{
    if (!ff)
        return;
    if (ff->items) {
        while (ksip_list_size(ff->items) > 0)   /* nodes only: the events are not ours */
            ksip_list_remove(ff->items, 0);
        free(ff->items);
    }
    free(ff);
}

static void fifo_settle(ksip_fifo *ff)
{
    int n = ksip_list_size(ff->items);
    if (n <= 0)
        ff->fill_state = KSIP_FIFO_EMPTY;
    else if (n >= KSIP_FIFO_MAX)
        ff->fill_state = KSIP_FIFO_FULL;
    else
        ff->fill_state = KSIP_FIFO_HOLDING;
}

static int fifo_put(ksip_fifo *ff, ksip_event *ev, int pos)
{
    if (!ff || !ff->items || !ev || ff->fill_state == KSIP_FIFO_FULL)
        return -1;
    int before = ksip_list_size(ff->items);
    if (ksip_list_add(ff->items, ev, pos) == before)   /* no node: the list is unchanged */
        return -1;
    fifo_settle(ff);
    return 0;
}

int ksip_fifo_add(ksip_fifo *ff, ksip_event *ev)
{
    return fifo_put(ff, ev, -1);
}

int ksip_fifo_insert(ksip_fifo *ff, ksip_event *ev)
{
    return fifo_put(ff, ev, 0);
}

int ksip_fifo_size(const ksip_fifo *ff)
{
    if (!ff || !ff->items)
        return 0;
    return ksip_list_size(ff->items);
}

ksip_event *ksip_fifo_tryget(ksip_fifo *ff)
{
    if (!ff || !ff->items || ksip_list_size(ff->items) <= 0)
        return nullptr;
    auto *ev = static_cast<ksip_event *>(ksip_list_get(ff->items, 0));
    ksip_list_remove(ff->items, 0);
    fifo_settle(ff);
    return ev;
}
