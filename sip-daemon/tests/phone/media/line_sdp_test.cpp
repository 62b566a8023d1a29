/* The SDP bodies a line sends: its codec list from the gateway's formats, the offer, the
 * answer, the T.38 and hold offers.  Every body is printed, parsed again by the stack's own
 * parser and printed again, and the test compares whole texts: a body the parser refuses or
 * reads differently fails, and so does any line out of place.  The clock is the fake one, so
 * o= carries a known time. */
#include <gtest/gtest.h>
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "phone_fixture.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "testing/sip_peers.h"
#include "agent/alias.h"
#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"

// Builds SDP bodies on one hand-wired line and compares them, as text, with the session lines from
// head() plus a literal media part. SdpTest makes the line, its gateway description and its call;
// a test then calls a line_ or call_ builder and passes the result to body(), which frees it. The
// gi_ switches are shared globals: the codec list picks up the telephone-event ones when
// line_media_init runs, so a test that changes them or the formats must run it again before
// building. SdpPeerTest adds a kamailio process and a UDP socket, and judge() turns a body into
// the status that peer returns. The SdpHelpers tests need no line at all.
PROCESS_TESTS(SdpPeerTest);

namespace {

// Test texts are written with bare "\n", while the parser is given SIP line ends: "v=0\n" becomes
// "v=0\r\n". The input must not hold "\r" already, or it would be doubled.
std::string to_wire(const std::string &text)
{
    std::string w;
    for (char ch : text) {
        if (ch == '\n')
            w += '\r';
        w += ch;
    }
    return w;
}

// Undoes to_wire by dropping each "\r", so that printed bodies compare with literals that use "\n"
// alone.
std::string from_wire(std::string text)
{
    std::string out;
    for (char ch : text)
        if (ch != '\r')
            out += ch;
    return out;
}

// The caller frees the result. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value; a refused text is therefore reported, with the text itself, and the test
// goes on with whatever was parsed.
sdp_message *parse(const std::string &text)
{
    sdp_message *s = nullptr;
    EXPECT_EQ(0, sdp_message_init(&s));
    EXPECT_EQ(0, sdp_message_parse(s, to_wire(text).c_str())) << text;
    return s;
}

// Keeps the printer's own line ends and does not free s. The printer hands over an allocated
// string, so it is copied before free. "(none)" stands for both a NULL message and one that cannot
// be printed.
std::string print(sdp_message *s)
{
    char *out = nullptr;
    if (!s || sdp_message_to_str(s, &out) < 0)
        return "(none)";
    std::string t = out;
    free(out);
    return t;
}

/* The body as text (lines ending in "\n"), after checking that the stack's parser reads the
 * printed body back to the same print.  Frees the body; "(none)" for NULL. */
std::string body(sdp_message *s)
{
    // A builder that declines returns NULL, and this turns it into text, so a test can expect a
    // refusal with the same string comparison as a body.
    if (!s)
        return "(none)";
    std::string printed = print(s);
    sdp_message *back = nullptr;
    EXPECT_EQ(0, sdp_message_init(&back));
    // The printed text goes in without to_wire, as it already has the line ends of the wire.
    EXPECT_EQ(0, sdp_message_parse(back, printed.c_str())) << printed;
    EXPECT_EQ(printed, print(back));
    sdp_message_free(back);
    sdp_message_free(s);
    return from_wire(printed);
}

const std::string offer_head = "v=0\no=peer 1 1 IN IP4 198.51.100.5\ns=-\nc=IN IP4 198.51.100.5\nt=0 0\n";

// One line with one call, joined by hand to a test gateway. The line only points at info, which
// points at dev, which points at the elements of formats, so these members must stay in place for
// as long as l->mg_info is set.
struct SdpTest : PhoneTest {
    group       *g = nullptr;
    line        *l = nullptr;
    call        *c = nullptr;
    test_gateway gw;
    /* The gateway's audio formats, in its order: two of one codec, and one the map lacks. */
    std::vector<media_fmt> formats;
    device_info  dev{};
    media_gateway_info info{};

