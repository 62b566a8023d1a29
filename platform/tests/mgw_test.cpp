/* The stand-in media gateway as a program: its answers to hand-made requests, the RTP it
 * sends, its switches and its stop.  Requests are written byte by byte here, from the
 * protocol, so the stand-in is checked without the client it stands in front of. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(Stand);

namespace {

const std::string mgw_bin = PHONE_BINARY_DIR "/platform/mgw";
typedef std::vector<uint8_t> bytes;

// Appends v low byte first: 1 becomes 01 00 00 00. Ids and kinds go this way, while addresses and
// ports are in network order.
void le32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

/* A channel record: id, kind 1, mode 3, no local addresses, the remote RTP address, and a
 * format named `fmt` with payload type pt when fmt is not empty. */
bytes channel(uint32_t id, const sockaddr_in *remote, const std::string &fmt = "", uint8_t pt = 0)
{
    // The record is 33 bytes without a format (4 + 4 + 1 + 12 + 6 + 6) and 84 with one, which the
    // reply sizes in the tests build on.
    bytes b;
    le32(b, id);
    le32(b, 1);
    b.push_back(3);
    b.resize(b.size() + 12, 0);
    if (remote) {
        // The address and port already lie in network order in the sockaddr, so their bytes are
        // copied as they are.
        const auto *a = reinterpret_cast<const uint8_t *>(&remote->sin_addr.s_addr);
        const auto *p = reinterpret_cast<const uint8_t *>(&remote->sin_port);
        b.insert(b.end(), a, a + 4);
        b.insert(b.end(), p, p + 2);
    } else {
        b.resize(b.size() + 6, 0);
    }
    b.resize(b.size() + 6, 0);
    if (!fmt.empty()) {
        // A format takes 51 bytes: the name from byte 0, the payload type at 32. A name of up to
        // 31 characters keeps a zero behind it and clear of the payload type.
        bytes f(51, 0);
        memcpy(f.data(), fmt.data(), fmt.size());
        f[32] = pt;
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives each test a gateway process of its own in a fresh root. Sockets made by conn and rtp_sink
// are entered in fds, and TearDown closes them before it stops the gateway, so a test must not
// leave a descriptor there that it has closed itself.
struct Stand : ::testing::Test {
    test_dir root;
    mgw_peer gw;
    std::vector<int> fds;

    void SetUp() override
    {
        root.sub("tmp/x");
        /* Tests run side by side: each stand-in hands out ports from its own range. */
        std::string rtp_base = std::to_string(20000 + (getpid() % 1000) * 40);
        // Ranges lie 40 ports apart: pid 12345 gives 20000 + 345 * 40 = 33800, and the highest
        // base is 59960. Processes whose pids differ by a multiple of 1000 get the same base.
        ASSERT_EQ(0, mgw_peer_start(&gw, mgw_bin, root.path, 2, { "-r", rtp_base })) << proc_output(&gw.proc);
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        if (gw.proc.pid > 0) {
            EXPECT_EQ(0, mgw_peer_stop(&gw)) << proc_output(&gw.proc);
        }
        // Looked for after the stop, because a leak report is written when the process exits.
        EXPECT_EQ(std::string::npos, proc_output(&gw.proc).find("Sanitizer")) << proc_output(&gw.proc);
    }
    int conn(int line = 0)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::string path = root.path + "/tmp/mg" + std::to_string(line);
        strcpy(sa.sun_path, path.c_str());
        EXPECT_EQ(0, connect(fd, (sockaddr *)&sa, sizeof sa)) << path;
        fds.push_back(fd);
        return fd;
    }
    /* One request and its reply body (empty when the connection ended). */
    bytes ask(int fd, const bytes &body)
    {
        // A packet is a two-byte length, low byte first, and then the body. The 89-byte configure
        // request starts with 59 00 in hex. An empty body is sent as a bare zero length.
        bytes pkt = { (uint8_t)body.size(), (uint8_t)(body.size() >> 8) };
        pkt.insert(pkt.end(), body.begin(), body.end());
        // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation instead of a
        // SIGPIPE that ends the test program.
        EXPECT_EQ((ssize_t)pkt.size(), send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL));
        uint8_t head[2];
        // MSG_WAITALL joins a header that arrives in pieces, so a short count means the stream
        // ended or failed. A reply of length zero also comes back empty.
        if (recv(fd, head, 2, MSG_WAITALL) != 2)
            return {};
        bytes reply((size_t)(head[0] | head[1] << 8));
        if (!reply.empty()) {
            EXPECT_EQ((ssize_t)reply.size(), recv(fd, reply.data(), reply.size(), MSG_WAITALL));
        }
        return reply;
    }
    /* A UDP socket on loopback for the gateway to send RTP to. */
    int rtp_sink(sockaddr_in *where)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        *where = {};
        where->sin_family = AF_INET;
        where->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof *where;
        // Binding to port 0 lets the kernel choose a free port. getsockname then writes it into
        // *where, which the caller passes on as the channel's remote address.
        EXPECT_EQ(0, bind(fd, (sockaddr *)where, sizeof *where));
        getsockname(fd, (sockaddr *)where, &len);
        fds.push_back(fd);
        return fd;
    }
    /* The next RTP datagram, or empty after 2 s. */
    bytes packet(int fd)
    {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 2000) != 1)
            return {};
        bytes b(2048);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
};

