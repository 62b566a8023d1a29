/*
 * line_tables - the entry tables of the six line table sets.
 * Not built yet: every set is empty, so a line stays in the state it was made in.
 */
#include "phone/machine/state.h"

#include "phone/ui/ui_link.h"

static const state_entry empty_line_state_entry[] = {
    { -1, nullptr },
};

const state_handle default_line_state_handle = { empty_line_state_entry, line_send_state };
const state_handle mode1_line_state_handle   = { empty_line_state_entry, line_send_state };
const state_handle mode2_line_state_handle   = { empty_line_state_entry, line_send_state };
const state_handle mode3_line_state_handle   = { empty_line_state_entry, line_send_state };
const state_handle mode4_line_state_handle   = { empty_line_state_entry, line_send_state };
const state_handle mode5_line_state_handle   = { empty_line_state_entry, line_send_state };