    void SetUp() override
    {
        // The order matters from here on: the formats and the telephone-event switches have to be
        // set before line_media_init, which makes the codec list from them. The call comes last
        // and becomes l->call, the one line_create_sdp works for.
        PhoneTest::SetUp();
        ASSERT_EQ(0, gs_buffer_create());
        g = group_create(&ph);
        klist_push(&ph.group_list, g);
        l = line_create(g);
        l->id = 1;
        klist_push(&g->lines, l);
        l->mgcli = &gw.client;
        // Seven names give five audio codecs: g729 and g729a share payload 18, and opus is left
        // out.
        describe({ "ulaw", "alaw", "g729", "g729a", "g7231", "gsm", "opus" });
        // With type 1 the list ends in "101 telephone-event/8000", the number being gi_dtmf_pt.
        // Other tests set 2 and 0, and both leave the entry out.
        gi_outband_dtmf_type = 1;
        gi_dtmf_pt = 101;
        ASSERT_EQ(0, line_media_init(l));
        c = call_create(l);
        l->call = c;
    }
    // The pointers to this fixture's own members are cleared before the base fixture tears down
    // the line. The buffer from gs_buffer_create goes last, after that teardown.
    void TearDown() override
    {
        l->mgcli = nullptr;                 /* the test's, not the line's */
        l->mg_info = nullptr;
        PhoneTest::TearDown();
        gs_buffer_release();
    }
    // Replaces the whole gateway description. The line's codec list does not change until
    // line_media_init is called again.
    void describe(const std::vector<const char *> &names)
    {
        // The vector gets its full size before any address is taken; growing it inside the loop
        // could move the elements and leave dev.formats dangling.
        formats.assign(names.size(), media_fmt{});
        dev = device_info{};
        dev.kind = "audio";
        for (size_t i = 0; i < names.size(); i++) {
            formats[i].name = const_cast<char *>(names[i]);
            dev.formats[dev.count++] = &formats[i];
        }
        info = media_gateway_info{};
        info.devices[info.count++] = &dev;
        l->mg_info = &info;
    }
    /* The session lines every body made here begins with. */
    std::string head(const char *ua = nullptr)
    {
        // The session id and version in o= are both the current second of the fake clock, so
        // head() must be called without moving that clock between it and the builder.
        std::string now = std::to_string((long long)ptime_seconds());
        // A user agent replaces both names: "DESK" gives "o=DESK" and "s=DESK", while without one
        // they are "ZOV" and "ZOV Session".
        std::string user = ua ? ua : "ZOV", name = ua ? ua : "ZOV Session";
        return "v=0\no=" + user + " " + now + " " + now + " IN IP4 192.0.2.10\ns=" + name +
               "\nc=IN IP4 192.0.2.10\nt=0 0\n";
    }
    // Reads the line's list up to its NULL end and returns values such as "8 PCMA/8000". An entry
    // without an attribute gives "", so it still shows up as a wrong element instead of vanishing.
    std::vector<std::string> codec_rtpmaps()
    {
        std::vector<std::string> out;
        for (int i = 0; l->codec->audio_medias[i]; i++) {
            // Attribute 0 is the rtpmap, the first one add_media puts on an entry.
            auto *a = static_cast<sdp_attribute *>(ksip_list_get(l->codec->audio_medias[i]->a_attributes, 0));
            out.push_back(a && a->a_att_value ? a->a_att_value : "");
        }
        return out;
    }
};

// The media part for the formats described in SetUp. It ends in a newline so that "a=ptime:20\n"
// or "a=sendonly\n" can be appended as the next line.
const std::string full_offer =
    "m=audio 4000 RTP/AVP 0 8 18 4 3 101\n"
    "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:18 G729/8000\na=rtpmap:4 G723/8000\n"
    "a=rtpmap:3 GSM/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n";

/* ---------------------------------------------------------------- the codec list */

TEST_F(SdpTest, CodecListFollowsTheGatewayFormatsOnceEach)
{
    EXPECT_EQ((std::vector<std::string>{ "0 PCMU/8000", "8 PCMA/8000", "18 G729/8000", "4 G723/8000",
                                         "3 GSM/8000", "101 telephone-event/8000" }), codec_rtpmaps());
    mg_map_item *g723 = find_mg_item_by_pt(4);
    ASSERT_NE(nullptr, g723);
    EXPECT_STREQ("g7231", g723->mg_full_name);        /* the gateway's own name goes out */
    // The mark is set on items that made it into the list; payload 4 did, through the gateway's
    // g7231.
    EXPECT_EQ(1, g723->used);

    /* A new gateway description replaces the list; without telephone events in SDP none is
     * listed. */
    describe({ "alaw", "ulaw" });
    gi_outband_dtmf_type = 2;
    ASSERT_EQ(0, line_media_init(l));
    EXPECT_EQ((std::vector<std::string>{ "8 PCMA/8000", "0 PCMU/8000" }), codec_rtpmaps());
    EXPECT_EQ(0, find_mg_item_by_pt(18)->used);       /* the marks start over */
}

/* ---------------------------------------------------------------- offers */

TEST_F(SdpTest, OfferListsTheCodecsInGatewayOrder)
{
    EXPECT_EQ(head() + full_offer, body(line_create_sdp(l)));
    EXPECT_EQ(head() + full_offer, body(line_create_sdp_with_call(l, c)));

    // The packet time belongs to the call and ends the media part, whereas the user agent belongs
    // to the phone and changes only the session lines.
    c->ptime = 20;
    ph.user_agent = strdup("DESK");
    EXPECT_EQ(head("DESK") + full_offer + "a=ptime:20\n", body(line_create_sdp(l)));

    /* The fast cipher's key line rides on the first offer of a call only. */
    gi_fast_crypt = 1;
    std::string keyed = full_offer;
    // The first "a=" starts the first rtpmap line, so the key lands between the m= line and the
    // attributes, where SDP's fixed line order wants it.
    keyed.insert(keyed.find("a="), "k=X-ACrypt\n");
    // The key depends on the builder, not on a count of offers sent: line_create_sdp has already
    // run twice for this call and still adds it, while line_create_sdp_with_call leaves it out.
    EXPECT_EQ(head("DESK") + keyed + "a=ptime:20\n", body(line_create_sdp(l)));
    EXPECT_EQ(head("DESK") + full_offer + "a=ptime:20\n", body(line_create_sdp_with_call(l, c)));
}

// Takes away one requirement at a time. "(none)" is body()'s text for the NULL that the builders
// return.
TEST_F(SdpTest, OfferNeedsACallAndItsChannel)
{
    l->call = nullptr;
    EXPECT_EQ("(none)", body(line_create_sdp(l)));
    EXPECT_EQ("(none)", body(line_create_t38_sdp(l)));
    // The call is put back first, so that the lack of a gateway is what makes the next offers
    // fail.
    l->call = c;
    l->mgcli = nullptr;                                /* no gateway: no channel to announce */
    EXPECT_EQ("(none)", body(line_create_sdp(l)));
    EXPECT_EQ("(none)", body(line_create_sdp_with_call(l, c)));
    EXPECT_EQ("(none)", body(line_create_local_sdp(l, nullptr)));
}

// With the switch on, the offer comes from the alias's own codec_ctx. That holds only payload 8,
// so not even telephone-event is listed. Switching it off brings the gateway's list back although
// l->alias is still set.
TEST_F(SdpTest, AccountCodecListWithAliasCodecs)
{
    gi_alias_codec = 1;
    alias *a = alias_create(g);
    klist_push_back(&g->aliases, a);
    ASSERT_NE(nullptr, a->codec_ctx);
    ASSERT_EQ(0, add_media(a->codec_ctx, 8, "PCMA/8000"));
    l->alias = a;
    EXPECT_EQ(head() + "m=audio 4000 RTP/AVP 8\na=rtpmap:8 PCMA/8000\n", body(line_create_sdp(l)));
    gi_alias_codec = 0;
    EXPECT_EQ(head() + full_offer, body(line_create_sdp(l)));
}

// Building the fax offer also marks the call, setting t38 to 1. The image line carries no
// attributes, so the key line, when switched on, closes the body.
TEST_F(SdpTest, FaxOffer)
{
    EXPECT_EQ(head() + "m=image 4000 udptl t38\n", body(line_create_t38_sdp(l)));
    EXPECT_EQ(1, c->t38);
    gi_fast_crypt = 1;
    EXPECT_EQ(head() + "m=image 4000 udptl t38\nk=X-ACrypt\n", body(line_create_t38_sdp(l)));
}

// Follows the o= version through a hold: local starts at 1000, the hold body goes out as 1001 and
// local is left at 1002. The session id before it stays the same, since only the version may
// change within a session.
TEST_F(SdpTest, HoldOfferRaisesBothVersions)
{
    sdp_message *local = line_create_sdp(l);
    ASSERT_NE(nullptr, local);
    // A fixed version replaces the one taken from the clock, which makes the two steps easy to
    // tell from the session id.
    free(local->o_sess_version);
    local->o_sess_version = strdup("1000");
    std::string now = std::to_string((long long)ptime_seconds());
    EXPECT_EQ("v=0\no=ZOV " + now + " 1001 IN IP4 192.0.2.10\ns=ZOV Session\nc=IN IP4 0.0.0.0\nt=0 0\n" +
                  full_offer + "a=sendonly\n",
              body(line_create_hold_sdp(local)));
    EXPECT_STREQ("1002", local->o_sess_version);       /* the resume made from it is newer */
    EXPECT_STREQ("192.0.2.10", local->c_connection->c_addr);
    sdp_message_free(local);
    EXPECT_EQ("(none)", body(line_create_hold_sdp(nullptr)));
}

/* ---------------------------------------------------------------- answers */

/* Offers and the media part of their answers ("" for no answer), with telephone events in SDP
 * and payload 101.  Each goes through the line's answer and the call's, which must agree. */
static const struct {
    const char *what;
    const char *offer;
    const char *answer;
} answers[] = {
    { "PCMA and telephone-event",
      "m=audio 30000 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\n",
      "m=audio 4000 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\n"
      "a=fmtp:101 0-15\n" },
    { "PCMU alone: telephone-event joins the payload list too",
      "m=audio 30000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
      "m=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
      "a=fmtp:101 0-15\n" },
    { "only telephone-event matches", "m=audio 30000 RTP/AVP 9 101\na=rtpmap:9 G722/8000\n"
      "a=rtpmap:101 telephone-event/8000\n", "" },
    { "no codec matches", "m=audio 30000 RTP/AVP 9\na=rtpmap:9 G722/8000\n", "" },
    { "video only", "m=video 30002 RTP/AVP 31\na=rtpmap:31 H261/90000\n", "" },
    { "audio and video: video refused with port 0, our port on the audio",
      "m=video 30002 RTP/AVP 31\na=rtpmap:31 H261/90000\nm=audio 30000 RTP/AVP 0\n",
      "m=video 0 RTP/AVP 31\nm=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\n"
      "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n" },
    { "audio then two videos",
      "m=audio 30000 RTP/AVP 18\nm=video 30002 RTP/AVP 31\nm=video 30004 RTP/AVP 34 31\n",
      "m=audio 4000 RTP/AVP 18 101\na=rtpmap:18 G729/8000\na=rtpmap:101 telephone-event/8000\n"
      "a=fmtp:101 0-15\nm=video 0 RTP/AVP 31\nm=video 0 RTP/AVP 34\n" },
    { "enciphered audio is refused, the plain one taken",
      "m=audio 30000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA\n"
      "m=audio 30010 RTP/AVP 0\n",
      "m=audio 0 RTP/SAVP 0\nm=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\n"
      "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n" },
    { "one codec offered under two numbers is answered once",
      "m=audio 30000 RTP/AVP 18 97\na=rtpmap:18 G729/8000\na=rtpmap:97 G729/8000\n",
      "m=audio 4000 RTP/AVP 18 101\na=rtpmap:18 G729/8000\na=rtpmap:101 telephone-event/8000\n"
      "a=fmtp:101 0-15\n" },
    { "a send-only offer gets a receive-only answer",
      "m=audio 30000 RTP/AVP 8\na=sendonly\n",
      "m=audio 4000 RTP/AVP 8 101\na=recvonly\na=rtpmap:8 PCMA/8000\n"
      "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n" },
    { "the offer's ptime is announced",
      "m=audio 30000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=ptime:30\n",
      "m=audio 4000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
      "a=fmtp:101 0-15\na=ptime:30\n" },
};

// An answer keeps one m= line for each offered one, in the offer's order, and a refused line stays
// with port 0. When no audio codec can be agreed there is no answer at all, and telephone-event
// alone does not count as one.
TEST_F(SdpTest, AnswersKeepEveryOfferedLine)
{
    for (const auto &a : answers) {
        SCOPED_TRACE(a.what);
        std::string want = *a.answer ? head() + a.answer : "(none)";
        for (bool by_call : { false, true }) {
            SCOPED_TRACE(by_call ? "call_create_local_sdp" : "line_create_local_sdp");
            // Answering stores the offer's ptime in the call. Without this reset the 30 of one
            // pass could show up in the next.
            c->ptime = 0;
            sdp_message *offer = parse(offer_head + a.offer);
            EXPECT_EQ(want, body(by_call ? call_create_local_sdp(c, offer)
                                         : line_create_local_sdp(l, offer)));
            sdp_message_free(offer);
        }
    }
}

// The peer offers 101, but our list was rebuilt without it, so the answer carries neither the
// payload nor its attributes.
TEST_F(SdpTest, AnswerWithoutTelephoneEvents)
{
    gi_outband_dtmf_type = 0;
    ASSERT_EQ(0, line_media_init(l));
    sdp_message *offer = parse(offer_head + "m=audio 30000 RTP/AVP 0 101\n"
                                            "a=rtpmap:101 telephone-event/8000\n");
    EXPECT_EQ(head() + "m=audio 4000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
              body(call_create_local_sdp(c, offer)));
    sdp_message_free(offer);
}

/* The ptime of one peer's offer stays with that call: another call, even on another line,
 * announces none. */
TEST_F(SdpTest, PtimeStaysWithItsCall)
{
    sdp_message *offer = parse(offer_head + "m=audio 30000 RTP/AVP 0\na=ptime:30\n");
    // The answer itself is not wanted here, only its effect on the call: c->ptime becomes 30.
    sdp_message_free(call_create_local_sdp(c, offer));
    sdp_message_free(offer);
    EXPECT_EQ(30, c->ptime);
    EXPECT_EQ(head() + full_offer + "a=ptime:30\n", body(line_create_sdp_with_call(l, c)));

    // A second call on the same line while l->call is still c, so the offer for it must take its
    // ptime from the argument and not from the line's current call.
    call *other = call_create(l);
    line *l2 = line_create(g);
    klist_push(&g->lines, l2);
    l2->mgcli = &gw.client;
    l2->mg_info = &info;
    ASSERT_EQ(0, line_media_init(l2));
    l2->call = call_create(l2);
    EXPECT_EQ(head() + full_offer, body(line_create_sdp_with_call(l, other)));
    EXPECT_EQ(head() + full_offer, body(line_create_sdp(l2)));
    // Like l, this line only borrows the gateway and its description, so both are unhooked before
    // the fixture tears it down.
    l2->mgcli = nullptr;
    l2->mg_info = nullptr;
    // This call was never made the current call of a line, so the test destroys it itself.
    call_destroy(other);
}

TEST_F(SdpTest, FastCipherKeyOfTheOfferIsAnswered)
{
    static const struct { int on; const char *key; bool answered; } cases[] = {
        { 1, "k=X-ACrypt\n", true },
        { 1, "k=prompt\n", false },                    /* another method: no key line */
        { 1, "", false },
        { 0, "k=X-ACrypt\n", false },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.key) + (k.on ? " on" : " off"));
        gi_fast_crypt = k.on;
        sdp_message *offer = parse(offer_head + "m=audio 30000 RTP/AVP 8\n" + k.key);
        std::string t = body(line_create_local_sdp(l, offer));
        // The search text fixes the place as well as the presence of the key: directly after the
        // m= line and before the first attribute.
        EXPECT_EQ(k.answered, t.find("m=audio 4000 RTP/AVP 8 101\nk=X-ACrypt\na=") != std::string::npos) << t;
        sdp_message_free(offer);
    }
}

