/*
 * Checks a STUN client library from the bytes it writes to a live exchange. Requests are built,
 * encoded and parsed back, hand-made messages probe what the parser refuses, and address parsing
 * and generated credentials are checked on their own. The last test follows the whole path: build
 * a request, encode it, send it to a stund process, parse the reply, match it to the request, then
 * read the mapped address. The matching step needs the identifier of the original request, so the
 * request has to be kept until the reply is in.
 */
#include <gtest/gtest.h>
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "testing/proc_harness.h"
#include "net/stun.h"

PROCESS_TESTS(StunServer);

// Taking ints lets a braced list hold values above 127 and computed bytes such as length >> 8,
// which would be narrowing errors in a list of char.
static std::vector<char> bytes(std::initializer_list<int> v)
{
    std::vector<char> out;
    for (int b : v)
        out.push_back((char)b);
    return out;
}

/* A Binding Response header with the given length, id 0x11 repeated. */
static std::vector<char> response(uint16_t length)
{
    // The length goes high byte first and counts only what follows the 20-byte header, so 24
    // becomes 0x00 0x18. The caller must then append that many bytes, unless the mismatch is the
    // point of the case.
    std::vector<char> m = bytes({0x01, 0x01, length >> 8, length & 0xff});
    for (int i = 0; i < 16; i++)
        m.push_back(0x11);
    return m;
}

// The length field in the header is not updated; it has to be right from the call to response().
static void append(std::vector<char> &m, std::initializer_list<int> v)
{
    for (int b : v)
        m.push_back((char)b);
}

TEST(Stun, BindingRequestWireForm)
{
    StunAtrString empty{};
    StunMsg req;
    stunBuildReqSimple(&req, &empty, false, false, 0);
    char buf[256];
    StunAtrString nopass{};
    unsigned n = stunEncodeMessage(&req, buf, sizeof buf, &nopass, false);
    // 28 is the 20-byte header plus one change-request attribute of 4 bytes of header and 4 of
    // value. The length field therefore says 8.
    ASSERT_EQ(28u, n);
    EXPECT_EQ(0, memcmp(buf, "\x00\x01\x00\x08", 4));
    EXPECT_EQ(0, memcmp(buf + 20, "\x00\x03\x00\x04\x00\x00\x00\x00", 8));
    EXPECT_EQ(0, memcmp(buf + 4, req.msgHdr.id.octet, 16));

    StunMsg back;
    ASSERT_TRUE(stunParseMessage(buf, n, &back, false));
    EXPECT_EQ(STUN_BIND_REQUEST, back.msgHdr.type);
    EXPECT_TRUE(back.hasChangeRequest);
    EXPECT_EQ(0u, back.changeRequest.value);

    stunBuildReqSimple(&req, &empty, true, true, 0x1234);
    // Changing the address is bit 4 and changing the port is bit 2, so asking for both gives 6.
    EXPECT_EQ(6u, req.changeRequest.value);
    // The low byte of the last argument lands in the first octet of the identifier: 0x1234 leaves
    // 0x34 there.
    EXPECT_EQ(0x34, req.msgHdr.id.octet[0]);
}

TEST(Stun, RequestIdsDoNotRepeat)
{
    /* Built in the same second, two requests still carry different ids, and an id is not one
     * 32-bit value four times over. */
    StunAtrString empty{};
    StunMsg a, b;
    stunBuildReqSimple(&a, &empty, false, false, 0);
    // srand(1) puts rand() back into its start-up state, so identifiers drawn from rand() could
    // repeat here.
    srand(1);
    stunBuildReqSimple(&b, &empty, false, false, 0);
    EXPECT_NE(0, memcmp(a.msgHdr.id.octet, b.msgHdr.id.octet, 16));
    EXPECT_NE(0, memcmp(a.msgHdr.id.octet, a.msgHdr.id.octet + 4, 4));
}

