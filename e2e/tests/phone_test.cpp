/*
 * A person's path through the whole phone: it boots and registers, is called and answers,
 * dials out by its keys.  Each test is a phone of its own (phone_fixture.h).
 */
#include "phone_fixture.h"

#include <csignal>

PROCESS_TESTS(PhoneE2E);

namespace {

constexpr const char *VOICE_LOG = "/var/vpdsp/voice.log";

/* Boot: the waiting screen until voxua is up, its REGISTER at the registrar, then the registered
 * screen with the account's number in the title bar. */
TEST_F(PhoneE2E, BootsToTheWaitingScreenThenRegisters)
{
    EXPECT_TRUE(shows("waiting.png")) << out();
    ASSERT_NO_FATAL_FAILURE(start_voxua());
    EXPECT_EQ(0, proc_wait_output(&registrar, "request REGISTER sip:127.0.0.1:5070", 60000)) << out();
    EXPECT_EQ(0, proc_wait_output(&registrar, "registered 1001 at <sip:1001@127.0.0.1:5062", 60000))
        << out();
    ASSERT_TRUE(in_state("IDLE", 2)) << out();   /* by "SVRD", then again by its time-out */
    EXPECT_TRUE(shows("registered.png")) << out();
}

/* Called: a caller rings 1001 through the registrar; the ringing screen and the ring; SND
 * answers with a 200; the caller's BYE ends the call and the phone goes back to IDLE. */
TEST_F(PhoneE2E, CalledRingsIsAnsweredAndTheCallersByeEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    int idle0 = idles();
    ASSERT_NO_FATAL_FAILURE(start_peer(UAC_ANSWERED,
                                       { "127.0.0.1:" + std::to_string(REGISTRAR_PORT) }));
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    EXPECT_TRUE(shows("ringing.png")) << out();
    EXPECT_TRUE(logs(VOICE_LOG, 0, "channel play")) << log_from(VOICE_LOG);

    ASSERT_TRUE(keys({ "ok" }));
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    /* the caller got its 200, acknowledged it and hung up; its BYE was answered */
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
    ASSERT_TRUE(in_state("IN WAITING CALL END STATE")) << out();
    ASSERT_EQ(0, proc_advance(&vopui, 2000));
    EXPECT_TRUE(in_state("IDLE", idle0 + 1)) << out();
}

/* Calling: 1, the dialling screen, 0 0 2 and the pause dial 1002 through the registrar; the
 * callee answers, a digit reaches it as DTMF, END gives it the BYE. */
TEST_F(PhoneE2E, CallingByKeysReachesTheCalleeWithDtmfAndBye)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    /* 1002 registers at the registrar from the callee's address, then answers there */
    ASSERT_NO_FATAL_FAILURE(start_peer(PHONE_SOURCE_DIR "/scripts/sipp/register.xml",
                                       { "-s", "1002", "-timeout_error",
                                         "127.0.0.1:" + std::to_string(REGISTRAR_PORT) }));
    ASSERT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
    ASSERT_NO_FATAL_FAILURE(start_peer(E2E_DATA "/callee_1002.xml", {}));
    int idle0 = idles();

    ASSERT_TRUE(keys({ "1" }));
    ASSERT_TRUE(in_state("AWAITING INPUT")) << out();   /* after voxua's dial word */
    ASSERT_TRUE(keys({ "0", "0", "2" }));
    ASSERT_TRUE(in_state("AWAITING INPUT", 4)) << out();   /* each digit redraws the screen */
    ASSERT_EQ(0, proc_advance(&vopui, 5000));                /* the pause dials */
    EXPECT_EQ(0, proc_wait_output(&registrar, "request INVITE sip:1002@", 60000)) << out();
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    ASSERT_TRUE(keys({ "5" }));
    ASSERT_EQ(0, proc_wait_output(&voxua, "Signal=5", 60000)) << out();
    ASSERT_TRUE(keys({ "esc" }));
    /* the callee's scenario passed: the INVITE was for 1002, the INFO carried 5, the BYE came */
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();
    EXPECT_TRUE(in_state("IDLE", idle0 + 1)) << out();
}

}  // namespace
