#include <gtest/gtest.h>

#include <string>

#include "sipstack/ksip_defaults.h"

TEST(KsipTimerValue, OnlyPositiveValuesReplace)
{
    set_ksip_timer_value(KSIP_T1_DEFAULT_MS, KSIP_T2_DEFAULT_MS, KSIP_NON_INVITE_DEFAULT_MS,
                         KSIP_INVITE_TS_DEFAULT_MS);
    testing::internal::CaptureStdout();
    set_ksip_timer_value(0, -1, 0, -7);
    EXPECT_EQ("t1=500 t2=4000 iv_ts=32000 non_iv_ts=32000\n", testing::internal::GetCapturedStdout());

    testing::internal::CaptureStdout();
    set_ksip_timer_value(250, -1, 16000, 64000);             /* F is the third, B the fourth */
    EXPECT_EQ("t1=250 t2=4000 iv_ts=64000 non_iv_ts=16000\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(250, retransmit_t1);
    EXPECT_EQ(16000, non_invite_ts_exp);
    EXPECT_EQ(64000, invite_ts_exp);
}

/* The stack follows the switch it was pointed at, also when the switch changes later. */
TEST(KsipRouteSwitch, ReadsTheSwitchItWasHanded)
{
    set_ksip_route_switch(nullptr);
    EXPECT_EQ(0, ksip_route_field_disabled());
    int disable = 0;
    set_ksip_route_switch(&disable);
    EXPECT_EQ(0, ksip_route_field_disabled());
    disable = 1;
    EXPECT_EQ(1, ksip_route_field_disabled());
    set_ksip_route_switch(nullptr);
}
