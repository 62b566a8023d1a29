/*
 * Checks how digest challenges and answers are parsed into records, printed and cloned, then the
 * two parameter readers by themselves, and last the lists that hold such records in a message.
 * Quotes are part of a stored value from parsing to printing, so a quoted and an unquoted qop stay
 * different. Parsing does not insist on a nonce, but printing does. Cloning needs one for a
 * challenge and not for an answer. A record is initialised before it is parsed into or filled by
 * setters, and is freed by its owner even when parsing failed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"
#include "sipparser/ksip_www_authenticate.h"

// Joins all eight fields into one string, so that a single comparison also catches a value that
// landed in the wrong field. An unset field shows as (null), and quotes appear just as they are
// stored.
static std::string challenge_fields(const ksip_www_authenticate *w)
{
    return str(w->auth_type) + " realm=" + str(w->realm) + " domain=" + str(w->domain) +
           " nonce=" + str(w->nonce) + " opaque=" + str(w->opaque) + " stale=" + str(w->stale) +
           " algorithm=" + str(w->algorithm) + " qop=" + str(w->qop_options);
}

/* Challenges as common registrars and proxies send them. */
static const struct { const char *text, *fields, *printed; } challenges[] = {
    { "Digest realm=\"home\", nonce=\"abc\", algorithm=MD5, qop=\"auth\"",
      "Digest realm=\"home\" domain=(null) nonce=\"abc\" opaque=(null) stale=(null) algorithm=MD5 qop=\"auth\"",
      "Digest realm=\"home\", nonce=\"abc\", algorithm=MD5, qop=\"auth\"" },
    /* another order and letter case: same fields, printed in the record's order */
    { "Digest algorithm=MD5, REALM=\"home\", qop=\"auth\", Nonce=\"abc\"",
      "Digest realm=\"home\" domain=(null) nonce=\"abc\" opaque=(null) stale=(null) algorithm=MD5 qop=\"auth\"",
      "Digest realm=\"home\", nonce=\"abc\", algorithm=MD5, qop=\"auth\"" },
    { "Digest realm=\"sip.example.com\", nonce=\"5f1c2a0b:d3e4\", opaque=\"0a1b\", stale=FALSE, "
      "algorithm=MD5, qop=\"auth,auth-int\"",
      "Digest realm=\"sip.example.com\" domain=(null) nonce=\"5f1c2a0b:d3e4\" opaque=\"0a1b\" "
      "stale=FALSE algorithm=MD5 qop=\"auth,auth-int\"",
      "Digest realm=\"sip.example.com\", nonce=\"5f1c2a0b:d3e4\", opaque=\"0a1b\", stale=FALSE, "
      "algorithm=MD5, qop=\"auth,auth-int\"" },
    /* no blanks after the commas */
    { "DIGEST realm=\"BroadWorks\",qop=\"auth\",nonce=\"BroadWorksXk2\",algorithm=MD5",
      "DIGEST realm=\"BroadWorks\" domain=(null) nonce=\"BroadWorksXk2\" opaque=(null) stale=(null) "
      "algorithm=MD5 qop=\"auth\"",
      "DIGEST realm=\"BroadWorks\", nonce=\"BroadWorksXk2\", algorithm=MD5, qop=\"auth\"" },
    { "Digest realm=\"r\", domain=\"sip:ss1.example.com sip:ss2.example.com\", nonce=\"n\", stale=true",
      "Digest realm=\"r\" domain=\"sip:ss1.example.com sip:ss2.example.com\" nonce=\"n\" opaque=(null) "
      "stale=true algorithm=(null) qop=(null)",
      "Digest realm=\"r\", domain=\"sip:ss1.example.com sip:ss2.example.com\", nonce=\"n\", stale=true" },
    /* an unquoted qop takes its own value, never the next parameter's quoted one */
    { "Digest realm=\"r\", qop=auth, nonce=\"n1\", opaque=\"o\"",
      "Digest realm=\"r\" domain=(null) nonce=\"n1\" opaque=\"o\" stale=(null) algorithm=(null) qop=auth",
      "Digest realm=\"r\", nonce=\"n1\", opaque=\"o\", qop=auth" },
    /* unknown parameters, short or with quoted commas, are passed over */
    { "Digest realm=\"r\", x=\"a, b=c, d\", nonce=\"n\", a=b",
      "Digest realm=\"r\" domain=(null) nonce=\"n\" opaque=(null) stale=(null) algorithm=(null) qop=(null)",
      "Digest realm=\"r\", nonce=\"n\"" },
    /* the first of a repeated parameter counts; an empty quoted opaque stays unset */
    { "Digest realm=\"first\", realm=\"second\", nonce=\"n\", opaque=\"\"",
      "Digest realm=\"first\" domain=(null) nonce=\"n\" opaque=(null) stale=(null) algorithm=(null) qop=(null)",
      "Digest realm=\"first\", nonce=\"n\"" },
    /* an escaped quote inside a value */
    { "Digest realm=\"a\\\"b\", nonce=\"n\"",
      "Digest realm=\"a\\\"b\" domain=(null) nonce=\"n\" opaque=(null) stale=(null) algorithm=(null) qop=(null)",
      "Digest realm=\"a\\\"b\", nonce=\"n\"" },
};

