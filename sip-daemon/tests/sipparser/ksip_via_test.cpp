/*
 * Checks that Via values survive parsing, printing and copying, and that a message keeps its Via
 * list in order. The table test parses a text, compares the fields and parameters, prints the
 * record, parses the print and matches both records; a clone goes through the same match. The
 * other tests cover refused texts, records filled by hand through setters, and the list calls of a
 * message. Records come from an init call and go back through the matching free call, also after a
 * failed parse.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"
#include "sipparser/ksip_via.h"

static const struct {
    const char *text;
    const char *fields;    /* version/protocol/host/port/comment */
    const char *params;
    const char *printed;
} via_cases[] = {
    { "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport", "2.0 UDP 10.0.0.1 5060 (null)",
      "branch=z9hG4bK77|rport", "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport" },
    { "SIP / 2.0 / UDP 10.0.0.1", "2.0 UDP 10.0.0.1 (null) (null)", "", "SIP/2.0/UDP 10.0.0.1" },
    { "SIP/2.0/UDP [fe80::1]:5070", "2.0 UDP fe80::1 5070 (null)", "", "SIP/2.0/UDP [fe80::1]:5070" },
    { "SIP/2.0/UDP [fe80::1];branch=x", "2.0 UDP fe80::1 (null) (null)", "branch=x",
      "SIP/2.0/UDP [fe80::1];branch=x" },
    { "SIP/2.0/UDP 10.0.0.1 (a comment)", "2.0 UDP 10.0.0.1 (null) a comment", "",
      "SIP/2.0/UDP 10.0.0.1 (a comment)" },
    /* a ';' in the comment neither starts parameters nor cuts the host */
    { "SIP/2.0/UDP 10.0.0.1 (x;y)", "2.0 UDP 10.0.0.1 (null) x;y", "", "SIP/2.0/UDP 10.0.0.1 (x;y)" },
    { "SIP/2.0/UDP 10.0.0.1;branch=b1 (c)", "2.0 UDP 10.0.0.1 (null) c", "branch=b1",
      "SIP/2.0/UDP 10.0.0.1;branch=b1 (c)" },
    /* a comment straight after the host does not eat its last character */
    { "SIP/2.0/UDP 10.0.0.1(c)", "2.0 UDP 10.0.0.1 (null) c", "", "SIP/2.0/UDP 10.0.0.1 (c)" },
    /* a bad parameter keeps the ones before it and does not fail the value */
    { "SIP/2.0/UDP 10.0.0.1;branch=x;;ttl=1", "2.0 UDP 10.0.0.1 (null) (null)", "branch=x",
      "SIP/2.0/UDP 10.0.0.1;branch=x" },
    /* the protocol name is always written as SIP; case is kept */
    { "XYZ/2.0/tcp host.lan:5061;received=10.1.1.1", "2.0 tcp host.lan 5061 (null)",
      "received=10.1.1.1", "SIP/2.0/tcp host.lan:5061;received=10.1.1.1" },
    { "SIP/2.0/UDP  10.0.0.1 : 5062 ", "2.0 UDP 10.0.0.1 5062 (null)", "", "SIP/2.0/UDP 10.0.0.1:5062" },
};

// Joins the five getters with blanks. A missing field reads as "(null)", so an absent port or
// comment shows up in the comparison instead of vanishing. The host appears without IPv6 brackets,
// since the record stores it that way.
static std::string fields(const ksip_via *v)
{
    return str(via_get_version(v)) + " " + str(via_get_protocol(v)) + " " + str(via_get_host(v)) +
           " " + str(via_get_port(v)) + " " + str(via_get_comment(v));
}

TEST(KsipVia, ParsePrintClone)
{
    for (const auto &c : via_cases) {
        SCOPED_TRACE(c.text);
        ksip_via *v;
        ASSERT_EQ(0, ksip_via_init(&v));
        ASSERT_EQ(0, ksip_via_parse(v, c.text));
        EXPECT_EQ(c.fields, fields(v));
        EXPECT_EQ(c.params, pairs(v->via_params));
        char *s;
        ASSERT_EQ(0, ksip_via_to_str(v, &s));
        EXPECT_STREQ(c.printed, s);
        ksip_via *again;
        ASSERT_EQ(0, ksip_via_init(&again));
        ASSERT_EQ(0, ksip_via_parse(again, s));
        // 0 means equal. The XYZ case also matches its print, which begins with SIP, so the
        // protocol name takes no part in the comparison.
        EXPECT_EQ(0, ksip_via_match(v, again));
        free(s);
        ksip_via *copy;
        ASSERT_EQ(0, ksip_via_clone(v, &copy));
        EXPECT_EQ(0, ksip_via_match(v, copy));
        ksip_via_free(copy);
        ksip_via_free(again);
        ksip_via_free(v);
    }
}

