/*
 * Feeds SIP messages as text to the two parse entry points, one for terminated strings and one
 * with an explicit length, and inspects the fields, lists and bodies left in the message. A small
 * owner type runs the parse, keeps its return code and frees the message, so a test can check both
 * the result and what a failed parse leaves behind. Helper functions build the text around a
 * common request head. The start line is read before the headers and the headers before the body,
 * and a fault in the header part leaves the start line's results readable. The last test repeats
 * one parse with allocations made to fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_body.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "fault/alloc_fault.h"
#include "ksip_test_util.h"
#include "sipparser/ksip_via.h"

/* A message that owns itself in a test. */
struct parsed {
    ksip_message *m = nullptr;
    int rc = -1;
    // Only the init is checked here; the parse result goes into rc, since many cases expect a
    // failure and then look at the message. The counted form passes the size along and so can
    // carry NUL bytes, where the other form ends at the first one.
    explicit parsed(const std::string &text, bool counted = false)
    {
        EXPECT_EQ(0, ksip_message_init(&m));
        rc = counted ? ksip_message_parse2(m, text.data(), text.size())
                     : ksip_message_parse(m, text.c_str());
    }
    ~parsed() { ksip_message_free(m); }
    // The destructor frees m, so a copied owner would free the same message twice.
    parsed(const parsed &) = delete;
    parsed &operator=(const parsed &) = delete;
};

// Deliberately lacks the empty line that closes the headers: with() adds it after any further
// headers, and used alone this text is an unclosed header part.
static const char HEAD[] =
    "INVITE sip:200@10.0.0.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:100@10.0.0.1>;tag=a\r\n"
    "To: <sip:200@10.0.0.2>\r\n"
    "Call-ID: c1@10.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n";

// Each line in headers must bring its own line end, because the one added here is the empty line
// that separates headers from body.
static std::string with(const std::string &headers, const std::string &body = "")
{
    return std::string(HEAD) + headers + "\r\n" + body;
}

// Reads from the list of headers that have no field of their own in the message, so pos does not
// count Via, From and the like.
static std::string other(const ksip_message *m, int pos)
{
    ksip_header *h;
    if (ksip_message_get_header(m, pos, &h) < 0)
        return "(none)";
    return str(h->hname) + "=" + str(h->hvalue);
}

// Takes the body as a C string, which would cut it at a NUL; the binary case below uses the stored
// length instead.
static std::string body_text(const ksip_message *m, int pos)
{
    ksip_body *b;
    if (ksip_message_get_body(m, pos, &b) < 0)
        return "(none)";
    return str(b->body);
}

TEST(MessageParse, RequestAndStatusLines)
{
    parsed req(with(""));
    ASSERT_EQ(0, req.rc);
    EXPECT_STREQ("INVITE", req.m->sip_method);
    EXPECT_EQ("sip:200@10.0.0.2", take([&] { char *s; ksip_uri_to_str(req.m->req_uri, &s); return s; }()));
    EXPECT_STREQ("SIP/2.0", req.m->sip_version);
    // A request leaves the status code at 0 and a response leaves the method null, which is how
    // the two can be told apart.
    EXPECT_EQ(0, req.m->status_code);

    parsed v3("OPTIONS sip:a@h SIP/3.0\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\n\r\n");
    ASSERT_EQ(0, v3.rc);
    EXPECT_STREQ("SIP/3.0", v3.m->sip_version);

    parsed resp("SIP/2.0 180 Ringing\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\n\r\n");
    ASSERT_EQ(0, resp.rc);
    EXPECT_EQ(180, resp.m->status_code);
    EXPECT_STREQ("Ringing", resp.m->reason_phrase);
    EXPECT_EQ(nullptr, resp.m->sip_method);

    // The space after the code is what counts: with it an empty reason is valid and stored as "",
    // while "SIP/2.0 200" without it is among the faults of the next test.
    parsed empty_reason("SIP/2.0 100 \r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\n\r\n");
    ASSERT_EQ(0, empty_reason.rc);
    EXPECT_STREQ("", empty_reason.m->reason_phrase);
}

/* Every start-line search stays on the start line: nothing is borrowed from the next line
 * and nothing is read past the end of the text. */
