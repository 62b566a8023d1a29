/* The out-of-dialog builders: every message is written, parsed back and its fields read. */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "sipparser/ksip_mem.h"
#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_transaction.h"
#include "syscfg/syscfg.h"

namespace {

// Drives the functions that build requests and responses and compares the resulting fields with
// fixed expectations. A builder hands out a raw message; back() takes ownership, has it written
// and parsed again, checks what the messages have in common and returns the parsed copy for the
// test to read. Sequence numbers, tags and Call-IDs live in the account and its two contacts, 1001
// and 1002, so the order of builds within a test decides the numbers expected. Global switches
// such as gi_exp_mode or gi_pmode are set directly by the tests to select a variant.
struct BuildTest : SignallingTest {
    alias *a = nullptr;
    void SetUp() override
    {
        SignallingTest::SetUp();
        a = add_account(0, { "1001", "1002" });
    }
    contact *first() { return static_cast<contact *>(klist_first(&a->contacts)); }
    /* Built and parsed back; the fields every request of the common form has. */
    msg_ptr back(ksip_message *built)
    {
        // Takes over the built message and frees it on return, so a test must not touch its m
        // after back(m), only the copy it gets.
        msg_ptr own(built);
        msg_ptr out = reparse(built);
        EXPECT_TRUE(out);
        // ASSERT cannot be used in a function that returns a value, hence the plain return;
        // callers check the result where it matters.
        if (!out)
            return out;
        ksip_via *via = nullptr;
        EXPECT_EQ(0, ksip_message_get_via(out.get(), 0, &via));
        // Only requests carry our own Via on top. A response has no method and repeats the Vias of
        // the request it answers.
        if (via && built->sip_method) {
            EXPECT_STREQ("192.0.2.1", via->host);
            EXPECT_STREQ("5062", via->port);
            ksip_uri_param *branch = nullptr;
            ksip_uri_param_get_byname(via->via_params, "branch", &branch);
            // RFC 3261 requires this prefix; it tells the peer that the branch alone identifies
            // the transaction.
            EXPECT_TRUE(branch && strncmp(branch->value, "z9hG4bK", 7) == 0);
            EXPECT_EQ("30", header(out.get(), "Max-Forwards"));
        }
        EXPECT_EQ("ZOV SIP", header(out.get(), "User-Agent"));
        return out;
    }
};

/* One contact's REGISTER, OPTIONS and REGISTER again share a Call-ID and count on. */
TEST_F(BuildTest, OutOfDialogRequestsShareCallIdAndCSeq)
{
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_register_msg(&m, a, nullptr, nullptr, nullptr));
    msg_ptr r1 = back(m);
    ASSERT_EQ(0, build_options_msg(&m, a, first()));
    EXPECT_EQ(nullptr, ksip_message_get_content_length(m));   /* OPTIONS sets none itself */
    msg_ptr o = back(m);
    ASSERT_EQ(0, build_register_msg(&m, a, nullptr, nullptr, nullptr));
    msg_ptr r2 = back(m);
    ASSERT_TRUE(r1 && o && r2);
    // The contact's counter starts at 1 and is raised before use, so the first message carries 2.
    // The OPTIONS in between takes 3, which shows that both methods draw on one counter.
    EXPECT_EQ(2, cseq_number(r1.get()));
    EXPECT_EQ(3, cseq_number(o.get()));
    EXPECT_EQ(4, cseq_number(r2.get()));
    EXPECT_EQ("REGISTER", cseq_method(r1.get()));
    EXPECT_EQ("OPTIONS", cseq_method(o.get()));
    std::string id = call_id_text(r1.get());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]+@192\\.0\\.2\\.1"))) << id;
    EXPECT_EQ(id, call_id_text(o.get()));
    EXPECT_EQ(id, call_id_text(r2.get()));
    // With no earlier From passed in, each REGISTER gets a fresh tag although the Call-ID stays
    // the same.
    EXPECT_NE(from_tag(r1.get()), from_tag(r2.get()));
    EXPECT_FALSE(from_tag(r1.get()).empty());
    EXPECT_EQ("", to_tag(r1.get()));
    // REGISTER is addressed to the server with no user part, while To and From name the user at
    // the account's domain.
    EXPECT_EQ("sip:10.0.0.2", request_uri(r1.get()));
    EXPECT_EQ("sip:1001@example.com", to_uri(r1.get()));
    EXPECT_EQ("sip:1001@example.com", from_uri(r1.get()));
    EXPECT_EQ("sip:1001@10.0.0.2", request_uri(o.get()));
    EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(o.get()));
    EXPECT_EQ(0, ksip_list_size(r1->routes));

    // With this switch on, OPTIONS goes to the server alone and the user part is left out of the
    // Request-URI.
    gi_link_test = 1;
    ASSERT_EQ(0, build_options_msg(&m, a, first()));
    msg_ptr bare = back(m);
    EXPECT_EQ("sip:10.0.0.2", request_uri(bare.get()));
    EXPECT_EQ(-1, build_options_msg(&m, a, nullptr));
}

