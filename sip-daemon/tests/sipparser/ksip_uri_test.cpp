#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"
#include "ksip_test_util.h"

/* Everything a URI holds, in one string, to compare a parse with the parse of its print. */
static std::string dump(const ksip_uri *u)
{
    return str(u->scheme) + " u=" + str(u->username) + " pw=" + str(u->password) + " h=" +
           str(u->host) + " p=" + str(u->port) + " raw=" + str(u->raw) + " params=" +
           pairs(u->params) + " headers=" + pairs(u->headers);
}

struct UriCase {
    const char *text;
    const char *fields;    /* dump() of the parsed record */
    const char *printed;   /* ksip_uri_to_str of it */
};

static const UriCase uri_cases[] = {
    { "sip:100:pw@h1;transport=udp?subject=a%20b",
      "sip u=100 pw=pw h=h1 p=(null) raw=(null) params=transport=udp headers=subject=a b",
      "sip:100:pw@h1;transport=udp?subject=a%20b" },
    { "sip:[2001:db8::1]:5070;lr",
      "sip u=(null) pw=(null) h=2001:db8::1 p=5070 raw=(null) params=lr headers=",
      "sip:[2001:db8::1]:5070;lr" },
    { "sip:[::1]", "sip u=(null) pw=(null) h=::1 p=(null) raw=(null) params= headers=",
      "sip:[::1]" },
    { "tel:+123", "tel u=(null) pw=(null) h=(null) p=(null) raw=+123 params= headers=",
      "tel:+123" },
    { "mailto:a@b;x?y", "mailto u=(null) pw=(null) h=(null) p=(null) raw=a@b;x?y params= headers=",
      "mailto:a@b;x?y" },
    { "sips:300@h", "sips u=300 pw=(null) h=h p=(null) raw=(null) params= headers=", "sips:300@h" },
    { "SIP:Bob@Example.COM:5060",
      "SIP u=Bob pw=(null) h=Example.COM p=5060 raw=(null) params= headers=",
      "SIP:Bob@Example.COM:5060" },
    { "sip:h;a=%41;b=%42", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params=a=A|b=B headers=",
      "sip:h;a=A;b=B" },
    /* a Replaces header survives parse and print unchanged */
    { "sip:bob@h?Replaces=a%40h%3Bto-tag%3Dx",
      "sip u=bob pw=(null) h=h p=(null) raw=(null) params= headers=Replaces=a@h;to-tag=x",
      "sip:bob@h?Replaces=a%40h%3Bto-tag%3Dx" },
    { "sip:h?a=1&b=2&c=", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params= headers=a=1|b=2|c=",
      "sip:h?a=1&b=2&c=" },
    /* escapes in the user part are decoded; what needs escaping is escaped again */
    { "sip:%61lice%40x@h", "sip u=alice@x pw=(null) h=h p=(null) raw=(null) params= headers=",
      "sip:alice%40x@h" },
    { "sip:12%2334@h", "sip u=12#34 pw=(null) h=h p=(null) raw=(null) params= headers=",
      "sip:12%2334@h" },
    /* half escapes and %00 stay as text, and are printed so that they read back the same */
    { "sip:a%4@h;x=%zz;y=%00", "sip u=a%4 pw=(null) h=h p=(null) raw=(null) params=x=%zz|y=%00 headers=",
      "sip:a%254@h;x=%25zz;y=%2500" },
    /* an at sign in front of the scheme's ':' is no user part */
    { "sips@h:x", "sips@h u=(null) pw=(null) h=x p=(null) raw=(null) params= headers=", "sips@h:x" },
    { "sip:a;b@h", "sip u=a;b pw=(null) h=h p=(null) raw=(null) params= headers=", "sip:a;b@h" },
    /* a bad parameter or header keeps what was read before it; the URI still parses */
    { "sip:h;a=1;;b", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params=a=1 headers=",
      "sip:h;a=1" },
    { "sip:h?a=1&b&c=3", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params= headers=a=1",
      "sip:h?a=1" },
    /* a value that decodes or trims to nothing counts as empty */
    { "sip:h;a=1;b=%20;c", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params=a=1 headers=",
      "sip:h;a=1" },
    { "sip:h?a=%20&b=1", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params= headers=",
      "sip:h" },
    { "sip:h?a=&b=1", "sip u=(null) pw=(null) h=h p=(null) raw=(null) params= headers=",
      "sip:h" },
    { "sip:10.0.0.1:5060;transport=udp;lr;maddr=[::1]",
      "sip u=(null) pw=(null) h=10.0.0.1 p=5060 raw=(null) params=transport=udp|lr|maddr=[::1] headers=",
      "sip:10.0.0.1:5060;transport=udp;lr;maddr=[::1]" },
};

