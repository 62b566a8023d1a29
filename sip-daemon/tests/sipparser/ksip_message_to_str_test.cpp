/*
 * These tests check the text the message writer produces: header order, start lines, body framing,
 * computed Content-Length and behaviour on failure. A message is built by setters or parsed from
 * text, written, and the result compared with a literal or searched for a fragment. The writer may
 * keep its text in the message and return it again while the mark says CACHED, so tests that
 * change a field directly call force_update before expecting new output. The last test makes
 * allocations fail one after another during writing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"
#include "fault/alloc_fault.h"
#include "ksip_test_util.h"
#include "sipparser/ksip_via.h"

// Writes the message and returns the text, or "(failed)" when the writer refuses. A nonzero
// skip_routes leaves the Route headers out.
static std::string write(ksip_message *m, int skip_routes = 0)
{
    // Left unset on purpose of the check below: the writer has to store null here itself when it
    // fails.
    char *text;
    if (ksip_message_to_str_route(m, &text, skip_routes) < 0) {
        EXPECT_EQ(nullptr, text);
        return "(failed)";
    }
    return take(text);
}

/* The headers set in an order other than the written one. */
static ksip_message *request(void)
{
    // No version is set, yet the expected text says SIP/2.0, so the writer supplies it.
    ksip_message *m;
    EXPECT_EQ(0, ksip_message_init(&m));
    ksip_uri *ru;
    EXPECT_EQ(0, ksip_uri_init(&ru));
    EXPECT_EQ(0, ksip_uri_parse(ru, "sip:200@10.0.0.2"));
    ksip_message_set_uri(m, ru);
    ksip_message_set_method(m, strdup("INVITE"));
    EXPECT_EQ(0, ksip_message_set_allow(m, "INVITE"));
    EXPECT_EQ(0, ksip_message_set_contact(m, "<sip:100@10.0.0.1>"));
    EXPECT_EQ(0, ksip_message_set_cseq(m, "1 INVITE"));
    EXPECT_EQ(0, ksip_message_set_call_id(m, "c1@10.0.0.1"));
    EXPECT_EQ(0, ksip_message_set_to(m, "<sip:200@10.0.0.2>"));
    EXPECT_EQ(0, ksip_message_set_from(m, "<sip:100@10.0.0.1>;tag=a"));
    EXPECT_EQ(0, ksip_message_set_route(m, "<sip:p1;lr>"));
    // The Via set first is written first, as the topmost one.
    EXPECT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1"));
    EXPECT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK0"));
    EXPECT_EQ(0, ksip_message_set_allow(m, "ACK"));
    return m;
}

// Two Via values get a line each, while the two Allow values are joined into one line.
// Content-Length is 0 although the message never had that header set.
static const char REQUEST_TEXT[] =
    "INVITE sip:200@10.0.0.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
    "Via: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK0\r\n"
    "Route: <sip:p1;lr>\r\n"
    "From: <sip:100@10.0.0.1>;tag=a\r\n"
    "To: <sip:200@10.0.0.2>\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:100@10.0.0.1>\r\n"
    "Allow: INVITE, ACK\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

TEST(MessageToStr, FixedOrderAndRoutes)
{
    ksip_message *m = request();
    EXPECT_EQ(REQUEST_TEXT, write(m));
    EXPECT_EQ(KSIP_MESSAGE_CACHED, m->message_property);

    // The expected text is the full one with the Route line cut out, so nothing else may differ.
    std::string no_route = REQUEST_TEXT;
    no_route.erase(no_route.find("Route: "), strlen("Route: <sip:p1;lr>\r\n"));
    // A text without routes must not stay as the cache, or the next ordinary writing would return
    // it with the Route missing. That is why the mark is CHANGED and the text null afterwards.
    EXPECT_EQ(no_route, write(m, 1));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, m->message_property);
    EXPECT_EQ(nullptr, m->message);
    EXPECT_EQ(REQUEST_TEXT, write(m));      /* the Route is back */
    ksip_message_free(m);
}

