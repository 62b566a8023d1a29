/* The line machine with held calls: holding, held by the peer, the transfer target, the local
 * conference and the mode variants, run through the engine with the real line sets.  These
 * cases need no SIP peer: the calls only carry dialogs, and what they test happens before or
 * instead of any request. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "line_fixture.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/switches.h"

namespace {

using Texts = std::vector<std::string>;

struct Hold : LineTest {
    line *l = nullptr;
    void SetUp() override
    {
        LineTest::SetUp();
        l = add_line(1);
    }
    time_t t0 = 0;
    /* A call from "2002" with its own Call-ID, its media open (session 1), started at t0. */
    call *a_call(const char *id, int pending)
    {
        call *c = with_dialog(l, id, "L", id);
        c->session = 1;
        c->pending = pending;
        c->start_time = t0 = ptime_seconds();
        return c;
    }
    /* "CDR I <number> "" <t0> <s>", the record of a call the peer made. */
    std::string record(const char *number, long s)
    {
        return "CDR I " + std::string(number) + " \"\" " + std::to_string((long)t0) + " " +
               std::to_string(s);
    }
    call *pend(const char *id, int pending = CALL_HELD)
    {
        call *c = a_call(id, pending);
        klist_push_back(&l->pending_calls, c);
        return c;
    }
    void at(int state)
    {
        l->state = state;
        take_texts(l);
    }
    int raise(int event) { return state_proc_event(line_state_handle, event, &l->state, l); }
    std::vector<call *> pending()
    {
        std::vector<call *> out;
        for (void *c = klist_first(&l->pending_calls); c; c = klist_next(&l->pending_calls, c))
            out.push_back(static_cast<call *>(c));
        return out;
    }
    bool armed_now(ktimer_fn fn)
    {
        for (auto &t : armed())
            if (t.first == fn && t.second == l)
                return true;
        return false;
    }
};

/* ---------------------------------------------------------------- HOLDING */

TEST_F(Hold, HoldingRefusesWhatNeedsACurrentCall)
{
    for (int mode : { 0, 5 }) {
        line_state_handle_select(mode);
        for (int event : { LNE_HELD, LNE_CALL_END, LNE_RETRIEVE }) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " event " << event);
            at(LS_HOLDING);
            EXPECT_EQ(-1, raise(event));
            EXPECT_EQ(LS_HOLDING, l->state);
            EXPECT_EQ(Texts{}, take_texts(l));
        }
    }
}

/* A BYE of a held call while holding leaves it listed with its media closed and raises
 * LNE_REFRESH: that call, and only that one, ends; the line goes to CALL-END with the last. */
TEST_F(Hold, ByeOfAHeldCallEndsThatCallAndCallEndComesWithTheLast)
{
    for (int mode : { 0, 5 }) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        line_state_handle_select(mode);
        call *a = pend("a@h");
        call *b = pend("b@h");
        at(LS_HOLDING);
        ptime_fake_advance_ms(60000);
        b->session = -1;                       /* the BYE handling closed its media */
        EXPECT_EQ(-1, raise(LNE_REFRESH));     /* stays HOLDING */
        EXPECT_EQ(LS_HOLDING, l->state);
        EXPECT_EQ(std::vector<call *>{ a }, pending());
        Texts got = take_texts(l);
        ASSERT_FALSE(got.empty());
        /* The default set shows the line's number (no current call), mode 5 the call's. */
        const char *number = mode == 5 ? "2002" : "";
        EXPECT_EQ(record(number, 60), got.front());
        for (const char *none : { "bz", "display CALL END" })
            EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), none)) << none;
        EXPECT_FALSE(armed_now(line_call_end_timeout_timer));

        a->session = -1;
        EXPECT_EQ(0, raise(LNE_REFRESH));
        EXPECT_EQ(LS_CALL_END, l->state);
        EXPECT_EQ(0, l->pending_calls.count);
        got = take_texts(l);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ("bz", got[0]);
        EXPECT_EQ("display CALL END", got[1]);
        EXPECT_EQ(record(number, 60), got[2]);
        EXPECT_TRUE(armed_now(line_call_end_timeout_timer));
        line_timer_reset(l, line_call_end_timeout_timer);
    }
}

