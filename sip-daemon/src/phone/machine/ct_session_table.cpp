/*
 * ct_session_table - the call-transfer session machine as data.  A session we started by
 * sending a REFER begins in CTS_WAITING_REFER_RESPONSE, one we run because a REFER arrived in
 * CTS_CONNECTING; every way out leads to CTS_ENDED, which has no rows: the session then only
 * waits for its release timer.  The set has no notify: the UI hears of a transfer through the
 * line events the handlers raise.
 */
#include "phone/calls/ct_handlers.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"

static const state_op ct_connecting_state_op_array[] = {
    { CTE_REMOTE_RINGING,  on_ct_connecting_remote_ringing,  CTS_REMOTE_RINGING },
    { CTE_REMOTE_BUSY,     on_ct_connecting_remote_busy,     CTS_ENDED },
    { CTE_REMOTE_ANSWER,   on_ct_connecting_remote_answer,   CTS_ENDED },
    { CTE_FIRST_CALL_END,  on_ct_connecting_first_call_end,  CTS_ENDED },
    { 0, nullptr, 0 },
};

static const state_op ct_remote_ringing_state_op_array[] = {
    { CTE_REMOTE_ANSWER,   on_ct_remote_ringing_remote_answer,   CTS_ENDED },
    { CTE_FIRST_CALL_END,  on_ct_remote_ringing_first_call_end,  CTS_ENDED },
    { 0, nullptr, 0 },
};

/* The NOTIFY with the outcome may overtake the REFER's own answer. */
static const state_op ct_waiting_refer_response_op_array[] = {
    { CTE_REFER_SUCCESS,   on_ct_waiting_refer_response_success,         CTS_WAITING_NOTIFY },
    { CTE_REFER_FAILED,    on_ct_waiting_refer_response_failed,          CTS_ENDED },
    { CTE_NOTIFY_SUCCESS,  on_ct_waiting_refer_response_notify_success,  CTS_ENDED },
    { CTE_NOTIFY_FAILED,   on_ct_waiting_refer_response_notify_failed,   CTS_ENDED },
    { 0, nullptr, 0 },
};

static const state_op ct_waiting_notify_op_array[] = {
    { CTE_NOTIFY_SUCCESS,  on_ct_waiting_notify_success,          CTS_ENDED },
    { CTE_NOTIFY_FAILED,   on_ct_waiting_notify_failed,           CTS_ENDED },
    { CTE_FIRST_CALL_END,  on_ct_waiting_notify_first_call_end,   CTS_ENDED },
    { CTE_SECOND_CALL_END, on_ct_waiting_notify_second_call_end,  CTS_WAITING_NOTIFY },
    { CTE_REMOTE_BUSY,     on_ct_waiting_notify_remote_busy,      CTS_ENDED },
    { 0, nullptr, 0 },
};

static const state_entry ct_session_state_entry[] = {
    { CTS_CONNECTING,             ct_connecting_state_op_array },
    { CTS_REMOTE_RINGING,         ct_remote_ringing_state_op_array },
    { CTS_WAITING_REFER_RESPONSE, ct_waiting_refer_response_op_array },
    { CTS_WAITING_NOTIFY,         ct_waiting_notify_op_array },
    { -1, nullptr },
};

const state_handle ct_session_state_handle = { ct_session_state_entry, nullptr };
