/*
 * line_tables - the six line table sets as one state x mode matrix.  The default column is an
 * op array per state; a mode's cell is the same array, no rows at all, or the rows in which
 * the mode differs from the default array of that state: a row for an event replaces the
 * default row for it or is added, and NO_ROW(event) leaves the default row out.  The six
 * entry tables, and the op arrays of the cells that differ, are derived from the matrix when
 * the daemon starts, before main; a cell that is the same shares the default array.
 * No op array lists an event twice, so the order of its rows never changes what the engine
 * picks.  A derived array keeps the default rows in their order, with the mode's rows in the
 * places of those they replace and the added ones at the end.
 *
 * Every state a row of a set leads into has rows in that same set.  Where a mode leaves a
 * state out that one of its rows still reaches (HW-FAIL in every mode, LOGOUT in mode 1,
 * HELD-ON-REMOTE-RINGING in modes 1 to 4), the set keeps the default rows of that state:
 * without them the line would stay in it until the daemon restarts, and in
 * HELD-ON-REMOTE-RINGING the user could not even hang up.
 * The one exception is REGISTRY-FAIL behind IDLE and IDLE-ERROR: its event is raised only in
 * mode 2, whose set has the state.
 *
 * The CONNECTED cells of modes 2 to 5 also keep the default row for LNE_REINVITE_FAIL.  When
 * the call's own re-INVITE fails (a resume the peer refuses, say) the signalling destroys the
 * call after the event whether a row took it or not; without the row the line would stay in
 * CONNECTED with no call, where every row, hang-up included, refuses for want of one.
 *
 * Sections: the default column; the cells of modes 1 to 5; the matrix; deriving the sets.
 */
#include <cstddef>

#include "phone/machine/line_handlers.h"
#include "phone/machine/line_tables.h"
#include "phone/ui/ui_link.h"

#define END_OPS { 0, nullptr, 0 }

/* A mode's row that leaves the default row for the event out; it never reaches a set. */
static int no_row(void *) { return -1; }
#define NO_ROW(event) { event, no_row, 0 }

/* ================================================================ the default column */

static const state_op idle_state_op_array[] = {
    { LUE_HOOK_ON,       on_idle_lue_hook_on,       LS_DIAL },
    { LNE_DISCONNECT,    on_idle_lne_disconnect,    LS_IDLE_ERROR },
    { LNE_CALL_IN,       on_idle_lne_call_in,       LS_RINGING },
    { LNE_REFRESH,       on_idle_lne_refresh,       LS_IDLE },
    { LNE_LOCAL_RING,    on_idle_lne_local_ring,    LS_LOCAL_RINGING },
    { LNE_CONNECT,       on_idle_lne_connect,       LS_IDLE },
    { LUE_LOGOUT,        on_idle_lue_logout,        LS_LOGOUT },
    { LNE_RETRIEVE,      on_idle_lne_retrieve,      LS_RETRIEVING },
    { LUE_RETRIEVE,      on_idle_lue_retrieve,      LS_CONNECTED },
    { LNE_REGISTRY_FAIL, on_registry_fail,          LS_REGISTRY_FAILED },
    { LUE_HW_FAIL,       on_hw_fail,                LS_HW_FAIL },
    END_OPS,
};

static const state_op idle_error_state_op_array[] = {
    { LUE_HOOK_ON,       on_idle_error_lue_hook_on,  LS_DIAL_ERROR },
    { LNE_CONNECT,       on_idle_error_lne_connect,  LS_IDLE },
    { LNE_CALL_IN,       on_idle_lne_call_in,        LS_RINGING },
    { LNE_AUTH,          on_idle_error_lne_auth,     LS_IDLE_ERROR },
    { LNE_REAUTH,        on_idle_error_lne_reauth,   LS_IDLE_ERROR },
    { LNE_ERRID,         on_idle_error_lne_errid,    LS_IDLE_ERROR },
    { LNE_REGISTRY_FAIL, on_registry_fail,           LS_REGISTRY_FAILED },
    { LUE_HW_FAIL,       on_hw_fail,                 LS_HW_FAIL },
    END_OPS,
};

/* Only "HW" with another character than "F" brings the line back. */
static const state_op hw_fail_state_op_array[] = {
    { LUE_HOOK_ON,       on_idle_error_lue_hook_on,  LS_DIAL_ERROR },
    { LUE_HW_OK,         on_hw_fail,                 LS_IDLE },
    END_OPS,
};

