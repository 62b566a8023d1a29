/*
 * Checks header entries made of one element followed by ';' parameters, in two kinds. Call-info
 * entries need a URI in angle brackets, while accept-encoding entries take a plain token. Both are
 * parsed, printed, and cloned, and texts that break the rules must fail. The last test puts such
 * entries into a message, where alert and error info use the call-info type and accept-language
 * uses the accept-encoding type, with a separate list behind each getter.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_accept_encoding.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

TEST(KsipCallInfo, Entries)
{
    // The params column is the parsed list joined with '|', where an item without a value shows as
    // its bare name. In the first row the ';' before user=phone is inside the brackets and stays
    // in the element, so purpose=info is the one parameter. In the last row the text around the
    // brackets is kept, and just the blanks at its ends go.
    static const struct { const char *text, *element, *params, *printed; } cases[] = {
        { "<sip:10.0.0.1;user=phone>;purpose=info", "<sip:10.0.0.1;user=phone>", "purpose=info",
          "<sip:10.0.0.1;user=phone>;purpose=info" },
        { "<http://10.0.0.1/ring.wav>", "<http://10.0.0.1/ring.wav>", "",
          "<http://10.0.0.1/ring.wav>" },
        { " x <urn:a> y ;purpose=icon;z", "x <urn:a> y", "purpose=icon|z",
          "x <urn:a> y;purpose=icon;z" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ksip_call_info *ci;
        ASSERT_EQ(0, ksip_call_info_init(&ci));
        ASSERT_EQ(0, ksip_call_info_parse(ci, c.text));
        EXPECT_STREQ(c.element, ksip_call_info_get_uri(ci));
        EXPECT_EQ(c.params, pairs(ci->gen_params));
        char *s;
        ASSERT_EQ(0, ksip_call_info_to_str(ci, &s));
        EXPECT_EQ(c.printed, take(s));
        ksip_call_info *copy;
        // The copy is printed, not merely compared by element, so a parameter lost in cloning
        // would show.
        ASSERT_EQ(0, ksip_call_info_clone(ci, &copy));
        ASSERT_EQ(0, ksip_call_info_to_str(copy, &s));
        EXPECT_EQ(c.printed, take(s));
        ksip_call_info_free(copy);
        ksip_call_info_free(ci);
    }
    // These fail for lack of brackets, for a missing '>' and for an empty parameter between two
    // semicolons.
    for (const char *bad : { "sip:10.0.0.1;purpose=info", "<sip:10.0.0.1", "<sip:a>;;x" }) {
        SCOPED_TRACE(bad);
        ksip_call_info *ci;
        ASSERT_EQ(0, ksip_call_info_init(&ci));
        EXPECT_EQ(-1, ksip_call_info_parse(ci, bad));
        // A failed parse leaves the record with the caller, who still has to free it.
        ksip_call_info_free(ci);
    }
}

TEST(KsipAcceptEncoding, Entries)
{
    // Blanks round the element are dropped: " en-gb ; q=0.5" is stored as "en-gb" and printed as
    // "en-gb;q=0.5".
    static const struct { const char *text, *element, *params, *printed; } cases[] = {
        { "da;q=0.8", "da", "q=0.8", "da;q=0.8" },
        { "gzip", "gzip", "", "gzip" },
        { " en-gb ; q=0.5", "en-gb", "q=0.5", "en-gb;q=0.5" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ksip_accept_encoding *ae;
        ASSERT_EQ(0, ksip_accept_encoding_init(&ae));
        ASSERT_EQ(0, ksip_accept_encoding_parse(ae, c.text));
        EXPECT_STREQ(c.element, ksip_accept_encoding_get_element(ae));
        EXPECT_EQ(c.params, pairs(ae->gen_params));
        char *s;
        ASSERT_EQ(0, ksip_accept_encoding_to_str(ae, &s));
        EXPECT_EQ(c.printed, take(s));
        ksip_accept_encoding *copy;
        ASSERT_EQ(0, ksip_accept_encoding_clone(ae, &copy));
        EXPECT_STREQ(c.element, copy->element);
        ksip_accept_encoding_free(copy);
        ksip_accept_encoding_free(ae);
    }
    // The element may not be empty or blank, and a '=' directly followed by ';' spoils the whole
    // entry, even with a good element in front.
    for (const char *bad : { ";q=1", "  ;q=1", "da;q=;x" }) {
        SCOPED_TRACE(bad);
        ksip_accept_encoding *ae;
        ASSERT_EQ(0, ksip_accept_encoding_init(&ae));
        EXPECT_EQ(-1, ksip_accept_encoding_parse(ae, bad));
        ksip_accept_encoding_free(ae);
    }
}

TEST(KsipCallInfo, MessageLists)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    ASSERT_EQ(0, ksip_message_set_call_info(m, "<http://x/a.png>;purpose=icon"));
    ASSERT_EQ(0, ksip_message_set_alert_info(m, "<http://x/r.wav>"));
    ASSERT_EQ(0, ksip_message_set_error_info(m, "<sip:busy@x>"));
    // The refused entry must not reach the list: position 1 of the alert info is checked below and
    // has to be past the end.
    EXPECT_EQ(-1, ksip_message_set_alert_info(m, "no brackets"));
    // Empty text is no error for a list header.
    EXPECT_EQ(0, ksip_message_set_error_info(m, ""));
    ASSERT_EQ(0, ksip_message_set_accept_encoding(m, "gzip"));
    ASSERT_EQ(0, ksip_message_set_accept_language(m, "en"));
    ASSERT_EQ(0, ksip_message_set_accept_language(m, "de;q=0.5"));
    ksip_call_info *ci;
    EXPECT_EQ(0, ksip_message_get_call_info(m, 0, &ci));
    // ci is reused for a different header, which works because the three info headers share one
    // record type.
    EXPECT_EQ(0, ksip_message_get_alert_info(m, 0, &ci));
    EXPECT_STREQ("<http://x/r.wav>", ci->element);
    EXPECT_EQ(-1, ksip_message_get_alert_info(m, 1, &ci));
    EXPECT_EQ(0, ksip_message_get_error_info(m, 0, &ci));
    ksip_accept_encoding *ae;
    EXPECT_EQ(0, ksip_message_get_accept_encoding(m, 0, &ae));
    // The result is the position, so 1 stands for success here. The second language set is found
    // second, which shows that entries are appended.
    EXPECT_EQ(1, ksip_message_get_accept_language(m, 1, &ae));
    EXPECT_STREQ("de", ae->element);
    ksip_message_free(m);
}