TEST_F(BuildTest, RegisterContactAndExpiresFollowTheState)
{
    // Unregistering forces 0 whatever the configured time. Otherwise a time of 0 means that no
    // expiry is sent at all. Mode 1 leaves the value in the Contact and drops the Expires header:
    // 600 gives ";expires=600" and no header. With the star switch both read back empty.
    static const struct {
        int state, reg_expires, exp_mode, star; const char *contact; const char *expires;
    } cases[] = {
        { ALIAS_REGISTERED,    300, 0, 0, "<sip:1001@192.0.2.1:5062>;expires=300", "300" },
        { ALIAS_UNREGISTERED,  300, 0, 0, "<sip:1001@192.0.2.1:5062>;expires=300", "300" },
        { ALIAS_UNREGISTERING, 300, 0, 0, "<sip:1001@192.0.2.1:5062>;expires=0",   "0" },
        { ALIAS_UNREGISTERING,   0, 0, 0, "<sip:1001@192.0.2.1:5062>;expires=0",   "0" },
        { ALIAS_UNREGISTERING, 300, 1, 0, "<sip:1001@192.0.2.1:5062>;expires=0",   "" },
        { ALIAS_REGISTERED,      0, 0, 0, "<sip:1001@192.0.2.1:5062>",             "" },
        { ALIAS_REGISTERED,    600, 1, 0, "<sip:1001@192.0.2.1:5062>;expires=600", "" },
        { ALIAS_REGISTERED,    600, 0, 1, "",                                      "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.reg_expires) + " " +
                     std::to_string(c.exp_mode) + " " + std::to_string(c.star));
        // The builder reads state and time from the account at each call, so one account can serve
        // all the rows.
        a->i_state = c.state;
        a->i_reg_expires = c.reg_expires;
        gi_exp_mode = c.exp_mode;
        gi_reg_send_star = c.star;
        ksip_message *m = nullptr;
        ASSERT_EQ(0, build_register_msg(&m, a, nullptr, nullptr, nullptr));
        msg_ptr r = back(m);
        ASSERT_TRUE(r);
        EXPECT_EQ(c.contact, contact_text(r.get()));
        EXPECT_EQ(c.expires, header(r.get(), "Expires"));
    }
}

TEST_F(BuildTest, RegisterRedirectReuseAndServers)
{
    // The second contact is used to show that the number passed to the builder picks the contact,
    // not its place in the list.
    contact *second = static_cast<contact *>(klist_last(&a->contacts));
    free(second->s_display_name);
    second->s_display_name = strdup("Front Desk");
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    gi_fast_crypt = 1;
    // The MAC header checked below must carry exactly this setting's text.
    ASSERT_EQ(0, setsyscfg("MAC0%-", "00:11:22:33:44:55"));

    ksip_message *m = nullptr;
    // Of the redirect target only the host survives in Request-URI and To: port 5070 and
    // expires=60 are dropped.
    ASSERT_EQ(0, build_register_msg(&m, a, "<sip:1002@10.0.0.50:5070>;expires=60", "1002", nullptr));
    msg_ptr r = back(m);
    ASSERT_TRUE(r);
    EXPECT_EQ("sip:10.0.0.50", request_uri(r.get()));
    EXPECT_EQ("sip:1002@10.0.0.50", to_uri(r.get()));
    // The parser keeps the quotes as part of the display name, so they belong in the expected
    // text.
    EXPECT_STREQ("\"Front Desk\"", r->to->displayname);
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(r.get(), 0));
    EXPECT_EQ("00:11:22:33:44:55", header(r.get(), "MAC"));
    EXPECT_EQ(2, cseq_number(r.get()));                /* the second contact's own counter */
    EXPECT_EQ(1, first()->i_cseq);

    /* A From kept from the last REGISTER comes back with its tag. */
    ASSERT_EQ(0, build_register_msg(&m, a, nullptr, "1002", r->from));
    msg_ptr again = back(m);
    EXPECT_EQ(from_tag(r.get()), from_tag(again.get()));
    EXPECT_EQ(call_id_text(r.get()), call_id_text(again.get()));

    EXPECT_EQ(-1, build_register_msg(&m, a, "<sip:;x", nullptr, nullptr));   /* contact error! */
    // m still held the address of a message freed by back(), so null here shows that a failed
    // build clears the caller's pointer.
    EXPECT_EQ(nullptr, m);
    free(a->s_server);
    a->s_server = strdup("");
    EXPECT_EQ(-1, build_register_msg(&m, a, nullptr, nullptr, nullptr));     /* server not set! */
    // With the account's server empty, the phone-wide registrar takes its place, and here the port
    // is kept in the Request-URI.
    ph.registrar = strdup("10.0.0.77:5080");
    ASSERT_EQ(0, build_register_msg(&m, a, nullptr, nullptr, nullptr));
    msg_ptr reg = back(m);
    EXPECT_EQ("sip:10.0.0.77:5080", request_uri(reg.get()));
}

