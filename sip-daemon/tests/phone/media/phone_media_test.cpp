/* Media control of calls against the stand-in gateway program (platform/mgw): what each
 * operation asked for is read back from the gateway's log, which decodes the requests with its
 * own code, and voice is checked where it ends up, as RTP arriving at the peer's port.
 * Formats are read from the request bytes: name (32), payload type, bit rate (4), a byte,
 * clock rate (4), frame bytes, samples per frame, frames per packet and frame time (2 each). */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "net/resolver.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "phone/media/mgcli.h"
#include "phone/media/phone_media.h"
#include "phone_fixture.h"
#include "runtime/scratch.h"
#include "signalling/sip_common.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "sipparser/sdp_message.h"
#include "testing/mgw_peer.h"

// Runs the phone's media operations on a call and compares the gateway requests that each one
// causes, in content and in order. The helpers up to shape() turn one logged request into a
// decoded format, an address or a short text; the fixture starts the gateway and prepares a line,
// a call and a UDP socket for the peer. A test notes the length of the request log with mark(),
// runs an operation and looks at since(mark), so the mark must be taken before the operation. The
// cipher switches are globals shared with the code under test, set by the tests that need them.
PROCESS_TESTS(MediaTest);

namespace {

const std::string mgw_bin = PHONE_BINARY_DIR "/platform/mgw";

// Takes two digits at a time; a leftover odd digit is dropped, so "0a1" gives the single byte
// 0x0a.
std::vector<uint8_t> unhex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Reads a little-endian number by starting at its highest byte and shifting down to the lowest: 40
// 1f gives 0x1f40, 8000. Bytes past the end count as 0 instead of being read, and the result holds
// at most 4 bytes.
uint32_t le(const std::vector<uint8_t> &b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
    return v;
}

/* The format of a channel request (open: code byte then the record; set: code, channel id,
 * then the record). */
struct wire_fmt {
    std::string name;
    // -1 means "not decoded", so a request too short for a format fails a comparison with 0
    // instead of passing it by accident.
    int pt = -1, bit_rate = -1, clock = -1, frame_bytes = -1, samples = -1, frames = -1, ms = -1;
};

wire_fmt fmt_of(const json_line &req)
{
    std::vector<uint8_t> b = unhex(req.get("body"));
    // The format follows the channel part of the record. An open request has one byte before the
    // record, a set request five: the code and a 4-byte channel id. An empty body takes the first
    // branch so that b[0] is not read; the length check below then rejects it.
    size_t at = (b.empty() || b[0] == MG_OPEN_CHANNEL ? 1 : 5) + MG_CHANNEL_BYTES;
    wire_fmt f;
    if (b.size() < at + MG_FMT_BYTES)
        return f;
    // A name that fills all 32 bytes has no terminating zero, hence the bounded length.
    f.name.assign(reinterpret_cast<const char *>(&b[at]), strnlen(reinterpret_cast<const char *>(&b[at]), 32));
    f.pt = b[at + 32];
    f.bit_rate = (int)le(b, at + 33, 4);
    // The clock rate starts at 38, not 37, because the single byte after the bit rate (33 to 36)
    // is skipped.
    f.clock = (int)le(b, at + 38, 4);
    f.frame_bytes = (int)le(b, at + 42, 2);
    f.samples = (int)le(b, at + 44, 2);
    f.frames = (int)le(b, at + 46, 2);
    f.ms = (int)le(b, at + 48, 2);
    return f;
}

/* The local RTP address of a set-channel request, "" when it is not given. */
std::string local_rtp_of(const json_line &req)
{
    std::vector<uint8_t> b = unhex(req.get("body"));
    // Five bytes of code and channel id, then nine bytes of the record that come before the
    // address.
    size_t at = 5 + 9;
    // Only an address and a port that are both zero count as not given; one of them alone is still
    // printed.
    if (b.size() < at + 6 || (le(b, at, 4) == 0 && le(b, at + 4, 2) == 0))
        return "";
    char text[32];
    // The port is in network order, high byte first, unlike the little-endian numbers of the
    // format: 79 18 is 31000.
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", b[at], b[at + 1], b[at + 2], b[at + 3],
             b[at + 4] << 8 | b[at + 5]);
    return text;
}