static const state_op logout_state_op_array[] = {
    { LUE_LOGIN,         on_logout_lue_login,        LS_IDLE_ERROR },
    END_OPS,
};

static const state_op dial_state_op_array[] = {
    { LUE_HOOK_OFF,      on_dial_lue_hook_off,       LS_IDLE },
    { LUE_INPUT,         on_dial_lue_input,          LS_DIALING },
    { LNE_DISCONNECT,    on_dial_lne_disconnect,     LS_DIAL_ERROR },
    { LUE_HOLD,          on_dial_lue_hold,           LS_CONNECTED },
    { LUE_HOOK_FLASH,    on_dial_lue_hook_flash,     LS_CONNECTED },
    { LUE_RETRIEVE,      on_dial_lue_hook_flash,     LS_CONNECTED },
    { LUE_TRANSFER,      on_dial_lue_transfer,       LS_CT_DIAL },
    { LNE_REFRESH,       on_dial_lne_refresh,        LS_DIAL },
    { LNE_RETRIEVE,      on_dial_lne_retrieve,       LS_CONNECTED },
    { LNE_CALL_IN,       on_dial_lne_call_in,        LS_RINGING },
    END_OPS,
};

static const state_op dial_error_state_op_array[] = {
    { LUE_INPUT,         on_dial_lue_input,            LS_DIALING },
    { LUE_HOOK_OFF,      on_dial_error_lue_hook_off,   LS_IDLE_ERROR },
    { LNE_CONNECT,       on_dial_error_lne_connect,    LS_DIAL },
    END_OPS,
};

static const state_op dialing_state_op_array[] = {
    { LUE_HOOK_OFF,       on_dialing_lue_hook_off,        LS_IDLE },
    { LNE_TIMEOUT,        on_dialing_lne_timeout,         LS_CALL_END },
    { LNE_REMOTE_BUSY,    on_dialing_lne_remote_busy,     LS_REMOTE_BUSY },
    { LNE_REMOTE_RINGING, on_dialing_lne_remote_ringing,  LS_REMOTE_RINGING },
    { LNE_REMOTE_IN_PROG, on_dialing_lne_remote_in_prog,  LS_REMOTE_IN_PROG },
    { LNE_REMOTE_ANSWER,  on_dialing_lne_remote_answer,   LS_CONNECTED },
    { LNE_HELD,           on_dialing_lne_held,            LS_HELD_ON_DIALING },
    { LUE_HOOK_FLASH,     on_dialing_lue_hook_flash,      LS_DIALING },
    { LUE_TRANSFER,       on_dialing_lue_transfer,        LS_CONNECTED },
    END_OPS,
};

static const state_op remote_busy_state_op_array[] = {
    { LUE_HOOK_OFF,      on_remote_busy_lue_hook_off,       LS_IDLE },
    { LNE_DISCONNECT,    on_remote_busy_lne_disconnect,     LS_DIAL_ERROR },
    { LNE_LOCAL_TIMEOUT, on_remote_busy_lne_local_timeout,  LS_IDLE },
    { LUE_HOOK_FLASH,    on_remote_busy_lue_hook_flash,     LS_REMOTE_BUSY },
    { LUE_TRANSFER,      on_remote_busy_lue_transfer,       LS_CONNECTED },
    { LUE_RETRIEVE,      on_call_end_lue_retrieve,          LS_CONNECTED },
    END_OPS,
};

static const state_op remote_ringing_state_op_array[] = {
    { LUE_HOOK_OFF,       on_remote_ringing_lue_hook_off,        LS_IDLE },
    { LNE_REMOTE_ANSWER,  on_remote_ringing_lne_remote_answer,   LS_CONNECTED },
    { LNE_TIMEOUT,        on_remote_ringing_lne_timeout,         LS_CALL_END },
    { LNE_DROP_TIMEOUT,   on_remote_ringing_lne_timeout,         LS_CALL_END },
    { LNE_REMOTE_BUSY,    on_remote_ringing_lne_remote_busy,     LS_REMOTE_BUSY },
    { LUE_HOOK_FLASH,     on_remote_ringing_lue_hook_flash,      LS_REMOTE_RINGING },
    { LUE_TRANSFER,       on_remote_ringing_lue_transfer,        LS_CONNECTED },
    { LNE_REMOTE_IN_PROG, on_remote_ringing_lne_remote_in_prog,  LS_REMOTE_IN_PROG },
    { LNE_HELD,           on_remote_ringing_lue_held,            LS_HELD_ON_REMOTE_RINGING },
    END_OPS,
};

