/*
 * Names the call screens use that the dialling, volume and hold screens and the idle screen
 * provide.  Until each of those is linked in, the name is a refusing stand-in (unbuilt.cpp):
 * the row is in its place and logs "<name>: not built".
 */
#pragma once

#include "uiengine/ui_client.h"
#include "vop/vopui.h"

/* The idle screen. */
extern const ui_state_row idle_state[];                      /* "IDLE" */

/* Dialling. */
extern const ui_state_row awaiting_input_state[];            /* "AWAITING INPUT" */
int esc_in_dialing_state(ui_client *ctx, const char *event, const char *data);

/* Volume keys and levels. */
int  set_volume_in_ringing_state(ui_client *ctx, const char *event, const char *data);
int  set_volume_in_calling_state(ui_client *ctx, const char *event, const char *data);
int  tavrel_set_volume(ui_client *ctx, const char *event, const char *data);
int  save_volume(ui_client *ctx, const char *event, const char *data);
void hide_vol_icon(vopui_struct *r);

/* Hold, second call, conference. */
extern const ui_state_row another_call_in_progress_state[];  /* "ANOTHER CALLING" */
int vopui_hold_in_calling_state(ui_client *ctx, const char *event, const char *data);
