/*
 * klist - voxua's singly linked list.
 * There is no back link: lists are short (sockets, timers, lines, cache entries), so pop_back,
 * next and every search walk from the head.
 */
#include "runtime/klist.h"

#include <cstdlib>

// Keeps untyped pointers in malloc'd nodes chained from head, with tail and count held in step.
// Nodes are made by new_item and leave the chain through unlink_after, and the caller then frees
// the node. The _base inserts return the new node, and their plain forms reduce that to 0 or -1.
// The list's kind decides which inserts are accepted: the pushes take an unsorted list,
// klist_insert_base a sorted one. Searches and deletions report a match when the compare, called
// with the item's data first and the key second, returns 0.
static klist_item *new_item(void *data);
static void unlink_after(klist *l, klist_item *prev, klist_item *item);

static klist_item *new_item(void *data)
{
    auto *item = static_cast<klist_item *>(malloc(sizeof(klist_item)));
    if (!item)
        return nullptr;
    item->data = data;
    item->next = nullptr;
    return item;
}

/* Unlinks item, whose predecessor is prev (NULL for the head), keeping head and tail right. */
static void unlink_after(klist *l, klist_item *prev, klist_item *item)
{
    if (prev)
        prev->next = item->next;
    else
        l->head = item->next;
    // Removing the last item moves tail back to prev. For a one-item list prev is NULL, so head
    // and tail both end up NULL.
    if (l->tail == item)
        l->tail = prev;
    l->count--;
}

int klist_init(klist *l, int kind, klist_destroy_fn destroy, klist_cmp_fn cmp)
{
    // Only l and kind are checked. A NULL cmp is accepted here and shows later: klist_insert
    // refuses the list, klist_search finds nothing and klist_delete returns -1.
    if (!l || kind < KLIST_UNSORTED || kind > KLIST_DESCENDING)
        return -1;
    l->head = l->tail = nullptr;
    l->count = 0;
    l->kind = kind;
    l->destroy = destroy;
    l->cmp = cmp;
    return 0;
}

int klist_destroy(klist *l)
{
    return klist_empty(l);
}

int klist_empty(klist *l)
{
    if (!l)
        return -1;
    while (l->head) {
        klist_item *item = l->head;
        // Unlinking comes before destroy, so head, tail and count already exclude the item while
        // the callback runs.
        unlink_after(l, nullptr, item);
        if (l->destroy)
            l->destroy(item->data);
        free(item);
    }
    l->tail = nullptr;
    l->count = 0;
    return 0;
}

klist_item *klist_push_base(klist *l, void *data)
{
    // A sorted list is refused, because an item put at the head regardless of its key would break
    // the order klist_insert_base relies on.
    if (!l || l->kind != KLIST_UNSORTED)
        return nullptr;
    klist_item *item = new_item(data);
    if (!item)
        return nullptr;
    item->next = l->head;
    l->head = item;
    // tail is NULL only while the list is empty, so the first item becomes both ends; later pushes
    // leave tail alone.
    if (!l->tail)
        l->tail = item;
    l->count++;
    return item;
}

int klist_push(klist *l, void *data)
{
    return klist_push_base(l, data) ? 0 : -1;
}

klist_item *klist_push_back_base(klist *l, void *data)
{
    if (!l || l->kind != KLIST_UNSORTED)
        return nullptr;
    klist_item *item = new_item(data);
    if (!item)
        return nullptr;
    if (l->tail)
        l->tail->next = item;
    else
        l->head = item;
    l->tail = item;
    l->count++;
    return item;
}

int klist_push_back(klist *l, void *data)
{
    return klist_push_back_base(l, data) ? 0 : -1;
}

/* Stops at the first item for which sign * cmp(item, new) is exactly 1, so equal keys keep
 * their order of arrival; a compare that answers 2 for "after" makes every insert append. */
klist_item *klist_insert_base(klist *l, void *data)
{
    if (!l || (l->kind != KLIST_ASCENDING && l->kind != KLIST_DESCENDING) || !l->cmp)
        return nullptr;
    klist_item *item = new_item(data);
    if (!item)
        return nullptr;
    int sign = l->kind == KLIST_ASCENDING ? 1 : -1;
    klist_item *prev = nullptr, *at = l->head;
    // Inserting 3 into ascending 1, 3, 5: the compares give -1, 0 and 1, so the walk stops at 5
    // and the new 3 lands behind the old one. In descending 5, 3, 1 the sign turns 1, 0, -1 into
    // -1, 0, 1, and it stops at 1.
    while (at && sign * l->cmp(at->data, data) != 1) {
        prev = at;
        at = at->next;
    }
    item->next = at;
    if (prev)
        prev->next = item;
    else
        l->head = item;
    // at is NULL when no item sorts after the new one, which includes the empty list, so the new
    // item is the tail.
    if (!at)
        l->tail = item;
    l->count++;
    return item;
}

