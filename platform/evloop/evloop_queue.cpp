/*
 * evloop_queue - the data queue: items in arrival order, each held by a small node of the
 * queue's own, so the items can be any caller buffer.
 */
#include <new>

#include "evloop/evloop.h"

struct dataqueue_node {
    dataqueue_node *next;       /* toward the tail */
    void           *item;
};

int dataqueue_add(dataqueue *q, void *item)
{
    if (!q || !item)
        return -1;
    dataqueue_node *n = new (std::nothrow) dataqueue_node{ nullptr, item };
    if (!n) {
        EVLOG(2, "FAILED: queue node allocation");
        return -1;
    }
    if (q->tail)
        q->tail->next = n;
    else
        q->head = n;
    q->tail = n;
    return 0;
}

void *dataqueue_getnext(dataqueue *q)
{
    if (!q || !q->head)
        return nullptr;
    dataqueue_node *n = q->head;
    q->head = n->next;
    if (!q->head)
        q->tail = nullptr;
    void *item = n->item;
    delete n;
    return item;
}

int dataqueue_is_empty(const dataqueue *q)
{
    return !q || !q->head;
}

void dataqueue_empty(dataqueue *q)
{
    while (!dataqueue_is_empty(q))
        dataqueue_getnext(q);
}
