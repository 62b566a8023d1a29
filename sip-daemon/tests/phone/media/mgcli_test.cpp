/* The gateway client against the stand-in gateway program (platform/mgw): what goes over the
 * wire is read back from the stand-in's log, which decodes it with its own code.  Where a test
 * shows that nothing was sent, it sends one more request afterwards and checks that this one
 * is the next thing the gateway saw. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "agent/line.h"
#include "phone/media/line_media.h"
#include "phone/media/mg_info.h"
#include "phone/media/mgcli.h"
#include "phone_fixture.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/scratch.h"
#include "testing/mgw_peer.h"

PROCESS_TESTS(GatewayClient);

namespace {

// The string is joined by the compiler, so PHONE_BINARY_DIR has to be defined as a string literal.
const std::string mgw_bin = PHONE_BINARY_DIR "/platform/mgw";

// A channel with no addresses and no format, which is the shortest thing a request can carry.
// Tests that need more set the pointers themselves, and what they point to must outlive the call.
channel_info voice(int id)
{
    channel_info i{};
    i.id = id;
    i.kind = 1;
    i.mode = 3;
    return i;
}

// Each test gets its own gateway process and at most one client at a time, held in the fixture so
// that it is released even when an assertion ends the test early. Tests act through the client's
// operations and then compare the results with the gateway's log, which is a second witness that
// does not depend on the client's own state.
struct GatewayClient : PhoneTest {
    mgw_peer gw;
    mgcli   *client = nullptr;

    void SetUp() override
    {
        // The base comes first because the gateway is started under the root directory it sets up.
        PhoneTest::SetUp();
        ASSERT_EQ(0, mgw_peer_start(&gw, mgw_bin, root->path, 1)) << proc_output(&gw.proc);
    }
    void TearDown() override
    {
        // A test that releases the client itself must set the pointer to nullptr, or it would be
        // released a second time here.
        if (client)
            client->ops->release(client);
        // Some tests shorten the wait to 200 ms; this keeps that from reaching the next test.
        mgcli_set_reply_wait(0);
        EXPECT_EQ(0, mgw_peer_stop(&gw)) << proc_output(&gw.proc);
        // Looked for only after the gateway has stopped, so a report printed on its way out counts
        // too. It fails the test even if every answer on the wire was right.
        EXPECT_EQ(std::string::npos, proc_output(&gw.proc).find("Sanitizer")) << proc_output(&gw.proc);
        PhoneTest::TearDown();
    }
    // A failed ASSERT returns from this helper only and the calling test runs on, so a caller that
    // cannot go on without a client has to check the pointer again.
    void connect(const std::string &addr = "/tmp/mg0")
    {
        client = create_mgcli(addr.c_str());
        ASSERT_NE(nullptr, client) << proc_output(&gw.proc);
    }
    /* The requests the gateway has logged, oldest first, after waiting for at least n. */
    std::vector<json_line> requests(size_t n = 0)
    {
        // The gateway logs from another process, so an entry may come later than the call that
        // caused it. The result of the wait is not used: if too few requests arrive, the caller
        // gets a short list and its own check on the size fails. With n = 0 the condition holds at
        // once.
        mgw_peer_wait(&gw, [n](const std::vector<json_line> &log) {
            size_t k = 0;
            for (auto &j : log)
                k += j.is("request");
            return k >= n;
        });
        return mgw_peer_events(&gw, "request");
    }
    size_t accepts() { return mgw_peer_events(&gw, "accept").size(); }
    /* A request that names itself in the log: what came before it came before. */
    void sentinel(int session)
    {
        // A call refused inside the client leaves no entry, so the sentinel then stands directly
        // behind the last request that was really sent. It needs an open session, since the
        // attribute goes out on that session's connection.
        ASSERT_EQ(0, client->ops->set_session_attr(client, session, "sentinel", "1"));
    }
    // Needs at least one logged request; a connected client has made one, for the description.
    std::string last_request_name() { return requests().back().get("name"); }
};

/* ---------------------------------------------------------------- addresses */

