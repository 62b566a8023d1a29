/*
 * These tests build SIP messages through the library's setters and check what a new message holds,
 * what a clone copies, how the cached-text mark moves and how list lookup answers. Comparison goes
 * through text: helpers print headers with the library's own writers into std::string, so two
 * messages count as equal when they print alike. Printed texts are heap memory, which the helpers
 * release, and each test frees its messages itself. Several clone checks free the original first,
 * so that anything shared between the two would show up as use of freed memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"

// Takes ownership of a malloc'd text and returns its contents, so the caller must not use or free
// p afterwards. A null becomes "(null)" because building a std::string from a null pointer is
// undefined.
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
    // The checks here are EXPECT and not ASSERT, because a gtest ASSERT returns without a value
    // and cannot stand in a function that returns a pointer. A failed step is therefore reported
    // but the building goes on.
    ksip_message *m;
    EXPECT_EQ(0, ksip_message_init(&m));
    ksip_uri *ru;
    EXPECT_EQ(0, ksip_uri_init(&ru));
    EXPECT_EQ(0, ksip_uri_parse(ru, "sip:200@10.0.0.2:5060;user=phone"));
    // The URI is handed over to the message, like the strdup'd texts below; nothing here frees it,
    // so it must not be used as a separate object later.
    ksip_message_set_uri(m, ru);
    ksip_message_set_method(m, strdup("INVITE"));
    ksip_message_set_version(m, strdup("SIP/2.0"));
    EXPECT_EQ(0, ksip_message_set_from(m, "\"Desk 100\" <sip:100@10.0.0.1>;tag=a1"));
    EXPECT_EQ(0, ksip_message_set_to(m, "<sip:200@10.0.0.2>"));
    EXPECT_EQ(0, ksip_message_set_contact(m, "<sip:100@10.0.0.1:5062>"));
    // Two calls append two entries and keep their order: p1 at index 0, p2 at index 1. The clone
    // test and ListGet depend on exactly these two routes.
    EXPECT_EQ(0, ksip_message_set_route(m, "<sip:p1.lan;lr>"));
    EXPECT_EQ(0, ksip_message_set_route(m, "<sip:p2.lan;lr>"));
    EXPECT_EQ(0, ksip_message_set_record_route(m, "<sip:rr.lan;lr>"));
    return m;
}

/* Every name-address of a list, printed and joined, to compare two messages. */
static std::string list_text(const ksip_list *li)
{
    // An empty list gives an empty string; the sample's routes give
    // "<sip:p1.lan;lr>\n<sip:p2.lan;lr>\n".
    std::string s;
    KSIP_LIST_FOREACH(it, li) {
        char *t;
        // The list stores untyped pointers and the cast is unchecked, so only lists of
        // name-addresses (contacts, routes, record routes) may be passed in.
        EXPECT_EQ(0, ksip_contact_to_str(static_cast<ksip_from *>(ksip_list_iterator_get(&it)), &t));
        s += take(t) + "\n";
    }
    return s;
}

// Prints a From or To for comparison. An unset header gives "(none)" without calling the printer,
// so two messages that both lack it compare equal.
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
    // A message that was never written holds no cached text.
    EXPECT_EQ(nullptr, m->message);
    EXPECT_EQ(0, ksip_message_get_status_code(m));
    for (ksip_list *li : { m->accepts, m->accept_encodings, m->accept_languages, m->alert_infos,
                           m->allows, m->authorizations, m->call_infos, m->contacts,
                           m->content_encodings, m->error_infos, m->proxy_authenticates,
                           m->proxy_authorizations, m->record_routes, m->routes, m->vias,
                           m->www_authenticates, m->headers, m->bodies }) {
        // The lists must exist from the start, empty but not null. ASSERT stops the test before a
        // missing one reaches the size call.
        ASSERT_NE(nullptr, li);
        EXPECT_EQ(0, ksip_list_size(li));
    }
    // A null message gives -1 from both calls, while the free below must accept null silently.
    EXPECT_EQ(-1, ksip_message_get__property(nullptr));
    EXPECT_EQ(-1, ksip_message_force_update(nullptr));
    ksip_message_free(m);
    ksip_message_free(nullptr);
}

