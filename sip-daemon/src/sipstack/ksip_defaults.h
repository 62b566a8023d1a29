/*
 * ksip_defaults - the stack's process-wide settings: the retransmission timers T1 and T2, the
 * lengths of timers B and F, and the daemon's Route switch.
 * They are set once at start-up, before the first transaction exists; every transaction reads
 * them when it arms a timer, so changing them later only affects timers armed afterwards.
 * The switch that keeps '#' unescaped belongs to the URI code, which reads it; its setter
 * (set_ksip_pound_as_alphanum) comes with this header for start-up's sake.
 */
#pragma once

#include "sipparser/ksip_uri.h"

constexpr int KSIP_T1_DEFAULT_MS         = 500;     /* RFC 3261 T1 */
constexpr int KSIP_T2_DEFAULT_MS         = 4000;    /* RFC 3261 T2 */
constexpr int KSIP_INVITE_TS_DEFAULT_MS  = 32000;   /* timer B, 64 * T1 */
constexpr int KSIP_NON_INVITE_DEFAULT_MS = 32000;   /* timer F, 64 * T1 */

extern int retransmit_t1;       /* ms: first interval of timers A, E and G */
extern int retransmit_t2;       /* ms: cap of timer E while a non-INVITE client is trying */
extern int invite_ts_exp;       /* ms: timer B */
extern int non_invite_ts_exp;   /* ms: timer F */

/* Each argument above 0 replaces its setting; 0 or less leaves it.  Prints the settings in
 * force on standard output.  Cannot fail. */
void set_ksip_timer_value(int t1, int t2, int non_invite_exp, int invite_exp);

/* The daemon's Route switch (non-zero: the ACK of a failed INVITE carries no Route header).
 * The switch is the daemon's own and is set by the command line after the stack's defaults,
 * so the stack is handed where to read it rather than its value; NULL, or no call, reads as
 * off.  The integer must outlive every transaction. */
void set_ksip_route_switch(const int *disable_route_field);
int  ksip_route_field_disabled(void);   /* the switch as it stands now: 0 or its value */
