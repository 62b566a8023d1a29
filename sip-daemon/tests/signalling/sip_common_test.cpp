/* The shared message pieces: reason phrases, time zone, addresses, copies, account Routes,
 * in-dialog Request-URI and Route set, destinations and the dialog's remote tag. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/sip_common.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip_dialog.h"
#include "syscfg/syscfg.h"

namespace {

using SipCommonTest = SignallingTest;

// The From user 2002 and the Request-URI user 1001 differ on purpose, so an account lookup by one
// can be told from a lookup by the other. Two Vias and two Record-Routes let a test check order,
// and the received and ftag parameters show whether parameters survive a copy.
const char *const REQUEST =
    "INVITE sip:1001@192.0.2.1:5062 SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;rport\n"
    "Via: SIP/2.0/UDP 10.0.0.6;branch=z9hG4bKb;received=10.9.9.9\n"
    "Record-Route: <sip:10.0.0.5;lr>\n"
    "Record-Route: <sip:10.0.0.6;lr;ftag=x>\n"
    "From: <sip:2002@example.com>;tag=peer\n"
    "To: <sip:1001@example.com>\n"
    "Call-ID: abc@10.0.0.5\n"
    "CSeq: 7 INVITE\n"
    "Contact: <sip:2002@10.0.0.5:5070>\n"
    "Content-Length: 0\n\n";

const char *const RINGING =
    "SIP/2.0 180 Ringing\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKc\n"
    "Record-Route: <sip:10.0.0.5;lr>\n"
    "Record-Route: <sip:10.0.0.6;lr>\n"
    "From: <sip:1001@example.com>;tag=ours\n"
    "To: <sip:2002@example.com>;tag=theirs\n"
    "Call-ID: call-1@192.0.2.1\n"
    "CSeq: 2 INVITE\n"
    "Contact: <sip:2002@10.0.0.8:5070>\n"
    "Content-Length: 0\n\n";

// The Request-URI sip:x@y is a filler that has to be replaced from the dialog. There is no Route
// either, so those seen after filling were added by the code under test.
const char *const BYE =
    "BYE sip:x@y SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKe\n"
    "From: <sip:1001@example.com>;tag=ours\nTo: <sip:2002@example.com>;tag=theirs\n"
    "Call-ID: call-1@192.0.2.1\nCSeq: 3 BYE\n\n";

TEST_F(SipCommonTest, ReasonPhrases)
{
    // 183 shares the phrase of 180, while codes without an entry, such as 401 and 0, give
    // "Unknown" rather than NULL.
    static const struct { int code; const char *reason; } cases[] = {
        { 183, "Ringing" }, { 180, "Ringing" }, { 302, "Moved Temporarily" },
        { 481, "Call/Transaction Does Not Exist" }, { 606, "Not Acceptable" },
        { 401, "Unknown" }, { 0, "Unknown" },
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.reason, get_reason(c.code)) << c.code;
}

TEST_F(SipCommonTest, TimezoneFromTheStore)
{
    // Has to run before the loop, which stores a TZ value.
    EXPECT_EQ(0, get_timezone());                       /* no TZ */
    // A sign is required, with at most "GMT" before it: "GMT-3" gives -3, but "GMT8" has no sign
    // and "CST-8" has another prefix, so both give 0. The range includes 24, and "+25" already
    // falls back to 0. A result of 0 therefore does not tell an unusable text from a missing one.
    static const struct { const char *tz; int hours; } cases[] = {
        { "GMT+8", 8 }, { "+8", 8 }, { "-5", -5 }, { "GMT-3", -3 }, { "+24", 24 },
        { "+25", 0 }, { "GMT-30", 0 }, { "EST", 0 }, { "CST-8", 0 }, { "GMT8", 0 },
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, setsyscfg("TZ", c.tz));
        EXPECT_EQ(c.hours, get_timezone()) << c.tz;
    }
}