/* ---------------------------------------------------------------- a real peer reads them */

/* kamailio with its SDP module judges the bodies (data/kamailio_sdp.cfg.in): each travels in
 * an INVITE, naming the media that must be active and the codecs it must carry; 200 means
 * the peer's parser read what we meant. */
struct SdpPeerTest : SdpTest {
    proc_harness kam;
    int          fd = -1;
    int          kam_port = 0;

    void SetUp() override
    {
        SdpTest::SetUp();
        // The socket is bound to port 0, so the system picks a port; judge() asks for it later
        // with getsockname.
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(fd, (sockaddr *)&sa, sizeof sa));
        kam_port = free_port();
        std::ifstream in(PHONE_SOURCE_DIR "/sip-daemon/tests/phone/media/data/kamailio_sdp.cfg.in");
        std::stringstream cfg;
        cfg << in.rdbuf();
        std::string text = cfg.str();
        // Each "@PORT@" is six characters and its replacement holds only digits, so the text runs
        // out of matches and the loop ends.
        for (size_t at; (at = text.find("@PORT@")) != std::string::npos;)
            text.replace(at, 6, std::to_string(kam_port));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before kamailio reads it.
        std::ofstream(root->sub("kamailio.cfg")) << text;
        root->sub("run/x");
        ASSERT_EQ(0, access("/usr/sbin/kamailio", X_OK)) << "kamailio is missing: run scripts/install-deps.sh";
        ASSERT_EQ(0, proc_start(&kam, { "/usr/sbin/kamailio", "-f", root->path + "/kamailio.cfg", "-DD", "-E",
                                        "-Y", root->path + "/run", "-m", "32", "-M", "8" },
                                root->path));
        // Two waits, because an open port does not yet show that the peer answers SIP; judge()
        // sends each INVITE only once and would lose one sent too early.
        ASSERT_EQ(0, proc_wait_udp_port(&kam, kam_port)) << proc_output(&kam);
        ASSERT_EQ(0, sip_peers_wait_answer(&kam, kam_port)) << proc_output(&kam);
    }
    void TearDown() override
    {
        /* kamailio is a peer, not ours: how it ends (on a busy machine its children may
         * outlast the stop's wait) is not what these tests check. */
        if (kam.pid > 0)
            proc_stop(&kam);
        // Google Test runs TearDown even after a failed ASSERT in SetUp, so there may be no socket
        // to close.
        if (fd >= 0)
            close(fd);
        SdpTest::TearDown();
    }
    static int free_port()
    {
        return test_free_port();
    }
    /* The status the peer answers an INVITE carrying sdp with; frees sdp. */
    int judge(sdp_message *sdp, const char *media, const char *codecs)
    {
        // The counter makes Call-ID, branch and tag new for each INVITE, so the peer cannot take
        // one for a repeat of another and a late reply can be told apart.
        static int n = 0;
        // Unlike body(), print keeps the CRLF line ends that the message needs. The length in
        // Content-Length is taken from this same text.
        std::string body = print(sdp);
        sdp_message_free(sdp);
        sockaddr_in me{};
        socklen_t len = sizeof me;
        getsockname(fd, (sockaddr *)&me, &len);
        // Via and Contact name the socket's real port, as the peer sends its reply to the address
        // in Via.
        std::string port = std::to_string(ntohs(me.sin_port)), id = "sdp-" + std::to_string(++n);
        std::string msg = "INVITE sip:peer@127.0.0.1:" + std::to_string(kam_port) + " SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-" + id + "\r\n"
                          "Max-Forwards: 70\r\nFrom: <sip:1001@127.0.0.1>;tag=a" + id + "\r\n"
                          "To: <sip:peer@127.0.0.1>\r\nCall-ID: " + id + "@127.0.0.1\r\nCSeq: 1 INVITE\r\n"
                          "Contact: <sip:1001@127.0.0.1:" + port + ">\r\nX-Media: " + media + "\r\n" +
                          (codecs ? std::string("X-Codecs: ") + codecs + "\r\n" : std::string()) +
                          "Content-Type: application/sdp\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)kam_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, msg.data(), msg.size(), 0, (sockaddr *)&to, sizeof to);
        // This is real time, not the fake clock: another process has to answer within
        // PROC_WAIT_MS. The poll below waits at most 250 ms at a time so that the limit is checked
        // again.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROC_WAIT_MS);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{ fd, POLLIN, 0 };
            if (poll(&p, 1, 250) <= 0)
                continue;
            char buf[4096];
            ssize_t got = recv(fd, buf, sizeof buf - 1, 0);
            // A failed recv returns -1 and becomes an empty reply, which the next check skips.
            std::string reply(buf, got > 0 ? (size_t)got : 0);
            // Only a response to this INVITE counts. The "@" closes the id, so a reply to sdp-12
            // is not taken for one to sdp-1.
            if (reply.find("Call-ID: " + id + "@") == std::string::npos || reply.compare(0, 8, "SIP/2.0 ") != 0)
                continue;
            // The status starts after the eight characters of "SIP/2.0 ". A provisional one such
            // as 100 is passed over, and the loop waits for the final status.
            int status = atoi(reply.c_str() + 8);
            if (status >= 200)
                return status;
        }
        ADD_FAILURE() << "no answer from kamailio:\n" << proc_output(&kam);
        // No expected status is 0, so the caller's comparison fails as well.
        return 0;
    }
};

