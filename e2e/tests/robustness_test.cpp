/*
 * The phone when a part of it goes away: voxua killed at rest and started again, and webadmin
 * stopped while the handset reads a number from it.
 */
#include "phone_fixture.h"

#include <csignal>

PROCESS_TESTS(PhoneRobustnessE2E);

namespace {

class PhoneRobustnessE2E : public PhoneE2E {
protected:
    PhoneRobustnessE2E() { store = store_with({ { "SIP_LOCAL_PHONE_NUM", "1001" }, { "USER_CMD_ENABLE", "1" } }); }
};

/* voxua killed in IDLE: started again, it tells vopui it is not registered (the waiting
 * screen), registers again, and the registered screen is back. */
TEST_F(PhoneRobustnessE2E, VoxuaKilledAtRestStartsAgainAndRegisters)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    ASSERT_TRUE(shows("registered.png")) << out();
    int idle0 = idles();
    int waits = proc_count_output(&vopui, "System Availability");
    EXPECT_EQ(128 + SIGKILL, proc_stop(&voxua, SIGKILL));
    ASSERT_NO_FATAL_FAILURE(start_voxua());
    /* the waiting screen again, then the REGISTER and the idle screen */
    EXPECT_EQ(0, proc_wait_output(&vopui, "System Availability", 60000, waits + 1)) << out();
    EXPECT_EQ(0, proc_wait_output(&registrar, "registered 1001 at", 60000, 2)) << out();
    EXPECT_TRUE(in_state("IDLE", idle0 + 2)) << out();   /* by "SVRD", then by its time-out */
    EXPECT_TRUE(shows("registered.png")) << out();
}

/* webadmin stopped: *56 (the last number dialled, read from webadmin) gives up after its tries
 * and reads out "0", which the panel then shows in place of the code; a key then starts a new
 * number, which the panel shows as it is typed.  The handset then still answers a call. */
TEST_F(PhoneRobustnessE2E, WebadminStoppedReadsOutZeroAndTheHandsetKeepsWorking)
{
    ASSERT_NO_FATAL_FAILURE(start_registered());
    ASSERT_EQ(0, proc_stop(&webadmin)) << proc_output(&webadmin);
    ASSERT_TRUE(keys({ "*" }));
    ASSERT_TRUE(in_state("AWAITING INPUT")) << out();
    ASSERT_TRUE(keys({ "5", "6" }));
    /* six tries at webadmin's port, then the read-out of "0" */
    ASSERT_EQ(0, proc_wait_output(&vopui, "audio->digit.digit_buf = [0]", 60000)) << out();
    EXPECT_EQ(6, proc_count_output(&vopui, "_tcp_connect2")) << out();
    EXPECT_TRUE(shows("read_out_0.png")) << out();
    int dialling = proc_count_output(&vopui, "load state: AWAITING INPUT\n");
    ASSERT_TRUE(keys({ "7" }));
    ASSERT_TRUE(in_state("AWAITING INPUT", dialling + 1)) << out();
    /* panod edits the number once the dialling screen is back: the next key waits for it */
    ASSERT_TRUE(shows("dialling_7.png")) << out();
    ASSERT_TRUE(keys({ "8" }));
    ASSERT_TRUE(in_state("AWAITING INPUT", dialling + 2)) << out();
    EXPECT_TRUE(shows("dialling_78.png")) << out();

    int idle0 = idles();
    ASSERT_TRUE(keys({ "esc" }));
    ASSERT_TRUE(in_state("IDLE", idle0 + 1)) << out();
    ASSERT_NO_FATAL_FAILURE(start_peer(UAC_ANSWERED,
                                       { "127.0.0.1:" + std::to_string(REGISTRAR_PORT) }));
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    ASSERT_TRUE(keys({ "ok" }));
    EXPECT_EQ(0, proc_wait_exit(&peer, 60000)) << out();   /* answered and ended */
}

}  // namespace
