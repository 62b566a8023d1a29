/*
 * The rows of the established call: hanging up (and the attended transfer it completes), the
 * peer hanging up or holding, DTMF, hold, the flash that swaps two calls, ":transfer",
 * ":conf", fax and the dispatch keys.  Calls whose far end only has to receive are "quiet":
 * their requests go to a socket of the test and are read from what the phone sent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ptime.h"
#include "machine_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/phone_media.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/switches.h"
#include "agent/alias.h"

PROCESS_TESTS(Connected);

namespace {

const Texts no_pending = { "SCRI", "LED:OFF" };

Texts cat(Texts a, const Texts &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Connected : MachineCalls {
    void SetUp() override
    {
        MachineCalls::SetUp();
        add_account(0, "127.0.0.1:5070", { "1001" });
        l->alias = a;
    }
    /* Requests of that method sent since index from on the dialog with that Call-ID. */
    std::vector<const datagram *> requests(const std::string &method, const std::string &call_id,
                                           size_t from)
    {
        pump(50);
        std::vector<const datagram *> out;
        for (size_t i = from; i < sent.size(); i++)
            if (sent[i].method() == method &&
                sent[i].bytes.find("\r\nCall-ID: " + call_id + "\r\n") != std::string::npos)
                out.push_back(&sent[i]);
        return out;
    }
    std::string body_of(const datagram *d)
    {
        msg_ptr m = d->parse();
        return msg_body(m.get());
    }
};

/* ---------------------------------------------------------------- the peer */

TEST_F(Connected, HeldByThePeer)
{
    for (int music : { 1, 0 }) {
        SCOPED_TRACE(music);
        gi_lc_music_on_hold = music;
        talking("h" + std::to_string(music));
        mg_new();
        EXPECT_EQ(0, event(LNE_HELD));
        EXPECT_EQ(LS_HELD, l->state);
        EXPECT_EQ(music ? Texts{ "music" } : Texts{}, texts());
        EXPECT_EQ((std::vector<std::string>{ "7 on 0" }), mg_new());
        line_release_call(l);
    }
}

/* A digit typed while talking goes out by the method of the call (else of the phone). */
TEST_F(Connected, DigitsByEachMethod)
{
    call *c = talking("d1");
    size_t s0 = sent.size();
    mg_new();
    gi_outband_dtmf_type = 1;
    say("5");
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_STREQ("5", l->dial_number);
    std::vector<std::string> mg = mg_new();
    ASSERT_EQ(1u, mg.size());
    EXPECT_NE(std::string::npos, mg[0].find("type 6 pt 101 '5'")) << mg[0];
    gi_outband_dtmf_type = 2;
    say("7");
    auto relay = requests("INFO", "d1", s0);
    ASSERT_EQ(1u, relay.size());
    EXPECT_EQ("Signal=7\r\nDuration=160\r\n", body_of(relay[0]));
    c->dtmf_type = 3;                            /* the peer's choice wins */
    s0 = sent.size();
    say("#");
    auto events = requests("INFO", "d1", s0);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(std::string("\x0B\x07\x00\xA0", 4), body_of(events[0]));
}

/* ---------------------------------------------------------------- hold and flash */