TEST_F(GatewayClient, AddressFormsAndRefusals)
{
    // The prefix decides first: after "unix:" anything is a path, after "tcp:" only a dotted
    // address will do. Without a prefix a leading '/' makes a path and four numbers make an
    // address, while "mg0" is neither. Without a port 6221 is used, and a port too large keeps its
    // low 16 bits: 70000 becomes 4464.
    static const struct { const char *text; int rc; int family; const char *path; int port; } cases[] = {
        { "unix:/tmp/mg0", 0, AF_UNIX, "/tmp/mg0", 0 },
        { "/tmp/mg0", 0, AF_UNIX, "/tmp/mg0", 0 },
        { "unix:mg", 0, AF_UNIX, "mg", 0 },                  /* the prefix alone makes it a path */
        { "unix:/tmp/1.2.3.4", 0, AF_UNIX, "/tmp/1.2.3.4", 0 },
        { "tcp:127.0.0.1", 0, AF_INET, nullptr, 6221 },
        { "127.0.0.1:7000", 0, AF_INET, nullptr, 7000 },
        { "tcp:10.1.2.3:5004", 0, AF_INET, nullptr, 5004 },
        { "1.2.3.4:", 0, AF_INET, nullptr, 0 },              /* ':' and nothing: port 0 */
        { "1.2.3.4:70000", 0, AF_INET, nullptr, 70000 & 0xFFFF },
        { "1.2.3", -1, 0, nullptr, 0 },
        { "1.2.3.256", -1, 0, nullptr, 0 },
        { "1.2.3.4x", -1, 0, nullptr, 0 },
        { "1.2..4", -1, 0, nullptr, 0 },
        { "tcp:/tmp/mg0", -1, 0, nullptr, 0 },
        { "mg0", -1, 0, nullptr, 0 },
        { "", -1, 0, nullptr, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        mgcli_addr a;
        ASSERT_EQ(c.rc, mgcli_parse_addr(c.text, &a));
        if (c.rc < 0)
            continue;
        EXPECT_EQ(c.family, a.family);
        if (c.family == AF_UNIX) {
            EXPECT_EQ(devpath(c.path), a.un.sun_path);        /* device paths live under the root */
        } else {
            EXPECT_EQ(c.port, ntohs(a.in.sin_port));
        }
    }
    mgcli_addr a;
    // 115 characters, more than the 108 bytes Linux has for a socket path.
    std::string long_path = "/tmp/" + std::string(110, 'p');
    EXPECT_EQ(-1, mgcli_parse_addr(long_path.c_str(), &a));    /* cut short it would name another */
    EXPECT_EQ(-1, mgcli_parse_addr(nullptr, &a));
}

TEST_F(GatewayClient, ConnectsInEveryFormAndReadsTheDescription)
{
    // The TCP port is known only once the gateway runs, so the addresses are put together here and
    // not in a static table.
    std::string port = std::to_string(gw.tcp_port);
    static const char *const listener_unix = "/tmp/mg0";
    // Each address the client is given is paired with the listener the gateway should report for
    // it, which proves that the connection really took the intended way.
    const std::vector<std::pair<std::string, std::string>> forms = {
        { "unix:/tmp/mg0", listener_unix }, { "/tmp/mg0", listener_unix },
        { "tcp:127.0.0.1:" + port, "127.0.0.1:" + port }, { "127.0.0.1:" + port, "127.0.0.1:" + port },
    };
    for (const auto &[addr, on] : forms) {
        SCOPED_TRACE(addr);
        // The log grows over the whole loop, so the connections of this round are counted from
        // here. Exactly one more must appear: the description is read on the same connection that
        // stays in use.
        size_t before = accepts();
        connect(addr);
        // The ASSERT inside connect() does not stop this test, so the pointer is checked before it
        // is used.
        ASSERT_TRUE(client);
        media_gateway_info *info = client->ops->getinfo(client);
        ASSERT_NE(nullptr, info);
        EXPECT_STREQ("host stand-in gateway", info->name);
        ASSERT_EQ(1, info->count);
        std::vector<std::string> names;
        for (int i = 0; i < info->devices[0]->count; i++)
            names.push_back(info->devices[0]->formats[i]->name);
        EXPECT_EQ((std::vector<std::string>{ "ulaw", "alaw", "g729", "g7231", "gsm" }), names);
        EXPECT_EQ(addr, client->addr);
        auto log = mgw_peer_events(&gw, "accept");
        ASSERT_EQ(before + 1, log.size());
        EXPECT_EQ(on, log.back().get("on"));
        // The next round overwrites the pointer and TearDown releases what it still holds, so it
        // is released and cleared here.
        client->ops->release(client);
        client = nullptr;
    }
    EXPECT_EQ(nullptr, create_mgcli("127.0.0.1:1"));          /* nobody listens */
    EXPECT_EQ(nullptr, create_mgcli("/tmp/nothing"));
}

/* ---------------------------------------------------------------- framing */

TEST(MgcliFraming, LengthLeastSignificantByteFirstAndOverlongBodiesConsumed)
{
    // A socket pair takes the place of the gateway, so both ends are in the test's hands and the
    // raw bytes can be read without a second decoder.
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // 0x0102 has two different length bytes, so a swapped order cannot go unnoticed; a length such
    // as 0x0101 would hide it. The value returned is the body's length, without the two bytes in
    // front.
    std::vector<uint8_t> body(0x0102, 0x33);
    ASSERT_EQ(0x0102, mgcli_send_packet(sv[0], body.data(), (int)body.size()));
    uint8_t head[2];
    ASSERT_EQ(2, recv(sv[1], head, 2, MSG_WAITALL));
    EXPECT_EQ(0x02, head[0]);
    EXPECT_EQ(0x01, head[1]);
    std::vector<uint8_t> rest(0x0102);
    ASSERT_EQ(0x0102, recv(sv[1], rest.data(), rest.size(), MSG_WAITALL));

    /* 300 bytes into a 256-byte buffer: the first 256 kept, the rest read and dropped. */
    std::vector<uint8_t> longer(300);
    for (size_t i = 0; i < longer.size(); i++)
        longer[i] = (uint8_t)i;
    // Both packets are in the stream before the first is read. If the last 44 bytes of the long
    // one stayed behind, the next read would take two of them for a length and the short packet
    // would be lost.
    ASSERT_EQ(300, mgcli_send_packet(sv[1], longer.data(), 300));
    ASSERT_EQ(3, mgcli_send_packet(sv[1], "\x04\x05\x06", 3));
    uint8_t buf[256];
    EXPECT_EQ(256, mgcli_recv_packet(sv[0], buf, sizeof buf));
    // Byte i holds i modulo 256, so the last byte kept must be 255.
    EXPECT_EQ(255, buf[255]);
    EXPECT_EQ(3, mgcli_recv_packet(sv[0], buf, sizeof buf));
    EXPECT_EQ(0x04, buf[0]);

    /* Nothing comes: a time-out; the peer goes: end of connection. */
    mgcli_set_reply_wait(50);
    // Cleared so that ETIMEDOUT can come only from the call that follows.
    errno = 0;
    EXPECT_EQ(-1, mgcli_recv_packet(sv[0], buf, sizeof buf));
    EXPECT_EQ(ETIMEDOUT, errno);
    close(sv[1]);
    // The end of the connection gives -1 just as the time-out does; the caller tells them apart by
    // errno, not by the result.
    EXPECT_EQ(-1, mgcli_recv_packet(sv[0], buf, sizeof buf));
    EXPECT_EQ(-1, mgcli_send_packet(sv[0], "x", 1));          /* no SIGPIPE: the test lives on */
    mgcli_set_reply_wait(0);
    close(sv[0]);
}

TEST_F(GatewayClient, OverlongReplyIsConsumedAndTheNextRequestIsFine)
{
    connect();
    int s = client->ops->create_session(client, 0);
    ASSERT_EQ(0, s);
    // The number in a switch is the code of the request it applies to, and 3 is opening a channel.
    // The reply is padded beyond what the client keeps, yet the open must still succeed from the
    // part that is kept.
    ASSERT_EQ(0, mgw_peer_switch(&gw, "pad 3 400"));
    channel_info ch = voice(1);
    EXPECT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    // Two more requests on the same session would get leftover padding as their replies if the
    // long reply had not been read to its end.
    EXPECT_EQ(0, client->ops->set_channel_enable(client, s, 1, 1));
    EXPECT_EQ(0, client->ops->close_channel(client, s, 1));
    auto reqs = requests();
    // Code 9 is closing a channel, so the last request arrived whole.
    EXPECT_EQ(9, reqs.back().num("code"));
}

/* ---------------------------------------------------------------- sessions and channels */

TEST_F(GatewayClient, SessionIsItsOwnConnectionAndTheSeventeenthIsRefused)
{
    connect();
    // Ids are table positions, handed out from 0 upwards.
    for (int i = 0; i < MGCLI_MAX_SESSIONS; i++)
        ASSERT_EQ(i, client->ops->create_session(client, 0));
    EXPECT_EQ(-1, client->ops->create_session(client, 0));
    ASSERT_EQ(0, client->ops->close_session(client, 5));
    EXPECT_EQ(5, client->ops->create_session(client, 0));     /* the lowest free slot */
    // Connecting can succeed before the gateway has logged its accept, so the count is waited for.
    // One control connection, 16 sessions and the one opened again make 18.
    ASSERT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) {
        size_t n = 0;
        for (auto &j : log)
            n += j.is("accept");
        return n >= 18;
    }));
    EXPECT_EQ(18u, accepts());                                  /* control, 16, the new 5th: no 17th */
    EXPECT_TRUE(requests().size() == 1);                        /* only the description: sessions
                                                                   need no request */
    ASSERT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) {
        for (auto &j : log)
            if (j.is("close") && j.get("by") == "peer")
                return true;
        return false;
    }));                                                        /* closing ends it at the gateway */
    mg_session_info *info = client->ops->get_session_info(client, 5);
    ASSERT_NE(nullptr, info);
    // The slot is in use again but starts empty; nothing of the closed session's state is carried
    // over.
    EXPECT_EQ(5, info->id);
    EXPECT_EQ(0, info->count);
}