TEST(KsipUri, ParsePrintParse)
{
    for (const auto &c : uri_cases) {
        SCOPED_TRACE(c.text);
        ksip_uri *u;
        ASSERT_EQ(0, ksip_uri_init(&u));
        ASSERT_EQ(0, ksip_uri_parse(u, c.text));
        EXPECT_EQ(c.fields, dump(u));
        char *printed;
        ASSERT_EQ(0, ksip_uri_to_str(u, &printed));
        EXPECT_STREQ(c.printed, printed);

        ksip_uri *again;
        ASSERT_EQ(0, ksip_uri_init(&again));
        EXPECT_EQ(0, ksip_uri_parse(again, printed));
        EXPECT_EQ(dump(u), dump(again));

        ksip_uri *copy;
        ASSERT_EQ(0, ksip_uri_clone(u, &copy));
        EXPECT_EQ(dump(u), dump(copy));
        free(printed);
        ksip_uri_free(copy);
        ksip_uri_free(again);
        ksip_uri_free(u);
    }
}

TEST(KsipUri, ParseFailures)
{
    static const char *const bad[] = {
        "", "sip", "s:abc", ":abc",
        "sip:200@h?x=1;y",      /* the ';' lies inside the headers */
        "sip:200@h:",           /* empty port */
        "sip:200@h:12345678",   /* port of eight characters */
        "sip:@h",               /* empty user */
        "sip:a:@h",             /* empty password */
        "sip:a@",               /* empty host */
        "sip:a@ ;lr",           /* blank host */
        "sip:a@h]",             /* ']' without '[' */
        "sip:a@[]",             /* empty IPv6 host */
        "sip:a@[::1]x",         /* text after the brackets */
        "sip:a@x[::1]",         /* text in front of them */
        "sip:[::1]]:5",
        "sip:a@h: ",            /* a port of blanks */
        "tel:1",                /* raw text of one character */
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        ksip_uri *u;
        ASSERT_EQ(0, ksip_uri_init(&u));
        EXPECT_EQ(-1, ksip_uri_parse(u, text));
        ksip_uri_free(u);   /* a half-filled record frees cleanly */
    }
    ksip_uri *u;
    ASSERT_EQ(0, ksip_uri_init(&u));
    EXPECT_EQ(-1, ksip_uri_parse(u, nullptr));
    ksip_uri_free(u);
}

TEST(KsipUri, PoundSwitch)
{
    /* The switch is process-wide and can only be turned on, so this test turns it on last. */
    ksip_uri *u;
    ASSERT_EQ(0, ksip_uri_init(&u));
    ksip_uri_set_host(u, strdup("h"));
    ksip_uri_set_username(u, strdup("12#34"));
    set_ksip_pound_as_alphanum(0);
    EXPECT_EQ(0, ksip_pound_as_alphanum);
    char *s;
    ASSERT_EQ(0, ksip_uri_to_str(u, &s));
    EXPECT_EQ("sip:12%2334@h", take(s));
    EXPECT_EQ(0, ksip_is_alphanum('#'));

    set_ksip_pound_as_alphanum(1);
    ASSERT_EQ(0, ksip_uri_to_str(u, &s));
    EXPECT_EQ("sip:12#34@h", take(s));
    EXPECT_EQ(1, ksip_is_alphanum('#'));
    set_ksip_pound_as_alphanum(0);   /* never cleared */
    EXPECT_EQ(1, ksip_pound_as_alphanum);
    ksip_uri_free(u);
}