TEST(KsipWwwAuthenticate, Challenges)
{
    // Each row is parsed once, and that record is then compared by fields, printed and cloned.
    for (const auto &c : challenges) {
        SCOPED_TRACE(c.text);
        ksip_www_authenticate *w;
        ASSERT_EQ(0, ksip_www_authenticate_init(&w));
        ASSERT_EQ(0, ksip_www_authenticate_parse(w, c.text));
        EXPECT_EQ(c.fields, challenge_fields(w));
        char *s;
        ASSERT_EQ(0, ksip_www_authenticate_to_str(w, &s));
        // The output follows a fixed order whatever the input order was: a text starting with
        // algorithm=MD5 is printed with the realm first. Parameter names come out in the record's
        // own spelling, so REALM becomes realm, while the scheme keeps its case and DIGEST stays
        // DIGEST. Unset and unknown parameters are left out.
        EXPECT_EQ(c.printed, take(s));
        ksip_www_authenticate *copy;
        ASSERT_EQ(0, ksip_www_authenticate_clone(w, &copy));
        // The copy is compared by fields, so an unset field has to stay unset in it.
        EXPECT_EQ(c.fields, challenge_fields(copy));
        ksip_www_authenticate_free(copy);
        ksip_www_authenticate_free(w);
    }
}

TEST(KsipWwwAuthenticate, Failures)
{
    // An unknown parameter is skipped, but its quotes still have to close, since otherwise the
    // parser cannot tell where the next parameter starts. A bare "nonce=" is an error, unlike the
    // empty quoted opaque among the challenges above, which only stays unset.
    static const char *const bad[] = {
        "Digest",                              /* no space after the scheme */
        " Digest realm=\"r\"",                 /* a space first */
        "Digest realm=\"r\", nonce=\"n",      /* unterminated quote */
        "Digest realm=\"r\", x=\"open",        /* an unknown parameter's unclosed quote */
        "Digest realm=\"r\", nonce=, qop=\"auth\"",   /* a wanted parameter without value */
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        ksip_www_authenticate *w;
        ASSERT_EQ(0, ksip_www_authenticate_init(&w));
        EXPECT_EQ(-1, ksip_www_authenticate_parse(w, text));
        // A failed parse leaves the record with the caller, who still has to free it.
        ksip_www_authenticate_free(w);
    }
    ksip_www_authenticate *w;
    ASSERT_EQ(0, ksip_www_authenticate_init(&w));
    // Parsing succeeds with a realm alone; the missing nonce only matters in the two calls that
    // follow.
    ASSERT_EQ(0, ksip_www_authenticate_parse(w, "Digest realm=\"r\""));
    char *s;
    EXPECT_EQ(-1, ksip_www_authenticate_to_str(w, &s));   /* no nonce */
    ksip_www_authenticate *copy;
    EXPECT_EQ(-1, ksip_www_authenticate_clone(w, &copy));
    // A failed clone sets the output to NULL, so the caller is not left with an uninitialised
    // pointer.
    EXPECT_EQ(nullptr, copy);
    ksip_www_authenticate_free(w);
}

