/* The SIP transport in the daemon's own loop: keep-alives, the fast framing, the spam pattern on
 * real messages, the STUN answer, the resend and rerecv lists, the ACK with the answer, and the
 * log.  Real datagrams on loopback, the fake clock for every timer. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <regex.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "app/transport.h"
#include "base/ptime.h"
#include "net/stun.h"
#include "cipher_peer_fixture.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "phone/phone_start.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "signalling/register/alias_register.h"
#include "signalling/resend_msg.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_via.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_transaction.h"
#include "testing/capture.h"
#include "transport_fixture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

/* The dialog every message of these tests belongs to: the peer calls 1001 with From tag ft1,
 * the daemon's answers carry To tag loc1. */
struct call_texts {
    int         peer_port;
    std::string branch = "z9hG4bKinv1";
    std::string cseq = "7";
    std::string call_id = "call1@127.0.0.1";

    std::string via() const
    {
        return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=" + branch + "\n";
    }
    std::string common(const std::string &to_tag, const std::string &method) const
    {
        return via() + "From: <sip:2002@127.0.0.1>;tag=ft1\n"
               "To: <sip:1001@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n"
               "Call-ID: " + call_id + "\n"
               "CSeq: " + cseq + " " + method + "\n";
    }
    std::string invite() const
    {
        return "INVITE sip:1001@127.0.0.1 SIP/2.0\n" + common("", "INVITE") +
               "Contact: <sip:2002@127.0.0.1:" + std::to_string(peer_port) + ">\n"
               "Content-Length: 0\n\n";
    }
    std::string response(int status, const std::string &reason) const
    {
        return "SIP/2.0 " + std::to_string(status) + " " + reason + "\n" + common("loc1", "INVITE") +
               "Content-Length: 0\n\n";
    }
    std::string ack(const std::string &body = "") const
    {
        std::string head = "ACK sip:1001@127.0.0.1 SIP/2.0\n" + common("loc1", "ACK");
        if (body.empty())
            return head + "Content-Length: 0\n\n";
        return head + "Content-Type: application/sdp\nContent-Length: " +
               std::to_string(wire_text(body).size()) + "\n\n" + body;
    }
    std::string cancel() const
    {
        return "CANCEL sip:1001@127.0.0.1 SIP/2.0\n" + common("", "CANCEL") + "Content-Length: 0\n\n";
    }
};

const std::string offer = "v=0\n"
                          "o=- 1 1 IN IP4 127.0.0.1\n"
                          "s=-\n"
                          "c=IN IP4 127.0.0.1\n"
                          "t=0 0\n"
                          "m=audio 4000 RTP/AVP 0\n"
                          "a=rtpmap:0 PCMU/8000\n";

bool starts(const std::string &s, const std::string &head)
{
    return s.compare(0, head.size(), head) == 0;
}

int count_starting(const std::vector<std::string> &v, const std::string &head)
{
    int n = 0;
    for (auto &s : v)
        n += starts(s, head);
    return n;
}

struct Transport : TransportTest {
    call_texts call{};