static const state_op remote_in_prog_state_op_array[] = {
    { LUE_HOOK_OFF,      on_remote_in_prog_lue_hook_off,        LS_IDLE },
    { LNE_REMOTE_ANSWER, on_remote_in_prog_lne_remote_answer,   LS_CONNECTED },
    { LNE_TIMEOUT,       on_remote_in_prog_lne_timeout,         LS_CALL_END },
    { LNE_DROP_TIMEOUT,  on_remote_in_prog_lne_timeout,         LS_CALL_END },
    { LNE_REMOTE_BUSY,   on_remote_in_prog_lne_remote_busy,     LS_REMOTE_BUSY },
    { LUE_HOOK_FLASH,    on_remote_in_prog_lue_hook_flash,      LS_REMOTE_IN_PROG },
    { LUE_INPUT,         on_connected_lue_input,                LS_REMOTE_IN_PROG },
    { LUE_TRANSFER,      on_remote_in_prog_lue_transfer,        LS_CONNECTED },
    /* an answer on hold after early media is ACKed as after a ring, or it would go unACKed */
    { LNE_HELD,          on_remote_ringing_lue_held,            LS_HELD_ON_REMOTE_RINGING },
    END_OPS,
};

/* HELD-ON-DIALING and HELD-ON-REMOTE-RINGING: the answer put the call on hold at once.  The
 * two states have the same rows: one array. */
static const state_op held_on_dialing_state_op_array[] = {
    { LUE_HOOK_OFF,   on_held_lue_hook_off,          LS_IDLE },
    { LNE_RETRIEVE,   on_dialing_lne_remote_answer,  LS_CONNECTED },
    { LNE_CALL_END,   on_held_lne_call_end,          LS_CALL_END },
    END_OPS,
};

static const state_op call_end_state_op_array[] = {
    { LUE_HOOK_OFF,      on_call_end_lue_hook_off,       LS_IDLE },
    { LNE_DISCONNECT,    on_call_end_lne_disconnect,     LS_DIAL_ERROR },
    { LNE_LOCAL_TIMEOUT, on_call_end_lne_local_timeout,  LS_IDLE },
    { LUE_HOOK_FLASH,    on_call_end_lue_hook_flash,     LS_CONNECTED },
    { LUE_RETRIEVE,      on_call_end_lue_retrieve,       LS_CONNECTED },
    { LNE_RETRIEVE,      on_call_end_lne_retrieve,       LS_CONNECTED },
    END_OPS,
};

static const state_op ringing_state_op_array[] = {
    { LUE_HOOK_ON,          on_ringing_lue_hook_on,          LS_CONNECTED },
    { LNE_CALL_END,         on_ringing_lne_call_end,         LS_IDLE },
    { LUE_HOOK_OFF,         on_ringing_lue_hook_off,         LS_IDLE },
    { LUE_DND,              on_ringing_lue_dnd,              LS_IDLE },
    { LNE_LOCAL_TIMEOUT,    on_ringing_noresponse_timeout,   LS_IDLE },
    { LNE_NOANSWER_FORWARD, on_ringing_noanswer_forward,     LS_IDLE },
    END_OPS,
};

static const state_op retrieving_state_op_array[] = {
    { LUE_HOOK_ON,       on_retrieving_lue_hook_on,          LS_CONNECTED },
    { LNE_CALL_END,      on_retrieving_lne_call_end,         LS_IDLE },
    { LUE_HOOK_OFF,      on_retrieving_lue_hook_off,         LS_IDLE },
    { LNE_LOCAL_TIMEOUT, on_retrieving_noresponse_timeout,   LS_IDLE },
    END_OPS,
};