TEST(KsipVia, ParseFailures)
{
    static const char *const bad[] = {
        "SIP/2.0/UDP 10.0.0.1:",   /* empty port */
        "SIP/2.0/UDP10.0.0.1",     /* no space after the transport */
        "SIP/2.0",                 /* one slash */
        "SIP//UDP 10.0.0.1",       /* empty version */
        "SIP/2.0/ U",              /* nothing after the spaces but one character */
        "SIP/2.0/UDP 10.0.0.1 (x", /* unclosed comment */
        "SIP/2.0/UDP 10.0.0.1 ()", /* empty comment */
        "SIP/2.0/UDP [fe80::1",    /* '[' without ']' */
        "SIP/2.0/UDP []:5060",
        "SIP/2.0/UDP host[[l];x",  /* brackets that do not hold the whole host */
        "SIP/2.0/UDP a[::1]:5060",
        "SIP/2.0/UDP ;branch=x",   /* empty host */
        "SIP/2.0/UDP :5060",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        ksip_via *v;
        ASSERT_EQ(0, ksip_via_init(&v));
        // A refused text leaves the record with the caller, who still has to free it.
        EXPECT_EQ(-1, ksip_via_parse(v, text));
        ksip_via_free(v);
    }
}

TEST(KsipVia, PrintRulesAndMatch)
{
    ksip_via *v;
    ASSERT_EQ(0, ksip_via_init(&v));
    char *s;
    // The record is empty here. As s has no value yet, the null check below proves that the call
    // sets it on failure too.
    EXPECT_EQ(-1, ksip_via_to_str(v, &s));
    EXPECT_EQ(nullptr, s);
    ksip_via *copy;
    EXPECT_EQ(-1, ksip_via_clone(v, &copy));
    // The setters take over the heap texts, so the test does not free them itself.
    via_set_version(v, strdup("2.0"));
    via_set_protocol(v, strdup("UDP"));
    via_set_host(v, strdup("2001:db8::5"));
    // The host was stored bare; the writer adds the brackets because of the colons in it. Without
    // them the port added next could not be told from the address.
    ASSERT_EQ(0, ksip_via_to_str(v, &s));
    EXPECT_EQ("SIP/2.0/UDP [2001:db8::5]", take(s));
    via_set_port(v, strdup("5060"));
    ASSERT_EQ(0, ksip_via_to_str(v, &s));
    EXPECT_EQ("SIP/2.0/UDP [2001:db8::5]:5060", take(s));

    ksip_via *a, *b;
    ASSERT_EQ(0, ksip_via_init(&a));
    ASSERT_EQ(0, ksip_via_init(&b));
    ASSERT_EQ(0, ksip_via_parse(a, "SIP/2.0/UDP h;branch=1"));
    ASSERT_EQ(0, ksip_via_parse(b, "SIP/2.0/udp h;branch=1"));
    EXPECT_EQ(-1, ksip_via_match(a, b));   /* case counts */
    EXPECT_EQ(-1, ksip_via_match(a, nullptr));
    // Here v has another host, a port and no branch, so it cannot match.
    EXPECT_EQ(-1, ksip_via_match(a, v));
    ksip_via_free(a);
    ksip_via_free(b);
    ksip_via_free(v);
}

TEST(KsipVia, MessageList)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    // An empty text is accepted by set but adds no entry, while append refuses it. The positions
    // checked at the end rely on this.
    EXPECT_EQ(0, ksip_message_set_via(m, ""));
    EXPECT_EQ(-1, ksip_message_append_via(m, ""));
    EXPECT_EQ(-1, ksip_message_append_via(m, nullptr));
    ASSERT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP a"));
    ASSERT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP b"));
    // Set by hand so that the next calls show their effect: a refused value must leave the mark
    // alone, a stored one must change it.
    m->message_property = KSIP_MESSAGE_CACHED;
    EXPECT_EQ(-1, ksip_message_set_via(m, "SIP/2.0"));
    EXPECT_EQ(KSIP_MESSAGE_CACHED, m->message_property);
    // Append puts the value at the front and set puts it at the back, so the list now reads top,
    // a, b.
    ASSERT_EQ(0, ksip_message_append_via(m, "SIP/2.0/UDP top"));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, m->message_property);
    ASSERT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP last"));
    ksip_via *v;
    EXPECT_EQ(0, ksip_message_get_via(m, 0, &v));
    EXPECT_STREQ("top", v->host);
    // The return value is the position found, not a plain success code: 3 for the fourth entry, 0
    // for the first, and -1 past the end, with v set to null.
    EXPECT_EQ(3, ksip_message_get_via(m, 3, &v));
    EXPECT_STREQ("last", v->host);
    EXPECT_EQ(-1, ksip_message_get_via(m, 4, &v));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(-1, ksip_message_get_via(nullptr, 0, &v));
    ksip_message_free(m);
}
