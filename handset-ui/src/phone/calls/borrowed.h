/*
 * Names the call screens use that the dialling, volume and hold screens and the idle screen
 * provide, from their owners' own headers, so that every row's signature is checked.
 */
#pragma once

#include "phone/dial/dial.h"        /* awaiting_input_state, esc_in_dialing_state */
#include "phone/hold/hold.h"        /* another_call_in_progress_state, vopui_hold_in_calling_state */
#include "phone/screens/screens.h"  /* idle_state */
#include "phone/volume/volume.h"    /* set_volume_in_*_state, tavrel_set_volume, save_volume, hide_vol_icon */