static const state_op connected_state_op_array[] = {
    { LUE_HOOK_OFF,              on_connected_lue_hook_off,               LS_IDLE },
    { LUE_INPUT,                 on_connected_lue_input,                  LS_CONNECTED },
    { LNE_CALL_END,              on_connected_lne_call_end,               LS_CALL_END },
    { LNE_RETRIEVE_FAIL,         on_connected_retrieve_fail,              LS_CALL_END },
    { LUE_HOLD,                  on_connected_lue_hold,                   LS_HOLDING },
    { LUE_HOOK_FLASH,            on_connected_lue_hook_flash,             LS_DIAL },
    { LUE_RETRIEVE,              on_connected_lue_hook_flash,             LS_DIAL },
    { LUE_TRANSFER,              on_connected_lue_transfer,               LS_CT_DIAL },
    { LNE_HELD,                  on_connected_lne_held,                   LS_HELD },
    { LNE_REFRESH,               on_connected_lne_refresh,                LS_CONNECTED },
    { LUE_CONF,                  on_connected_lue_local_conf,             LS_LOCAL_CONF },
    { LNE_LOCAL_TIMEOUT,         on_connected_lne_gen_indication_tone,    LS_CONNECTED },
    { LUE_T38,                   on_connected_lue_t38,                    LS_CONNECTED },
    { LNE_REINVITE_FAIL,         on_connected_retrieve_fail,              LS_CALL_END },
    { LUE_DISPATCH_KEEP_HOLD,    on_connected_dispatching_keep_hold,      LS_CONNECTED },
    { LUE_DISPATCH_KEEP_REJECT,  on_connected_dispatching_keep_reject,    LS_CONNECTED },
    { LUE_DISPATCH_KEEP_WAIT,    on_connected_dispatching_keep_wait,      LS_CONNECTED },
    { LUE_DISPATCH_DROP_ANSWER,  on_connected_dispatching_drop_answer,    LS_CONNECTED },
    { LUE_DISPATCH_HOLD_ANSWER,  on_connected_dispatching_hold_answer,    LS_CONNECTED },
    END_OPS,
};

static const state_op holding_state_op_array[] = {
    { LUE_HOLD,       on_holding_lue_hold,        LS_CONNECTED },
    { LNE_HELD,       on_holding_lne_held,        LS_HELD },
    { LUE_HOOK_OFF,   on_holding_lue_hook_off,    LS_IDLE },
    { LUE_HOOK_FLASH, on_holding_lue_hook_flash,  LS_DIAL },
    { LNE_CALL_END,   on_holding_lne_call_end,    LS_CALL_END },
    { LNE_REFRESH,    on_holding_lne_refresh,     LS_CALL_END },
    { LNE_RETRIEVE,   on_holding_lne_retrieve,    LS_CONNECTED },
    { LUE_INPUT,      on_holding_lue_input,       LS_DIALING },
    END_OPS,
};

static const state_op held_state_op_array[] = {
    { LUE_HOOK_OFF,   on_held_lue_hook_off,    LS_IDLE },
    { LNE_RETRIEVE,   on_held_lne_retrieve,    LS_CONNECTED },
    { LNE_CALL_END,   on_held_lne_call_end,    LS_CALL_END },
    { LUE_HOOK_FLASH, on_held_lue_hook_flash,  LS_HELD },
    END_OPS,
};

static const state_op ct_dial_state_op_array[] = {
    { LUE_HOOK_OFF,   on_ct_dial_lue_hook_off,   LS_IDLE },
    { LUE_INPUT,      on_ct_dial_lue_input,      LS_CT_WAITING },
    { LUE_TRANSFER,   on_ct_dial_lue_transfer,   LS_CONNECTED },
    END_OPS,
};

static const state_op ct_waiting_state_op_array[] = {
    { LUE_HOOK_OFF,      on_ct_waiting_lue_hook_off,        LS_IDLE },
    { LNE_CT_WT_TIMEOUT, on_ct_waiting_lne_ct_wt_timeout,   LS_DIALING },
    END_OPS,
};

/* Hanging up and a pending call's end (the rung-back call's, once its resume could not go)
 * are ways out of the ring-back too: without them a refused "hd" would leave the line here. */
static const state_op local_ringing_state_op_array[] = {
    { LUE_HOOK_ON,    on_local_ringing_lue_hook_on,    LS_CONNECTED },
    { LNE_CALL_END,   on_local_ringing_lne_call_end,   LS_IDLE },
    { LUE_HOOK_OFF,   on_local_ringing_lue_hook_off,   LS_IDLE },
    { LNE_REFRESH,    on_local_ringing_lne_refresh,    LS_IDLE },
    END_OPS,
};

static const state_op local_conf_state_op_array[] = {
    { LUE_HOOK_OFF,   on_local_conf_lue_hook_off,    LS_IDLE },
    { LNE_CALL_END,   on_local_conf_lne_call_end,    LS_CONNECTED },
    { LNE_REFRESH,    on_local_conf_lne_refresh,     LS_CONNECTED },
    END_OPS,
};

