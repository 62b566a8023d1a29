/*
 * What the dialling screen uses of the phone's other concerns: handlers named in its rows, the
 * tables it moves to, and the few operations it calls.  Each is defined by its own concern;
 * until that concern is here, phone/dial/unbuilt.cpp gives a refusing stand-in.
 */
#pragma once

#include <cstdint>

#include "uiengine/ui_client.h"

struct vopui_struct;

/* The call screens. */
int idle_clear_call(ui_client *ctx, const char *event, const char *data);
int vopui_update_call_info(ui_client *ctx, const char *event, const char *data);
int vopui_handle_incoming_call(ui_client *ctx, const char *event, const char *data);
int vopui_send_key(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed_in_input_state(ui_client *ctx, const char *event, const char *data);
int vopui_queue(ui_client *ctx, const char *event, const char *data);
int vopui_handle_skkey(ui_client *ctx, const char *event, const char *data);
extern const ui_state_row in_calling_state[];
extern const ui_state_row dial_end_wait_state[];
void mute_off(vopui_struct *r);
void vopui_clear_call(vopui_struct *r);

/* The idle screen's lists and phone book. */
int handle_calllist_or_phonebook(ui_client *ctx, const char *event, const char *data);

/* The volume keys and icon. */
int set_volume_in_dialing_state(ui_client *ctx, const char *event, const char *data);
void hide_vol_icon(vopui_struct *r);

/* Memory dial: STO released on the dialling screen. */
int oninput_in_memory_speed_number_state(ui_client *ctx, const char *event, const char *data);

/* The phone book file: the number at a position of the list in use, into out (64 zeroed
 * bytes).  0, or -1. */
int get_number_by_index(int position, char *out);
