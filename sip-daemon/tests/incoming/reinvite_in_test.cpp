/* Re-INVITEs of an incoming call in the test process: the event each line state gets, what the
 * call keeps of the new SDP, the gateway work in CONNECTED (new media, T.38), the answers, and
 * the copy that keeps a repeated re-INVITE out.  The call comes from a real INVITE; its line is
 * put into the state of the case by hand, since the line machine is not all built. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "incoming_fixture.h"
#include "agent/call.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip_transaction.h"

PROCESS_TESTS(ReinviteEvents);
PROCESS_TESTS(ReinviteTest);

namespace {

using ints = std::vector<int>;

enum body_kind { HOLD, MOVED, NONE, GARBAGE, FAX };

std::string body_of(body_kind kind)
{
    switch (kind) {
    case HOLD:    return IncomingTest::offer("0.0.0.0");
    case MOVED:   return IncomingTest::offer("127.0.0.3", 41000);
    case FAX:     return "v=0\no=peer 1 2 IN IP4 127.0.0.3\ns=-\nc=IN IP4 127.0.0.3\nt=0 0\n"
                         "m=image 41002 udptl t38\na=T38FaxVersion:0\na=T38MaxBitRate:14400\n";
    case GARBAGE: return "not an sdp at all";
    default:      return "";
    }
}

/* The session address of the call's remote SDP, "" without one. */
std::string remote_addr(call *c)
{
    const char *addr = c && c->remote_sdp ? sdp_message_c_addr_get(c->remote_sdp, -1, 0) : nullptr;
    return addr ? addr : "";
}

struct ReinviteTest : IncomingTest {
    call_leg leg{ "re" };
    line    *l = nullptr;
    call    *c = nullptr;

    /* A call rings on line 1, then the line is put into `state`. */
    void ring(int state, const std::vector<std::string> &options = {})
    {
        begin(options);
        l = line_n(1);
        ASSERT_EQ((ints{ 100, 180 }), statuses(invite(leg)));
        c = l->call;
        ASSERT_NE(nullptr, c);
        events();
        l->state = state;
    }
    std::vector<sip_reply> reinvite(body_kind kind)
    {
        leg.cseq++;
        return exchange(request("INVITE", leg, "", body_of(kind)));
    }
};

struct reinvite_case {
    const char *name;
    int  state;
    body_kind body;
    ints statuses;
    std::vector<int> events;
    const char *remote;        /* the call's remote SDP address afterwards */
};

/* The remote SDP changes only where the re-INVITE is acted on here (CONNECTED, and
 * HELD-ON-REMOTE-RINGING, whose event comes after the answer); elsewhere the handler of the
 * event takes it up. */
