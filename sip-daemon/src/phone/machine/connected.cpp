/*
 * connected - the line rows of a ringing call, of a held call offered back to the on-hook
 * user, and of the established call with its hold, flash, transfer, conference, DTMF, fax and
 * dispatch operations.
 * Not built yet: the handlers below (and the dispatch hold timer) log their name and refuse,
 * so the line keeps its state.
 */
#include "phone/machine/line_handlers.h"

#include "phone/line.h"
#include "phone/machine/not_built.h"

HANDLER_NOT_BUILT(on_ringing_lue_hook_on)
HANDLER_NOT_BUILT(on_ringing_lne_call_end)
HANDLER_NOT_BUILT(on_ringing_lue_hook_off)
HANDLER_NOT_BUILT(on_ringing_lue_dnd)
HANDLER_NOT_BUILT(on_ringing_noresponse_timeout)
HANDLER_NOT_BUILT(on_ringing_noanswer_forward)
HANDLER_NOT_BUILT(on_retrieving_lue_hook_on)
HANDLER_NOT_BUILT(on_retrieving_lne_call_end)
HANDLER_NOT_BUILT(on_retrieving_lue_hook_off)
HANDLER_NOT_BUILT(on_retrieving_noresponse_timeout)
HANDLER_NOT_BUILT(on_connected_lue_hook_off)
HANDLER_NOT_BUILT(on_connected_lue_input)
HANDLER_NOT_BUILT(on_connected_lne_call_end)
HANDLER_NOT_BUILT(on_connected_retrieve_fail)
HANDLER_NOT_BUILT(on_connected_lue_hold)
HANDLER_NOT_BUILT(on_connected_lue_hook_flash)
HANDLER_NOT_BUILT(on_connected_lue_transfer)
HANDLER_NOT_BUILT(on_connected_lne_held)
HANDLER_NOT_BUILT(on_connected_lne_refresh)
HANDLER_NOT_BUILT(on_connected_lue_local_conf)
HANDLER_NOT_BUILT(on_connected_lne_gen_indication_tone)
HANDLER_NOT_BUILT(on_connected_lue_t38)
HANDLER_NOT_BUILT(on_connected_dispatching_keep_hold)
HANDLER_NOT_BUILT(on_connected_dispatching_keep_reject)
HANDLER_NOT_BUILT(on_connected_dispatching_keep_wait)
HANDLER_NOT_BUILT(on_connected_dispatching_drop_answer)
HANDLER_NOT_BUILT(on_connected_dispatching_hold_answer)
HANDLER_NOT_BUILT(dispatching_holding)
