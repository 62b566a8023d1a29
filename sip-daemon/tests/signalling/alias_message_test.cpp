/*
 * The MESSAGE and NOTIFY the handset asks for: which account and number send them, what
 * they carry, and what is refused.  A request that goes out is the first event of a new
 * non-INVITE client transaction of the phone's stack; it is read from there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/line.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/alias_message.h"
#include "signalling/auth.h"
#include "agent/contact.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

namespace {

struct HandsetMessageTest : SignallingTest {
    alias *first = nullptr;    /* i_id 0, registered: 1001, 1002, 1003 */
    alias *second = nullptr;   /* i_id 2, not registered: 2001 */
    line  *l = nullptr;

    void SetUp() override
    {
        SignallingTest::SetUp();
        first = add_account(0, { "1001", "1002", "1003" });
        first->i_state = ALIAS_REGISTERED;
        second = add_account(2, { "2001" });
        l = add_line(1);
    }
    int sent_count() { return ksip_list_size(ph.ksip->nict_transactions); }
    /* The request the last call handed to a new transaction, or NULL when none was made. */
    msg_ptr sent_since(int before)
    {
        if (sent_count() != before + 1)
            return nullptr;
        ksip_transaction *tr = newest_nict(ph);
        EXPECT_EQ(ph.hdr.parent, ksip_transaction_get_your_instance(tr));
        return reparse(queued_request(tr));
    }
    void cache_credentials(contact *ct)
    {
        msg_ptr m = parse_text("REGISTER sip:x SIP/2.0\n"
                               "Authorization: Digest username=\"u\", realm=\"w\", nonce=\"n\", "
                               "uri=\"sip:x\", response=\"www\"\n"
                               "Proxy-Authorization: Digest username=\"u\", realm=\"p\", nonce=\"n\", "
                               "uri=\"sip:x\", response=\"proxy\"\n\n");
        ASSERT_TRUE(m);
        ksip_authorization *w = nullptr, *p = nullptr;
        ASSERT_EQ(0, ksip_message_get_authorization(m.get(), 0, &w));
        ASSERT_EQ(0, ksip_message_get_proxy_authorization(m.get(), 0, &p));
        ASSERT_EQ(0, ksip_authorization_clone(w, &ct->www_credentials));
        ASSERT_EQ(0, ksip_authorization_clone(p, &ct->proxy_credentials));
    }
};

/* Who sends "<destination>\nhi" under each way of sharing accounts. */
TEST_F(HandsetMessageTest, HashDigitChoosesTheSender)
{
    enum { PLAIN, MUL_SVR, MUL_NUM };
    static const struct {
        int mode; const char *text; bool registered; const char *from_user; const char *to_user;
    } cases[] = {
        { PLAIN,   "8001\nhi",   true,  "1001", "8001" },
        { PLAIN,   "#28001\nhi", true,  "1001", "8001" },   /* prefix cut, registered account */
        { PLAIN,   "8001\nhi",   false, nullptr, nullptr }, /* nobody registered */
        { MUL_SVR, "#18001\nhi", true,  "2001", "8001" },   /* i_id 2, registered or not */
        { MUL_SVR, "#58001\nhi", true,  nullptr, nullptr }, /* no account with i_id 6 */
        { MUL_SVR, "8001\nhi",   true,  "1001", "8001" },
        { MUL_NUM, "#28001\nhi", false, "1002", "8001" },   /* number of index 1 */
        { MUL_NUM, "#98001\nhi", true,  "1001", "8001" },   /* no such number: the first */
        { MUL_NUM, "#\nhi",      true,  nullptr, nullptr }, /* no digit after '#' */
        { PLAIN,   "8001 hi",    true,  nullptr, nullptr }, /* no line feed */
        { PLAIN,   "",           true,  nullptr, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.text);
        gi_mul_svr = c.mode == MUL_SVR;
        gi_mul_num = c.mode == MUL_NUM;
        first->i_state = c.registered ? ALIAS_REGISTERED : ALIAS_UNREGISTERED;
        int before = sent_count();
        int rc = alias_message(l, c.text);
        msg_ptr sent = sent_since(before);
        if (!c.from_user) {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(before, sent_count());
            continue;
        }
        EXPECT_EQ(0, rc);
        ASSERT_TRUE(sent);
        EXPECT_EQ("MESSAGE", std::string(sent->sip_method));
        EXPECT_STREQ(c.from_user, sent->from->url->username);
        EXPECT_STREQ(c.to_user, sent->to->url->username);
        EXPECT_EQ(std::string("sip:") + c.to_user + "@10.0.0.2", request_uri(sent.get()));
        EXPECT_EQ("hi", body_text(sent.get()));
    }
}