const reinvite_case reinvite_cases[] = {
    { "HoldWhileConnected", LS_CONNECTED, HOLD, { 100, 200 }, { LNE_HELD }, "127.0.0.2" },
    { "HoldWinsOverHolding", LS_HOLDING, HOLD, { 100, 200 }, { LNE_HELD }, "127.0.0.2" },
    { "ResumeWhileHolding", LS_HOLDING, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.2" },
    { "ResumeWhileHeld", LS_HELD, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.2" },
    { "HeldOnDialing", LS_HELD_ON_DIALING, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.2" },
    { "HeldOnRemoteRinging", LS_HELD_ON_REMOTE_RINGING, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.3" },
    { "Idle", LS_IDLE, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.2" },
    { "CallEnd", LS_CALL_END, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.2" },
    { "Dialling", LS_DIAL, MOVED, { 100, 200 }, { LNE_RETRIEVE }, "127.0.0.2" },
    { "ConnectedNewMedia", LS_CONNECTED, MOVED, { 100, 200 }, { LNE_REFRESH }, "127.0.0.3" },
    { "ConnectedWithoutOffer", LS_CONNECTED, NONE, { 100, 200 }, { LNE_REFRESH }, "" },
    { "RingingTakesNone", LS_RINGING, MOVED, { 100, 200 }, {}, "127.0.0.2" },
    { "UnreadableOffer", LS_CONNECTED, GARBAGE, { 400 }, { LNE_RETRIEVE_FAIL }, "127.0.0.2" },
};

struct ReinviteEvents : ReinviteTest, ::testing::WithParamInterface<reinvite_case> {};

TEST_P(ReinviteEvents, ByStateAndOffer)
{
    const reinvite_case &k = GetParam();
    ring(k.state);
    int kept = a.phone.rerecv_list.count;
    size_t m = mg_mark();
    auto got = reinvite(k.body);
    ASSERT_EQ(k.statuses, statuses(got));
    std::vector<int> raised;
    for (const seen_event &e : events())
        raised.push_back(e.event);
    EXPECT_EQ(k.events, raised);
    EXPECT_EQ(k.remote, remote_addr(c));
    EXPECT_EQ(c, l->call);
    if (got.back().status() == 200) {
        EXPECT_EQ(leg.to_tag, got.back().to_tag());
        EXPECT_EQ("application/sdp", got.back().header("Content-Type"));
        EXPECT_NE("", audio_line(got.back().body())) << got.back().body();
        EXPECT_EQ(kept + 1, a.phone.rerecv_list.count);     /* the re-INVITE, kept 10 s */
    } else {
        EXPECT_EQ(kept, a.phone.rerecv_list.count);
    }
    /* The gateway hears of it in CONNECTED (channel off, then set up again) and in DIAL
     * (channel on); elsewhere the line's handler decides. */
    auto enables = mg_requests(MG_SET_CHANNEL_ENABLE, m);
    auto infos = mg_requests(MG_SET_CHANNEL_INFO, m);
    bool connected_media = k.state == LS_CONNECTED && k.body == MOVED;
    EXPECT_EQ(connected_media, !infos.empty());
    EXPECT_EQ(connected_media || k.state == LS_DIAL, !enables.empty());
}

INSTANTIATE_TEST_SUITE_P(Incoming, ReinviteEvents, ::testing::ValuesIn(reinvite_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Without an offer the 200 carries a new one of ours; in link-test mode it carries none. */
TEST_F(ReinviteTest, WithoutOfferWeOffer)
{
    ring(LS_CONNECTED);
    auto got = reinvite(NONE);
    ASSERT_EQ((ints{ 100, 200 }), statuses(got));
    EXPECT_EQ("m=audio PORT RTP/AVP 0 8 18 4 3", audio_line(got[1].body())) << got[1].body();
    EXPECT_EQ(0, c->i_sdp_flag);
}

TEST_F(ReinviteTest, LinkTestAnswersWithoutBody)
{
    ring(LS_CONNECTED, { "--link-test" });
    auto got = reinvite(NONE);
    ASSERT_EQ((ints{ 100, 200 }), statuses(got));
    EXPECT_EQ("0", got[1].header("Content-Length"));
    EXPECT_EQ("", got[1].body());
}

/* The same re-INVITE again, after its transaction is gone, is the copy's business: it is
 * dropped, not taken for a second change. */
TEST_F(ReinviteTest, RepeatedReinviteIsDropped)
{
    ring(LS_HELD);
    leg.cseq++;
    std::string text = request("INVITE", leg, "", body_of(MOVED));
    ASSERT_EQ((ints{ 100, 200 }), statuses(exchange(text)));
    EXPECT_EQ(1u, events().size());
    EXPECT_TRUE(exchange(text).empty());
    EXPECT_TRUE(events().empty());
}

/* A waiting call re-INVITEd becomes the current one when the line has none, with the
 * re-INVITE as its INVITE transaction; while another call is current it is refused. */
TEST_F(ReinviteTest, WaitingCall)
{
    ring(LS_CONNECTED);
    call_leg waiting("waiter");
    ASSERT_EQ((ints{ 100, 180 }), statuses(invite(waiting)));
    events();
    call *w = find_call(l, "waiter");
    ASSERT_NE(nullptr, w);

    waiting.cseq++;
    EXPECT_EQ((ints{ 403 }), statuses(exchange(request("INVITE", waiting, "", body_of(MOVED)))));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(c, l->call);

    release(l);                           /* the first call has ended */
    l->state = LS_IDLE;
    waiting.cseq++;
    EXPECT_EQ((ints{ 100, 200 }), statuses(exchange(request("INVITE", waiting, "", body_of(MOVED)))));
    EXPECT_EQ(w, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_EQ(LNE_RETRIEVE, events().at(0).event);
}

/* Fax: the voice session goes, a new one comes up as a T.38 channel, the handset is told. */
TEST_F(ReinviteTest, FaxSwitchesTheChannel)
{
    ring(LS_CONNECTED);
    l->t38 = 1;
    size_t m = mg_mark();
    size_t closes = mgw_peer_events(&gateway, "close").size();
    auto got = reinvite(FAX);
    ASSERT_EQ((ints{ 100, 200 }), statuses(got));
    EXPECT_NE(std::string::npos, got[1].body().find("m=image ")) << got[1].body();
    EXPECT_EQ(1u, mg_requests(MG_OPEN_CHANNEL, m).size());
    auto infos = mg_requests(MG_SET_CHANNEL_INFO, m);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
        return mgw_peer_events(&gateway, "close").size() == closes + 1;   /* the voice session */
    }));
    std::vector<std::string> ui = ui_texts();
    EXPECT_NE(ui.end(), std::find(ui.begin(), ui.end(), "T38")) << ui.size();
    EXPECT_EQ(LNE_REFRESH, events().at(0).event);
}

TEST_F(ReinviteTest, FaxRefusedByTheGateway)
{
    ring(LS_CONNECTED);
    l->t38 = 1;
    ASSERT_EQ(0, mgw_peer_switch(&gateway, "fail 5"));
    auto got = reinvite(FAX);
    EXPECT_EQ((ints{ 100, 403 }), statuses(got));
    EXPECT_EQ(LNE_RETRIEVE_FAIL, events().at(0).event);
    EXPECT_EQ(-1, c->session);
}

/* A line that does not allow fax answers the offer like any other (the image line refused). */
TEST_F(ReinviteTest, FaxNotAllowedStaysVoice)
{
    ring(LS_CONNECTED);
    size_t m = mg_mark();
    reinvite(FAX);
    EXPECT_TRUE(mg_requests(MG_OPEN_CHANNEL, m).empty());
}

}  // namespace