TEST(Stun, EncodeDecodeEveryAttribute)
{
    StunMsg m;
    // Clears all the has-flags, so that only the attributes switched on below are encoded.
    memset(&m, 0, sizeof m);
    m.msgHdr.type = STUN_BIND_ERROR;
    m.hasMappedAddress = true;
    // Port and address are plain host-order numbers in the structure; 0x0a000001 is 10.0.0.1.
    m.mappedAddress.ipv4 = {5060, 0x0a000001};
    m.hasSourceAddress = true;
    m.sourceAddress.ipv4 = {3478, 0x7f000001};
    m.hasChangedAddress = true;
    m.changedAddress.ipv4 = {3479, 0x7f000002};
    m.hasReflectedFrom = true;
    m.reflectedFrom.ipv4 = {1, 2};
    m.hasUsername = true;
    memcpy(m.username.value, "userabcd", 8);
    // Eight is a multiple of 4, which the parser demands of a user name; the malformed cases below
    // include one of 3 bytes that is refused.
    m.username.sizeValue = 8;
    m.hasErrorCode = true;
    // Class and number together form the code: 4 and 20 stand for 420.
    m.errorCode.errorClass = 4;
    m.errorCode.number = 20;
    strcpy(m.errorCode.reason, "Unknown Attribute");
    // 17 is deliberately not a multiple of 4 and does not count the terminating zero, so the
    // reason must survive whatever alignment the encoder applies.
    m.errorCode.sizeReason = 17;
    m.hasUnknownAttributes = true;
    m.unknownAttributes.attrType[0] = 0x0020;
    m.unknownAttributes.attrType[1] = 0x0021;
    m.unknownAttributes.numAttributes = 2;
    StunAtrString pass{};
    // A password makes the encoder add a message-integrity attribute. The test then checks only
    // that the attribute was found, not the hash inside it.
    memcpy(pass.value, "pass", 4);
    pass.sizeValue = 4;
    char buf[1024];
    unsigned n = stunEncodeMessage(&m, buf, sizeof buf, &pass, false);
    ASSERT_GT(n, 20u);

    StunMsg d;
    ASSERT_TRUE(stunParseMessage(buf, n, &d, false));
    EXPECT_EQ(5060, d.mappedAddress.ipv4.port);
    EXPECT_EQ(0x0a000001u, d.mappedAddress.ipv4.addr);
    EXPECT_EQ(0x7f000002u, d.changedAddress.ipv4.addr);
    // The text was encoded by length without its terminator, so this also needs the decoder to
    // terminate what it copies.
    EXPECT_STREQ("userabcd", d.username.value);
    EXPECT_EQ(4, d.errorCode.errorClass);
    EXPECT_STREQ("Unknown Attribute", d.errorCode.reason);
    EXPECT_EQ(2, d.unknownAttributes.numAttributes);
    EXPECT_EQ(0x0021, d.unknownAttributes.attrType[1]);
    EXPECT_TRUE(d.hasMessageIntegrity);

    // The header and the four address attributes alone take 20 + 4 * 12 = 68 bytes. A buffer of 40
    // must give 0 rather than a shortened message.
    EXPECT_EQ(0u, stunEncodeMessage(&m, buf, 40, &pass, false));   /* does not fit: nothing */
}

