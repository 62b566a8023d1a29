#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher_fixture.h"
#include "cipher/cipher_rc4.h"
#include "cipher/cipher_vos.h"

/* The phone's accounts as the lookup sees them: 1234 and 5678 have passwords, 999 has none. */
static const char *account_passwd(void *, const char *id)
{
    if (strcmp(id, "1234") == 0)
        return "secret1234";
    if (strcmp(id, "5678") == 0)
        return "pw5678";
    return nullptr;
}
static const vos_lookup ACCOUNTS = { account_passwd, nullptr };

static std::string frame_of(const std::string &msg, int *rc)
{
    unsigned char *buf = heap_copy(msg.data(), msg.size());
    *rc = vos_encrypt(&buf, (int)msg.size(), &ACCOUNTS);
    std::string out = bytes_of(buf, *rc > 0 ? *rc : (int)msg.size());
    free(buf);
    return out;
}

/* Opens a frame in a buffer of the frame's size, as the transport's receive buffer is. */
static int open_frame(std::string &frame)
{
    unsigned char *buf = (unsigned char *)frame.data();
    return vos_decrypt(&buf, (int)frame.size(), &ACCOUNTS);
}

TEST(Vos, HundredByteInviteFrame)
{
    std::string invite = "INVITE sip:5678@sw SIP/2.0\r\nFrom: <sip:1234@sw>;tag=1\r\n"
                         "To: <sip:5678@sw>\r\nCall-ID: c\r\n";
    invite += std::string(100 - invite.size() - 2, 'x') + "\r\n";
    ASSERT_EQ(100u, invite.size());

    int rc;
    std::string frame = frame_of(invite, &rc);
    ASSERT_EQ(114, rc);
    const unsigned char head[] = { 0x4B, 0x53, 0x00, 0x00, 0x00, 0x01, 0x00, 0x6A, 0x00, 0x04 };
    EXPECT_EQ(bytes_of(head, 10), frame.substr(0, 10));
    EXPECT_EQ("1234", frame.substr(10, 4));

    /* The payload is RC4 under the account's password, from the start of the key stream. */
    std::string payload = invite;
    rc4_state s;
    rc4_setup(&s, (const unsigned char *)"secret1234", 10);
    rc4_crypt(&s, (unsigned char *)payload.data(), (int)payload.size());
    EXPECT_EQ(payload, frame.substr(14));

    /* Opened in place: the text, then zeros up to the received length. */
    EXPECT_EQ(100, open_frame(frame));
    EXPECT_EQ(invite, frame.substr(0, 100));
    EXPECT_EQ(std::string(14, '\0'), frame.substr(100));
}

TEST(Vos, SipDatagramsRoundTrip)
{
    /* REGISTER and INVITE are keyed by their From user, the 200 by its To user. */
    static const struct { const char *msg; const char *id; } cases[] = {
        { SIP_REGISTER, "1234" }, { SIP_INVITE, "1234" }, { SIP_200, "1234" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        int rc;
        std::string frame = frame_of(c.msg, &rc);
        ASSERT_EQ((int)strlen(c.msg) + 10 + (int)strlen(c.id), rc);
        EXPECT_EQ(c.id, frame.substr(10, strlen(c.id)));
        EXPECT_EQ((int)strlen(c.msg), open_frame(frame));
        EXPECT_STREQ(c.msg, frame.c_str());
    }
}

TEST(Vos, UnframeableDatagramsStayInClear)
{
    static const char *const cases[] = {
        "INVITE sip:5678@sw SIP/2.0\r\nFrom: <sip:sw>;tag=1\r\nTo: <sip:5678@sw>\r\n\r\n",  /* no user */
        "INVITE sip:5678@sw SIP/2.0\r\nFrom: <sip:999@sw>;tag=1\r\n\r\n",     /* no password */
        "INVITE sip:5678@sw SIP/2.0\r\nTo: <sip:5678@sw>\r\n\r\n",            /* no From */
        "SIP/2.0 200 OK\r\nFrom: <sip:1234@sw>\r\n\r\n",                     /* response: To */
        "\r\n",                                                               /* keep-alive */
        "hello world\r\n\r\n",                                                /* not SIP */
    };
    for (const char *msg : cases) {
        SCOPED_TRACE(msg);
        int rc;
        std::string out = frame_of(msg, &rc);
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(msg, out);
    }
}

/* A valid frame of "hi" for account 1234, for forging. */
static std::string small_frame()
{
    int rc;
    std::string f = frame_of("SIP/2.0 200 OK\r\nTo: <sip:1234@sw>\r\n\r\n", &rc);
    EXPECT_GT(rc, 0);
    return f;
}

TEST(Vos, ForgedAndShortFramesAreLeftAsReceived)
{
    std::string good = small_frame();
    auto set16 = [](std::string &f, size_t at, int v) {
        f[at] = (char)(v >> 8);
        f[at + 1] = (char)v;
    };
    const int field = (int)good.size() - 8;

    std::vector<std::pair<const char *, std::string>> cases;
    std::string f = good; set16(f, 6, field - 1); cases.push_back({ "length one too small", f });
    f = good; set16(f, 6, field + 1); cases.push_back({ "length one too large", f });
    f = good; set16(f, 0, 0x4B54); cases.push_back({ "protocol id", f });
    f = good; f[9] = (char)(field - 1); cases.push_back({ "identifier past the frame", f });
    f = good; f[9] = (char)255; cases.push_back({ "identifier length 255", f });
    f = good.substr(0, 9); cases.push_back({ "9 bytes", f });
    f = good.substr(0, 8); set16(f, 6, 0); cases.push_back({ "header alone, length 0", f });
    f = std::string("\x4B\x53\0\0\0\x01\0\x01\0", 9); cases.push_back({ "length 1, no id byte", f });
    cases.push_back({ "keep-alive", "\r\n" });
    cases.push_back({ "STUN", bytes_of(STUN_BINDING_RESPONSE, sizeof STUN_BINDING_RESPONSE) });

    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string frame = c.second;
        EXPECT_EQ(-1, open_frame(frame));
        EXPECT_EQ(c.second, frame);
    }

    /* An identifier that takes every byte of the length field leaves an empty payload. */
    f = std::string("\x4B\x53\0\0\0\x01\0\x06\0\x04" "1234", 14);
    EXPECT_EQ(0, open_frame(f));

    /* A frame for an account this phone does not have is left alone too. */
    f = std::string("\x4B\x53\0\0\0\x01\0\x06\0\x03" "999x", 14);
    std::string before = f;
    EXPECT_EQ(-1, open_frame(f));
    EXPECT_EQ(before, f);
}

