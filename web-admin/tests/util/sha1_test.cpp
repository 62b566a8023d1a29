#include "util/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

static std::string hex(const uint8_t *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

static std::string sha_one_shot(const std::string &msg)
{
    sha_context ctx;
    uint8_t d[SHA_DIGEST];
    SHAInit(&ctx);
    SHAUpdate(&ctx, msg.data(), msg.size());
    SHAFinal(d, &ctx);
    return hex(d, sizeof d);
}

static std::string sha_bytewise(const std::string &msg)
{
    sha_context ctx;
    uint8_t d[SHA_DIGEST];
    SHAInit(&ctx);
    for (char c : msg)
        SHAUpdate(&ctx, &c, 1);
    SHAFinal(d, &ctx);
    return hex(d, sizeof d);
}

/* The three messages of the standard, plus the lengths around the padding edge: 55 bytes leave
 * room for 0x80 and the count in one block, 56 need a second one, 64 a whole padding block. */
static const struct { std::string msg; const char *digest; } sha_cases[] = {
    { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
    { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
      "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
    { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
    { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    { std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a" },
    { std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699" },
    { std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5" },
    { std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d" },
    { std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b" },
};

TEST(Sha1, KnownDigestsOneShotAndBytewise)
{
    for (const auto &c : sha_cases) {
        SCOPED_TRACE(c.msg.size());
        EXPECT_EQ(c.digest, sha_one_shot(c.msg));
        EXPECT_EQ(c.digest, sha_bytewise(c.msg));
    }
}

/* Uneven pieces cross the block boundary at every offset of the buffer. */
TEST(Sha1, UnevenPiecesGiveTheSameDigest)
{
    std::string msg;
    for (int i = 0; i < 1000; i++)
        msg += static_cast<char>(i * 7 + 3);
    const std::string want = sha_one_shot(msg);
    for (size_t piece = 2; piece < 130; piece += 9) {
        SCOPED_TRACE(piece);
        sha_context ctx;
        uint8_t d[SHA_DIGEST];
        SHAInit(&ctx);
        for (size_t at = 0; at < msg.size(); at += piece)
            SHAUpdate(&ctx, msg.data() + at, std::min(piece, msg.size() - at));
        SHAFinal(d, &ctx);
        EXPECT_EQ(want, hex(d, sizeof d));
    }
}

static std::string hmac(const std::string &text, const std::string &key)
{
    uint8_t d[SHA_DIGEST];
    hmac_sha(text.data(), text.size(), key.data(), key.size(), d);
    return hex(d, sizeof d);
}

/* The seven HMAC-SHA1 cases of RFC 2202; the last two use keys longer than a block. */
static const struct { std::string key; std::string text; const char *mac; } hmac_cases[] = {
    { std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
    { "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
    { std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
    { "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
      "\x17\x18\x19",
      std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
    { std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
    { std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
      "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
    { std::string(80, '\xaa'),
      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
      "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
};

TEST(HmacSha, Rfc2202Cases)
{
    for (size_t i = 0; i < sizeof hmac_cases / sizeof hmac_cases[0]; i++) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(hmac_cases[i].mac, hmac(hmac_cases[i].text, hmac_cases[i].key));
    }
}

/* A key of exactly one block is used as it stands, one byte more is hashed first: the two
 * must differ from each other, and the long key must equal its own digest used as a key. */
TEST(HmacSha, KeyLengthEdgeAndEmptyText)
{
    std::string key64(64, 'k'), key65(65, 'k');
    EXPECT_NE(hmac("x", key64), hmac("x", key65));

    uint8_t kd[SHA_DIGEST];
    sha_context ctx;
    SHAInit(&ctx);
    SHAUpdate(&ctx, key65.data(), key65.size());
    SHAFinal(kd, &ctx);
    EXPECT_EQ(hmac("x", key65), hmac("x", std::string(reinterpret_cast<char *>(kd), sizeof kd)));

    uint8_t d[SHA_DIGEST];
    hmac_sha(nullptr, 0, "QTZ", 3, d);
    EXPECT_EQ("53fb12aa01bcf45459a310c29ebab6a07f17e219", hex(d, sizeof d));
}