    void SetUp() override
    {
        TransportTest::SetUp();
        call.peer_port = peer_port;
    }
    /* Sends bytes to the SIP socket and runs the receive handler once: its result. */
    int recv_one(const std::string &bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)sip_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ((ssize_t)bytes.size(), sendto(peer, bytes.data(), bytes.size(), 0, (sockaddr *)&to, sizeof to));
        pollfd pfd{ a.phone.sock, POLLIN, 0 };
        EXPECT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS));
        return transport_recv(ksock_find(&a.socks, a.phone.sock));
    }
    /* The INVITE arrives and opens its server transaction. */
    ksip_transaction *incoming_invite()
    {
        /* The test answers in the daemon's place: the INVITE callback, which would answer
         * the call itself, is left out. */
        ksip_set_message_callback(a.phone.ksip, KSIP_IST_INVITE_RECEIVED, nullptr);
        deliver(wire_text(call.invite()));
        EXPECT_EQ(1, transactions(KSIP_IST));
        return transaction(KSIP_IST, 0);
    }
    /* The daemon answers on the transaction; the answer reaches the peer. */
    void answer(ksip_transaction *tr, int status, const std::string &reason)
    {
        ksip_message *resp = test_sip(call.response(status, reason));
        ASSERT_NE(nullptr, resp);
        ASSERT_EQ(0, ksip_transaction_add_event(tr, ksip_new_outgoing_sipmessage(resp)));
        pass(2);
        auto got = received();
        ASSERT_EQ(1, count_starting(got, "SIP/2.0 " + std::to_string(status))) << got.size();
    }
    /* Moves the clock in steps, collecting what reaches the peer. */
    /* The account's REGISTERs, which nobody answers here, would add datagrams and traffic
     * to what these tests count. */
    void hold_registration()
    {
        auto *g = static_cast<group *>(klist_first(&a.phone.group_list));
        ktimer_reset(&a.timer, alias_register_timer, klist_first(&g->aliases));
    }
    std::vector<std::string> run_for(int total_ms, int step_ms)
    {
        std::vector<std::string> all;
        for (int t = 0; t < total_ms; t += step_ms) {
            advance(step_ms);
            pass();                        /* what the timers queued goes out */
            for (auto &d : received(0))
                all.push_back(d);
        }
        return all;
    }
    rerecv_msg *keep(const std::string &text, bool with_destination)
    {
        rerecv_msg *rr = rerecv_msg_create(first_line());
        EXPECT_EQ(0, rerecv_msg_fill(rr, test_sip(text), with_destination ? "127.0.0.1" : nullptr,
                                     peer_port, &a, RERECV_LIFE_S));
        EXPECT_EQ(0, klist_push(&a.phone.rerecv_list, rr));
        return rr;
    }
};

/* ---------------------------------------------------------------- keep-alive */

/* While nothing else moves, CR LF NUL goes to the server once per interval; a datagram received
 * or sent in between counts as traffic and puts the next one off. */
TEST_F(Transport, KeepAliveGoesOncePerIdleInterval)
{
    ASSERT_EQ(0, start());
    hold_registration();
    ptime_fake_advance_ms(1);              /* timers fire on the first step past their time */
    const std::string keepalive("\r\n\0", 3);
    auto keepalives = [&](int ms) {
        int n = 0;
        for (auto &d : run_for(ms, 1000)) {
            EXPECT_EQ(keepalive, d);
            n++;
        }
        return n;
    };
    EXPECT_EQ(1, keepalives(10000));       /* t = 10 s */
    EXPECT_EQ(0, keepalives(5000));
    deliver("\r\n");                       /* t = 15 s: the server's own keep-alive */
    EXPECT_EQ(0, keepalives(5000));        /* the check at 20 s finds 5 s of silence */
    EXPECT_EQ(1, keepalives(10000));       /* at 30 s, 15 s */
    ptime_fake_advance_ms(5000);
    queue_to_peer("OPTIONS");              /* t = 35 s: something sent */
    pass();
    EXPECT_EQ(1u, received().size());
    EXPECT_EQ(0, keepalives(5000));        /* at 40 s, 5 s since the send */
    EXPECT_EQ(1, keepalives(10000));       /* at 50 s */
}

/* ---------------------------------------------------------------- the fast framing */

TEST_F(Transport, FastCipherFramesWhatItSends)
{
    ASSERT_EQ(0, start({ "--fast-crypt" }));
    static const struct { int len; size_t wire; size_t spaces; } cases[] = {
        { 2, 2, 0 },       /* the CR LF keep-alive stays clear */
        { 10, 16, 5 },     /* 5 spaces, the 10 bytes and the NUL */
        { 15, 24, 8 },     /* len + 1 a multiple of 8: a whole block of spaces */
        { 3, 8, 4 },       /* the CR LF NUL keep-alive is enciphered */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        std::string data(c.len, 'x');
        if (c.len == 2)
            data = "\r\n";
        if (c.len == 3)
            data = std::string("\r\n\0", 3);
        queue_to_peer(data);
        pass();
        auto got = received();
        ASSERT_EQ(1u, got.size());
        ASSERT_EQ(c.wire, got[0].size());
        if (c.len == 2) {
            EXPECT_EQ(data, got[0]);
            continue;
        }
        std::string plain = peer_fast_blocks(got[0], false);
        std::string spaces(c.spaces, ' ');
        EXPECT_EQ(spaces + data + std::string(1, '\0'), plain);
    }
}