/* A request in a few words: "3", "5 mode 3", "5 te 101", "7 on 1", "15 crypt=N2C", "9". */
std::string shape(const json_line &r)
{
    long code = r.num("code");
    std::string s = std::to_string(code);
    // Checked before the code, so a refused request shows nothing but its number: a refused cipher
    // attribute reads "15 refused", without its name or value.
    if (!r.get("error").empty())
        return s + " refused";
    // Voice set-up and the telephone-event payload travel under the same code; a filled te_pt is
    // what tells them apart.
    if (code == MG_SET_CHANNEL_INFO)
        return s + (r.get("te_pt").empty() ? " mode " + r.get("mode") : " te " + r.get("te_pt"));
    if (code == MG_SET_CHANNEL_ENABLE)
        return s + " on " + r.get("on");
    if (code == MG_SET_SESSION_ATTR)
        return s + " " + r.get("name") + "=" + r.get("value");
    return s;
}

/* A UDP socket on 127.0.0.1, standing for the peer's RTP port. */
struct rtp_peer {
    int fd = -1;
    // Stays 0 when no port could be bound, which SetUp checks.
    int port = 0;
    rtp_peer()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The search starts at a port derived from the process id, so that test processes running
        // side by side rarely meet: pid 1234 gives 1234 % 500 = 234 and 31000 + 234 * 40 = 40360.
        // Steps of 2 keep the port even, leaving the odd one above it for RTCP.
        for (int p = 31000 + (getpid() % 500) * 40; p < 60000 && port == 0; p += 2) {
            sa.sin_port = htons((uint16_t)p);
            if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0)
                port = p;
        }
    }
    ~rtp_peer() { close(fd); }
    /* The payload type of the first RTP packet within ms, -1 for none. */
    int first_pt(int ms)
    {
        pollfd p = { fd, POLLIN, 0 };
        uint8_t buf[512];
        // A timeout (0) and an error (-1) both end here, so recv is not reached without something
        // to read and cannot block the test.
        if (poll(&p, 1, ms) != 1)
            return -1;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // 12 bytes is the fixed RTP header. The top bit of the second byte is the marker, not part
        // of the payload type: 0x88 is type 8.
        return n >= 12 ? buf[1] & 0x7F : -1;
    }
};

