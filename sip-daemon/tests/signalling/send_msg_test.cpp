/* The send callback: what it queues, to where, and which answers it keeps for the transport. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sipparser/ksip_mem.h"
#include "base/ptime.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "send_fixture.h"
#include "signalling/resend_msg.h"
#include "signalling/send_msg.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip.h"

namespace {

// The Call-ID call1 and CSeq 7 match what response() is given for this call, so an answer built
// there belongs to this INVITE.
const std::string invite = "INVITE sip:1001@127.0.0.1 SIP/2.0\n"
                           "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKinv1\n"
                           "From: <sip:2002@192.0.2.9>;tag=ft1\n"
                           "To: <sip:1001@127.0.0.1>\n"
                           "Call-ID: call1@192.0.2.9\n"
                           "CSeq: 7 INVITE\n"
                           "Content-Length: 0\n\n";

const std::string options = "OPTIONS sip:1001@127.0.0.1 SIP/2.0\n"
                            "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKopt1\n"
                            "From: <sip:2002@192.0.2.9>;tag=ft2\n"
                            "To: <sip:1001@127.0.0.1>\n"
                            "Call-ID: opt1@192.0.2.9\n"
                            "CSeq: 3 OPTIONS\n"
                            "Content-Length: 0\n\n";

// Call-ID, From tag and To tag are fixed, so two answers built here look like answers to one call.
// A test that needs another call or another To tag edits the returned text before parsing it.
std::string response(int status, const std::string &reason, const std::string &method, int cseq)
{
    return "SIP/2.0 " + std::to_string(status) + " " + reason + "\n"
           "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKx\n"
           "From: <sip:2002@192.0.2.9>;tag=ft1\n"
           "To: <sip:1001@127.0.0.1>;tag=local1\n"
           "Call-ID: call1@192.0.2.9\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\n"
           "Content-Length: 0\n\n";
}

// An interval of -1 means that no resend timer was found.
struct timer_view {
    int count = 0;
    int interval = -1;
};

// Reads the timer list without running it, so nothing fires and no entry changes. Only items
// calling transport_resend count, which keeps timers of other services out of the result.
timer_view resend_timers(ktimer *t)
{
    timer_view v;
    for (auto *it = static_cast<ktimer_item *>(klist_first(&t->timers)); it;
         it = static_cast<ktimer_item *>(klist_next(&t->timers, it)))
        if (it->callback == transport_resend) {
            v.count++;
            // Overwritten by each match, so the interval describes one certain timer only when
            // count is 1.
            v.interval = it->interval;
        }
    return v;
}

using SendMsg = SendTest;

/* Only 2xx and 180 answers of INVITE transactions are kept, with their own period and life. */
TEST_F(SendMsg, KeepsTwoHundredsAndOneEightyOfInviteTransactions)
{
    // The period and life are compared only in rows with kept set; the zeros in the other rows are
    // fillers.
    static const struct {
        int kind; int status; const char *reason; int kept; int period_ms; int life_s;
    } cases[] = {
        { KSIP_IST, 100, "Trying", 0, 0, 0 },
        { KSIP_IST, 180, "Ringing", 1, 60000, 170 },    /* 180 s ringing, less 10 s */
        { KSIP_IST, 183, "Session Progress", 0, 0, 0 },
        { KSIP_IST, 200, "OK", 1, 500, 10 },
        { KSIP_IST, 202, "Accepted", 1, 500, 10 },
        { KSIP_IST, 486, "Busy Here", 0, 0, 0 },
        { KSIP_NIST, 200, "OK", 0, 0, 0 },             /* an OPTIONS answered */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.status));
        // The transaction kind decides the request, the method and the CSeq together: 7 INVITE or
        // 3 OPTIONS, as in the request texts above.
        bool inv = c.kind == KSIP_IST;
        ksip_transaction *tr = server_transaction(c.kind, inv ? invite : options);
        ksip_message *resp = sip_text_message(response(c.status, c.reason, inv ? "INVITE" : "OPTIONS",
                                                       inv ? 7 : 3));
        // The fake clock does not move between this reading and the send, so the deadline can be
        // compared exactly: for a 200 it is this second plus 10.
        struct timeval now;
        ptime_now(&now);
        // Port 5062 differs from the 5060 in the Via header, so the queued address shows that the
        // offered destination was used and not the Via.
        ASSERT_EQ(0, send_msg(tr, resp, "192.0.2.9", 5062, 0));
        auto q = take_queue();
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ("192.0.2.9:5062", q[0].to);
        EXPECT_EQ(0u, q[0].bytes.find("SIP/2.0 " + std::to_string(c.status)));
        // Fatal on a mismatch, because the block below dereferences the first entry of the list.
        ASSERT_EQ(c.kept, ph.resend_list.count);
        if (c.kept) {
            auto *rm = static_cast<resend_msg *>(klist_first(&ph.resend_list));
            EXPECT_NE(resp, rm->msg);                       /* a copy of its own */
            EXPECT_EQ(c.status, rm->msg->status_code);
            EXPECT_STREQ("192.0.2.9", rm->host);
            EXPECT_EQ(5062, rm->port);
            EXPECT_EQ(&fake_app, rm->app);
            EXPECT_EQ(now.tv_sec + c.life_s, rm->deadline.tv_sec);
            timer_view t = resend_timers(&timer);
            EXPECT_EQ(1, t.count);
            EXPECT_EQ(c.period_ms, t.interval);
        }
        ksip_message_free(resp);
        // Each row expects a count of 0 or 1, so the entry kept by this row must be gone before
        // the next one sends.
        klist_destroy(&ph.resend_list);                     /* cancels the timers too */
        EXPECT_EQ(0, resend_timers(&timer).count);
    }
}