TEST_F(Transport, FastCipherOpensWhatItReceives)
{
    ASSERT_EQ(0, start({ "--fast-crypt" }));
    std::string options = wire_text("OPTIONS sip:1001@127.0.0.1 SIP/2.0\n" +
                                    call.common("", "OPTIONS") + "Content-Length: 0\n\n");
    static const struct { const char *name; int kind; int rc; int stamped; } cases[] = {
        { "7 bytes or fewer pass as they came", 0, 0, 1 },
        { "a length that is no multiple of 8 is dropped", 1, -1, 0 },
        { "a framed request reaches the stack", 2, 0, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        a.phone.last_traffic = 0;
        std::string wire = c.kind == 0 ? std::string("\r\n\r\n") : c.kind == 1 ? std::string(12, 'z')
                                                                              : peer_fast_encrypt(options);
        EXPECT_EQ(c.rc, recv_one(wire));
        EXPECT_EQ(c.stamped ? ptime_seconds() : 0, a.phone.last_traffic);
    }
    EXPECT_EQ(1, transactions(KSIP_NIST));
}

/* The framed datagram is built in the 65,535-byte scratch buffer: one that would not fit is
 * refused (and logged) instead of written past its end, and the next one still goes. */
TEST_F(Transport, FastCipherRefusesWhatDoesNotFitTheScratchBuffer)
{
    ASSERT_EQ(0, start({ "--fast-crypt" }));
    CaptureStderr();
    queue_to_peer(std::string(65530, 'y'));     /* 5 spaces + 65,530 + NUL = 65,536 */
    queue_to_peer("hello");
    pass(2);
    std::string log = GetCapturedStderr();
    auto got = received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("  hello" + std::string(1, '\0'), peer_fast_blocks(got[0], false));
    EXPECT_NE(std::string::npos, log.find("does not fit")) << log;
}

/* ---------------------------------------------------------------- the spam pattern */

const std::string spam_486 = "SIP/2.0 486 Do Not Disturb\r\n"
                             "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKs1\r\n"
                             "From: <sip:1001@10.0.0.1>;tag=a\r\nTo: <sip:2@10.0.0.9>;tag=b\r\n"
                             "Call-ID: s1@10.0.0.9\r\nCSeq: 1 INVITE\r\n"
                             "User-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n"
                             "Content-Length: 0\r\n\r\n";
const std::string spam_cancel = "CANCEL sip:1001@10.0.0.1 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKs2\r\n"
                                "From: <sip:2@10.0.0.9>;tag=a\r\nTo: <sip:1001@10.0.0.1>\r\n"
                                "Call-ID: s2@10.0.0.9\r\nCSeq: 1 CANCEL\r\n"
                                "User-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n"
                                "Content-Length: 0\r\n\r\n";
const std::string spam_bye = "BYE sip:1001@10.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKs3\r\n"
                             "From: <sip:2@10.0.0.9>;tag=a\r\nTo: <sip:1001@10.0.0.1>;tag=b\r\n"
                             "Call-ID: s3@10.0.0.9\r\nCSeq: 2 BYE\r\n"
                             "User-Agent: RTC/1.2\r\nContent-Length: 0\r\n\r\n";
const std::string rtc_invite = "INVITE sip:1001@10.0.0.1 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKs4\r\n"
                               "From: <sip:2@10.0.0.9>;tag=a\r\nTo: <sip:1001@10.0.0.1>\r\n"
                               "Call-ID: s4@10.0.0.9\r\nCSeq: 1 INVITE\r\n"
                               "Allow: INVITE, ACK, CANCEL, BYE\r\n"
                               "User-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n"
                               "Content-Length: 0\r\n\r\n";

/* What the pattern matches on real, multi-line messages: the message's own start line
 * followed (on later lines) by the headers it names. */
TEST_F(Transport, SpamPatternMatchesTheMessagesItNames)
{
    ASSERT_EQ(0, start({ "--spam" }));
    std::string other_bye = spam_bye;
    other_bye.replace(other_bye.find("RTC/1.2"), 7, "Desk/2.0");
    std::string quiet_486 = spam_486;
    quiet_486.erase(quiet_486.find("Server:"), strlen("Server: SJLabs-SJPhone/1.0\r\n"));
    static const struct { const char *name; const std::string *text; int spam; } cases[] = {
        { "486 Do Not Disturb from RTC/1.2 with the SJPhone server", &spam_486, 1 },
        { "CANCEL with both", &spam_cancel, 1 },
        { "BYE from RTC/1.2", &spam_bye, 1 },
        { "an INVITE of that agent listing CANCEL and BYE in Allow", &rtc_invite, 0 },
        { "a BYE of another agent", &other_bye, 0 },
        { "the 486 without the Server header", &quiet_486, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spam, transport_spam_filter(c.text->c_str()));
    }
    /* Compiled newline-sensitive, the same text can match no real message at all. */
    regex_t by_line;
    ASSERT_EQ(0, regcomp(&by_line, gs_spam_pattern, REG_EXTENDED | REG_NEWLINE));
    for (const auto *t : { &spam_486, &spam_cancel, &spam_bye })
        EXPECT_NE(0, regexec(&by_line, t->c_str(), 0, nullptr, 0));
    regfree(&by_line);

    gi_spam_filter = 0;
    EXPECT_EQ(0, transport_spam_filter(spam_bye.c_str()));
}

TEST_F(Transport, SpamIsDroppedBeforeTheStackAndIsNoTraffic)
{
    ASSERT_EQ(0, start({ "--spam" }));
    a.phone.last_traffic = 0;
    deliver(spam_bye);
    EXPECT_EQ(0, a.phone.last_traffic);
    EXPECT_EQ(0, transactions(KSIP_NIST));
    deliver(rtc_invite);
    EXPECT_EQ(1, transactions(KSIP_IST));
    EXPECT_EQ(ptime_seconds(), a.phone.last_traffic);
}

/* ---------------------------------------------------------------- STUN */

void put16(std::string &s, int v)
{
    s += (char)((v >> 8) & 0xff);
    s += (char)(v & 0xff);
}

/* A Binding Response as the server writes it: header, then MAPPED-ADDRESS. */
std::string binding_response(const std::string &id, uint32_t ip, int port)
{
    std::string m;
    put16(m, 0x0101);
    put16(m, 12);
    m += id;
    put16(m, 0x0001);
    put16(m, 8);
    m += '\0';
    m += '\1';
    put16(m, port);
    put16(m, (int)(ip >> 16));
    put16(m, (int)(ip & 0xffff));
    return m;
}

struct Stun : Transport {
    int server = -1;
    int server_port = 0;

    void SetUp() override
    {
        Transport::SetUp();
        server = udp_on_loopback(&server_port);
        fds.push_back(server);
    }
    std::vector<std::string> server_args(std::vector<std::string> more = {})
    {
        more.insert(more.begin(), { "-x", "127.0.0.1:" + std::to_string(server_port) });
        return more;
    }
    /* The next Binding Request the daemon sends (its timer moved on by ms first). */
    std::string next_request(int ms)
    {
        advance(ms + 1);                     /* a timer fires once its time has passed */
        pass(3);                             /* one datagram per pass: a keep-alive may be first */
        auto got = received_on(server, 500);
        EXPECT_EQ(1u, got.size());
        return got.empty() ? std::string() : got[0];
    }
    int phone_stun_interval()
    {
        for (auto *it = static_cast<ktimer_item *>(klist_first(&a.timer.timers)); it;
             it = static_cast<ktimer_item *>(klist_next(&a.timer.timers, it)))
            if (it->callback == phone_stun)
                return it->interval;
        return -1;
    }
    bool timer_armed(ktimer_fn fn)
    {
        for (auto *it = static_cast<ktimer_item *>(klist_first(&a.timer.timers)); it;
             it = static_cast<ktimer_item *>(klist_next(&a.timer.timers, it)))
            if (it->callback == fn)
                return true;
        return false;
    }
};

/* The first answer sets the contact (a bare address for port 5060) and starts subscription,
 * gateway connection and registration in that order; later ones only refresh the address. */
TEST_F(Stun, FirstAnswerStartsTheAccountsLaterOnesRefresh)
{
    ASSERT_EQ(0, start(server_args({ "--mwi", "1" })));
    EXPECT_FALSE(timer_armed(alias_register_timer));      /* registration waits for STUN */
    std::string req = next_request(3000);
    ASSERT_EQ(28u, req.size());
    EXPECT_EQ(std::string("\x00\x01\x00\x08", 4), req.substr(0, 4));

    CaptureStderr();
    deliver_from(server, binding_response(req.substr(4, 16), 0xC0000207, 5060));
    std::string log = GetCapturedStderr();
    EXPECT_STREQ("192.0.2.7", a.phone.contact_addr);
    EXPECT_EQ(5060, a.phone.contact_port);
    EXPECT_EQ(1, g_stun_ok);
    size_t sub = log.find("group_subscriber()"), mg = log.find("group_connect_mg()");
    ASSERT_NE(std::string::npos, sub) << log;
    ASSERT_NE(std::string::npos, mg) << log;
    EXPECT_LT(sub, mg);
    EXPECT_TRUE(timer_armed(alias_register_timer));
    EXPECT_EQ(PHONE_STUN_MS, phone_stun_interval());

    req = next_request(PHONE_STUN_MS);
    CaptureStderr();
    deliver_from(server, binding_response(req.substr(4, 16), 0xC0000208, 40000));
    log = GetCapturedStderr();
    EXPECT_STREQ("192.0.2.8:40000", a.phone.contact_addr);
    EXPECT_EQ(40000, a.phone.contact_port);
    EXPECT_EQ(std::string::npos, log.find("group_connect_mg()")) << log;
    EXPECT_EQ(PHONE_STUN_MS, phone_stun_interval());
}

/* The mapped address ends up in every Contact: only the server asked, answering the id asked,
 * is believed. */
TEST_F(Stun, OnlyTheServerAskedWithTheIdAskedIsBelieved)
{
    ASSERT_EQ(0, start(server_args()));
    std::string before = a.phone.contact_addr;
    std::string req = next_request(3000);
    std::string id = req.substr(4, 16);

    int stranger_port;
    int stranger = udp_on_loopback(&stranger_port);
    fds.push_back(stranger);
    deliver_from(stranger, binding_response(id, 0x0A0A0A0A, 5060));
    EXPECT_EQ(before, a.phone.contact_addr);

    std::string other = id;
    other[0] = (char)(other[0] ^ 0x55);
    deliver_from(server, binding_response(other, 0x0A0A0A0A, 5060));
    EXPECT_EQ(before, a.phone.contact_addr);
    EXPECT_EQ(0, g_stun_ok);

    deliver_from(server, binding_response(id, 0x0A0A0A0B, 5062));
    EXPECT_STREQ("10.10.10.11:5062", a.phone.contact_addr);
}

/* With a cipher on, the request still leaves in clear and the clear answer is still taken:
 * a server speaks plain STUN. */
TEST_F(Stun, CiphersLeaveStunAlone)
{
    for (const char *cipher : { "--rc4-crypt", "--fast-crypt", "--et263-crypt", "--ecm-crypt",
                                "--n2c-crypt" }) {
        SCOPED_TRACE(cipher);
        TearDown();
        SetUp();
        ASSERT_EQ(0, start(server_args({ cipher })));
        std::string req = next_request(3000);
        ASSERT_EQ(28u, req.size());
        StunMsg parsed;
        ASSERT_TRUE(stunParseMessage(req.data(), (unsigned)req.size(), &parsed, false));
        EXPECT_EQ(STUN_BIND_REQUEST, parsed.msgHdr.type);
        deliver_from(server, binding_response(req.substr(4, 16), 0xC0000209, 5070));
        EXPECT_STREQ("192.0.2.9:5070", a.phone.contact_addr);
        EXPECT_EQ(1, g_stun_ok);
    }
}

/* ---------------------------------------------------------------- resend and rerecv */

/* A 200 goes again every 500 ms until the ACK that names it; the 180 kept from before goes
 * with the 200, which is the call's final answer. */
TEST_F(Transport, TwoHundredIsResentUntilItsAck)
{
    ASSERT_EQ(0, start());
    hold_registration();
    ksip_transaction *tr = incoming_invite();
    answer(tr, 180, "Ringing");
    EXPECT_EQ(1, a.phone.resend_list.count);
    answer(tr, 200, "OK");
    EXPECT_EQ(1, a.phone.resend_list.count);
    auto again = run_for(1500, 250);
    EXPECT_EQ(2, count_starting(again, "SIP/2.0 200"));   /* at 0.75 s and 1.25 s */
    EXPECT_EQ(0, count_starting(again, "SIP/2.0 180"));

    deliver(wire_text(call.ack()));
    EXPECT_EQ(0, a.phone.resend_list.count);
    EXPECT_TRUE(run_for(5000, 250).empty());
}

TEST_F(Transport, TwoHundredIsResentForTenSecondsAtMost)
{
    ASSERT_EQ(0, start());
    hold_registration();
    answer(incoming_invite(), 200, "OK");
    auto again = run_for(15000, 250);
    EXPECT_EQ(19, count_starting(again, "SIP/2.0 200"));   /* 0.75 s, 1.25 s ... 9.75 s */
    EXPECT_EQ(19u, again.size());
    EXPECT_EQ(1, a.phone.resend_list.count);     /* until a received message purges it */
    deliver("\r\n");
    EXPECT_EQ(1, a.phone.resend_list.count);     /* no SIP, no purge */
    deliver(wire_text(call.cancel()));
    EXPECT_EQ(0, a.phone.resend_list.count);
}

/* A 180 goes again every minute while the call rings; a CANCEL of the call ends that and still
 * reaches the stack. */
TEST_F(Transport, CancelStopsTheOneEightyAndReachesTheStack)
{
    ASSERT_EQ(0, start());
    answer(incoming_invite(), 180, "Ringing");
    auto again = run_for(65000, 1000);
    EXPECT_EQ(1, count_starting(again, "SIP/2.0 180"));    /* at 61 s */

    deliver(wire_text(call.cancel()));
    EXPECT_EQ(0, a.phone.resend_list.count);
    bool cancel_seen = false;
    for (int i = 0; i < transactions(KSIP_NIST); i++) {
        ksip_transaction *t = transaction(KSIP_NIST, i);
        cancel_seen |= t->cseq && strcmp(t->cseq->method, "CANCEL") == 0;
    }
    EXPECT_TRUE(cancel_seen);
    EXPECT_EQ(0, count_starting(run_for(120000, 1000), "SIP/2.0 180"));
}

/* The peer did not get our ACK and answers again: within 10 s the stored ACK goes out again and
 * the 2xx stops here; later it goes on to the stack. */
TEST_F(Transport, RepeatedTwoHundredGetsTheStoredAck)
{
    ASSERT_EQ(0, start());
    /* Our own INVITE, whose client transaction would take a 200 passed on. */
    std::string our_invite = "INVITE sip:2002@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0\n" +
                             call.common("", "INVITE") + "Content-Length: 0\n\n";
    ksip_message *inv = test_sip(our_invite);
    ksip_transaction *ict = nullptr;
    ASSERT_EQ(0, ksip_transaction_init(&ict, KSIP_ICT, a.phone.ksip, inv));
    ksip_message_free(inv);
    keep(call.ack(), true);

    std::string ok = wire_text(call.response(200, "OK"));
    deliver(ok);
    auto got = received();
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(starts(got[0], "ACK sip:1001@127.0.0.1 SIP/2.0\r\n")) << got[0];
    EXPECT_EQ(0, ksip_fifo_size(ict->event_queue));

    ptime_fake_advance_ms(10001);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)sip_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(peer, ok.data(), ok.size(), 0, (sockaddr *)&to, sizeof to);
    pollfd pfd{ a.phone.sock, POLLIN, 0 };
    ASSERT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS));
    int rc = -1;
    std::string log = capture_stderr([&] { rc = transport_recv(ksock_find(&a.socks, a.phone.sock)); });
    EXPECT_EQ(0, rc);
    EXPECT_NE(std::string::npos, log.find("Delete 1 message!")) << log;
    EXPECT_EQ(1, ksip_fifo_size(ict->event_queue));        /* passed on this time */
    EXPECT_TRUE(received(50).empty());
}