TEST(KsipUri, WriterRules)
{
    ksip_uri *u;
    ASSERT_EQ(0, ksip_uri_init(&u));
    char *s = reinterpret_cast<char *>(1);
    EXPECT_EQ(-1, ksip_uri_to_str(u, &s));   /* neither host nor raw text */
    EXPECT_EQ(nullptr, s);
    ksip_uri *copy;
    EXPECT_EQ(-1, ksip_uri_clone(u, &copy));
    EXPECT_EQ(nullptr, copy);

    ksip_uri_set_host(u, strdup("fe80::1"));
    ksip_uri_set_password(u, strdup("secret"));   /* without a user it is not written */
    ASSERT_EQ(0, ksip_uri_to_str(u, &s));
    EXPECT_EQ("sip:[fe80::1]", take(s));

    /* a header stored by hand is plain text; the writer escapes it */
    ksip_uri_param_add(u->headers, strdup("Replaces"), strdup("c1@h;to-tag=x;from-tag=y"));
    ASSERT_EQ(0, ksip_uri_to_str(u, &s));
    EXPECT_EQ("sip:[fe80::1]?Replaces=c1%40h%3Bto-tag%3Dx%3Bfrom-tag%3Dy", take(s));
    ASSERT_EQ(0, ksip_uri_to_str_canonical(u, &s));
    EXPECT_EQ("sip:[fe80::1]?Replaces=c1@h;to-tag=x;from-tag=y", take(s));

    ksip_uri_param_add(u->headers, strdup("x"), nullptr);   /* a header needs a value */
    EXPECT_EQ(-1, ksip_uri_to_str(u, &s));
    EXPECT_EQ(nullptr, s);
    ksip_uri_free(u);

    ASSERT_EQ(0, ksip_uri_init(&u));
    u->raw = strdup("+1234");   /* raw text without a scheme cannot be written */
    EXPECT_EQ(-1, ksip_uri_to_str(u, &s));
    ksip_uri_free(u);
    ksip_uri_free(nullptr);
}

TEST(KsipUri, Unescape)
{
    static const struct { const char *in; const char *out; } cases[] = {
        { "a%20b", "a b" }, { "%41%62", "Ab" }, { "%7e%7E", "~~" },
        { "abc%", "abc%" },          /* lone '%' at the end: nothing read past it */
        { "ab%4", "ab%4" },          /* one digit is not an escape */
        { "%4x", "%4x" }, { "%x4", "%x4" }, { "%%41", "%A" },
        { "a%00b", "a%00b" },        /* a NUL would cut the text */
        { "%ff", "\xff" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[32];
        strcpy(buf, c.in);
        __ksip_uri_unescape(buf);
        EXPECT_STREQ(c.out, buf);
    }
    EXPECT_EQ("a%20b%C3%A9%25", take(__ksip_uri_escape_nonascii_and_nondef("a b\xc3\xa9%", "")));
    EXPECT_EQ("a-b.c%3Bd", take(__ksip_uri_escape_nonascii_and_nondef("a-b.c;d", "-.")));
    EXPECT_EQ("a;b?c/d%40", take(__ksip_uri_escape_userinfo("a;b?c/d@")));
    EXPECT_EQ("a%3Bb", take(__ksip_uri_escape_password("a;b")));
    EXPECT_EQ("a%3Db%3B", take(__ksip_uri_escape_uri_param("a=b;")));
    EXPECT_EQ("a?b%26c%3D", take(__ksip_uri_escape_header_param("a?b&c=")));
}

TEST(KsipUri, ParamLookupAndCopy)
{
    ksip_uri *u;
    ASSERT_EQ(0, ksip_uri_init(&u));
    ASSERT_EQ(0, ksip_uri_parse(u, "sip:h;lrx=1;lr;LR=2"));
    ksip_uri_param *p;
    ASSERT_EQ(0, ksip_uri_param_get_byname(u->params, "LR", &p));
    EXPECT_STREQ("lr", p->name);      /* the first of equal length, case ignored */
    EXPECT_EQ(nullptr, p->value);
    EXPECT_EQ(-1, ksip_uri_param_get_byname(u->params, "l", &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(-1, ksip_uri_param_get_byname(u->params, "", &p));
    EXPECT_EQ(-1, ksip_uri_param_get_byname(u->params, nullptr, &p));

    ksip_uri_param *copy;
    ksip_uri_param *nameless;
    ASSERT_EQ(0, ksip_uri_param_init(&nameless));
    EXPECT_EQ(-1, ksip_uri_param_clone(nameless, &copy));
    EXPECT_EQ(nullptr, copy);
    ksip_uri_param_free(nameless);
    ksip_uri_free(u);

    ksip_uri_param *set;
    ASSERT_EQ(0, ksip_uri_param_init(&set));
    ksip_uri_param_set(set, strdup(" a\t"), strdup(" 1 \r\n"));
    EXPECT_STREQ("a", set->name);
    EXPECT_STREQ("1", set->value);
    ksip_uri_param_free(set);
}

TEST(KsipUri, NextSeparator)
{
    const char *t = "a:b@c:d";
    EXPECT_EQ(t + 1, next_separator(t, ':', '@'));
    EXPECT_EQ(nullptr, next_separator("ab@c:d", ':', '@'));
    EXPECT_EQ(nullptr, next_separator("abc", ':', 0));
    const char *u = "ab@c:d";
    EXPECT_EQ(u + 4, next_separator(u, ':', 0));
}
