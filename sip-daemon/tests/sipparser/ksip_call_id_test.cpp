/*
 * Checks that a Call-ID is split at its first '@' into number and host, printed back, cloned and
 * compared, and that a message holds at most one. Matching is exact and returns 0 for equal, -1
 * otherwise. The tests build their records through one helper that gives null for text that does
 * not parse.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

// The caller owns the record returned. After a failed parse the record is freed here, so a null
// result leaves nothing to release.
static ksip_call_id *parsed(const char *text)
{
    ksip_call_id *c;
    EXPECT_EQ(0, ksip_call_id_init(&c));
    if (ksip_call_id_parse(c, text) == 0)
        return c;
    ksip_call_id_free(c);
    return nullptr;
}

TEST(KsipCallId, ParsePrint)
{
    // A host of "(null)" means that there was no '@', while "" means that nothing followed it;
    // printing keeps the two apart, as "8a7f" and "8a7f@". In "a@b@c" the first '@' splits, so the
    // host is "b@c".
    static const struct { const char *text, *number, *host, *printed; } cases[] = {
        { "8a7f3b21@10.0.0.1", "8a7f3b21", "10.0.0.1", "8a7f3b21@10.0.0.1" },
        { "8a7f3b21", "8a7f3b21", "(null)", "8a7f3b21" },
        { "8a7f@", "8a7f", "", "8a7f@" },
        { "a@b@c", "a", "b@c", "a@b@c" },
        { " n1 @ h1 ", "n1", "h1", "n1@h1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ksip_call_id *id = parsed(c.text);
        ASSERT_NE(nullptr, id);
        EXPECT_EQ(c.number, str(ksip_call_id_get_number(id)));
        EXPECT_EQ(c.host, str(ksip_call_id_get_host(id)));
        char *s;
        ASSERT_EQ(0, ksip_call_id_to_str(id, &s));
        EXPECT_EQ(c.printed, take(s));
        ksip_call_id *copy;
        ASSERT_EQ(0, ksip_call_id_clone(id, &copy));
        EXPECT_EQ(0, ksip_call_id_match(id, copy));
        ksip_call_id_free(copy);
        ksip_call_id_free(id);
    }
    // The number must not be empty, and blanks do not count: "  @h" fails just like "@h".
    for (const char *text : { "@h", "", "  @h" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(nullptr, parsed(text));
    }
}

TEST(KsipCallId, Match)
{
    static const struct { const char *a, *b; int rc; } cases[] = {
        { "n@h", "n@h", 0 }, { "n", "n", 0 },
        { "n@h", "n", -1 },      /* host on one side only */
        { "n@h", "n@H", -1 },    /* exact */
        { "n@h", "N@h", -1 },
        { "n@", "n@", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        ksip_call_id *a = parsed(c.a), *b = parsed(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.rc, ksip_call_id_match(a, b));
        // The swapped call makes sure that a host missing on one side is noticed whichever
        // argument lacks it.
        EXPECT_EQ(c.rc, ksip_call_id_match(b, a));
        ksip_call_id_free(a);
        ksip_call_id_free(b);
    }
    ksip_call_id *empty;
    ASSERT_EQ(0, ksip_call_id_init(&empty));
    // A record without a number matches nothing, not even itself, and it can be neither printed
    // nor cloned.
    EXPECT_EQ(-1, ksip_call_id_match(empty, empty));
    char *s;
    EXPECT_EQ(-1, ksip_call_id_to_str(empty, &s));
    ksip_call_id *copy;
    EXPECT_EQ(-1, ksip_call_id_clone(empty, &copy));
    EXPECT_EQ(nullptr, copy);
    ksip_call_id_free(empty);
}

TEST(KsipCallId, MessageField)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    // Empty text is accepted with 0 but stores nothing, as the null field below shows.
    EXPECT_EQ(0, ksip_message_set_call_id(m, ""));
    EXPECT_EQ(-1, ksip_message_set_call_id(m, "@h"));
    EXPECT_EQ(nullptr, ksip_message_get_call_id(m));
    // The message counts as changed after these two calls although it has no Call-ID.
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, m->message_property);
    ASSERT_EQ(0, ksip_message_set_call_id(m, "abc@h"));
    // A second Call-ID is refused and the first one stays.
    EXPECT_EQ(-1, ksip_message_set_call_id(m, "def@h"));
    EXPECT_STREQ("abc", ksip_message_get_call_id(m)->number);
    ksip_message_free(m);
}
