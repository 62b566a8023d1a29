/*
 * ksip_fsm - the engine that runs one event through a transition list.
 * Lists hold at most a dozen rows, so a linear search from the head is the whole lookup;
 * the head-first order is what lets a machine list a more specific row first.
 */
#include "sipstack/ksip_fsm.h"

#include <cstdlib>

int fsm_add_transition(ksip_list *fsm, int state, int type, fsm_handler handler)
{
    if (!fsm)
        return -1;
    auto *row = static_cast<fsm_transition *>(malloc(sizeof(fsm_transition)));
    if (!row)
        return -1;
    row->state = state;
    row->type = type;
    row->handler = handler;
    int before = ksip_list_size(fsm);
    if (ksip_list_add(fsm, row, -1) == before) {
        free(row);
        return -1;
    }
    return 0;
}

int fsm_machine_load(const fsm_machine *m)
{
    if (*m->list)
        return 0;
    auto *fsm = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!fsm)
        return -1;
    ksip_list_init(fsm);
    for (size_t i = 0; i < m->count; i++) {
        const fsm_transition &row = m->rows[i];
        if (fsm_add_transition(fsm, row.state, row.type, row.handler) < 0) {
            fsm_free_transitions(fsm);
            return -1;
        }
    }
    *m->list = fsm;
    return 0;
}

void fsm_machine_unload(const fsm_machine *m)
{
    fsm_free_transitions(*m->list);
    *m->list = nullptr;
}

void fsm_free_transitions(ksip_list *fsm)
{
    if (!fsm)
        return;
    ksip_list_special_free(fsm, free);
}

int fsm_callmethod(int type, int state, ksip_list *fsm, ksip_event *ev, ksip_transaction *tr)
{
    if (!fsm)
        return -1;
    KSIP_LIST_FOREACH(it, fsm) {
        auto *row = static_cast<fsm_transition *>(ksip_list_iterator_get(&it));
        if (row->state == state && row->type == type) {
            row->handler(tr, ev);
            return 0;
        }
    }
    return -1;
}