TEST_F(GatewayClient, ChannelsOpenConfigureAndTheSeventeenthIsRefused)
{
    connect();
    int s = client->ops->create_session(client, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(4000);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    for (int id = 1; id <= MGCLI_MAX_CHANNELS; id++) {
        channel_info ch = voice(id);
        ch.remote_rtp = &remote;
        // Opening returns the channel's id, not its position in the session: ids start at 1 here
        // while positions start at 0.
        ASSERT_EQ(id, client->ops->open_channel(client, s, &ch, 0));
    }
    channel_info extra = voice(17);
    EXPECT_EQ(-1, client->ops->open_channel(client, s, &extra, 0));
    sentinel(s);
    auto reqs = requests();
    // The description, 16 opens and the sentinel. That puts the last open at index 16 and the
    // sentinel at 17.
    ASSERT_EQ(1u + 16 + 1, reqs.size());
    EXPECT_EQ(3, reqs[16].num("code"));
    EXPECT_EQ(16, reqs[16].num("channel"));
    EXPECT_EQ("sentinel", reqs[17].get("name"));                /* the 17th never left */
    EXPECT_EQ("127.0.0.1:4000", reqs[1].get("remote_rtp"));

    /* The stored info is the gateway's: its local RTP port pair filled in, even. */
    channel_info *held = client->ops->get_channel_info(client, s, 1);
    ASSERT_NE(nullptr, held);
    ASSERT_NE(nullptr, held->local_rtp);
    ASSERT_NE(nullptr, held->local_rtcp);
    EXPECT_EQ(0, ntohs(held->local_rtp->sin_port) % 2);
    EXPECT_EQ(ntohs(held->local_rtp->sin_port) + 1, ntohs(held->local_rtcp->sin_port));
    EXPECT_EQ(4000, ntohs(held->remote_rtp->sin_port));
    EXPECT_EQ(nullptr, client->ops->get_channel_info(client, s, 99));

    /* Configuring: the gateway's answer replaces the stored info. */
    media_fmt fmt{};
    char ulaw[] = "ulaw";
    fmt.name = ulaw;
    fmt.clock_rate = 8000;
    // Channel 2 was opened with port 4000, so 4010 in the stored info can only come from this
    // call.
    remote.sin_port = htons(4010);
    channel_info set = voice(2);
    set.remote_rtp = &remote;
    set.fmt = &fmt;
    ASSERT_EQ(0, client->ops->set_channel_info(client, s, 2, &set));
    // Asked for again after the call, since the answer takes the place of what was stored before.
    held = client->ops->get_channel_info(client, s, 2);
    ASSERT_NE(nullptr, held->fmt);
    EXPECT_STREQ("ulaw", held->fmt->name);
    EXPECT_EQ(4010, ntohs(held->remote_rtp->sin_port));
    ASSERT_NE(nullptr, held->local_rtp);
    reqs = requests();
    EXPECT_EQ(5, reqs.back().num("code"));
    EXPECT_EQ("ulaw", reqs.back().get("fmt"));
    EXPECT_EQ(-1, client->ops->set_channel_info(client, s, 99, &set));   /* unknown: not sent */
    // If the refused call had been sent it would stand in the log as a request of its own; the
    // sentinel being last, after the earlier check on code 5, gives a fixed point to read from.
    sentinel(s);
    EXPECT_EQ("sentinel", last_request_name());
    // These three take no session and do nothing with a null argument here; the first two refuse
    // while query reports success.
    EXPECT_EQ(-1, client->ops->getopt(client, 0, nullptr));
    EXPECT_EQ(-1, client->ops->setopt(client, 0, nullptr));
    EXPECT_EQ(0, client->ops->query(client, 0, nullptr));
}

TEST_F(GatewayClient, ClosingTheMiddleOfThreeKeepsTheOrder)
{
    connect();
    int s = client->ops->create_session(client, 0);
    for (int id = 1; id <= 3; id++) {
        channel_info ch = voice(id);
        ASSERT_EQ(id, client->ops->open_channel(client, s, &ch, 0));
    }
    // The channels behind the closed one move up, so 1, 2, 3 becomes 1, 3 and the place left over
    // is null. Code that holds an index into the array must look it up again after a close.
    ASSERT_EQ(0, client->ops->close_channel(client, s, 2));
    mg_session_info *info = client->ops->get_session_info(client, s);
    ASSERT_EQ(2, info->count);
    EXPECT_EQ(1, info->channels[0]->id);
    EXPECT_EQ(3, info->channels[1]->id);
    EXPECT_EQ(nullptr, info->channels[2]);
    EXPECT_EQ(-1, client->ops->close_channel(client, s, 2));    /* gone: nothing sent */
    sentinel(s);
    auto reqs = requests();
    // The last entry is the sentinel, so the one real close is the entry before it.
    EXPECT_EQ(9, reqs[reqs.size() - 2].num("code"));
    EXPECT_EQ(2, reqs[reqs.size() - 2].num("channel"));
    EXPECT_EQ("sentinel", reqs.back().get("name"));
}

TEST_F(GatewayClient, SessionIdsOutsideTheTableAreRefusedByEveryOperation)
{
    connect();
    int s = client->ops->create_session(client, 0);
    channel_info ch = voice(1);
    ASSERT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    uint8_t digit[2] = { 101, '5' };
    // Just below and just above the valid ids 0 to 15, and one inside the table that has no
    // session. The last would pass a plain range check.
    for (int bad : { -1, 16, 3 /* free */ }) {
        SCOPED_TRACE(bad);
        // Everything but the session is valid, so only the id can cause the refusal.
        mg_event ev = { MG_EVENT_DTMF, bad, 1, 2, digit };
        EXPECT_EQ(-1, client->ops->close_session(client, bad));
        EXPECT_EQ(nullptr, client->ops->get_session_info(client, bad));
        EXPECT_EQ(-1, client->ops->open_channel(client, bad, &ch, 0));
        EXPECT_EQ(-1, client->ops->close_channel(client, bad, 1));
        EXPECT_EQ(nullptr, client->ops->get_channel_info(client, bad, 1));
        EXPECT_EQ(-1, client->ops->set_channel_info(client, bad, 1, &ch));
        EXPECT_EQ(-1, client->ops->set_channel_enable(client, bad, 1, 1));
        EXPECT_EQ(-1, client->ops->send_event(client, &ev));
        EXPECT_EQ(-1, client->ops->set_session_attr(client, bad, "crypt", "N2C"));
    }
    sentinel(s);
    // Nine operations for each of three bad ids, and none of the 27 calls reached the gateway.
    EXPECT_EQ(3u, requests().size());                           /* description, open, sentinel */
}

/* ---------------------------------------------------------------- events and attributes */

TEST_F(GatewayClient, EventsAndAttributesOnTheWire)
{
    connect();
    int s = client->ops->create_session(client, 0);
    channel_info ch = voice(1);
    ASSERT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    // 101 is 0x65 and '5' is 0x35, which are the last two bytes of the event body below.
    uint8_t digit[2] = { 101, '5' };
    mg_event ev = { 0x106, s, 1, 2, digit };                    /* only the type's low byte goes */
    ASSERT_EQ(0, client->ops->send_event(client, &ev));
    ASSERT_EQ(0, client->ops->set_session_attr(client, s, "callReferenceValue", "52"));
    ASSERT_EQ(0, client->ops->set_session_attr(client, s, "crypt", "VOS2000"));
    ASSERT_EQ(0, client->ops->set_channel_enable(client, s, 1, 0));
    auto reqs = requests(5);
    // The description and the open come first, so the four requests under test are at 2 to 5.
    ASSERT_EQ(6u, reqs.size());
    // Code 0x0d, type 0x06 from 0x106, the channel in four bytes, the data length in two, then the
    // data. Numbers are least significant byte first. The session is not in the body: the
    // connection it goes out on already says which one it is.
    EXPECT_EQ("0d06010000000200" "6535", reqs[2].get("body"));
    EXPECT_EQ("5", reqs[2].get("digit"));
    // Name and value each follow a single length byte and carry no NUL: 0x12 is 18, the length of
    // "callReferenceValue", and 0x02 that of "52".
    EXPECT_EQ("0f" "12" + std::string("63616c6c5265666572656e636556616c7565") + "02" "3532", reqs[3].get("body"));
    EXPECT_EQ("VOS2000", reqs[4].get("value"));
    // Code 7, channel 1 in four bytes, and 0 for off.
    EXPECT_EQ("070100000000", reqs[5].get("body"));

    /* What does not fit the 256-byte request is refused before anything is sent. */
    std::vector<uint8_t> big(MGCLI_EVENT_DATA + 1, '1');
    mg_event too_long = { MG_EVENT_DTMF, s, 1, (uint16_t)big.size(), big.data() };
    EXPECT_EQ(-1, client->ops->send_event(client, &too_long));
    // The code and the two length bytes take 3 of the 256, which leaves 253 for both texts. 200 +
    // 54 = 254 is one too many, and dropping one character makes it fit.
    std::string name(200, 'n'), value(54, 'v');
    EXPECT_EQ(-1, client->ops->set_session_attr(client, s, name.c_str(), value.c_str()));
    value.pop_back();                                           /* 253 in all: fits */
    EXPECT_EQ(0, client->ops->set_session_attr(client, s, name.c_str(), value.c_str()));
    EXPECT_EQ(name, last_request_name());
    // Unlike close_channel and set_channel_info, this call does not look the channel up first:
    // channel 7 was never opened, yet the request goes out.
    EXPECT_EQ(-1, client->ops->set_channel_enable(client, s, 7, 1));    /* the gateway says no */
}

/* ---------------------------------------------------------------- the gateway's refusals */

TEST_F(GatewayClient, ErrorReplyFailsWithTheTextLoggedAndChannelsUnchanged)
{
    connect();
    int s = client->ops->create_session(client, 0);
    channel_info ch = voice(1);
    ASSERT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    // Set only after channel 1 is open, so that the failure meets a session that already has
    // something to lose.
    ASSERT_EQ(0, mgw_peer_switch(&gw, "fail 3 no DSP channel left"));
    channel_info second = voice(2);
    // Capturing starts right before the call, so the text found can only come from this failure.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, client->ops->open_channel(client, s, &second, 0));
    std::string err = testing::internal::GetCapturedStderr();
    // The newline in the pattern makes sure that the log line ends with the gateway's text and
    // nothing follows it.
    EXPECT_NE(std::string::npos, err.find("no DSP channel left\n")) << err;
    mg_session_info *info = client->ops->get_session_info(client, s);
    ASSERT_EQ(1, info->count);
    EXPECT_EQ(1, info->channels[0]->id);
    EXPECT_EQ(nullptr, info->channels[1]);
}

/* An error text without its NUL that fills the whole reply is logged up to the reply's end. */
TEST_F(GatewayClient, UnterminatedErrorTextStaysInsideTheReply)
{
    connect();
    int s = client->ops->create_session(client, 0);
    ASSERT_EQ(0, mgw_peer_switch(&gw, "unterminated 3 600"));
    channel_info ch = voice(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, client->ops->open_channel(client, s, &ch, 0));
    std::string err = testing::internal::GetCapturedStderr();
    // One byte of the reply is not text, hence the 1 taken off. The space before and the newline
    // after pin down both ends, so one 'E' more or less, or a stray byte from behind the buffer,
    // would break the match.
    std::string text = std::string(MGCLI_REPLY_BYTES - 1, 'E');
    EXPECT_NE(std::string::npos, err.find(" " + text + "\n")) << err;
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    EXPECT_EQ(1, client->ops->open_channel(client, s, &ch, 0));   /* the rest was consumed */
}

TEST_F(GatewayClient, GatewayThatAcceptsButFailsTheDescription)
{
    // Code 1 is the description, which is requested as part of creating the client. The connection
    // itself succeeds, so this is a failure after there is already a socket to give back.
    ASSERT_EQ(0, mgw_peer_switch(&gw, "fail 1 starting up"));
    EXPECT_EQ(nullptr, create_mgcli("/tmp/mg0"));
    ASSERT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) {
        for (auto &j : log)
            if (j.is("close") && j.get("by") == "peer")
                return true;
        return false;
    }));                                                        /* the connection was closed again */
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear 1"));
    connect();
}

