/*
 * The names the resting screens' rows use that other concerns of the phone build: the menus,
 * dialling, calls, volume, keypad lock and memory dial.
 */
#pragma once

#include "uiengine/ui_client.h"

struct vopui_struct;

/* menus */
int vopui_main_menu(ui_client *ctx, const char *event, const char *data);
int vopui_function_menu(ui_client *ctx, const char *event, const char *data);
/* dialling */
int vopui_start_dial(ui_client *ctx, const char *event, const char *data);
int vopui_handfree_dial(ui_client *ctx, const char *event, const char *data);
int vopui_app_dial(ui_client *ctx, const char *event, const char *data);
/* calls */
int vopui_handle_incoming_call(ui_client *ctx, const char *event, const char *data);
int mutekey_pressed_in_idle_state(ui_client *ctx, const char *event, const char *data);
/* volume */
int set_volume_in_idle_state(ui_client *ctx, const char *event, const char *data);
int save_volume(ui_client *ctx, const char *event, const char *data);
int tavrel_set_volume(ui_client *ctx, const char *event, const char *data);
void hide_vol_icon(vopui_struct *r);
/* keypad lock */
int vopui_lock_keypad(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code(ui_client *ctx, const char *event, const char *data);
/* memory dial: the recall states and their handlers */
extern const ui_state_row waiting_for_rcl_command[];
extern const ui_state_row waiting_for_pb_second_index_state[];
int vopui_redial(ui_client *ctx, const char *event, const char *data);
int vopui_scroll_phonebook2(ui_client *ctx, const char *event, const char *data);
int vopui_redial_speed(ui_client *ctx, const char *event, const char *data);

/* What start-up fills the main record's table of calls with (vop/vopui.h, vopui_calls): the
 * volume's saving, the feature codes and the phone book. */
void save_volume_and_gray(vopui_struct *r);
int  set_vol_timeout(void *record);
void reload_star_cmd(void);
int  init_phonebook(const char *path, int entries);
void build_index_phonebook(vopui_struct *r);