// RTP header fields are big-endian: the sequence number in bytes 2 and 3, the timestamp in 4 to 7.
// The packet must hold at least those bytes, so an empty result of packet() may not be passed in.
uint16_t seq_of(const bytes &p) { return (uint16_t)(p[2] << 8 | p[3]); }
uint32_t ts_of(const bytes &p) { return (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7]; }

TEST_F(Stand, DescriptionAndChannelWithEvenPorts)
{
    int fd = conn(1);
    // Requests are odd codes and a success is answered with the next even one: 1 by 2, 3 by 4, 13
    // by 14. Code 0 marks an error.
    bytes info = ask(fd, { 1 });
    // The expected 325 bytes are the code, 35 bytes ending in the device count, 34 ending in the
    // format count, and five format records that start at byte 70.
    ASSERT_GE(info.size(), 1u + 35 + 34 + 5 * 51);
    EXPECT_EQ(2, info[0]);
    EXPECT_EQ(1, info[1 + 34]);                          /* one device */
    EXPECT_EQ(1, info[1 + 35]);                          /* audio */
    EXPECT_EQ(5, info[1 + 35 + 33]);                     /* five formats */
    std::vector<std::string> names;
    for (int i = 0; i < 5; i++)
        names.emplace_back(reinterpret_cast<const char *>(info.data() + 1 + 35 + 34 + 51 * i));
    EXPECT_EQ((std::vector<std::string>{ "ulaw", "alaw", "g729", "g7231", "gsm" }), names);

    bytes opened = ask(fd, cat({ { 3 }, channel(1, nullptr) }));
    ASSERT_EQ(34u, opened.size());
    EXPECT_EQ(4, opened[0]);
    EXPECT_EQ(1, opened[1]);                             /* the channel id it was asked for */
    // The reply repeats the 33-byte record with the local addresses filled in: RTP address at byte
    // 10 and port at 14, RTCP address at 16 and port at 20.
    int rtp = opened[1 + 13] << 8 | opened[1 + 14], rtcp = opened[1 + 19] << 8 | opened[1 + 20];
    EXPECT_EQ(0, rtp % 2);
    EXPECT_EQ(rtp + 1, rtcp);
    EXPECT_EQ((bytes{ 127, 0, 0, 1 }), bytes(opened.begin() + 10, opened.begin() + 14));

    /* Ending the connection ends the session: its ports are free again. */
    close(fd);
    // Keeps TearDown from closing the same descriptor number a second time.
    fds.clear();
    // The gateway notices the end of the connection in its own time. Without waiting for its log
    // line the bind below could run while the port is still held.
    ASSERT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) { return log.back().is("close"); }));
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)rtp);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(probe, (sockaddr *)&sa, sizeof sa));
    close(probe);
}