/* ---------------------------------------------------------------- a gateway that hangs */

TEST_F(GatewayClient, NoReplyInTimeCostsTheSessionButNotItsSlot)
{
    // Far below the 1500 ms delay set later, so the client gives up well before the answer comes,
    // and the test stays short.
    mgcli_set_reply_wait(200);
    connect();
    int s = client->ops->create_session(client, 0);
    channel_info ch = voice(1);
    ASSERT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    // Code 7 is switching a channel on or off.
    ASSERT_EQ(0, mgw_peer_switch(&gw, "delay 7 1500"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, client->ops->set_channel_enable(client, s, 1, 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("no reply to request 7 in 200 ms")) << err;
    mg_session_info *info = client->ops->get_session_info(client, s);
    ASSERT_NE(nullptr, info);                                   /* the slot stays the call's */
    // After a time-out the connection cannot be used again: the late reply would be taken for the
    // answer to the next request. The session is therefore ended and its channels forgotten, but
    // its id stays taken until the owner closes it.
    EXPECT_EQ(0, info->count);                                  /* the gateway dropped its channels */
    EXPECT_EQ(-1, client->ops->set_session_attr(client, s, "crypt", "N2C"));  /* not sent */
    // If the slot had been freed, this would return 0 and two calls could end up sharing one id.
    EXPECT_EQ(1, client->ops->create_session(client, 0));       /* id 0 is not handed out again */

    /* The gateway sees the session end, and its late reply goes nowhere. */
    ASSERT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) {
        for (auto &j : log)
            if (j.is("close") && j.get("by") == "peer")
                return true;
        return false;
    }));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    // Closing a session that has already lost its connection still succeeds, and only this gives
    // its id back, as the next line shows.
    EXPECT_EQ(0, client->ops->close_session(client, s));
    EXPECT_EQ(0, client->ops->create_session(client, 0));
    EXPECT_EQ(1, client->ops->open_channel(client, 0, &ch, 0));
    EXPECT_EQ(0, client->ops->set_channel_enable(client, 0, 1, 1));
}

