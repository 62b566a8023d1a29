/*
 * calls - the phone from the moment a call rings until it is over: the ringing screen and its
 * keys, the call screen with its duration and mute display, the keys of a call (answer, DTMF,
 * mute, speaker, park), the short wait after a call record, and the release, which stops the
 * sounds, saves the OLED levels and goes back to the idle screen.
 *
 * What a caller can get wrong:
 * - Every handler takes the main record as its context (it begins with its ui_client header)
 *   and returns 0; screens change only by loading a state.  The call screen is drawn by the
 *   "OnTimedOut" of "IN CALLING STATE", so loading that state with timeout 0 is how it is
 *   redrawn.
 * - The audio record may be missing (open_audio keeps failing): then nothing sounds, the mute
 *   keys have nothing to toggle, and the replies to the daemon still go out.
 * - A waiting call (the pending-call text holds "PENDING") keeps the state on END and on the
 *   daemon's "idle": the daemon's next words move the phone on.
 */
#pragma once

#include "uiengine/ui_client.h"
#include "vop/vopui.h"

/* ---- the state tables ---------------------------------------------------------------------- */

extern const ui_state_row in_ringing_state[];                /* "IN RINGING STATE" */
extern const ui_state_row adjust_volume_in_ringing_state[];  /* the same name, ring volume shown */
extern const ui_state_row in_calling_state[];                /* "IN CALLING STATE" */
extern const ui_state_row call_end_wait_state[];             /* "IN WAITING CALL END STATE" */
extern const ui_state_row dial_end_wait_state[];             /* the same name, from dialling */

constexpr const char *CALLS_RINGING  = "IN RINGING STATE";
constexpr const char *CALLS_CALLING  = "IN CALLING STATE";
constexpr const char *CALLS_END_WAIT = "IN WAITING CALL END STATE";
constexpr int         CALLS_END_WAIT_S = 2;        /* the wait after a call record */
constexpr int         CALLS_RING_ADJUST = 0x40000000;   /* a key click keeps the ring playing */

/* ---- handlers (context, event name, data); each returns 0 --------------------------------- */

/* Ringing and answering. */
int vopui_handle_incoming_call(ui_client *ctx, const char *event, const char *data);
int redraw_ringing_screen(ui_client *ctx, const char *event, const char *data);
int vopui_send_key(ui_client *ctx, const char *event, const char *data);
int enter_ringing_state(ui_client *ctx, const char *event, const char *data);
int exit_ringing_state(ui_client *ctx, const char *event, const char *data);
int enter_adjust_ring_volume(ui_client *ctx, const char *event, const char *data);
int exit_adjust_ring_volume(ui_client *ctx, const char *event, const char *data);
int ring_volume_key(ui_client *ctx, const char *event, const char *data);
int key_tone_volume_key(ui_client *ctx, const char *event, const char *data);
int cancel_adjust_ring_volume(ui_client *ctx, const char *event, const char *data);

/* The call screen and the keys of a call. */
int vopui_enter_calling_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_calling_state(ui_client *ctx, const char *event, const char *data);
int vopui_update_call_info(ui_client *ctx, const char *event, const char *data);
int vopui_update_call_time(ui_client *ctx, const char *event, const char *data);
int vopui_send_dtmf(ui_client *ctx, const char *event, const char *data);
int vopui_handle_input_in_calling_state(ui_client *ctx, const char *event, const char *data);
int vopui_cancel_in_calling_state(ui_client *ctx, const char *event, const char *data);
int vopui_queue(ui_client *ctx, const char *event, const char *data);
int cdr_in_calling_state(ui_client *ctx, const char *event, const char *data);

/* Mute: each toggles the microphone, shows it and redraws its own state ("IDLE", "IN CALLING
 * STATE", "ANOTHER CALLING", "AWAITING INPUT"; mutekey_pressed redraws nothing). */
int mutekey_pressed_in_idle_state(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed_in_calling_state(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed_in_another_calling_state(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed_in_input_state(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed(ui_client *ctx, const char *event, const char *data);

/* Release. */
int release_key_in_call(ui_client *ctx, const char *event, const char *data);
int idle_clear_call(ui_client *ctx, const char *event, const char *data);
int vopui_clear_call(ui_client *ctx, const char *event, const char *data);
int vopui_handle_skkey(ui_client *ctx, const char *event, const char *data);

/* ---- operations ---------------------------------------------------------------------------- */

/* 1 when the text is made only of "1234567890*#" (an empty text passes), else 0. */
int is_dial_text(const char *text);

/* Unmutes when muted, and sends the mute icon off in every case. */
void mute_off(vopui_struct *r);

/* The speaker key: takes a ringing call on the loudspeaker, or turns hands-free on ("hd") and
 * off ("hu").  With the network or the cable down, turning it on only sets the flag. */
void skkey_press(vopui_struct *r);

/* The release by the handset, as the handler does (for callers outside a state table). */
void vopui_clear_call(vopui_struct *r);

/* The four OLED levels as decimal text into "speaker", "handset", "ring" and "gray", then the
 * store saved.  A failed save is logged by the store; nothing is retried. */
void save_volume_and_gray(int speaker, int handset, int ring, int gray);

/* The same with the audio record's levels; nothing without a record.  Fits the main record's
 * call table slot of that name. */
void save_volume_and_gray(vopui_struct *r);
