/*
 * Stores headers in a message as name and value pairs, then reads them back by position or by
 * name. The setters trim and place the pairs, the getters hand out headers the message still owns,
 * and clones have to be freed on their own.
 */
#include <gtest/gtest.h>

#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

TEST(KsipHeader, SetAndPrint)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    // A null name is refused and leaves the message marked as new, while the empty name further
    // down is accepted.
    EXPECT_EQ(-1, ksip_message_set_header(m, nullptr, "x"));
    EXPECT_EQ(KSIP_MESSAGE_NEW, m->message_property);
    ASSERT_EQ(0, ksip_message_set_header(m, "User-Agent", nullptr));
    ASSERT_EQ(0, ksip_message_set_header(m, "  Expires \t", " 3600\r\n"));
    ASSERT_EQ(0, ksip_message_set_topheader(m, "Max-Forwards", "70"));
    ASSERT_EQ(0, ksip_message_set_header(m, "", "empty name"));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, m->message_property);

    // Max-Forwards was set third but comes first, because the topheader call inserts at the front.
    // A null value prints as nothing after the colon and space.
    static const char *const printed[] = { "Max-Forwards: 70", "User-Agent: ", "Expires: 3600",
                                           ": empty name" };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ksip_header *h;
        ASSERT_EQ(0, ksip_message_get_header(m, i, &h));   /* 0, not the position */
        char *s;
        ASSERT_EQ(0, ksip_header_to_str(h, &s));
        EXPECT_EQ(printed[i], take(s));
        ksip_header *copy;
        ASSERT_EQ(0, ksip_header_clone(h, &copy));
        ASSERT_EQ(0, ksip_header_to_str(copy, &s));
        EXPECT_EQ(printed[i], take(s));
        ksip_header_free(copy);
    }
    ksip_header *h;
    EXPECT_EQ(-1, ksip_message_get_header(m, 4, &h));
    EXPECT_EQ(nullptr, h);

    ksip_header *bare;
    ASSERT_EQ(0, ksip_header_init(&bare));
    char *s;
    // A header that never got a name can be neither printed nor cloned.
    EXPECT_EQ(-1, ksip_header_to_str(bare, &s));
    EXPECT_EQ(-1, ksip_header_clone(bare, &h));
    EXPECT_EQ(nullptr, ksip_header_get_name(nullptr));
    ksip_header_free(bare);
    ksip_message_free(m);
}

TEST(KsipHeader, LookupByName)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    ksip_message_set_header(m, "Expires", "60");
    ksip_message_set_header(m, "Event", "message-summary");
    ksip_message_set_header(m, "EXPIRES", "120");
    ksip_message_set_header(m, "Expiresx", "1");
    ksip_header *h;
    EXPECT_EQ(0, ksip_message_header_get_byname(m, "expires", 0, &h));
    EXPECT_STREQ("60", h->hvalue);
    // The search starts at the given position and returns where it matched: from 1 it passes Event
    // and finds EXPIRES at 2, whatever the case.
    EXPECT_EQ(2, ksip_message_header_get_byname(m, "expires", 1, &h));
    EXPECT_STREQ("120", h->hvalue);
    EXPECT_EQ(-1, ksip_message_header_get_byname(m, "expires", 3, &h));   /* whole names only */
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(-1, ksip_message_header_get_byname(m, "expires", 4, &h));   /* at the size */
    EXPECT_EQ(-1, ksip_message_header_get_byname(m, "refer-to", 0, &h));
    ksip_message_free(m);
}