// Adds a line bound to the account, since an INVITE is built for a line. The invite() helper turns
// a target written as text into the parsed To that the builder expects.
struct InviteTest : BuildTest {
    line *l = nullptr;
    void SetUp() override
    {
        BuildTest::SetUp();
        l = add_line(1);
        l->alias = a;
    }
    msg_ptr invite(const char *target, int anonymous = 0, bool drop_host = false)
    {
        // The target is wrapped in a minimal INVITE so that the ordinary parser produces the To
        // header; the x@y address is only filler.
        msg_ptr to = parse_text(std::string("INVITE sip:x@y SIP/2.0\nTo: ") + target + "\n\n");
        EXPECT_TRUE(to && to->to);
        if (!to || !to->to)
            return nullptr;
        if (drop_host) {
            // The host is removed after parsing. It goes back through the parser library's own
            // free, and the pointer is nulled so that freeing the message does not release it
            // twice.
            ksip_mem_free(to->to->url->host);
            to->to->url->host = nullptr;
        }
        ksip_message *m = nullptr;
        EXPECT_EQ(0, build_invite_msg(&m, &ph, l, to->to, nullptr, nullptr, anonymous));
        return m ? back(m) : nullptr;
    }
};

TEST_F(InviteTest, RequestUriToAndFrom)
{
    // The Request-URI always gets transport=udp, and port 5060 if the target has a host but no
    // port; To stays without that default. The ordinary From takes the target's port, so 5070
    // appears there too. Other target parameters such as foo=bar are dropped.
    static const struct {
        const char *target; int anonymous, pmode; bool drop_host;
        const char *ruri, *to, *from, *display;
    } cases[] = {
        { "<sip:2002@10.1.1.1>", 0, 0, false, "sip:2002@10.1.1.1:5060;transport=udp",
          "sip:2002@10.1.1.1", "sip:1001@example.com:5060", nullptr },
        { "\"Bob\" <sip:2002@10.1.1.1:5070;foo=bar>", 0, 0, false,
          "sip:2002@10.1.1.1:5070;transport=udp", "sip:2002@10.1.1.1:5070",
          "sip:1001@example.com:5070", nullptr },
        { "<sip:2002@x>", 0, 0, true, "sip:2002@10.0.0.3;transport=udp", "sip:2002@10.0.0.3",
          "sip:1001@example.com:5060", nullptr },      /* no host: the proxy */
        { "<sip:2002@10.1.1.1>", 1, 2, false, "sip:2002@10.1.1.1:5060;transport=udp",
          "sip:2002@10.1.1.1", "sip:anonymous@example.com", "Anonymous" },
        { "<sip:2002@10.1.1.1>", 1, 1, false, "sip:2002@10.1.1.1:5060;transport=udp",
          "sip:2002@10.1.1.1", "sip:1001@example.com", "Anonymous" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target + std::string(" anonymous ") + std::to_string(c.anonymous));
        // For an anonymous call mode 2 replaces the user part as well, while mode 1 hides only the
        // display name and still sends 1001. Both leave the port out of the From.
        gi_pmode = c.pmode;
        msg_ptr inv = invite(c.target, c.anonymous, c.drop_host);
        ASSERT_TRUE(inv);
        EXPECT_EQ(c.ruri, request_uri(inv.get()));
        EXPECT_EQ(c.to, to_uri(inv.get()));
        // A name given with the target, such as "Bob", is not passed on.
        EXPECT_EQ(nullptr, inv->to->displayname);
        EXPECT_EQ(c.from, from_uri(inv.get()));
        if (c.display) {
            EXPECT_STREQ(c.display, inv->from->displayname);
        }
        EXPECT_FALSE(from_tag(inv.get()).empty());
        if (!c.anonymous) {                 /* the bare form: user=phone is the From's own */
            // Without angle brackets, RFC 3261 counts what follows the URI as header parameters,
            // so it has to be looked up in gen_params and not in the URL.
            ksip_uri_param *user = nullptr;
            ksip_uri_param_get_byname(inv->from->gen_params, "user", &user);
            ASSERT_NE(nullptr, user);
            EXPECT_STREQ("phone", user->value);
        }
        EXPECT_EQ("", to_tag(inv.get()));
        EXPECT_EQ("INVITE", cseq_method(inv.get()));
        EXPECT_TRUE(std::regex_match(call_id_text(inv.get()),
                                     std::regex("[0-9]+@192\\.0\\.2\\.1")));
        EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(inv.get()));
        EXPECT_EQ(11, ksip_list_size(inv->allows));
        EXPECT_EQ("", body_text(inv.get()));
    }
    // INVITEs use a counter of their own. The five rows raise it from 1 to 6 while i_cseq stays at
    // 1, so calls leave no gaps in the REGISTER numbering.
    EXPECT_EQ(1 + 5, first()->i_dialog_cseq);           /* one INVITE number each */
    EXPECT_EQ(1, first()->i_cseq);
}

