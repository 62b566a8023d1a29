/*
 * Each test writes a small store file into a private device root, reloads the store, calls
 * set_ksip_default_value() and compares the stack's timers and flags with the values expected.
 * Most tests go through run(), which first puts the globals back to known start values, then
 * gathers them into one result so that a case checks every value at once. Those globals outlive a
 * test, so the order write, reload, reset, apply matters. Two tests drive the steps by hand,
 * because they need other starting timers or no store file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sipparser/ksip_uri.h"
#include "sipstack/ksip_defaults.h"
#include "testing/proc_harness.h"
#include "app/stack_defaults.h"
#include "runtime/switches.h"
#include "syscfg/syscfg.h"

namespace {

// The field order matters: DEFAULTS and the return of run() fill it by position. The timers are in
// milliseconds, while keepalive holds the key's number unscaled (0x3C gives 60).
struct result {
    int t1, t2, invite, non_invite, unanswer, unanswer_fw, keepalive, caller_drop, pound;
};

bool operator==(const result &a, const result &b)
{
    return a.t1 == b.t1 && a.t2 == b.t2 && a.invite == b.invite && a.non_invite == b.non_invite &&
           a.unanswer == b.unanswer && a.unanswer_fw == b.unanswer_fw &&
           a.keepalive == b.keepalive && a.caller_drop == b.caller_drop && a.pound == b.pound;
}

std::ostream &operator<<(std::ostream &os, const result &r)
{
    return os << "t1=" << r.t1 << " t2=" << r.t2 << " B=" << r.invite << " F=" << r.non_invite
              << " unanswer=" << r.unanswer << " fw=" << r.unanswer_fw << " ka=" << r.keepalive
              << " drop=" << r.caller_drop << " pound=" << r.pound;
}

constexpr result DEFAULTS = { 500, 4000, 32000, 32000, 180000, 30000, 10, 0, 0 };

/* A store holding exactly `text`, and everything set back to the start-up values. */
struct StackDefaults : ::testing::Test {
    test_dir dir;
    void SetUp() override { setenv("DEVICE_ROOT", dir.path.c_str(), 1); }
    void TearDown() override { unsetenv("DEVICE_ROOT"); switches_reset(); }
    result run(const std::string &text)
    {
        {
            // The inner block closes the stream, so the text is on disk before syscfg_reload()
            // reads it. Opening also truncates, so the key of the case before is gone.
            std::ofstream f(dir.sub("etc/syscfg.conf"));
            f << text << '\n';             /* a store file without its last line feed is damaged */
        }
        syscfg_reload();
        switches_reset();
        // A key that is absent leaves the timer as it was, so known values go in first. Mind the
        // argument order: non-INVITE comes before INVITE here, the reverse of result.
        set_ksip_timer_value(KSIP_T1_DEFAULT_MS, KSIP_T2_DEFAULT_MS, KSIP_NON_INVITE_DEFAULT_MS,
                             KSIP_INVITE_TS_DEFAULT_MS);
        ksip_pound_as_alphanum = 0;
        // run() returns a value, so the fatal ASSERT form cannot be used here.
        EXPECT_EQ(0, set_ksip_default_value());
        return { retransmit_t1, retransmit_t2, invite_ts_exp, non_invite_ts_exp, unanswer_exp,
                 unanswer_fw_exp, keepalive_exp, gi_caller_drop_call_exp, ksip_pound_as_alphanum };
    }
};

// r is a copy, so DEFAULTS stays untouched and each case changes a single field of it.
result with(result r, int result::*field, int value)
{
    r.*field = value;
    return r;
}

}  // namespace

