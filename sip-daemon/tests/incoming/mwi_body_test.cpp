/*
 * The reading of message-summary bodies: which lines count, where the count and the flag
 * come from, and the bodies that are refused.
 */
#include <gtest/gtest.h>

#include "incoming/nist_notify.h"

namespace {

TEST(MwiScanBody, Cases)
{
    static const struct { const char *text; int rc, count, waiting; } cases[] = {
        { "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 0, 2, 1 },
        { "Messages-Waiting: no\r\n", 0, -1, 0 },
        { "Messages-Waiting:yes\n", 0, -1, 1 },                     /* bare LF, no blank */
        { "messages-waiting: YES\r\n", 0, -1, 1 },                  /* any case */
        { "Messages-Waiting: yesterday\r\n", 0, -1, 1 },            /* three letters count */
        { "Messages-Waiting: ye\r\n", 0, -1, 0 },
        { " \r\n\tVoicemail:   12/20\r\n", 0, 12, -1 },              /* leading blanks skipped */
        { "Voice-Message: 3/4\r\nMessages-Waiting: yes\r\n", 0, 3, -1 },   /* count ends it */
        { "Message-Account: sip:1001@h\r\nVoice-Message: 0/8\r\n", 0, 0, -1 },
        { "Voice-Message: -3/8\r\n", 0, 0, -1 },                    /* no negative count */
        { "Voice-Message: 99999999999/1\r\n", 0, 2147483647, -1 },
        { "Messages-Waiting: yes", 0, -1, -1 },                     /* last line without LF */
        { "", 0, -1, -1 },
        { "Voice-Message 2/8\r\n", -1, -1, -1 },                    /* no ':' */
        { "Voice-Message: 2\r\n/8\r\n", -1, -1, -1 },               /* '/' only on a later line */
        { "Messages-Waiting yes\r\n", -1, -1, -1 },
        { "Messages-Waiting: yes\r\nVoice-Message: 2\r\n", -1, -1, 1 },    /* what was read stays */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        mwi_summary sum{};
        EXPECT_EQ(c.rc, mwi_scan_body(c.text, &sum));
        EXPECT_EQ(c.count, sum.count);
        EXPECT_EQ(c.waiting, sum.waiting);
    }
    mwi_summary sum{};
    EXPECT_EQ(-1, mwi_scan_body(nullptr, &sum));
}

}  // namespace