TEST(MessageToStr, CachedTextAndItsMark)
{
    ksip_message *m = request();
    // This writing fills the cache that the next steps rely on.
    std::string first = write(m);
    /* A change made behind the setters' back is not seen until force_update. */
    free(m->sip_method);
    m->sip_method = strdup("OPTIONS");
    EXPECT_EQ(first, write(m));
    ksip_message_force_update(m);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the new method.
    EXPECT_EQ(0, write(m).rfind("OPTIONS ", 0));

    // No force_update is needed here, because the header setter drops the CACHED mark.
    EXPECT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP 10.0.0.5"));
    EXPECT_NE(std::string::npos, write(m).find("Via: SIP/2.0/UDP 10.0.0.5\r\n"));

    /* A failed writing leaves no text that a later one could take for current. */
    ksip_message_set_status_code(m, 0);
    free(m->sip_method);
    // The field must be null, both to leave the writer without a method and because freeing the
    // message would release the old pointer again.
    m->sip_method = nullptr;
    // Without this the writer would return the cached text and never reach the failure.
    ksip_message_force_update(m);
    EXPECT_EQ("(failed)", write(m));
    EXPECT_EQ(nullptr, m->message);
    EXPECT_NE(KSIP_MESSAGE_CACHED, m->message_property);

    ksip_message *fresh;
    ASSERT_EQ(0, ksip_message_init(&fresh));
    EXPECT_EQ("(failed)", write(fresh));              /* no From, no To */
    EXPECT_EQ(KSIP_MESSAGE_NEW, fresh->message_property);
    ksip_message_free(fresh);
    ksip_message_free(m);
}

