/*
 * Checks the name-and-address headers: an optional display name, a URI with or without angle
 * brackets, and header parameters. From, To, Contact, Route and Record-Route share this form, so
 * records made as From are also passed to the To, Route and Record-Route functions. Parsing is
 * checked against a table by field and by printed text, and the result is parsed again and cloned.
 * Two kinds of comparison follow, one on address and tag, the other on the tag alone. The last
 * test covers how a message stores these headers, once or in lists, and when it is marked as
 * changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "ksip_test_util.h"

// The record returned belongs to the caller. On failure it is freed here and null comes back, so a
// test has nothing to clean up for refused text.
static ksip_from *parsed(const char *text)
{
    ksip_from *f;
    EXPECT_EQ(0, ksip_from_init(&f));
    if (ksip_from_parse(f, text) == 0)
        return f;
    ksip_from_free(f);
    return nullptr;
}

// For checks that need just the verdict. A failed parse passes null on to ksip_from_free, so that
// function has to accept null.
static bool parses(const char *text)
{
    ksip_from *f = parsed(text);
    ksip_from_free(f);
    return f != nullptr;
}

static const struct {
    const char *text;
    const char *display;   /* stored display name */
    const char *uri;       /* the URI, written back */
    const char *params;    /* header parameters */
    // Whole header as written back: a bare URI gains brackets here, and blanks round parameter
    // names and values are gone.
    const char *printed;
} name_addr_cases[] = {
    { "Bob <sip:10.0.0.1>;tag=ab", "Bob", "sip:10.0.0.1", "tag=ab", "Bob <sip:10.0.0.1>;tag=ab" },
    { "\"A B\" <sip:10.0.0.1>", "\"A B\"", "sip:10.0.0.1", "", "\"A B\" <sip:10.0.0.1>" },
    { "  Bob Smith \t<sip:b@h>", "Bob Smith", "sip:b@h", "", "Bob Smith <sip:b@h>" },
    { "  <sip:b@h>", "", "sip:b@h", "", " <sip:b@h>" },
    { "<sip:b@h>", "(null)", "sip:b@h", "", "<sip:b@h>" },
    { "sip:10.0.0.1;tag=7", "(null)", "sip:10.0.0.1", "tag=7", "<sip:10.0.0.1>;tag=7" },
    { "<sip:10.0.0.1;transport=udp>;tag=9", "(null)", "sip:10.0.0.1;transport=udp", "tag=9",
      "<sip:10.0.0.1;transport=udp>;tag=9" },
    /* a ';' in the user part of a bare URI belongs to the URI */
    { "sip:a;b@h;tag=1", "(null)", "sip:a;b@h", "tag=1", "<sip:a;b@h>;tag=1" },
    /* an escaped quote and a '<' inside the quoted name */
    { "\"a \\\"<x>\\\" b\" <sip:h1>;tag=q", "\"a \\\"<x>\\\" b\"", "sip:h1", "tag=q",
      "\"a \\\"<x>\\\" b\" <sip:h1>;tag=q" },
    /* characters in front of the opening quote are dropped */
    { "x \"N\" <sip:h1>", "\"N\"", "sip:h1", "", "\"N\" <sip:h1>" },
    /* without '<' quotes mean nothing */
    { "sip:host;x=\"a\"", "(null)", "sip:host", "x=\"a\"", "<sip:host>;x=\"a\"" },
        { "<sip:h1>; a = 1 ;expires=3600", "(null)", "sip:h1", "a=1|expires=3600",
      "<sip:h1>;a=1;expires=3600" },
    { "<tel:+4930123>;tag=z", "(null)", "tel:+4930123", "tag=z", "<tel:+4930123>;tag=z" },
    { "<sip:h?Replaces=a%40b>", "(null)", "sip:h?Replaces=a%40b", "", "<sip:h?Replaces=a%40b>" },
};

TEST(KsipFrom, ParseAndPrint)
{
    for (const auto &c : name_addr_cases) {
        SCOPED_TRACE(c.text);
        ksip_from *f = parsed(c.text);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.display, str(ksip_from_get_displayname(f)));
        char *u;
        // The URI is printed on its own so that a header parameter wrongly attached to it would
        // show up here.
        ASSERT_EQ(0, ksip_uri_to_str(ksip_from_get_url(f), &u));
        EXPECT_EQ(c.uri, take(u));
        EXPECT_EQ(c.params, pairs(f->gen_params));
        char *s;
        ASSERT_EQ(0, ksip_from_to_str(f, &s));
        EXPECT_STREQ(c.printed, s);

        /* the printed text reads back to the same record */
        ksip_from *again = parsed(s);
        ASSERT_NE(nullptr, again);
        char *s2;
        ASSERT_EQ(0, ksip_from_to_str(again, &s2));
        // Comparing the second printout with the first shows that the printed form is stable, even
        // where it differs from the input text.
        EXPECT_EQ(take(s), take(s2));

        ksip_from *copy;
        ASSERT_EQ(0, ksip_from_clone(f, &copy));
        // The comparison looks at the address and tag but not at the display name, so name and
        // parameters are checked separately below.
        EXPECT_EQ(0, ksip_from_compare(f, copy));
        EXPECT_EQ(c.display, str(copy->displayname));
        EXPECT_EQ(c.params, pairs(copy->gen_params));
        ksip_from_free(copy);
        ksip_from_free(again);
        ksip_from_free(f);
    }
}