TEST(Stun, DecoderRefusesWhatIsMalformed)
{
    // An address attribute takes 12 bytes, 4 of header and 8 of value, hence the lengths 12 and
    // 24. In the mismatch case the header says 12 while 16 bytes follow. Unknown types below
    // 0x8000 must be understood and so are refused, while those from 0x8000 up are passed over;
    // 0x0020 is accepted although it lies in the lower range. The attribute past the end claims 9
    // bytes where only 4 remain.
    struct { const char *what; std::vector<char> msg; bool ok; } cases[] = {
        { "19 bytes", std::vector<char>(19, 0), false },
        { "bare response", response(0), true },
        { "length mismatch", [] { auto m = response(12); append(m, {0,1,0,8, 0,1,0,1, 1,2,3,4}); append(m, {0,0,0,0}); return m; }(), false },
        { "xor-mapped passed over", [] { auto m = response(24); append(m, {0,1,0,8, 0,1,0x13,0xc4, 10,0,0,1}); append(m, {0x80,0x20,0,8, 0,1,0,0, 0,0,0,0}); return m; }(), true },
        { "xor-mapped of newer servers", [] { auto m = response(24); append(m, {0,1,0,8, 0,1,0x13,0xc4, 10,0,0,1}); append(m, {0,0x20,0,8, 0,1,0,0, 0,0,0,0}); return m; }(), true },
        { "unknown mandatory", [] { auto m = response(8); append(m, {0,0x21,0,4, 0,0,0,0}); return m; }(), false },
        { "unknown optional", [] { auto m = response(8); append(m, {0x80,0x22,0,4, 'a','b','c','d'}); return m; }(), true },
        { "ipv6 family", [] { auto m = response(12); append(m, {0,1,0,8, 0,2,0,1, 1,2,3,4}); return m; }(), false },
        { "attribute past the end", [] { auto m = response(8); append(m, {0,1,0,9, 0,1,0,1}); return m; }(), false },
        { "half an attribute header", [] { auto m = response(2); append(m, {0,1}); return m; }(), false },
        { "username not multiple of 4", [] { auto m = response(7); append(m, {0,6,0,3, 'a','b','c'}); return m; }(), false },
        { "integrity not 20", [] { auto m = response(8); append(m, {0,8,0,4, 1,2,3,4}); return m; }(), false },
        { "error code too short", [] { auto m = response(6); append(m, {0,9,0,2, 0,0}); return m; }(), false },
        { "unknown-attributes too long", [] { auto m = response(24); append(m, {0,10,0,20}); for (int i = 0; i < 20; i++) m.push_back(0); return m; }(), false },
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        StunMsg m;
        EXPECT_EQ(c.ok, stunParseMessage(c.msg.data(), (unsigned)c.msg.size(), &m, false));
    }
}

TEST(Stun, ResponseMustComeFromServerAskedWithTheRequestId)
{
    StunAtrString empty{};
    StunMsg req;
    stunBuildReqSimple(&req, &empty, false, false, 0);

    StunMsg resp;
    memset(&resp, 0, sizeof resp);
    resp.msgHdr.type = STUN_BIND_RESPONSE;
    resp.msgHdr.id = req.msgHdr.id;
    sockaddr_in server{}, other{};
    server.sin_family = other.sin_family = AF_INET;
    server.sin_port = htons(3478);
    server.sin_addr.s_addr = inet_addr("127.0.0.1");
    // Starting from a copy leaves the address as the only difference, so the refusal can have no
    // other cause; other_port does the same for the port.
    other = server;
    other.sin_addr.s_addr = inet_addr("127.0.0.9");

    EXPECT_TRUE(stun_response_matches(&resp, &server, &server, &req.msgHdr.id));
    EXPECT_FALSE(stun_response_matches(&resp, &other, &server, &req.msgHdr.id));
    sockaddr_in other_port = server;
    other_port.sin_port = htons(3479);
    EXPECT_FALSE(stun_response_matches(&resp, &other_port, &server, &req.msgHdr.id));
    // Flipping one bit in the last octet shows that the identifier is compared over its full 16
    // bytes.
    resp.msgHdr.id.octet[15] ^= 1;
    EXPECT_FALSE(stun_response_matches(&resp, &server, &server, &req.msgHdr.id));
    // The identifier is restored before the type is changed, so that the type alone is wrong.
    resp.msgHdr.id = req.msgHdr.id;
    resp.msgHdr.type = STUN_BIND_ERROR;
    EXPECT_FALSE(stun_response_matches(&resp, &server, &server, &req.msgHdr.id));
}