TEST_F(Connected, HoldSetsTheCallAside)
{
    call *c = talking("x1");
    size_t s0 = sent.size();
    mg_new();
    say(":hold");
    EXPECT_EQ(LS_HOLDING, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(c, klist_first(&l->pending_calls));
    EXPECT_EQ(CALL_HELD, c->pending);
    EXPECT_EQ((Texts{ "LED:ON", "display HOLDING", "ss" }), texts());
    EXPECT_EQ((std::vector<std::string>{ "7 on 0" }), mg_new());
    auto hold = requests("INVITE", "x1", s0);
    ASSERT_EQ(1u, hold.size());
    EXPECT_NE(std::string::npos, body_of(hold[0]).find("a=sendonly"));
}

/* One call: the flash holds it with a dial tone; a flash in DIAL takes it back.  The hold is
 * still unanswered then, so the resume waits for its answer instead of crossing it. */
TEST_F(Connected, FlashHoldsAndTakesBack)
{
    call *c = talking("f1");
    c->start_time = ptime_seconds() - 7;
    say("hf");
    EXPECT_EQ(LS_DIAL, l->state);
    EXPECT_EQ((Texts{ "LED:ON", "dial", "dl" }), texts());
    size_t s0 = sent.size();
    say("hf");
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(c, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ(cat({ "ss", "callstate 2002,,7" }, no_pending), texts());
    EXPECT_TRUE(requests("INVITE", "f1", s0).empty());
    EXPECT_EQ(1 + REINVITE_RESUME, c->reinvite_queued);

    c->reinv_trans = nullptr;                  /* as the signalling does on the hold's 200 */
    ASSERT_EQ(0, phone_reinvite_next(&ph, c));
    auto resume = requests("INVITE", "f1", s0);
    ASSERT_EQ(1u, resume.size());
    EXPECT_NE(std::string::npos, body_of(resume[0]).find("a=sendrecv"));
    EXPECT_EQ(0, c->reinvite_queued);
    EXPECT_EQ(0, phone_reinvite_next(&ph, c));  /* nothing waits any more */
    EXPECT_EQ(1u, requests("INVITE", "f1", s0).size());
}

/* With one call held already, a flash swaps: the current call is held and the older held
 * call comes back at once (the flash follows by itself from DIAL).  The far end of the first
 * call (sipp) sees its hold, then its resume at the second swap, then the BYE. */
TEST_F(Connected, FlashSwapsTwoCalls)
{
    sipp_peer &far = far_end("uas_hold_resume_bye.xml");
    free(a->s_proxy);
    a->s_proxy = strdup(far.address().c_str());
    call *first = call_out("2002");
    ASSERT_NE(nullptr, first) << far.report();
    l->state = LS_CONNECTED;
    first->start_time = ptime_seconds();
    call *other = pending("q1", CALL_HELD);

    size_t g0 = got.size();
    say("hf");
    EXPECT_EQ(LS_DIAL, l->state);               /* the second flash is on its way */
    ASSERT_NE(nullptr, got_response(200, "INVITE", g0)) << far.report();
    advance(1);
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(other, l->call);
    EXPECT_EQ(first, klist_first(&l->pending_calls));
    EXPECT_EQ(cat({ "ss", "callstate 2002,,0" }, { "SCRI 2002 pending", "LED:ON" }), texts());

    g0 = got.size();
    say("hf");
    advance(1);
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(first, l->call);
    EXPECT_EQ(other, klist_first(&l->pending_calls));
    ASSERT_NE(nullptr, got_response(200, "INVITE", g0)) << far.report();
    texts();

    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* ---------------------------------------------------------------- transfers */

/* ":transfer" holds the call at the head of the pending calls and gives a dial tone for the
 * target; the older dialect has no transfer. */
TEST_F(Connected, TransferKeyHoldsForTheTarget)
{
    call *c = talking("t1");
    pending("t0", CALL_HELD);
    say(":transfer");
    EXPECT_EQ(LS_CT_DIAL, l->state);
    EXPECT_EQ(c, klist_first(&l->pending_calls));
    EXPECT_EQ(LINE_TRANSFER_ASKED, l->transfer_flag);
    EXPECT_EQ((Texts{ "LED:ON", "dial", "dl" }), texts());
    gi_old_ui = 1;
    handset_dialect_choose();
    talking("t2");
    EXPECT_EQ(-1, event(LUE_TRANSFER));
    EXPECT_EQ(LS_CONNECTED, l->state);
}

/* Hanging up the consultation call refers the held peer to the consultation peer, with
 * Replaces naming the consultation dialog (to-tag its peer's tag), escaped exactly once on
 * the wire.  The REFER goes to the target the user typed, cut as for its INVITE, even after a
 * digit typed in the consultation call. */
TEST_F(Connected, HangingUpCompletesAnAttendedTransfer)
{
    call *held = pending("h1", CALL_HELD);
    call *consult = talking("c2");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    l->transfer_target = strdup("3003#");
    say("5");                                    /* a digit to the consultation peer */
    texts();
    size_t s0 = sent.size();
    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(LINE_TRANSFER_NONE, l->transfer_flag);
    EXPECT_EQ(cat({ "idle" }, no_pending), texts());
    auto refer = requests("REFER", "h1", s0);
    ASSERT_EQ(1u, refer.size());
    msg_ptr m = refer[0]->parse();
    EXPECT_EQ("<sip:3003@127.0.0.1:5070?Replaces=c2%3Bto-tag%3Drc2%3Bfrom-tag%3Dlc2>",
              msg_header(m.get(), "Refer-to"));
    EXPECT_EQ(std::string::npos, refer[0]->bytes.find("%25")) << refer[0]->bytes;
    EXPECT_TRUE(requests("BYE", "c2", s0).empty());
    auto s = sessions();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(CT_ROLE_REFERRER, s[0]->role);
    EXPECT_EQ(held, s[0]->first_call);
    EXPECT_EQ(consult, s[0]->second_call);
    EXPECT_EQ(CTS_WAITING_REFER_RESPONSE, s[0]->state);
}

/* A REFER that cannot be built leaves both calls as they were, and the user is told. */
TEST_F(Connected, AttendedTransferThatCannotBeSentKeepsTheCalls)
{
    call *held = call_create(l);                 /* no dialog: no REFER can be built for it */
    held->pending = CALL_HELD;
    klist_push(&l->pending_calls, held);
    call *consult = talking("c3");
    l->transfer_flag = LINE_TRANSFER_ASKED;
    l->dial_number = strdup("3003");
    texts();
    size_t s0 = sent.size();
    EXPECT_EQ(-1, event(LUE_HOOK_OFF));
    EXPECT_EQ(LS_CONNECTED, l->state);
    EXPECT_EQ(consult, l->call);
    EXPECT_EQ(held, klist_first(&l->pending_calls));
    EXPECT_EQ(1, l->pending_calls.count);
    EXPECT_EQ(LINE_TRANSFER_ASKED, l->transfer_flag);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ((Texts{ "display TRANSFER FAILED" }), texts());
    for (size_t i = s0; i < sent.size(); i++)
        EXPECT_NE("REFER", sent[i].method());
    say("hu");                                   /* a plain hang-up still works */
}

/* Giving up the call to the target before it answers transfers the held call blindly to the
 * number dialled. */
TEST_F(Connected, GivingUpTheTargetTransfersBlindly)
{
    free(a->s_proxy);
    a->s_proxy = strdup(("127.0.0.1:" + std::to_string(sink_port)).c_str());
    call *held = pending("h4", CALL_HELD);
    l->transfer_flag = LINE_TRANSFER_ASKED;
    l->state = LS_DIAL;
    say("2000#");
    ASSERT_EQ(LS_DIALING, l->state);
    texts();
    size_t s0 = sent.size();
    say("hu");
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ(LINE_TRANSFER_NONE, l->transfer_flag);
    EXPECT_EQ(cat({ "idle", "SCRI 2002 pending", "LED:ON", "CDR O 2000 \"\" 0 0" }, no_pending), texts());
    pump(50);
    bool cancelled = false;
    for (size_t i = s0; i < sent.size(); i++)
        cancelled = cancelled || sent[i].method() == "CANCEL";
    EXPECT_TRUE(cancelled);
    auto refer = requests("REFER", "h4", s0);
    ASSERT_EQ(1u, refer.size());
    msg_ptr m = refer[0]->parse();
    EXPECT_EQ("<sip:2000@127.0.0.1:" + std::to_string(sink_port) + ">", msg_header(m.get(), "Refer-to"));
    auto s = sessions();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(held, s[0]->first_call);
    EXPECT_EQ(nullptr, s[0]->second_call);
    EXPECT_EQ(CTS_WAITING_REFER_RESPONSE, s[0]->state);
}

/* ---------------------------------------------------------------- conference and fax */

TEST_F(Connected, LocalConference)
{
    call *cur = talking("k1");
    call *other = pending("k2", CALL_WAITING);
    EXPECT_EQ(-1, event(LUE_CONF));              /* a call never answered cannot join */
    other->pending = CALL_HELD;
    size_t s0 = sent.size();
    mg_new();
    say(":conf");
    EXPECT_EQ(LS_LOCAL_CONF, l->state);
    EXPECT_EQ(cur, l->call);
    EXPECT_EQ(CALL_IN_CONF, cur->pending);
    EXPECT_EQ(CALL_IN_CONF, other->pending);
    EXPECT_EQ(other, klist_first(&l->pending_calls));
    EXPECT_EQ((Texts{ "CONF(2002,2002)" }), texts());
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "7 on 2", "7 on 0", "7 on 2" }), mg_new())
        << "both channels go over to mixing";
    EXPECT_EQ(1u, requests("INVITE", "k2", s0).size());
    EXPECT_TRUE(requests("INVITE", "k1", s0).empty());
}