TEST_F(SipCommonTest, ClientAddressAndCallIdHost)
{
    // The text is cut at the colon, and a text without a port comes back whole.
    EXPECT_STREQ("192.168.1.5", get_client_ip("192.168.1.5:5070"));
    EXPECT_STREQ("10.0.0.1", get_client_ip("10.0.0.1"));
    std::string longer(100, '7');
    // A result holds at most 63 characters: the 100 sevens are cut rather than refused.
    EXPECT_EQ(std::string(63, '7'), get_client_ip(longer.c_str()));

    char *number = ksip_call_id_new_random();
    ASSERT_NE(nullptr, number);
    EXPECT_GT(strlen(number), 0u);
    EXPECT_EQ(strlen(number), strspn(number, "0123456789"));
    ksip_call_id *id = nullptr;
    ASSERT_EQ(0, ksip_call_id_init(&id));
    // The Call-ID takes over the number, so it is released with the Call-ID below and not by
    // itself.
    ksip_call_id_set_number(id, number);
    // The old host is a heap string because the Call-ID owns it and it is about to be replaced.
    ksip_call_id_set_host(id, strdup("old"));
    ASSERT_EQ(0, call_id_set_host(id, &ph));
    // The host is the phone's address without the port that its Contact carries.
    EXPECT_STREQ("192.0.2.1", ksip_call_id_get_host(id));
    ksip_call_id_free(id);
}