TEST_F(Hold, AWaitingCallArrivingInHoldingKeepsTheHeldCall)
{
    for (int dialect : { 0, 2 }) {
        SCOPED_TRACE(testing::Message() << "dialect " << dialect);
        gi_old_ui = dialect;
        handset_dialect_choose();
        call *a = pend("a@h");
        call *w = pend("w@h", CALL_WAITING);
        at(LS_HOLDING);
        EXPECT_EQ(-1, raise(LNE_REFRESH));
        EXPECT_EQ(LS_HOLDING, l->state);
        EXPECT_EQ((std::vector<call *>{ a, w }), pending());
        if (dialect == 0)
            EXPECT_EQ((Texts{ "SCRI 2002 pending", "LED:ON" }), take_texts(l));
        else   /* the state is reported although the row was declined */
            EXPECT_EQ(Texts{ "STATE CCP/1.0\nphone-state: HOLDING\npending: 2002\n\n\n" },
                      take_texts(l));
        while (void *c = klist_pop(&l->pending_calls))
            call_destroy(c);
    }
}

TEST_F(Hold, DigitsInHoldingAreIgnoredWithoutDialOnHold)
{
    gi_dial_on_hold = 0;
    pend("a@h");
    at(LS_HOLDING);
    l->input = strdup("123");
    EXPECT_EQ(-1, raise(LUE_INPUT));
    EXPECT_EQ(LS_HOLDING, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(Texts{}, take_texts(l));
}

TEST_F(Hold, HookFlashInHoldingGivesADialTone)
{
    struct { int dialect; int rc; Texts texts; } cases[] = {
        { 0, 0,  { "dial", "dl" } },
        { 1, -1, {} },
        { 2, 0,  { "STATE CCP/1.0\nphone-state: DIAL\nreason: hold\n\n\n" } },
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.dialect);
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        at(LS_HOLDING);
        EXPECT_EQ(c.rc, raise(LUE_HOOK_FLASH));
        EXPECT_EQ(c.rc == 0 ? LS_DIAL : LS_HOLDING, l->state);
        EXPECT_EQ(c.texts, take_texts(l));
    }
}

/* ---------------------------------------------------------------- HELD */