/* ================================================================ the cells of modes 1 to 5 */

/* The CONNECTED rows that only the default set has: an unreadable re-INVITE, T.38 and the
 * dispatch console's five choices. */
#define NO_DEFAULT_ONLY_CONNECTED_ROWS                                                         \
    NO_ROW(LNE_RETRIEVE_FAIL), NO_ROW(LUE_T38), NO_ROW(LUE_DISPATCH_KEEP_HOLD),                \
    NO_ROW(LUE_DISPATCH_KEEP_REJECT), NO_ROW(LUE_DISPATCH_KEEP_WAIT),                          \
    NO_ROW(LUE_DISPATCH_DROP_ANSWER), NO_ROW(LUE_DISPATCH_HOLD_ANSWER)

/* Mode 1: the typed target is transferred to at once; there is no CT-WAITING. */
static const state_op mode1_ct_dial[] = {
    { LUE_INPUT,      on_mode1_ct_dial_lue_input,   LS_IDLE },
    END_OPS,
};

/* Mode 2 (the CCP dialect's softswitch mode): the line starts in START-IN-PROGRESS and a failed
 * registration has a state of its own. */
static const state_op mode2_start_in_progress[] = {
    { LUE_HOOK_ON,       on_idle_error_lue_hook_on,  LS_START_IN_PROGRESS },
    { LNE_CONNECT,       on_idle_error_lne_connect,  LS_IDLE },
    { LNE_CALL_IN,       on_idle_lne_call_in,        LS_RINGING },
    { LNE_DISCONNECT,    on_idle_lne_disconnect,     LS_IDLE_ERROR },
    { LNE_AUTH,          on_idle_error_lne_auth,     LS_REGISTRY_FAILED },
    { LNE_REAUTH,        on_idle_error_lne_reauth,   LS_REGISTRY_FAILED },
    { LNE_ERRID,         on_idle_error_lne_errid,    LS_REGISTRY_FAILED },
    { LNE_REGISTRY_FAIL, on_registry_fail,           LS_REGISTRY_FAILED },
    { LUE_HW_FAIL,       on_hw_fail,                 LS_HW_FAIL },
    END_OPS,
};

static const state_op mode2_idle[] = {
    NO_ROW(LNE_CONNECT), NO_ROW(LUE_RETRIEVE), NO_ROW(LUE_HW_FAIL),
    END_OPS,
};

static const state_op mode2_registry_failed[] = {
    { LNE_AUTH,        on_idle_error_lne_auth,     LS_REGISTRY_FAILED },
    { LNE_REAUTH,      on_idle_error_lne_reauth,   LS_REGISTRY_FAILED },
    { LNE_ERRID,       on_idle_error_lne_errid,    LS_REGISTRY_FAILED },
    { LNE_CONNECT,     on_idle_error_lne_connect,  LS_IDLE },
    { LUE_HOOK_ON,     on_idle_error_lue_hook_on,  LS_REGISTRY_FAILED },
    { LNE_DISCONNECT,  on_idle_lne_disconnect,     LS_IDLE_ERROR },
    { LUE_HW_FAIL,     on_hw_fail,                 LS_HW_FAIL },
    END_OPS,
};

/* With a held call the digits are a blind-transfer target (hang up within 2 s to send it). */
static const state_op mode2_dial[] = {
    { LUE_INPUT,         on_mode2_dial_lue_input,    LS_DIALING },
    NO_ROW(LNE_CALL_IN),
    END_OPS,
};

static const state_op mode2_dialing[] = {
    { LUE_HOOK_OFF,       on_mode2_dialing_lue_hook_off,   LS_IDLE },
    { LNE_CT_WT_TIMEOUT,  on_ct_waiting_lne_ct_wt_timeout, LS_DIALING },
    NO_ROW(LNE_HELD),
    END_OPS,
};

/* Transfer and conference go through the server: a REFER in the current call. */
static const state_op mode2_connected[] = {
    { LUE_TRANSFER,    on_mode2_connected_lue_transfer,   LS_IDLE },
    { LUE_CONF,        on_mode2_connected_lue_conf,       LS_CONNECTED },
    NO_ROW(LNE_LOCAL_TIMEOUT), NO_DEFAULT_ONLY_CONNECTED_ROWS,
    END_OPS,
};