// The members are built in SetUp in order of dependence: resolver, gateway, group, line, gateway
// client and finally the call, which needs the line.
struct MediaTest : PhoneTest {
    mgw_peer gw;
    group   *g = nullptr;
    line    *l = nullptr;
    call    *c = nullptr;
    rtp_peer peer;

    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_EQ(0, gs_buffer_create());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when the resolver starts. The tests that use media.example and proxy.example
        // depend on these two entries.
        std::ofstream(root->sub("etc/hosts")) << "127.0.0.1 localhost\n192.0.2.77 media.example\n"
                                                 "192.0.2.88 proxy.example\n";
        ASSERT_EQ(0, resolver_start(&res, "/etc/resolv.conf", "/etc/hosts"));
        // Has to come before create_mgcli below, since the client is expected to find the gateway
        // already there.
        ASSERT_EQ(0, mgw_peer_start(&gw, mgw_bin, root->path, 1)) << proc_output(&gw.proc);
        ASSERT_NE(0, peer.port);
        // This address is what an opened channel carries as remote RTCP while the peer's is
        // unknown; OutgoingCallFromOpenToClose looks for it.
        inet_aton("192.0.2.1", &ph.server_addr.sin_addr);
        ph.server_addr.sin_family = AF_INET;
        ph.server_addr.sin_port = htons(5060);
        g = group_create(&ph);
        klist_push(&ph.group_list, g);
        l = line_create(g);
        l->id = 1;
        klist_push(&g->lines, l);
        l->mg_addr = strdup("/tmp/mg0");
        l->mgcli = create_mgcli(l->mg_addr);
        ASSERT_NE(nullptr, l->mgcli) << proc_output(&gw.proc);
        l->mg_info = l->mgcli->ops->getinfo(l->mgcli);
        gi_outband_dtmf_type = 1;
        ASSERT_EQ(0, line_media_init(l));
        c = new_call();
    }
    void TearDown() override
    {
        // Goes before the gateway is stopped, so that the client is released while its gateway
        // still runs.
        PhoneTest::TearDown();              /* the line releases its client */
        gs_buffer_release();
        EXPECT_EQ(0, mgw_peer_stop(&gw)) << proc_output(&gw.proc);
        // Sanitizer reports name their tool, as in "AddressSanitizer", so a memory error inside
        // the gateway process fails the test too. The search follows the stop so that a report
        // written at exit is included.
        EXPECT_EQ(std::string::npos, proc_output(&gw.proc).find("Sanitizer")) << proc_output(&gw.proc);
    }
    // The first call becomes the line's current one; later ones are queued behind it as pending,
    // as the second call of RefusedAttributeFailsTheStep is.
    call *new_call()
    {
        call *made = call_create(l);
        if (!l->call)
            l->call = made;
        else
            klist_push_back(&l->pending_calls, made);
        return made;
    }
    /* The peer's SDP with its media lines ("PORT" stands for the peer's RTP port). */
    sdp_message *peer_sdp(std::string media, const char *host = "127.0.0.1")
    {
        // Ends because the digits put in never contain "PORT" themselves.
        for (size_t at; (at = media.find("PORT")) != std::string::npos;)
            media.replace(at, 4, std::to_string(peer.port));
        // The connection address stands at session level, before the media lines, so a c= line
        // inside media can override it for one stream.
        std::string text = "v=0\no=peer 1 1 IN IP4 " + std::string(host) + "\ns=-\nc=IN IP4 " + host +
                           "\nt=0 0\n" + media;
        std::string wire;
        for (char ch : text) {
            // SDP lines end in CR LF, while the tests write a bare newline.
            if (ch == '\n')
                wire += '\r';
            wire += ch;
        }
        sdp_message *s = nullptr;
        EXPECT_EQ(0, sdp_message_init(&s));
        EXPECT_EQ(0, sdp_message_parse(s, wire.c_str())) << text;
        return s;
    }
    // Takes ownership of s and frees the message held before, so it must not be given the one the
    // call already holds.
    void set_remote(call *k, sdp_message *s)
    {
        sdp_message_free(k->remote_sdp);
        k->remote_sdp = s;
    }
    std::vector<json_line> requests() { return mgw_peer_events(&gw, "request"); }
    size_t mark() { return requests().size(); }
    // Reads the log anew on each call, so requests logged in between show up. The start is clamped
    // to the log's size, which makes a mark beyond the end give an empty list.
    std::vector<json_line> since(size_t from)
    {
        std::vector<json_line> all = requests();
        return std::vector<json_line>(all.begin() + (long)std::min(from, all.size()), all.end());
    }
    std::vector<std::string> shapes_since(size_t from)
    {
        std::vector<std::string> out;
        for (const auto &r : since(from))
            out.push_back(shape(r));
        return out;
    }
    /* The last voice set-up (code 5, mode 3) the gateway saw. */
    json_line last_voice()
    {
        // Each match overwrites the one before, so the last wins, over the whole log and not from
        // a mark. With no match the line stays empty and its fields compare unequal to what is
        // expected.
        json_line found;
        for (const auto &r : requests())
            if (r.num("code") == MG_SET_CHANNEL_INFO && r.get("mode") == "3" && r.get("te_pt").empty())
                found = r;
        return found;
    }
    std::string peer_at(int port) { return "127.0.0.1:" + std::to_string(port); }
    /* The gateway's local RTP address of the call's channel, as the client holds it. */
    std::string channel_local(call *k)
    {
        channel_info *info = call_get_channel_info(k);
        if (!info || !info->local_rtp)
            return "";
        return std::string(inet_ntoa(info->local_rtp->sin_addr)) + ":" +
               std::to_string(ntohs(info->local_rtp->sin_port));
    }
};

/* ---------------------------------------------------------------- voice */

