/*
 * hold - the line rows of a call held by the user or by the peer, of the transfer target
 * entry, of the ring-back after a failed transfer and of the local conference.
 * Not built yet: the handlers below log their name and refuse the event, so the line keeps
 * its state.
 */
#include "phone/machine/line_handlers.h"

#include "phone/machine/not_built.h"

HANDLER_NOT_BUILT(on_holding_lue_hold)
HANDLER_NOT_BUILT(on_holding_lne_held)
HANDLER_NOT_BUILT(on_holding_lue_hook_off)
HANDLER_NOT_BUILT(on_holding_lue_hook_flash)
HANDLER_NOT_BUILT(on_holding_lne_call_end)
HANDLER_NOT_BUILT(on_holding_lne_refresh)
HANDLER_NOT_BUILT(on_holding_lne_retrieve)
HANDLER_NOT_BUILT(on_holding_lue_input)
HANDLER_NOT_BUILT(on_held_lue_hook_off)
HANDLER_NOT_BUILT(on_held_lne_retrieve)
HANDLER_NOT_BUILT(on_held_lne_call_end)
HANDLER_NOT_BUILT(on_held_lue_hook_flash)
HANDLER_NOT_BUILT(on_ct_dial_lue_hook_off)
HANDLER_NOT_BUILT(on_ct_dial_lue_input)
HANDLER_NOT_BUILT(on_ct_dial_lue_transfer)
HANDLER_NOT_BUILT(on_ct_waiting_lue_hook_off)
HANDLER_NOT_BUILT(on_ct_waiting_lne_ct_wt_timeout)
HANDLER_NOT_BUILT(on_local_ringing_lue_hook_on)
HANDLER_NOT_BUILT(on_local_ringing_lne_call_end)
HANDLER_NOT_BUILT(on_local_conf_lue_hook_off)
HANDLER_NOT_BUILT(on_local_conf_lne_call_end)
HANDLER_NOT_BUILT(on_local_conf_lne_refresh)
