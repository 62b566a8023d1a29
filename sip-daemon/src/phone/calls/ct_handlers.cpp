/*
 * ct_handlers - what a call-transfer session does on each of its events.
 * Not built yet: every handler logs its name and refuses, so a session keeps its state.
 */
#include "phone/calls/ct_handlers.h"

#include "phone/machine/not_built.h"

HANDLER_NOT_BUILT(on_ct_connecting_remote_ringing)
HANDLER_NOT_BUILT(on_ct_connecting_remote_busy)
HANDLER_NOT_BUILT(on_ct_connecting_remote_answer)
HANDLER_NOT_BUILT(on_ct_connecting_first_call_end)
HANDLER_NOT_BUILT(on_ct_remote_ringing_remote_answer)
HANDLER_NOT_BUILT(on_ct_remote_ringing_first_call_end)
HANDLER_NOT_BUILT(on_ct_waiting_refer_response_success)
HANDLER_NOT_BUILT(on_ct_waiting_refer_response_failed)
HANDLER_NOT_BUILT(on_ct_waiting_refer_response_notify_success)
HANDLER_NOT_BUILT(on_ct_waiting_refer_response_notify_failed)
HANDLER_NOT_BUILT(on_ct_waiting_notify_success)
HANDLER_NOT_BUILT(on_ct_waiting_notify_failed)
HANDLER_NOT_BUILT(on_ct_waiting_notify_first_call_end)
HANDLER_NOT_BUILT(on_ct_waiting_notify_second_call_end)