TEST_F(MediaTest, OutgoingCallFromOpenToClose)
{
    size_t m = mark();
    ASSERT_EQ(0, phone_open_media(&ph, c));
    EXPECT_GE(c->session, 0);
    EXPECT_EQ(CALL_MG_CHANNEL, c->channel);
    auto open = since(m);
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(MG_OPEN_CHANNEL, open[0].num("code"));
    // No peer SDP has been set yet, so the address is the one given to ph.server_addr in SetUp.
    EXPECT_EQ("192.0.2.1:5060", open[0].get("remote_rtcp"));   /* the placeholder */

    /* Our offer announces the gateway's port; the peer answers PCMU, 20 ms, events on 101. */
    c->local_sdp = line_create_sdp(l);
    ASSERT_NE(nullptr, c->local_sdp);
    std::string local = channel_local(c);
    // What follows the colon is the port: the offer must name the one the gateway gave the
    // channel, or the peer would send its voice elsewhere.
    EXPECT_EQ(local.substr(local.find(':') + 1), sdp_message_m_port_get(c->local_sdp, 0));
    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=ptime:20\n"));

    m = mark();
    ASSERT_EQ(0, phone_set_channel_info(&ph, c));
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "5 te 101" }), shapes_since(m));
    json_line voice = since(m)[0];
    EXPECT_EQ(peer_at(peer.port), voice.get("remote_rtp"));
    // RTCP is expected one port above RTP: 40360 for voice gives 40361.
    EXPECT_EQ(peer_at(peer.port + 1), voice.get("remote_rtcp"));
    EXPECT_EQ(local, local_rtp_of(voice));
    wire_fmt f = fmt_of(voice);
    EXPECT_EQ("ulaw", f.name);
    EXPECT_EQ(0, f.pt);
    EXPECT_EQ(0, f.bit_rate);
    EXPECT_EQ(8000, f.clock);
    EXPECT_EQ(20, f.frames);                          /* PCMU: 1 ms frames, 20 ms packets */
    EXPECT_EQ(1, f.ms);

    m = mark();
    ASSERT_EQ(0, phone_enable_media(&ph, c));
    EXPECT_EQ((std::vector<std::string>{ "7 on 1" }), shapes_since(m));
    EXPECT_EQ(0, peer.first_pt(3000));                /* the gateway speaks PCMU to the peer */

    m = mark();
    EXPECT_EQ(0, phone_disable_media(&ph, c));
    EXPECT_EQ(0, phone_enable_media_conf(&ph, c));
    EXPECT_EQ(0, phone_close_channel(&ph, c));
    // The first "7 on 0" is the disable. Conference mode accounts for the next two, as it switches
    // the channel off before turning it on with value 2.
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "7 on 0", "7 on 2", "9" }), shapes_since(m));
    EXPECT_EQ(-1, phone_close_channel(&ph, c));       /* no such channel any more */
    EXPECT_EQ(0, phone_close_media(&ph, c));
    EXPECT_EQ(-1, c->session);
    // The closing appears in the log as an entry of its own kind, not as a request, and may arrive
    // after the call returns, so the log is waited on instead of read once.
    EXPECT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) {
        for (const auto &j : log)
            if (j.is("close") && j.get("by") != "")
                return true;
        return false;
    })) << proc_output(&gw.proc);
}

TEST_F(MediaTest, IncomingCallTakesTheCodecOfItsOwnAnswer)
{
    ASSERT_EQ(0, call_open_media(c));
    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 8 0 101\na=rtpmap:101 telephone-event/8000\n"));
    // Needed before phone_init_media with 1 as its third argument, which takes the codec from our
    // own SDP and fails without one.
    c->local_sdp = call_create_local_sdp(c, c->remote_sdp);
    ASSERT_NE(nullptr, c->local_sdp);
    size_t m = mark();
    ASSERT_EQ(0, phone_init_media(&ph, c, 1, 0));
    // Here the channel is switched on between the voice and the events, whereas separate set and
    // enable calls give both set-ups first.
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "7 on 1", "5 te 101" }), shapes_since(m));
    wire_fmt f = fmt_of(since(m)[0]);
    EXPECT_EQ("alaw", f.name);                        /* the peer's first choice, in our answer */
    EXPECT_EQ(8, f.pt);
    EXPECT_EQ("", local_rtp_of(since(m)[0]));         /* the gateway knows its own end */
    EXPECT_EQ(peer_at(peer.port), since(m)[0].get("remote_rtp"));
    EXPECT_EQ(8, peer.first_pt(3000));

    /* keep-off: configured, not switched on. */
    m = mark();
    ASSERT_EQ(0, phone_init_media(&ph, c, 1, 1));
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "5 te 101" }), shapes_since(m));
}