TEST(KsipFrom, ParseFailures)
{
    // One broken part is enough to refuse the header: a valid URI does not save a bad parameter,
    // nor do brackets save a bad URI.
    static const char *const bad[] = {
        "Bob <sip:h",           /* '<' without a later '>' */
        "<sip:a>",              /* five characters between the brackets */
        "\"Bob <sip:h1>",        /* no closing quote */
        "\"a<b\" sip:h1>",     /* no '<' after the closing quote */
        "<sip:h1>;a=;b",         /* '=' directly followed by ';' */
        "<sip:h1>;",             /* trailing ';' */
        "<sip:h1>;;x",
        "<sip:h1>;=x",
        "<sip:@h>",             /* the URI parser refuses it */
        "sip:",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parses(text));
    }
    EXPECT_EQ(-1, ksip_from_parse(nullptr, "sip:h"));

    /* the length rule counts the URI text: bare it may be five characters, bracketed six */
    ksip_from *bare = parsed("sip:a");
    ASSERT_NE(nullptr, bare);
    EXPECT_STREQ("a", bare->url->host);
    ksip_from_free(bare);
    // "sip:ab" has six characters, the shortest length accepted in brackets; "<sip:a>" in the
    // table above has five and fails.
    EXPECT_TRUE(parses("<sip:ab>"));
}

TEST(KsipFrom, GenericParams)
{
    // ksip_uri_param_freelist is the only release that follows, with no free(li) after it, so the
    // list is handed over as a malloc block and must not be a local variable.
    ksip_list *li = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    ksip_list_init(li);
    // The text starts with the ';' in front of the first item, as it would right after the URI.
    EXPECT_EQ(0, __ksip_generic_param_parseall(li, ";branch=z9;rport;received=10.0.0.2"));
    EXPECT_EQ("branch=z9|rport|received=10.0.0.2", pairs(li));
    /* the good items before a bad one stay */
    EXPECT_EQ(-1, __ksip_generic_param_parseall(li, ";x=1;;y=2"));
    EXPECT_EQ("branch=z9|rport|received=10.0.0.2|x=1", pairs(li));
    ksip_uri_param_freelist(li);

    li = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    ksip_list_init(li);
    // In ";a=,b" the name a is kept without a value and b is lost, while in "c=x,y" the comma
    // comes after the value has begun and is part of it.
    EXPECT_EQ(0, __ksip_generic_param_parseall(li, ";a=,b;c=x,y"));   /* ',' after '=': no value */
    EXPECT_EQ("a|c=x,y", pairs(li));
    ksip_uri_param *p = static_cast<ksip_uri_param *>(ksip_list_get(li, 1));
    EXPECT_STREQ("c", ksip_generic_param_get_name(p));
    EXPECT_STREQ("x,y", ksip_generic_param_get_value(p));
    EXPECT_EQ(nullptr, ksip_generic_param_get_name(nullptr));
    EXPECT_EQ(nullptr, ksip_generic_param_get_value(nullptr));
    ksip_uri_param_freelist(li);

    /* '=' then blanks then ';' is an empty value; '=' at the very end is no value */
    ksip_from *f = parsed("<sip:h1>;lr;a= ;b;c=");
    ASSERT_NE(nullptr, f);
    // "a=" stands for an empty value and a bare name for none, so a and c end up different
    // although both had a '=' in the input.
    EXPECT_EQ("lr|a=|b|c", pairs(f->gen_params));
    ksip_from_free(f);
}