/* One kept provisional answer per call, and none once the call has its final answer: a 486
 * or 408 goes with a To tag of its own, so the caller's ACK would never find a 180 kept
 * beside it, which would then go out again every minute. */
TEST_F(SendMsg, FinalAnswerDropsTheCallsKeptOneEighty)
{
    // In the last two rows one entry is left after two kept answers, so the second replaces the
    // first instead of joining it.
    static const struct {
        const char *name;
        int         then_status;
        const char *then_reason;
        int         kept_after;     /* entries left */
        int         kept_status;    /* and the status of the one left */
    } cases[] = {
        { "busy",                486, "Busy Here",        0, 0 },
        { "no answer",           408, "Request Timeout",  0, 0 },
        { "answered",            200, "OK",               1, 200 },
        { "ringing again",       180, "Ringing",          1, 180 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ksip_transaction *tr = server_transaction(KSIP_IST, invite);
        ksip_message *ring = sip_text_message(response(180, "Ringing", "INVITE", 7));
        ASSERT_EQ(0, send_msg(tr, ring, "192.0.2.9", 5062, 0));
        // Without a kept 180 at this point, the rows expecting 0 entries would pass without
        // anything having been dropped.
        ASSERT_EQ(1, ph.resend_list.count);
        std::string then = response(c.then_status, c.then_reason, "INVITE", 7);
        // Both texts are 10 characters long and the From tag is ft1, so only the To tag changes.
        // The 486 then carries fresh9 while the kept 180 carries local1, which shows that dropping
        // the 180 does not depend on equal To tags.
        if (c.then_status >= 300)                       /* a final answer with its own tag */
            then.replace(then.find("tag=local1"), 10, "tag=fresh9");
        ksip_message *last = sip_text_message(then);
        ASSERT_EQ(0, send_msg(tr, last, "192.0.2.9", 5062, 0));
        // The result is thrown away: this test looks at kept entries, and emptying the queue stops
        // sends from piling up across rows.
        take_queue();
        EXPECT_EQ(c.kept_after, ph.resend_list.count);
        // Timers are counted besides entries, since a dropped entry whose timer stayed behind
        // would be called after it was freed.
        EXPECT_EQ(c.kept_after, resend_timers(&timer).count);
        if (c.kept_after) {
            auto *rm = static_cast<resend_msg *>(klist_first(&ph.resend_list));
            EXPECT_EQ(c.kept_status, rm->msg->status_code);
        }
        ksip_message_free(ring);
        ksip_message_free(last);
        klist_destroy(&ph.resend_list);
    }
}

/* Another call's kept 180 is not touched. */
TEST_F(SendMsg, FinalAnswerLeavesOtherCallsKeptAnswers)
{
    // The Call-ID is the only place where "call1@" occurs, so the two INVITEs differ in nothing
    // else, not even in branch, tags or CSeq.
    std::string other_invite = invite;
    other_invite.replace(other_invite.find("call1@"), 6, "call2@");
    ksip_transaction *mine = server_transaction(KSIP_IST, invite);
    ksip_transaction *other = server_transaction(KSIP_IST, other_invite);
    std::string other_ring = response(180, "Ringing", "INVITE", 7);
    other_ring.replace(other_ring.find("call1@"), 6, "call2@");
    ksip_message *r1 = sip_text_message(other_ring);
    ksip_message *r2 = sip_text_message(response(180, "Ringing", "INVITE", 7));
    ksip_message *busy = sip_text_message(response(486, "Busy Here", "INVITE", 7));
    // Both 180s are kept before the 486 goes out: the list grows to two entries and the 486 for
    // call1 brings it back to one. Sending the other call's 180 first also means that removing
    // simply the oldest entry would fail the test.
    ASSERT_EQ(0, send_msg(other, r1, "192.0.2.9", 5062, 0));
    ASSERT_EQ(0, send_msg(mine, r2, "192.0.2.9", 5062, 0));
    ASSERT_EQ(0, send_msg(mine, busy, "192.0.2.9", 5062, 0));
    ASSERT_EQ(1, ph.resend_list.count);
    auto *rm = static_cast<resend_msg *>(klist_first(&ph.resend_list));
    // The count alone could not tell which call's entry survived; number holds the part of the
    // Call-ID before the @.
    EXPECT_STREQ("call2", rm->msg->call_id->number);
    ksip_message_free(r1);
    ksip_message_free(r2);
    ksip_message_free(busy);
}

/* A strict router sees itself as the Request-URI and the target as the last Route on every
 * sending of the request: the stack sends a retransmission through the same callback, and
 * the message it keeps stays as it was built. */
TEST_F(SendMsg, StrictRouteGoesToTheRouterEveryTime)
{
    // The OPTIONS transaction only carries the send; the routing checked below comes from the BYE
    // and the offered address.
    ksip_transaction *tr = server_transaction(KSIP_NIST, options);
    std::string bye = "BYE sip:2002@192.0.2.9:5072 SIP/2.0\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKbye2\n"
                      "Route: <sip:192.0.2.1:5080>\n"
                      "From: <sip:1001@127.0.0.1>;tag=a\n"
                      "To: <sip:2002@192.0.2.9>;tag=b\n"
                      "Call-ID: bye2@127.0.0.1\n"
                      "CSeq: 10 BYE\n"
                      "Content-Length: 0\n\n";
    ksip_message *sip = sip_text_message(bye);
    ASSERT_NE(nullptr, sip);
    std::string first;
    // One message object is sent three times, as a first sending and two retransmissions. If a
    // send left its rewriting in that object, the second pass would start with the router as
    // Request-URI and the real target would be lost or moved again.
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(0, send_msg(tr, sip, "192.0.2.9", 5072, 0));
        auto q = take_queue();
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ("192.0.2.1:5080", q[0].to);
        EXPECT_EQ(0u, q[0].bytes.find("BYE sip:192.0.2.1:5080 SIP/2.0\r\n")) << q[0].bytes;
        EXPECT_NE(std::string::npos, q[0].bytes.find("<sip:2002@192.0.2.9:5072>")) << q[0].bytes;
        // The first pass sets the reference text and compares it with itself; passes two and three
        // must match it byte for byte.
        if (n == 0)
            first = q[0].bytes;
        EXPECT_EQ(first, q[0].bytes);
    }
    ASSERT_NE(nullptr, sip->req_uri);
    EXPECT_STREQ("192.0.2.9", sip->req_uri->host);          /* the kept request as built */
    ksip_message_free(sip);
}

