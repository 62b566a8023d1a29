/*
 * ct_session_timers - the two timers of a call-transfer session: the release of the calls it
 * still holds, and the wait for the NOTIFY with the outcome of a transfer.
 */
#pragma once

struct ct_session;

/* Arms ct_session_release_timer on the application's timer list, once per session; 0, or -1
 * without a phone above the session. */
int ct_session_arm_release(ct_session *s);
/* Release timer: calls still held end (BYE for an answered one, the gateway session closed
 * for the others), then the session is unlinked from its line and destroyed; 0 (runs once). */
int ct_session_release_timer(void *s);

/* A referrer's session waits for the NOTIFY with the outcome as long as a transfer target may
 * ring unanswered (unanswer_exp) plus the life of that NOTIFY's own transaction (64 T1), no
 * longer; then the transfer counts as failed.  Armed on entering CTS_WAITING_NOTIFY. */
int ct_session_arm_notify_wait(ct_session *s);
int ct_session_notify_timer(void *s);            /* 0 (runs once) */
int ct_session_notify_wait_ms(void);
