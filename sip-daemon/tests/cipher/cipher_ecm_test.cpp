/*
 * Exercises an in-place, length-preserving cipher that swaps each byte's nibbles and XORs it with
 * a repeating 32-character key. The key is the MD5 of a phrase written as hex text and is
 * process-wide, so the fixture resets it, with the setting source, after each test. Encrypting
 * zeros exposes that key for comparison with a digest computed here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_ecm.h"
#include "cipher_fixture.h"
#include "cipher/cipher_settings.h"
#include "cipher/digest.h"

class EcmCipher : public ::testing::Test {
protected:
    void TearDown() override
    {
        cipher_settings_set_source(nullptr);
        ecm_crypt_init(nullptr);
    }
};

static std::string hex_key(const char *text)
{
    HASH d;
    HASHHEX h;
    MD5((const unsigned char *)text, (unsigned int)strlen(text), d);
    CvtHex(d, h);
    return h;
}

/* A zero datagram XORs to the key itself, so it shows which key is in force. */
static std::string key_in_force(int len = 32)
{
    std::vector<unsigned char> zero(len, 0);
    ecm_encrypt(zero.data(), len);
    return bytes_of(zero.data(), len);
}

TEST_F(EcmCipher, NibbleSwapThenKey)
{
    ecm_crypt_init("k");
    std::string key = hex_key("k");
    unsigned char b = 0x4A;
    EXPECT_EQ(1, ecm_encrypt(&b, 1));
    // The swap turns 0x4A into 0xA4 before the XOR; a key character '8' (0x38) would then give
    // 0x9C.
    EXPECT_EQ(0xA4 ^ (unsigned char)key[0], b);
    EXPECT_EQ(1, ecm_decrypt(&b, 1));
    EXPECT_EQ(0x4A, b);

    /* The 32-character key repeats along the datagram. */
    std::string ks = key_in_force(70);
    // 70 bytes take two whole keys and six characters of a third: 32 + 32 + 6.
    EXPECT_EQ(key + key + key.substr(0, 6), ks);
}

static const char *no_key(const char *) { return nullptr; }
static const char *empty_key(const char *) { return ""; }
static const char *site_key(const char *key)
{
    return strcmp(key, CIPHER_ECM_KEY_SETTING) == 0 ? "site secret" : nullptr;
}

TEST_F(EcmCipher, KeyFromSettingOrBuiltIn)
{
    // No source, a null answer and an empty answer must all select the built-in phrase.
    static const struct { cipher_setting_fn source; const char *expect_from; } cases[] = {
        { nullptr, "quilterbanjo" }, { no_key, "quilterbanjo" }, { empty_key, "quilterbanjo" },
        { site_key, "site secret" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expect_from);
        cipher_settings_set_source(c.source);
        ecm_crypt_init(cipher_setting(CIPHER_ECM_KEY_SETTING, CIPHER_ECM_KEY_DEFAULT));
        EXPECT_EQ(hex_key(c.expect_from), key_in_force());
    }
    // A literal digest is needed because the loop takes its expected values from the same MD5
    // helpers.
    EXPECT_EQ("c1d0a76067822becff70323ed543f928", hex_key("quilterbanjo"));
}

TEST_F(EcmCipher, SipDatagramsRoundTrip)
{
    ecm_crypt_init(nullptr);
    for (const char *msg : SIP_DATAGRAMS) {
        std::string s = msg;
        ecm_encrypt((unsigned char *)s.data(), (int)s.size());
        EXPECT_NE(msg, s);
        EXPECT_EQ((int)s.size(), ecm_decrypt((unsigned char *)s.data(), (int)s.size()));
        EXPECT_EQ(msg, s);
    }
}
