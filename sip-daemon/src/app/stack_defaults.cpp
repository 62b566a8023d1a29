/*
 * stack_defaults - start-up values of the stack timers and call timers from the store.
 * Values are decimal texts read as by strtoul with base detection ("0x3C" is 60).  Seconds are
 * turned into milliseconds before the range test; the arithmetic is 64-bit and a huge text
 * saturates, so "4294968" seconds is out of range rather than a wrapped small number.
 */
#include "app/stack_defaults.h"

#include "runtime/klog.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip_defaults.h"
#include "runtime/switches.h"
#include "syscfg/syscfg.h"

#include <cstdlib>
#include <cstring>

constexpr long long STACKCFG_ABSENT = -1;
constexpr long long STACKCFG_HUGE   = 1000000000000LL;   /* above every range, even in ms */

struct stackcfg_key {
    const char *key;
    long long   scale;      /* 1000 for a value given in seconds */
    long long   min;        /* accepted range, after scaling */
    long long   max;        /* -1: no upper bound */
    int         fallback;   /* used when the value is out of range */
};

static const stackcfg_key stackcfg_t1            = { "RETRANSMIT_T1", 1, 200, 2000, 500 };
static const stackcfg_key stackcfg_t2            = { "RETRANSMIT_T2", 1, 2000, 8000, 4000 };
static const stackcfg_key stackcfg_non_invite    = { "NON_INVITE_TS_EXP", 1000, 2000, 180000, 32000 };
static const stackcfg_key stackcfg_invite        = { "INVITE_TS_EXP", 1000, 5000, 360000, 180000 };
static const stackcfg_key stackcfg_unanswer      = { "UNANSWER_EXP", 1000, 32000, 600000, 32000 };
static const stackcfg_key stackcfg_unanswer_fw   = { "UNANSWER_FW_EXP", 1000, 5000, 600000, 30000 };
static const stackcfg_key stackcfg_caller_drop   = { "CALLEE_UNANSWER_EXP", 1000, 16000, -1, 0 };
static const stackcfg_key stackcfg_keepalive     = { "SIP_KEEPALIVE_INTERVAL", 1, 1, 600, 10 };

/* The key's value, scaled and range-checked; STACKCFG_ABSENT when absent or empty. */
static long long stackcfg_read(const stackcfg_key *k)
{
    const char *text = getsyscfg(k->key);
    if (!text || text[0] == '\0')
        return STACKCFG_ABSENT;
    unsigned long long v = strtoull(text, nullptr, 0);
    if (strchr(text, '-'))                  /* strtoull would turn "-5" into a huge number */
        v = STACKCFG_HUGE;
    long long scaled = v >= (unsigned long long)STACKCFG_HUGE ? STACKCFG_HUGE : (long long)v * k->scale;
    if (scaled < k->min || (k->max >= 0 && scaled > k->max))
        return k->fallback;
    return scaled;
}

int set_ksip_default_value(void)
{
    int t1 = (int)stackcfg_read(&stackcfg_t1);
    int t2 = (int)stackcfg_read(&stackcfg_t2);
    int non_invite = (int)stackcfg_read(&stackcfg_non_invite);
    int invite = (int)stackcfg_read(&stackcfg_invite);

    long long v = stackcfg_read(&stackcfg_unanswer);
    int unanswer = (int)v;
    if (v != STACKCFG_ABSENT)
        unanswer_exp = (int)v;
    if ((v = stackcfg_read(&stackcfg_unanswer_fw)) != STACKCFG_ABSENT)
        unanswer_fw_exp = (int)v;
    if ((v = stackcfg_read(&stackcfg_caller_drop)) != STACKCFG_ABSENT)
        gi_caller_drop_call_exp = (int)v;
    if ((v = stackcfg_read(&stackcfg_keepalive)) != STACKCFG_ABSENT)
        keepalive_exp = (int)v;

    set_ksip_route_switch(&gi_disable_route_field);   /* -r is read after this, by parse_cmd */
    const char *pound = getsyscfg("SIP_MSG_POUND_AS_POUND");
    if (pound && strcmp(pound, "1") == 0)
        set_ksip_pound_as_alphanum(1);

    KLOG("t1=%d t2=%d iv_ts=%d non_iv_ts=%d unanswer_exp=%d", t1, t2, invite, non_invite, unanswer);
    set_ksip_timer_value(t1, t2, non_invite, invite);
    return 0;
}
