/*
 * stack_defaults - the stack's timers and the daemon's call timers from the configuration
 * store, read once at start-up before the command line.  It always reads the store itself,
 * whatever configuration source the command line chooses afterwards.
 */
#pragma once

/* Reads RETRANSMIT_T1, RETRANSMIT_T2, NON_INVITE_TS_EXP, INVITE_TS_EXP (into the stack),
 * UNANSWER_EXP, UNANSWER_FW_EXP, CALLEE_UNANSWER_EXP, SIP_KEEPALIVE_INTERVAL (into the
 * switches) and SIP_MSG_POUND_AS_POUND.  An absent or empty key keeps the default, a value out
 * of its range takes the key's fallback, silently.  0; it cannot fail. */
int set_ksip_default_value(void);
