/*
 * bstack - the page browser's history: a fixed ring of slots made once, each a page name (the
 * request path without its query) and a data text, either a request text to fetch the page
 * again ("URL:GET:...") or the page's whole XML text when it was small enough.
 * The entries in use are head and the count - 1 slots after it; cur is the newest.  Pushing a
 * name already recorded steps back to it (dropping what came after); popping steps back.
 *
 * What a caller can get wrong: clearing only resets count and cur; the names and data stay in
 * the slots, so bstack_current_name after bstack_clear is the name last stored in head.
 */
#pragma once

#include <cstddef>

constexpr size_t BSTACK_NAME = 128;     /* a name: 127 characters and a NUL */

struct bstack_node {
    bstack_node *prev;
    char         name[BSTACK_NAME];
    char        *data;                  /* owned, size bytes */
    bstack_node *next;
};

struct bstack {
    int          count;                 /* entries in use, from head; 0 = empty */
    int          capacity;              /* slots */
    int          size;                  /* bytes of data per slot */
    bstack_node *head;                  /* the oldest entry */
    bstack_node *cur;                   /* the newest entry; head when empty */
};

/* A new empty ring of capacity slots with size bytes of data each, all zeroed; NULL when
 * memory runs out (nothing is left allocated) or for a capacity or size below 1. */
bstack *bstack_create(int capacity, int size);

/* Records a page: a name already among the entries becomes cur with the new data (the entries
 * after it are dropped), any other goes after cur.  0, or -1 when the ring is full. */
int bstack_push_data(bstack *s, const char *name, const char *data);

/* The first entry named name gets data; none named so: nothing changes.  0. */
int bstack_set_data(bstack *s, const char *name, const char *data);

/* Steps back: to the entry named name, or with an empty name to the entry before cur.  Its
 * data, or NULL: with fewer than two entries (the ring is then emptied), or when name is not
 * empty and neither among the entries nor the one before cur (nothing changes). */
const char *bstack_pop_data(bstack *s, const char *name);

/* The name in cur. */
const char *bstack_current_name(const bstack *s);

/* Empties the ring (names and data stay in the slots). */
void bstack_clear(bstack *s);

/* Frees every slot with its data and the ring.  NULL is harmless. */
void bstack_free(bstack *s);