TEST_F(SipCommonTest, DialledAddressNeedsThreeSeparators)
{
    // Only the number of separators matters here, and '*' and '.' may be mixed: "10*0.0*1" has
    // three and passes, "192*168*1" has two and "1.2.3.4.5" four, so both fail.
    static const struct { const char *text; int rc; } cases[] = {
        { "192*168*1*20", 0 }, { "192.168.1.20", 0 }, { "10*0.0*1", 0 },
        { "192*168*1", -1 }, { "1.2.3.4.5", -1 }, { "1234", -1 }, { "", -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, is_ipaddr(c.text)) << c.text;
    EXPECT_EQ(-1, is_ipaddr(nullptr));
}

TEST_F(SipCommonTest, ViasAndRecordRoutesAreCopiedInOrder)
{
    msg_ptr req = parse_text(REQUEST);
    ASSERT_TRUE(req);
    ksip_message *resp;
    ASSERT_EQ(0, ksip_message_init(&resp));
    // Owns the response from here on, so an assertion that leaves the test early still frees it.
    // The raw pointer stays usable for the calls below.
    msg_ptr hold(resp);
    ASSERT_EQ(0, vias_copy(req.get(), resp));
    ASSERT_EQ(0, record_routes_copy(req.get(), resp));
    ksip_via *v0, *v1;
    ASSERT_EQ(0, ksip_message_get_via(resp, 0, &v0));
    ASSERT_GE(ksip_message_get_via(resp, 1, &v1), 0);
    EXPECT_STREQ("10.0.0.5", v0->host);
    EXPECT_STREQ("10.0.0.6", v1->host);
    // Checking a parameter as well as the hosts shows that whole Vias are copied, not just their
    // addresses.
    ksip_uri_param *received = nullptr;
    ksip_uri_param_get_byname(v1->via_params, "received", &received);
    ASSERT_NE(nullptr, received);
    EXPECT_STREQ("10.9.9.9", received->value);
    ksip_record_route *rr;
    ASSERT_GE(ksip_message_get_record_route(resp, 1, &rr), 0);
    EXPECT_EQ("sip:10.0.0.6;lr;ftag=x", uri_text(rr->url));
}

TEST_F(SipCommonTest, OutboundProxyRouteGoesFirst)
{
    alias *a = add_account(0, { "1001" });
    msg_ptr req = parse_text(REQUEST);
    ASSERT_TRUE(req);
    ASSERT_EQ(0, ksip_message_set_route(req.get(), "<sip:10.0.0.5;lr>"));
    EXPECT_EQ(-1, set_route_by_alias(req.get(), a));    /* empty outbound proxy */
    EXPECT_EQ(-1, set_route_by_alias(req.get(), nullptr));
    // The account owns its strings, so the old one is freed and a heap copy put in its place.
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9:5070");
    ASSERT_EQ(0, set_route_by_alias(req.get(), a));
    msg_ptr back = reparse(req.get());
    ASSERT_TRUE(back);
    EXPECT_EQ("<sip:10.0.0.9:5070;lr>", route_text(back.get(), 0));
    // The Route that was already in the message moves to second place and is not replaced.
    EXPECT_EQ("<sip:10.0.0.5;lr>", route_text(back.get(), 1));

    /* A proxy text that does not parse adds nothing rather than an empty Route. */
    free(a->s_outbound_proxy);
    // The bracket of the IPv6 address is left open, which makes the text unparsable.
    a->s_outbound_proxy = strdup("[::1");
    EXPECT_EQ(-1, set_route_by_alias(req.get(), a));
    // Still the two Routes from the successful call above.
    EXPECT_EQ(2, ksip_list_size(req->routes));
}

TEST_F(SipCommonTest, RouteOfTheAccountANumberBelongsTo)
{
    // Only the account of 1001 gets an outbound proxy. A Route in the checks below therefore shows
    // that this account was found, and a failure can mean that 2002 was.
    alias *a = add_account(0, { "1001" });
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    add_account(1, { "2002" });

    msg_ptr answer = parse_text(RINGING);               /* From user 1001: ours */
    ASSERT_EQ(0, set_route(answer.get(), &ph, nullptr));
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(answer.get(), 0));

    msg_ptr req = parse_text(REQUEST);                  /* From 2002, Request-URI user 1001 */
    ksip_message *resp;
    ASSERT_EQ(0, ksip_message_init(&resp));
    msg_ptr hold(resp);
    // The response is still empty and no request is given, so neither function has a number to
    // look up.
    EXPECT_EQ(-1, set_route(resp, &ph, nullptr));
    EXPECT_EQ(-1, set_route2(resp, &ph, nullptr));
    // The From user 2002 of the request has no proxy, so the Route can only come from its
    // Request-URI user 1001.
    ASSERT_EQ(0, set_route2(resp, &ph, req.get()));
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(resp, 0));
    ASSERT_EQ(0, ksip_message_set_from(resp, "<sip:2002@example.com>"));
    ASSERT_EQ(0, set_route(resp, &ph, req.get()));      /* 2002 has none: by the Request-URI */
    // The Route added by set_route2 is still there, and set_route puts another beside it.
    EXPECT_EQ(2, ksip_list_size(resp->routes));

    ASSERT_EQ(0, set_contact(resp, g));
    // The Contact carries the group's number 1001 although the From of this message is 2002.
    EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(resp));
}

/* Our requests in a dialog: the outbound proxy first, then the route set, reversed for a call
 * we placed (the Record-Routes of its answer list the proxies from the far end). */
