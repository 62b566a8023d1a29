/*
 * Checks a header value that is stored as plain text without looking at its meaning. The same
 * record type serves Content-Length, MIME-Version, Allow and Content-Encoding, of which the first
 * two are held once per message and the others in lists.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

TEST(KsipContentLength, KeptAsText)
{
    // No number check takes place: "abc" and "1.0" are accepted, and the leading blank of " 129"
    // is still there when printed.
    for (const char *text : { "0", " 129", "abc", "INVITE", "1.0" }) {
        SCOPED_TRACE(text);
        ksip_content_length *cl;
        ASSERT_EQ(0, ksip_content_length_init(&cl));
        ASSERT_EQ(0, ksip_content_length_parse(cl, text));
        char *s;
        ASSERT_EQ(0, ksip_content_length_to_str(cl, &s));
        EXPECT_EQ(text, take(s));
        ksip_content_length *copy;
        ASSERT_EQ(0, ksip_content_length_clone(cl, &copy));
        EXPECT_STREQ(text, copy->value);
        ksip_content_length_free(copy);
        ksip_content_length_free(cl);
    }
    ksip_content_length *cl;
    ASSERT_EQ(0, ksip_content_length_init(&cl));
    EXPECT_EQ(-1, ksip_content_length_parse(cl, ""));
    // A non-null start value is needed here, as otherwise the null expected below could be left
    // over and not written by the call. The pointer is not to be read or freed.
    char *s = reinterpret_cast<char *>(1);
    EXPECT_EQ(0, ksip_content_length_to_str(cl, &s));   /* no value: none and 0 */
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(-1, ksip_content_length_to_str(nullptr, &s));
    ksip_content_length_free(cl);
}

TEST(KsipContentLength, MessageFields)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    ASSERT_EQ(0, ksip_message_set_content_length(m, "42"));
    // The field can be set once: the second value is refused and "42" stays.
    EXPECT_EQ(-1, ksip_message_set_content_length(m, "43"));
    EXPECT_STREQ("42", ksip_message_get_content_length(m)->value);

    ASSERT_EQ(0, ksip_message_set_mime_version(m, "1.0"));
    EXPECT_EQ(-1, ksip_message_set_mime_version(m, "2.0"));
    EXPECT_STREQ("1.0", ksip_message_get_mime_version(m)->value);

    // The empty text adds no entry, which the positions below depend on: INVITE is 0, " ACK" is 1,
    // "BYE " is 2, and 3 is past the end.
    EXPECT_EQ(0, ksip_message_set_allow(m, ""));
    for (const char *method : { "INVITE", " ACK", "BYE " })
        ASSERT_EQ(0, ksip_message_set_allow(m, method));
    ksip_content_length *a;
    EXPECT_EQ(1, ksip_message_get_allow(m, 1, &a));
    EXPECT_STREQ(" ACK", a->value);   /* unchanged, blanks included */
    EXPECT_EQ(-1, ksip_message_get_allow(m, 3, &a));
    ASSERT_EQ(0, ksip_message_set_content_encoding(m, "gzip"));
    EXPECT_EQ(0, ksip_message_get_content_encoding(m, 0, &a));
    EXPECT_STREQ("gzip", a->value);
    ksip_message_free(m);
}