TEST_F(Hold, RemoteHangUpWhileHeld)
{
    l->call = a_call("a@h", CALL_NOT_PENDING);
    at(LS_HELD);
    ptime_fake_advance_ms(5000);
    EXPECT_EQ(0, raise(LNE_CALL_END));
    EXPECT_EQ(LS_CALL_END, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ((Texts{ "bz", "display CALL END", record("2002", 5) }), take_texts(l));
    EXPECT_TRUE(armed_now(line_call_end_timeout_timer));
}

TEST_F(Hold, HookFlashWhileHeldHangsUpAndLiftsByTimers)
{
    l->call = a_call("a@h", CALL_NOT_PENDING);
    at(LS_HELD);
    EXPECT_EQ(0, raise(LUE_HOOK_FLASH));
    EXPECT_EQ(LS_HELD, l->state);
    auto t = armed();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(line_hook_off_timer, t[0].first);
    EXPECT_EQ(line_hook_on_timer, t[1].first);
    line_timer_reset(l, line_hook_off_timer);
    line_timer_reset(l, line_hook_on_timer);
}

/* ---------------------------------------------------------------- transfer target */

TEST_F(Hold, TransferTargetIsKeptAsTypedAndDialledWithoutItsPound)
{
    pend("a@h");
    at(LS_CT_DIAL);
    l->transfer_flag = LINE_TRANSFER_ASKED;
    l->input = strdup("3003#");
    EXPECT_EQ(0, raise(LUE_INPUT));
    EXPECT_EQ(LS_CT_WAITING, l->state);
    EXPECT_STREQ("3003", l->dial_number);
    EXPECT_STREQ("3003#", l->transfer_target);
    EXPECT_EQ((Texts{ "ss", "display HANGUP FOR BLNDXFR" }), take_texts(l));
    EXPECT_TRUE(armed_now(line_ct_waiting_timeout));
    EXPECT_EQ(LINE_TRANSFER_ASKED, l->transfer_flag);
}

/* ":transfer" in CT-DIAL takes the held call back only while a transfer is asked for. */
TEST_F(Hold, TransferAgainInCtDialNeedsTheTransferFlag)
{
    pend("a@h");
    at(LS_CT_DIAL);
    l->transfer_flag = LINE_TRANSFER_NONE;
    EXPECT_EQ(-1, raise(LUE_TRANSFER));
    EXPECT_EQ(LS_CT_DIAL, l->state);
    EXPECT_EQ(1, l->pending_calls.count);
}

/* ---------------------------------------------------------------- LOCAL-CONF */

TEST_F(Hold, RemoteHangUpInConferenceLeavesTheOtherCall)
{
    l->call = a_call("a@h", CALL_IN_CONF);
    call *b = pend("b@h", CALL_IN_CONF);
    at(LS_LOCAL_CONF);
    ptime_fake_advance_ms(30000);
    EXPECT_EQ(0, raise(LNE_CALL_END));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(b, l->call);
    EXPECT_EQ(CALL_NOT_PENDING, b->pending);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ((Texts{ record("2002", 30), "callstate 2002,,30" }), take_texts(l));
}

TEST_F(Hold, ConferenceRefreshAndCallEndNeedTheOtherCallsState)
{
    l->call = a_call("a@h", CALL_IN_CONF);
    call *b = pend("b@h", CALL_IN_CONF);
    at(LS_LOCAL_CONF);
    ptime_fake_advance_ms(10000);
    EXPECT_EQ(-1, raise(LNE_REFRESH));          /* the other call is still in */
    EXPECT_EQ(LS_LOCAL_CONF, l->state);

    b->pending = CALL_HELD;                     /* not a conference call: nothing to go on with */
    EXPECT_EQ(-1, raise(LNE_CALL_END));
    EXPECT_EQ(LS_LOCAL_CONF, l->state);
    EXPECT_NE(nullptr, l->call);

    call_destroy(klist_pop(&l->pending_calls)); /* the other party hung up */
    take_texts(l);
    EXPECT_EQ(0, raise(LNE_REFRESH));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(CALL_NOT_PENDING, l->call->pending);
    EXPECT_EQ(Texts{ "callstate 2002,,10" }, take_texts(l));
}

/* ---------------------------------------------------------------- modes */

TEST_F(Hold, Mode5HoldsAtMostOneCallLessThanTheLimit)
{
    line_state_handle_select(5);
    pend("a@h");
    l->call = a_call("b@h", CALL_NOT_PENDING);
    for (int event : { LUE_HOLD, LUE_HOOK_FLASH }) {
        SCOPED_TRACE(event);
        at(LS_CONNECTED);
        EXPECT_EQ(-1, raise(event));             /* "disable retrieve" */
        EXPECT_EQ(LS_CONNECTED, l->state);
        EXPECT_EQ(1, l->pending_calls.count);
        EXPECT_NE(nullptr, l->call);
    }
}

TEST_F(Hold, Mode3TransferWithNothingHeldStartsOneByTimer)
{
    line_state_handle_select(3);
    l->call = a_call("a@h", CALL_NOT_PENDING);
    at(LS_CONNECTED);
    EXPECT_EQ(-1, raise(LUE_TRANSFER));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_TRUE(armed_now(line_transfer_ex_timer));
    line_timer_reset(l, line_transfer_ex_timer);
}

/* Mode 2: with a call held, typed digits wait two seconds for a hang-up before they are
 * dialled. */
TEST_F(Hold, Mode2DigitsWithACallHeldWaitForTheHangUp)
{
    line_state_handle_select(2);
    pend("a@h");
    at(LS_DIAL);
    l->input = strdup("3003#");
    EXPECT_EQ(0, raise(LUE_INPUT));
    EXPECT_EQ(LS_DIALING, l->state);
    EXPECT_STREQ("3003", l->dial_number);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ((Texts{ "ss", "display HANGUP FOR BLNDXFR" }), take_texts(l));
    EXPECT_TRUE(armed_now(line_ct_waiting_timeout));
    line_timer_reset(l, line_ct_waiting_timeout);
}

}  // namespace