TEST(KsipMessage, CloneIsEqualAndIndependent)
{
    ksip_message *m = sample_request();
    // The text is planted by hand and is not what a writer would print for this message, so the
    // copy can only have it by copying. It must come from the heap because the message frees it.
    m->message = strdup("INVITE sip:200@10.0.0.2 SIP/2.0\r\n...");
    m->message_property = KSIP_MESSAGE_CACHED;

    ksip_message *c;
    ASSERT_EQ(0, ksip_message_clone(m, &c));
    EXPECT_STREQ("INVITE", ksip_message_get_method(c));
    EXPECT_STREQ("SIP/2.0", ksip_message_get_version(c));
    // Equal text at a different address shows a deep copy; a shared pointer would be freed twice.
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
    // The literal guards against both lists being empty, which the comparison before it would
    // accept.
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
    // A status code and a reason make this a response, with no method, URI or From; the fields
    // left null must stay null in the copy.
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

    // c still holds the address of the freed copy here, so the null expected next shows that a
    // failed clone overwrites its output.
    EXPECT_EQ(-1, ksip_message_clone(nullptr, &c));
    EXPECT_EQ(nullptr, c);
}

TEST(KsipMessage, CachedTextMark)
{
    ksip_message *m = sample_request();
    // The header setters used in building the sample have already moved the mark from NEW to
    // CHANGED.
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    m->message_property = KSIP_MESSAGE_CACHED;   /* as a writing leaves it */
    free(ksip_message_get_method(m));            /* the setter does not free the old text */
    ksip_message_set_method(m, strdup("BYE"));   /* start-line setters leave the mark */
    EXPECT_EQ(KSIP_MESSAGE_CACHED, ksip_message_get__property(m));
    EXPECT_EQ(0, ksip_message_force_update(m));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    m->message_property = KSIP_MESSAGE_CACHED;
    // A header setter resets the mark by itself, unlike the start-line setter above, which needs
    // force_update after it.
    EXPECT_EQ(0, ksip_message_set_contact(m, "<sip:100@10.0.0.1:5064>"));
    EXPECT_EQ(KSIP_MESSAGE_CHANGED, ksip_message_get__property(m));
    ksip_message_free(m);
}