/* An INVITE identical to one answered less than 10 s ago is dropped, also behind the kept
 * copy of another call; another INVITE is not. */
TEST_F(Transport, DuplicateInviteIsDropped)
{
    ASSERT_EQ(0, start());
    call_texts other = call;
    other.call_id = "call2@127.0.0.1";
    keep(call.invite(), false);
    keep(other.invite(), false);                 /* searched first: the list's head */
    auto taken = [&](const call_texts &c) {     /* a server transaction of its own came of it */
        deliver(wire_text(c.invite()));
        int n = 0;
        for (int i = 0; i < transactions(KSIP_IST); i++) {
            ksip_transaction *t = transaction(KSIP_IST, i);
            ksip_uri_param *b = nullptr;
            n += t->call_id && t->call_id->number &&
                 c.call_id.rfind(std::string(t->call_id->number) + "@", 0) == 0 && t->top_via &&
                 ksip_uri_param_get_byname(t->top_via->via_params, "branch", &b) == 0 && b &&
                 b->value && c.branch == b->value;
        }
        return n;
    };
    EXPECT_EQ(0, taken(call));
    EXPECT_EQ(0, taken(other));

    call_texts third = call;
    third.call_id = "call3@127.0.0.1";
    third.branch = "z9hG4bKinv3";
    EXPECT_EQ(1, taken(third));
    call_texts retry = call;
    retry.branch = "z9hG4bKinv2";
    EXPECT_EQ(1, taken(retry));

    ptime_fake_advance_ms(10001);
    EXPECT_EQ(1, taken(call));
}

