#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/prand.h"
#include "cipher/cipher_avs.h"
#include "cipher_fixture.h"

static std::string avs_frame(const std::string &msg, int *rc)
{
    unsigned char *buf = heap_copy(msg.data(), msg.size());
    *rc = avs_encrypt(&buf, (int)msg.size());
    std::string out = bytes_of(buf, *rc > 0 ? *rc : (int)msg.size());
    free(buf);
    return out;
}

TEST(Avs, TenByteDatagramFrame)
{
    int rc;
    std::string frame = avs_frame("0123456789", &rc);
    ASSERT_EQ(14, rc);
    std::vector<unsigned char> clear(14);
    ASSERT_EQ(1, TKPT_DeSecret((const unsigned char *)frame.data(), 14, clear.data()));
    EXPECT_EQ(frame[0], (char)clear[0]);   /* SCNo and Factor travel in clear */
    EXPECT_EQ(frame[1], (char)clear[1]);
    EXPECT_EQ(0x00, clear[2]);
    EXPECT_EQ(0x0E, clear[3]);
    EXPECT_EQ("0123456789", bytes_of(clear.data() + 4, 10));
    EXPECT_EQ(1, check_packet((const unsigned char *)frame.data(), 14));

    /* Opened in place: the payload, then 4 zero bytes. */
    EXPECT_EQ(1, avs_decrypt((unsigned char *)frame.data(), 14));
    EXPECT_EQ(std::string("0123456789") + std::string(4, '\0'), frame);
}

/* Scrambling is byte i XOR row SCNo column (i - 2) mod 16 XOR Factor: the same clear byte at
 * columns 16 apart scrambles alike, and the Factor flips every byte from 2 on. */
TEST(Avs, ScrambleLayout)
{
    std::vector<unsigned char> clear(40, 'a'), a(40), b(40);
    TKPT_Secret(clear.data(), 40, 7, 0, a.data());
    TKPT_Secret(clear.data(), 40, 7, 0x5A, b.data());
    EXPECT_EQ(7, a[0]);
    EXPECT_EQ(0, a[1]);
    EXPECT_EQ(0x5A, b[1]);
    for (int i = 2; i < 40; i++) {
        EXPECT_EQ(a[i] ^ 0x5A, b[i]) << i;
        if (i + 16 < 40) {
            EXPECT_EQ(a[i], a[i + 16]) << i;
        }
    }
    std::vector<unsigned char> other(40);
    TKPT_Secret(clear.data(), 40, 8, 0, other.data());
    EXPECT_NE(std::vector<unsigned char>(a.begin() + 2, a.end()),
              std::vector<unsigned char>(other.begin() + 2, other.end()));
}

TEST(Avs, SipDatagramsRoundTrip)
{
    for (const char *msg : SIP_DATAGRAMS) {
        SCOPED_TRACE(msg);
        int rc;
        std::string frame = avs_frame(msg, &rc);
        ASSERT_EQ((int)strlen(msg) + 4, rc);
        EXPECT_EQ(1, avs_decrypt((unsigned char *)frame.data(), rc));
        EXPECT_EQ(msg, frame.substr(0, rc - 4));
    }
}

TEST(Avs, EmptyDatagramIsNotFramed)
{
    int rc;
    avs_frame("", &rc);
    EXPECT_EQ(0, rc);
}

/* Plain datagrams do not pass the frame check and are left exactly as received. */
TEST(Avs, PlainDatagramsPassUnchanged)
{
    std::vector<std::string> cases = {
        "\r\n", "\r\n\r\n", "", "abcd", std::string(SIP_REGISTER),
        bytes_of(STUN_BINDING_RESPONSE, sizeof STUN_BINDING_RESPONSE),
    };
    int rc;
    std::string truncated = avs_frame(SIP_INVITE, &rc);
    truncated.pop_back();
    cases.push_back(truncated);
    for (const auto &c : cases) {
        SCOPED_TRACE(c);
        std::string buf = c;
        EXPECT_EQ(0, avs_decrypt((unsigned char *)buf.data(), (int)buf.size()));
        EXPECT_EQ(c, buf);
    }
}

/* Every datagram draws its own row and factor, also within one second. */
TEST(Avs, RowAndFactorVaryPerDatagram)
{
    std::set<std::string> pairs;
    for (int i = 0; i < 64; i++) {
        int rc;
        std::string frame = avs_frame("0123456789", &rc);
        pairs.insert(frame.substr(0, 2));
    }
    EXPECT_GT(pairs.size(), 32u);

    /* The draws come from the shared source: seeded alike, a frame comes out alike, and the
     * pair is the low bytes of the next two draws. */
    prand_seed(99);
    uint32_t scno = prand_next() & 0xff, factor = prand_next() & 0xff;
    prand_seed(99);
    int rc;
    std::string a = avs_frame("0123456789", &rc);
    prand_seed(99);
    std::string b = avs_frame("0123456789", &rc);
    EXPECT_EQ(a, b);
    EXPECT_EQ(scno, (unsigned char)a[0]);
    EXPECT_EQ(factor, (unsigned char)a[1]);
}

TEST(Avs, RefusesWhatTheLengthFieldCannotHold)
{
    std::string big(AVS_MAX_FRAME - AVS_HEADER_LEN + 1, 'x');
    int rc;
    EXPECT_EQ(big, avs_frame(big, &rc));
    EXPECT_EQ(0, rc);
    big.pop_back();
    avs_frame(big, &rc);
    EXPECT_EQ(AVS_MAX_FRAME, rc);
}
