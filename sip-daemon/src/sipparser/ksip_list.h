/*
 * ksip_list - the SIP stack's one list: every repeated header value, parameter and SDP line.
 * The list owns its nodes, never its elements: removing hands nothing back and frees nothing
 * but the node.  Only ksip_list_special_free and ksip_list_ofchar_free dispose of elements, and
 * they free the list record too, so use them on heap lists only.
 * Walk a list with an iterator, never with ksip_list_get per position: each get starts again
 * from the head, so an index walk costs the square of the list's length.  The iterator may
 * remove the element it stands on; while a walk is on, the list must not change otherwise,
 * except by appending (the walk then reaches the new elements too).
 */
#pragma once

struct ksip_list_node {
    ksip_list_node *next;
    void           *element;   /* the caller's; never freed by the node operations */
};

struct ksip_list {
    int             nb_elt;    /* element count */
    ksip_list_node *node;      /* first node; meaningful only while nb_elt > 0 */
};

int   ksip_list_init(ksip_list *li);
int   ksip_list_size(const ksip_list *li);            /* -1 for NULL */
int   ksip_list_eol(const ksip_list *li, int pos);    /* 1 at/after the end, 0 inside, -1 NULL */
int   ksip_list_add(ksip_list *li, void *element, int pos);   /* new count; -1 appends */
void *ksip_list_get(const ksip_list *li, int pos);    /* NULL outside 0..count-1 */
int   ksip_list_remove(ksip_list *li, int pos);       /* new count, or -1 outside the list */
void  ksip_list_special_free(ksip_list *li, void (*free_func)(void *));
void  ksip_list_ofchar_free(ksip_list *li);

/* A position in a walk: the link that holds the current node (the list's own first-node link
 * or the previous node's next link), so the current node can be unlinked in place. */
struct ksip_list_iterator {
    ksip_list       *li;       /* NULL: an empty walk */
    ksip_list_node **link;     /* holds the current node while pos < nb_elt */
    int              pos;      /* position of the current element */
};

/* An iterator on the first element; the walk is empty for a NULL or empty list. */
inline ksip_list_iterator ksip_list_iterator_begin(const ksip_list *li)
{
    auto *l = const_cast<ksip_list *>(li);   /* removing is for walks over lists one may change */
    return { l, l ? &l->node : nullptr, 0 };
}

/* 1 while the iterator stands on an element, 0 past the end. */
inline int ksip_list_iterator_ok(const ksip_list_iterator *it)
{
    return it->li && it->pos < it->li->nb_elt;
}

/* The current element (the iterator must be ok). */
inline void *ksip_list_iterator_get(const ksip_list_iterator *it)
{
    return (*it->link)->element;
}

/* Steps to the next element.  The last node's next link is never read. */
inline void ksip_list_iterator_next(ksip_list_iterator *it)
{
    if (++it->pos < it->li->nb_elt)
        it->link = &(*it->link)->next;
}

/* Unlinks and frees the current node (not its element); the iterator then stands on the
 * element that followed, so do not also step. */
void ksip_list_iterator_remove(ksip_list_iterator *it);

/* for (each element of li) with the iterator `it`; a loop that removes steps by hand. */
#define KSIP_LIST_FOREACH(it, li) \
    for (ksip_list_iterator it = ksip_list_iterator_begin(li); ksip_list_iterator_ok(&it); \
         ksip_list_iterator_next(&it))

/* Appends a copy of every element of `from` to the end of `to`, in order (the lists must be
 * two).  0, or -1 when a copy or its node cannot be made: the copies appended before stay,
 * the one that found no node is released. */
template <class T>
int ksip_list_append_clones(ksip_list *to, const ksip_list *from, int (*clone)(const T *, T **),
                            void (*release)(T *))
{
    KSIP_LIST_FOREACH(it, from) {
        T *copy;
        if (clone(static_cast<const T *>(ksip_list_iterator_get(&it)), &copy) < 0)
            return -1;
        int before = ksip_list_size(to);
        if (ksip_list_add(to, copy, -1) <= before) {
            release(copy);
            return -1;
        }
    }
    return 0;
}