TEST_F(StackDefaults, KeysAndRanges)
{
    // A rejected value need not give the same result as an absent key: INVITE_TS_EXP is 32000 when
    // absent but 180000 for 4 or 400, and UNANSWER_EXP is 180000 when absent but 32000 for 20. In
    // the wrap case, 4294968 * 1000 taken modulo 2^32 would be only 704 ms.
    static const struct { const char *store; int result::*field; int want; } cases[] = {
        { "", &result::t1, 500 },                              /* no keys at all */
        { "RETRANSMIT_T1=199", &result::t1, 500 },
        { "RETRANSMIT_T1=200", &result::t1, 200 },
        { "RETRANSMIT_T1=2000", &result::t1, 2000 },
        { "RETRANSMIT_T1=2001", &result::t1, 500 },
        { "RETRANSMIT_T1=", &result::t1, 500 },                /* empty counts as absent */
        { "RETRANSMIT_T2=1999", &result::t2, 4000 },
        { "RETRANSMIT_T2=8000", &result::t2, 8000 },
        { "NON_INVITE_TS_EXP=1", &result::non_invite, 32000 },
        { "NON_INVITE_TS_EXP=180", &result::non_invite, 180000 },
        { "NON_INVITE_TS_EXP=010", &result::non_invite, 8000 },  /* octal */
        { "INVITE_TS_EXP=400", &result::invite, 180000 },
        { "INVITE_TS_EXP=360", &result::invite, 360000 },
        { "INVITE_TS_EXP=4", &result::invite, 180000 },
        { "INVITE_TS_EXP=4294968", &result::invite, 180000 },  /* would wrap in 32 bits */
        { "INVITE_TS_EXP=-5", &result::invite, 180000 },
        { "INVITE_TS_EXP=abc", &result::invite, 180000 },
        { "UNANSWER_EXP=20", &result::unanswer, 32000 },
        { "UNANSWER_EXP=700", &result::unanswer, 32000 },
        { "UNANSWER_EXP=60", &result::unanswer, 60000 },
        { "UNANSWER_FW_EXP=4", &result::unanswer_fw, 30000 },
        { "UNANSWER_FW_EXP=600", &result::unanswer_fw, 600000 },
        { "CALLEE_UNANSWER_EXP=15", &result::caller_drop, 0 },
        { "CALLEE_UNANSWER_EXP=16", &result::caller_drop, 16000 },
        { "CALLEE_UNANSWER_EXP=86400", &result::caller_drop, 86400000 },
        { "SIP_KEEPALIVE_INTERVAL=0", &result::keepalive, 10 },
        { "SIP_KEEPALIVE_INTERVAL=0x3C", &result::keepalive, 60 },
        { "SIP_KEEPALIVE_INTERVAL=601", &result::keepalive, 10 },
        { "SIP_MSG_POUND_AS_POUND=1", &result::pound, 1 },
        { "SIP_MSG_POUND_AS_POUND=yes", &result::pound, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.store);
        // The whole result is compared, so a key that disturbs a second value fails too.
        EXPECT_EQ(with(DEFAULTS, c.field, c.want), run(c.store));
    }
}

TEST_F(StackDefaults, AbsentKeysLeaveTheStacksOwnValues)
{
    switches_reset();
    // These differ from the usual defaults, so a value that survives can only be the stack's own;
    // run() would overwrite them.
    set_ksip_timer_value(700, 5000, 9000, 11000);
    {
        std::ofstream f(dir.sub("etc/syscfg.conf"));
        f << "RETRANSMIT_T2=3000\n";
    }
    syscfg_reload();
    // Capturing starts after the reload, so the exact match below covers only what
    // set_ksip_default_value() prints.
    testing::internal::CaptureStdout();
    set_ksip_default_value();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(700, retransmit_t1);
    EXPECT_EQ(3000, retransmit_t2);
    EXPECT_EQ(9000, non_invite_ts_exp);
    EXPECT_EQ(11000, invite_ts_exp);
    EXPECT_EQ("t1=700 t2=3000 iv_ts=11000 non_iv_ts=9000\n", out);
}

TEST_F(StackDefaults, ReadsTheStoreWhateverTheSourceIs)
{
    setenv("RETRANSMIT_T1", "300", 1);
    gi_syscfg_type = 1;                 /* as after --envcfg; the stack defaults ignore it */
    EXPECT_EQ(with(DEFAULTS, &result::t1, 250), run("RETRANSMIT_T1=250"));
    unsetenv("RETRANSMIT_T1");
}

TEST_F(StackDefaults, FactoryStoreGivesTheDefaults)
{
    syscfg_reload();                    /* no file: the factory values */
    // The key itself must be there: with it absent, t1 would merely keep what the stack already
    // held.
    ASSERT_NE(nullptr, getsyscfg("RETRANSMIT_T1"));
    switches_reset();
    set_ksip_default_value();
    EXPECT_EQ(500, retransmit_t1);
    EXPECT_EQ(32000, invite_ts_exp);
    EXPECT_EQ(180000, unanswer_exp);
}

/* The stack reads the Route switch where the daemon keeps it, so a -r that the command line
 * sets after the defaults still reaches it. */
TEST_F(StackDefaults, HandsTheRouteSwitchToTheStack)
{
    run("");
    EXPECT_EQ(0, ksip_route_field_disabled());
    // Set after run() with no second call, so reading 1 shows that the stack looks at the variable
    // itself, not at a copy.
    gi_disable_route_field = 1;
    EXPECT_EQ(1, ksip_route_field_disabled());
    gi_disable_route_field = 0;
    set_ksip_route_switch(nullptr);
}
