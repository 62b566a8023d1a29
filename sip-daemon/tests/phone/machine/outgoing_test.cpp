/*
 * The rows of an outgoing call: the handset dials, the far end (sipp) rings, sends early media,
 * answers or refuses, the user gives up or hangs up.  The far end's answers reach the line as
 * the signalling raises them: the tests wait for the state each answer leads to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/ptime.h"
#include "machine_fixture.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "agent/state.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/switches.h"
#include "agent/alias.h"

PROCESS_TESTS(Outgoing);

namespace {

const Texts no_pending = { "SCRI", "LED:OFF" };

Texts cat(Texts a, const Texts &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* "hd", "1000#": the INVITE goes to 1000 (the '#' that sends the number is not part of it). */
struct Outgoing : MachineCalls {
    void dial(const char *number = "1000#")
    {
        l->state = LS_IDLE;                     /* registered */
        say("hd");
        EXPECT_EQ((Texts{ "dial", "dl" }), texts());
        size_t s0 = sent.size();
        answers_from = got.size();
        say(number);
        ASSERT_NE(LS_DIAL, l->state) << "the number was refused";
        const datagram *inv = sent_request("INVITE", s0);
        ASSERT_NE(nullptr, inv);
        msg_ptr m = inv->parse();
        EXPECT_EQ(0u, msg_request_uri(m.get()).find("sip:1000@"));
    }
    /* Runs the loop until the far end's answers have brought the line to state. */
    bool reaches(int state, int ms = PROC_WAIT_MS)
    {
        bool ok = pump_until([&] { return l->state == state; }, ms);
        pump(20);
        return ok;
    }
    /* The same for a state the far end's next answer follows at once: no pass more, so the
     * answer cannot have come in (however the machine paced the two) when the test looks. */
    bool reaches_now(int state)
    {
        return pump_until([&] { return l->state == state; });
    }
    int acks_since(size_t from)
    {
        int n = 0;
        for (size_t i = from; i < sent.size(); i++)
            n += sent[i].method() == "ACK";
        return n;
    }
};

/* The 200 after the 180 is acknowledged by the line, once, and the channel opened with the
 * INVITE is set up from the answer. */
TEST_F(Outgoing, RingsIsAnsweredAndHungUp)
{
    sipp_peer &far = far_end("uas_ring_answer_bye.xml");
    add_account(0, far.address().c_str(), { "1001" });
    size_t s0 = sent.size();
    dial();
    ASSERT_TRUE(reaches_now(LS_REMOTE_RINGING)) << far.report();
    EXPECT_EQ((Texts{ "ss", "display CONNECTING 1000", "wt" }), texts());
    mg_new();

    ASSERT_TRUE(reaches(LS_CONNECTED)) << far.report();
    pump(100);
    EXPECT_EQ(1, acks_since(s0)) << "the 200 is acknowledged once";
    EXPECT_EQ((Texts{ "5 mode 3", "7 on 1", "5 te 101" }), mg_new())
        << "the channel opened with the INVITE is set up from the answer";
    EXPECT_EQ(cat({ "ss", "callstate 1000,,0" }, cat(no_pending, { "CONNECTED" })), texts());
    ASSERT_NE(0, l->call->start_time);

    ptime_fake_advance_ms(5000);
    s0 = sent.size();
    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, sent_request("BYE", s0));
    Texts t = texts();
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ(cat({ "idle" }, no_pending), Texts(t.begin(), t.begin() + 3));
    EXPECT_EQ(0u, t[3].find("CDR O 1000 \"\" ")) << t[3];
    EXPECT_EQ(" 5", t[3].substr(t[3].size() - 2)) << "five seconds talked";
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* A 200 with no ring before it, straight from DIALING: acknowledged once by the line, the
 * channel set up and switched on. */