TEST_F(SipCommonTest, DialogRouteOrderForCallerAndCallee)
{
    alias *a = add_account(0, { "1001" });
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    msg_ptr ringing = parse_text(RINGING);
    ksip_dialog *d = nullptr;
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&d, ringing.get()));
    static const struct { int type; const char *second; const char *third; } cases[] = {
        { KSIP_DIALOG_CALLER, "<sip:10.0.0.6;lr>", "<sip:10.0.0.5;lr>" },
        { KSIP_DIALOG_CALLEE, "<sip:10.0.0.5;lr>", "<sip:10.0.0.6;lr>" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // Changing the type alone is enough to get both orders from the same dialog and route set.
        d->type = c.type;
        msg_ptr bye = parse_text(BYE);
        ASSERT_TRUE(bye);
        ASSERT_EQ(0, request_fill_route_from_dialog(bye.get(), d));
        // Called after the route set is filled in, because this Route has to end up in front of
        // it.
        ASSERT_EQ(0, set_route_by_alias(bye.get(), a));
        ASSERT_EQ(0, request_fill_request_uri_from_dialog(a, bye.get(), d));
        msg_ptr back = reparse(bye.get());
        ASSERT_TRUE(back);
        EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(back.get(), 0));
        EXPECT_EQ(c.second, route_text(back.get(), 1));
        EXPECT_EQ(c.third, route_text(back.get(), 2));
        EXPECT_EQ("sip:2002@10.0.0.8:5070", request_uri(back.get()));   /* the remote target */
    }
    // With this switch on, the remote target from the Contact is passed over: the user 2002 stays,
    // but the host becomes the account's proxy 10.0.0.3.
    gi_ignore_contact = 1;
    msg_ptr bye = parse_text(BYE);
    ASSERT_EQ(0, request_fill_request_uri_from_dialog(a, bye.get(), d));
    EXPECT_EQ("sip:2002@10.0.0.3", request_uri(bye.get()));             /* the account's proxy */
    ksip_dialog_free(d);
}

TEST_F(SipCommonTest, Destinations)
{
    // Each row gives the start of the first line, the Route headers, and the expected result, host
    // and port. A missing port means 5060, whereas an explicit port 0 is an error. In the
    // peer-to-peer rows "192*168*1*20" has three separators and becomes the host, but "192*168.1"
    // has two, so the Request-URI host is used.
    static const struct {
        int p2p; const char *start; const char *routes; int rc; const char *host; int port;
    } cases[] = {
        /* loose routing: the first Route decides, whatever the Request-URI says */
        { 0, "INVITE sip:1@10.9.9.9:5080", "Route: <sip:10.0.0.1;lr>\n", 0, "10.0.0.1", 5060 },
        { 0, "INVITE sip:1@10.9.9.9:5080", "Route: <sip:10.0.0.1:5090;lr>\n", 0, "10.0.0.1", 5090 },
        /* strict routing: to the Route itself */
        { 0, "INVITE sip:1@10.9.9.9:5080", "Route: <sip:10.0.0.7:5070>\n", 0, "10.0.0.7", 5070 },
        { 0, "INVITE sip:1@10.9.9.9", "", 0, "10.9.9.9", 5060 },
        { 0, "INVITE sip:1@10.9.9.9:0", "", -1, "", 0 },
        /* a response keeps what the stack chose, unless a loose Route says otherwise */
        { 0, "SIP/2.0 200 OK", "", 0, "1.1.1.1", 7000 },
        { 0, "SIP/2.0 200 OK", "Route: <sip:10.0.0.1;lr>\n", 0, "10.0.0.1", 5060 },
        /* peer to peer: an address dialled with '*' for '.' */
        { 1, "INVITE sip:192*168*1*20@10.0.0.3", "", 0, "192.168.1.20", 5060 },
        { 1, "INVITE sip:192*168.1@10.0.0.3", "", 0, "10.0.0.3", 5060 },
        { 0, "INVITE sip:192*168*1*20@10.0.0.3", "", 0, "10.0.0.3", 5060 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.routes);
        // Set for every row, so that a peer-to-peer row does not affect the next one.
        gi_p2p = c.p2p;
        std::string text = std::string(c.start) + " SIP/2.0\n" + c.routes +
                           "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKd\n"
                           "From: <sip:1001@example.com>;tag=a\nTo: <sip:1@example.com>\n"
                           "Call-ID: 9\nCSeq: 1 INVITE\n\n";
        msg_ptr sip = parse_text(text);
        ASSERT_TRUE(sip);
        // Host and port go in as well as out. These values stand for the stack's own choice, which
        // a response without a Route must leave alone and a request must overwrite.
        const char *host = "1.1.1.1";
        int port = 7000;
        ASSERT_EQ(c.rc, sipmsg_get_destination(sip.get(), &host, &port));
        // After a failure the host and port carry no meaning and are not compared.
        if (c.rc == 0) {
            EXPECT_STREQ(c.host, host);
            EXPECT_EQ(c.port, port);
        }
    }
}