TEST_F(Stand, SilenceAfterEnableInTheChannelsCodec)
{
    static const struct { const char *fmt; uint8_t pt; uint8_t silence; } codecs[] = {
        { "ulaw", 0, 0xFF }, { "alaw", 8, 0xD5 },
    };
    for (const auto &c : codecs) {
        SCOPED_TRACE(c.fmt);
        sockaddr_in remote;
        int sink = rtp_sink(&remote);
        int fd = conn();
        ASSERT_EQ(4, ask(fd, cat({ { 3 }, channel(1, &remote) }))[0]);
        // Configure is code 5, the channel id and a full record. The answer has the same shape, 1
        // + 4 + 84 bytes, as the record now carries a format.
        bytes set = ask(fd, cat({ { 5, 1, 0, 0, 0 }, channel(1, &remote, c.fmt, c.pt) }));
        ASSERT_EQ(1u + 4 + 84, set.size());
        EXPECT_EQ(6, set[0]);
        ASSERT_EQ((bytes{ 8 }), ask(fd, { 7, 1, 0, 0, 0, 1 }));
        bytes a = packet(sink), b = packet(sink);
        // After the 12-byte RTP header come 160 one-byte samples, which is also the step of the
        // timestamp from packet to packet.
        ASSERT_EQ(12u + 160, a.size());
        EXPECT_EQ(0x80, a[0]);
        EXPECT_EQ(c.pt, a[1] & 0x7F);
        EXPECT_EQ(bytes(160, c.silence), bytes(a.begin() + 12, a.end()));
        // The cast lets the sequence number wrap from 65535 to 0.
        EXPECT_EQ((uint16_t)(seq_of(a) + 1), seq_of(b));
        EXPECT_EQ(ts_of(a) + 160, ts_of(b));
        ASSERT_EQ((bytes{ 10 }), ask(fd, { 9, 1, 0, 0, 0 }));
    }
}

TEST_F(Stand, DigitBecomesTelephoneEventsInTheGivenPayloadType)
{
    sockaddr_in remote;
    int sink = rtp_sink(&remote);
    int fd = conn();
    ASSERT_EQ(4, ask(fd, cat({ { 3 }, channel(1, &remote, "ulaw", 0) }))[0]);
    ASSERT_EQ((bytes{ 8 }), ask(fd, { 7, 1, 0, 0, 0, 1 }));
    ASSERT_EQ(0, packet(sink)[1] & 0x7F);
    // The 2, 0 before the data is its length, low byte first. The data is the payload type for the
    // events, 101, and the digit.
    ASSERT_EQ((bytes{ 14 }), ask(fd, { 13, 6, 1, 0, 0, 0, 2, 0, 101, '#' }));

    std::vector<bytes> events;
    // Silence sent before the digit took effect may still be queued and is skipped. Once an event
    // has been seen, silence before the eighth one fails the test.
    for (int i = 0; i < 50 && events.size() < 8; i++) {
        bytes p = packet(sink);
        ASSERT_FALSE(p.empty());
        if ((p[1] & 0x7F) == 101)
            events.push_back(p);
        else
            EXPECT_TRUE(events.empty()) << "silence in the middle of the event";
    }
    ASSERT_EQ(8u, events.size());
    EXPECT_EQ(0x80, events[0][1] & 0x80);                        /* marker on the first */
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        const bytes &p = events[i];
        ASSERT_EQ(16u, p.size());
        EXPECT_EQ(11, p[12]);                                    /* '#' */
        EXPECT_EQ(i >= 5 ? 0x80 : 0, p[13] & 0x80);              /* end bit on the last three */
        int duration = p[14] << 8 | p[15];
        // Durations grow 160, 320, 480, 640, 800 and then stay at 800 for the three end packets.
        // The timestamp stays at the start of the event throughout.
        EXPECT_EQ(160 * (int)(i >= 5 ? 5 : i + 1), duration);
        EXPECT_EQ(ts_of(events[0]), ts_of(p));
        if (i > 0) {
            EXPECT_EQ((uint16_t)(seq_of(events[i - 1]) + 1), seq_of(p));
        }
    }
    bytes after = packet(sink);
    EXPECT_EQ(0, after[1] & 0x7F);                               /* silence goes on after it */
    // Eight packets went out, but the clock moves on by the event's length alone, 5 * 160 = 800.
    EXPECT_EQ(ts_of(events[0]) + 800, ts_of(after));
    EXPECT_EQ(0, ask(fd, { 13, 6, 1, 0, 0, 0, 2, 0, 101, 'x' })[0]);   /* no such digit */
}

