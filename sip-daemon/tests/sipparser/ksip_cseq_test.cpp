/*
 * Checks that a CSeq is split at its first space into number and method, both kept as text, and
 * that two of them can be matched. Matching wants the same number and the same method, with ACK
 * and INVITE counting as a pair. A message takes one CSeq and refuses a second.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

// Returns a record that the caller frees, or null if the text was refused, in which case the
// record is already released.
static ksip_cseq *parsed(const char *text)
{
    ksip_cseq *c;
    EXPECT_EQ(0, ksip_cseq_init(&c));
    if (ksip_cseq_parse(c, text) == 0)
        return c;
    ksip_cseq_free(c);
    return nullptr;
}

TEST(KsipCseq, ParsePrint)
{
    // The number is not converted: 99999999999 is too large for 32 bits and still prints digit by
    // digit. "101 " parses because the separator is there, while "101" further down fails without
    // it.
    static const struct { const char *text, *number, *method, *printed; } cases[] = {
        { "101 INVITE", "101", "INVITE", "101 INVITE" },
        { "101 ", "101", "", "101 " },            /* an empty method */
        { "2 REGISTER", "2", "REGISTER", "2 REGISTER" },
        { "99999999999 OPTIONS", "99999999999", "OPTIONS", "99999999999 OPTIONS" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ksip_cseq *q = parsed(c.text);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(c.number, str(ksip_cseq_get_number(q)));
        EXPECT_EQ(c.method, str(ksip_cseq_get_method(q)));
        char *s;
        ASSERT_EQ(0, ksip_cseq_to_str(q, &s));
        EXPECT_EQ(c.printed, take(s));
        ksip_cseq *copy;
        ASSERT_EQ(0, ksip_cseq_clone(q, &copy));
        EXPECT_EQ(0, ksip_cseq_match(q, copy));
        ksip_cseq_free(copy);
        ksip_cseq_free(q);
    }
    EXPECT_EQ(nullptr, parsed("101\tINVITE"));   /* a tab is no separator */
    EXPECT_EQ(nullptr, parsed("101"));
    // The leading blank is taken as the separator, which would leave an empty number.
    EXPECT_EQ(nullptr, parsed(" 7 BYE"));         /* a space in the first position */
}

TEST(KsipCseq, Match)
{
    // The ACK and INVITE exception works in both orders but still needs equal numbers, so "102
    // ACK" does not match "101 INVITE". Case counts in it too: "invite" is not paired with ACK.
    static const struct { const char *a, *b; int rc; } cases[] = {
        { "101 ACK", "101 INVITE", 0 }, { "101 INVITE", "101 ACK", 0 },
        { "101 BYE", "101 CANCEL", -1 },
        { "101 invite", "101 ACK", -1 },   /* methods are exact */
        { "102 ACK", "101 INVITE", -1 },
        { "5 BYE", "5 BYE", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        ksip_cseq *a = parsed(c.a), *b = parsed(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.rc, ksip_cseq_match(a, b));
        ksip_cseq_free(a);
        ksip_cseq_free(b);
    }
    ksip_cseq *a = parsed("1 BYE");
    // A missing record is a mismatch, not an error of its own kind.
    EXPECT_EQ(-1, ksip_cseq_match(a, nullptr));
    ksip_cseq_free(a);
}

TEST(KsipCseq, MessageField)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    // A null value is accepted as nothing to set, while the tab in the next call makes it fail;
    // neither leaves a CSeq behind.
    EXPECT_EQ(0, ksip_message_set_cseq(m, nullptr));
    EXPECT_EQ(-1, ksip_message_set_cseq(m, "1\tX"));
    EXPECT_EQ(nullptr, ksip_message_get_cseq(m));
    ASSERT_EQ(0, ksip_message_set_cseq(m, "1 INVITE"));
    // The first CSeq wins, as the number checked below shows.
    EXPECT_EQ(-1, ksip_message_set_cseq(m, "2 INVITE"));
    EXPECT_STREQ("1", ksip_message_get_cseq(m)->number);
    ksip_message_free(m);
}
