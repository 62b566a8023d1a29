/*
 * ct_handlers - the handlers of the call-transfer session table.  Each takes the session (as
 * the engine's object) and returns 0 to accept the event or -1 to refuse it, which leaves the
 * session in its state.
 */
#pragma once

/* CTS_CONNECTING (we got a REFER and call the target). */
int on_ct_connecting_remote_ringing(void *s);
int on_ct_connecting_remote_busy(void *s);
int on_ct_connecting_remote_answer(void *s);
int on_ct_connecting_first_call_end(void *s);
/* CTS_REMOTE_RINGING */
int on_ct_remote_ringing_remote_answer(void *s);
int on_ct_remote_ringing_first_call_end(void *s);
/* CTS_WAITING_REFER_RESPONSE (we sent the REFER). */
int on_ct_waiting_refer_response_success(void *s);
int on_ct_waiting_refer_response_failed(void *s);
int on_ct_waiting_refer_response_notify_success(void *s);
int on_ct_waiting_refer_response_notify_failed(void *s);
/* CTS_WAITING_NOTIFY */
int on_ct_waiting_notify_success(void *s);
int on_ct_waiting_notify_failed(void *s);
int on_ct_waiting_notify_first_call_end(void *s);
int on_ct_waiting_notify_second_call_end(void *s);
/* The consultation call failed while the outcome is awaited: as the end of the second call,
 * and the session, which ends with it, is released. */
int on_ct_waiting_notify_remote_busy(void *s);