TEST(Vos, IdentifierFromMessage)
{
    static const struct { const char *msg; const char *id; } cases[] = {
        { "INVITE sip:a@b SIP/2.0\r\nFrom: \"Bob <x@y>\" <sip:77@h>;tag=2\r\n\r\n", "77" },
        { "INVITE sip:a@b SIP/2.0\r\nfrom :sip:88@h;tag=2\r\n\r\n", "88" },
        { "INVITE sip:a@b SIP/2.0\nf: <sips:99@h:5061>\n\n", "99" },
        { "SIP/2.0 180 Ringing\r\nFrom: <sip:1@h>\r\nTo: <sip:2@h>;tag=9\r\n\r\n", "2" },
        { "SIP/2.0 180 Ringing\r\nt: sip:h\r\n\r\n", "" },
        { "REGISTER sip:h SIP/2.0\r\nFrom: <sip:1234@h>\r\n\r\nFrom: <sip:5@h>\r\n", "1234" },
        { "REGISTER sip:h SIP/2.0\r\n\r\nFrom: <sip:5@h>\r\n", nullptr },  /* From in the body */
        { "REGISTER sip:h SIP/2.0\r\nFrom: <sip:5@h\r\n\r\n", nullptr },   /* no closing '>' */
        { "REGISTER sip:h\r\nFrom: <sip:5@h>\r\n\r\n", nullptr },          /* no SIP version */
        { "", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        const char *id = get_vos_id_by_msg((const unsigned char *)c.msg, (int)strlen(c.msg));
        if (!c.id) {
            EXPECT_EQ(nullptr, id);
        } else {
            ASSERT_NE(nullptr, id);
            EXPECT_STREQ(c.id, id);
        }
    }

    /* Start lines cut short are read only as far as they go (exact-size buffers, so a read
     * past the end shows under the address sanitizer). */
    for (std::string cut : { "INVITE x SI", "INVITE x S", "SIP", "INVITE  " }) {
        SCOPED_TRACE(cut);
        std::vector<unsigned char> exact(cut.begin(), cut.end());
        EXPECT_EQ(nullptr, get_vos_id_by_msg(exact.data(), (int)exact.size()));
    }

    /* The identifier is cut to 127 characters. */
    std::string msg = "INVITE sip:a@b SIP/2.0\r\nFrom: <sip:" + std::string(300, '7') + "@h>\r\n\r\n";
    const char *id = get_vos_id_by_msg((const unsigned char *)msg.data(), (int)msg.size());
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(std::string(127, '7'), id);
}

TEST(Vos, WorkingRecordRefusesMissingArguments)
{
    EXPECT_EQ(nullptr, create_voscrypt(nullptr, "pw"));
    EXPECT_EQ(nullptr, create_voscrypt("1234", nullptr));
    EXPECT_EQ(nullptr, create_voscrypt(std::string(256, '1').c_str(), "pw"));
    voscrypt *vc = create_voscrypt(std::string(255, '1').c_str(), "pw");
    ASSERT_NE(nullptr, vc);
    vos_crypt_release(vc);
    EXPECT_EQ(nullptr, get_vos_passwd_by_id(nullptr, "1234"));
}
