/*
 * line_tables - the line table sets of the line machine, one per operation mode, the session
 * set of call transfers, and the choice of the active line set.
 */
#pragma once

#include "agent/state.h"

/* The six line table sets (notify line_send_state) and the session set (no notify). */
extern const state_handle default_line_state_handle;
extern const state_handle mode1_line_state_handle;
extern const state_handle mode2_line_state_handle;
extern const state_handle mode3_line_state_handle;
extern const state_handle mode4_line_state_handle;
extern const state_handle mode5_line_state_handle;
extern const state_handle ct_session_state_handle;

/* Points line_state_handle at the set of operation mode 1 to 5, or at the default set for any
 * other value.  Start-up calls it once, after the command line. */
void line_state_handle_select(int omode);