TEST(KsipFrom, Contact)
{
    // A Contact starting with '*' has no URI. The entire text goes into displayname, yet printing
    // writes just the star, so ";expires=0" is stored but does not come out again.
    for (const char *text : { "*", "*;expires=0" }) {
        SCOPED_TRACE(text);
        ksip_contact *c;
        ASSERT_EQ(0, ksip_contact_init(&c));
        ASSERT_EQ(0, ksip_contact_parse(c, text));
        EXPECT_STREQ(text, c->displayname);
        EXPECT_EQ(nullptr, c->url);
        char *s;
        ASSERT_EQ(0, ksip_contact_to_str(c, &s));
        EXPECT_EQ("*", take(s));
        ksip_contact *copy;
        // Cloning has to cope with the null URI and keep the star recognisable for printing.
        ASSERT_EQ(0, ksip_contact_clone(c, &copy));
        ASSERT_EQ(0, ksip_contact_to_str(copy, &s));
        EXPECT_EQ("*", take(s));
        ksip_contact_free(copy);
        ksip_contact_free(c);
    }
    ksip_contact *c;
    ASSERT_EQ(0, ksip_contact_init(&c));
    ASSERT_EQ(0, ksip_contact_parse(c, "<sip:100@10.0.0.5:5062>;expires=60"));
    char *s;
    ASSERT_EQ(0, ksip_contact_to_str(c, &s));
    EXPECT_EQ("<sip:100@10.0.0.5:5062>;expires=60", take(s));
    ksip_contact_free(c);
    // A fresh record has neither a URI nor a star, which is what makes the next print fail.
    ASSERT_EQ(0, ksip_contact_init(&c));
    EXPECT_EQ(-1, ksip_contact_to_str(c, &s));   /* nothing to print */
    EXPECT_EQ(nullptr, s);
    ksip_contact_free(c);
    EXPECT_EQ(-1, ksip_contact_parse(nullptr, "*"));
}

