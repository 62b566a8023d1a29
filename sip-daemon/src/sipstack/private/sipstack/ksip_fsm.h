/*
 * ksip_fsm - the state-machine engine: a transition list is an ksip_list of rows
 * {state, event type, handler}, and an event runs the first row whose state and type are
 * those of the transaction and the event.  Rows are searched from the head, so a list
 * built in table order gives the table's precedence.
 * A row names no next state: its handler sets the transaction's state itself, which is the
 * opposite of the line engine (state.h), where a handler only accepts and the
 * engine stores the row's next state.
 */
#pragma once

#include <cstddef>

#include "sipparser/ksip_list.h"

struct ksip_transaction;
struct ksip_event;

using fsm_handler = void (*)(ksip_transaction *tr, ksip_event *ev);

struct fsm_transition {
    int         state;     /* transaction state the row applies in */
    int         type;      /* event type it takes */
    fsm_handler handler;   /* takes the event's message (stores or releases it) */
};

/* One machine: its table of rows and the process-wide list built from it by the first
 * ksip_init.  The list is what the engine searches; tests may add rows to it. */
struct fsm_machine {
    const fsm_transition *rows;
    size_t                count;
    ksip_list           **list;      /* the machine's list; NULL while not loaded */
};

/* Builds *m->list from the rows, in table order; 0 at once when it is built already.
 * -1 out of memory, with nothing kept. */
int  fsm_machine_load(const fsm_machine *m);
/* Frees the list and its rows; the machine can be loaded again. */
void fsm_machine_unload(const fsm_machine *m);

/* Appends a row (a heap record) to a transition list; 0, or -1 out of memory. */
int  fsm_add_transition(ksip_list *fsm, int state, int type, fsm_handler handler);

/* Frees every row and the list record; nothing for NULL. */
void fsm_free_transitions(ksip_list *fsm);

/* Calls the handler of the first row with that state and type: 0; -1 when there is none. */
int  fsm_callmethod(int type, int state, ksip_list *fsm, ksip_event *ev, ksip_transaction *tr);
