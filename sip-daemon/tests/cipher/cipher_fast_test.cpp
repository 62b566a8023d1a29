#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_fast.h"
#include "cipher_fixture.h"
#include "cipher/cipher_settings.h"

/* Each test keys the cipher itself: the key is process state, made once at first use. */
class FastCipher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, fast_crypt_init(nullptr)); }
    void TearDown() override
    {
        cipher_settings_set_source(nullptr);
        fast_crypt_init(nullptr);
    }
};

static std::string hex(const unsigned char *p, int n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

/* Known answers of the 8-cycle block cipher under the built-in key, worked out by hand from
 * the round function; they pin the word order (big-endian) and the key schedule. */
TEST_F(FastCipher, KnownBlocksAndRoundTrip)
{
    unsigned char block[16] = {};
    memcpy(block, "     hello\0\0\0\0\0\0", 16);
    unsigned char out[16];
    ASSERT_EQ(0, fast_encrypt(block, 16, out));
    EXPECT_EQ("78e3d4201e55664511770bdf30dfc77e", hex(out, 16));

    unsigned char zero[8] = {}, z[8];
    ASSERT_EQ(0, fast_encrypt(zero, 8, z));
    EXPECT_EQ("c28cdc6f101dd638", hex(z, 8));
    ASSERT_EQ(0, fast_decrypt(z, 8, z));   /* in place */
    EXPECT_EQ(std::string(8, '\0'), bytes_of(z, 8));

    /* No chaining: equal blocks give equal output. */
    unsigned char two[16] = {};
    ASSERT_EQ(0, fast_encrypt(two, 16, two));
    EXPECT_EQ(0, memcmp(two, two + 8, 8));
}

TEST_F(FastCipher, RefusesPartialBlocks)
{
    unsigned char buf[16];
    memset(buf, 'x', sizeof buf);
    for (int len : { 12, 7, 1, -8 }) {
        SCOPED_TRACE(len);
        unsigned char out[16];
        memset(out, 0x55, sizeof out);
        EXPECT_EQ(-1, fast_encrypt(buf, len, out));
        EXPECT_EQ(-1, fast_decrypt(buf, len, out));
        EXPECT_EQ(std::string(16, 0x55), bytes_of(out, 16));   /* nothing written */
    }
}

TEST(FastBlock, ExplicitKeyAndCycles)
{
    const uint32_t key[4] = { 1, 2, 3, 4 };
    unsigned char zero[8] = {}, out[8], back[8];
    encipher_new(zero, out, key, 8);
    EXPECT_EQ("5dac70b92766a23e", hex(out, 8));
    for (int cycles : { 1, 8, 32 }) {
        SCOPED_TRACE(cycles);
        const unsigned char in[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        encipher_new(in, out, key, cycles);
        decipher_new(out, back, key, cycles);
        EXPECT_EQ(0, memcmp(in, back, 8));
    }
}

/* Spaces in front to make, with the trailing NUL, whole blocks: 1 to 8 of them. */
TEST_F(FastCipher, DatagramFraming)
{
    static const struct { int len; int spaces; } cases[] = {
        { 3, 4 }, { 10, 5 }, { 7, 8 }, { 15, 8 }, { 6, 1 }, { 1400, 7 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        std::string text(c.len, 'a');
        for (int i = 0; i < c.len; i++)
            text[i] = (char)('a' + i % 26);
        std::vector<unsigned char> out(2048);
        int n = fast_encrypt_datagram((const unsigned char *)text.data(), c.len, out.data(),
                                      (int)out.size());
        ASSERT_EQ(c.len + c.spaces + 1, n);
        EXPECT_EQ(0, n % 8);

        std::vector<unsigned char> clear(n);
        ASSERT_EQ(0, fast_decrypt(out.data(), n, clear.data()));
        EXPECT_EQ(std::string(c.spaces, ' ') + text + '\0', bytes_of(clear.data(), n));

        EXPECT_EQ(c.len, fast_decrypt_datagram(out.data(), n));
        EXPECT_EQ(text, bytes_of(out.data(), c.len));
    }
}

TEST_F(FastCipher, DatagramMustFitScratch)
{
    /* 10 bytes need 16; a scratch buffer of 15 is refused, not overrun. */
    std::vector<unsigned char> out(16, 0x55);
    EXPECT_EQ(-1, fast_encrypt_datagram((const unsigned char *)"0123456789", 10, out.data(), 15));
    EXPECT_EQ(std::vector<unsigned char>(16, 0x55), out);
    EXPECT_EQ(16, fast_encrypt_datagram((const unsigned char *)"0123456789", 10, out.data(), 16));

    /* The transport's 65,535-byte scratch holds at most 65,528 framed bytes: 65,526 bytes of
     * datagram fit, and 65,527 would need 8 spaces and 65,536 bytes. */
    std::vector<unsigned char> big(65535, 'x'), scratch(65535);
    EXPECT_EQ(65528, fast_encrypt_datagram(big.data(), 65526, scratch.data(), 65535));
    EXPECT_EQ(-1, fast_encrypt_datagram(big.data(), 65527, scratch.data(), 65535));
}

TEST_F(FastCipher, ReceivedDatagramNotWholeBlocksIsRefused)
{
    unsigned char buf[13];
    memcpy(buf, "abcdefghijkl", 13);
    EXPECT_EQ(-1, fast_decrypt_datagram(buf, 12));
    EXPECT_STREQ("abcdefghijkl", (const char *)buf);
}

static const char *test_setting(const char *key)
{
    return strcmp(key, CIPHER_FAST_KEY_SETTING) == 0 ? "1, 2, 3, 4" : nullptr;
}

TEST_F(FastCipher, KeyComesFromTheSetting)
{
    unsigned char zero[8] = {}, out[8];
    cipher_settings_set_source(test_setting);
    ASSERT_EQ(0, fast_crypt_init(cipher_setting(CIPHER_FAST_KEY_SETTING, nullptr)));
    ASSERT_EQ(0, fast_encrypt(zero, 8, out));
    EXPECT_EQ("5dac70b92766a23e", hex(out, 8));

    /* Text that is not four numbers is refused and the key in force stays. */
    for (const char *bad : { "1 2 3", "1 2 3 4 5", "1 2 x 4", "1 2 3 99999999999", "-1 2 3 4" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(-1, fast_crypt_init(bad));
        ASSERT_EQ(0, fast_encrypt(zero, 8, out));
        EXPECT_EQ("5dac70b92766a23e", hex(out, 8));
    }

    /* set_crypto_key takes four words in memory order, and only a count of 4. */
    uint32_t words[4] = { 25307, 27651, 30429, 61835 };
    set_crypto_key((const unsigned char *)words, 3);
    ASSERT_EQ(0, fast_encrypt(zero, 8, out));
    EXPECT_EQ("5dac70b92766a23e", hex(out, 8));
    set_crypto_key((const unsigned char *)words, 4);
    ASSERT_EQ(0, fast_encrypt(zero, 8, out));
    EXPECT_EQ("c28cdc6f101dd638", hex(out, 8));
}