TEST(KsipFrom, Compare)
{
    // The result is 0 for a match and -1 otherwise. For sip URIs user and host are checked first,
    // and tags count just when both sides have one: tag=1 against tag=2 fails, tag=1 against no
    // tag passes. The tel rows compare the raw text instead, and there equality settles it before
    // any tag is read.
    static const struct { const char *a, *b; int rc; } cases[] = {
        { "<sip:a@h>;tag=1", "\"A\" <sip:a@h:5070;x=y>;tag=1", 0 },   /* port, params, name ignored */
        { "<sip:a@h>;tag=1", "<sip:a@h>", 0 },        /* tag on one side only */
        { "<sip:a@h>;tag=1", "<sip:a@h>;tag=2", -1 },
        { "<sip:a@h>;tagx=1", "<sip:a@h>;tag=2", -1 }, /* any name beginning with tag */
        { "<sip:a@h>;TAG=1", "<sip:a@h>;tag=2", 0 },   /* the prefix test minds case */
        { "<sip:a@h>", "<sip:a@H>", -1 },             /* hosts compared exactly */
        { "<sip:a@h>", "<sip:b@h>", -1 },
        { "<sip:a@hh>", "<sip:hh>", 0 },              /* a user on one side only */
        { "<tel:+123>;tag=1", "<tel:+123>;tag=2", 0 }, /* equal raw texts: tags not looked at */
        { "<tel:+123>", "<tel:+124>", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        ksip_from *a = parsed(c.a), *b = parsed(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.rc, ksip_from_compare(a, b));
        // Several rows have a tag or user on one side alone, so the swapped call guards against a
        // result that depends on argument order.
        EXPECT_EQ(c.rc, ksip_from_compare(b, a));
        ksip_from_free(a);
        ksip_from_free(b);
    }
    ksip_from *a = parsed("<sip:a@h>");
    EXPECT_EQ(-1, ksip_from_compare(a, nullptr));
    ksip_from *empty;
    ASSERT_EQ(0, ksip_from_init(&empty));
    // A record without a URI cannot match, and comparing with one must not read through its null
    // pointer.
    EXPECT_EQ(-1, ksip_from_compare(a, empty));
    ksip_from_free(empty);
    ksip_from_free(a);
}

TEST(KsipFrom, TagMatch)
{
    // The address plays no part: "<sip:a@h>" and "<sip:b@x>" match because neither has a tag. A
    // tag on one side alone is a mismatch here, although ksip_from_compare accepts it, so the two
    // functions cannot stand in for each other.
    static const struct { const char *a, *b; int rc; } cases[] = {
        { "<sip:a@h>", "<sip:b@x>", 0 },               /* no tag on either side */
        { "<sip:a@h>;tag=1", "<sip:b@x>;TAG=1", 0 },   /* the name minds no case */
        { "<sip:a@h>;tag=ab", "<sip:a@h>;tag=AB", -1 }, /* the value does */
        { "<sip:a@h>;tag=1", "<sip:a@h>", -1 },
        { "<sip:a@h>;tag", "<sip:a@h>;tag", -1 },      /* a tag without value */
        { "<sip:a@h>;tagx=1", "<sip:a@h>", 0 },        /* tagx is not the tag */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        ksip_from *a = parsed(c.a), *b = parsed(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.rc, ksip_from_tag_match(a, b));
        // The To variant gets the same pair in swapped order, so this checks at once that both
        // functions follow one rule and that order does not matter.
        EXPECT_EQ(c.rc, ksip_to_tag_match(b, a));
        ksip_from_free(a);
        ksip_from_free(b);
    }
}

TEST(KsipFrom, ParamGetAndPrintFailures)
{
    ksip_from *f = parsed("<sip:h1>;a=1;b");
    ksip_uri_param *p;
    // The return value on success is the position, here 1, and past the end it is -1 with the
    // pointer cleared.
    EXPECT_EQ(1, ksip_from_param_get(f, 1, &p));
    EXPECT_STREQ("b", p->name);
    EXPECT_EQ(-1, ksip_from_param_get(f, 2, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(-1, ksip_from_param_get(nullptr, 0, &p));
    ksip_from_free(f);

    ksip_from *e;
    ASSERT_EQ(0, ksip_from_init(&e));
    char *s;
    EXPECT_EQ(-1, ksip_from_to_str(e, &s));   /* no URI */
    EXPECT_EQ(nullptr, s);
    ksip_uri *u;
    ASSERT_EQ(0, ksip_uri_init(&u));
    // The URI now belongs to e: there is no separate free for u, and ksip_from_free(e) ends its
    // life. The test keeps using u to change the URI in place.
    ksip_from_set_url(e, u);                 /* a URI that cannot be written */
    EXPECT_EQ(-1, ksip_record_route_to_str(e, &s));
    // The URI takes over the strings it is given, so they come from strdup and are not freed here;
    // a literal would end up in a free call.
    ksip_uri_set_host(u, strdup("10.0.0.9"));
    ksip_uri_param_add(u->params, strdup("lr"), nullptr);
    // With a host the same record can be printed. The test sets no scheme, yet "sip:" is written,
    // and lr without a value appears as a bare name inside the brackets.
    ASSERT_EQ(0, ksip_route_to_str(e, &s));
    EXPECT_EQ("<sip:10.0.0.9;lr>", take(s));
    ksip_from_free(e);
}

TEST(KsipFrom, MessageAccessors)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    // Empty and null text both count as nothing to set: the result is 0, no From is stored and the
    // message still counts as new.
    EXPECT_EQ(0, ksip_message_set_from(m, ""));
    EXPECT_EQ(0, ksip_message_set_from(m, nullptr));
    EXPECT_EQ(nullptr, ksip_message_get_from(m));
    EXPECT_EQ(KSIP_MESSAGE_NEW, ksip_message_get__property(m));

    EXPECT_EQ(-1, ksip_message_set_to(m, "<sip:h"));   /* fails, yet marks the message */
    EXPECT_EQ(nullptr, ksip_message_get_to(m));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));

    // The mark is put back by hand so that the change made by the next setter can be seen.
    m->message_property = KSIP_MESSAGE_CACHED;
    ASSERT_EQ(0, ksip_message_set_from(m, "Bob <sip:b@h>;tag=1"));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    // The text itself is valid; it is refused because a From is already there.
    EXPECT_EQ(-1, ksip_message_set_from(m, "<sip:c@h>"));   /* the first From stays */
    EXPECT_STREQ("b", ksip_message_get_from(m)->url->username);

    ksip_route *r;
    // An empty list gives -1 and a null pointer, the same as a position past the end.
    EXPECT_EQ(-1, ksip_message_get_route(m, 0, &r));
    EXPECT_EQ(nullptr, r);
    m->message_property = KSIP_MESSAGE_CACHED;
    EXPECT_EQ(-1, ksip_message_set_route(m, "<sip:p1"));    /* a failed list setter marks nothing */
    EXPECT_EQ(KSIP_MESSAGE_CACHED, ksip_message_get__property(m));
    ASSERT_EQ(0, ksip_message_set_route(m, "<sip:p1;lr>"));
    ASSERT_EQ(0, ksip_message_set_route(m, "<sip:p2;lr>"));
    // Routes keep the order in which they were set, so p2 comes second; the refused "<sip:p1"
    // above takes up no position.
    EXPECT_EQ(1, ksip_message_get_route(m, 1, &r));
    EXPECT_STREQ("p2", r->url->host);
    ASSERT_EQ(0, ksip_message_set_record_route(m, "<sip:rr;lr>"));
    ksip_record_route *rr;
    // Found at position 0 although two routes were set before, because Record-Route has a list of
    // its own.
    EXPECT_EQ(0, ksip_message_get_record_route(m, 0, &rr));
    ASSERT_EQ(0, ksip_message_set_contact(m, "*"));
    ksip_contact *c;
    EXPECT_EQ(0, ksip_message_get_contact(m, 0, &c));
    // c points to the star contact at this moment, so the null below shows that the getter clears
    // it even without a message.
    EXPECT_EQ(-1, ksip_message_get_contact(nullptr, 0, &c));
    EXPECT_EQ(nullptr, c);
    ksip_message_free(m);
}
