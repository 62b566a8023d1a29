/* Whole incoming calls with a real caller (sipp) in the test process: one rings, the line
 * answers with the call operations, the caller holds and retrieves the call, sends a digit and
 * hangs up; another is answered, gets a re-INVITE that cannot be read and is hung up while the
 * device holds it.  The test stands in for the line machine's handlers, which are not all built: on
 * each event it moves the line to the state the handler would and, on the answer and the end,
 * does what the handler would (phone_connect, releasing the call).  sipp checks each answer
 * and exits 0 only when every one came as its scenario says. */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "incoming_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "sipstack/ksip_dialog.h"
#include "testing/sip_peers.h"

PROCESS_TESTS(CallLife);

namespace {

const std::string DATA = PHONE_SOURCE_DIR "/sip-daemon/tests/incoming/data/";

struct CallLife : IncomingTest {
    proc_harness sipp;
    std::vector<std::string> shown;      /* every text the handset got */

    void TearDown() override
    {
        if (sipp.pid > 0)
            proc_stop(&sipp, SIGKILL, 1000);
        IncomingTest::TearDown();
    }
    /* Runs the loop until the event is raised on line 1; true when it was. */
    bool until_event(int event)
    {
        return pass_until([&] {
            for (const seen_event &e : events())
                if (e.event == event)
                    return true;
            return false;
        }, PROC_WAIT_MS);
    }
    bool until_text(const std::string &text)
    {
        return pass_until([&] {
            for (const std::string &t : ui_texts())
                shown.push_back(t);
            return std::find(shown.begin(), shown.end(), text) != shown.end();
        }, PROC_WAIT_MS);
    }
    void start_caller(const std::string &scenario)
    {
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&sipp, root, DATA + scenario, sip_peers_free_port(),
                                          { "127.0.0.1:" + std::to_string(sip_port), "-m", "1",
                                            "-timeout", "60s" },
                                          &why)) << why;
    }
    /* Rings line 1 and answers the call as the IDLE and RINGING handlers would. */
    call *answer(line *l)
    {
        if (!until_event(LNE_CALL_IN))
            return nullptr;
        l->state = LS_RINGING;
        if (!l->call || phone_connect(&a.phone, l) < 0)
            return nullptr;
        l->state = LS_CONNECTED;
        return l->call;
    }
    /* Runs the loop until sipp has ended; its exit code, -1 on time-out. */
    int sipp_finished()
    {
        int code = -1;
        pass_until([&] { return (code = proc_wait_exit(&sipp, 0)) != -1 || sipp.pid < 0; }, PROC_WAIT_MS);
        return code;
    }
};

TEST_F(CallLife, RingAnswerHoldRetrieveDigitHangUp)
{
    begin();
    line *l = line_n(1);
    ASSERT_NO_FATAL_FAILURE(start_caller("caller_call_life.xml"));

    ASSERT_TRUE(until_event(LNE_CALL_IN)) << proc_output(&sipp);
    call *c = l->call;
    ASSERT_NE(nullptr, c);
    l->state = LS_RINGING;                     /* the IDLE handler rings the handset */
    size_t m = mg_mark();
    ASSERT_EQ(0, phone_connect(&a.phone, l));  /* the user lifts the handset */
    l->state = LS_CONNECTED;
    EXPECT_FALSE(mg_requests(MG_SET_CHANNEL_ENABLE, m).empty());   /* the voice is on */

    ASSERT_TRUE(until_event(LNE_HELD)) << proc_output(&sipp);
    l->state = LS_HELD;
    ASSERT_TRUE(until_event(LNE_RETRIEVE)) << proc_output(&sipp);
    l->state = LS_CONNECTED;
    ASSERT_TRUE(until_text("DTMF 5")) << proc_output(&sipp);
    ASSERT_TRUE(until_event(LNE_CALL_END)) << proc_output(&sipp);
    EXPECT_EQ(c, l->call);
    release(l);                                /* the CONNECTED handler ends it */
    l->state = LS_CALL_END;

    EXPECT_EQ(0, sipp_finished()) << proc_output(&sipp);
    EXPECT_EQ(1, std::count(shown.begin(), shown.end(), "DTMF 5"));
}

/* The unreadable re-INVITE is refused 400 with no 100 (sipp takes any other answer as a
 * failure) and the line hears that the retrieve failed.  The test then holds the call as the
 * CONNECTED handler would: the call moves to the pending list and the line to HOLDING.  The
 * caller's BYE closes the held call's media but leaves it listed for the line to show. */
TEST_F(CallLife, UnreadableReinviteThenHungUpWhileHeld)
{
    begin();
    line *l = line_n(1);
    ASSERT_NO_FATAL_FAILURE(start_caller("caller_held_bye.xml"));
    call *c = answer(l);
    ASSERT_NE(nullptr, c) << proc_output(&sipp);

    ASSERT_TRUE(until_event(LNE_RETRIEVE_FAIL)) << proc_output(&sipp);
    EXPECT_EQ(c, l->call);
    l->call = nullptr;
    c->pending = CALL_HELD;
    klist_push_back(&l->pending_calls, c);
    l->state = LS_HOLDING;

    ASSERT_TRUE(pass_until([&] {
        for (const seen_event &e : events())
            if (e.event == LNE_REFRESH)
                return e.state == LS_HOLDING;
        return false;
    }, PROC_WAIT_MS)) << proc_output(&sipp);
    EXPECT_EQ(c, find_call(l, c->dialog ? c->dialog->call_id : ""));
    EXPECT_EQ(-1, c->session);
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
        return mgw_peer_events(&gateway, "close").size() == 1;
    }));
    EXPECT_EQ(0, sipp_finished()) << proc_output(&sipp);
}

}  // namespace