TEST(Stun, HostNames)
{
    static const struct { const char *text; bool ok; uint16_t port; } cases[] = {
        { "127.0.0.1", true, 3478 },
        { "127.0.0.1:5000", true, 5000 },
        { "127.0.0.1:3478x", true, 3478 },    /* trailing junk: the default port */
        { "10.0.0.1:80", false, 0 },          /* below 1024 */
        { "10.0.0.1:65535", false, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t ip = 0x01020304;
        uint16_t port = 0;
        EXPECT_EQ(c.ok, stunParseHostName(c.text, &ip, &port, 3478));
        if (c.ok) {
            EXPECT_EQ(c.port, port);
            EXPECT_EQ(0x7f000001u, ip);
        } else {
            EXPECT_EQ(0x01020304u, ip);       /* untouched */
        }
    }
    StunAddress4 a{};
    // Port 1 is below the accepted range. On failure this function does write to its output,
    // setting the port to 0xFFFF.
    EXPECT_FALSE(stunParseServerName("10.0.0.1:1", &a));
    EXPECT_EQ(0xFFFF, a.port);
}

TEST(Stun, GeneratedCredentialsHaveTheirForm)
{
    StunAddress4 src{5060, 0x0a000001};
    StunAtrString user{}, pass{};
    stunGetUserNameAndPassword(&src, &user, &pass);
    EXPECT_EQ(67, user.sizeValue);
    EXPECT_EQ(0, strncmp(user.value, "0a000001:", 9));
    EXPECT_EQ(40, pass.sizeValue);
    // The stored size and strlen must agree, so the password is terminated and has no zero byte
    // inside.
    EXPECT_EQ(40u, strlen(pass.value));
}

/* ---------------------------------------------------------------- against a real server */

static int free_udp_port_pair(void)
{
    // The returned port is the first of two neighbours; the server takes both, as port and port +
    // 1.
    return test_free_port_pair();
}

TEST(StunServer, LearnsMappedAddressFromRealServer)
{
    if (access("/usr/sbin/stund", X_OK) != 0)
        GTEST_SKIP() << "stund is not installed";
    test_dir dir;
    int port = free_udp_port_pair();
    proc_harness srv;
    // The server is given two addresses and two ports because classic STUN can answer from a
    // different one of each when a request asks for a change.
    ASSERT_EQ(0, proc_start(&srv, { "/usr/sbin/stund", "-h", "127.0.0.1", "-a", "127.0.0.2",
                                    "-p", std::to_string(port), "-o", std::to_string(port + 1) },
                            dir.path));
    // Without this wait the first requests could be sent before the server has bound its port.
    ASSERT_EQ(0, proc_wait_udp_port(&srv, port, PROC_WAIT_MS)) << proc_output(&srv);

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s, (sockaddr *)&local, sizeof local));
    socklen_t len = sizeof local;
    // The socket was bound to port 0, so the port the kernel chose has to be read back. It is the
    // one the server should report, as nothing translates addresses on the loopback.
    getsockname(s, (sockaddr *)&local, &len);

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    StunAtrString empty{};
    StunMsg req;
    stunBuildReqSimple(&req, &empty, false, false, 0);
    char buf[512];
    unsigned n = stunEncodeMessage(&req, buf, sizeof buf, &empty, false);

    StunMsg resp;
    bool got = false;
    sockaddr_in from{};
    // Each try sends the same encoded request with the same identifier, so a late reply to an
    // earlier try still matches.
    for (int attempt = 0; attempt < 10 && !got; attempt++) {   /* UDP: ask again if lost */
        sendto(s, buf, n, 0, (sockaddr *)&server, sizeof server);
        pollfd pfd{ s, POLLIN, 0 };
        if (poll(&pfd, 1, 500) == 1) {
            char in[1500];
            socklen_t flen = sizeof from;
            ssize_t r = recvfrom(s, in, sizeof in, 0, (sockaddr *)&from, &flen);
            // r > 0 is tested first because a failed receive returns -1, which would become a huge
            // length once cast to unsigned.
            got = r > 0 && stunParseMessage(in, (unsigned)r, &resp, false);
        }
    }
    // The socket and the server are shut down before the assertions, since a failing ASSERT
    // returns at once and would skip this.
    close(s);
    proc_stop(&srv);
    ASSERT_TRUE(got) << proc_output(&srv);
    EXPECT_TRUE(stun_response_matches(&resp, &from, &server, &req.msgHdr.id));
    ASSERT_TRUE(resp.hasMappedAddress);
    EXPECT_EQ(ntohs(local.sin_port), resp.mappedAddress.ipv4.port);
    EXPECT_EQ(0x7f000001u, resp.mappedAddress.ipv4.addr);
}