/* Mode 3: ":transfer" with a held call transfers it; without one a timer starts a transfer. */
static const state_op mode3_connected[] = {
    { LUE_TRANSFER,    on_mode3_connected_lue_transfer,      LS_IDLE },
    { LUE_TRANSFER_EX, on_mode3_connected_lue_transfer_ex,   LS_CT_DIAL },
    NO_ROW(LNE_LOCAL_TIMEOUT), NO_DEFAULT_ONLY_CONNECTED_ROWS,
    END_OPS,
};

/* Mode 4: a call handed on leaves the line in IDLE-IN-HELD, where a new call is answered at
 * once. */
static const state_op mode4_idle_in_held[] = {
    { LUE_HOOK_ON,     on_idle_lue_hook_on,                 LS_DIAL },
    { LNE_DISCONNECT,  on_idle_lne_disconnect,              LS_IDLE_ERROR },
    { LNE_CALL_IN,     mode4_on_idle_in_held_lne_call_in,   LS_CONNECTED },
    { LNE_LOCAL_RING,  on_idle_lne_local_ring,              LS_LOCAL_RINGING },
    { LNE_CONNECT,     on_idle_lne_connect,                 LS_IDLE },
    { LUE_LOGOUT,      on_idle_lue_logout,                  LS_LOGOUT },
    { LNE_RETRIEVE,    on_idle_lne_retrieve,                LS_RETRIEVING },
    END_OPS,
};

static const state_op mode4_connected[] = {
    { LUE_HOOK_FLASH,  on_mode4_connected_lue_hook_flash,   LS_CONNECTED },
    { LNE_RETRIEVE,    mode4_on_connected_lne_retrieve,     LS_IDLE_IN_HELD },
    NO_ROW(LUE_RETRIEVE), NO_ROW(LUE_TRANSFER), NO_ROW(LUE_CONF), NO_ROW(LNE_LOCAL_TIMEOUT),
    NO_DEFAULT_ONLY_CONNECTED_ROWS,
    END_OPS,
};

/* Mode 5: a second call while one is held may become an unattended transfer, and the line
 * holds at most gi_max_pending_call - 1 calls. */
static const state_op mode5_dial[] = {
    { LUE_INPUT,        mode5_on_dial_lue_input,         LS_DIALING },
    { LNE_INVITE_FAIL,  mode5_on_dial_lne_invite_fail,   LS_CONNECTED },
    NO_ROW(LUE_RETRIEVE), NO_ROW(LNE_CALL_IN),
    END_OPS,
};

static const state_op mode5_dialing[] = {
    { LUE_BLIND_TRANSFER,  mode5_on_dialing_lue_blind_transfer,   LS_IDLE },
    NO_ROW(LNE_HELD),
    END_OPS,
};

static const state_op mode5_remote_ringing[] = {
    { LUE_BLIND_TRANSFER,  mode5_on_remote_ringing_lue_blind_transfer,   LS_IDLE },
    NO_ROW(LNE_DROP_TIMEOUT), NO_ROW(LNE_REMOTE_IN_PROG), NO_ROW(LNE_HELD),
    END_OPS,
};

static const state_op mode5_remote_in_prog[] = {
    { LUE_BLIND_TRANSFER,  mode5_on_remote_in_prog_lue_blind_transfer,   LS_IDLE },
    NO_ROW(LNE_DROP_TIMEOUT), NO_ROW(LUE_INPUT), NO_ROW(LNE_HELD),
    END_OPS,
};

static const state_op mode5_connected[] = {
    { LUE_HOLD,           mode5_on_connected_lue_hold,           LS_HOLDING },
    { LUE_HOOK_FLASH,     mode5_on_connected_lue_hook_flash,     LS_DIAL },
    { LNE_REMOTE_BUSY,    mode5_on_connected_lne_remote_busy,    LS_REMOTE_BUSY },
    NO_ROW(LUE_RETRIEVE), NO_DEFAULT_ONLY_CONNECTED_ROWS,
    END_OPS,
};

static const state_op mode5_holding[] = {
    { LNE_RETRIEVE,     mode5_on_holding_lne_retrieve,      LS_CONNECTED },
    { LNE_REFRESH,      mode5_on_holding_lne_refresh,       LS_CALL_END },
    { LNE_INVITE_FAIL,  mode5_on_holding_lne_invite_fail,   LS_CONNECTED },
    { LNE_REMOTE_BUSY,  mode5_on_holding_lne_remote_busy,   LS_REMOTE_BUSY },
    NO_ROW(LUE_INPUT),
    END_OPS,
};