TEST(KsipAuthorization, ParsePrintClone)
{
    // The parameters already stand in the order in which the record prints them, so the printed
    // text must equal this one exactly. The quotes differ by parameter: cnonce has them, while
    // algorithm, qop and nc do not.
    const char *text = "Digest username=\"100\", realm=\"asterisk\", nonce=\"1f2e\", "
                       "uri=\"sip:10.0.0.1\", response=\"6629fae49393a05397450978507c4ef1\", "
                       "algorithm=MD5, cnonce=\"0a4f113b\", opaque=\"5ccc\", qop=auth, nc=00000001";
    ksip_authorization *a;
    ASSERT_EQ(0, ksip_authorization_init(&a));
    ASSERT_EQ(0, ksip_authorization_parse(a, text));
    EXPECT_STREQ("Digest", ksip_authorization_get_auth_type(a));
    EXPECT_STREQ("\"100\"", ksip_authorization_get_username(a));
    EXPECT_STREQ("\"sip:10.0.0.1\"", ksip_authorization_get_uri(a));
    EXPECT_STREQ("MD5", ksip_authorization_get_algorithm(a));
    EXPECT_STREQ("auth", ksip_authorization_get_message_qop(a));
    EXPECT_STREQ("00000001", ksip_authorization_get_nonce_count(a));
    EXPECT_STREQ("\"0a4f113b\"", ksip_authorization_get_cnonce(a));
    // A parameter that is absent from the text reads as NULL, not as an empty string.
    EXPECT_EQ(nullptr, ksip_authorization_get_digest(a));
    char *s;
    ASSERT_EQ(0, ksip_authorization_to_str(a, &s));
    EXPECT_EQ(text, take(s));
    ksip_authorization *copy;
    ASSERT_EQ(0, ksip_authorization_clone(a, &copy));
    ASSERT_EQ(0, ksip_authorization_to_str(copy, &s));
    // Printing the clone and comparing it with the source text covers the fields that have no
    // check of their own above.
    EXPECT_EQ(text, take(s));
    ksip_authorization_free(copy);
    ksip_authorization_free(a);
}

TEST(KsipAuthorization, BuiltBySetters)
{
    ksip_authorization *a;
    ASSERT_EQ(0, ksip_authorization_init(&a));
    ksip_authorization_set_auth_type(a, strdup("Digest"));
    // Setters store the string they are given and the record then owns it. It must be a heap
    // string, and the caller has to supply the quotes, because the printer adds none.
    ksip_authorization_set_username(a, strdup("\"100\""));
    ksip_authorization_set_realm(a, strdup("\"home\""));
    char *s;
    EXPECT_EQ(-1, ksip_authorization_to_str(a, &s));   /* no nonce */
    // A failed print also clears the output pointer.
    EXPECT_EQ(nullptr, s);
    ksip_authorization *copy;
    ASSERT_EQ(0, ksip_authorization_clone(a, &copy));  /* an answer needs no field to copy */
    ksip_authorization_free(copy);
    ksip_authorization_set_nonce(a, strdup("\"n\""));
    ASSERT_EQ(0, ksip_authorization_to_str(a, &s));
    // Only the fields that were set are printed, without a placeholder for the missing uri or
    // response.
    EXPECT_EQ("Digest username=\"100\", realm=\"home\", nonce=\"n\"", take(s));
    ksip_authorization_free(a);

    /* without a username the realm follows the scheme after a plain space */
    ASSERT_EQ(0, ksip_authorization_init(&a));
    ASSERT_EQ(0, ksip_authorization_parse(a, "Digest realm=\"r\", nonce=\"n\", response=\"x\""));
    ASSERT_EQ(0, ksip_authorization_to_str(a, &s));
    EXPECT_EQ("Digest realm=\"r\", nonce=\"n\", response=\"x\"", take(s));
    ksip_authorization_free(a);
}

