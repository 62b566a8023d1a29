/*
 * Checks MD5 and CvtHex against digests written out as hex text. The two md5_hex overloads do a
 * one-shot hash and return text, so a mismatch prints readably; the context tests drive MD5Init,
 * MD5Update and MD5Final themselves, in that order, to cover the state carried between calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/digest.h"
#include "cipher/md5.h"

static std::string md5_hex(const unsigned char *data, size_t len)
{
    HASH out;
    HASHHEX hex;
    // The length is narrowed to unsigned int, so inputs must stay below 4 GiB.
    MD5(data, (unsigned int)len, out);
    CvtHex(out, hex);
    return hex;
}

static std::string md5_hex(const std::string &s)
{
    return md5_hex((const unsigned char *)s.data(), s.size());
}

/* The test suite of RFC 1321, appendix A.5. */
static const struct { const char *text; const char *digest; } rfc1321_suite[] = {
    { "", "d41d8cd98f00b204e9800998ecf8427e" },
    { "a", "0cc175b9c0f1b6a831c399e269772661" },
    { "abc", "900150983cd24fb0d6963f7d28e17f72" },
    { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
    { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
    { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
      "d174ab98d277d9f5a5611c2c9f419d9f" },
    { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a" },
};

TEST(MD5, Rfc1321Suite)
{
    for (const auto &c : rfc1321_suite) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.digest, md5_hex(c.text));
    }
}

/* Pieces that end just before, on and just after the block and padding boundaries must give
 * the same digest as one call: the carry of buffered bytes is where an MD5 goes wrong. */
TEST(MD5, PiecewiseUpdateMatchesOneShot)
{
    std::vector<unsigned char> data(1280);
    // The bytes count up and wrap after 255 (i = 256 gives 0 again), filling 1280 bytes, exactly
    // 20 blocks of 64.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)i;
    const std::string expected = "82829f1f3f2bb0f18b25f278e5bba8bd";
    // An assertion, since comparing pieces means nothing if the one-shot digest is already wrong.
    ASSERT_EQ(expected, md5_hex(data.data(), data.size()));

    for (unsigned int piece : { 1u, 55u, 56u, 63u, 64u, 65u }) {
        SCOPED_TRACE(piece);
        MD5_CTX ctx;
        MD5Init(&ctx);
        for (size_t off = 0; off < data.size(); off += piece) {
            // The last piece takes what is left: with 55, 23 pieces cover 1265 bytes and the final
            // one has 15.
            unsigned int n = (unsigned int)std::min<size_t>(piece, data.size() - off);
            MD5Update(&ctx, data.data() + off, n);
        }
        HASH out;
        HASHHEX hex;
        MD5Final(out, &ctx);
        CvtHex(out, hex);
        EXPECT_EQ(expected, hex);
    }
}

TEST(MD5, ContextIsReusableAfterInit)
{
    MD5_CTX ctx;
    HASH first, second;
    MD5Init(&ctx);
    MD5Update(&ctx, (const unsigned char *)"abc", 3);
    MD5Final(first, &ctx);
    // Must discard the count and state of the finished hash, or the second digest would differ.
    MD5Init(&ctx);
    MD5Update(&ctx, (const unsigned char *)"abc", 3);
    MD5Final(second, &ctx);
    EXPECT_EQ(0, memcmp(first, second, sizeof first));
}

TEST(CvtHex, LowerCaseAndTerminated)
{
    const HASH bin = { 0x00, 0x01, 0x9a, 0xbc, 0xde, 0xf0, 0xff, 0x10,
                       0x2f, 0xa0, 0x0a, 0x55, 0xaa, 0x7e, 0xe7, 0x99 };
    HASHHEX hex;
    // Filled with non-zero bytes so that the terminator found at hex[32] can only have come from
    // CvtHex.
    memset(hex, 'X', sizeof hex);
    CvtHex(bin, hex);
    EXPECT_EQ('\0', hex[32]);
    EXPECT_STREQ("00019abcdef0ff102fa00a55aa7ee799", hex);
}