// The ringing limit is in milliseconds and the deadline in seconds: 60000 ms is 60 s, less 10 s
// gives 50. The limit has to be set before the send, because the deadline is fixed when the 180 is
// kept.
TEST_F(SendMsg, OneEightyLivesUntilTenSecondsBeforeTheCallStopsRinging)
{
    unanswer_exp = 60000;
    ksip_transaction *tr = server_transaction(KSIP_IST, invite);
    ksip_message *resp = sip_text_message(response(180, "Ringing", "INVITE", 7));
    struct timeval now;
    ptime_now(&now);
    ASSERT_EQ(0, send_msg(tr, resp, "192.0.2.9", 5060, 0));
    auto *rm = static_cast<resend_msg *>(klist_first(&ph.resend_list));
    ASSERT_NE(nullptr, rm);
    EXPECT_EQ(now.tv_sec + 50, rm->deadline.tv_sec);
    ksip_message_free(resp);
}

// A response without a Route is used because a request could still find its destination in its own
// Request-URI. After the refusal nothing is queued and the message still belongs to the caller,
// who frees it.
TEST_F(SendMsg, NoDestinationIsRefused)
{
    ksip_transaction *tr = server_transaction(KSIP_NIST, options);
    ksip_message *resp = sip_text_message(response(200, "OK", "OPTIONS", 3));
    EXPECT_EQ(-1, send_msg(tr, resp, nullptr, 5060, 0));
    EXPECT_TRUE(take_queue().empty());
    ksip_message_free(resp);
}

