/*
 * The dialling codes' list fetch against the installed pages: each last-number list is read
 * from the records of the database stand-in, its first line being the number.
 */
#include "content_fixture.h"

#include "httpc/httpc.h"
#include "phone/dial/dial.h"

PROCESS_TESTS(LastNumbers);

namespace {

class LastNumbers : public ContentTest {};

TEST_F(LastNumbers, EachListGivesItsNewestNumber)
{
    start_webadmin();
    struct list_case {
        const char *url, *number;
    };
    /* no records yet: every list is an empty line, so no number is fetched */
    for (const char *url : { DIAL_LIST_OUT, DIAL_LIST_REC, DIAL_LIST_MISS }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(-1, httpc_get_num(url));
        EXPECT_STREQ("", http_num);
    }

    const call_record calls[] = {
        { "1001", "Ann", "1700000000", "60", "O" },
        { "2002", "Bob", "1700000100", "30", "I" },
        { "3003", "Cy", "0", "0", "I" },
        { "4004", "Dee", "1700000200", "5", "O" },
        { "5005", "Eve", "0", "0", "I" },           /* the newest of all: a missed call */
    };
    for (const call_record &c : calls)
        ASSERT_EQ(0, content_add_call(c)) << proc_output(&mdbd);
    const list_case lists[] = {
        { DIAL_LIST_OUT, "4004" },                  /* the last dialled */
        { DIAL_LIST_REC, "2002" },                  /* the last answered, not the missed after it */
        { DIAL_LIST_MISS, "5005" },
    };
    for (const list_case &l : lists) {
        SCOPED_TRACE(l.url);
        EXPECT_EQ(0, httpc_get_num(l.url)) << proc_output(&web);
        EXPECT_STREQ(l.number, http_num);
    }
}

}  // namespace
