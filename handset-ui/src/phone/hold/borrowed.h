/*
 * Names of the call screens' and idle screen's concerns that the hold screens reach.  Until a
 * concern lands, unbuilt.cpp of this folder gives each a weak stand-in that refuses by name.
 */
#pragma once

#include "uiengine/ui_client.h"

struct vopui_struct;

extern const ui_state_row idle_state[];         /* "IDLE" */
extern const ui_state_row in_calling_state[];   /* "IN CALLING STATE" */

/* Handlers of the call screens. */
int mutekey_pressed(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed_in_another_calling_state(ui_client *ctx, const char *event, const char *data);
int vopui_send_dtmf(ui_client *ctx, const char *event, const char *data);
int idle_clear_call(ui_client *ctx, const char *event, const char *data);

/* Unmutes when muted, and sends the mute icon with state 0. */
void mute_off(vopui_struct *r);
