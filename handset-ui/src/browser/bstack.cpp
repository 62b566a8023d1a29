/*
 * bstack - the page history ring.  Slots form a circular doubly linked list in the order they
 * were made; names and data are cut to their buffers.
 */
#include "browser/bstack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/browser.h"

// Every slot is allocated when the ring is created, and later calls only move cur and count over
// the slots or overwrite their text. Push and pop first look a name up from head, and a hit cuts
// the history at that position; only a miss works from the neighbour of cur. This depends on cur
// being count - 1 steps after head, or head itself when count is 0, so the two fields must change
// together.
static void put_text(char *dst, size_t size, const char *src);
static bstack_node *find_entry(bstack *s, const char *name, int *pos);

bstack *bstack_create(int capacity, int size)
{
    if (capacity < 1 || size < 1)
        return nullptr;
    bstack *s = static_cast<bstack *>(calloc(1, sizeof *s));
    if (!s)
        return nullptr;
    s->capacity = capacity;
    s->size = size;
    bstack_node *last = nullptr;
    for (int i = 0; i < capacity; i++) {
        bstack_node *n = static_cast<bstack_node *>(calloc(1, sizeof *n));
        char *data = n ? static_cast<char *>(calloc(1, (size_t)size)) : nullptr;
        if (!data) {
            free(n);
            if (last) {                 /* close the ring so bstack_free can walk it */
                last->next = s->head;
                s->head->prev = last;
            }
            bstack_free(s);
            return nullptr;
        }
        n->data = data;
        if (!s->head) {
            s->head = n;
        } else {
            last->next = n;
            n->prev = last;
        }
        last = n;
    }
    last->next = s->head;
    s->head->prev = last;
    s->cur = s->head;
    return s;
}

void bstack_free(bstack *s)
{
    if (!s)
        return;
    bstack_node *n = s->head;
    for (int i = 0; n && i < s->capacity; i++) {
        bstack_node *next = n->next;
        free(n->data);
        free(n);
        n = next;
        // After a failed creation the ring has fewer slots than capacity, so coming back to head
        // has to end the walk before a freed slot is read.
        if (n == s->head)
            break;
    }
    free(s);
}

static void put_text(char *dst, size_t size, const char *src)
{
    // Clearing the whole buffer first leaves no tail of a longer earlier text behind the new one.
    memset(dst, 0, size);
    snprintf(dst, size, "%s", src ? src : "");
}

/* The first entry named name, from head; its position (1 at head) in *pos.  NULL when none. */
static bstack_node *find_entry(bstack *s, const char *name, int *pos)
{
    bstack_node *n = s->head;
    for (int i = 1; i <= s->count; i++, n = n->next) {
        if (strcmp(n->name, name ? name : "") == 0) {
            *pos = i;
            return n;
        }
    }
    return nullptr;
}

int bstack_push_data(bstack *s, const char *name, const char *data)
{
    if (s->count >= s->capacity)
        return -1;
    int pos;
    if (bstack_node *n = find_entry(s, name, &pos)) {
        // The position becomes the new count, which drops the later entries: with A, B, C
        // recorded, pushing B gives pos 2, so count is 2 and cur is B, and the next new name
        // overwrites C's slot.
        s->count = pos;
        s->cur = n;
        put_text(n->data, (size_t)s->size, data);
        return 0;
    }
    // In an empty ring cur is already head, the slot to fill; advancing there would leave head
    // outside the entries in use.
    if (s->count > 0)
        s->cur = s->cur->next;
    put_text(s->cur->name, sizeof s->cur->name, name);
    put_text(s->cur->data, (size_t)s->size, data);
    s->count++;
    return 0;
}

int bstack_set_data(bstack *s, const char *name, const char *data)
{
    int pos;
    if (bstack_node *n = find_entry(s, name, &pos))
        put_text(n->data, (size_t)s->size, data);
    return 0;
}

const char *bstack_pop_data(bstack *s, const char *name)
{
    if (s->count < 2) {
        s->count = 0;
        s->cur = s->head;
        return nullptr;
    }
    int pos;
    if (bstack_node *n = find_entry(s, name, &pos)) {
        s->cur = n;
        s->count = pos;
        return n->data;
    }
    // With at least two entries, cur->prev is a slot in use. An empty name skips this test and
    // takes the plain one-step return below.
    if (name && *name && strcmp(s->cur->prev->name, name) != 0)
        return nullptr;
    s->cur = s->cur->prev;
    s->count--;
    return s->cur->data;
}

const char *bstack_current_name(const bstack *s)
{
    return s->cur->name;
}

void bstack_clear(bstack *s)
{
    s->cur = s->head;
    s->count = 0;
}

void print_bstack(browser *b)
{
    bstack *s = b->bstack;
    fprintf(stderr, "\tRING\n");
    bstack_node *n = s->head;
    for (int i = 0; i < s->count; i++, n = n->next)
        fprintf(stderr, "--------------%d--------------\n%s\n", i, n->data);
}