TEST_F(Stand, MalformedRequestsGetErrorRepliesAndTheSessionGoesOn)
{
    sockaddr_in remote;
    rtp_sink(&remote);
    int fd = conn();
    // Channel 1 must be open for the cases below: opening it again collides, while 2 and 9 remain
    // unknown ids.
    ASSERT_EQ(4, ask(fd, cat({ { 3 }, channel(1, &remote) }))[0]);
    // The last two cases announce more data than follows: nine bytes with one present, and five
    // with two present.
    const std::vector<std::pair<const char *, bytes>> cases = {
        { "empty", {} },
        { "unused code 11", { 11 } },
        { "channel of 50 bytes", cat({ { 3 }, bytes(50, 0) }) },
        { "channel already open", cat({ { 3 }, channel(1, nullptr) }) },
        { "configure unknown channel", cat({ { 5, 9, 0, 0, 0 }, channel(9, nullptr) }) },
        { "short enable", { 7, 1, 0, 0, 0 } },
        { "close unknown channel", { 9, 2, 0, 0, 0 } },
        { "event data past the end", { 13, 6, 1, 0, 0, 0, 9, 0, 101 } },
        { "attribute past the end", { 15, 5, 'c', 'r' } },
    };
    for (const auto &[what, body] : cases) {
        SCOPED_TRACE(what);
        bytes r = ask(fd, body);
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(0, r[0]);
        EXPECT_EQ(0, r.back());                                  /* a NUL-terminated text */
    }
    // The same connection still answers after all the refusals. Name and value each carry a length
    // byte, here "a" and "b".
    EXPECT_EQ((bytes{ 16 }), ask(fd, { 15, 1, 'a', 1, 'b' }));
}

TEST_F(Stand, SwitchesFaultsAndRestart)
{
    int fd = conn();
    ASSERT_EQ(0, mgw_peer_switch(&gw, "fail 1 warming up"));
    bytes r = ask(fd, { 1 });
    EXPECT_EQ(0, r[0]);
    EXPECT_EQ("warming up", std::string(reinterpret_cast<const char *>(r.data() + 1)));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear 1"));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "pad 1 100"));
    EXPECT_EQ(2, ask(fd, { 1 })[0]);
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));
    EXPECT_EQ(-1, mgw_peer_switch(&gw, "explode 3"));

    ASSERT_EQ(0, mgw_peer_switch(&gw, "drop 1"));
    EXPECT_TRUE(ask(fd, { 1 }).empty());                       /* closed instead of answered */
    // The drop has to be lifted here, or the description request after the restart would be
    // dropped as well.
    ASSERT_EQ(0, mgw_peer_switch(&gw, "clear"));

    int idle = conn(1);
    // connect() can succeed before the gateway accepts. Waiting for the log line makes sure there
    // is a session for the restart to end.
    ASSERT_EQ(0, mgw_peer_wait(&gw, [](const std::vector<json_line> &log) {
        return log.back().is("accept") && log.back().get("on") == "/tmp/mg1";
    }));
    ASSERT_EQ(0, mgw_peer_switch(&gw, "restart"));
    char c;
    EXPECT_EQ(0, recv(idle, &c, 1, 0));                         /* every session ended */
    EXPECT_EQ(2, ask(conn(1), { 1 })[0]);                      /* and it listens again */

    auto log = mgw_peer_log(&gw);
    bool logged_request = false, logged_reply = false;
    for (auto &j : log) {
        logged_request |= j.is("request") && j.get("body") == "01";
        // Both flags gather over the whole log. The length is that of a plain description reply,
        // 325 bytes, so the padded one does not count.
        logged_reply |= j.is("reply") && j.num("code") == 2 && j.num("len") == 1 + 35 + 34 + 5 * 51;
    }
    EXPECT_TRUE(logged_request);
    EXPECT_TRUE(logged_reply);
}

TEST_F(Stand, StopsCleanlyAndRemovesItsFiles)
{
    int fd = conn();
    // Leaves a channel open, so that the stop has a live session to end.
    ASSERT_EQ(4, ask(fd, cat({ { 3 }, channel(1, nullptr) }))[0]);
    EXPECT_EQ(0, mgw_peer_stop(&gw));
    struct stat st;
    EXPECT_NE(0, stat((root.path + "/tmp/mg0").c_str(), &st));
    EXPECT_NE(0, stat((root.path + "/tmp/mg1").c_str(), &st));
    EXPECT_NE(0, stat(gw.control_path.c_str(), &st));
    EXPECT_TRUE(mgw_peer_log(&gw).back().is("stop"));
}

}  // namespace