TEST_F(Outgoing, AnsweredWithoutRinging)
{
    sipp_peer &far = peer("uas_answer_bye.xml");
    add_account(0, far.address().c_str(), { "1001" });
    size_t s0 = sent.size();
    mg_new();
    dial();
    ASSERT_TRUE(reaches(LS_CONNECTED)) << far.report();
    pump(100);
    EXPECT_EQ(1, acks_since(s0));
    EXPECT_EQ((Texts{ "3", "5 mode 3", "7 on 1", "5 te 101" }), mg_new());
    EXPECT_EQ(cat({ "ss", "display CONNECTING 1000", "ss", "callstate 1000,,0" }, cat(no_pending, { "CONNECTED" })),
              texts());
    say("hu");
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* Early media opens the channel at the 183; the 200 sets it up again from its own SDP (off,
 * set, on).  With the phone's own ring-back tone the 183 opens nothing, and the 200 still sets
 * the channel up the same way. */
TEST_F(Outgoing, EarlyMediaThenAnswer)
{
    for (int local_tone : { 0, 1 }) {
        SCOPED_TRACE(local_tone);
        gi_virtual_rb_tone = local_tone;
        sipp_peer &far = far_end("uas_early_answer_bye.xml");
        if (!a)
            add_account(0, far.address().c_str(), { "1001" });
        free(a->s_proxy);
        a->s_proxy = strdup(far.address().c_str());
        mg_new();
        size_t s0 = sent.size();
        dial();
        ASSERT_TRUE(reaches_now(LS_REMOTE_IN_PROG)) << far.report();
        Texts early = { "ss", "display CONNECTING 1000" };
        early.push_back(local_tone ? "wt" : "ss");
        EXPECT_EQ(early, texts());
        EXPECT_EQ(!local_tone, l->call->early_media);
        /* the INVITE's channel ("3"), switched on by the 183 unless the tone is ours */
        std::vector<std::string> opened = { "3" };
        if (!local_tone)
            opened.insert(opened.end(), { "5 mode 3", "7 on 1", "5 te 101" });
        EXPECT_EQ(opened, mg_new());

        ASSERT_TRUE(reaches(LS_CONNECTED)) << far.report();
        EXPECT_EQ(0, l->call->early_media);
        EXPECT_EQ((std::vector<std::string>{ "7 on 0", "5 mode 3", "5 te 101", "7 on 1" }), mg_new());
        EXPECT_EQ(1, acks_since(s0));
        say("hu");
        EXPECT_EQ(0, finish(far)) << far.report();
        texts();
    }
}

/* A 200 whose answer holds the call (c=0.0.0.0) after the 180 is acknowledged, opens nothing
 * and leaves the line waiting for the peer to take the call back. */
TEST_F(Outgoing, AnsweredOnHold)
{
    sipp_peer &far = far_end("uas_ring_answer_held.xml");
    add_account(0, far.address().c_str(), { "1001" });
    size_t s0 = sent.size();
    dial();
    ASSERT_TRUE(reaches_now(LS_REMOTE_RINGING)) << far.report();
    mg_new();
    ASSERT_TRUE(reaches(LS_HELD_ON_REMOTE_RINGING)) << far.report();
    pump(100);
    EXPECT_EQ(1, acks_since(s0));
    EXPECT_EQ(std::vector<std::string>{}, mg_new()) << "no media towards a held peer";
    EXPECT_EQ(0, l->call->start_time);
    texts();
    line_end_call(l, l->call);                           /* the held rows end it; here the test does */
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* The same after early media: the answer on hold is ACKed too, not left for the peer to
 * repeat until it gives up. */
TEST_F(Outgoing, AnsweredOnHoldAfterEarlyMedia)
{
    sipp_peer &far = peer("uas_early_media_held.xml");
    add_account(0, far.address().c_str(), { "1001" });
    size_t s0 = sent.size();
    dial();
    ASSERT_TRUE(reaches_now(LS_REMOTE_IN_PROG)) << far.report();
    ASSERT_TRUE(reaches(LS_HELD_ON_REMOTE_RINGING)) << far.report();
    pump(100);
    EXPECT_EQ(1, acks_since(s0));
    texts();
    line_end_call(l, l->call);
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* 486 while dialling: the busy text and tone, then idle by itself 30 s later. */
TEST_F(Outgoing, BusyWhileDialling)
{
    sipp_peer &far = peer("uas_busy.xml");
    add_account(0, far.address().c_str(), { "1001" });
    dial();
    ASSERT_TRUE(reaches(LS_REMOTE_BUSY)) << far.report();
    EXPECT_EQ(nullptr, l->call) << "the signalling ends the refused call";
    EXPECT_EQ((Texts{ "ss", "display CONNECTING 1000", "display LINE BUSY", "bz", "CDR O 1000 \"\" 0 0" }),
              texts());
    advance(LINE_CALL_END_MS - 100);
    EXPECT_EQ(LS_REMOTE_BUSY, l->state);
    advance(200);
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(cat({ "idle" }, no_pending), texts());
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* The user gives up while it rings: CANCEL, the far end's 487 is acknowledged. */
TEST_F(Outgoing, GivenUpWhileRinging)
{
    sipp_peer &far = peer("uas_ring_cancel.xml");
    add_account(0, far.address().c_str(), { "1001" });
    gi_caller_drop_call_exp = 20000;
    dial();
    ASSERT_TRUE(reaches(LS_REMOTE_RINGING)) << far.report();
    texts();
    auto timers = armed();
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(), [](auto &t) {
        return t.first == lne_caller_drop_call_timer;
    }));
    size_t s0 = sent.size(), g0 = got.size();
    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, sent_request("CANCEL", s0));
    EXPECT_NE(nullptr, got_response(487, "INVITE", g0)) << far.report();
    EXPECT_EQ(cat(cat({ "idle" }, no_pending), { "CDR O 1000 \"\" 0 0" }), texts());
    for (auto &t : armed())                     /* the caller-drop timer went with the call */
        EXPECT_NE(lne_caller_drop_call_timer, t.first);
    EXPECT_EQ(0, finish(far)) << far.report();
    EXPECT_EQ(LS_IDLE, l->state) << "the 487 after the CANCEL changes nothing";
}

/* Ringing for gi_caller_drop_call_exp ms ends the call: CALL END, the INVITE is cancelled,
 * and the line goes idle 30 s later. */
TEST_F(Outgoing, CallerDropTimeEndsARingingCall)
{
    sipp_peer &far = peer("uas_ring_cancel.xml");
    add_account(0, far.address().c_str(), { "1001" });
    gi_caller_drop_call_exp = 20000;
    dial();
    ASSERT_TRUE(reaches(LS_REMOTE_RINGING)) << far.report();
    texts();
    size_t s0 = sent.size();
    advance(20001);
    EXPECT_EQ(LS_CALL_END, l->state);
    EXPECT_NE(nullptr, sent_request("CANCEL", s0));
    EXPECT_EQ((Texts{ "display CALL END", "bz", "CDR O 1000 \"\" 0 0" }), texts());
    EXPECT_EQ(0, finish(far)) << far.report();
    advance(LINE_CALL_END_MS + 1);
    EXPECT_EQ(LS_IDLE, l->state);
}

/* ---------------------------------------------------------------- without a far end */

/* Failures after progress and the time-outs, as each dialect hears them (the busy texts of a
 * ringing call come in another order, and CCP's REMOTE-RINGING text has no line break). */
TEST_F(MachineLine, FailureTextsAfterProgress)
{
    const struct {
        int dialect, state, event, status;
        Texts want;
    } cases[] = {
        { 0, LS_REMOTE_RINGING, LNE_REMOTE_BUSY, 404, { "bz", "display VACANT NUMBER", "CDR O 2002 \"\" 0 0" } },
        { 2, LS_REMOTE_RINGING, LNE_REMOTE_BUSY, 404, {} },
        { 1, LS_REMOTE_IN_PROG, LNE_REMOTE_BUSY, 486, { "REASON LINEBUSY", "hu" } },
        { 0, LS_DIALING, LNE_REMOTE_BUSY, 484, { "display PARTIAL DIAL", "bz", "CDR O 2002 \"\" 0 0" } },
        { 0, LS_DIALING, LNE_TIMEOUT, 0, { "display CALL END", "bz", "CDR O 2002 \"\" 0 0" } },
        { 0, LS_REMOTE_IN_PROG, LNE_DROP_TIMEOUT, 0, { "bz", "display CALL END", "CDR O 2002 \"\" 0 0" } },
        { 1, LS_REMOTE_RINGING, LNE_TIMEOUT, 0, { "REASON CALLEND", "hu" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.event) + " D" +
                     std::to_string(c.dialect));
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        l->state = c.state;
        l->last_status = c.status;
        incoming()->early_media = 1;
        EXPECT_EQ(0, line_event(l, c.event));
        if (l->call && c.state != LS_DIALING) {
            EXPECT_EQ(0, l->call->early_media);
        }
        line_release_call(l);
        EXPECT_TRUE(armed_now(line_call_end_timeout_timer));
        line_timer_reset(l, line_call_end_timeout_timer);
        Texts t = texts();
        if (c.dialect == 2) {
            ASSERT_EQ(2u, t.size());
            EXPECT_NE(std::string::npos, t[0].find("direction: OUT")) << t[0];
            EXPECT_EQ(ccp_state(LS_REMOTE_BUSY, "reason: VACANT NUMBER"), t[1]);
            continue;
        }
        EXPECT_EQ(c.want, t);
    }
}

/* ":transfer" before the target answers gives the target up and brings the held call back;
 * without a held call, or outside a transfer, it is refused. */
TEST_F(MachineLine, TransferKeyBeforeTheAnswer)
{
    l->state = LS_REMOTE_BUSY;
    EXPECT_EQ(-1, line_event(l, LUE_TRANSFER));    /* not in transfer mode */
    l->transfer_flag = LINE_TRANSFER_ASKED;
    EXPECT_EQ(-1, line_event(l, LUE_TRANSFER));    /* nothing held */
    l->state = LS_DIALING;
    incoming();
    EXPECT_EQ(-1, line_event(l, LUE_TRANSFER));
    EXPECT_NE(nullptr, l->call);
    EXPECT_EQ(LS_DIALING, l->state);
}

/* A flash before the answer is a hang-up and a lift: the hook-off and hook-on timers, both
 * at once, in that order. */
TEST_F(MachineLine, FlashBeforeTheAnswerHangsUpAndLifts)
{
    l->state = LS_REMOTE_RINGING;
    incoming();
    EXPECT_EQ(0, line_event(l, LUE_HOOK_FLASH));
    auto t = armed();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(line_hook_off_timer, t[0].first);
    EXPECT_EQ(line_hook_on_timer, t[1].first);
    texts();
    advance(1);
    EXPECT_EQ(LS_DIAL, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(cat(cat({ "idle" }, no_pending), { "CDR O 2002 \"\" 0 0", "dial", "dl" }), texts());
}

}  // namespace
