/*
 * Checks a framing cipher that puts a four-byte header before a payload substituted byte by byte
 * through a table. n2c_frame encrypts a heap copy, whose buffer the cipher may replace, and
 * n2c_open decrypts inside the string's own storage. The encode and decode tables are process-wide
 * and built on first use, so tests that read them must frame something first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cipher_fixture.h"
#include "cipher/cipher_n2c.h"

static std::string n2c_frame(const std::string &msg, int *rc)
{
    unsigned char *buf = heap_copy(msg.data(), msg.size());
    *rc = n2c_encrypt(&buf, (int)msg.size());
    // The returned length leaves out the trailing NUL, so one more byte is copied on success. On
    // failure the input length is used, which lets callers see that the datagram is unchanged.
    std::string out = bytes_of(buf, *rc > 0 ? *rc + 1 : (int)msg.size());   /* with its NUL */
    free(buf);
    return out;
}

static int n2c_open(std::string &frame)
{
    // This storage belongs to the string, so decryption must neither free nor reallocate it.
    unsigned char *buf = (unsigned char *)frame.data();
    return n2c_decrypt(&buf, (int)frame.size());
}

TEST(N2c, FiveByteDatagramFrame)
{
    int rc;
    std::string frame = n2c_frame("hello", &rc);
    ASSERT_EQ(9, rc);
    ASSERT_EQ(10u, frame.size());
    // The explicit count keeps the embedded zeros: a tag of 0, 1 and then a big-endian payload
    // length of 5.
    EXPECT_EQ(std::string("\0\x01\0\x05", 4), frame.substr(0, 4));
    EXPECT_EQ('\0', frame[9]);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(EncodeMapTable[(unsigned char)"hello"[i]], (unsigned char)frame[4 + i]);

    frame.pop_back();   /* the NUL is not sent */
    EXPECT_EQ(5, n2c_open(frame));
    EXPECT_EQ("hello", frame.substr(0, 5));
}

TEST(N2c, TablesAreInversePermutations)
{
    int rc;
    n2c_frame("x", &rc);   /* builds the tables */
    ASSERT_EQ(N2C_MAP_SIZE, MapSize);
    std::vector<bool> seen(256, false);
    int fixed_points = 0;
    for (int b = 0; b < 256; b++) {
        // 256 outputs with no repeat cover every byte value, so the decode table can undo each
        // one.
        EXPECT_FALSE(seen[EncodeMapTable[b]]) << b;
        seen[EncodeMapTable[b]] = true;
        EXPECT_EQ(b, DecodeMapTable[EncodeMapTable[b]]);
        fixed_points += EncodeMapTable[b] == b;
    }
    EXPECT_LT(fixed_points, 16);   /* a real substitution, not the identity */

    /* Built once: another mode later changes nothing. */
    std::vector<unsigned char> before(EncodeMapTable, EncodeMapTable + 256);
    EXPECT_EQ(0, init_security_map(2));
    EXPECT_EQ(0, init_security_map(9));
    EXPECT_EQ(before, std::vector<unsigned char>(EncodeMapTable, EncodeMapTable + 256));
}

TEST(N2c, SipDatagramsRoundTrip)
{
    for (const char *msg : SIP_DATAGRAMS) {
        SCOPED_TRACE(msg);
        int rc;
        std::string frame = n2c_frame(msg, &rc);
        ASSERT_EQ((int)strlen(msg) + 4, rc);
        frame.pop_back();
        EXPECT_EQ((int)strlen(msg), n2c_open(frame));
        EXPECT_EQ(msg, frame.substr(0, strlen(msg)));
    }
}

TEST(N2c, EmptyDatagramIsNotFramed)
{
    int rc;
    EXPECT_EQ("", n2c_frame("", &rc));
    EXPECT_EQ(-1, rc);
}

TEST(N2c, NonFramesPassUnchanged)
{
    int rc;
    std::string four = n2c_frame("abcd", &rc);   /* 8 bytes: too short to be taken */
    four.pop_back();
    std::string good = n2c_frame("hello", &rc);
    good.pop_back();
    std::string tag2 = good;
    tag2[1] = 2;
    std::string short_len = good;
    // The header now claims 4 payload bytes while 5 follow; the length must match exactly.
    short_len[3] = 4;
    std::string truncated = good.substr(0, 8);

    std::vector<std::string> cases = {
        four, tag2, short_len, truncated, "\r\n", std::string(SIP_200),
        bytes_of(STUN_BINDING_RESPONSE, sizeof STUN_BINDING_RESPONSE),
    };
    for (const auto &c : cases) {
        std::string buf = c;
        EXPECT_EQ(-1, n2c_open(buf));
        EXPECT_EQ(c, buf);
    }
}