/* A telephone event goes out as the header text, the empty line and exactly its 4 bytes, NULs
 * and all: the digit 0 is a zero byte. */
TEST_F(SendMsg, TelephoneEventCarriesItsFourRawBytes)
{
    ksip_transaction *tr = server_transaction(KSIP_NIST, options);
    std::string info = "INFO sip:2002@192.0.2.9 SIP/2.0\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKinfo1\n"
                       "From: <sip:1001@127.0.0.1>;tag=a\n"
                       "To: <sip:2002@192.0.2.9>;tag=b\n"
                       "Call-ID: info1@127.0.0.1\n"
                       "CSeq: 9 INFO\n\n";
    ksip_message *sip = sip_text_message(info);
    ASSERT_NE(nullptr, sip);
    ASSERT_EQ(0, ksip_message_set_content_type(sip, "audio/telephone-event"));
    const char event[4] = { 0x00, 0x0a, 0x01, 0x40 };        /* digit 0, end, duration 320 */
    // The length is passed explicitly because the first byte is zero: taken as a C string, this
    // body would be empty.
    ASSERT_EQ(0, ksip_message_set_body2(sip, event, 4));
    ASSERT_NE(nullptr, sip->content_length);                 /* the builder's value: 4 */
    ksip_mem_free(sip->content_length->value);
    sip->content_length->value = strdup("4");
    char *text = nullptr;
    // The returned length covers the headers and the raw body, and the text is allocated for the
    // caller to free. The string is built from that length, as reading up to the first NUL would
    // cut off the whole event.
    int len = cal_message_len(sip, &text);
    ASSERT_GT(len, 4);
    std::string wire(text, (size_t)len);
    free(text);
    EXPECT_EQ(std::string(event, 4), wire.substr(wire.size() - 4));
    // The header line with its padded value and the empty line take 25 characters and the body 4,
    // so the slice starts 29 from the end. It proves that nothing stands between the empty line
    // and the event.
    EXPECT_EQ("Content-Length:     4\r\n\r\n", wire.substr(wire.size() - 29, 25));

    ASSERT_EQ(0, send_msg(tr, sip, "192.0.2.9", 5060, 0));
    auto q = take_queue();
    ASSERT_EQ(1u, q.size());
    // Measuring the message and sending it must produce the same bytes, embedded NULs included.
    EXPECT_EQ(wire, q[0].bytes);
    EXPECT_EQ(0, ph.resend_list.count);
    ksip_message_free(sip);
}

