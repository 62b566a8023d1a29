#include <gtest/gtest.h>

#include <string>

#include "cipher/cipher_et263.h"
#include "cipher_fixture.h"

/* The shuffle is made at first use for the type then in force; each case drops it first. */
static std::string shuffled(const std::string &in, int type, int depth, int *rc = nullptr)
{
    et263_crypt_release();
    std::string s = in;
    int r = et263_crypt((unsigned char *)s.data(), (int)s.size(), 1, type, depth);
    if (rc)
        *rc = r;
    return s;
}

TEST(Et263, Shuffles)
{
    static const struct { int type, depth; const char *in, *out; } cases[] = {
        { 1, 4, "ABCDEF", "CDABEF" },
        { 2, 4, "ABCDEF", "DCBAEF" },
        { 3, 8, "ABCDEFGHIJ", "CDABGHEFIJ" },
        { 4, 4, "ABCDE", "BADCE" },
        { 1, 40, "ABCDEFGHIJ", "GHEFCDABIJ" },   /* whole 4-byte groups only */
        { 7, 4, "ABCDEF", "CDABEF" },            /* unknown types take the 16-bit reversal */
        { 0, 4, "ABCDEF", "CDABEF" },
        { 1, 40, "ABC", "ABC" },                 /* too short to shuffle */
        { 2, 40, "A", "A" },
        { 2, 40, "AB", "BA" },
        { 1, 3, "ABCDEF", "ABCDEF" },            /* depth too small: unchanged */
        { 2, 1, "ABCDEF", "ABCDEF" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " type " + std::to_string(c.type));
        EXPECT_EQ(c.out, shuffled(c.in, c.type, c.depth));
    }
    et263_crypt_release();
}

TEST(Et263, DepthLimitsTheShuffle)
{
    std::string in(38, ' ');
    for (int i = 0; i < 38; i++)
        in[i] = (char)('!' + i);
    /* 38 bytes at the default depth 40: 36 reversed in 16-bit units, all 38 bytewise. */
    std::string t1 = shuffled(in, 1, ET263_DEFAULT_DEPTH);
    EXPECT_EQ(in.substr(34, 2), t1.substr(0, 2));
    EXPECT_EQ(in.substr(36), t1.substr(36));
    std::string t2 = shuffled(in, 2, ET263_DEFAULT_DEPTH);
    EXPECT_EQ(std::string(in.rbegin(), in.rend()), t2);

    int rc = 0;
    EXPECT_EQ("ABCDEF", shuffled("ABCDEF", 1, 3, &rc));
    EXPECT_EQ(-1, rc);
    et263_crypt_release();
}

TEST(Et263, OffLeavesDataAndTypeIsFixedAtFirstUse)
{
    et263_crypt_release();
    std::string s = "ABCDEF";
    EXPECT_EQ(0, et263_crypt((unsigned char *)s.data(), 6, 0, 2, 4));
    EXPECT_EQ("ABCDEF", s);

    ASSERT_EQ(0, et263_crypt((unsigned char *)s.data(), 6, 1, 2, 4));
    EXPECT_EQ("DCBAEF", s);
    ASSERT_EQ(0, et263_crypt((unsigned char *)s.data(), 6, 1, 4, 4));   /* still type 2 */
    EXPECT_EQ("ABCDEF", s);
    et263_crypt_release();
}

/* Every shuffle is its own inverse, on real datagrams too. */
TEST(Et263, SipDatagramsRoundTrip)
{
    for (int type = 1; type <= 4; type++) {
        for (const char *msg : SIP_DATAGRAMS) {
            std::string once = shuffled(msg, type, ET263_DEFAULT_DEPTH);
            EXPECT_NE(msg, once);
            EXPECT_EQ(msg, shuffled(once, type, ET263_DEFAULT_DEPTH));
        }
    }
    et263_crypt_release();
}