/* A 183 with SDP opens the voice early; the final answer then only updates the channel. */
TEST_F(MediaTest, EarlyMediaThenTheAnswer)
{
    ASSERT_EQ(0, phone_open_media(&ph, c));
    c->local_sdp = line_create_sdp(l);
    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 18 101\na=rtpmap:101 telephone-event/8000\n"));
    size_t m = mark();
    ASSERT_EQ(0, phone_init_media(&ph, c, 0, 0));      /* answer built now for their SDP */
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "7 on 1", "5 te 101" }), shapes_since(m));
    EXPECT_EQ("g729", fmt_of(since(m)[0]).name);
    c->early_media = 1;

    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"));
    m = mark();
    // The channel is already on from the early media, so it is switched off while the codec
    // changes from G.729 to PCMU and on again afterwards.
    ASSERT_EQ(0, phone_disable_media(&ph, c));
    ASSERT_EQ(0, phone_set_channel_info(&ph, c));
    ASSERT_EQ(0, phone_enable_media(&ph, c));
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "5 mode 3", "5 te 101", "7 on 1" }), shapes_since(m));
    EXPECT_EQ("ulaw", fmt_of(last_voice()).name);
    EXPECT_EQ(0, peer.first_pt(3000));
}

/* ---------------------------------------------------------------- codec choice */

TEST_F(MediaTest, CodecChoiceAndFramesPerPacket)
{
    // Frames per packet are the ptime over the frame time, rounded to the nearest: for 10 ms
    // frames 25 gives (5 + 25) / 10 = 3, and for 20 ms frames 40 gives 2. A result of 0 is raised
    // to 1, but a missing ptime leaves 0 in the request. Video and RTP/SAVP lines are passed over
    // in favour of a later plain audio line, and the event payload does not count as a codec, so
    // 101 with iLBC leaves nothing to choose.
    static const struct {
        const char *media;
        int rc;
        const char *name;
        // The payload type is the codec's own number, not the one the peer mapped: G729 offered as
        // 97 is still sent as 18.
        int pt, frames, ms, port_offset;
    } cases[] = {
        { "m=audio PORT RTP/AVP 18 0\na=ptime:20\n", 0, "g729", 18, 2, 10, 0 },   /* (5 + 20) / 10 */
        { "m=audio PORT RTP/AVP 18 0\na=ptime:25\n", 0, "g729", 18, 3, 10, 0 },
        { "m=audio PORT RTP/AVP 18 0\na=ptime:4\n", 0, "g729", 18, 1, 10, 0 },    /* 0 frames: 1 */
        { "m=audio PORT RTP/AVP 0\na=ptime:20\n", 0, "ulaw", 0, 20, 1, 0 },
        { "m=audio PORT RTP/AVP 97\na=rtpmap:97 G729/8000\n", 0, "g729", 18, 0, 10, 0 },
        { "m=audio PORT RTP/AVP 4\n", 0, "g7231", 4, 0, 30, 0 },   /* the gateway's own name */
        { "m=video 40000 RTP/AVP 31\nm=audio PORT RTP/AVP 3\na=ptime:40\n", 0, "gsm", 3, 2, 20, 0 },
        { "m=audio 40000 RTP/SAVP 0\nm=audio PORT RTP/AVP 8\n", 0, "alaw", 8, 0, 1, 0 },
        { "m=audio PORT RTP/AVP 101 98\na=rtpmap:101 telephone-event/8000\na=rtpmap:98 iLBC/8000\n",
          -1, nullptr, 0, 0, 0, 0 },
    };
    ASSERT_EQ(0, phone_open_media(&ph, c));
    for (const auto &k : cases) {
        SCOPED_TRACE(k.media);
        set_remote(c, peer_sdp(k.media));
        size_t m = mark();
        ASSERT_EQ(k.rc, phone_set_channel_info(&ph, c));
        if (k.rc < 0) {
            EXPECT_TRUE(since(m).empty());            /* nothing reaches the gateway */
            continue;
        }
        // at() throws when nothing was logged, which fails the test instead of reading past an
        // empty list.
        json_line voice = since(m).at(0);
        wire_fmt f = fmt_of(voice);
        EXPECT_EQ(k.name, f.name);
        EXPECT_EQ(k.pt, f.pt);
        EXPECT_EQ(k.frames, f.frames);
        EXPECT_EQ(k.ms, f.ms);
        EXPECT_EQ(0, f.bit_rate);
        EXPECT_EQ(8000, f.clock);
        EXPECT_EQ(0, f.samples);
        EXPECT_EQ(peer_at(peer.port), voice.get("remote_rtp"));
    }
}