TEST(MessageToStr, ResponseStatusLine)
{
    // A null line means the writing must fail. Codes 99 and 700 lie just outside the accepted
    // range of 100 to 699. An empty reason is allowed and leaves a space before the line end, but
    // a null reason is refused.
    static const struct { int code; const char *reason; const char *line; } cases[] = {
        { 180, "Ringing", "SIP/2.0 180 Ringing\r\n" },
        { 100, "", "SIP/2.0 100 \r\n" },
        { 99, "Low", nullptr }, { 700, "High", nullptr }, { 200, nullptr, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ksip_message *m;
        ASSERT_EQ(0, ksip_message_init(&m));
        ksip_message_set_status_code(m, c.code);
        ksip_message_set_reason_phrase(m, c.reason ? strdup(c.reason) : nullptr);
        // From and To are set so that a refusal can only come from the status line.
        ASSERT_EQ(0, ksip_message_set_from(m, "<sip:a@h>"));
        ASSERT_EQ(0, ksip_message_set_to(m, "<sip:b@h>"));
        std::string text = write(m);
        if (c.line)
            EXPECT_EQ(0, text.rfind(c.line, 0)) << text;
        else
            EXPECT_EQ("(failed)", text);
        ksip_message_free(m);
    }
}

TEST(MessageToStr, ContentLengthCountsTheBodies)
{
    ksip_message *m = request();
    std::string body(312, 'x');
    ASSERT_EQ(0, ksip_message_set_body(m, body.c_str()));
    std::string text = write(m);
    // The length is right-aligned in five characters: 312 becomes "  312", which after the usual
    // space gives three spaces.
    EXPECT_NE(std::string::npos, text.find("Content-Length:   312\r\n\r\n" + body)) << text;

    /* A Mime-Version without a Content-Type frames each body with "--++". */
    ASSERT_EQ(0, ksip_message_set_mime_version(m, "1.0"));
    // A second call adds a body and does not replace the first.
    ASSERT_EQ(0, ksip_message_set_body(m, "second"));
    text = write(m);
    // Each delimiter follows the previous body directly, with no line end between. The size is 6 +
    // 312 + 6 + 6 + 8 = 338, written as "  338", so the length covers the delimiters as well as
    // the bodies.
    const std::string section = "--++\r\n" + body + "--++\r\nsecond--++--\r\n";
    char field[8];
    snprintf(field, sizeof(field), "%5zu", section.size());
    EXPECT_NE(std::string::npos,
              text.find(std::string("Mime-Version: 1.0\r\nContent-Length: ") + field + "\r\n\r\n"
                        + section)) << text;
    ksip_message_free(m);

    /* A body too large for the five-character field widens it. */
    m = request();
    std::string big(123456, 'y');
    ASSERT_EQ(0, ksip_message_set_body(m, big.c_str()));
    EXPECT_NE(std::string::npos, write(m).find("Content-Length: 123456\r\n\r\nyyy"));
    ksip_message_free(m);
}

// Builds a message from text. It is returned even if the parse failed, and the caller frees it.
// The text goes through c_str, so it ends at the first NUL.
static ksip_message *parse(const std::string &text)
{
    ksip_message *m;
    EXPECT_EQ(0, ksip_message_init(&m));
    EXPECT_EQ(0, ksip_message_parse(m, text.c_str()));
    return m;
}

/* A received multipart message prints with its own boundary and splits into the same parts
 * again; an SDP body beside a Mime-Version prints unframed. */
TEST(MessageToStr, MultipartFramingFollowsTheContentType)
{
    // The head stops before the empty line, so each case can add its own headers and body.
    const std::string head = "MESSAGE sip:a@h SIP/2.0\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n";
    ksip_message *m = parse(head + "Content-Type: multipart/mixed;boundary=zz\r\n\r\n"
                            "--zz\r\nContent-Type: text/plain\r\n\r\nhi\r\n--zz--\r\n");
    std::string text = write(m);
    EXPECT_NE(std::string::npos,
              text.find("\r\n\r\n--zz\r\ncontent-type: text/plain\r\n\r\nhi\r\n--zz--\r\n")) << text;
    ksip_message *again = parse(text);
    // The second text is compared with the first and not with the input, since writing already
    // turned the part's header name into lower case.
    EXPECT_EQ(text, write(again));
    ksip_message_free(again);
    ksip_message_free(m);

    m = parse(head + "MIME-Version: 1.0\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n");
    text = write(m);
    // The input had no Content-Length; 5 is the size of "v=0\r\n", with no boundary lines counted.
    EXPECT_NE(std::string::npos, text.find("Content-Length:     5\r\n\r\nv=0\r\n")) << text;
    ksip_message_free(m);
}

TEST(MessageToStr, OtherHeadersKeepTheirReceivedNames)
{
    ksip_message *m = parse("OPTIONS sip:a@h SIP/2.0\r\nFrom: <sip:b@h>\r\nTo: <sip:a@h>\r\n"
                            "User-Agent: X\r\nSubject:\r\n\r\n");
    // The header with a value comes out with a lower-case name; the empty one keeps its capital
    // and gets a space after the colon.
    EXPECT_NE(std::string::npos, write(m).find("\r\nuser-agent: X\r\nSubject: \r\n"));
    ksip_message_free(m);
}

/* The telephone-event INFO: four raw bytes, NUL included, after "Content-Length:     4". */
TEST(MessageToStr, FourByteBody)
{
    ksip_message *m = request();
    ASSERT_EQ(0, ksip_message_set_content_type(m, "audio/telephone-event"));
    ASSERT_EQ(0, ksip_message_set_content_length(m, "4"));
    const char event[] = { 0x05, 0x0A, 0x00, (char)0xA0 };
    // The length is passed explicitly because the third byte is zero and would end a C string.
    ASSERT_EQ(0, ksip_message_set_body2(m, event, 4));
    char *text;
    ASSERT_EQ(0, ksip_message_to_str2(m, &text));
    // This copy stops at the NUL inside the body, so it serves only to find where the headers end.
    std::string head = text;
    size_t end = head.find("Content-Length:     4\r\n\r\n");
    ASSERT_NE(std::string::npos, end);
    // The comparison reads the raw buffer, which holds all four bytes, at the offset found in the
    // copy.
    EXPECT_EQ(0, memcmp(text + end + strlen("Content-Length:     4\r\n\r\n"), event, 4));
    free(text);
    /* Not cached: a cache would hold the text only up to its NUL. */
    EXPECT_EQ(nullptr, m->message);
    EXPECT_NE(KSIP_MESSAGE_CACHED, m->message_property);
    EXPECT_EQ(std::string::npos, write(m).find("Content-Length:     4"));
    EXPECT_EQ(0, ksip_message_to_str2_route(m, &text, 1));
    // strstr stops at the first NUL, which lies in the body, so the search still covers all the
    // headers.
    EXPECT_EQ(nullptr, strstr(text, "Route:"));
    free(text);
    ksip_message_free(m);

    /* Without a body, a Content-Length, or with a body shorter than four bytes: refused. */
    m = request();
    EXPECT_EQ(-1, ksip_message_to_str2(m, &text));
    // "ab" is two bytes, so the message is refused even once its Content-Length says 4.
    ASSERT_EQ(0, ksip_message_set_body(m, "ab"));
    ASSERT_EQ(0, ksip_message_set_content_length(m, "4"));
    EXPECT_EQ(-1, ksip_message_to_str2(m, &text));
    EXPECT_EQ(nullptr, text);
    ksip_message_free(m);
}

/* A message with a bit of everything the writer walks: a multipart body with part headers. */
static const char FULL_MESSAGE[] =
    "INVITE sip:bob@10.0.0.2;transport=udp SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport\r\n"
    "Via: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK0\r\n"
    "Route: <sip:p1.example;lr>, <sip:p2.example;lr>\r\n"
    "From: \"Alice\" <sip:alice@10.0.0.1>;tag=f1\r\nTo: <sip:bob@10.0.0.2>\r\n"
    "Call-ID: c1@10.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@10.0.0.1>;expires=60\r\n"
    "Allow: INVITE, ACK, BYE\r\nX-Extra: one\r\n"
    "Content-Type: multipart/mixed;boundary=b1\r\nContent-Length: 90\r\n\r\n"
    "--b1\r\nContent-Type: application/sdp\r\nX-Part: 1\r\n\r\nv=0\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1--\r\n";

/* Out of memory anywhere in writing (a record's malloc or a string's growth), the writer
 * gives -1 and no text, frees what it made, and the next try writes the message whole. */
TEST(MessageToStr, AllocationFailuresGiveMinusOne)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    ASSERT_EQ(0, ksip_message_parse(m, FULL_MESSAGE));
    // Routes are skipped here and in the loop because such a text is never cached; a cached one
    // would be returned without walking the writer's allocations.
    std::string whole = write(m, 1);
    ASSERT_NE("(failed)", whole);
    // The first way makes operator new throw, as in a string's growth; the second makes malloc
    // return null.
    for (void (*arm)(int) : { alloc_fault_throw_new, alloc_fault_fail_malloc }) {
        // n is the allocation that fails. If a writing makes three, runs 1 to 3 fail and run 4
        // meets no fault, must give the whole text and ends the loop.
        for (int n = 1;; n++) {
            SCOPED_TRACE(n);
            // A non-null marker, never dereferenced, so that the null expected on failure must
            // have been stored by the writer.
            char *text = reinterpret_cast<char *>(1);
            arm(n);
            int rc = ksip_message_to_str_route(m, &text, 1);
            // The result is read and the fault disarmed before any check, because gtest allocates
            // memory too and could trip it.
            int failed = alloc_fault_fired();
            alloc_fault_disarm();
            if (!failed) {
                ASSERT_EQ(0, rc);
                EXPECT_EQ(whole, take(text));
                break;
            }
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(nullptr, text);
        }
    }
    ksip_message_free(m);
}