TEST_F(InviteTest, ReplacesOverrideIdentityAndReuse)
{
    // The escapes keep the value in one piece as a URI parameter, since a bare semicolon would end
    // it. The builder decodes them, %40 to @, %3B to ; and %3D to =, and sends the result as a
    // header.
    msg_ptr inv = invite("<sip:2002@10.1.1.1;replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>");
    ASSERT_TRUE(inv);
    EXPECT_EQ("abc@h;to-tag=1;from-tag=2", header(inv.get(), "replaces"));

    gs_dial_digits = strdup("7777");                    /* the handset's number for one call */
    inv = invite("<sip:2002@10.1.1.1>");
    EXPECT_EQ("sip:7777@example.com:5060", from_uri(inv.get()));
    EXPECT_EQ("<sip:7777@192.0.2.1:5062>", contact_text(inv.get()));
    // The override is used up by a successful build, so the next INVITE returns to the account's
    // number.
    EXPECT_EQ(nullptr, gs_dial_digits);

    // With the mode set, the line's rpid replaces the number in From and Contact and also fills
    // Remote-Party-ID, where the address has no port.
    l->rpid = strdup("5550100");
    gi_cid_fw_mode = 1;
    inv = invite("<sip:2002@10.1.1.1>");
    EXPECT_EQ("sip:5550100@example.com:5060", from_uri(inv.get()));
    EXPECT_STREQ("\"5550100\"", inv->from->displayname);
    EXPECT_EQ("<sip:5550100@192.0.2.1:5062>", contact_text(inv.get()));
    EXPECT_EQ("\"5550100\" <sip:5550100@example.com>;party=calling;screen=no;privacy=off",
              header(inv.get(), "Remote-Party-ID"));
    free(l->rpid);
    // The 200 digits alone exceed the limit, so the header value must be cut at 127 characters.
    l->rpid = strdup(std::string(200, '9').c_str());
    inv = invite("<sip:2002@10.1.1.1>");
    EXPECT_EQ(127u, header(inv.get(), "Remote-Party-ID").size());
    free(l->rpid);
    l->rpid = nullptr;

    /* A re-sent INVITE keeps the Call-ID and From it is given. */
    msg_ptr to = parse_text("INVITE sip:x@y SIP/2.0\nTo: <sip:2002@10.1.1.1>\n\n");
    ksip_message *m = nullptr;
    // Call-ID and From are borrowed from inv, which still owns them and is read again afterwards.
    ASSERT_EQ(0, build_invite_msg(&m, &ph, l, to->to, inv->call_id, inv->from, 0));
    msg_ptr again = back(m);
    EXPECT_EQ(call_id_text(inv.get()), call_id_text(again.get()));
    EXPECT_EQ(from_tag(inv.get()), from_tag(again.get()));
}