TEST(KsipAuthorization, Readers)
{
    // A reader either stores the value and moves next behind it, or leaves the slot alone and
    // points next at what is still to be read. Text that cannot be parsed gives -1.
    char *slot = nullptr;
    const char *next;
    const char *text = ", realm=\"x\", nonce=\"y\"";
    // The leading comma and blank are skipped, the value is stored with its quotes, and next stops
    // at the comma before nonce, where the following reader can start.
    ASSERT_EQ(0, __ksip_quoted_string_set("realm", text, &slot, &next));
    EXPECT_EQ("\"x\"", take(slot));
    EXPECT_STREQ(", nonce=\"y\"", next);

    slot = nullptr;
    // Another parameter is no error, so a parser can offer the same text to one reader after
    // another. The leading blank is consumed even so.
    ASSERT_EQ(0, __ksip_quoted_string_set("nonce", " realm=\"x\"", &slot, &next));
    EXPECT_EQ(nullptr, slot);
    EXPECT_STREQ("realm=\"x\"", next);   /* another parameter: next points at it */

    slot = strdup("kept");
    ASSERT_EQ(0, __ksip_token_set("stale", text, &slot, &next));
    // Compares the pointers themselves. A slot that is already filled makes the reader return at
    // once, which is how the first of a repeated parameter wins.
    EXPECT_EQ(text, next);               /* read before: nothing consumed */
    EXPECT_EQ("kept", take(slot));

    slot = nullptr;
    ASSERT_EQ(0, __ksip_token_set("nc", " nc=00000001", &slot, &next));
    EXPECT_EQ("00000001", take(slot));
    EXPECT_EQ(nullptr, next);            /* the header is used up */
    slot = nullptr;
    // The name matches but the comma follows at once, so the value is empty and the text is
    // refused.
    EXPECT_EQ(-1, __ksip_token_set("nc", " nc=, x=1", &slot, &next));
    EXPECT_EQ(-1, __ksip_quoted_string_set("realm", " realm=\"open", &slot, &next));
    // Neither failed call left a partial value in the slot.
    EXPECT_EQ(nullptr, slot);
}

TEST(KsipAuthorization, MessageLists)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    // An empty header value is accepted and adds no entry: the challenge set next is found at
    // position 0 below.
    EXPECT_EQ(0, ksip_message_set_www_authenticate(m, ""));
    EXPECT_EQ(-1, ksip_message_set_www_authenticate(nullptr, "Digest realm=\"r\", nonce=\"n\""));
    ASSERT_EQ(0, ksip_message_set_www_authenticate(m, "Digest realm=\"r\", nonce=\"n\""));
    ASSERT_EQ(0, ksip_message_set_proxy_authenticate(m, "Digest realm=\"p\", nonce=\"m\""));
    EXPECT_EQ(-1, ksip_message_set_proxy_authenticate(m, "Digest"));
    ASSERT_EQ(0, ksip_message_set_authorization(m, "Digest username=\"u\", realm=\"r\", nonce=\"n\""));
    // No nonce here, and the header is still stored, since an answer is only checked for one when
    // it is printed.
    ASSERT_EQ(0, ksip_message_set_proxy_authorization(m, "Digest username=\"u\", realm=\"p\""));
    ksip_www_authenticate *w;
    EXPECT_EQ(0, ksip_message_get_www_authenticate(m, 0, &w));
    EXPECT_STREQ("\"r\"", ksip_www_authenticate_get_realm(w));
    EXPECT_EQ(0, ksip_message_get_proxy_authenticate(m, 0, &w));
    EXPECT_STREQ("\"m\"", ksip_www_authenticate_get_nonce(w));
    // The refused "Digest" left no half-filled record in the list, so position 1 does not exist
    // and the output is set to NULL.
    EXPECT_EQ(-1, ksip_message_get_proxy_authenticate(m, 1, &w));
    EXPECT_EQ(nullptr, w);
    ksip_authorization *a;
    EXPECT_EQ(0, ksip_message_get_authorization(m, 0, &a));
    EXPECT_EQ(0, ksip_message_get_proxy_authorization(m, 0, &a));
    EXPECT_STREQ("\"p\"", ksip_authorization_get_realm(a));
    // The getters lend out records that belong to the message, so w and a are not freed
    // separately.
    ksip_message_free(m);
}