// judge() frees the body it is given, so each check builds a new one, even where two checks ask
// about the same answer.
TEST_F(SdpPeerTest, KamailioReadsEveryBody)
{
    ph.user_agent = strdup("DESK");
    c->ptime = 20;
    EXPECT_EQ(200, judge(line_create_sdp(l), "audio", "PCMU,PCMA,G729,GSM,telephone-event"));
    gi_fast_crypt = 1;
    EXPECT_EQ(200, judge(line_create_sdp(l), "audio", "PCMU"));      /* with its key line */
    gi_fast_crypt = 0;

    sdp_message *offer = parse(offer_head + "m=audio 30000 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\n"
                                            "a=rtpmap:101 telephone-event/8000\n"
                                            "m=video 30002 RTP/AVP 31\na=rtpmap:31 H261/90000\n"
                                            "m=audio 30004 RTP/SAVP 0\n");
    // The answer has three media lines: the first audio on port 4000, then the video and the
    // enciphered audio with port 0. One active audio line is enough for 200.
    EXPECT_EQ(200, judge(line_create_local_sdp(l, offer), "audio", "PCMA,telephone-event"));
    EXPECT_EQ(488, judge(line_create_local_sdp(l, offer), "video", nullptr));   /* refused: port 0 */
    sdp_message_free(offer);

    offer = parse(offer_head + "m=audio 30000 RTP/AVP 0\n");
    EXPECT_EQ(200, judge(call_create_local_sdp(c, offer), "audio", "PCMU,telephone-event"));
    sdp_message_free(offer);

    sdp_message *local = line_create_sdp(l);
    EXPECT_EQ(200, judge(line_create_hold_sdp(local), "audio", "PCMU"));
    sdp_message_free(local);
    EXPECT_EQ(200, judge(line_create_t38_sdp(l), "image", nullptr));
    /* The judge does refuse: an offer naming a codec we never listed. */
    EXPECT_EQ(488, judge(line_create_sdp(l), "audio", "G722"));
}