static const state_op mode5_ct_dial[] = {
    { LUE_INPUT,      mode5_on_ct_dial_lue_input,   LS_CT_WAITING },
    END_OPS,
};

/* The target is being called; hanging up, ":btransfer" or ":hold" ends the held call. */
static const state_op mode5_ct_waiting[] = {
    { LUE_HOOK_OFF,        mode5_on_ct_waiting_lue_hook_off,       LS_IDLE },
    { LUE_BLIND_TRANSFER,  mode5_on_ct_waiting_lue_hook_off,       LS_IDLE },
    { LUE_HOLD,            mode5_on_ct_waiting_lue_hook_off,       LS_IDLE },
    { LNE_REMOTE_RINGING,  on_dialing_lne_remote_ringing,          LS_CT_WAITING },
    { LNE_REMOTE_ANSWER,   on_remote_ringing_lne_remote_answer,    LS_CONNECTED },
    { LNE_REMOTE_BUSY,     on_remote_ringing_lne_remote_busy,      LS_REMOTE_BUSY },
    NO_ROW(LNE_CT_WT_TIMEOUT),
    END_OPS,
};

/* ================================================================ the matrix */

namespace {

constexpr int LINE_MODES = 5;

/* A mode's cell: SAME as the default column, NONE (the set has no rows for the state), or the
 * mode's rows that differ from the default array. */
const state_op left_out[] = { END_OPS };
constexpr const state_op *SAME = nullptr;
constexpr const state_op *NONE = left_out;

struct line_matrix_row {
    int32_t         state;
    const state_op *default_ops;        /* nullptr: the default set has no rows for the state */
    const state_op *mode[LINE_MODES];   /* modes 1 to 5 */
};

/* The rows stand in every entry table in this order. */
const line_matrix_row line_matrix[] = {
    /* state                     default column
       mode 1         mode 2                   mode 3           mode 4              mode 5 */
    { LS_START_IN_PROGRESS,      nullptr,
      { NONE,          mode2_start_in_progress, NONE,            NONE,               NONE } },
    { LS_IDLE,                   idle_state_op_array,
      { SAME,          mode2_idle,              SAME,            SAME,               SAME } },
    { LS_IDLE_IN_HELD,           nullptr,
      { NONE,          NONE,                    NONE,            mode4_idle_in_held, NONE } },
    { LS_IDLE_ERROR,             idle_error_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_REGISTRY_FAILED,        nullptr,
      { NONE,          mode2_registry_failed,   NONE,            NONE,               NONE } },
    { LS_DIAL,                   dial_state_op_array,
      { SAME,          mode2_dial,              SAME,            SAME,               mode5_dial } },
    { LS_DIAL_ERROR,             dial_error_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_DIALING,                dialing_state_op_array,
      { SAME,          mode2_dialing,           SAME,            SAME,               mode5_dialing } },
    { LS_REMOTE_BUSY,            remote_busy_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_REMOTE_RINGING,         remote_ringing_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               mode5_remote_ringing } },
    { LS_REMOTE_IN_PROG,         remote_in_prog_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               mode5_remote_in_prog } },
    { LS_CONNECTED,              connected_state_op_array,
      { SAME,          mode2_connected,         mode3_connected, mode4_connected,    mode5_connected } },
    { LS_CALL_END,               call_end_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_RINGING,                ringing_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_RETRIEVING,             retrieving_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_HOLDING,                holding_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               mode5_holding } },
    { LS_HELD,                   held_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_HELD_ON_DIALING,        held_on_dialing_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               NONE } },
    { LS_HELD_ON_REMOTE_RINGING, held_on_dialing_state_op_array,  /* kept in 1 to 4: reachable */
      { SAME,          SAME,                    SAME,            SAME,               NONE } },
    { LS_CT_DIAL,                ct_dial_state_op_array,
      { mode1_ct_dial, SAME,                    SAME,            SAME,               mode5_ct_dial } },
    { LS_CT_WAITING,             ct_waiting_state_op_array,
      { NONE,          SAME,                    SAME,            SAME,               mode5_ct_waiting } },
    { LS_LOCAL_RINGING,          local_ringing_state_op_array,
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_LOCAL_CONF,             local_conf_state_op_array,
      { SAME,          NONE,                    SAME,            SAME,               SAME } },
    { LS_LOGOUT,                 logout_state_op_array,  /* kept in mode 1: reachable */
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
    { LS_HW_FAIL,                hw_fail_state_op_array,  /* kept in every mode: reachable */
      { SAME,          SAME,                    SAME,            SAME,               SAME } },
};