TEST_F(InviteTest, AccountOfTheCall)
{
    // With no account on the line, the builder has to find one by itself, and none is registered
    // at this point.
    l->alias = nullptr;
    msg_ptr to = parse_text("INVITE sip:x@y SIP/2.0\nTo: <sip:2002@10.1.1.1>\n\n");
    ksip_message *m = nullptr;
    gs_dial_digits = strdup("7777");
    EXPECT_EQ(-1, build_invite_msg(&m, &ph, l, to->to, nullptr, nullptr, 0));   /* none registered */
    EXPECT_STREQ("7777", gs_dial_digits);                /* kept for the next attempt */
    // Peer-to-peer mode accepts an account that is not registered. This build also uses up the
    // dialled digits, so the last INVITE below shows the contact's own number.
    gi_p2p = 1;
    ASSERT_EQ(0, build_invite_msg(&m, &ph, l, to->to, nullptr, nullptr, 0));
    back(m);
    gi_p2p = 0;
    a->i_state = ALIAS_REGISTERED;
    call *c = call_create(l);
    contact *second = static_cast<contact *>(klist_last(&a->contacts));
    // The contact of the active call decides the number: 1002 instead of the account's first, and
    // 2 because this is that contact's first INVITE.
    c->contact = second;
    l->call = c;
    ASSERT_EQ(0, build_invite_msg(&m, &ph, l, to->to, nullptr, nullptr, 0));
    msg_ptr inv = back(m);
    EXPECT_EQ("sip:1002@example.com:5060", from_uri(inv.get()));   /* the call's number */
    EXPECT_EQ(2, cseq_number(inv.get()));
}

TEST_F(BuildTest, SubscribeKeepsItsTags)
{
    a->i_sub_expires = 3600;
    // The zone setting moves the Date header, which is checked against the same shift further
    // down.
    ASSERT_EQ(0, setsyscfg("TZ", "GMT+8"));
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_subscribe_msg(&m, a, "message-summary"));
    msg_ptr s1 = back(m);
    ASSERT_TRUE(s1);
    EXPECT_EQ("sip:1001@10.0.0.2", request_uri(s1.get()));
    EXPECT_EQ("", to_tag(s1.get()));                    /* no 2xx yet */
    // The tag is stored on the account so that a later SUBSCRIBE stays in the same dialog; a new
    // one would start another subscription.
    ASSERT_NE(nullptr, a->s_sub_local_tag);
    EXPECT_EQ(a->s_sub_local_tag, from_tag(s1.get()));
    EXPECT_EQ("message-summary", header(s1.get(), "Event"));
    EXPECT_EQ("3600", header(s1.get(), "Expires"));
    ksip_content_type *accept = nullptr;
    ASSERT_EQ(0, ksip_message_get_accept(s1.get(), 0, &accept));
    EXPECT_STREQ("simple-message-summary", accept->subtype);
    /* The fake clock's time plus eight hours, labelled GMT. */
    time_t t = ptime_seconds() + 8 * 3600;
    struct tm tm;
    gmtime_r(&t, &tm);
    char want[64];
    // The doubled spaces are part of the header as it is built, so the comparison depends on them.
    strftime(want, sizeof want, "%a,  %d  %b  %Y  %H:%M:%S GMT", &tm);
    EXPECT_EQ(want, header(s1.get(), "Date"));

    // The remote tag is cut to 32 characters on its way into the To, so 40 in gives 32 out.
    a->s_sub_remote_tag = strdup(std::string(40, 'r').c_str());
    ASSERT_EQ(0, build_subscribe_msg(&m, a, "message-summary"));
    msg_ptr s2 = back(m);
    EXPECT_EQ(std::string(32, 'r'), to_tag(s2.get()));
    EXPECT_EQ(from_tag(s1.get()), from_tag(s2.get()));
    EXPECT_EQ(call_id_text(s1.get()), call_id_text(s2.get()));
    EXPECT_EQ(cseq_number(s1.get()) + 1, cseq_number(s2.get()));
}