/* "ced" asks for fax: a line that allows T.38 offers it, another just goes on. */
TEST_F(Connected, FaxToneOnALineWithAndWithoutT38)
{
    talking("t38");
    size_t s0 = sent.size();
    l->t38 = 0;
    EXPECT_EQ(0, event(LUE_T38));
    EXPECT_TRUE(requests("INVITE", "t38", s0).empty());
    l->t38 = 1;
    EXPECT_EQ(0, event(LUE_T38));
    auto fax = requests("INVITE", "t38", s0);
    ASSERT_EQ(1u, fax.size());
    EXPECT_NE(std::string::npos, body_of(fax[0]).find("m=image")) << body_of(fax[0]);
}

/* ---------------------------------------------------------------- dispatch keys */

TEST_F(Connected, DispatchKeys)
{
    gi_dispatch = 1;
    call *p1 = talking("p1");
    pending("p2", CALL_WAITING);
    EXPECT_EQ(0, event(LUE_DISPATCH_KEEP_REJECT));   /* the waiting caller is turned away */
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ(p1, l->call);
    EXPECT_EQ(-1, event(LUE_DISPATCH_KEEP_WAIT));    /* nobody waits */

    call *p3 = pending("p3", CALL_WAITING);
    p3->start_time = 0;
    size_t s0 = sent.size();
    texts();
    EXPECT_EQ(0, event(LUE_DISPATCH_DROP_ANSWER));
    EXPECT_EQ(1u, requests("BYE", "p1", s0).size());
    EXPECT_EQ(p3, l->call);
    EXPECT_NE(0, p3->start_time);
    EXPECT_EQ(cat({ "callstate 2002,,0" }, no_pending), texts());

    call *p4 = pending("p4", CALL_WAITING);
    s0 = sent.size();
    EXPECT_EQ(0, event(LUE_DISPATCH_HOLD_ANSWER));
    EXPECT_EQ(p4, l->call);
    EXPECT_EQ(p3, klist_first(&l->pending_calls));
    EXPECT_EQ(CALL_HELD, p3->pending);
    EXPECT_EQ(1u, requests("INVITE", "p3", s0).size());

    klist_pop(&l->pending_calls);                 /* only a waiting caller behind */
    line_release_call(l);
    l->call = p3;
    call *p5 = pending("p5", CALL_WAITING);
    s0 = sent.size();
    EXPECT_EQ(0, event(LUE_DISPATCH_KEEP_HOLD));
    EXPECT_TRUE(requests("INVITE", "p5", s0).empty());
    advance(LINE_DISPATCH_HOLD_MS + 1);          /* answered, then held */
    EXPECT_EQ(1u, requests("INVITE", "p5", s0).size());
    EXPECT_EQ(CALL_HELD, p5->pending);
    EXPECT_EQ(p3, l->call);
}

