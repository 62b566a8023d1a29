/*
 * outgoing - the line rows of an outgoing call from the INVITE to its answer or failure:
 * DIALING, REMOTE-BUSY, REMOTE-RINGING, REMOTE-IN-PROG, HELD-ON-... and CALL-END.
 * Not built yet: the handlers below log their name and refuse the event, so the line keeps
 * its state.
 */
#include "phone/machine/line_handlers.h"

#include "phone/machine/not_built.h"

HANDLER_NOT_BUILT(on_dialing_lue_hook_off)
HANDLER_NOT_BUILT(on_dialing_lne_timeout)
HANDLER_NOT_BUILT(on_dialing_lne_remote_busy)
HANDLER_NOT_BUILT(on_dialing_lne_remote_ringing)
HANDLER_NOT_BUILT(on_dialing_lne_remote_in_prog)
HANDLER_NOT_BUILT(on_dialing_lne_remote_answer)
HANDLER_NOT_BUILT(on_dialing_lne_held)
HANDLER_NOT_BUILT(on_dialing_lue_hook_flash)
HANDLER_NOT_BUILT(on_dialing_lue_transfer)
HANDLER_NOT_BUILT(on_remote_busy_lue_hook_off)
HANDLER_NOT_BUILT(on_remote_busy_lne_disconnect)
HANDLER_NOT_BUILT(on_remote_busy_lne_local_timeout)
HANDLER_NOT_BUILT(on_remote_busy_lue_hook_flash)
HANDLER_NOT_BUILT(on_remote_busy_lue_transfer)
HANDLER_NOT_BUILT(on_remote_ringing_lue_hook_off)
HANDLER_NOT_BUILT(on_remote_ringing_lne_remote_answer)
HANDLER_NOT_BUILT(on_remote_ringing_lne_timeout)
HANDLER_NOT_BUILT(on_remote_ringing_lne_remote_busy)
HANDLER_NOT_BUILT(on_remote_ringing_lue_hook_flash)
HANDLER_NOT_BUILT(on_remote_ringing_lue_transfer)
HANDLER_NOT_BUILT(on_remote_ringing_lne_remote_in_prog)
HANDLER_NOT_BUILT(on_remote_ringing_lue_held)
HANDLER_NOT_BUILT(on_remote_in_prog_lue_hook_off)
HANDLER_NOT_BUILT(on_remote_in_prog_lne_remote_answer)
HANDLER_NOT_BUILT(on_remote_in_prog_lne_timeout)
HANDLER_NOT_BUILT(on_remote_in_prog_lne_remote_busy)
HANDLER_NOT_BUILT(on_remote_in_prog_lue_hook_flash)
HANDLER_NOT_BUILT(on_remote_in_prog_lue_transfer)
HANDLER_NOT_BUILT(on_call_end_lue_hook_off)
HANDLER_NOT_BUILT(on_call_end_lne_disconnect)
HANDLER_NOT_BUILT(on_call_end_lne_local_timeout)
HANDLER_NOT_BUILT(on_call_end_lue_hook_flash)
HANDLER_NOT_BUILT(on_call_end_lue_retrieve)
HANDLER_NOT_BUILT(on_call_end_lne_retrieve)
