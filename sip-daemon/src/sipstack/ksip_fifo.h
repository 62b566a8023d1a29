/*
 * ksip_fifo - the event queue of one transaction.
 * It holds at most KSIP_FIFO_MAX events and refuses more; a refused event is still the
 * caller's, so whoever adds must release what the queue would not take.  The queue never
 * owns its events: freeing it leaves queued events alone (the transaction frees them first).
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_event;

constexpr int KSIP_FIFO_MAX = 1000;   /* a peer flooding one transaction cannot grow it further */

/* Values of fill_state. */
constexpr int KSIP_FIFO_HOLDING = 0;   /* one to KSIP_FIFO_MAX - 1 events */
constexpr int KSIP_FIFO_FULL    = 1;   /* KSIP_FIFO_MAX events: appends are refused */
constexpr int KSIP_FIFO_EMPTY   = 2;

struct ksip_fifo {
    ksip_list *items;        /* ksip_event, oldest first; the list record is the queue's */
    int        fill_state;   /* KSIP_FIFO_EMPTY / _HOLDING / _FULL */
};

/* Allocates the list of a queue record that the caller provides; 0, or -1 out of memory. */
int ksip_fifo_init(ksip_fifo *ff);

/* Append (add) or put at the head (insert): 0, or -1 when the queue is full or an argument
 * is NULL; the event is then not queued and stays the caller's. */
int ksip_fifo_add(ksip_fifo *ff, ksip_event *ev);
int ksip_fifo_insert(ksip_fifo *ff, ksip_event *ev);

int ksip_fifo_size(const ksip_fifo *ff);   /* queued events; 0 for NULL */

/* The oldest event, taken out of the queue, or NULL at once when the queue is empty. */
ksip_event *ksip_fifo_tryget(ksip_fifo *ff);

/* Frees the list and the queue record (made with malloc); queued events are not freed.
 * Nothing for NULL. */
void ksip_fifo_free(ksip_fifo *ff);