/* ---------------------------------------------------------------- without a far end */

TEST_F(MachineLine, PeerHangsUp)
{
    const struct {
        int dialect, auto_idle;
        Texts want;
    } cases[] = {
        { 0, 0, { "bz", "display CALL END" } },
        { 1, 0, { "REASON CALLEND", "hu" } },
        { 0, 3000, { "bz", "display CALL END" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialect * 10000 + c.auto_idle);
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        gi_auto_idle = c.auto_idle;
        l->state = LS_CONNECTED;
        incoming()->start_time = ptime_seconds() - 61;
        EXPECT_EQ(0, line_event(l, LNE_CALL_END));
        EXPECT_EQ(LS_CALL_END, l->state);
        EXPECT_EQ(nullptr, l->call);
        Texts t = texts();
        if (c.dialect == 0) {
            ASSERT_EQ(3u, t.size());
            EXPECT_EQ(" 61", t[2].substr(t[2].size() - 3)) << "talked 61 s: " << t[2];
            EXPECT_EQ(0u, t[2].find("CDR I 2002 \"\" ")) << t[2];
            t.pop_back();
        }
        EXPECT_EQ(c.want, t);
        EXPECT_EQ(c.auto_idle != 0, armed_now(line_call_end_timeout_timer));
        if (c.auto_idle) {
            advance(c.auto_idle + 1);
            EXPECT_EQ(LS_IDLE, l->state);
            EXPECT_EQ(cat({ "idle" }, no_pending), texts());
        }
    }
}

/* A re-INVITE of ours that failed, or one of the peer's that cannot be read: the call is hung
 * up and the line waits in CALL-END. */
TEST_F(MachineLine, CallThatCannotGoOn)
{
    for (int ev : { LNE_RETRIEVE_FAIL, LNE_REINVITE_FAIL }) {
        SCOPED_TRACE(ev);
        l->state = LS_CONNECTED;
        incoming()->start_time = ptime_seconds();
        EXPECT_EQ(0, line_event(l, ev));
        EXPECT_EQ(LS_CALL_END, l->state);
        EXPECT_EQ(nullptr, l->call);
        Texts t = texts();
        ASSERT_EQ(3u, t.size());
        EXPECT_EQ("display CALL END", t[0]);
        EXPECT_EQ(0u, t[1].find("CDR I 2002")) << t[1];
        EXPECT_EQ("bz", t[2]);
    }
}

TEST_F(MachineLine, ConnectedRefreshAndTone)
{
    l->state = LS_CONNECTED;
    incoming()->start_time = ptime_seconds() - 3;
    EXPECT_EQ(0, line_event(l, LNE_REFRESH));
    EXPECT_EQ((Texts{ "callstate 2002,,3", "SCRI", "LED:OFF" }), texts());
    gi_old_ui = 2;
    handset_dialect_choose();
    line_event(l, LNE_REFRESH);
    /* The duration line ends before the pending report: the fields stay apart. */
    EXPECT_EQ((Texts{ ccp_state(LS_CONNECTED, "number: 2002\nname: \nduration: 3\npending: \n") }),
              texts());
    EXPECT_EQ(0, line_event(l, LNE_LOCAL_TIMEOUT));
    EXPECT_EQ(ccp_state(LS_CONNECTED), texts().back());
}

/* Every dispatch key needs a call behind the current one; hanging up a line left without a
 * current call (a dispatch key ended it) still takes it back to idle. */
TEST_F(MachineLine, DispatchKeysWithoutAPendingCallAndTheEmptyLine)
{
    l->state = LS_CONNECTED;
    incoming();
    for (int ev = LUE_DISPATCH_KEEP_HOLD; ev <= LUE_DISPATCH_HOLD_ANSWER; ev++)
        EXPECT_EQ(-1, line_event(l, ev)) << ev;
    line_release_call(l);
    texts();
    EXPECT_EQ(0, line_event(l, LUE_HOOK_OFF));
    EXPECT_EQ(LS_IDLE, l->state);
    EXPECT_EQ(cat({ "idle" }, no_pending), texts());
}

}  // namespace
