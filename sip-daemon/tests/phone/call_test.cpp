/* The call record: its lifetime, its compares, its gateway session and the bodies made for it. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone_fixture.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/contact.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"

namespace {

// Builds an audio media with one payload and its rtpmap: "0" and "PCMU/8000" give the attribute "0
// PCMU/8000". The parts are heap copies because the media owns them, and SetUp hands the result on
// to the line's codec list.
sdp_media *codec(const char *payload, const char *encoding)
{
    sdp_media *med = nullptr;
    EXPECT_EQ(0, sdp_media_init(&med));
    med->m_media = strdup("audio");
    med->m_proto = strdup("RTP/AVP");
    ksip_list_add(med->m_payloads, strdup(payload), -1);
    sdp_attribute *a = nullptr;
    EXPECT_EQ(0, sdp_attribute_init(&a));
    a->a_att_field = strdup("rtpmap");
    a->a_att_value = strdup((std::string(payload) + " " + encoding).c_str());
    ksip_list_add(med->a_attributes, a, -1);
    return med;
}

// Lets the tests write bodies with plain newlines: "v=0\n" is parsed as "v=0\r\n", the line end
// SDP asks for. The caller frees the result with sdp_message_free.
sdp_message *sdp(const std::string &body)
{
    std::string wire;
    for (char ch : body) {
        if (ch == '\n')
            wire += '\r';
        wire += ch;
    }
    sdp_message *s = nullptr;
    EXPECT_EQ(0, sdp_message_init(&s));
    EXPECT_EQ(0, sdp_message_parse(s, wire.c_str())) << body;
    return s;
}

// A null or unprintable body becomes "(none)", which keeps a failed answer from crashing the test.
// Checks that a text is absent would pass on it, so they need a check for a present text beside
// them.
std::string text(sdp_message *s)
{
    char *out = nullptr;
    if (!s || sdp_message_to_str(s, &out) < 0)
        return "(none)";
    std::string t = out;
    free(out);
    return t;
}

const char *pcmu_offer = "v=0\no=peer 1 1 IN IP4 198.51.100.5\ns=-\nc=IN IP4 198.51.100.5\nt=0 0\n"
                         "m=audio 30000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
const char *fax_offer = "v=0\no=peer 1 1 IN IP4 198.51.100.5\ns=-\nc=IN IP4 198.51.100.5\nt=0 0\n"
                        "m=audio 30000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
                        "m=image 30002 udptl t38\n";

// Puts one line with the codecs PCMU and PCMA in a group of the phone. The line starts without a
// gateway client; tests that need one point l->mgcli at gw.client, a member of the fixture.
// TearDown has to clear that pointer before the base class takes the line apart, or the line would
// release an object it does not own.
struct CallTest : PhoneTest {
    group       *g = nullptr;
    line        *l = nullptr;
    test_gateway gw;
    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_EQ(0, gs_buffer_create());
        g = group_create(&ph);
        klist_push(&ph.group_list, g);
        l = line_create(g);
        l->id = 1;
        klist_push(&g->lines, l);
        ksip_rfc3264_add_audio_media(l->codec, codec("0", "PCMU/8000"), -1);
        ksip_rfc3264_add_audio_media(l->codec, codec("8", "PCMA/8000"), -1);
        // Until a peer has sent SDP this is the only remote address known, and the gateway session
        // test expects it as the RTCP address.
        inet_aton("192.0.2.1", &ph.server_addr.sin_addr);
        ph.server_addr.sin_family = AF_INET;
        ph.server_addr.sin_port = htons(5060);
    }
    void TearDown() override
    {
        l->mgcli = nullptr;                               /* the test's, not the line's */
        PhoneTest::TearDown();
        gs_buffer_release();
    }
};

TEST_F(CallTest, NewCallTellsTheUiOnce)
{
    give_ui_socket(l);
    // The call copies this value when it is created, so it has to be set first.
    gi_dtmf_pt = 96;
    call *c = call_create(l);
    ASSERT_NE(nullptr, c);
    // The text is 11 characters long; the length of 12 takes in the terminating zero, which is
    // sent as well. A single entry in the list proves a single message.
    EXPECT_EQ((std::vector<std::string>{ std::string("T_OB_DTMF 0", 12) }), queued(l->ui_fd));
    EXPECT_EQ(96, c->dtmf_pt);
    EXPECT_EQ(l, c->hdr.parent);
    EXPECT_EQ(OBJ_MAGIC_HEAP, c->hdr.magic);
    EXPECT_EQ(nullptr, l->call);                          /* not attached: the caller does that */
    call_destroy(c);
}