TEST_F(MediaTest, RemoteAddressesAndTheirNames)
{
    // The rows cover a plain address, a name found in the hosts file and a c= line under the media
    // line, which wins over the session's. RTCP is the next port even when the RTP port is odd:
    // 30001 gives 30002.
    static const struct { const char *host; const char *media; const char *rtp; const char *rtcp; } cases[] = {
        { "127.0.0.1", "m=audio 30001 RTP/AVP 0\n", "127.0.0.1:30001", "127.0.0.1:30002" },
        { "media.example", "m=audio 30000 RTP/AVP 0\n", "192.0.2.77:30000", "192.0.2.77:30001" },
        { "127.0.0.1", "m=audio 30000 RTP/AVP 0\nc=IN IP4 192.0.2.5\n", "192.0.2.5:30000", "192.0.2.5:30001" },
    };
    ASSERT_EQ(0, phone_open_media(&ph, c));
    for (const auto &k : cases) {
        SCOPED_TRACE(k.host + std::string(" ") + k.media);
        set_remote(c, peer_sdp(k.media, k.host));
        ASSERT_EQ(0, phone_set_channel_info(&ph, c));
        EXPECT_EQ(k.rtp, last_voice().get("remote_rtp"));
        EXPECT_EQ(k.rtcp, last_voice().get("remote_rtcp"));
    }
}

TEST_F(MediaTest, AddressResolver)
{
    alias *a = alias_create(g);
    klist_push_back(&g->aliases, a);
    std::string unresolvable(300, 'n');               /* no lookup can take such a name */
    static const struct { const char *what; bool by_name; const char *proxy; const char *want; } cases[] = {
        { "dotted", false, nullptr, "198.51.100.9" },
        { "a known name", true, nullptr, "192.0.2.77" },
        { "unresolvable, no account", false, nullptr, "0.0.0.0" },
        { "unresolvable, the account's dotted proxy", false, "192.0.2.50:5062", "192.0.2.50" },
        { "unresolvable, the account's proxy by a known name", false, "proxy.example", "192.0.2.88" },
        { "unresolvable, nor the account's proxy", false, "nowhere.example", "0.0.0.0" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The dotted row is recognised by its expected address and the row without an account by
        // its label further down, so changing those texts changes what is tested.
        std::string host = !strcmp(k.want, "198.51.100.9") ? "198.51.100.9"
                           : k.by_name                     ? "media.example"
                                                           : unresolvable;
        // The alias owns its proxy string, so the last row's is freed and the new one is a heap
        // copy, not the table's literal.
        free(a->s_proxy);
        a->s_proxy = k.proxy ? strdup(k.proxy) : nullptr;
        sockaddr_in sa{};
        sdp_c_addr_resolver(&ph, host.c_str(), &sa, strcmp(k.what, "unresolvable, no account") ? a : nullptr);
        EXPECT_STREQ(k.want, inet_ntoa(sa.sin_addr));
        EXPECT_EQ(AF_INET, sa.sin_family);
    }
}

/* ---------------------------------------------------------------- cipher attributes */

TEST_F(MediaTest, EachCipherSetsItsSessionAttributes)
{
    // With the fast cipher the peer's k= line decides: X-ACrypt is passed on, another method sends
    // an empty value, and no line sends nothing. The other ciphers send their attributes whatever
    // the peer says.
    static const struct {
        const char *what;
        // Points at the global switch, which is turned on for its own row and off at the end, so
        // that ciphers do not mix.
        int *sw;
        const char *key;
        std::vector<std::string> attrs;
    } cases[] = {
        { "fast, the peer enciphers", &gi_fast_crypt, "k=X-ACrypt\n", { "15 crypt=X-ACrypt" } },
        { "fast, another key method", &gi_fast_crypt, "k=clear:abc\n", { "15 crypt=" } },
        { "fast, no key line", &gi_fast_crypt, "", {} },
        { "VOS2000", &gi_vos_crypt, "", { "15 callReferenceValue=52", "15 crypt=VOS2000" } },
        { "N2C", &gi_n2c_crypt, "", { "15 crypt=N2C" } },
        { "ECM", &gi_ecm_crypt, "", { "15 crypt=ECM" } },
    };
    ASSERT_EQ(0, phone_open_media(&ph, c));
    // Comes back as the value of callReferenceValue in the VOS2000 row.
    c->vos_key = 52;
    c->local_sdp = line_create_sdp(l);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        *k.sw = 1;
        set_remote(c, peer_sdp("m=audio PORT RTP/AVP 0\n" + std::string(k.key)));
        // The attributes must precede both the set-up and the switching on, so each expected list
        // starts with them and the step's own request is appended.
        std::vector<std::string> configure = k.attrs, enable = k.attrs;
        configure.insert(configure.end(), { "5 mode 3" });
        enable.insert(enable.end(), { "7 on 1" });
        size_t m = mark();
        ASSERT_EQ(0, phone_set_channel_info(&ph, c));
        EXPECT_EQ(configure, shapes_since(m));        /* the events' payload: none offered */
        m = mark();
        ASSERT_EQ(0, phone_enable_media(&ph, c));
        EXPECT_EQ(enable, shapes_since(m));
        m = mark();
        // The last argument keeps the channel off, so the requests are the same as for configuring
        // alone.
        ASSERT_EQ(0, phone_init_media(&ph, c, 1, 1));
        EXPECT_EQ(configure, shapes_since(m));
        *k.sw = 0;
    }
}