TEST_F(HandsetMessageTest, MessageForm)
{
    int before = sent_count();
    ASSERT_EQ(0, alias_message(l, "8001\nhello\nagain"));
    msg_ptr sent = sent_since(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ("sip:8001@example.com", to_uri(sent.get()));
    EXPECT_EQ("sip:1001@example.com", from_uri(sent.get()));
    EXPECT_EQ("hello\nagain", body_text(sent.get()));       /* only the first line feed splits */
    ksip_content_type *type = ksip_message_get_content_type(sent.get());
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("text", type->type);
    EXPECT_STREQ("plain", type->subtype);

    /* Whatever the handset puts in the destination stays inside the user part. */
    before = sent_count();
    ASSERT_EQ(0, alias_message(l, "80;01>,x\x01@y\nhi"));
    sent = sent_since(before);
    ASSERT_TRUE(sent);
    EXPECT_STREQ("80;01>,x\x01@y", sent->to->url->username);
    EXPECT_STREQ("example.com", sent->to->url->host);
    EXPECT_EQ(0, ksip_list_size(sent->to->gen_params));
    EXPECT_STREQ("80;01>,x\x01@y", sent->req_uri->username);
    EXPECT_STREQ("10.0.0.2", sent->req_uri->host);
}

/* A number chosen by "#d" answers with what it cached, each kind once; nothing otherwise. */
TEST_F(HandsetMessageTest, ChosenNumberSendsItsCachedCredentials)
{
    gi_mul_num = 1;
    int index = 1;
    contact *n1 = alias_get_contact_by_id(first, &index);
    cache_credentials(n1);
    cache_credentials(static_cast<contact *>(klist_first(&first->contacts)));
    static const struct { int auth_mode; const char *text; int count; } cases[] = {
        { 1, "#28001\nhi", 1 },
        { 0, "#28001\nhi", 0 },
        { 1, "8001\nhi",   0 },       /* no number chosen: the first sends bare */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.auth_mode) + " " + c.text);
        gi_auth_mode = c.auth_mode;
        int before = sent_count();
        ASSERT_EQ(0, alias_message(l, c.text));
        msg_ptr sent = sent_since(before);
        ASSERT_TRUE(sent);
        EXPECT_EQ(c.count, ksip_list_size(sent->authorizations));
        EXPECT_EQ(c.count, ksip_list_size(sent->proxy_authorizations));
        ksip_authorization *w = nullptr, *p = nullptr;
        if (c.count) {
            ASSERT_EQ(0, ksip_message_get_authorization(sent.get(), 0, &w));
            ASSERT_EQ(0, ksip_message_get_proxy_authorization(sent.get(), 0, &p));
            EXPECT_STREQ("\"www\"", w->response);
            EXPECT_STREQ("\"proxy\"", p->response);
        }
    }
    /* A contact with only one kind cached adds only that one. */
    ksip_authorization_free(n1->proxy_credentials);
    n1->proxy_credentials = nullptr;
    gi_auth_mode = 1;
    msg_ptr req = parse_text("MESSAGE sip:8001@x SIP/2.0\nCall-ID: 1\n\n");
    ASSERT_TRUE(req);
    ASSERT_EQ(0, contact_copy_credentials(n1, req.get()));
    EXPECT_EQ(1, ksip_list_size(req->authorizations));
    EXPECT_EQ(0, ksip_list_size(req->proxy_authorizations));
    EXPECT_EQ(0, contact_copy_credentials(nullptr, req.get()));
    EXPECT_EQ(0, contact_copy_credentials(n1, nullptr));
}

TEST_F(HandsetMessageTest, NotifyOfAMessageRead)
{
    int before = sent_count();
    ASSERT_EQ(0, alias_notify(l, "8001 17"));
    msg_ptr sent = sent_since(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ("NOTIFY", std::string(sent->sip_method));
    EXPECT_EQ("sip:8001@10.0.0.2", request_uri(sent.get()));
    EXPECT_EQ("message-status", header(sent.get(), "Event"));
    ksip_content_type *type = ksip_message_get_content_type(sent.get());
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("application", type->type);
    EXPECT_STREQ("simple-message-status", type->subtype);
    EXPECT_EQ("Messages-Read: yes\r\nMessage-ID: 17", body_text(sent.get()));

    gi_mul_svr = 1;                                    /* the same "#d" choice as a MESSAGE */
    before = sent_count();
    ASSERT_EQ(0, alias_notify(l, "#18001 18"));
    sent = sent_since(before);
    ASSERT_TRUE(sent);
    EXPECT_STREQ("2001", sent->from->url->username);
    EXPECT_STREQ("2001", sent->to->url->username);    /* To and From: the account itself */
    EXPECT_EQ("sip:8001@10.0.0.2", request_uri(sent.get()));
}

/* The id goes into a 64-byte body: 31 characters fit, a longer id is refused whole. */
TEST_F(HandsetMessageTest, NotifyRefusesWhatDoesNotFit)
{
    std::string id31(31, '7');
    int before = sent_count();
    ASSERT_EQ(0, alias_notify(l, ("8001 " + id31).c_str()));
    msg_ptr sent = sent_since(before);
    ASSERT_TRUE(sent);
    EXPECT_EQ("Messages-Read: yes\r\nMessage-ID: " + id31, body_text(sent.get()));

    static const char *const refused[] = { "8001", "", nullptr };
    std::string long_id = "8001 " + std::string(32, '7');
    std::string huge_id = "8001 " + std::string(5000, '7');
    for (const char *t : { long_id.c_str(), huge_id.c_str(), refused[0], refused[1], refused[2] }) {
        SCOPED_TRACE(t ? std::string(t).substr(0, 40) : "NULL");
        before = sent_count();
        EXPECT_EQ(-1, alias_notify(l, t));
        EXPECT_EQ(before, sent_count());
    }
    first->i_state = ALIAS_UNREGISTERED;               /* nobody to send it */
    before = sent_count();
    EXPECT_EQ(-1, alias_notify(l, "8001 17"));
    EXPECT_EQ(before, sent_count());
}

} // namespace
