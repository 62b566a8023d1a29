/*
 * hold - what follows the hold key in a call: the hold screen, a third party's number typed
 * while the first call is held, the second call's screen, swapping the two, the three-way
 * conference, and the transfers (blind, by END released on the typed number; attended, by END
 * in the second call; the transfer key).  Every action is a text to the daemon ("hf", ":transfer",
 * ":conf", "hu", the typed number), which does the SIP work and answers with its words.
 *
 * What a caller can get wrong:
 * - HLD on the hold input retrieves the call only while nothing has been typed and submitted:
 *   once a third party's number came as input, HLD does nothing.
 * - On the hold input only the releases of END ('b') and SND ('A') act; END pressed ('B') and
 *   every other key are passed over.
 * - The typed digits and the third party's number are kept to 63 characters.
 */
#pragma once

#include "uiengine/ui_client.h"

struct vopui_struct;

constexpr int HOLD_INPUT_S = 60;   /* the hold input stays this long; nothing handles its end */

/* The states, in their rows' order. */
extern const ui_state_row hold_state[];                       /* "HOLD STATE" */
extern const ui_state_row awaiting_input_in_hold_state[];     /* "AWAITING INPUT IN HOLD STATE" */
extern const ui_state_row another_call_in_progress_state[];   /* "ANOTHER CALLING" */
extern const ui_state_row conf_state[];                       /* "IN CONFERENCE STATE" */

/* The call screen's hold key: "hf", then the hold screen (or, with a waiting call announced,
 * the second call's screen after 1 s). */
int vopui_hold_in_calling_state(ui_client *ctx, const char *event, const char *data);

/* "HOLD STATE" */
int vopui_pending_call_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_dial_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_handfree_dial_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_hold_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_update_another_call_info(ui_client *ctx, const char *event, const char *data);
int vopui_cancel_hold(ui_client *ctx, const char *event, const char *data);

/* "AWAITING INPUT IN HOLD STATE" */
int oninput_in_awaiting_input_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_key_pressing_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_send_key_in_hold_state(ui_client *ctx, const char *event, const char *data);
int idle_in_hold_state(ui_client *ctx, const char *event, const char *data);
int vopui_another_call_connected(ui_client *ctx, const char *event, const char *data);

/* "ANOTHER CALLING" */
int vopui_enter_another_call_in_progress_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_another_call_in_progress_state(ui_client *ctx, const char *event, const char *data);
int vopui_update_another_call_time(ui_client *ctx, const char *event, const char *data);
int vopui_hold_in_another_call_state(ui_client *ctx, const char *event, const char *data);
int vopui_conf(ui_client *ctx, const char *event, const char *data);
int vopui_att_xfr(ui_client *ctx, const char *event, const char *data);
int idle_cancel_one_call(ui_client *ctx, const char *event, const char *data);
int vopui_transfer(ui_client *ctx, const char *event, const char *data);

/* "IN CONFERENCE STATE" */
int vopui_enter_conf_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_conf_state(ui_client *ctx, const char *event, const char *data);
int vopui_conf_update(ui_client *ctx, const char *event, const char *data);
int vopui_conf_exit(ui_client *ctx, const char *event, const char *data);
int vopui_conf_end(ui_client *ctx, const char *event, const char *data);