/* ---------------------------------------------------------------- the ACK with the answer */

struct AckTest : Transport {
    struct call *c = nullptr;

    /* A call on the first line, answered with 200 (kept for resending), its INVITE without SDP. */
    void answered_call()
    {
        ASSERT_EQ(0, start());
        line *l = first_line();
        ASSERT_NE(nullptr, l);
        c = call_create(l);
        ASSERT_NE(nullptr, c);
        ksip_message *inv = test_sip(call.invite());
        ksip_message *ok = test_sip(call.response(200, "OK"));
        ASSERT_EQ(0, ksip_dialog_init_as_uas(&c->dialog, inv, ok));
        ksip_message_free(inv);
        l->call = c;
        resend_msg *rm = resend_msg_create(&a.phone);
        ASSERT_EQ(0, resend_msg_fill(rm, ok, "127.0.0.1", peer_port, &a, RESEND_2XX_LIFE_S));
        ASSERT_EQ(0, klist_push(&a.phone.resend_list, rm));
    }
};

/* Our offer went in the 200: the ACK's SDP becomes the call's remote description, the media
 * is set up from it, and the ACK still goes on to the stack. */
TEST_F(AckTest, AnswerInTheAckBecomesTheRemoteDescription)
{
    answered_call();
    ksip_message *ack = test_sip(call.ack(offer));
    ASSERT_NE(nullptr, ack);
    CaptureStderr();
    EXPECT_EQ(0, transport_resend_filter(&a, ack));
    std::string log = GetCapturedStderr();
    ASSERT_NE(nullptr, c->remote_sdp);
    EXPECT_STREQ("4000", sdp_message_m_port_get(c->remote_sdp, 0));
    EXPECT_NE(std::string::npos, log.find("phone_init_media")) << log;
    EXPECT_EQ(0, a.phone.resend_list.count);
    ksip_message_free(ack);
}