TEST_F(BuildTest, SubscribeRetryCarriesCredentialsAndIsQueued)
{
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_subscribe_msg(&m, a, "message-summary"));
    // Held as built instead of going through back(), because the retry below is made from this
    // message.
    msg_ptr challenged(m);
    msg_ptr resp = parse_text("SIP/2.0 407 Proxy Authentication Required\n"
                              "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKx\n"
                              "From: <sip:1001@example.com>;tag=1\nTo: <sip:1001@example.com>;tag=2\n"
                              "Call-ID: 1\nCSeq: 2 SUBSCRIBE\n"
                              "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n1\"\n\n");
    ASSERT_TRUE(resp);
    // There is no message to receive: on success the retry sits in the queue of a new transaction,
    // which the account remembers in sub_trans.
    ASSERT_EQ(0, build_subscribe_msg_with_auth(challenged.get(), resp.get(), a));
    ASSERT_NE(nullptr, a->sub_trans);
    EXPECT_EQ(ph.hdr.parent, ksip_transaction_get_your_instance(a->sub_trans));   /* the application */
    auto *ev = static_cast<ksip_event *>(ksip_list_get(a->sub_trans->event_queue->items, 0));
    ASSERT_NE(nullptr, ev);
    // The queued event still owns its message, so it is only re-read here; back() would take it
    // over and free it.
    msg_ptr sent = reparse(ev->message);
    ASSERT_TRUE(sent);
    EXPECT_EQ(request_uri(challenged.get()), request_uri(sent.get()));
    EXPECT_EQ(call_id_text(challenged.get()), call_id_text(sent.get()));
    EXPECT_EQ(from_tag(challenged.get()), from_tag(sent.get()));
    // A request sent again with credentials needs a new number, while Call-ID and From tag must
    // stay so that the server sees the same attempt.
    EXPECT_EQ(cseq_number(challenged.get()) + 1, cseq_number(sent.get()));
    EXPECT_EQ("message-summary", header(sent.get(), "Event"));
    EXPECT_EQ("", header(sent.get(), "Date"));
    ksip_authorization *auth = nullptr;
    ASSERT_EQ(0, ksip_message_get_proxy_authorization(sent.get(), 0, &auth));
    EXPECT_STREQ("\"u1001\"", auth->username);
    EXPECT_STREQ("\"sip:1001@10.0.0.2\"", auth->uri);     /* its own Request-URI */
    EXPECT_EQ(nullptr, first()->proxy_challenge);        /* retries keep nothing */

    // A 401 without any challenge header gives nothing to answer, so the call must fail instead of
    // sending the request again.
    msg_ptr bare = parse_text("SIP/2.0 401 Unauthorized\nCall-ID: 1\n\n");
    EXPECT_EQ(-1, build_subscribe_msg_with_auth(challenged.get(), bare.get(), a));
}

TEST_F(BuildTest, MessageAndNotifyBodies)
{
    ksip_message *m = nullptr;
    std::string text(2000, 'x');
    // No contact is passed, so the first one sends: From is 1001 and its counter supplies the
    // number.
    ASSERT_EQ(0, build_message_msg(&m, a, nullptr, "2002", text.c_str()));
    msg_ptr msg = back(m);
    ASSERT_TRUE(msg);
    EXPECT_EQ("sip:2002@10.0.0.2", request_uri(msg.get()));
    EXPECT_EQ("sip:2002@example.com", to_uri(msg.get()));
    EXPECT_EQ("sip:1001@example.com", from_uri(msg.get()));
    EXPECT_EQ(std::string(1023, 'x'), body_text(msg.get()));
    // The length has to describe the shortened body, 1023 and not 2000; otherwise the receiver
    // would wait for bytes that never come.
    EXPECT_STREQ("1023", ksip_message_get_content_length(msg.get())->value);
    EXPECT_STREQ("plain", ksip_message_get_content_type(msg.get())->subtype);
    EXPECT_EQ(2, cseq_number(msg.get()));

    /* A cut never splits a character: 1022 bytes and then a two-byte one. */
    std::string utf8 = std::string(1022, 'y') + "\xc3\xa9" + "tail";
    ASSERT_EQ(0, build_message_msg(&m, a, nullptr, "2002", utf8.c_str()));
    msg_ptr cut = back(m);
    EXPECT_EQ(std::string(1022, 'y'), body_text(cut.get()));

    contact *second = static_cast<contact *>(klist_last(&a->contacts));
    // The target number appears only in the Request-URI; To and From both name the sending
    // contact.
    ASSERT_EQ(0, build_notify_msg2(&m, a, second, "2002", "talk", "application/x-test", "go"));
    msg_ptr n = back(m);
    EXPECT_EQ("sip:2002@10.0.0.2", request_uri(n.get()));
    EXPECT_EQ("sip:1002@example.com", to_uri(n.get()));
    EXPECT_EQ("sip:1002@example.com", from_uri(n.get()));
    EXPECT_EQ("talk", header(n.get(), "Event"));
    EXPECT_EQ("go", body_text(n.get()));
    EXPECT_STREQ("x-test", ksip_message_get_content_type(n.get())->subtype);
    // The second contact has sent nothing before, so its own counter gives 2 although the first
    // contact is already at 3.
    EXPECT_EQ(2, cseq_number(n.get()));
    // Type and body may both be null; the NOTIFY is then sent with just its Event.
    ASSERT_EQ(0, build_notify_msg2(&m, a, nullptr, "2002", "talk", nullptr, nullptr));
    msg_ptr empty = back(m);
    EXPECT_EQ("", body_text(empty.get()));
    EXPECT_EQ(4, cseq_number(empty.get()));             /* after the first contact's MESSAGEs */

    free(a->s_server);
    a->s_server = strdup("");
    // Without a server there is no host for the Request-URI, so both builders refuse.
    EXPECT_EQ(-1, build_message_msg(&m, a, nullptr, "2002", "hi"));
    EXPECT_EQ(-1, build_notify_msg2(&m, a, nullptr, "2002", "talk", nullptr, nullptr));
}