TEST_F(CallTest, DestroyGivesBackItsNumberAndClearsTheLineRpid)
{
    contact number;
    contact_init(&number, nullptr);
    // Starting at 2 tells a decrement from a reset: one call less leaves 1. The contact is on the
    // stack, so call_destroy may count it down but must not free it.
    number.i_call = 2;
    call *c = call_create(l);
    c->contact = &number;
    c->rpid_number = strdup("555");
    c->asserted_name = strdup("\"Ann\"");
    // The line's own field, not the call's, yet destroying the call clears it, so the next call on
    // the line does not inherit it.
    l->rpid = strdup("777");
    EXPECT_EQ(0, call_destroy(c));
    EXPECT_EQ(1, number.i_call);
    EXPECT_EQ(nullptr, l->rpid);
    EXPECT_EQ(-1, call_destroy(nullptr));
}

TEST_F(CallTest, Compares)
{
    call *a = call_create(l), *b = call_create(l);
    contact number;
    a->contact = &number;
    EXPECT_EQ(0, call_simple_cmp(a, a));
    EXPECT_EQ(1, call_simple_cmp(a, b));
    EXPECT_EQ(0, call_contact_cmp(a, &number));
    EXPECT_EQ(1, call_contact_cmp(b, &number));
    // Cleared before the calls are destroyed: call_destroy counts down i_call of its contact, and
    // this one was never set up.
    a->contact = nullptr;

    ksip_message *bye = sip_message("BYE sip:1001@192.0.2.1 SIP/2.0\n"
                                    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKbye\n"
                                    "From: <sip:2002@192.0.2.9>;tag=R\nTo: <sip:1001@192.0.2.1>;tag=L\n"
                                    "Call-ID: b@host\nCSeq: 2 BYE\nContent-Length: 0\n\n");
    ASSERT_NE(nullptr, bye);
    EXPECT_EQ(1, call_dialog_uas_cmp(a, bye));             /* no dialog: never a match */
    // The tags are the same in both dialogs and agree with the BYE, To with L and From with R, so
    // only the Call-ID can tell the calls apart.
    a->dialog = test_dialog("a@host", "L", "R");
    b->dialog = test_dialog("b@host", "L", "R");
    EXPECT_EQ(1, call_dialog_uas_cmp(a, bye));
    EXPECT_EQ(0, call_dialog_uas_cmp(b, bye));
    EXPECT_EQ(-1, call_cmp(a, b));                         /* Call-IDs in byte order */
    EXPECT_EQ(1, call_cmp(b, a));
    EXPECT_EQ(0, call_cmp(a, a));
    // A null key compares as equal, so 0 is a match only when the key is known to be there.
    EXPECT_EQ(0, call_cmp(a, nullptr));
    ksip_message_free(bye);
    call_destroy(a);
    call_destroy(b);
}

TEST_F(CallTest, FaxOffersOnFaxLines)
{
    // Both the line's switch and an image media are needed. The image may stand second, after
    // audio as in fax_offer, and the last row shows that its name is matched without regard to
    // case.
    static const struct { int t38; const char *offer; int want; } cases[] = {
        { 0, fax_offer, 0 },                               /* the line does not allow T.38 */
        { 1, fax_offer, 1 },
        { 1, pcmu_offer, 0 },
        { 1, "v=0\no=p 1 1 IN IP4 1.2.3.4\ns=-\nt=0 0\nm=IMAGE 1 udptl t38\n", 1 },
    };
    for (const auto &c : cases) {
        l->t38 = c.t38;
        sdp_message *offer = sdp(c.offer);
        EXPECT_EQ(c.want, is_t38(l, offer)) << c.offer;
        sdp_message_free(offer);
    }
}

