/*
 * screens - the phone's resting screens: "START UP" from the start until the SIP daemon
 * reports a registration, "IDLE" for a registered phone waiting for a call or a key, and the
 * public-address mode ("PA_Mode_idle", "PA_Mode_talk"), in which the handset's microphone
 * speaks through the loudspeaker while SND is held.  Also the registration screens (waiting
 * for the system, unable to register, the registered dialling hints), the idle keys that open
 * the call lists and the phone book, call pickup and the recall key's location digits.
 *
 * What a caller can get wrong:
 * - "IDLE" is loaded with timeout 0 by whoever ends a call or a menu: its "OnTimedOut" draws
 *   the idle screen (update_time) and reloads the state without a timeout.
 * - The idle screen is the waiting screen while the audio is not open or the phone is not
 *   registered.
 * - rsip_timeout changes nothing away from "START UP" and "IDLE" (a call keeps its screen).
 * Every handler has the engine's signature, takes the main record as its context and returns 0.
 */
#pragma once

#include "uiengine/ui_client.h"

struct vopui_struct;

/* The state tables: "START UP", "IDLE", "PA_Mode_idle", "PA_Mode_talk". */
extern const ui_state_row startup_state[];
extern const ui_state_row idle_state[];
extern const ui_state_row pam_idle_state[];
extern const ui_state_row pam_talk_state[];

/* ---- start-up and registration ------------------------------------------------------------- */

int enable_nvisa(ui_client *ctx, const char *event, const char *data);    /* NETWORK_VISA "1" */
int disable_nvisa(ui_client *ctx, const char *event, const char *data);   /* NETWORK_VISA "0" */
/* "START UP" again with 1 s, and the audio tried once more. */
int startup_update_time(ui_client *ctx, const char *event, const char *data);

void show_rsip_info(vopui_struct *r);     /* the waiting screen */
void show_svrd_info(vopui_struct *r);     /* the registered screen */
/* rsip_timer's expiry (the record as data): from rest, the unable-to-register screen and
 * "START UP"; elsewhere nothing.  0. */
int rsip_timeout(void *record);

/* ---- idle ---------------------------------------------------------------------------------- */

/* Draws the idle screen: the volume icon hidden, then the waiting or the registered screen. */
void update_time(vopui_struct *r);
int vopui_update_time(ui_client *ctx, const char *event, const char *data);
int vopui_enter_idle_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_idle_state(ui_client *ctx, const char *event, const char *data);
int up_down_key_in_idle_state(ui_client *ctx, const char *event, const char *data);
/* A list by the key (data): the phone book, received or outgoing calls, or the volume. */
int handle_calllist_or_phonebook(ui_client *ctx, const char *event, const char *data);
int redial_key_press_in_idle_state(ui_client *ctx, const char *event, const char *data);
/* "hd", "pickup" and "IDLE" (nothing with PBX mode '2'). */
int vopui_pickup(ui_client *ctx, const char *event, const char *data);

/* The recall key, then a memory location's one or two digits (data: the key). */
int rcl_key_in_idle_state(ui_client *ctx, const char *event, const char *data);
int rcl_first_digit(ui_client *ctx, const char *event, const char *data);
int rcl_second_digit(ui_client *ctx, const char *event, const char *data);

/* ---- PA mode ------------------------------------------------------------------------------- */

/* Enters PA mode when PA_MODE_ENABLE begins with '1'. */
int vopui_processPAMode_in_idle_state(ui_client *ctx, const char *event, const char *data);
int vopui_talk_in_pa_mode(ui_client *ctx, const char *event, const char *data);
int vopui_return_pam_idle(ui_client *ctx, const char *event, const char *data);
int vopui_enter_pam_talk_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_pam_talk_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_pa_mode(ui_client *ctx, const char *event, const char *data);
int vopui_reject_call_in_pa_mode(ui_client *ctx, const char *event, const char *data);
