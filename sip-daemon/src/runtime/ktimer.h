/*
 * ktimer - voxua's millisecond timers.
 * Armed timers sit in one list sorted by deadline; timers due at the same moment fire in the
 * order they were armed.  The main loop asks ktimer_get_timeout how long it may sleep, polls,
 * then calls ktimer_run.  A timer is named by its callback and argument: arming the same pair
 * twice gives two timers, so a caller that wants one calls ktimer_reset first.
 * Deadlines follow the monotonic clock of ptime, so setting the system time moves none of them.
 */
#pragma once

#include <sys/time.h>

#include "runtime/klist.h"
#include "runtime/obj.h"

typedef int (*ktimer_fn)(void *arg);   /* returns 1 to run again after the interval */

struct ktimer {
    obj_header hdr;                    /* "ktimer"; marked heap already by init, never freed */
    klist      timers;                 /* armed ktimer_item records, earliest deadline first */
};

struct ktimer_item {
    obj_header     hdr;                /* "ktimer_item", parent the ktimer */
    struct timeval deadline;           /* due when the clock has passed it */
    int            interval;           /* ms given to ktimer_set; the period when re-armed */
    ktimer_fn      callback;
    void          *arg;                /* with callback, names the timer */
};

/* Fills a timer list in place; 0, or -1 for NULL. */
int ktimer_init(ktimer *t, void *parent);
/* A new timer list, or NULL when out of memory.  ktimer_destroy never frees it. */
ktimer *ktimer_create(void *parent);
/* Destroys every armed timer; the record itself stays.  -1 for NULL, else 0. */
int ktimer_destroy(void *t);

int ktimer_item_init(ktimer_item *item, void *parent);
ktimer_item *ktimer_item_create(void *parent);
int ktimer_item_destroy(void *item);

/* Arms a new timer due ms milliseconds from now; 0, or -1 when it cannot be inserted. */
int ktimer_set(ktimer *t, int ms, ktimer_fn callback, void *arg);
/* Removes the earliest-due timer with this callback and argument, if any; always 0. */
int ktimer_reset(ktimer *t, ktimer_fn callback, void *arg);
/* Removes every timer armed with this argument, whatever its callback: what a record's
 * destroy calls, so that no timer of any level calls back into it; always 0. */
int ktimer_reset_all(ktimer *t, void *arg);
/* Milliseconds until the earliest deadline (0 when already due), or -1 with nothing armed. */
int ktimer_get_timeout(ktimer *t);
/* Fires every timer whose deadline the clock has passed; 0. */
int ktimer_run(ktimer *t);

/* Deadline order: 1 when a is due after b, -1 before, 0 when equal or either is NULL. */
int ktimer_item_cmp(void *a, void *b);
/* 0 when both name the same callback and argument (or either is NULL), else 1. */
int ktimer_item_op_cmp(void *a, void *b);
/* Carries whole seconds out of tv_usec; 0. */
int correct_timeval(struct timeval *tv);
