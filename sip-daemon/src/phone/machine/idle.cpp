/*
 * idle - the line rows of IDLE, IDLE-ERROR, HW-FAIL, LOGOUT, DIAL and DIAL-ERROR: registration
 * news, going off hook, dialling, incoming calls and taking held calls back.
 * Built so far: the rows that do nothing but move the line.  The others log their name and
 * refuse the event, so the line keeps its state.
 */
#include "phone/machine/line_handlers.h"

#include "phone/machine/not_built.h"

/* A registration failure in the CCP dialect and a hardware report only move the line: the
 * STATE message of the move tells the UI. */
int on_registry_fail(void *)
{
    return 0;
}

int on_hw_fail(void *)
{
    return 0;
}

HANDLER_NOT_BUILT(on_idle_lue_hook_on)
HANDLER_NOT_BUILT(on_idle_lne_disconnect)
HANDLER_NOT_BUILT(on_idle_lne_call_in)
HANDLER_NOT_BUILT(on_idle_lne_refresh)
HANDLER_NOT_BUILT(on_idle_lne_local_ring)
HANDLER_NOT_BUILT(on_idle_lne_connect)
HANDLER_NOT_BUILT(on_idle_lue_logout)
HANDLER_NOT_BUILT(on_idle_lne_retrieve)
HANDLER_NOT_BUILT(on_idle_lue_retrieve)
HANDLER_NOT_BUILT(on_idle_error_lue_hook_on)
HANDLER_NOT_BUILT(on_idle_error_lne_connect)
HANDLER_NOT_BUILT(on_idle_error_lne_auth)
HANDLER_NOT_BUILT(on_idle_error_lne_reauth)
HANDLER_NOT_BUILT(on_idle_error_lne_errid)
HANDLER_NOT_BUILT(on_logout_lue_login)
HANDLER_NOT_BUILT(on_dial_lue_hook_off)
HANDLER_NOT_BUILT(on_dial_lue_input)
HANDLER_NOT_BUILT(on_dial_lne_disconnect)
HANDLER_NOT_BUILT(on_dial_lue_hold)
HANDLER_NOT_BUILT(on_dial_lue_hook_flash)
HANDLER_NOT_BUILT(on_dial_lue_transfer)
HANDLER_NOT_BUILT(on_dial_lne_refresh)
HANDLER_NOT_BUILT(on_dial_lne_retrieve)
HANDLER_NOT_BUILT(on_dial_lne_call_in)
HANDLER_NOT_BUILT(on_dial_error_lue_hook_off)
HANDLER_NOT_BUILT(on_dial_error_lne_connect)