TEST(KsipMessage, ListGet)
{
    ksip_message *m = sample_request();
    void *p;
    // Success is 1 here, not 0, so callers cannot test this result against zero as they do with
    // the setters.
    EXPECT_EQ(1, __ksip_message_list_get(m->routes, 1, &p));
    EXPECT_NE(nullptr, p);
    // Index 2 is one past the last route. p still holds the entry found before, so the null check
    // shows that a miss clears it.
    EXPECT_EQ(-1, __ksip_message_list_get(m->routes, 2, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(-1, __ksip_message_list_get(m->routes, -1, &p));
    ksip_message_free(m);
}

#include "sipparser/ksip_accept_encoding.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_via.h"
#include "sipparser/ksip_www_authenticate.h"

/* Every header kind the message holds, printed one per line in field order. */
static std::string all_headers(const ksip_message *m)
{
    // The message must have Call-ID, CSeq, Content-Type, Content-Length and Mime-Version set,
    // since those are printed further down without a null check. The lists may be empty and then
    // add nothing.
    std::string s;
    auto add = [&s](int rc, char *&t) {   /* t by reference: read after the call filled it */
        EXPECT_EQ(0, rc);
        s += take(t) + "\n";
    };
    // One pointer serves all the printers: add releases each text before the next call overwrites
    // it.
    char *t = nullptr;
    KSIP_LIST_FOREACH(it, m->accepts)
        add(ksip_content_type_to_str((ksip_content_type *)ksip_list_iterator_get(&it), &t), t);
    // Lists are grouped by the record type they hold. An entry cast to another group's type would
    // be misread, so a new list must join the group that matches its setter.
    for (ksip_list *li : { m->accept_encodings, m->accept_languages })
        KSIP_LIST_FOREACH(it, li)
            add(ksip_accept_encoding_to_str((ksip_accept_encoding *)ksip_list_iterator_get(&it), &t), t);
    for (ksip_list *li : { m->alert_infos, m->call_infos, m->error_infos })
        KSIP_LIST_FOREACH(it, li)
            add(ksip_call_info_to_str((ksip_call_info *)ksip_list_iterator_get(&it), &t), t);
    for (ksip_list *li : { m->allows, m->content_encodings })
        KSIP_LIST_FOREACH(it, li)
            add(ksip_content_length_to_str((ksip_content_length *)ksip_list_iterator_get(&it), &t), t);
    for (ksip_list *li : { m->authorizations, m->proxy_authorizations })
        KSIP_LIST_FOREACH(it, li)
            add(ksip_authorization_to_str((ksip_authorization *)ksip_list_iterator_get(&it), &t), t);
    for (ksip_list *li : { m->www_authenticates, m->proxy_authenticates })
        KSIP_LIST_FOREACH(it, li)
            add(ksip_www_authenticate_to_str((ksip_www_authenticate *)ksip_list_iterator_get(&it), &t), t);
    KSIP_LIST_FOREACH(it, m->vias)
        add(ksip_via_to_str((ksip_via *)ksip_list_iterator_get(&it), &t), t);
    KSIP_LIST_FOREACH(it, m->headers)
        add(ksip_header_to_str((ksip_header *)ksip_list_iterator_get(&it), &t), t);
    add(ksip_call_id_to_str(m->call_id, &t), t);
    add(ksip_cseq_to_str(m->cseq, &t), t);
    add(ksip_content_type_to_str(m->content_type, &t), t);
    add(ksip_content_length_to_str(m->content_length, &t), t);
    add(ksip_content_length_to_str(m->mime_version, &t), t);
    return s + list_text(m->contacts) + list_text(m->routes) + list_text(m->record_routes) +
           one(m->from) + "\n" + one(m->to) + "\n";
}

TEST(KsipMessage, CloneCarriesEveryHeaderKind)
{
    // The sample brings From, To, Contact, Route and Record-Route; the calls below supply the
    // other kinds that all_headers prints.
    ksip_message *m = sample_request();
    ASSERT_EQ(0, ksip_message_set_accept(m, "application/sdp"));
    ASSERT_EQ(0, ksip_message_set_accept_encoding(m, "gzip;q=1"));
    ASSERT_EQ(0, ksip_message_set_accept_language(m, "en"));
    ASSERT_EQ(0, ksip_message_set_alert_info(m, "<http://10.0.0.9/r.wav>"));
    ASSERT_EQ(0, ksip_message_set_call_info(m, "<http://10.0.0.9/i.png>;purpose=icon"));
    ASSERT_EQ(0, ksip_message_set_error_info(m, "<sip:e@10.0.0.9>"));
    ASSERT_EQ(0, ksip_message_set_allow(m, "INVITE"));
    ASSERT_EQ(0, ksip_message_set_content_encoding(m, "gzip"));
    // The two credentials differ in realm and nonce ("r" and "n" here, "p" and "m" for the proxy),
    // so a clone that swapped their lists would print differently.
    ASSERT_EQ(0, ksip_message_set_authorization(m, "Digest username=\"100\", realm=\"r\", nonce=\"n\""));
    ASSERT_EQ(0, ksip_message_set_proxy_authorization(m, "Digest username=\"100\", realm=\"p\", nonce=\"m\""));
    ASSERT_EQ(0, ksip_message_set_www_authenticate(m, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""));
    ASSERT_EQ(0, ksip_message_set_proxy_authenticate(m, "Digest realm=\"p\", nonce=\"m\", stale=TRUE"));
    ASSERT_EQ(0, ksip_message_set_via(m, "SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK1;rport"));
    ASSERT_EQ(0, ksip_message_set_header(m, "Max-Forwards", "70"));
    ASSERT_EQ(0, ksip_message_set_call_id(m, "c1@10.0.0.1"));
    ASSERT_EQ(0, ksip_message_set_cseq(m, "1 INVITE"));
    ASSERT_EQ(0, ksip_message_set_content_type(m, "application/sdp"));
    ASSERT_EQ(0, ksip_message_set_content_length(m, "0"));
    ASSERT_EQ(0, ksip_message_set_mime_version(m, "1.0"));

    // The text is taken now because the original is gone by the time the copy is compared.
    const std::string before = all_headers(m);
    ksip_message *c;
    ASSERT_EQ(0, ksip_message_clone(m, &c));
    ksip_message_free(m);   /* the copy shares nothing with the original */
    EXPECT_EQ(before, all_headers(c));
    ksip_message_free(c);
}
