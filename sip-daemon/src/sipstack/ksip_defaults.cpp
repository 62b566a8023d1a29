/*
 * ksip_defaults - the stack's timer settings and the '#' switch.
 * The '#' switch belongs to the URI escaping code, which defines it where it reads it; the
 * definitions here are weak, so start-up can set the switch in a program (or a test) that links
 * the stack without the URI code, and the URI code's own definitions take their place when it
 * is linked in.
 */
#include "sipstack/ksip_defaults.h"

#include <cstdio>

int retransmit_t1     = KSIP_T1_DEFAULT_MS;
int retransmit_t2     = KSIP_T2_DEFAULT_MS;
int invite_ts_exp     = KSIP_INVITE_TS_DEFAULT_MS;
int non_invite_ts_exp = KSIP_NON_INVITE_DEFAULT_MS;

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
    printf("t1=%d t2=%d iv_ts=%d non_iv_ts=%d\n", retransmit_t1, retransmit_t2, invite_ts_exp,
           non_invite_ts_exp);
}

__attribute__((weak)) int ksip_pound_as_alphanum = 0;

__attribute__((weak)) void set_ksip_pound_as_alphanum(int on)
{
    if (on)
        ksip_pound_as_alphanum = 1;
}
