#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ksip_from.h"
#include "ksip_message.h"

static std::string take(char *p)
{
    std::string s = p ? p : "(null)";
    free(p);
    return s;
}

/* A request built the way the signalling layer builds one: start line by setters, headers
 * from texts. */
static ksip_message *sample_request(void)
{
    ksip_message *m;
    EXPECT_EQ(0, ksip_message_init(&m));
    ksip_uri *ru;
    EXPECT_EQ(0, ksip_uri_init(&ru));
    EXPECT_EQ(0, ksip_uri_parse(ru, "sip:200@10.0.0.2:5060;user=phone"));
    ksip_message_set_uri(m, ru);
    ksip_message_set_method(m, strdup("INVITE"));
    ksip_message_set_version(m, strdup("SIP/2.0"));
    EXPECT_EQ(0, ksip_message_set_from(m, "\"Desk 100\" <sip:100@10.0.0.1>;tag=a1"));
    EXPECT_EQ(0, ksip_message_set_to(m, "<sip:200@10.0.0.2>"));
    EXPECT_EQ(0, ksip_message_set_contact(m, "<sip:100@10.0.0.1:5062>"));
    EXPECT_EQ(0, ksip_message_set_route(m, "<sip:p1.lan;lr>"));
    EXPECT_EQ(0, ksip_message_set_route(m, "<sip:p2.lan;lr>"));
    EXPECT_EQ(0, ksip_message_set_record_route(m, "<sip:rr.lan;lr>"));
    return m;
}

/* Every name-address of a list, printed and joined, to compare two messages. */
static std::string list_text(const ksip_list *li)
{
    std::string s;
    for (int i = 0; i < ksip_list_size(li); i++) {
        char *t;
        EXPECT_EQ(0, ksip_contact_to_str(static_cast<ksip_from *>(ksip_list_get(li, i)), &t));
        s += take(t) + "\n";
    }
    return s;
}

static std::string one(const ksip_from *f)
{
    char *t;
    if (!f)
        return "(none)";
    EXPECT_EQ(0, ksip_from_to_str(f, &t));
    return take(t);
}

TEST(KsipMessage, InitState)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    EXPECT_EQ(KSIP_MESSAGE_NEW, ksip_message_get__property(m));
    EXPECT_EQ(nullptr, m->message);
    EXPECT_EQ(0, ksip_message_get_status_code(m));
    for (ksip_list *li : { m->accepts, m->accept_encodings, m->accept_languages, m->alert_infos,
                           m->allows, m->authorizations, m->call_infos, m->contacts,
                           m->content_encodings, m->error_infos, m->proxy_authenticates,
                           m->proxy_authorizations, m->record_routes, m->routes, m->vias,
                           m->www_authenticates, m->headers, m->bodies }) {
        ASSERT_NE(nullptr, li);
        EXPECT_EQ(0, ksip_list_size(li));
    }
    EXPECT_EQ(-1, ksip_message_get__property(nullptr));
    EXPECT_EQ(-1, ksip_message_force_update(nullptr));
    ksip_message_free(m);
    ksip_message_free(nullptr);
}

TEST(KsipMessage, CloneIsEqualAndIndependent)
{
    ksip_message *m = sample_request();
    m->message = strdup("INVITE sip:200@10.0.0.2 SIP/2.0\r\n...");
    m->message_property = KSIP_MESSAGE_CACHED;

    ksip_message *c;
    ASSERT_EQ(0, ksip_message_clone(m, &c));
    EXPECT_STREQ("INVITE", ksip_message_get_method(c));
    EXPECT_STREQ("SIP/2.0", ksip_message_get_version(c));
    EXPECT_NE(m->sip_method, c->sip_method);
    char *a, *b;
    ASSERT_EQ(0, ksip_uri_to_str(ksip_message_get_uri(m), &a));
    ASSERT_EQ(0, ksip_uri_to_str(ksip_message_get_uri(c), &b));
    EXPECT_EQ(take(a), take(b));
    EXPECT_EQ(one(m->from), one(c->from));
    EXPECT_EQ(one(m->to), one(c->to));
    EXPECT_NE(m->from, c->from);
    EXPECT_EQ(list_text(m->contacts), list_text(c->contacts));
    EXPECT_EQ(list_text(m->routes), list_text(c->routes));
    EXPECT_EQ("<sip:p1.lan;lr>\n<sip:p2.lan;lr>\n", list_text(c->routes));
    EXPECT_EQ(list_text(m->record_routes), list_text(c->record_routes));
    /* the cached text and its mark travel with the copy */
    EXPECT_EQ(KSIP_MESSAGE_CACHED, ksip_message_get__property(c));
    EXPECT_STREQ(m->message, c->message);
    EXPECT_NE(m->message, c->message);

    /* the original can go first: the copy owns all it holds */
    ksip_message_free(m);
    EXPECT_EQ("\"Desk 100\" <sip:100@10.0.0.1>;tag=a1", one(c->from));
    ksip_message_free(c);
}

TEST(KsipMessage, CloneOfResponseAndEmpty)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    ksip_message_set_status_code(m, 180);
    ksip_message_set_reason_phrase(m, strdup("Ringing"));
    ksip_message *c;
    ASSERT_EQ(0, ksip_message_clone(m, &c));
    EXPECT_EQ(180, ksip_message_get_status_code(c));
    EXPECT_STREQ("Ringing", ksip_message_get_reason_phrase(c));
    EXPECT_EQ(nullptr, ksip_message_get_method(c));
    EXPECT_EQ(nullptr, ksip_message_get_uri(c));
    EXPECT_EQ(nullptr, c->from);
    EXPECT_EQ(KSIP_MESSAGE_NEW, ksip_message_get__property(c));
    ksip_message_free(c);
    ksip_message_free(m);

    EXPECT_EQ(-1, ksip_message_clone(nullptr, &c));
    EXPECT_EQ(nullptr, c);
}

TEST(KsipMessage, CachedTextMark)
{
    ksip_message *m = sample_request();
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    m->message_property = KSIP_MESSAGE_CACHED;   /* as a writing leaves it */
    free(ksip_message_get_method(m));            /* the setter does not free the old text */
    ksip_message_set_method(m, strdup("BYE"));   /* start-line setters leave the mark */
    EXPECT_EQ(KSIP_MESSAGE_CACHED, ksip_message_get__property(m));
    EXPECT_EQ(0, ksip_message_force_update(m));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    m->message_property = KSIP_MESSAGE_CACHED;
    EXPECT_EQ(0, ksip_message_set_contact(m, "<sip:100@10.0.0.1:5064>"));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    ksip_message_free(m);
}

TEST(KsipMessage, ListGet)
{
    ksip_message *m = sample_request();
    void *p;
    EXPECT_EQ(1, __ksip_message_list_get(m->routes, 1, &p));
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(-1, __ksip_message_list_get(m->routes, 2, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(-1, __ksip_message_list_get(m->routes, -1, &p));
    ksip_message_free(m);
}