/* A gateway that refuses the cipher would carry the voice in clear: the step fails, and what
 * would have followed is not asked for. */
TEST_F(MediaTest, RefusedAttributeFailsTheStep)
{
    // The channel is opened before the switch and the refusal are set, because opening also sends
    // the attribute and would fail, as it does for the second call below.
    ASSERT_EQ(0, phone_open_media(&ph, c));
    c->local_sdp = line_create_sdp(l);
    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 0\n"));
    gi_n2c_crypt = 1;
    ASSERT_EQ(0, mgw_peer_switch(&gw, "fail 15 no such cipher"));
    size_t m = mark();
    EXPECT_EQ(-1, phone_set_channel_info(&ph, c));
    EXPECT_EQ(-1, phone_init_media(&ph, c, 1, 0));
    EXPECT_EQ(-1, phone_enable_media(&ph, c));
    call *next = new_call();
    EXPECT_EQ(-1, phone_open_media(&ph, next));
    // One refusal for each of the four operations: each stops at its first refused request, with
    // no set-up, switching on or opening after it.
    EXPECT_EQ((std::vector<std::string>{ "15 refused", "15 refused", "15 refused", "15 refused" }),
              shapes_since(m));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    // The refusals leave the channel usable: once the gateway accepts again, the same call is
    // configured without being reopened.
    m = mark();
    EXPECT_EQ(0, phone_set_channel_info(&ph, c));
    EXPECT_EQ((std::vector<std::string>{ "15 crypt=N2C", "5 mode 3" }), shapes_since(m));
}

/* ---------------------------------------------------------------- T.38 */