constexpr size_t LINE_MATRIX_ROWS = sizeof line_matrix / sizeof line_matrix[0];

}  // namespace

/* ================================================================ deriving the sets */

#define END_ENTRIES { -1, nullptr }

/* Filled before main, when the active set becomes the default one; until then each table is
 * empty (its first row ends it). */
static state_entry default_line_state_entry[LINE_MATRIX_ROWS + 1];
static state_entry mode1_line_state_entry[LINE_MATRIX_ROWS + 1];
static state_entry mode2_line_state_entry[LINE_MATRIX_ROWS + 1];
static state_entry mode3_line_state_entry[LINE_MATRIX_ROWS + 1];
static state_entry mode4_line_state_entry[LINE_MATRIX_ROWS + 1];
static state_entry mode5_line_state_entry[LINE_MATRIX_ROWS + 1];

const state_handle default_line_state_handle = { default_line_state_entry, line_send_state };
const state_handle mode1_line_state_handle   = { mode1_line_state_entry,   line_send_state };
const state_handle mode2_line_state_handle   = { mode2_line_state_entry,   line_send_state };
const state_handle mode3_line_state_handle   = { mode3_line_state_entry,   line_send_state };
const state_handle mode4_line_state_handle   = { mode4_line_state_entry,   line_send_state };
const state_handle mode5_line_state_handle   = { mode5_line_state_entry,   line_send_state };

static const state_op *row_for(const state_op *ops, int32_t event)
{
    for (const state_op *op = ops; op && op->handler; op++)
        if (op->event == event)
            return op;
    return nullptr;
}

static size_t count_rows(const state_op *ops)
{
    size_t n = 0;
    for (const state_op *op = ops; op && op->handler; op++)
        n++;
    return n;
}

/* The default rows with the cell's rows in the places of those they replace, those the cell
 * leaves out dropped, and the cell's new rows at the end.  The array lives as long as the
 * daemon: the entry tables point into it. */
static const state_op *derive_ops(const state_op *base, const state_op *cell)
{
    auto *ops = new state_op[count_rows(base) + count_rows(cell) + 1];
    size_t n = 0;
    for (const state_op *op = base; op && op->handler; op++) {
        const state_op *mine = row_for(cell, op->event);
        if (!mine)
            ops[n++] = *op;
        else if (mine->handler != no_row)
            ops[n++] = *mine;
    }
    for (const state_op *op = cell; op->handler; op++)
        if (op->handler != no_row && !row_for(base, op->event))
            ops[n++] = *op;
    ops[n] = END_OPS;
    return ops;
}

/* mode 0 is the default set. */
static void derive_set(int mode, state_entry *entries)
{
    size_t n = 0;
    for (const line_matrix_row &r : line_matrix) {
        const state_op *ops = r.default_ops;
        if (mode > 0) {
            const state_op *cell = r.mode[mode - 1];
            if (cell == NONE)
                ops = nullptr;
            else if (cell != SAME)
                ops = derive_ops(r.default_ops, cell);
        }
        if (ops)
            entries[n++] = { r.state, ops };
    }
    entries[n] = END_ENTRIES;
}

static bool derive_line_sets()
{
    state_entry *const sets[] = { default_line_state_entry, mode1_line_state_entry,
                                  mode2_line_state_entry,   mode3_line_state_entry,
                                  mode4_line_state_entry,   mode5_line_state_entry };
    for (int mode = 0; mode <= LINE_MODES; mode++)
        derive_set(mode, sets[mode]);
    line_state_handle = &default_line_state_handle;
    return true;
}

void line_state_handle_select(int omode)
{
    static const state_handle *const modes[] = {
        &mode1_line_state_handle, &mode2_line_state_handle, &mode3_line_state_handle,
        &mode4_line_state_handle, &mode5_line_state_handle,
    };
    line_state_handle = omode >= 1 && omode <= 5 ? modes[omode - 1] : &default_line_state_handle;
}

[[maybe_unused]] static const bool line_sets_derived = derive_line_sets();
