/*
 * digest - H(A1), H(A2) and the request-digest, fed to MD5 piece by piece.
 */
#include "cipher/digest.h"

#include <cstring>
#include <strings.h>

// Computes the hashes of SIP digest authorization by feeding the fields and their colons straight
// to MD5, so no joined string is built. DigestCalcHA1 produces the hex text that
// DigestCalcResponse takes as its first argument, so it runs first.
static void md5_text(MD5_CTX *ctx, const char *text);
static void md5_colon(MD5_CTX *ctx);

void CvtHex(const HASH bin, HASHHEX hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < MD5_DIGEST_LEN; i++) {
        // Byte 0xA7 at index 1 becomes 'a' in hex[2] and '7' in hex[3].
        hex[2 * i] = digits[(bin[i] >> 4) & 0xf];
        hex[2 * i + 1] = digits[bin[i] & 0xf];
    }
    hex[2 * MD5_DIGEST_LEN] = '\0';
}

void DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                   const char *nonce, const char *cnonce, HASHHEX session_key)
{
    MD5_CTX ctx;
    HASH ha1;

    MD5Init(&ctx);
    md5_text(&ctx, user);
    md5_colon(&ctx);
    md5_text(&ctx, realm);
    md5_colon(&ctx);
    md5_text(&ctx, password);
    MD5Final(ha1, &ctx);

    if (strcasecmp(alg, "md5-sess") == 0) {
        MD5Init(&ctx);
        MD5Update(&ctx, ha1, MD5_DIGEST_LEN);   /* the raw bytes, not their hex text */
        md5_colon(&ctx);
        md5_text(&ctx, nonce);
        md5_colon(&ctx);
        md5_text(&ctx, cnonce);
        // Writing over ha1 is fine here, as its old bytes have already gone into the context.
        MD5Final(ha1, &ctx);
    }
    CvtHex(ha1, session_key);
    memset(ha1, 0, sizeof ha1);
}

void DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nonce_count,
                        const char *cnonce, const char *qop, const char *method,
                        const char *digest_uri, const HASHHEX hentity, HASHHEX response)
{
    MD5_CTX ctx;
    HASH ha2, resp;
    HASHHEX ha2_hex;

    MD5Init(&ctx);
    md5_text(&ctx, method);
    md5_colon(&ctx);
    md5_text(&ctx, digest_uri);
    // hentity is read only for this qop, and as 32 digits without the NUL.
    if (strcasecmp(qop, "auth-int") == 0) {
        md5_colon(&ctx);
        MD5Update(&ctx, (const unsigned char *)hentity, 2 * MD5_DIGEST_LEN);
    }
    MD5Final(ha2, &ctx);
    CvtHex(ha2, ha2_hex);

    MD5Init(&ctx);
    MD5Update(&ctx, (const unsigned char *)ha1, 2 * MD5_DIGEST_LEN);
    md5_colon(&ctx);
    md5_text(&ctx, nonce);
    md5_colon(&ctx);
    // With a qop the hashed text is ha1:nonce:count:cnonce:qop:ha2, without one ha1:nonce:ha2. The
    // qop is hashed in the letter case given, although the test above ignores case.
    if (*qop) {
        md5_text(&ctx, nonce_count);
        md5_colon(&ctx);
        md5_text(&ctx, cnonce);
        md5_colon(&ctx);
        md5_text(&ctx, qop);
        md5_colon(&ctx);
    }
    MD5Update(&ctx, (const unsigned char *)ha2_hex, 2 * MD5_DIGEST_LEN);
    MD5Final(resp, &ctx);
    CvtHex(resp, response);
}

static void md5_text(MD5_CTX *ctx, const char *text)
{
    // The NUL is not hashed. An empty text adds nothing but keeps its colons: user "a", no realm
    // and password "p" give "a::p".
    MD5Update(ctx, (const unsigned char *)text, (unsigned int)strlen(text));
}

static void md5_colon(MD5_CTX *ctx)
{
    MD5Update(ctx, (const unsigned char *)":", 1);
}