TEST_F(GatewayClient, NoDescriptionInTimeFailsTheClient)
{
    mgcli_set_reply_wait(200);
    // The delay is on the description, so here the control connection runs out of time and there
    // is no client at all, where a late session reply costs only that session.
    ASSERT_EQ(0, mgw_peer_switch(&gw, "delay 1 1500"));
    EXPECT_EQ(nullptr, create_mgcli("/tmp/mg0"));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    connect();
}

TEST_F(GatewayClient, ConnectionDroppedByTheGatewayFailsTheRequest)
{
    connect();
    int s = client->ops->create_session(client, 0);
    ASSERT_EQ(0, mgw_peer_switch(&gw, "drop 3"));
    channel_info ch = voice(1);
    EXPECT_EQ(-1, client->ops->open_channel(client, s, &ch, 0));
    // Same outcome as a time-out: the session can still be looked up, but its channels are gone.
    EXPECT_EQ(0, client->ops->get_session_info(client, s)->count);
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    EXPECT_EQ(0, client->ops->close_session(client, s));
    // A new session is a new connection, so it works at once while the client and its control
    // connection stay as they were.
    s = client->ops->create_session(client, 0);
    EXPECT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
}

/* ---------------------------------------------------------------- descriptor 0 */

/* A daemon started with its standard input closed gets descriptor 0 for its first socket:
 * the client must use it and release it like any other. */
