/*
 * digest - the HTTP digest computations that SIP authorization uses (RFC 2617, 3.2.2).
 * Every text argument must be present and NUL-terminated; pass "" for a value the challenge
 * did not give.  Hex texts are 32 lower-case digits and a NUL, in buffers of DIGEST_HEX_LEN.
 */
#pragma once

#include "cipher/md5.h"

constexpr int DIGEST_HEX_LEN = 2 * MD5_DIGEST_LEN + 1;   /* 32 hex digits + NUL */

typedef unsigned char HASH[MD5_DIGEST_LEN];
typedef char HASHHEX[DIGEST_HEX_LEN];

/* The 16 bytes as 32 lower-case hex digits, high nibble first, then a NUL. */
void CvtHex(const HASH bin, HASHHEX hex);

/* H(A1) as hex.  An algorithm of "md5-sess" (any case) hashes the first H(A1), as its 16 raw
 * bytes, again with nonce and client nonce; any other algorithm text, "" included, is MD5. */
void DigestCalcHA1(const char *alg, const char *user, const char *realm, const char *password,
                   const char *nonce, const char *cnonce, HASHHEX session_key);

/* The request-digest as hex.  qop "auth-int" (any case) adds the entity hash to H(A2); an
 * empty qop gives the old form without nonce count and client nonce. */
void DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nonce_count,
                        const char *cnonce, const char *qop, const char *method,
                        const char *digest_uri, const HASHHEX hentity, HASHHEX response);