TEST_F(MediaTest, FaxSwitchesTheChannelToT38)
{
    ASSERT_EQ(0, phone_open_media(&ph, c));
    c->local_sdp = line_create_t38_sdp(l);
    // Creating the fax offer marks the line's current call, which is c here; configuring the
    // channel clears the mark again.
    EXPECT_EQ(1, c->t38);
    set_remote(c, peer_sdp("m=audio 30000 RTP/AVP 0\nm=image PORT udptl t38\na=T38FaxVersion:0\n"
                           "a=T38FaxMaxBuffer:200\na=t38faxmaxdatagram:0x48\n"
                           "a=T38FaxUdpEC:t38UDPRedundancy\na=T38FaxRateManagement:transferredTCF\n"));
    /* Our own re-INVITE answered with 2xx: bit rate 0. */
    size_t m = mark();
    ASSERT_EQ(0, phone_set_t38_channel_info(&ph, c, 0));
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3" }), shapes_since(m));
    EXPECT_EQ(0, c->t38);
    json_line req = since(m)[0];
    wire_fmt f = fmt_of(req);
    EXPECT_EQ("t38fax", f.name);
    EXPECT_EQ(0, f.pt);
    EXPECT_EQ(0, f.bit_rate);
    EXPECT_EQ(1, f.clock);
    // The format fields carry fax parameters here: T38FaxMaxBuffer goes into the frame bytes and
    // the maximum datagram into the samples. The latter is written 0x48, so 72, and its attribute
    // name is matched regardless of case.
    EXPECT_EQ(200, f.frame_bytes);
    EXPECT_EQ(72, f.samples);
    EXPECT_EQ(0, f.frames);
    EXPECT_EQ(0, f.ms);
    // The port comes from the image line, although an audio line with port 30000 stands before it.
    EXPECT_EQ(peer_at(peer.port), req.get("remote_rtp"));
    EXPECT_EQ(peer_at(peer.port + 1), req.get("remote_rtcp"));
    EXPECT_EQ(channel_local(c), local_rtp_of(req));

    /* The peer's re-INVITE to fax: bit rate 1, and the channel is switched on. */
    set_remote(c, peer_sdp("m=image PORT udptl t38\na=T38FaxVersion:3\na=T38FaxMaxBuffer:010\n"
                           "a=T38FaxUdpEC:T38UDPFEC\n"));
    m = mark();
    ASSERT_EQ(0, phone_init_t38_media(&ph, c, 0, 1));
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "7 on 1" }), shapes_since(m));
    f = fmt_of(since(m)[0]);
    // The payload type field holds the T.38 version, and the frames field below the error
    // correction: 0 for redundancy, 1 for FEC.
    EXPECT_EQ(3, f.pt);
    EXPECT_EQ(1, f.bit_rate);
    EXPECT_EQ(8, f.frame_bytes);                      /* octal */
    EXPECT_EQ(1, f.frames);

    /* From our own answer's parameters. */
    m = mark();
    // The third argument picks whose SDP supplies the parameters, 0 the peer's and 1 ours; the
    // fourth is the bit rate sent.
    ASSERT_EQ(0, phone_init_t38_media(&ph, c, 1, 0));
    f = fmt_of(since(m).at(0));
    EXPECT_EQ(0, f.bit_rate);
    EXPECT_EQ(0, f.frame_bytes);                      /* our offer states none */

    /* A peer SDP without an image line cannot be faxed to. */
    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 0\n"));
    m = mark();
    EXPECT_EQ(-1, phone_set_t38_channel_info(&ph, c, 0));
    EXPECT_EQ(-1, phone_init_t38_media(&ph, c, 0, 1));
    EXPECT_TRUE(since(m).empty());
}

/* ---------------------------------------------------------------- refusals */

TEST_F(MediaTest, RefusalsSendNothing)
{
    /* No peer SDP yet. */
    ASSERT_EQ(0, phone_open_media(&ph, c));
    // Taken after the open and kept for the whole test, so the final check covers the refusals
    // with a client as well as those without.
    size_t m = mark();
    EXPECT_EQ(-1, phone_set_channel_info(&ph, c));
    EXPECT_EQ(-1, phone_init_media(&ph, c, 0, 0));
    EXPECT_EQ(-1, phone_set_rfc2833_channel_info(&ph, c));
    set_remote(c, peer_sdp("m=audio PORT RTP/AVP 0\n"));
    EXPECT_EQ(-1, phone_set_rfc2833_channel_info(&ph, c));   /* no telephone-event payload */
    EXPECT_EQ(-1, phone_init_media(&ph, c, 1, 0));           /* no answer of ours yet */
    EXPECT_TRUE(since(m).empty());

    /* A line without a gateway client: every operation refuses at once. */
    l->mgcli->ops->release(l->mgcli);
    // Cleared at once, because the line releases its client in TearDown and would otherwise
    // release this one a second time.
    l->mgcli = nullptr;
    l->mg_info = nullptr;
    sdp_message_free(c->local_sdp);
    c->local_sdp = nullptr;
    EXPECT_EQ(-1, phone_open_media(&ph, c));
    EXPECT_EQ(-1, phone_set_channel_info(&ph, c));
    EXPECT_EQ(-1, phone_enable_media(&ph, c));
    EXPECT_EQ(-1, phone_disable_media(&ph, c));
    EXPECT_EQ(-1, phone_enable_media_conf(&ph, c));
    EXPECT_EQ(-1, phone_close_channel(&ph, c));
    EXPECT_EQ(-1, phone_close_media(&ph, c));
    // The call had a session from the open at the top; it must not keep that number once the
    // client is gone, even though the operations report failure.
    EXPECT_EQ(-1, c->session);
    EXPECT_EQ(-1, phone_open_media(&ph, nullptr));
    EXPECT_EQ(-1, phone_enable_media(&ph, nullptr));
    EXPECT_TRUE(since(m).empty());
}

}  // namespace