TEST_F(SendMsg, RouteHeadersCanBeLeftOut)
{
    ksip_transaction *tr = server_transaction(KSIP_NIST, options);
    std::string bye = "BYE sip:2002@192.0.2.9 SIP/2.0\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKbye1\n"
                      "Route: <sip:192.0.2.1;lr>\n"
                      "From: <sip:1001@127.0.0.1>;tag=a\n"
                      "To: <sip:2002@192.0.2.9>;tag=b\n"
                      "Call-ID: bye1@127.0.0.1\n"
                      "CSeq: 10 BYE\n"
                      "Content-Length: 0\n\n";
    ksip_message *sip = sip_text_message(bye);
    // The same message is sent with the switch off and then on, so a Route missing from the second
    // text comes from the switch and not from the message.
    for (int off : { 0, 1 }) {
        SCOPED_TRACE(off);
        gi_disable_route_field = off;
        ASSERT_EQ(0, send_msg(tr, sip, "192.0.2.1", 5060, 0));
        auto q = take_queue();
        ASSERT_EQ(1u, q.size());
        // Compares two truth values: with 0 the header must be present, with 1 it must be absent.
        EXPECT_EQ(off == 0, q[0].bytes.find("Route:") != std::string::npos) << q[0].bytes;
    }
    ksip_message_free(sip);
}

/* A request goes where its own routing says, whatever the stack offered; a response keeps the
 * offered address unless its first Route is loose. */
TEST_F(SendMsg, MessageRoutingPicksTheDestination)
{
    // Holds only the headers the cases share. Each case puts its start line, and its Route if it
    // has one, in front, and ends with its own CSeq and the empty line.
    const std::string head = "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKd1\n"
                             "From: <sip:1001@127.0.0.1>;tag=a\nTo: <sip:2002@192.0.2.9>;tag=b\n"
                             "Call-ID: d1@127.0.0.1\n";
    // The second request names no port in its Request-URI, so 5080 can only come from the Route.
    static const struct { const char *name; std::string text; const char *to; } cases[] = {
        { "request: its Request-URI",
          "BYE sip:2002@192.0.2.9:5072 SIP/2.0\n" + head + "CSeq: 3 BYE\nContent-Length: 0\n\n",
          "192.0.2.9:5072" },
        { "request: a loose Route first",
          "BYE sip:2002@192.0.2.9 SIP/2.0\nRoute: <sip:192.0.2.1:5080;lr>\n" + head +
              "CSeq: 3 BYE\nContent-Length: 0\n\n",
          "192.0.2.1:5080" },
        { "response: the address offered",
          "SIP/2.0 200 OK\n" + head + "CSeq: 3 OPTIONS\nContent-Length: 0\n\n",
          "192.0.2.44:5099" },
    };
    ksip_transaction *tr = server_transaction(KSIP_NIST, options);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ksip_message *sip = sip_text_message(c.text);
        ASSERT_NE(nullptr, sip);
        ASSERT_EQ(0, send_msg(tr, sip, "192.0.2.44", 5099, 0));
        auto q = take_queue();
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ(c.to, q[0].to);
        ksip_message_free(sip);
    }
}

/* A dotted address is queued at once; a name waits for the resolver unless it is known. */
TEST_F(SendMsg, NamesGoThroughTheResolver)
{
    // The array holds 6 bytes with its terminating NUL; the length 5 passed below leaves that NUL
    // out of the datagram.
    const char data[] = "hello";
    EXPECT_EQ(0, msg_send(&ph, data, 5, "192.0.2.7", 5070));
    auto q = take_queue();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("192.0.2.7:5070", q[0].to);
    EXPECT_EQ("hello", q[0].bytes);

    // Answered from the hosts file that SetUp gave to resolver_start, so the datagram is queued
    // within this call.
    EXPECT_EQ(0, msg_send(&ph, data, 5, "localhost", 5071));     /* from the hosts file */
    q = take_queue();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("127.0.0.1:5071", q[0].to);

    // Names under .invalid are reserved and never exist. The call still returns 0: a datagram
    // waiting for its lookup is not a failed send, it is just not in the socket's queue yet.
    EXPECT_EQ(0, msg_send(&ph, data, 5, "sip.example.invalid", 5072));
    EXPECT_TRUE(take_queue().empty());                            /* waiting on the lookup */
}

}  // namespace
