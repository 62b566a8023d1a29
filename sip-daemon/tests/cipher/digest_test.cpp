#include <gtest/gtest.h>

#include "cipher/digest.h"

/* The worked example of RFC 2617, section 3.5. */
static const char *const USER = "Mufasa";
static const char *const REALM = "testrealm@host.com";
static const char *const PASSWORD = "Circle Of Life";
static const char *const NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
static const char *const CNONCE = "0a4f113b";
static const char *const NC = "00000001";
static const char *const URI = "/dir/index.html";

static std::string response(const char *alg, const char *qop, const HASHHEX hentity = "")
{
    HASHHEX ha1, resp;
    DigestCalcHA1(alg, USER, REALM, PASSWORD, NONCE, CNONCE, ha1);
    DigestCalcResponse(ha1, NONCE, NC, CNONCE, qop, "GET", URI, hentity, resp);
    return resp;
}

TEST(Digest, Rfc2617WorkedExample)
{
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", response("", "auth"));
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", response("MD5", "auth"));
}

TEST(Digest, Ha1PlainAndSession)
{
    HASHHEX ha1;
    DigestCalcHA1("", USER, REALM, PASSWORD, NONCE, CNONCE, ha1);
    EXPECT_STREQ("939e7578ed9e3c518a452acee763bce9", ha1);

    /* The session form hashes the 16 raw bytes of the first H(A1), whatever the case of the
     * algorithm name; hashing its hex text would give 5edb191b... */
    for (const char *alg : { "md5-sess", "MD5-SESS", "Md5-Sess" }) {
        SCOPED_TRACE(alg);
        DigestCalcHA1(alg, USER, REALM, PASSWORD, NONCE, CNONCE, ha1);
        EXPECT_STREQ("71f45625a6e5fcdd072ce44e8e101a01", ha1);
    }
}

TEST(Digest, ResponseForms)
{
    /* No qop: MD5(HA1 ":" nonce ":" HA2), without nonce count and client nonce. */
    EXPECT_EQ("670fd8c2df070c60b045671b8b24ff02", response("", ""));
    /* auth-int adds the entity hash (here that of an empty body) to H(A2). */
    EXPECT_EQ("5e6610ecf9ba3017a4870ad48e3ad30b",
              response("", "auth-int", "d41d8cd98f00b204e9800998ecf8427e"));
    /* The qop is matched without regard to case but hashed as written
     * (without the entity hash this would be 474b363e...). */
    EXPECT_EQ("03b30671546babef62af594bd514544f",
              response("", "AUTH-INT", "d41d8cd98f00b204e9800998ecf8427e"));
}
