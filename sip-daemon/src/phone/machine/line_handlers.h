/*
 * line_handlers - the handlers of the line table sets, one per row kind, grouped by the file
 * that holds them.  Each takes the line (as the engine's object) and returns 0 to accept the
 * event or -1 to refuse it, which leaves the line's state as it was.
 * A handler that reads or acts on the line's current call refuses when the line has none.
 */
#pragma once

/* idle.cpp: IDLE, IDLE-ERROR, HW-FAIL, LOGOUT; dial.cpp: DIAL, DIAL-ERROR. */
int on_idle_lue_hook_on(void *l);
/* Sends the dialect's server_lost text and accepts; the line's calls and timers are not touched
   here. */
int on_idle_lne_disconnect(void *l);
/* With gi_gateway set and forward_info present, the handset gets the forwarding text, and the
   string is freed and nulled so that it is used only once. Otherwise it gets the caller text and
   display name: line id 2 and number 100 give "#2100", while id -1 gives just "100". Both branches
   then arm one ring timer: the forwarding one if the account's forward type is 3 or 4 and its
   number is not empty, else the no-response one. */
int on_idle_lne_call_in(void *l);
/* Only sends the pending report again; the current call is neither needed nor changed. */
int on_idle_lne_refresh(void *l);
/* Needs no current call and arms no timer, unlike the incoming call and the offered retrieve. */
int on_idle_lne_local_ring(void *l);
/* Searches the group's accounts for one in state ALIAS_REGISTERED and hands it to server_ready.
   That text must cope with a null account, which it gets when the line has no group or no account
   matches. */
int on_idle_lne_connect(void *l);
/* Runs alias_unregister over the group's accounts with the phone's timer. Without a group or phone
   nothing is unregistered, yet the event is still accepted. */
int on_idle_lue_logout(void *l);
/* The no-response timer is reset before it is armed, so the offer gets a full unanswer_exp. The
   account's forward settings are not consulted here, as they are for a new incoming call. */
int on_idle_lne_retrieve(void *l);
/* The retrieve_idle text goes out first, then on_dial_lue_hold does the work and its result is
   returned; a refusal there comes after the handset has been told. */
int on_idle_lue_retrieve(void *l);
int on_registry_fail(void *l);
int on_hw_fail(void *l);
/* Returns 0 with or without gi_p2p, so going off hook is accepted even when the handset is told it
   is not logged in. */
int on_idle_error_lue_hook_on(void *l);
/* Does the same as on_idle_lne_connect, through the same helper, so a change to that helper shows
   in both rows. */
int on_idle_error_lne_connect(void *l);
/* This handler and the next two differ only in the word they pass to the dialect's error_word
   text, here "AUTH". */
int on_idle_error_lne_auth(void *l);
int on_idle_error_lne_reauth(void *l);
int on_idle_error_lne_errid(void *l);
/* Starts alias_register over the group's accounts and does not wait for the outcome: 0 means that
   login was asked for, not that it succeeded. The login_asked text goes out even when no group or
   phone was found. */
int on_logout_lue_login(void *l);
int on_dial_lue_hook_off(void *l);
int on_dial_lue_input(void *l);
int on_dial_lne_disconnect(void *l);
/* Also called by on_idle_lue_retrieve, so it must work for a line that is still on hook, and its
   -1 refuses that event too. */
int on_dial_lue_hold(void *l);
int on_dial_lue_hook_flash(void *l);
int on_dial_lue_transfer(void *l);
int on_dial_lne_refresh(void *l);
int on_dial_lne_retrieve(void *l);
int on_dial_lne_call_in(void *l);
int on_dial_error_lue_hook_off(void *l);
int on_dial_error_lne_connect(void *l);

/* outgoing.cpp: DIALING, REMOTE-RINGING, REMOTE-IN-PROG; call_end.cpp: REMOTE-BUSY, CALL-END. */
int on_dialing_lue_hook_off(void *l);
int on_dialing_lne_timeout(void *l);
int on_dialing_lne_remote_busy(void *l);
int on_dialing_lne_remote_ringing(void *l);
int on_dialing_lne_remote_in_prog(void *l);
int on_dialing_lne_remote_answer(void *l);
int on_dialing_lne_held(void *l);
int on_dialing_lue_hook_flash(void *l);
int on_dialing_lue_transfer(void *l);
int on_remote_busy_lue_hook_off(void *l);
int on_remote_busy_lne_disconnect(void *l);
int on_remote_busy_lne_local_timeout(void *l);
int on_remote_busy_lue_hook_flash(void *l);
int on_remote_busy_lue_transfer(void *l);
int on_remote_ringing_lue_hook_off(void *l);
int on_remote_ringing_lne_remote_answer(void *l);
int on_remote_ringing_lne_timeout(void *l);
int on_remote_ringing_lne_remote_busy(void *l);
int on_remote_ringing_lue_hook_flash(void *l);
int on_remote_ringing_lue_transfer(void *l);
int on_remote_ringing_lne_remote_in_prog(void *l);
int on_remote_ringing_lue_held(void *l);
int on_remote_in_prog_lue_hook_off(void *l);
int on_remote_in_prog_lne_remote_answer(void *l);
int on_remote_in_prog_lne_timeout(void *l);
int on_remote_in_prog_lne_remote_busy(void *l);
int on_remote_in_prog_lue_hook_flash(void *l);
int on_remote_in_prog_lue_transfer(void *l);
int on_call_end_lue_hook_off(void *l);
int on_call_end_lne_disconnect(void *l);
int on_call_end_lne_local_timeout(void *l);
int on_call_end_lue_hook_flash(void *l);
int on_call_end_lue_retrieve(void *l);
int on_call_end_lne_retrieve(void *l);