/* ---------------------------------------------------------------- helpers */

TEST(SdpHelpers, PtimeAndTelephoneEventPayload)
{
    // Only audio lines give a ptime, so the 40 on a video line yields 0. An a=ptime without a
    // value is passed over, and the 30 of the next audio line is used. The payload is looked up by
    // media name, which keeps 97 for video apart from 98 for audio. Names match in either case,
    // the clock rate does not matter, and -1 means none.
    static const struct { const char *media; int ptime; int te_audio; int te_video; } cases[] = {
        { "m=audio 1 RTP/AVP 0\na=ptime:20\n", 20, -1, -1 },
        { "m=video 1 RTP/AVP 31\na=ptime:40\nm=audio 2 RTP/AVP 0\n", 0, -1, -1 },
        { "m=audio 1 RTP/AVP 0\na=ptime\nm=AUDIO 2 RTP/AVP 0\na=PTIME:30\n", 30, -1, -1 },
        { "m=audio 1 RTP/AVP 0\na=ptime:0\na=ptime:20\n", 0, -1, -1 },   /* the first one counts */
        { "m=audio 1 RTP/AVP 0 96\na=rtpmap:96 telephone-event/8000\n", 0, 96, -1 },
        { "m=video 1 RTP/AVP 97\na=rtpmap:97 telephone-event/8000\n"
          "m=Audio 2 RTP/AVP 0 98\na=RTPMAP:98 telephone-event/16000\n", 0, 98, 97 },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.media);
        sdp_message *s = parse(offer_head + k.media);
        EXPECT_EQ(k.ptime, sdp_get_ptime(s));
        EXPECT_EQ(k.te_audio, get_sdp_payload_type(s, "audio", nullptr));
        EXPECT_EQ(k.te_video, get_sdp_payload_type(s, "video", nullptr));
        sdp_message_free(s);
    }
    EXPECT_EQ(0, sdp_get_ptime(nullptr));
    EXPECT_EQ(-1, get_sdp_payload_type(nullptr, "audio", nullptr));
}

