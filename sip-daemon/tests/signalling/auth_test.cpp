/* Digest answers, checked against the RFC 2617 formulas computed here from scratch, and the
 * challenges kept for later requests. */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "cipher/md5.h"
#include "agent/call.h"
#include "agent/line.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "agent/contact.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_www_authenticate.h"
#include "testing/capture.h"

namespace {

// Checks the digest credentials that the signalling code adds to requests against a second
// computation of the same hashes. A test parses a request and a challenge from text, lets an add
// function attach the credential, reads it back through sent() and passes its fields through
// expected_response() in verify(). The fixture holds the parsed challenges and the re-read
// messages until TearDown, so the raw pointers taken from them stay usable for a whole test. The
// later tests depend on order, because a contact or call keeps its challenge together with a count
// that each answer raises.
std::string md5_hex(const std::string &s)
{
    unsigned char d[MD5_DIGEST_LEN];
    MD5(reinterpret_cast<const unsigned char *>(s.data()), (unsigned)s.size(), d);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        // High half first, so byte 0x4f becomes "4f". The loop variable is unsigned, which keeps
        // the shifted value a valid index from 0 to 15.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Gives the digest as bytes instead of hex digits. The length is passed explicitly because a
// digest may contain a zero byte, where a plain C string would end early.
std::string md5_raw(const std::string &s)
{
    unsigned char d[MD5_DIGEST_LEN];
    MD5(reinterpret_cast<const unsigned char *>(s.data()), (unsigned)s.size(), d);
    return std::string(reinterpret_cast<char *>(d), MD5_DIGEST_LEN);
}

// Both users fill this by position and every field is a string, so changing the field order would
// swap values without a compile error. An empty qop or algorithm means the server named none.
struct digest_in {
    std::string user, realm, password, nonce, cnonce, nc, qop, method, uri, body, algorithm;
};

/* RFC 2617 3.2.2.1 to 3.2.2.3, written out once more. */
std::string expected_response(const digest_in &d)
{
    std::string ha1 = md5_hex(d.user + ":" + d.realm + ":" + d.password);
    // The session variant hashes the first digest again with nonce and cnonce. The inner digest
    // goes in as raw bytes, not as hex text, and the name is compared without regard to case.
    if (strcasecmp(d.algorithm.c_str(), "md5-sess") == 0)
        ha1 = md5_hex(md5_raw(d.user + ":" + d.realm + ":" + d.password) + ":" + d.nonce + ":" +
                      d.cnonce);
    std::string a2 = d.method + ":" + d.uri;
    // The body hash is added even for an empty body, so a REGISTER answered with auth-int still
    // gets the MD5 of the empty string here.
    if (d.qop == "auth-int")
        a2 += ":" + md5_hex(d.body);
    std::string ha2 = md5_hex(a2);
    // With no qop the count and client nonce take no part in the hash, so the answer is just HA1,
    // nonce and HA2.
    if (d.qop.empty())
        return md5_hex(ha1 + ":" + d.nonce + ":" + ha2);
    return md5_hex(ha1 + ":" + d.nonce + ":" + d.nc + ":" + d.cnonce + ":" + d.qop + ":" + ha2);
}

// Strips one outer pair of quotes and leaves escapes inside untouched. A null field becomes "",
// which lets verify() pass on absent values. The size check keeps a lone quote from counting as
// both the opening and the closing one.
std::string unquoted(const char *s)
{
    if (!s)
        return "";
    std::string t = s;
    return t.size() >= 2 && t.front() == '"' && t.back() == '"' ? t.substr(1, t.size() - 2) : t;
}

// Ties the local formulas to a published answer, so the other tests do not merely compare two
// copies of the same mistake. It exercises the qop=auth path with plain MD5.
TEST(DigestFormula, MatchesTheRfc2617Example)
{
    digest_in d{ "Mufasa", "testrealm@host.com", "Circle Of Life",
                 "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "00000001", "auth",
                 "GET", "/dir/index.html", "", "" };
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", expected_response(d));
}

// Unlike unquoted() above, unq takes the text between the first quote and the next unescaped one,
// wherever they stand: x"a b"y gives a b. With no closing quote it runs to the end. The caller
// frees each result.
TEST(Unq, Cases)
{
    static const struct { const char *in; const char *out; } cases[] = {
        { "\"abc\"", "abc" }, { "abc", "abc" }, { "x\"a b\"y", "a b" }, { "\"open", "open" },
        { "\"\"", "" }, { "\"a\\\"b\" x", "a\\\"b" },          /* an escaped quote stays inside */
    };
    for (const auto &c : cases) {
        char *s = unq(c.in);
        EXPECT_STREQ(c.out, s) << c.in;
        free(s);
    }
    // Null gives an allocated empty string, not null, so a caller can free the result without
    // testing it first.
    char *s = unq(nullptr);
    EXPECT_STREQ("", s);
    free(s);
}

// One account with the single number 1001; ct is its first contact, where the kept challenge and
// count are looked up later.
struct AuthTest : SignallingTest {
    alias   *a = nullptr;
    contact *ct = nullptr;
    void SetUp() override
    {
        SignallingTest::SetUp();
        a = add_account(0, { "1001" });
        ct = static_cast<contact *>(klist_first(&a->contacts));
    }
    // The start argument is method and URI without the version. The CSeq method is cut from it up
    // to the first space, so "BYE sip:x" yields "CSeq: 2 BYE" and the two cannot disagree.
    msg_ptr request(const char *start, const char *body = "")
    {
        std::string text = std::string(start) + " SIP/2.0\n"
                           "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKq\n"
                           "From: <sip:1001@example.com>;tag=a\nTo: <sip:2002@10.1.1.1>\n"
                           "Call-ID: 5@192.0.2.1\nCSeq: 2 " +
                           std::string(start).substr(0, std::string(start).find(' ')) + "\n";
        if (*body)
            text += "Content-Type: application/sdp\n";
        // The blank line ends the headers and is needed even when there is no body.
        text += "\n" + std::string(body);
        return parse_text(text);
    }
    ksip_www_authenticate *challenge(const char *value)
    {
        ksip_www_authenticate *w = nullptr;
        EXPECT_EQ(0, ksip_www_authenticate_init(&w));
        EXPECT_EQ(0, ksip_www_authenticate_parse(w, value));
        // The fixture stays the owner and frees this in TearDown, so a test must not free it,
        // whatever the tested code keeps for itself.
        held.push_back(w);
        return w;
    }
    /* The credential as the server reads it, and its check against the formulas above. */
    ksip_authorization *sent(ksip_message *req, bool proxy, int pos = 0)
    {
        // The returned credential points into this re-read message. Keeping every message means a
        // credential from an earlier request can still be compared after a later one is read.
        backs.push_back(reparse(req));
        ksip_authorization *auth = nullptr;
        if (!backs.back())
            return nullptr;
        if (proxy)
            ksip_message_get_proxy_authorization(backs.back().get(), pos, &auth);
        else
            ksip_message_get_authorization(backs.back().get(), pos, &auth);
        return auth;
    }
    // Method and body come from the request, the password is the fixture's, and the rest comes
    // from the credential itself. A failed ASSERT in here ends only this function, so a test that
    // goes on to use auth needs its own null check.
    void verify(ksip_authorization *auth, ksip_message *req, const std::string &algorithm = "")
    {
        ASSERT_NE(nullptr, auth);
        digest_in d{ unquoted(auth->username), unquoted(auth->realm), "pw1001",
                     unquoted(auth->nonce), unquoted(auth->cnonce),
                     auth->nonce_count ? auth->nonce_count : "",
                     auth->message_qop ? auth->message_qop : "", req->sip_method,
                     unquoted(auth->uri), body_text(req), algorithm };
        EXPECT_EQ("u1001", d.user);
        EXPECT_EQ(request_uri(req), d.uri);            /* the request's own Request-URI */
        EXPECT_EQ(expected_response(d), unquoted(auth->response));
    }
    void TearDown() override
    {
        for (auto *w : held)
            ksip_www_authenticate_free(w);
        // Cleared by hand because members are destroyed only after TearDown, and the messages
        // would otherwise outlive the base fixture's cleanup.
        backs.clear();
        SignallingTest::TearDown();
    }
    std::vector<ksip_www_authenticate *> held;
    std::vector<msg_ptr> backs;
};

// From a list of qop values the first known one wins: "auth,auth-int" gives auth and
// "auth-int,auth" gives auth-int. An unknown value such as "token" is answered as if no qop had
// been offered.
TEST_F(AuthTest, QopAlgorithmAndOpaque)
{
    static const struct {
        const char *challenge; const char *qop; const char *algorithm; const char *opaque;
    } cases[] = {
        { "Digest realm=\"example.com\", nonce=\"n1\", qop=\"auth\"", "auth", nullptr, nullptr },
        { "Digest realm=\"example.com\", nonce=\"n2\", qop=\"auth-int\"", "auth-int", nullptr, nullptr },
        { "Digest realm=\"example.com\", nonce=\"n3\", qop=\"token\"", nullptr, nullptr, nullptr },
        { "Digest realm=\"example.com\", nonce=\"n4\"", nullptr, nullptr, nullptr },
        { "Digest realm=\"example.com\", nonce=\"n5\", qop=\"auth,auth-int\"", "auth", nullptr, nullptr },
        { "Digest realm=\"example.com\", nonce=\"n6\", qop=\"auth-int,auth\"", "auth-int", nullptr, nullptr },
        { "Digest realm=\"example.com\", nonce=\"n7\", qop=\"auth\", algorithm=MD5-sess", "auth",
          "MD5-sess", nullptr },
        { "Digest realm=\"example.com\", nonce=\"n8\", opaque=\"op\\\"aq\", algorithm=MD5", nullptr,
          "MD5", "\"op\\\"aq\"" },
        { "Digest nonce=\"n9\", qop=\"auth\"", "auth", nullptr, nullptr },   /* no realm: "" */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.challenge);
        // Each challenge is answered once without a body and once with one, which makes a
        // difference for auth-int. The INVITE's port and transport show that the digest covers the
        // full Request-URI.
        for (const char *start : { "REGISTER sip:10.0.0.2", "INVITE sip:2002@10.1.1.1:5060;transport=udp" }) {
            SCOPED_TRACE(start);
            bool invite = start[0] == 'I';
            msg_ptr req = request(start, invite ? "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\n" : "");
            ASSERT_TRUE(req);
            ASSERT_EQ(0, add_www_auth2(req.get(), a, nullptr, ct, challenge(c.challenge)));
            ksip_authorization *auth = sent(req.get(), false);
            ASSERT_NE(nullptr, auth);
            verify(auth, req.get(), c.algorithm ? c.algorithm : "");
            EXPECT_STREQ("Digest", auth->auth_type);
            if (c.qop) {
                EXPECT_STREQ(c.qop, auth->message_qop);
                // REGISTER and INVITE both get 00000001 for the same nonce: add_www_auth2 does not
                // count on, while add_www_auth does so in the kept-challenge test.
                EXPECT_STREQ("00000001", auth->nonce_count);
                EXPECT_TRUE(std::regex_match(unquoted(auth->cnonce), std::regex("[0-9a-f]{8}")));
            } else {
                // RFC 2617 forbids cnonce and nonce count when the server sent no qop, so the
                // fields must be absent and not just empty.
                EXPECT_EQ(nullptr, auth->message_qop);
                EXPECT_EQ(nullptr, auth->cnonce);
                EXPECT_EQ(nullptr, auth->nonce_count);
            }
            if (c.algorithm)
                EXPECT_STREQ(c.algorithm, auth->algorithm);   /* echoed as the server wrote it */
            else
                EXPECT_EQ(nullptr, auth->algorithm);
            if (c.opaque)
                EXPECT_STREQ(c.opaque, auth->opaque);           /* the server's text, escape kept */
            else
                EXPECT_EQ(nullptr, auth->opaque);
        }
    }
}

/* A challenge value that cannot be echoed as it came never breaks our own header: an algorithm
 * that is no token is left out (the answer is plain MD5), a lone trailing backslash does not
 * escape our closing quote. */
TEST_F(AuthTest, HostileChallengeValuesKeepOurHeaderReadable)
{
    // The first two algorithms contain a comma, an equals sign or a space, which no token may
    // hold; the last two challenges name none. In the third the lone backslash is dropped, while
    // the fourth ends in a complete escaped pair and keeps it.
    static const struct {
        const char *challenge; const char *realm; const char *nonce;
    } cases[] = {
        { "Digest realm=\"r\", nonce=\"n1\", algorithm=\", qop=\"", "r", "n1" },
        { "Digest realm=\"r\", nonce=\"n2\", algorithm=\"MD5 x\"", "r", "n2" },
        { "Digest nonce=\"n3\", realm=r\\", "r", "n3" },
        { "Digest realm=\"r\", nonce=\"n4\\\\\"", "r", "n4\\\\" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.challenge);
        msg_ptr req = request("REGISTER sip:10.0.0.2");
        ASSERT_TRUE(req);
        ASSERT_EQ(0, add_www_auth2(req.get(), a, nullptr, ct, challenge(c.challenge)));
        ksip_authorization *auth = sent(req.get(), false);
        ASSERT_NE(nullptr, auth);
        EXPECT_EQ(nullptr, auth->algorithm);
        EXPECT_EQ(c.realm, unquoted(auth->realm));
        EXPECT_EQ(c.nonce, unquoted(auth->nonce));
    }
}

TEST_F(AuthTest, WithoutChallengeNothingIsAdded)
{
    msg_ptr req = request("REGISTER sip:10.0.0.2");
    // Starts as a non-null junk value, so the check below proves that create_auth clears the
    // result when it fails.
    ksip_authorization *out = (ksip_authorization *)1;
    EXPECT_EQ(-1, create_auth(nullptr, req.get(), a, nullptr, ct, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-1, add_www_auth(req.get(), a, nullptr, ct, nullptr));
    // There is a challenge this time, but neither a call nor a contact to answer for, and the
    // request must stay untouched.
    EXPECT_EQ(-1, add_proxy_auth(req.get(), a, nullptr, nullptr, challenge("Digest nonce=\"x\"")));
    EXPECT_EQ(0, ksip_list_size(req->authorizations));
    EXPECT_EQ(0, ksip_list_size(req->proxy_authorizations));
}

/* The response is derived from the password: it must not reach the log. */
TEST_F(AuthTest, NeitherResponseNorPasswordIsLogged)
{
    msg_ptr req = request("REGISTER sip:10.0.0.2");
    // Preset to failure, so the later assertion cannot pass unless the inner function has run.
    int rc = -1;
    std::string out;
    // The two captures are nested so that both streams are searched, wherever the logging goes.
    std::string log = capture_stderr([&] {
        out = capture_stdout([&] {
            rc = add_www_auth(req.get(), a, nullptr, ct,
                              challenge("Digest realm=\"example.com\", nonce=\"n1\", qop=\"auth\""));
        });
    });
    log += out;
    ASSERT_EQ(0, rc) << log;
    ksip_authorization *auth = sent(req.get(), false);
    ASSERT_NE(nullptr, auth);
    // An empty response would be found at position 0 and fail here, so the test cannot pass for
    // lack of a value to look for.
    EXPECT_EQ(std::string::npos, log.find(unquoted(auth->response))) << log;
    EXPECT_EQ(std::string::npos, log.find("pw1001")) << log;
}

/* A contact answers its kept challenge again on each later REGISTER: same nonce, the count
 * one up, a new client nonce; a new nonce starts counting again. */
TEST_F(AuthTest, KeptChallengeIsAnsweredAfreshEachTime)
{
    const char *ch = "Digest realm=\"example.com\", nonce=\"abc\", qop=\"auth\", opaque=\"o\"";
    std::vector<std::string> cnonces;
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE(i);
        msg_ptr reg = request("REGISTER sip:10.0.0.2");
        // From the second round on the contact's own kept object is passed back in, so
        // add_www_auth has to cope with being given the very challenge it already stores.
        ksip_www_authenticate *given = i == 1 ? challenge(ch) : ct->www_challenge;
        ASSERT_EQ(0, add_www_auth(reg.get(), a, nullptr, ct, given));
        ksip_authorization *auth = sent(reg.get(), false);
        verify(auth, reg.get());
        char nc[9];
        // The count is eight hex digits, padded with zeros, and the ninth byte holds the
        // terminator.
        snprintf(nc, sizeof nc, "%08x", i);
        EXPECT_STREQ(nc, auth->nonce_count);
        cnonces.push_back(unquoted(auth->cnonce));
        ASSERT_NE(nullptr, ct->www_challenge);
        EXPECT_EQ((uint32_t)i, ct->www_nc);
        ASSERT_NE(nullptr, ct->www_credentials);
        EXPECT_STREQ(auth->nonce_count, ct->www_credentials->nonce_count);
    }
    EXPECT_NE(cnonces[0], cnonces[1]);
    EXPECT_NE(cnonces[1], cnonces[2]);

    /* The same challenge received again keeps counting; a new nonce starts at 1. */
    msg_ptr reg = request("REGISTER sip:10.0.0.2");
    // This is a new object with the same text, so sameness is judged by content and not by
    // address: the count goes from 3 to 4.
    ASSERT_EQ(0, add_www_auth(reg.get(), a, nullptr, ct, challenge(ch)));
    EXPECT_STREQ("00000004", sent(reg.get(), false)->nonce_count);
    // Keeping a challenge does not answer it. The count drops to 0 here and becomes 1 only with
    // the next credential.
    ASSERT_EQ(0, auth_keep_challenge(&ct->www_challenge, &ct->www_nc,
                                     challenge("Digest realm=\"example.com\", nonce=\"new\", qop=\"auth\"")));
    EXPECT_EQ(0u, ct->www_nc);
    msg_ptr reg2 = request("REGISTER sip:10.0.0.2");
    ASSERT_EQ(0, add_www_auth(reg2.get(), a, nullptr, ct, ct->www_challenge));
    ksip_authorization *auth = sent(reg2.get(), false);
    EXPECT_STREQ("00000001", auth->nonce_count);
    EXPECT_EQ("new", unquoted(auth->nonce));

    // Challenge, credential and count are dropped together; a count left over would belong to a
    // nonce that is gone.
    contact_forget_auth(ct);
    EXPECT_EQ(nullptr, ct->www_challenge);
    EXPECT_EQ(nullptr, ct->www_credentials);
    EXPECT_EQ(0u, ct->www_nc);
}

/* A call keeps its own proxy challenge (not the contact's), and its later requests answer
 * it for their own method and Request-URI. */
TEST_F(AuthTest, CallKeepsItsChallengeForItsLaterRequests)
{
    // The call is wired up by hand: it needs its contact and account, and the line has to point to
    // it.
    line *l = add_line(1);
    call *c = call_create(l);
    c->contact = ct;
    c->alias = a;
    l->call = c;
    msg_ptr inv = request("INVITE sip:2002@10.1.1.1:5060;transport=udp", "v=0\r\n");
    ASSERT_EQ(0, add_proxy_auth(inv.get(), a, c, ct,
                                challenge("Digest realm=\"proxy\", nonce=\"pn\", qop=\"auth\"")));
    ksip_authorization *first = sent(inv.get(), true);
    verify(first, inv.get());
    EXPECT_NE("sip:2002@10.1.1.1", unquoted(first->uri));   /* not the To */
    ASSERT_NE(nullptr, c->proxy_challenge);
    EXPECT_EQ(1u, c->proxy_nc);
    // The credential is noted on both call and contact, but the challenge on the call alone, so
    // REGISTER and call never share a count.
    EXPECT_NE(nullptr, c->proxy_auth);
    EXPECT_NE(nullptr, ct->proxy_credentials);
    EXPECT_EQ(nullptr, ct->proxy_challenge);             /* the REGISTER's stays its own */
    EXPECT_EQ(nullptr, c->www_challenge);

    msg_ptr bye = request("BYE sip:2002@10.0.0.8:5070");
    // No contact is given this time; the call's own challenge is enough. Method and URI differ
    // from the INVITE, so the old response could not be reused, and the count moves on to 2.
    ASSERT_EQ(0, add_proxy_auth(bye.get(), c->alias, c, nullptr, c->proxy_challenge));
    ksip_authorization *again = sent(bye.get(), true);
    verify(again, bye.get());
    EXPECT_STREQ("00000002", again->nonce_count);
    EXPECT_EQ("sip:2002@10.0.0.8:5070", unquoted(again->uri));
    // Unlinked first, so that the line is not left pointing to a destroyed call during TearDown.
    l->call = nullptr;
    call_destroy(c);                                     /* frees the kept challenge */
}

} // namespace
