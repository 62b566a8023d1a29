/*
 * The phone's features in a call and at rest, through the whole phone: hold and a blind
 * transfer with a sipp caller, a message-waiting NOTIFY lighting the network LED, and the
 * keypad lock holding back a call until its code.
 */
#include "phone_fixture.h"

PROCESS_TESTS(PhoneFeaturesE2E);
PROCESS_TESTS(PhoneMessageWaitingE2E);

namespace {

constexpr const char *LED_LOG = "/var/gpio/leds";

class PhoneFeaturesE2E : public PhoneE2E {
protected:
    /* a caller through the registrar, answered by SND */
    void answered(const std::string &scenario)
    {
        ASSERT_NO_FATAL_FAILURE(start_registered());
        ASSERT_NO_FATAL_FAILURE(start_peer(scenario,
                                           { "127.0.0.1:" + std::to_string(REGISTRAR_PORT) }));
        ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
        ASSERT_TRUE(keys({ "ok" }));
        ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    }
};

/* HOLD re-invites the caller with sendonly, HOLD again resumes; the caller then hangs up. */
TEST_F(PhoneFeaturesE2E, HoldAndRetrieveReinviteTheCaller)
{
    ASSERT_NO_FATAL_FAILURE(answered(HOLD_SIPP "uac_held_resumed.xml"));
    ASSERT_TRUE(keys({ "reset" }));
    EXPECT_TRUE(in_state("HOLD STATE")) << out();
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 2 ACK", 60000)) << out();   /* held */
    ASSERT_TRUE(keys({ "reset" }));
    EXPECT_TRUE(in_state("IN CALLING STATE", 3)) << out();
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 3 ACK", 60000)) << out();   /* resumed */
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
}

/* On hold, the digits 1003 and END refer the caller to 1003 and leave the phone idle. */
TEST_F(PhoneFeaturesE2E, HoldThenDigitsAndEndTransferBlindly)
{
    ASSERT_NO_FATAL_FAILURE(answered(HOLD_SIPP "uac_held_referred.xml"));
    ASSERT_TRUE(keys({ "reset" }));
    ASSERT_TRUE(in_state("HOLD STATE")) << out();
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 2 ACK", 60000)) << out();
    ASSERT_TRUE(keys({ "1", "0", "0", "3" }));
    ASSERT_TRUE(in_state("AWAITING INPUT IN HOLD STATE", 4)) << out();
    int idle0 = idles();
    ASSERT_TRUE(keys({ "esc" }));
    EXPECT_TRUE(in_state("IDLE", idle0 + 1)) << out();
    /* the caller got the REFER for 1003 and accepted it */
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
}

/* voxua started as the run starts it, from the store, where SIP_MWI turns message waiting on
 * (the factory store has none: off). */
class PhoneMessageWaitingE2E : public PhoneFeaturesE2E {
protected:
    PhoneMessageWaitingE2E()
    {
        store = store_with_account({ { "SIP_MWI", "1" } });
        voxua_from_store = true;
    }
};

/* A message-summary NOTIFY with messages waiting makes the network LED blink. */
TEST_F(PhoneMessageWaitingE2E, MessageWaitingBlinksTheNetworkLed)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    size_t from = log_from(LED_LOG).size();
    ASSERT_NO_FATAL_FAILURE(start_peer(E2E_DATA "/mwi_notify.xml",
                                       { "127.0.0.1:" + std::to_string(VOXUA_PORT) }));
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();   /* the NOTIFY was answered 200 */
    ASSERT_EQ(0, proc_wait_output(&vopui, "MWI2", 60000)) << out();
    /* lit now, then dark and lit again as vopui's clock moves */
    ASSERT_TRUE(logs(LED_LOG, from, "led 9 on")) << log_from(LED_LOG, from);
    ASSERT_EQ(0, proc_advance(&vopui, 2000));
    ASSERT_TRUE(logs(LED_LOG, from, "led 9 off")) << log_from(LED_LOG, from);
    size_t dark = log_from(LED_LOG).size();
    ASSERT_EQ(0, proc_advance(&vopui, 2000));
    EXPECT_TRUE(logs(LED_LOG, dark, "led 9 on")) << log_from(LED_LOG, from);
}

/* Locked, a call is held back (no ringing screen) until the code 1 2 3; then it rings and
 * SND answers it.  FCN stays in force on panod after LOCK until its own timer lets it go (the
 * digits would otherwise be FCN keys), so the code is typed once panod says so. */
TEST_F(PhoneFeaturesE2E, TheKeypadLockHoldsACallUntilTheCode)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    ASSERT_TRUE(keys({ "press", "fcn", "5", "release", "fcn" }));   /* LOCK */
    ASSERT_TRUE(keys({ "sto" }));
    ASSERT_TRUE(in_state("LOCK", 2)) << out();   /* the question, then locked */
    ASSERT_NO_FATAL_FAILURE(start_peer(UAC_ANSWERED,
                                       { "127.0.0.1:" + std::to_string(REGISTRAR_PORT) }));
    ASSERT_EQ(0, proc_wait_output(&vopui, "OnIncomingCall", 60000)) << out();
    EXPECT_EQ(0, proc_count_output(&vopui, "load state: IN RINGING STATE")) << out();
    ASSERT_EQ(0, proc_wait_output(&panod.proc, "fcn pressed timeout", 60000)) << proc_output(&panod.proc);
    ASSERT_TRUE(keys({ "1", "2" }));
    ASSERT_TRUE(keys({ "3" }));
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    /* SND once panod shows the ringing screen: until then it may still take keys as the lock's
     * input, and SND would end that input rather than answer */
    ASSERT_TRUE(shows("ringing.png")) << out();
    ASSERT_TRUE(keys({ "ok" }));
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
}

}  // namespace