// Two Vias and a Record-Route are included so that the responses can show they copy them. The To
// has no tag, as in a first INVITE.
const char *const INVITE_IN =
    "INVITE sip:1001@192.0.2.1:5062 SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa\n"
    "Via: SIP/2.0/UDP 10.0.0.6;branch=z9hG4bKb\n"
    "Record-Route: <sip:10.0.0.5;lr>\n"
    "From: \"Peer\" <sip:2002@example.com>;tag=peer\n"
    "To: <sip:1001@example.com>\n"
    "Call-ID: abc@10.0.0.5\n"
    "CSeq: 7 INVITE\n"
    "Content-Length: 0\n\n";

TEST_F(BuildTest, Responses)
{
    msg_ptr req = parse_text(INVITE_IN);
    ASSERT_TRUE(req);
    free(a->s_forward_number);
    a->s_forward_number = strdup("8001");
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_3xx_msg(&m, req.get(), a, 302));
    msg_ptr r302 = back(m);
    ASSERT_TRUE(r302);
    EXPECT_EQ(302, r302->status_code);
    EXPECT_STREQ("Moved Temporarily", r302->reason_phrase);
    // The forward number becomes the Contact at the account's server, telling the caller where to
    // try next.
    EXPECT_EQ("<sip:8001@10.0.0.2>", contact_text(r302.get()));
    EXPECT_EQ("abc@10.0.0.5", call_id_text(r302.get()));
    EXPECT_EQ(7, cseq_number(r302.get()));
    EXPECT_EQ("peer", from_tag(r302.get()));
    // The builder adds no To tag of its own; it repeats the request's To as it came.
    EXPECT_EQ("", to_tag(r302.get()));
    ksip_via *v1 = nullptr;
    // The second Via must still be second, because a response finds its way back through the Vias
    // in order.
    ASSERT_GE(ksip_message_get_via(r302.get(), 1, &v1), 0);
    EXPECT_STREQ("10.0.0.6", v1->host);
    ksip_record_route *rr = nullptr;
    ASSERT_GE(ksip_message_get_record_route(r302.get(), 0, &rr), 0);

    for (int code : { 183, 486 }) {
        // No account is passed, only the phone, yet the proxy set on the account further down
        // shows up in the response, so the builder finds the account itself.
        ASSERT_EQ(0, build_response_msg(&m, req.get(), &ph, code));
        msg_ptr r = back(m);
        ASSERT_TRUE(r);
        EXPECT_EQ(code, r->status_code);
        EXPECT_STREQ(code == 183 ? "Ringing" : "Busy Here", r->reason_phrase);
        EXPECT_EQ("", contact_text(r.get()));
        EXPECT_EQ("", header(r.get(), "Max-Forwards"));
        // Checked before a proxy is set, so that the Route in the 200 below can come only from
        // that setting.
        EXPECT_EQ(0, ksip_list_size(r->routes));         /* 1001 has no outbound proxy */
    }
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    ASSERT_EQ(0, build_response_msg(&m, req.get(), &ph, 200));
    msg_ptr ok = back(m);
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(ok.get(), 0));
}

} // namespace
