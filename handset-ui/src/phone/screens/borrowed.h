/*
 * The names the resting screens' rows and start-up use that other concerns of the phone
 * build (menus, dialling, calls, volume, keypad lock, memory dial, phone book), from their
 * owners' own headers, so that every row's signature is checked.
 */
#pragma once

#include "phone/calls/calls.h"          /* vopui_handle_incoming_call, mutekey_pressed_in_idle_state,
                                           save_volume_and_gray */
#include "phone/dial/dial.h"            /* vopui_start_dial, vopui_handfree_dial, vopui_app_dial,
                                           reload_star_cmd */
#include "phone/lock/lock.h"            /* vopui_lock_keypad, vopui_lock_code */
#include "phone/memory/memory.h"        /* the recall states, vopui_redial, vopui_scroll_phonebook2,
                                           vopui_redial_speed, build_index_phonebook */
#include "phone/menu/menu.h"            /* vopui_main_menu, vopui_function_menu */
#include "phone/phonebook/phbook.h"     /* init_phonebook */
#include "phone/volume/volume.h"        /* set_volume_in_idle_state, save_volume, tavrel_set_volume,
                                           hide_vol_icon, set_vol_timeout */
