/*
 * modes - the handlers of operation modes 1 to 5, which adapt transfers, conferences and
 * holds to what a PBX or softswitch expects.
 * Not built yet: the handlers below log their name and refuse the event, so the line keeps
 * its state.
 */
#include "phone/machine/line_handlers.h"

#include "phone/machine/not_built.h"

HANDLER_NOT_BUILT(on_mode1_ct_dial_lue_input)
HANDLER_NOT_BUILT(on_mode2_dial_lue_input)
HANDLER_NOT_BUILT(on_mode2_dialing_lue_hook_off)
HANDLER_NOT_BUILT(on_mode2_connected_lue_transfer)
HANDLER_NOT_BUILT(on_mode2_connected_lue_conf)
HANDLER_NOT_BUILT(on_mode3_connected_lue_transfer)
HANDLER_NOT_BUILT(on_mode3_connected_lue_transfer_ex)
HANDLER_NOT_BUILT(mode4_on_idle_in_held_lne_call_in)
HANDLER_NOT_BUILT(on_mode4_connected_lue_hook_flash)
HANDLER_NOT_BUILT(mode4_on_connected_lne_retrieve)
HANDLER_NOT_BUILT(mode5_on_dial_lue_input)
HANDLER_NOT_BUILT(mode5_on_dial_lne_invite_fail)
HANDLER_NOT_BUILT(mode5_on_holding_lne_invite_fail)
HANDLER_NOT_BUILT(mode5_on_dialing_lue_blind_transfer)
HANDLER_NOT_BUILT(mode5_on_remote_ringing_lue_blind_transfer)
HANDLER_NOT_BUILT(mode5_on_remote_in_prog_lue_blind_transfer)
HANDLER_NOT_BUILT(mode5_on_ct_dial_lue_input)
HANDLER_NOT_BUILT(mode5_on_ct_waiting_lue_hook_off)
HANDLER_NOT_BUILT(mode5_on_holding_lne_retrieve)
HANDLER_NOT_BUILT(mode5_on_holding_lne_refresh)
HANDLER_NOT_BUILT(mode5_on_holding_lne_remote_busy)
HANDLER_NOT_BUILT(mode5_on_connected_lne_remote_busy)
HANDLER_NOT_BUILT(mode5_on_connected_lue_hold)
HANDLER_NOT_BUILT(mode5_on_connected_lue_hook_flash)