/* ringing.cpp: RINGING, RETRIEVING; connected.cpp, connected_hold.cpp and dispatch.cpp
 * (with dispatching_holding, line.h): CONNECTED. */
int on_ringing_lue_hook_on(void *l);
int on_ringing_lne_call_end(void *l);
int on_ringing_lue_hook_off(void *l);
int on_ringing_lue_dnd(void *l);
int on_ringing_noresponse_timeout(void *l);
int on_ringing_noanswer_forward(void *l);
int on_retrieving_lue_hook_on(void *l);
int on_retrieving_lne_call_end(void *l);
int on_retrieving_lue_hook_off(void *l);
int on_retrieving_noresponse_timeout(void *l);
int on_connected_lue_hook_off(void *l);
int on_connected_lue_input(void *l);
int on_connected_lne_call_end(void *l);
int on_connected_retrieve_fail(void *l);
int on_connected_lue_hold(void *l);
int on_connected_lue_hook_flash(void *l);
int on_connected_lue_transfer(void *l);
int on_connected_lne_held(void *l);
int on_connected_lne_refresh(void *l);
int on_connected_lue_local_conf(void *l);
int on_connected_lne_gen_indication_tone(void *l);
int on_connected_lue_t38(void *l);
int on_connected_dispatching_keep_hold(void *l);
int on_connected_dispatching_keep_reject(void *l);
int on_connected_dispatching_keep_wait(void *l);
int on_connected_dispatching_drop_answer(void *l);
int on_connected_dispatching_hold_answer(void *l);

/* hold.cpp: HOLDING, HELD (also HELD-ON-DIALING and HELD-ON-REMOTE-RINGING), CT-DIAL,
 * CT-WAITING, CT-FAILED, LOCAL-CONF. */
int on_holding_lue_hold(void *l);
int on_holding_lne_held(void *l);
int on_holding_lue_hook_off(void *l);
int on_holding_lue_hook_flash(void *l);
int on_holding_lne_call_end(void *l);
int on_holding_lne_refresh(void *l);
int on_holding_lne_retrieve(void *l);
int on_holding_lue_input(void *l);
int on_held_lue_hook_off(void *l);
int on_held_lne_retrieve(void *l);
int on_held_lne_call_end(void *l);
int on_held_lue_hook_flash(void *l);
int on_ct_dial_lue_hook_off(void *l);
int on_ct_dial_lue_input(void *l);
int on_ct_dial_lue_transfer(void *l);
int on_ct_waiting_lue_hook_off(void *l);
int on_ct_waiting_lne_ct_wt_timeout(void *l);
int on_local_ringing_lue_hook_on(void *l);
int on_local_ringing_lne_call_end(void *l);
int on_local_ringing_lue_hook_off(void *l);
int on_local_ringing_lne_refresh(void *l);
int on_local_conf_lue_hook_off(void *l);
int on_local_conf_lne_call_end(void *l);
int on_local_conf_lne_refresh(void *l);

/* modes.cpp: the handlers of operation modes 1 to 5. */
int on_mode1_ct_dial_lue_input(void *l);
int on_mode2_dial_lue_input(void *l);
int on_mode2_dialing_lue_hook_off(void *l);
int on_mode2_connected_lue_transfer(void *l);
int on_mode2_connected_lue_conf(void *l);
int on_mode3_connected_lue_transfer(void *l);
int on_mode3_connected_lue_transfer_ex(void *l);
int mode4_on_idle_in_held_lne_call_in(void *l);
int on_mode4_connected_lue_hook_flash(void *l);
int mode4_on_connected_lne_retrieve(void *l);
int mode5_on_dial_lue_input(void *l);
int mode5_on_dial_lne_invite_fail(void *l);
int mode5_on_holding_lne_invite_fail(void *l);
int mode5_on_dialing_lue_blind_transfer(void *l);
int mode5_on_remote_ringing_lue_blind_transfer(void *l);
int mode5_on_remote_in_prog_lue_blind_transfer(void *l);
int mode5_on_ct_dial_lue_input(void *l);
int mode5_on_ct_waiting_lue_hook_off(void *l);
int mode5_on_holding_lne_retrieve(void *l);
int mode5_on_holding_lne_refresh(void *l);
int mode5_on_holding_lne_remote_busy(void *l);
int mode5_on_connected_lne_remote_busy(void *l);
int mode5_on_connected_lue_hold(void *l);
int mode5_on_connected_lue_hook_flash(void *l);
