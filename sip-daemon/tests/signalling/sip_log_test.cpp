/* Credentials stay out of logged SIP texts; everything else is logged as it stands. */
#include <gtest/gtest.h>

#include <string>

#include "signalling/sip_log.h"

namespace {

// Each row pairs a text with its exact logged form. The header name, its letter case, blanks
// before the colon and the line end stay as sent; only the value is replaced.
const struct {
    const char *name;
    const char *text;
    const char *logged;
} cases[] = {
    { "authorization",
      "REGISTER sip:a SIP/2.0\r\nAuthorization: Digest username=\"1001\", response=\"77aa\"\r\n"
      "Call-ID: x\r\n\r\n",
      "REGISTER sip:a SIP/2.0\r\nAuthorization: <hidden>\r\nCall-ID: x\r\n\r\n" },
    { "proxy, any case, space before the colon",
      "INVITE sip:a SIP/2.0\r\nproxy-AUTHORIZATION : Digest response=\"99\"\r\n\r\n",
      "INVITE sip:a SIP/2.0\r\nproxy-AUTHORIZATION : <hidden>\r\n\r\n" },
    { "a folded value is hidden as a whole",
      "X\r\nAuthorization: Digest username=\"u\",\r\n response=\"abcd\"\r\nTo: <sip:b>\r\n",
      "X\r\nAuthorization: <hidden>\r\nTo: <sip:b>\r\n" },
    { "two of them, the last without a line end",
      "X\r\nAuthorization: a\r\nProxy-Authorization: b",
      "X\r\nAuthorization: <hidden>\r\nProxy-Authorization: <hidden>" },
    { "challenges, similar names and the word inside a line stay",
      "X\r\nWWW-Authenticate: Digest nonce=\"n\"\r\nAuthorization-Info: y\r\n"
      "Subject: Authorization: none\r\n",
      "X\r\nWWW-Authenticate: Digest nonce=\"n\"\r\nAuthorization-Info: y\r\n"
      "Subject: Authorization: none\r\n" },
};

// Whole texts are compared, so a change outside the credential values fails as well. In the folded
// row the second line begins with a blank and belongs to the header above it; hiding only the
// first line would leave the response in the log.
TEST(SipLog, HidesCredentialValuesOnly)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.logged, sip_log_text(c.text));
    }
    // NULL gives an empty text, so a caller can log a message that could not be written.
    EXPECT_EQ("", sip_log_text(nullptr));
}

}  // namespace
