/*
 * Checks message bodies from two sides: through the message's body setters and getter, and on
 * single ksip_body records that are parsed, cloned and printed directly. A body comes either as
 * plain text, as bytes with a count, or as a MIME part whose header lines are split off before the
 * text. The printed form is the common yardstick, since it shows content type, headers and text in
 * one string. Records a test creates are freed by it, while bodies fetched from a message go with
 * ksip_message_free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

// Turns a failed print into the text "(failed)", so that success and failure can both be checked
// with one string comparison.
static std::string text_of(const ksip_body *b)
{
    char *s;
    if (ksip_body_to_str(b, &s) < 0)
        return "(failed)";
    return take(s);
}

TEST(Body, TextAndCountedBodies)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    const char sdp[] = "v=0\r\ns=-\r\n";
    ASSERT_EQ(0, ksip_message_set_body(m, sdp));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, m->message_property);
    ksip_body *b;
    ASSERT_EQ(0, ksip_message_get_body(m, 0, &b));
    EXPECT_EQ(sdp, text_of(b));               /* no header lines, no empty line */

    // The NUL at index 2 is the point of this data: a length taken with strlen would be 2, not 4.
    // The cast on 0xA0 is needed because the value does not fit a signed char and braces forbid
    // narrowing.
    const char event[] = { 0x05, 0x0A, 0x00, (char)0xA0 };
    ASSERT_EQ(0, ksip_message_set_body2(m, event, 4));
    // On success the getter returns the position asked for, so the second body gives 1 and not 0.
    ASSERT_EQ(1, ksip_message_get_body(m, 1, &b));
    EXPECT_EQ(4u, ksip_body_get_length(b));
    EXPECT_EQ(0, memcmp(b->body, event, 4));
    // One more byte than the count is readable and holds a terminator, so b->body[4] is within the
    // buffer.
    EXPECT_EQ('\0', b->body[4]);

    /* A copy of a counted body keeps the bytes after its NUL. */
    ksip_body *copy;
    ASSERT_EQ(0, ksip_body_clone(b, &copy));
    EXPECT_EQ(4u, ksip_body_get_length(copy));
    EXPECT_EQ(0, memcmp(copy->body, event, 4));
    ksip_body_free(copy);

    // Positions 0 and 1 are taken, so 2 is past the end; the out pointer is cleared and does not
    // keep the body fetched before.
    EXPECT_EQ(-1, ksip_message_get_body(m, 2, &b));
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(-1, ksip_message_set_body(m, nullptr));
    EXPECT_EQ(2, ksip_list_size(m->bodies));
    ksip_message_free(m);
}

TEST(Body, MimePart)
{
    for (const char *eol : { "\r\n", "\n" }) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        // The line ending varies in the header lines and the empty line, while the text keeps its
        // CR LF in both rounds and must come through unchanged.
        std::string part = std::string("Content-Type: application/sdp") + eol + "Content-ID: <a@h>" + eol
                           + eol + "v=0\r\n";
        ksip_body *b;
        ASSERT_EQ(0, ksip_body_init(&b));
        ASSERT_EQ(0, ksip_body_parse_mime(b, part.c_str()));
        ASSERT_NE(nullptr, b->content_type);
        EXPECT_STREQ("application", b->content_type->type);
        EXPECT_STREQ("sdp", b->content_type->subtype);
        // Content-Type lands in its own field and is not repeated in the header list, which leaves
        // Content-ID as the single entry.
        ASSERT_EQ(1, ksip_list_size(b->headers));
        auto *h = static_cast<ksip_header *>(ksip_list_get(b->headers, 0));
        EXPECT_STREQ("Content-ID", h->hname);
        EXPECT_STREQ("<a@h>", h->hvalue);
        EXPECT_STREQ("v=0\r\n", b->body);
        // The printed form does not depend on the input's line endings: it has CR LF throughout,
        // and content-type comes first with its name in lower case.
        const std::string form = "content-type: application/sdp\r\nContent-ID: <a@h>\r\n\r\nv=0\r\n";
        EXPECT_EQ(form, text_of(b));

        ksip_body *copy;
        ASSERT_EQ(0, ksip_body_clone(b, &copy));
        EXPECT_EQ(form, text_of(copy));
        ksip_body_free(copy);
        ksip_body_free(b);
    }
}

TEST(Body, BadMimeParts)
{
    static const char *const parts[] = {
        "Content-ID:\r\n\r\nx",                         /* header without value */
        "Content-ID: <a@h>\r\nx",                       /* no empty line after the headers */
        "Content-ID <a@h>\r\n\r\nx",                    /* no colon */
        ": v\r\n\r\nx",                                 /* no name */
        "\r\nx",                                        /* no headers at all */
        "",
        "Content-Type: nonsense\r\n\r\nx",              /* the type does not parse */
    };
    for (const char *p : parts) {
        SCOPED_TRACE(p);
        ksip_message *m;
        ASSERT_EQ(0, ksip_message_init(&m));
        // A part that fails must leave no trace: the list stays empty and the message still counts
        // as new.
        EXPECT_EQ(-1, ksip_message_set_body_mime(m, p));
        EXPECT_EQ(0, ksip_list_size(m->bodies));
        EXPECT_EQ(KSIP_MESSAGE_NEW, m->message_property);
        ksip_message_free(m);
    }
}

TEST(Body, SettersAndRefusals)
{
    ksip_body *b;
    ASSERT_EQ(0, ksip_body_init(&b));
    EXPECT_EQ(-1, ksip_body_set_header(b, "X", nullptr));
    // Without a slash there is no subtype, so the text is refused and the field stays null.
    EXPECT_EQ(-1, ksip_body_set_contenttype(b, "text"));
    EXPECT_EQ(nullptr, b->content_type);
    EXPECT_EQ(0, ksip_body_set_contenttype(b, "text/plain"));
    EXPECT_EQ(0, ksip_body_set_contenttype(b, "text/html"));    /* replaces, no leak */
    EXPECT_STREQ("html", b->content_type->subtype);
    EXPECT_EQ("(failed)", text_of(b));                           /* no text yet */
    EXPECT_EQ(0, ksip_body_parse(b, "<p>"));
    EXPECT_EQ("content-type: text/html\r\n\r\n<p>", text_of(b));
    ksip_body_free(b);
    ksip_body_free(nullptr);
    // b still holds the old address of the freed record, so the null below proves that a failing
    // clone writes its out parameter.
    EXPECT_EQ(-1, ksip_body_clone(nullptr, &b));
    EXPECT_EQ(nullptr, b);
}