int klist_insert(klist *l, void *data)
{
    return klist_insert_base(l, data) ? 0 : -1;
}

void *klist_pop(klist *l)
{
    if (!l || !l->head)
        return nullptr;
    klist_item *item = l->head;
    unlink_after(l, nullptr, item);
    void *data = item->data;
    free(item);
    return data;
}

void *klist_pop_back(klist *l)
{
    if (!l || !l->head)
        return nullptr;
    klist_item *prev = nullptr, *item = l->head;
    // tail alone is not enough here: its predecessor must become the new tail, and only a walk
    // from the head finds it.
    while (item->next) {
        prev = item;
        item = item->next;
    }
    unlink_after(l, prev, item);
    void *data = item->data;
    free(item);
    return data;
}

void *klist_remove_get(klist *l, void *key, klist_cmp_fn cmp)
{
    if (!l || !cmp)
        return nullptr;
    klist_item *prev = nullptr;
    for (klist_item *item = l->head; item; prev = item, item = item->next) {
        if (cmp(item->data, key) == 0) {
            unlink_after(l, prev, item);
            void *data = item->data;
            free(item);
            return data;
        }
    }
    return nullptr;
}

int klist_delete_ex(klist *l, void *key, klist_cmp_fn cmp)
{
    if (!l || !l->head)
        return -1;
    void *data = klist_remove_get(l, key, cmp);
    if (!data)
        return -1;
    if (l->destroy)
        l->destroy(data);
    return 0;
}

int klist_delete_all_ex(klist *l, void *key, klist_cmp_fn cmp, void (*deleted)(void *arg), void *arg)
{
    if (!l || !cmp)
        return 0;
    int n = 0;
    klist_item *prev = nullptr;
    for (klist_item *item = l->head; item;) {
        // next is saved because item is freed below. It is held across destroy and deleted, so
        // neither callback may remove that following item from the list.
        klist_item *next = item->next;
        if (cmp(item->data, key) != 0) {
            prev = item;
            item = next;
            continue;
        }
        // prev stays put after a deletion: with A, B, C and B deleted, A is now the predecessor of
        // C.
        unlink_after(l, prev, item);
        void *data = item->data;
        free(item);
        if (l->destroy)
            l->destroy(data);
        n++;
        if (deleted)
            deleted(arg);
        item = next;
    }
    return n;
}

int klist_delete(klist *l, void *key)
{
    return l ? klist_delete_ex(l, key, l->cmp) : -1;
}

klist_item *klist_search_ex_base(klist *l, void *key, klist_cmp_fn cmp)
{
    if (!l || !cmp)
        return nullptr;
    for (klist_item *item = l->head; item; item = item->next) {
        if (cmp(item->data, key) == 0)
            return item;
    }
    return nullptr;
}

void *klist_search_ex(klist *l, void *key, klist_cmp_fn cmp)
{
    klist_item *item = klist_search_ex_base(l, key, cmp);
    return item ? item->data : nullptr;
}

void *klist_search(klist *l, void *key)
{
    return l ? klist_search_ex(l, key, l->cmp) : nullptr;
}

void *klist_first(klist *l)
{
    return l && l->head ? l->head->data : nullptr;
}

void *klist_last(klist *l)
{
    return l && l->tail ? l->tail->data : nullptr;
}

void *klist_next(klist *l, void *data)
{
    if (!l)
        return nullptr;
    for (klist_item *item = l->head; item; item = item->next) {
        // Matches by pointer identity, not with cmp. If the same pointer is stored twice, the
        // first occurrence decides. The last item and an unknown pointer both give NULL.
        if (item->data == data)
            return item->next ? item->next->data : nullptr;
    }
    return nullptr;
}

int klist_do(klist *l, void *arg, klist_do_fn fn)
{
    if (!l)
        return -1;
    for (klist_item *item = l->head; item; item = item->next) {   /* fn must not unlink */
        // The first non-zero result ends the walk and gives -1, so a callback can use it to stop
        // early.
        if (fn(item->data, arg) != 0)
            return -1;
    }
    return 0;
}

int klist_item_init(klist_item *item)
{
    item->data = nullptr;
    item->next = nullptr;
    return 0;
}

int klist_item_destroy(klist_item *item)
{
    // Frees the node alone; the data it points to stays with the caller.
    free(item);
    return 0;
}
