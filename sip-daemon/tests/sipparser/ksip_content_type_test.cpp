/*
 * Checks that a media type is split at the slash into type and subtype, with parameters after ';',
 * and that it survives printing, parsing again and cloning. A message holds one Content-Type,
 * whose setter drops bad text quietly, and a list of Accept entries of the same record type, whose
 * setter reports it.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

// Gives the caller a record to free, or null after releasing the one that did not parse.
static ksip_content_type *parsed(const char *text)
{
    ksip_content_type *c;
    EXPECT_EQ(0, ksip_content_type_init(&c));
    if (ksip_content_type_parse(c, text) == 0)
        return c;
    ksip_content_type_free(c);
    return nullptr;
}

TEST(KsipContentType, ParsePrint)
{
    // Printing puts a blank in front of the first ';' and none before later ones, as in
    // "multipart/mixed ;boundary=b1;x=2". Blanks round the slash in the input are dropped.
    static const struct { const char *text, *type, *subtype, *params, *printed; } cases[] = {
        { "application/sdp", "application", "sdp", "", "application/sdp" },
        { "text/plain;charset=UTF-8", "text", "plain", "charset=UTF-8", "text/plain ;charset=UTF-8" },
        { " multipart / mixed ; boundary=b1;x=2", "multipart", "mixed", "boundary=b1|x=2",
          "multipart/mixed ;boundary=b1;x=2" },
        { "application/simple-message-summary", "application", "simple-message-summary", "",
          "application/simple-message-summary" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ksip_content_type *t = parsed(c.text);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.type, str(t->type));
        EXPECT_EQ(c.subtype, str(t->subtype));
        EXPECT_EQ(c.params, pairs(t->gen_params));
        char *s;
        ASSERT_EQ(0, ksip_content_type_to_str(t, &s));
        EXPECT_STREQ(c.printed, s);
        // The printed text has to be parsed before free(s) below, since it is the input here.
        ksip_content_type *again = parsed(s);   /* the printed form reads back */
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(c.params, pairs(again->gen_params));
        free(s);
        ksip_content_type *copy;
        ASSERT_EQ(0, ksip_content_type_clone(t, &copy));
        EXPECT_EQ(c.params, pairs(copy->gen_params));
        ksip_content_type_free(copy);
        ksip_content_type_free(again);
        ksip_content_type_free(t);
    }
    // Both sides of the slash must be filled. In "a;x=1/b" the slash comes after the first ';' and
    // so does not separate type from subtype.
    for (const char *bad : { "application", "/sdp", "application/;x=1", "a;x=1/b", "a/b;;x" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(nullptr, parsed(bad));
    }
    /* a parameter without value parses but cannot be printed */
    ksip_content_type *t = parsed("text/plain;flag");
    ASSERT_NE(nullptr, t);
    char *s;
    // Printing fails as a whole and hands back null, not the part that could have been written.
    EXPECT_EQ(-1, ksip_content_type_to_str(t, &s));
    EXPECT_EQ(nullptr, s);
    ksip_content_type_free(t);
}

TEST(KsipContentType, MessageFields)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    EXPECT_EQ(0, ksip_message_set_content_type(m, "garbage"));   /* dropped, not an error */
    EXPECT_EQ(nullptr, ksip_message_get_content_type(m));
    ASSERT_EQ(0, ksip_message_set_content_type(m, "application/sdp"));
    // The check for an existing field comes before the one for empty text, so the result differs
    // from that on a message without a Content-Type.
    EXPECT_EQ(-1, ksip_message_set_content_type(m, ""));          /* present: -1 even empty */
    EXPECT_STREQ("sdp", ksip_message_get_content_type(m)->subtype);

    ASSERT_EQ(0, ksip_message_set_accept(m, "application/sdp"));
    ASSERT_EQ(0, ksip_message_set_accept(m, "text/plain"));
    // Unlike the Content-Type setter, this one returns -1 for text that does not parse. Nothing is
    // appended, so position 2 below is past the end.
    EXPECT_EQ(-1, ksip_message_set_accept(m, "nothing"));
    ksip_content_type *a;
    EXPECT_EQ(1, ksip_message_get_accept(m, 1, &a));
    EXPECT_STREQ("text", a->type);
    EXPECT_EQ(-1, ksip_message_get_accept(m, 2, &a));
    ksip_message_free(m);
}