TEST_F(SipCommonTest, StrictRouteBecomesTheRequestUri)
{
    msg_ptr sip = parse_text("BYE sip:2002@10.9.9.9:5080;transport=udp SIP/2.0\n"
                             "Route: <sip:10.0.0.7:5070>\nRoute: <sip:10.0.0.8;lr>\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKd\n"
                             "From: <sip:1001@example.com>;tag=a\nTo: <sip:2002@example.com>\n"
                             "Call-ID: 9\nCSeq: 3 BYE\n\n");
    ASSERT_TRUE(sip);
    const char *host = nullptr;
    int port = 0;
    // The call also rewrites the message: the first Route has no lr, so it leaves the list and
    // becomes the Request-URI.
    ASSERT_EQ(0, sipmsg_get_destination(sip.get(), &host, &port));
    EXPECT_STREQ("10.0.0.7", host);
    msg_ptr back = reparse(sip.get());
    ASSERT_TRUE(back);
    EXPECT_EQ("sip:10.0.0.7:5070", request_uri(back.get()));
    EXPECT_EQ("<sip:10.0.0.8;lr>", route_text(back.get(), 0));
    // The old Request-URI goes to the end of the Route list with its port and transport parameter,
    // so that the last proxy can still reach the real target.
    EXPECT_EQ("<sip:2002@10.9.9.9:5080;transport=udp>", route_text(back.get(), 1));
    EXPECT_EQ("", route_text(back.get(), 2));
}

TEST_F(SipCommonTest, RemoteTagFromA2xx)
{
    msg_ptr ringing = parse_text(RINGING);
    ksip_dialog *d = nullptr;
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&d, ringing.get()));
    // "180 Ringing" and "200 OK     " are both 11 characters long. The padding keeps the later
    // text in place, so the offset of "tag=theirs", found in the unchanged RINGING, is still right
    // for the second replace.
    msg_ptr ok = parse_text(std::string(RINGING).replace(8, 11, "200 OK     ")
                                .replace(std::string(RINGING).find("tag=theirs"), 10, "tag=other"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(0, sipmsg_dialog_update_tag_as_uac(d, ok.get()));
    EXPECT_STREQ("other", d->remote_tag);
    ksip_uri_param *tag = nullptr;
    // The dialog holds the remote tag twice, in remote_tag and as a parameter of remote_uri. Both
    // have to change together, or requests built from the URI would carry the old tag.
    ksip_uri_param_get_byname(d->remote_uri->gen_params, "tag", &tag);
    ASSERT_NE(nullptr, tag);
    EXPECT_STREQ("other", tag->value);

    /* A remote URI without a tag gets one; a response without a tag changes nothing. */
    ksip_uri_param_freelist(d->remote_uri->gen_params);
    // The freed list is replaced by an empty one at once, because the update below searches it and
    // adds to it.
    d->remote_uri->gen_params = ksip_uri_param_list_new();
    ASSERT_EQ(0, sipmsg_dialog_update_tag_as_uac(d, ok.get()));
    ksip_uri_param_get_byname(d->remote_uri->gen_params, "tag", &tag);
    ASSERT_NE(nullptr, tag);
    EXPECT_STREQ("other", tag->value);
    msg_ptr untagged = parse_text("SIP/2.0 200 OK\nTo: <sip:2002@example.com>\nCall-ID: 1\n\n");
    // A missing To tag is not an error: the call succeeds and the tag learned earlier stays.
    ASSERT_EQ(0, sipmsg_dialog_update_tag_as_uac(d, untagged.get()));
    EXPECT_STREQ("other", d->remote_tag);
    ksip_dialog_free(d);
}

} // namespace
