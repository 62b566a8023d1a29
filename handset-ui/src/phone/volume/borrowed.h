/*
 * Names of the other concerns that the volume keys reach: the states they load again and the
 * store writer of the colour panel's levels.  Until a concern lands, unbuilt.cpp of this
 * folder gives each a weak stand-in that refuses by name.
 */
#pragma once

#include "uiengine/ui_client.h"

extern const ui_state_row idle_state[];                       /* "IDLE" */
extern const ui_state_row adjust_volume_in_ringing_state[];   /* "IN RINGING STATE", adjusting */
extern const ui_state_row in_calling_state[];                 /* "IN CALLING STATE" */
extern const ui_state_row awaiting_input_state[];             /* "AWAITING INPUT" */

/* The four audio levels as decimal texts into "speaker", "handset", "ring" and "gray", and the
 * store saved. */
void save_volume_and_gray(int speaker, int handset, int ring, int gray);
