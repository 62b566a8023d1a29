/*
 * state - the state-table engine, the active line set and the UI names of the
 * line states.
 * The engine keeps nothing of its own between calls, so handlers may raise further events
 * through it, on their own object or on others.  What it guarantees a handler: the state field
 * still holds the old state while the handler runs, and the row's next state is stored only
 * after the handler accepted, so on the same object the outer row's next state wins over one
 * that a nested event stored meanwhile.
 */
#include "agent/state.h"

const state_handle *line_state_handle = nullptr;

const line_state_name line_state_cmd_array[] = {
    { LS_START_IN_PROGRESS, "START-IN-PROGRESS" },
    { LS_REGISTRY_FAILED,   "REGISTRY-FAIL" },
    { LS_IDLE,              "IDLE" },
    { LS_IDLE_ERROR,        "IDLE-ERROR" },
    { LS_DIAL,              "DIAL" },
    { LS_DIAL_ERROR,        "DIAL-ERROR" },
    { LS_DIALING,           "DIALING" },
    { LS_REMOTE_BUSY,       "REMOTE-BUSY" },
    { LS_REMOTE_RINGING,    "REMOTE-RINGING" },
    { LS_REMOTE_IN_PROG,    "REMOTE-IN-PROG" },
    { LS_CONNECTED,         "CONNECTED" },
    { LS_CALL_END,          "CALL-END" },
    { LS_RINGING,           "RINGING" },
    { LS_RETRIEVING,        "RETRIEVING" },
    { LS_HOLDING,           "HOLDING" },
    { LS_HELD,              "HELD" },
    { LS_CT_DIAL,           "CT-DIAL" },
    { LS_CT_WAITING,        "CT-WAITING" },
    { LS_CONF_WAITING,      "CONF-WAITING" },
    { LS_LOCAL_RINGING,     "CT-FAILED" },
    { LS_LOCAL_CONF,        "LOCAL-CONF" },
    { LS_LOGOUT,            "LOGOUT" },
    { -1,                   nullptr },
};

const char *line_state_name_of(int32_t state)
{
    for (const line_state_name *n = line_state_cmd_array; n->state != -1; n++)
        if (n->state == state)
            return n->name;
    return "UNKNOWN";
}

/* A later entry row for the same state is searched too when an earlier one has no row for
 * the event: the tables never list a state twice, but the walk does not rely on it. */
const state_op *state_find_op(const state_handle *handle, int32_t state, int event)
{
    if (!handle || !handle->entries)
        return nullptr;
    for (const state_entry *e = handle->entries; e->ops; e++) {
        if (e->state != state)
            continue;
        for (const state_op *op = e->ops; op->handler; op++)
            if (op->event == event)
                return op;
    }
    return nullptr;
}

/* An event that the current state does not list is dropped without a trace: most UI texts
 * and network events mean nothing in most states. */
int state_proc_event(const state_handle *handle, int event, int32_t *state, void *object)
{
    if (!state)
        return -1;
    const state_op *op = state_find_op(handle, *state, event);
    if (!op)
        return -1;
    if (op->handler(object) != 0)
        return -1;
    *state = op->next_state;
    if (handle->notify)
        handle->notify(object);
    return 0;
}