TEST(MessageParse, StartLineFaultsAreBoundedToTheLine)
{
    static const struct { const char *text; } cases[] = {
        { "INVITE " },                                           /* ends after the method */
        { "INVITE sip:a@h" },                                    /* no line end at all */
        { "INVITE sip:a@h\r\nVia: SIP/2.0/UDP h\r\n\r\n" },      /* no version on the line */
        { "INVITE sip:a@h \r\nTo: <sip:a@h>\r\n\r\n" },          /* empty version */
        { " INVITE sip:a@h SIP/2.0\r\n\r\n" },                  /* empty method */
        { "SIP/2.0 200\r\nTo: <sip:a@h> x\r\n\r\n" },            /* no reason separator */
        { "SIP/2.0\r\n\r\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        parsed p(c.text);
        EXPECT_EQ(-1, p.rc);
        // A faulty start line must not leave a half-filled message: even a method that was
        // readable, as in "INVITE sip:a@h", is not kept.
        EXPECT_EQ(nullptr, p.m->sip_method);
        EXPECT_EQ(nullptr, p.m->req_uri);
        EXPECT_EQ(nullptr, p.m->reason_phrase);
        EXPECT_EQ(0, p.m->status_code);
    }
}

TEST(MessageParse, StatusCodeMustBeARealCode)
{
    // The accepted range is 100 to 699 with both ends included, hence the neighbours 99 and 700
    // among the failures.
    static const struct { const char *code; int rc; } cases[] = {
        { "100", 0 }, { "699", 0 }, { "99", -1 }, { "700", -1 }, { "0", -1 }, { "-200", -1 },
        { "4294967301", -1 },     /* would wrap to 5 in 32 bits */
        { "99999999999999999999", -1 }, { "OK", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        parsed p(std::string("SIP/2.0 ") + c.code + " Reason\r\nFrom: <sip:a@h>\r\nTo: <sip:b@h>\r\n\r\n");
        EXPECT_EQ(c.rc, p.rc);
        if (c.rc == 0)
            EXPECT_EQ(atoi(c.code), p.m->status_code);
        else
            EXPECT_EQ(0, p.m->status_code);
    }
}

TEST(MessageParse, HeaderPartFailuresKeepTheStartLine)
{
    // The start line is complete, but no empty line follows it, so the failure belongs to the
    // header part and the status and reason stay.
    parsed unclosed("SIP/2.0 200 OK\r\n");
    EXPECT_EQ(-1, unclosed.rc);
    EXPECT_EQ(200, unclosed.m->status_code);
    EXPECT_STREQ("OK", unclosed.m->reason_phrase);

    // These are added to HEAD, which already holds a From, and with() closes the headers properly,
    // so the entry itself is what makes the parse fail.
    static const char *const bad[] = {
        "Max-Forwards 70\r\n",                          /* no colon */
        ": x\r\n",                                      /* empty name */
        "From: <sip:x@h>\r\n",                          /* second From */
        "Content-Length: 0\r\nl: 0\r\n",                /* second Content-Length */
        "Allow: INVITE,,ACK\r\n",                       /* empty element */
        "Allow: ,INVITE\r\n",
        "X-Note: \"open, x\r\n",                        /* unclosed quote before a comma */
    };
    for (const char *h : bad) {
        SCOPED_TRACE(h);
        parsed p(with(h));
        EXPECT_EQ(-1, p.rc);
        EXPECT_STREQ("INVITE", p.m->sip_method);
    }
    /* Headers not closed by the empty line. */
    parsed open_end{std::string(HEAD)};
    EXPECT_EQ(-1, open_end.rc);
}

TEST(MessageParse, CommaSplitting)
{
    // Contact, Allow and X-List are split at commas, Date and Subject are not. A comma inside
    // quotes does not split either, so "Smith, J" stays one contact and the two Contact lines give
    // three entries.
    parsed p(with("Contact: <sip:a@h1>, <sip:b@h2>\r\n"
                  "Contact: \"Smith, J\" <sip:c@h3>\r\n"
                  "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n"
                  "Allow: INVITE,A\r\n"
                  "Allow: BYE, A\r\n"
                  "X-List: one, two\r\n"
                  "Subject: a \\\"b, c\r\n"));
    ASSERT_EQ(0, p.rc);
    EXPECT_EQ(3, ksip_list_size(p.m->contacts));
    ksip_contact *c;
    // This getter returns the position it found, so success at position 2 is 2, unlike
    // ksip_message_get_header, which returns 0.
    ASSERT_EQ(2, ksip_message_get_contact(p.m, 2, &c));
    EXPECT_STREQ("\"Smith, J\"", c->displayname);
    // Headers kept as plain pairs have their names stored in lower case.
    EXPECT_EQ("date=Sat, 13 Nov 2010 23:29:00 GMT", other(p.m, 0));
    EXPECT_EQ("x-list=one", other(p.m, 1));
    EXPECT_EQ("x-list=two", other(p.m, 2));
    EXPECT_EQ("subject=a \\\"b, c", other(p.m, 3));   /* never split */
    /* INVITE,A keeps INVITE only: a one-character remainder is dropped. */
    ASSERT_EQ(3, ksip_list_size(p.m->allows));
    const char *allows[] = { "INVITE", "BYE", "A" };
    for (int i = 0; i < 3; i++) {
        // Allow entries share the type used for Content-Length, whose value is plain text.
        ksip_content_length *a;
        ASSERT_EQ(i, ksip_message_get_allow(p.m, i, &a));
        EXPECT_STREQ(allows[i], a->value);
    }
}

TEST(MessageParse, NamesFoldingAndOtherHeaders)
{
    // The one-letter names stand for From, To, Call-ID, Via and Content-Length, in either case.
    // CALL-ID-X only begins like a known name and must end up with the other headers.
    parsed p("REGISTER sip:h SIP/2.0\r\n"
             "f: <sip:a@h>;tag=1\r\n"
             "t: <sip:a@h>\r\n"
             "I: abc@h\r\n"
             "CALL-ID-X: kept\r\n"
             "v: SIP/2.0/UDP 10.0.0.1\r\n"
             "User-Agent: X\r\n"
             "Subject:\r\n"
             "Route: <sip:p1;lr>,\r\n"
             "  <sip:p2;lr>\r\n"
             "l: 0\r\n"
             "\r\n");
    ASSERT_EQ(0, p.rc);
    ASSERT_NE(nullptr, p.m->from);
    ASSERT_NE(nullptr, p.m->to);
    ASSERT_NE(nullptr, p.m->call_id);
    EXPECT_STREQ("abc", p.m->call_id->number);
    EXPECT_EQ(1, ksip_list_size(p.m->vias));
    EXPECT_EQ(2, ksip_list_size(p.m->routes));      /* folded onto one line, then split */
    EXPECT_STREQ("0", p.m->content_length->value);
    EXPECT_EQ("call-id-x=kept", other(p.m, 0));
    EXPECT_EQ("user-agent=X", other(p.m, 1));
    EXPECT_EQ("Subject=(null)", other(p.m, 2));     /* no value: the name as written */
}

TEST(MessageParse, HeaderNameTable)
{
    // The position in this list is the number the lookup must return, so the order has to match
    // the parser's own table. A name added there must be added here at the same place, as the loop
    // runs to the table size and not to the length of this array.
    static const char *const names[] = {
        "accept", "accept-encoding", "accept-language", "alert-info", "allow", "authorization",
        "c", "call-id", "call-info", "contact", "content-encoding", "content-length",
        "content-type", "cseq", "e", "error-info", "f", "from", "i", "l", "m", "mime-version",
        "proxy-authenticate", "proxy-authorization", "record-route", "route", "t", "to", "v",
        "via", "www-authenticate",
    };
    for (int i = 0; i < KSIP_HEADER_TABLE_SIZE; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(i, __ksip_message_is_known_header(names[i]));
        std::string upper = names[i];
        for (char &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(i, __ksip_message_is_known_header(upper.c_str()));
    }
    // Neither the beginning of a known name nor a known name with a letter added is a match.
    EXPECT_EQ(-1, __ksip_message_is_known_header("call"));
    EXPECT_EQ(-1, __ksip_message_is_known_header("vias"));
    EXPECT_EQ(-1, __ksip_message_is_known_header(""));
    EXPECT_EQ(0, parser_init());
}

TEST(MessageParse, PlainBody)
{
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n";
    const std::string n = std::to_string(sdp.size());
    // The length is 30, the size of the SDP text alone, so the "junk" behind it must not become
    // part of the body.
    parsed counted(with("Content-Type: application/sdp\r\nContent-Length: " + n + "\r\n", sdp + "junk"));
    ASSERT_EQ(0, counted.rc);
    EXPECT_EQ(sdp, body_text(counted.m, 0));

    // With no length given, the body runs to the end of the text, and the parser fills in the
    // Content-Length itself, here "30".
    parsed uncounted(with("Content-Type: application/sdp\r\n", sdp));
    ASSERT_EQ(0, uncounted.rc);
    EXPECT_EQ(sdp, body_text(uncounted.m, 0));
    EXPECT_EQ(n, str(uncounted.m->content_length->value));

    parsed none(with(""));
    ASSERT_EQ(0, none.rc);
    // A message without a body also gets a length, "0".
    EXPECT_STREQ("0", none.m->content_length->value);
    EXPECT_EQ(0, ksip_list_size(none.m->bodies));

    /* Without a Content-Type the body is not read. */
    parsed untyped(with("Content-Length: " + n + "\r\n", sdp));
    ASSERT_EQ(0, untyped.rc);
    EXPECT_EQ(0, ksip_list_size(untyped.m->bodies));

    /* The counted form takes an untyped length only for SDP, and keeps NUL bytes. */
    parsed text2(with("Content-Type: text/plain\r\n", "hello"), true);
    EXPECT_EQ(-1, text2.rc);
    // The size 3 is needed because a string built from the literal alone would end at the NUL.
    const std::string bin("a\0b", 3);
    parsed bin2(with("Content-Type: application/x\r\nContent-Length: 3\r\n", bin), true);
    ASSERT_EQ(0, bin2.rc);
    ksip_body *b;
    ASSERT_EQ(0, ksip_message_get_body(bin2.m, 0, &b));
    EXPECT_EQ(bin, std::string(b->body, ksip_body_get_length(b)));
}

/* A length that claims more than arrived, or a negative one, fails the parse instead of
 * handing the message on without its body. */
TEST(MessageParse, ContentLengthBeyondTheTextFails)
{
    // Five bytes long, so a length of 5 just fits and 6 already claims one byte too many.
    const std::string sdp = "v=0\r\n";
    static const struct { const char *length; int rc; } cases[] = {
        { "5", 0 }, { "6", -1 }, { "-1", -1 }, { "2147483647", -1 }, { "99999999999", -1 },
    };
    for (const auto &c : cases) {
        for (bool counted : { false, true }) {
            SCOPED_TRACE(std::string(c.length) + (counted ? " counted" : " text"));
            parsed p(with(std::string("Content-Type: application/sdp\r\nContent-Length: ") + c.length
                          + "\r\n", sdp), counted);
            EXPECT_EQ(c.rc, p.rc);
        }
    }
    /* Also when nothing at all follows the empty line. */
    parsed empty(with("Content-Type: application/sdp\r\nContent-Length: 150\r\n"));
    EXPECT_EQ(-1, empty.rc);
}

static const char MULTIPART_HEAD[] = "Content-Type: multipart/mixed;boundary=%s\r\n";

static std::string multipart(const std::string &boundary, const std::string &body)
{
    // A longer header line would be cut off by snprintf without notice, so test boundaries have to
    // stay short.
    char ct[200];
    snprintf(ct, sizeof(ct), MULTIPART_HEAD, boundary.c_str());
    return with(ct, body);
}

TEST(MessageParse, MultipartBodies)
{
    // Text before the first boundary is dropped. The line end before the next boundary stays with
    // the part, so the first body is "v=0" with its CRLF.
    parsed p(multipart("b", "preamble\r\n"
                            "--b\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n"
                            "--b\r\nContent-Type: text/plain\r\nContent-ID: <x@h>\r\n\r\nhi\r\n"
                            "--b--\r\n"));
    ASSERT_EQ(0, p.rc);
    ASSERT_EQ(2, ksip_list_size(p.m->bodies));
    EXPECT_EQ("v=0\r\n", body_text(p.m, 0));
    EXPECT_EQ("hi\r\n", body_text(p.m, 1));
    ksip_body *b;
    ASSERT_EQ(1, ksip_message_get_body(p.m, 1, &b));
    EXPECT_STREQ("text", b->content_type->type);
    // Only Content-ID is counted, since the part's Content-Type is kept in a field of its own.
    EXPECT_EQ(1, ksip_list_size(b->headers));

    /* LF-only line ends, and a quoted boundary. */
    parsed lf(multipart("\"q b\"", "--q b\nContent-Type: text/plain\n\nhi\n--q b--\n"));
    ASSERT_EQ(0, lf.rc);
    ASSERT_EQ(1, ksip_list_size(lf.m->bodies));
    EXPECT_EQ("hi\n", body_text(lf.m, 0));
    ASSERT_EQ(0, ksip_message_get_body(lf.m, 0, &b));
    EXPECT_STREQ("plain", b->content_type->subtype);   /* not "plai" */
}

/* A broken multipart body is reported; the message is used without the parts that failed,
 * and nothing is read outside the text. */
TEST(MessageParse, BrokenMultipartKeepsTheMessage)
{
    static const struct { const char *body; int parts; } cases[] = {
        { "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n", 0 },               /* no closing */
        { "--b", 0 },                                                       /* text ends */
        { "--b--", 0 },
        { "--b\r\n--b--\r\n", 0 },                                          /* no part headers */
        { "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b", 1 },            /* "--" missing */
        { "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b-", 1 },
        { "--b\r\nContent-Type:\r\n\r\nhi\r\n--b--\r\n", 0 },                /* empty value */
        { "--bxx", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // The two forms differ on the same input: the text form returns 0 and keeps the parts
        // completed before the fault, while the counted form returns -1. In the "--b" case with
        // one part, the second delimiter has already ended that part, so it stays.
        parsed p(multipart("b", c.body));
        EXPECT_EQ(0, p.rc);
        EXPECT_EQ(c.parts, ksip_list_size(p.m->bodies));
        parsed p2(multipart("b", c.body), true);
        EXPECT_EQ(-1, p2.rc);
    }
    parsed no_boundary(with("Content-Type: multipart/mixed\r\n", "--b\r\n"));
    EXPECT_EQ(0, no_boundary.rc);
    EXPECT_EQ(0, ksip_list_size(no_boundary.m->bodies));
}

TEST(MessageParse, ParseDoesNotChangeItsInput)
{
    // The folded Route is the interesting input, because the parser has to join its two lines and
    // must not do so in the caller's buffer.
    const std::string text = with("Route: <sip:p1;lr>,\r\n <sip:p2;lr>\r\n");
    std::string copy = text;
    parsed p(copy);
    ASSERT_EQ(0, p.rc);
    EXPECT_EQ(text, copy);
}

TEST(MessageParse, FixLastVia)
{
    parsed p("INVITE sip:h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK1;rport\r\n\r\n");
    ASSERT_EQ(0, p.rc);
    ASSERT_EQ(0, ksip_message_fix_last_via_header(p.m, "192.0.2.7", 5070));
    ksip_via *via;
    ASSERT_EQ(0, ksip_message_get_via(p.m, 0, &via));
    EXPECT_EQ("branch=z9hG4bK1|rport=5070|received=192.0.2.7", pairs(via->via_params));

    /* Same host, rport with a value: nothing changes; a response is left alone. */
    parsed same("OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.7;rport=1\r\n\r\n");
    ASSERT_EQ(0, same.rc);
    ASSERT_EQ(0, ksip_message_fix_last_via_header(same.m, "192.0.2.7", 5070));
    ASSERT_EQ(0, ksip_message_get_via(same.m, 0, &via));
    EXPECT_EQ("rport=1", pairs(via->via_params));
    parsed resp("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h\r\n\r\n");
    EXPECT_EQ(0, ksip_message_fix_last_via_header(resp.m, "192.0.2.7", 5070));
    parsed novia("OPTIONS sip:h SIP/2.0\r\nTo: <sip:h>\r\n\r\n");
    // A request with no Via has nothing to fix and is an error, as is a null message.
    EXPECT_EQ(-1, ksip_message_fix_last_via_header(novia.m, "192.0.2.7", 5070));
    EXPECT_EQ(-1, ksip_message_fix_last_via_header(nullptr, "192.0.2.7", 5070));
}

TEST(MessageParse, ReasonPhrases)
{
    EXPECT_STREQ("Request Cancelled", ksip_message_get_reason(487));
    EXPECT_STREQ("Trying", ksip_message_get_reason(100));
    EXPECT_STREQ("Not Acceptable", ksip_message_get_reason(606));
    // Codes with no phrase give null, whether they lie inside the range of valid codes, like 499,
    // or outside it.
    EXPECT_EQ(nullptr, ksip_message_get_reason(499));
    EXPECT_EQ(nullptr, ksip_message_get_reason(0));
    EXPECT_EQ(nullptr, ksip_message_get_reason(700));
}

TEST(MessageParse, LineHelpers)
{
    const char *next;
    EXPECT_EQ(0, __ksip_find_next_crlf("a: b\r\nc", &next));
    EXPECT_STREQ("c", next);
    EXPECT_EQ(0, __ksip_find_next_crlf("a: b\nc", &next));
    EXPECT_STREQ("c", next);
    // A blank after the line end marks a folded line, so this break does not end the header; as no
    // other follows, the search fails and clears the result.
    EXPECT_EQ(-1, __ksip_find_next_crlf("a: b\r\n c", &next));
    EXPECT_EQ(nullptr, next);
    EXPECT_EQ(-1, __ksip_find_next_crlf("a: b", &next));
    EXPECT_EQ(0, __ksip_find_next_crlfcrlf("a: b\r\nc: d\r\n\r\nbody", &next));
    EXPECT_STREQ("body", next);
    // One line end closes the last header but is not yet the empty line.
    EXPECT_EQ(-1, __ksip_find_next_crlfcrlf("a: b\r\nc: d\r\n", &next));
    EXPECT_EQ(0, __ksip_find_next_occurence("--b", "x--b", &next));
    // The result points at the start of the match, whereas the line end helpers point behind what
    // they found.
    EXPECT_STREQ("--b", next);
    EXPECT_EQ(-1, __ksip_find_next_occurence("--c", "x--b", &next));
    EXPECT_EQ(nullptr, next);
}

/* Out of memory at any step of parsing, nothing escapes the parser (a string's bad_alloc is
 * its failure) and the message it leaves frees cleanly; the sanitizer build checks that
 * nothing leaks.  With memory enough it reads the message whole. */
TEST(MessageParse, AllocationFailuresLeaveAMessageThatFrees)
{
    // Combines headers with their own fields, a split list, an unknown header and a multipart
    // body, so that many allocation sites are reached. The body is exactly 60 bytes (6 + 26 + 11 +
    // 2 + 7 + 8), so Content-Length has to follow any edit: too large fails the parse, too small
    // cuts off the closing boundary.
    static const char text[] =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1;received=10.0.0.7\r\n"
        "From: <sip:alice@10.0.0.1>;tag=f1\r\nTo: \"Bob\" <sip:bob@10.0.0.2>;tag=t2\r\n"
        "Call-ID: c1@10.0.0.1\r\nCSeq: 1 INVITE\r\nRecord-Route: <sip:p1;lr>,<sip:p2;lr>\r\n"
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nX-Extra: one\r\n"
        "Content-Type: multipart/mixed;boundary=b1\r\nContent-Length: 60\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\nX-Part: 1\r\n\r\nhello\r\n--b1--\r\n";
    for (void (*arm)(int) : { alloc_fault_throw_new, alloc_fault_fail_malloc }) {
        // Makes the first allocation fail, then the second, and so on. The loop has no bound of
        // its own: it ends when n exceeds the number of allocations the parse makes, so that the
        // armed failure no longer fires.
        for (int n = 1;; n++) {
            SCOPED_TRACE(n);
            ksip_message *m;
            // Done before arming, so that the count starts with the parse and not with the
            // message's own setup.
            ASSERT_EQ(0, ksip_message_init(&m));
            arm(n);
            int rc = ksip_message_parse(m, text);
            int failed = alloc_fault_fired();
            // Disarmed before the checks and the free, so that a failure still pending cannot hit
            // them.
            alloc_fault_disarm();
            if (!failed) {
                EXPECT_EQ(0, rc);
                EXPECT_EQ(2, ksip_list_size(m->record_routes));
                ksip_message_free(m);
                break;
            }
            // The return code is left unchecked after a failure; what matters is that the partly
            // filled message can be freed.
            ksip_message_free(m);
        }
    }
}
