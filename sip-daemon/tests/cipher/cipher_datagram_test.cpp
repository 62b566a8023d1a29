#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cipher/cipher_datagram.h"
#include "cipher/cipher_ecm.h"
#include "cipher/cipher_et263.h"
#include "cipher/cipher_fast.h"
#include "cipher_fixture.h"
#include "cipher/cipher_rc4.h"
#include "cipher/cipher_settings.h"

static const char *account_passwd(void *, const char *id)
{
    return strcmp(id, "1234") == 0 ? "secret1234" : nullptr;
}
static const vos_lookup ACCOUNTS = { account_passwd, nullptr };

static constexpr int SCRATCH = 65535;

/* What the transport would put on the wire for msg. */
static std::string wire(const cipher_switches &sw, const std::string &msg, int *rc = nullptr)
{
    static std::vector<unsigned char> scratch(SCRATCH);
    unsigned char *buf = heap_copy(msg.data(), msg.size());
    const unsigned char *out = nullptr;
    int n = cipher_datagram_send(&sw, &buf, (int)msg.size(), scratch.data(), SCRATCH, &out);
    if (rc)
        *rc = n;
    std::string sent = n >= 0 ? bytes_of(out, n) : std::string();
    free(buf);
    return sent;
}

/* What the transport would hand on after receiving bytes, in its 65,535-byte buffer. */
static std::string received(const cipher_switches &sw, const std::string &bytes, int *rc = nullptr)
{
    std::vector<unsigned char> buf(SCRATCH);
    memcpy(buf.data(), bytes.data(), bytes.size());
    int n = cipher_datagram_recv(&sw, buf.data(), (int)bytes.size());
    if (rc)
        *rc = n;
    return n >= 0 ? bytes_of(buf.data(), n) : std::string();
}

static const struct { const char *name; cipher_switches sw; bool framed; } schemes[] = {
    { "fast", { .fast = 1 }, false },
    { "rc4", { .rc4 = 1, .rc4_key = "softswitch" }, false },
    { "rc4 empty key", { .rc4 = 1 }, false },
    { "et263", { .et263 = 1, .et263_type = 1, .et263_depth = ET263_DEFAULT_DEPTH }, false },
    { "vos", { .vos = 1, .vos_accounts = &ACCOUNTS }, true },
    { "avs", { .avs = 1 }, true },
    { "n2c", { .n2c = 1 }, true },
    { "ecm", { .ecm = 1 }, false },
};

class CipherDatagram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fast_crypt_init(nullptr);
        ecm_crypt_init(nullptr);
        et263_crypt_release();
    }
    void TearDown() override { et263_crypt_release(); }
};

TEST_F(CipherDatagram, EverySchemeRoundTripsSipDatagrams)
{
    for (const auto &s : schemes) {
        for (const char *msg : SIP_DATAGRAMS) {
            SCOPED_TRACE(std::string(s.name) + "\n" + msg);
            std::string on_wire = wire(s.sw, msg);
            EXPECT_NE(msg, on_wire);
            EXPECT_EQ(msg, received(s.sw, on_wire));
        }
    }
}

/* Keep-alives and STUN are never framed on the way in; the framed schemes hand them on as
 * they came, so the transport's keep-alive stamp and STUN filter still see them. */
TEST_F(CipherDatagram, FramedSchemesPassPlainKeepAliveAndStun)
{
    const std::string plain[] = {
        "\r\n", "\r\n\r\n", bytes_of(STUN_BINDING_RESPONSE, sizeof STUN_BINDING_RESPONSE),
    };
    for (const auto &s : schemes) {
        if (!s.framed)
            continue;
        for (const auto &p : plain) {
            SCOPED_TRACE(s.name);
            int rc;
            EXPECT_EQ(p, received(s.sw, p, &rc));
            EXPECT_EQ((int)p.size(), rc);
        }
    }
}

TEST_F(CipherDatagram, FastLeavesShortDatagramsInClear)
{
    const cipher_switches fast = { .fast = 1 };
    EXPECT_EQ("\r\n", wire(fast, "\r\n"));
    EXPECT_EQ("x", wire(fast, "x"));
    EXPECT_EQ(8u, wire(fast, "abc").size());

    /* Received datagrams of 7 bytes or less are taken as clear text. */
    EXPECT_EQ("\r\n", received(fast, "\r\n"));
    EXPECT_EQ("1234567", received(fast, "1234567"));

    /* A longer one that is no whole number of blocks is dropped. */
    int rc;
    received(fast, "123456789", &rc);
    EXPECT_EQ(-1, rc);
    received(fast, bytes_of(STUN_BINDING_RESPONSE, sizeof STUN_BINDING_RESPONSE), &rc);
    EXPECT_EQ(32, rc);   /* whole blocks: deciphered to noise, left to the parser */
}