TEST_F(GatewayClient, ControlConnectionOnDescriptorZero)
{
    // The real standard input is kept aside to be put back, whatever the outcome.
    int saved = dup(0);
    ASSERT_LE(0, saved);
    // A new descriptor gets the lowest free number, so the next socket opened is 0. Nothing that
    // opens a file may come between this line and the connect.
    close(0);
    client = create_mgcli("/tmp/mg0");
    // Taken before the release, since the client is gone afterwards. A client that tested for fd >
    // 0 would treat this connection as missing.
    bool on_zero = client && client->fd == 0;
    if (client)
        client->ops->release(client);
    client = nullptr;
    // F_GETFD fails on a descriptor that is not open. It must be asked before dup2 fills 0 again.
    bool closed = fcntl(0, F_GETFD) == -1;
    // Restored before the checks, so that no failure can leave the following tests without their
    // standard input.
    dup2(saved, 0);
    close(saved);
    EXPECT_TRUE(on_zero);
    EXPECT_TRUE(closed);                                        /* released, not leaked */
}

/* ---------------------------------------------------------------- restarts and the watch connection */

TEST_F(GatewayClient, WatchConnectionNoticesARestartAndArmsTheReconnect)
{
    ASSERT_EQ(0, gs_buffer_create());
    line *l = line_create(&ph);
    l->id = 1;
    connect();
    int s = client->ops->create_session(client, 0);
    channel_info ch = voice(1);
    ASSERT_EQ(1, client->ops->open_channel(client, s, &ch, 0));

    /* The line's watch connection: a plain connection that only listens. */
    l->mg_fd = mgcli_connect("/tmp/mg0");
    ASSERT_LE(0, l->mg_fd);
    // The line is handed over as the argument of the callbacks, so it must stay alive as long as
    // the socket is registered or the timer they arm is pending.
    ksock_register(&socks, l->mg_fd, mg_trans_send, mg_trans_recv, mg_trans_error, l);
    // A wait of 0 makes a single pass over the sockets without blocking. The connection must
    // survive it and no timer may be armed, so that the changes seen later come from the restart.
    ASSERT_EQ(0, ksock_run(&socks, 0));                         /* idle: nothing happens */
    EXPECT_LE(0, l->mg_fd);
    EXPECT_EQ(-1, ktimer_get_timeout(&timer));

    /* The gateway process goes and comes back. */
    ASSERT_EQ(0, mgw_peer_stop(&gw));
    ASSERT_EQ(0, mgw_peer_restart_process(&gw)) << proc_output(&gw.proc);
    ASSERT_EQ(0, ksock_run(&socks, 1000));
    // The line gives up its descriptor and does not reconnect within the callback; that is left to
    // the timer armed alongside.
    EXPECT_EQ(-1, l->mg_fd);
    EXPECT_EQ(LINE_MG_RETRY_MS, ktimer_get_timeout(&timer));
    auto *armed = static_cast<ktimer_item *>(klist_first(&timer.timers));
    ASSERT_NE(nullptr, armed);
    // Both the function and its argument are checked, as the pair is what identifies the timer
    // when it is disarmed below.
    EXPECT_EQ((ktimer_fn)line_connect_mg_timer, armed->callback);
    EXPECT_EQ(l, armed->arg);
    ASSERT_EQ(0, ksock_run(&socks, 0));                         /* the next pass drops the socket */
    EXPECT_EQ(nullptr, klist_first(&socks));

    /* The old client's session died with the old process; a new client works at once. */
    EXPECT_EQ(-1, client->ops->set_channel_enable(client, s, 1, 1));
    client->ops->release(client);
    client = nullptr;
    connect();
    s = client->ops->create_session(client, 0);
    ASSERT_EQ(0, s);
    EXPECT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    EXPECT_EQ(0, client->ops->set_channel_enable(client, s, 1, 1));
    // The timer still points at the line, so it has to be disarmed before the line is destroyed.
    ktimer_reset(&timer, line_connect_mg_timer, l);
    line_destroy(l);
    gs_buffer_release();
}

TEST_F(GatewayClient, RestartSwitchDuringIdleAndTheNextSessionWorks)
{
    connect();
    ASSERT_EQ(0, mgw_peer_switch(&gw, "restart"));
    // The old client's connections ended with the restart; releasing it must still work, and a
    // fresh client is needed to reach the gateway again.
    client->ops->release(client);                               /* as the line does on reconnecting */
    client = nullptr;
    connect();
    int s = client->ops->create_session(client, 0);
    channel_info ch = voice(1);
    EXPECT_EQ(1, client->ops->open_channel(client, s, &ch, 0));
    // Shows that the gateway did go through the restart, exactly once; without this the test would
    // pass just as well if the switch had done nothing.
    EXPECT_EQ(1u, mgw_peer_events(&gw, "restart").size());
}

}  // namespace
