/*
 * state - the state-table engine, the choice of the active line set and the UI names of the
 * line states.
 * The engine itself is not built yet: every event is refused and leaves the state as it is.
 */
#include "phone/machine/state.h"

#include "runtime/klog.h"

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

const state_handle *line_state_handle = &default_line_state_handle;

void line_state_handle_select(int omode)
{
    static const state_handle *const modes[] = {
        &mode1_line_state_handle, &mode2_line_state_handle, &mode3_line_state_handle,
        &mode4_line_state_handle, &mode5_line_state_handle,
    };
    line_state_handle = omode >= 1 && omode <= 5 ? modes[omode - 1] : &default_line_state_handle;
}

int state_proc_event(const state_handle *handle, int event, int32_t *state, void *object)
{
    (void)handle, (void)object;
    KLOG("state_proc_event: not built yet, event %d in state %d ignored", event, state ? *state : -1);
    return -1;
}