// Checks both limits of add_media: the length of one rtpmap text and the number of entries in the
// list.
TEST(SdpHelpers, AddMediaCutsLongTexts)
{
    ksip_rfc3264 *codecs = nullptr;
    ASSERT_EQ(0, ksip_rfc3264_init(&codecs));
    std::string name(200, 'x');
    ASSERT_EQ(0, add_media(codecs, 96, name.c_str()));
    sdp_media *m = codecs->audio_medias[0];
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("audio", m->m_media);
    EXPECT_STREQ("RTP/AVP", m->m_proto);
    EXPECT_STREQ("96", static_cast<char *>(ksip_list_get(m->m_payloads, 0)));
    auto *a = static_cast<sdp_attribute *>(ksip_list_get(m->a_attributes, 0));
    EXPECT_STREQ("rtpmap", a->a_att_field);
    // Uncut, the value would be "96 " and 200 letters, 203 characters; exactly LINE_SDP_TEXT of
    // them are kept, and the call still reports success.
    EXPECT_EQ((size_t)LINE_SDP_TEXT, strlen(a->a_att_value));
    EXPECT_EQ(-1, add_media(nullptr, 0, "PCMU/8000"));
    // Starts at 1 because the long entry already takes one place. Repeating payload 0 is accepted,
    // so the refusal that follows comes from the full list and not from a duplicate.
    for (int i = 1; i < KSIP_RFC3264_MAX_AUDIO; i++)
        ASSERT_EQ(0, add_media(codecs, 0, "PCMU/8000"));
    EXPECT_EQ(-1, add_media(codecs, 0, "PCMU/8000"));   /* the list is full */
    ksip_rfc3264_free(codecs);
}

}  // namespace