TEST_F(AckTest, AckWithoutAnswerOrForAnotherOfferGoesOnOrStops)
{
    answered_call();
    ksip_message *plain = test_sip(call.ack());
    EXPECT_EQ(0, transport_resend_filter(&a, plain));      /* no body: on to the stack */
    ksip_message_free(plain);
    EXPECT_EQ(nullptr, c->remote_sdp);

    /* They made the offer: the answer was ours, the ACK's SDP is not taken. */
    resend_msg *rm = resend_msg_create(&a.phone);
    ASSERT_EQ(0, resend_msg_fill(rm, test_sip(call.response(200, "OK")), "127.0.0.1", peer_port, &a, 10));
    ASSERT_EQ(0, klist_push(&a.phone.resend_list, rm));
    c->i_sdp_flag = 1;
    ksip_message *ack = test_sip(call.ack(offer));
    EXPECT_EQ(1, transport_resend_filter(&a, ack));
    EXPECT_EQ(nullptr, c->remote_sdp);
    ksip_message_free(ack);
}

/* ---------------------------------------------------------------- the log */

TEST_F(Transport, ReceivedCredentialsAreNotLogged)
{
    ASSERT_EQ(0, start());
    std::string reg = "REGISTER sip:127.0.0.1 SIP/2.0\n" + call.common("", "REGISTER") +
                      "Authorization: Digest username=\"1001\", realm=\"r\", nonce=\"n\", "
                      "uri=\"sip:127.0.0.1\", response=\"0123456789abcdef0123456789abcdef\"\n"
                      "Content-Length: 0\n\n";
    CaptureStderr();
    deliver(wire_text(reg));
    std::string log = GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Receive a Message:")) << log;
    EXPECT_NE(std::string::npos, log.find("Authorization: <hidden>")) << log;
    EXPECT_EQ(std::string::npos, log.find("0123456789abcdef")) << log;
}

}  // namespace
