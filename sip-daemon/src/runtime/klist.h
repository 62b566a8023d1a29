/*
 * klist - voxua's one container: a singly linked list of untyped items.
 * An unsorted list (KLIST_UNSORTED) grows only by push; a sorted one only by insert, which keeps
 * items with equal keys in their order of arrival.  Deleting or emptying calls the list's
 * destroy operation on the item; pop and remove_get hand the item back without it.
 * Compare operations return 0 when the item matches the key; for sorted lists exactly 1 means
 * "the item sorts after the key" (any other positive value does not count as after).
 */
#pragma once

#include <cstdint>

enum klist_kind { KLIST_UNSORTED = 0, KLIST_ASCENDING = 1, KLIST_DESCENDING = 2 };

typedef int (*klist_destroy_fn)(void *data);
typedef int (*klist_cmp_fn)(void *data, void *key);
typedef int (*klist_do_fn)(void *data, void *arg);

struct klist_item {
    void       *data;
    klist_item *next;
};

struct klist {
    klist_item      *head;      /* NULL exactly when the list is empty */
    klist_item      *tail;
    int32_t          count;
    int32_t          kind;      /* klist_kind */
    klist_destroy_fn destroy;   /* releases one item's data; may be NULL */
    klist_cmp_fn     cmp;       /* the list's own compare; may be NULL */
};

int   klist_init(klist *l, int kind, klist_destroy_fn destroy, klist_cmp_fn cmp);
int   klist_destroy(klist *l);
int   klist_empty(klist *l);

klist_item *klist_push_base(klist *l, void *data);
int   klist_push(klist *l, void *data);
klist_item *klist_push_back_base(klist *l, void *data);
int   klist_push_back(klist *l, void *data);
klist_item *klist_insert_base(klist *l, void *data);
int   klist_insert(klist *l, void *data);

void *klist_pop(klist *l);
void *klist_pop_back(klist *l);
int   klist_delete_ex(klist *l, void *key, klist_cmp_fn cmp);
int   klist_delete(klist *l, void *key);
void *klist_remove_get(klist *l, void *key, klist_cmp_fn cmp);
/* Deletes every item for which cmp matches, in list order and in one walk, as repeated
 * klist_delete_ex calls would but without starting over after each; deleted (when not NULL)
 * is called with arg after each item is destroyed.  The number deleted. */
int   klist_delete_all_ex(klist *l, void *key, klist_cmp_fn cmp, void (*deleted)(void *arg), void *arg);

klist_item *klist_search_ex_base(klist *l, void *key, klist_cmp_fn cmp);
void *klist_search_ex(klist *l, void *key, klist_cmp_fn cmp);
void *klist_search(klist *l, void *key);

void *klist_first(klist *l);
void *klist_last(klist *l);
void *klist_next(klist *l, void *data);
int   klist_do(klist *l, void *arg, klist_do_fn fn);   /* the walk must not change the list */

int   klist_item_init(klist_item *item);
int   klist_item_destroy(klist_item *item);