TEST_F(CipherDatagram, FastDropsWhatDoesNotFitScratch)
{
    const cipher_switches fast = { .fast = 1 };
    std::string big(65527, 'x');
    int rc;
    wire(fast, big, &rc);
    EXPECT_EQ(-1, rc);
    big.pop_back();
    EXPECT_EQ(65528u, wire(fast, big).size());
}

TEST_F(CipherDatagram, UnframeableDatagramGoesInClear)
{
    const cipher_switches vos = { .vos = 1, .vos_accounts = &ACCOUNTS };
    const char *other = "SIP/2.0 200 OK\r\nTo: <sip:999@h>\r\n\r\n";   /* no such account */
    EXPECT_EQ(other, wire(vos, other));
    const cipher_switches avs = { .avs = 1 };
    EXPECT_EQ("", wire(avs, ""));
}

/* With two schemes on, each direction takes the first in its own order: sending prefers RC4
 * to ECM, receiving ECM to RC4. */
TEST_F(CipherDatagram, EachDirectionHasItsOrder)
{
    const cipher_switches both = { .rc4 = 1, .ecm = 1 };
    const cipher_switches rc4 = { .rc4 = 1 }, ecm = { .ecm = 1 };
    EXPECT_EQ(wire(rc4, SIP_REGISTER), wire(both, SIP_REGISTER));
    EXPECT_EQ(SIP_REGISTER, received(both, wire(ecm, SIP_REGISTER)));

    const cipher_switches fast_et = { .fast = 1, .et263 = 1, .et263_type = 2,
                                      .et263_depth = ET263_DEFAULT_DEPTH };
    const cipher_switches fast = { .fast = 1 };
    const cipher_switches et = { .et263 = 1, .et263_type = 2, .et263_depth = ET263_DEFAULT_DEPTH };
    EXPECT_EQ(wire(fast, SIP_200), wire(fast_et, SIP_200));
    EXPECT_EQ(SIP_200, received(fast_et, wire(et, SIP_200)));
}

static const char *rc4_setting(const char *key)
{
    return strcmp(key, CIPHER_RC4_KEY_SETTING) == 0 ? "from-the-store" : nullptr;
}

/* The RC4 key: the command line's, else the setting, else the empty key (one zero byte). */
TEST_F(CipherDatagram, Rc4KeyFromCommandLineOrSetting)
{
    auto stream_of = [](const char *key, int key_len) {
        std::string ks(16, '\0');
        rc4_state s;
        rc4_setup(&s, (const unsigned char *)key, key_len);
        rc4_crypt(&s, (unsigned char *)ks.data(), 16);
        return ks;
    };
    const std::string zeros(16, '\0');
    const cipher_switches given = { .rc4 = 1, .rc4_key = "cmdline" }, unset = { .rc4 = 1 };

    EXPECT_EQ(stream_of("", 0), wire(unset, zeros));
    cipher_settings_set_source(rc4_setting);
    EXPECT_EQ(stream_of("from-the-store", 14), wire(unset, zeros));
    EXPECT_EQ(stream_of("cmdline", 7), wire(given, zeros));
    EXPECT_EQ(zeros, received(unset, wire(unset, zeros)));
    cipher_settings_set_source(nullptr);
}

/* Every message of the torture suite, well formed or not, comes back as it was sent. */
TEST_F(CipherDatagram, TortureMessagesRoundTrip)
{
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(PHONE_TESTDATA_DIR "/sip-torture")) {
        if (entry.path().extension() != ".dat")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string msg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (msg.empty() || msg.size() > 60000)
            continue;
        files++;
        for (const auto &s : schemes) {
            SCOPED_TRACE(std::string(s.name) + " " + entry.path().string());
            std::string back = received(s.sw, wire(s.sw, msg));
            if (s.sw.fast && msg[0] == ' ')
                continue;   /* the fast frame cannot tell the text's own leading spaces */
            EXPECT_EQ(msg, back);
        }
    }
    EXPECT_GT(files, 10);
}
