/*
 * ksip_defaults - the stack's timer settings and where it reads the daemon's Route switch.
 */
#include "sipstack/ksip_defaults.h"

#include <cstdio>

#include "base/plog.h"

// Keeps the stack's timer lengths, which one setter overrides individually, and a borrowed pointer
// to the Route switch, read afresh on every query.
int retransmit_t1     = KSIP_T1_DEFAULT_MS;
int retransmit_t2     = KSIP_T2_DEFAULT_MS;
int invite_ts_exp     = KSIP_INVITE_TS_DEFAULT_MS;
int non_invite_ts_exp = KSIP_NON_INVITE_DEFAULT_MS;

// The non-INVITE length comes before the INVITE one. Nothing is derived: (1000, 0, 0, 0) on the
// defaults doubles T1 but leaves both timeouts at 32000, no longer 64 * T1.
void set_ksip_timer_value(int t1, int t2, int non_invite_exp, int invite_exp)
{
    if (t1 > 0)
        retransmit_t1 = t1;
    if (t2 > 0)
        retransmit_t2 = t2;
    if (non_invite_exp > 0)
        non_invite_ts_exp = non_invite_exp;
    if (invite_exp > 0)
        invite_ts_exp = invite_exp;
    PLOG_OUT("t1=%d t2=%d iv_ts=%d non_iv_ts=%d\n", retransmit_t1, retransmit_t2, invite_ts_exp,
           non_invite_ts_exp);
}

static const int *route_switch = nullptr;   /* the daemon's gi_disable_route_field */

void set_ksip_route_switch(const int *disable_route_field)
{
    route_switch = disable_route_field;
}

int ksip_route_field_disabled(void)
{
    return route_switch ? *route_switch : 0;
}
