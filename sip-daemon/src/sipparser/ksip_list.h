/*
 * ksip_list - the SIP stack's one list: every repeated header value, parameter and SDP line.
 * The list owns its nodes, never its elements: removing hands nothing back and frees nothing
 * but the node.  Only ksip_list_special_free and ksip_list_ofchar_free dispose of elements, and
 * they free the list record too, so use them on heap lists only.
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
