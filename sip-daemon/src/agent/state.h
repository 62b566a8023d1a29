/*
 * state - the state-table engine that runs every line's call machine and every call-transfer
 * session, and the numbers both machines share with the SIP signalling and the UI link.
 * A machine is data: a handle names an entry table ({state, op array} rows) and a notify
 * operation; an op array holds {event, handler, next state} rows.  state_proc_event applies
 * one event: the first row for the current state and the event runs its handler, and when the
 * handler accepts (0) the state becomes the row's next state and the notify runs.  The state
 * still holds the old value while the handler runs, and on the same object the outer row's
 * next state wins over one that a nested event stored meanwhile.
 * The contract is the opposite of the SIP stack's transaction engine, whose handlers set their
 * state themselves: here a handler only accepts or refuses, and the engine stores the row's
 * next state.
 * Raisers read line_state_handle at the time of each call: it is chosen once at start-up.
 */
#pragma once

#include <cstdint>

typedef int (*state_op_fn)(void *obj);     /* the line or the session; 0 accepts the event */

struct state_op {
    int32_t     event;
    state_op_fn handler;                   /* NULL ends an op array */
    int32_t     next_state;
};

struct state_entry {
    int32_t         state;
    const state_op *ops;                   /* NULL ends an entry table */
};

struct state_handle {
    const state_entry *entries;
    int (*notify)(void *obj);              /* after every accepted event; may be NULL */
};

/* Line states (a line's `state`). */
enum line_state {
    LS_IDLE                   = 0,   /* registered, on hook, no call */
    LS_IDLE_IN_HELD           = 1,   /* mode 4: idle after the call was handed on */
    LS_IDLE_ERROR             = 2,   /* not registered (initial state) */
    LS_DIAL                   = 3,   /* off hook, collecting the number */
    LS_DIAL_ERROR             = 4,   /* off hook while not registered */
    LS_DIALING                = 5,   /* INVITE sent, no answer yet */
    LS_REMOTE_BUSY            = 6,   /* the INVITE failed */
    LS_REMOTE_RINGING         = 7,   /* 180 received */
    LS_REMOTE_IN_PROG         = 8,   /* 183 received (early media) */
    LS_CONNECTED              = 9,
    LS_CALL_END               = 10,  /* ended by the network, waiting for the hang-up */
    LS_RINGING                = 11,  /* incoming call ringing */
    LS_HOLDING                = 12,  /* the user holds the call */
    LS_HELD                   = 13,  /* the remote party holds the call */
    LS_CT_DIAL                = 14,  /* collecting a transfer target */
    LS_CT_WAITING             = 15,  /* transfer target taken, waiting to dial it */
    LS_CONF_WAITING           = 16,  /* "CONF-WAITING": no row leads into it */
    LS_LOCAL_RINGING          = 17,  /* a transfer failed; the user is rung back */
    LS_LOCAL_CONF             = 18,  /* three-way conference mixed locally */
    LS_LOGOUT                 = 19,  /* accounts unregistered by the user */
    LS_UNUSED_20              = 20,
    LS_RETRIEVING             = 21,  /* on hook, a held call is offered back */
    LS_START_IN_PROGRESS      = 22,  /* mode 2 with the CCP dialect: initial state */
    LS_REGISTRY_FAILED        = 23,  /* mode 2: registration failed */
    LS_HELD_ON_DIALING        = 24,  /* held by the peer before the answer (from DIALING) */
    LS_HELD_ON_REMOTE_RINGING = 25,  /* the same from REMOTE-RINGING */
    LS_HW_FAIL                = 26,  /* the UI reported a hardware failure */
};

/* Line events: LUE_ from the local user (UI texts, line timers), LNE_ from the line and the
 * network.  9, 29, 30, 34, 35 and 37 are not used. */