TEST_F(CallTest, GatewaySessionOfAnIncomingCall)
{
    // Without a client the open fails. With one, the session is asked for before any SDP exists,
    // hence the null local address and format and the server's address as the remote RTCP end.
    call *c = call_create(l);
    EXPECT_EQ(-1, call_open_media(c));                     /* no gateway client */
    l->mgcli = &gw.client;
    ASSERT_EQ(0, call_open_media(c));
    EXPECT_EQ(1, gw.sessions_made);
    EXPECT_EQ(0, c->session);
    EXPECT_EQ(1, c->channel);
    EXPECT_EQ(1, gw.opened.id);
    EXPECT_EQ(1, gw.opened.kind);
    EXPECT_EQ(3, gw.opened.mode);
    EXPECT_EQ(nullptr, gw.opened.local_rtp);
    EXPECT_EQ(nullptr, gw.opened.fmt);
    EXPECT_EQ(ph.server_addr.sin_addr.s_addr, gw.opened_remote_rtcp.sin_addr.s_addr);
    EXPECT_EQ(0, call_close_media(c));
    // Closing resets the session to -1, because 0 is a valid session number, as the open above
    // shows.
    EXPECT_EQ(-1, c->session);
    EXPECT_EQ(1, gw.sessions_closed);

    gw.open_result = -1;                                   /* the gateway refuses */
    EXPECT_EQ(-1, call_open_media(c));
    call_destroy(c);
}

TEST_F(CallTest, AnswerToAnOffer)
{
    call *c = call_create(l);
    sdp_message *offer = sdp(pcmu_offer);
    EXPECT_EQ(nullptr, call_create_local_sdp(c, offer));  /* no channel to announce */

    // From here the call can get a channel: the answer carries the gateway's port 4000 and address
    // although the test never opened the media itself.
    l->mgcli = &gw.client;
    gi_outband_dtmf_type = 1;
    // Set on the call, since call_create has already taken its copy of the global. The offer lists
    // only payload 0 and the line has 0 and 8, so 0 is left; 101 is added although the peer did
    // not offer it.
    c->dtmf_pt = 101;
    sdp_message *answer = call_create_local_sdp(c, offer);
    std::string t = text(answer);
    EXPECT_NE(std::string::npos, t.find("m=audio 4000 RTP/AVP 0 101\r\n")) << t;
    EXPECT_NE(std::string::npos, t.find("a=rtpmap:0 PCMU/8000\r\n")) << t;
    EXPECT_NE(std::string::npos, t.find("a=rtpmap:101 telephone-event/8000\r\n")) << t;
    EXPECT_NE(std::string::npos, t.find("c=IN IP4 192.0.2.10\r\n")) << t;
    EXPECT_NE(std::string::npos, t.find("o=ZOV ")) << t;
    EXPECT_NE(std::string::npos, t.find("s=ZOV Session\r\n")) << t;
    EXPECT_EQ(std::string::npos, t.find("PCMA")) << t;   /* not offered */
    sdp_message_free(answer);

    // Without a user agent the origin is "ZOV" and the session name "ZOV Session"; with one, both
    // are its bare text.
    ph.user_agent = strdup("DESK");
    gi_outband_dtmf_type = 0;
    answer = call_create_local_sdp(c, offer);
    t = text(answer);
    EXPECT_NE(std::string::npos, t.find("o=DESK ")) << t;
    EXPECT_NE(std::string::npos, t.find("s=DESK\r\n")) << t;
    EXPECT_EQ(std::string::npos, t.find("telephone-event")) << t;
    sdp_message_free(answer);
    sdp_message_free(offer);
    call_destroy(c);
}

TEST_F(CallTest, FaxAnswer)
{
    call *c = call_create(l);
    l->mgcli = &gw.client;
    l->t38 = 1;
    // The offer has audio and image together. On a line with t38 set the answer keeps only the
    // image, and making it also sets c->t38.
    sdp_message *offer = sdp(fax_offer);
    sdp_message *answer = call_create_local_sdp(c, offer);
    std::string t = text(answer);
    EXPECT_NE(std::string::npos, t.find("m=image 4000 udptl t38\r\n")) << t;
    EXPECT_EQ(std::string::npos, t.find("m=audio")) << t;
    EXPECT_EQ(std::string::npos, t.find("a=")) << t;      /* no fmtp, ptime or telephone-event */
    EXPECT_NE(std::string::npos, t.find("c=IN IP4 192.0.2.10\r\n")) << t;
    EXPECT_NE(std::string::npos, t.find("t=0 0\r\n")) << t;
    EXPECT_EQ(1, c->t38);
    sdp_message_free(answer);
    sdp_message_free(offer);
    call_destroy(c);
}

}  // namespace
