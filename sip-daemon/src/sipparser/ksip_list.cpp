/*
 * ksip_list - the SIP stack's singly linked list.
 * Walks always count against nb_elt and never trust the last node's next link, so a list whose
 * tail link was never cleared is still safe.  Nodes and heap list records come from ksip_mem:
 * the nodes of a parsed message's lists live in its arena.
 */
#include "sipparser/ksip_list.h"

#include "sipparser/ksip_mem.h"

int ksip_list_init(ksip_list *li)
{
    li->nb_elt = 0;
    li->node = nullptr;
    return 0;
}

int ksip_list_size(const ksip_list *li)
{
    return li ? li->nb_elt : -1;
}

int ksip_list_eol(const ksip_list *li, int pos)
{
    if (!li)
        return -1;
    return pos < li->nb_elt ? 0 : 1;
}

/* Fails only when a node cannot be allocated; the list is then unchanged and the old count is
 * returned, which no caller can tell from success (none checks). */
int ksip_list_add(ksip_list *li, void *element, int pos)
{
    if (pos == -1 || pos >= li->nb_elt)
        pos = li->nb_elt;
    if (pos < -1)
        pos = 0;
    auto *n = static_cast<ksip_list_node *>(ksip_mem_malloc(sizeof(ksip_list_node)));
    if (!n)
        return li->nb_elt;
    n->element = element;
    n->next = nullptr;
    if (li->nb_elt == 0) {
        li->node = n;
    } else if (pos == 0) {
        n->next = li->node;
        li->node = n;
    } else {
        ksip_list_node *prev = li->node;
        for (int i = 0; i < pos - 1; i++)
            prev = prev->next;
        if (pos < li->nb_elt)   /* the walked node's next is only valid when it is not last */
            n->next = prev->next;
        prev->next = n;
    }
    return ++li->nb_elt;
}

void *ksip_list_get(const ksip_list *li, int pos)
{
    if (pos < 0 || pos >= li->nb_elt)
        return nullptr;
    ksip_list_node *n = li->node;
    for (int i = 0; i < pos; i++)
        n = n->next;
    return n->element;
}

int ksip_list_remove(ksip_list *li, int pos)
{
    if (pos < 0 || pos >= li->nb_elt)
        return -1;
    ksip_list_node *gone;
    if (pos == 0) {
        gone = li->node;
        li->node = gone->next;
    } else {
        ksip_list_node *prev = li->node;
        for (int i = 0; i < pos - 1; i++)
            prev = prev->next;
        gone = prev->next;
        prev->next = gone->next;
    }
    ksip_mem_free(gone);
    return --li->nb_elt;
}

void ksip_list_iterator_remove(ksip_list_iterator *it)
{
    ksip_list_node *gone = *it->link;
    /* The removed node's next link is valid only when it is not the last one. */
    *it->link = it->pos + 1 < it->li->nb_elt ? gone->next : nullptr;
    ksip_mem_free(gone);
    it->li->nb_elt--;
}

/* Each element leaves the list before it is freed, so the list is whole at every call. */
void ksip_list_special_free(ksip_list *li, void (*free_func)(void *))
{
    if (!li)
        return;
    while (li->nb_elt > 0) {
        ksip_list_node *first = li->node;
        void *element = first->element;
        if (--li->nb_elt > 0)
            li->node = first->next;
        ksip_mem_free(first);
        if (free_func)
            free_func(element);
    }
    ksip_mem_free(li);
}

static void free_text(void *p)
{
    ksip_mem_free(p);
}

void ksip_list_ofchar_free(ksip_list *li)
{
    ksip_list_special_free(li, free_text);
}