enum line_event {
    LUE_HOOK_ON               = 0,   /* "hd": handset lifted, or answer */
    LUE_HOOK_OFF              = 1,   /* "hu": hang-up */
    LUE_HOOK_FLASH            = 2,   /* "hf", "hf1" .. "hf4" */
    LUE_HOLD                  = 3,
    LUE_TRANSFER              = 4,
    LUE_TRANSFER_EX           = 5,   /* mode 3 transfer timer */
    LUE_BLIND_TRANSFER        = 6,
    LUE_INPUT                 = 7,   /* any other text: dialled digits */
    LUE_CONF                  = 8,
    LUE_LOGIN                 = 10,
    LUE_LOGOUT                = 11,
    LUE_T38                   = 12,  /* "ced" on a line that allows T.38 */
    LUE_DISPATCH_KEEP_HOLD    = 13,
    LUE_DISPATCH_KEEP_REJECT  = 14,
    LUE_DISPATCH_KEEP_WAIT    = 15,
    LUE_DISPATCH_DROP_ANSWER  = 16,
    LUE_DISPATCH_HOLD_ANSWER  = 17,
    LUE_RETRIEVE              = 18,
    LUE_DND                   = 19,
    LUE_HW_FAIL               = 20,
    LUE_HW_OK                 = 21,
    LNE_TIMEOUT               = 22,  /* the call's INVITE transaction died without a dialog */
    LNE_REFRESH               = 23,  /* pending calls or media changed: show them again */
    LNE_CONNECT               = 24,  /* an account of the group registered (every line) */
    LNE_DISCONNECT            = 25,  /* registration of the group failed (every line) */
    LNE_CALL_IN               = 26,  /* a new incoming call is the line's current call */
    LNE_CALL_END              = 27,  /* CANCEL or BYE of the current call */
    LNE_REMOTE_BUSY           = 28,  /* failure final response to the line's INVITE */
    LNE_REMOTE_RINGING        = 31,
    LNE_REMOTE_IN_PROG        = 32,
    LNE_REMOTE_ANSWER         = 33,
    LNE_HELD                  = 36,  /* the peer put the call on hold */
    LNE_RETRIEVE              = 38,  /* the peer took it off hold; a transfer target answered */
    LNE_RETRIEVE_FAIL         = 39,  /* a received re-INVITE could not be read */
    LNE_REINVITE_FAIL         = 40,  /* failure final response to the call's own re-INVITE */
    LNE_CT_WT_TIMEOUT         = 41,
    LNE_LOCAL_RING            = 42,  /* a transfer failed */
    LNE_LOCAL_TIMEOUT         = 43,
    LNE_SUCCESS               = 44,  /* 2xx to a REFER in the current call; no row takes it */
    LNE_FAIL                  = 45,  /* failure to such a REFER; no row takes it */
    LNE_AUTH                  = 46,
    LNE_REAUTH                = 47,
    LNE_ERRID                 = 48,
    LNE_INVITE_FAIL           = 49,  /* 488 to the call's own re-INVITE */
    LNE_DROP_TIMEOUT          = 50,
    LNE_REGISTRY_FAIL         = 51,  /* CCP dialect and mode 2, instead of 25 */
    LNE_NOANSWER_FORWARD      = 52,
};

/* Call-transfer session states (a ct_session's `state`). */
enum ct_session_state {
    CTS_ENDED                  = 1,  /* finished, waiting for its release timer */
    CTS_WAITING_REFER_RESPONSE = 2,  /* role 0: REFER sent */
    CTS_WAITING_NOTIFY         = 3,  /* role 0: REFER accepted, waiting for the outcome */
    CTS_REMOTE_RINGING         = 5,  /* role 1: the transfer target rings */
    CTS_CONNECTING             = 6,  /* role 1: INVITE to the target sent */
};

/* Call-transfer session events. */
enum ct_session_event {
    CTE_REFER_SUCCESS   = 0,
    CTE_REFER_FAILED    = 1,
    CTE_REMOTE_RINGING  = 2,
    CTE_REMOTE_BUSY     = 3,
    CTE_REMOTE_ANSWER   = 4,
    CTE_FIRST_CALL_END  = 5,
    CTE_SECOND_CALL_END = 6,
    CTE_NOTIFY_SUCCESS  = 7,
    CTE_NOTIFY_FAILED   = 8,
};

/* The name a line state has in the CCP messages; rows end with state -1.  A state without a
 * row is reported as "UNKNOWN". */
struct line_state_name {
    int32_t     state;
    const char *name;
};
extern const line_state_name line_state_cmd_array[];

/* The active line set: the default one, or the one of the operation mode.  The sets are the
 * phone's (phone/machine/line_tables.h), which points this at its default set before main. */
extern const state_handle *line_state_handle;

/* The row the engine would run for this state and event: the first row for the event in the
 * first op array of the state that has one, walking the entry rows in table order; NULL when
 * no row matches. */
const state_op *state_find_op(const state_handle *handle, int32_t state, int event);

/* Applies one event; 0 when a row accepted it, -1 when none matched or the handler refused
 * (the state then stays and the notify does not run). */
int state_proc_event(const state_handle *handle, int event, int32_t *state, void *object);

/* The UI name of a line state ("UNKNOWN" for a state without one). */
const char *line_state_name_of(int32_t state);
