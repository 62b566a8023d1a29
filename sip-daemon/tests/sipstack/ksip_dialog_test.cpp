/*
 * Checks SIP dialogs from creation through matching and updating, for the caller and the callee
 * side. Messages are built as text, parsed by the fixture and kept in small holders that free
 * them, as are the dialogs. The role decides which header is ours: in responses to our requests
 * From is local and To is remote, while in requests from the peer it is the other way round. The
 * tests first create a dialog from one or two messages, then feed it further messages and look at
 * its fields or the match result, where 0 means a match and -1 a refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "sipstack/ksip_dialog.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "machine_fixture.h"

namespace {

/* NULL: no tag; "": a tag parameter without a value. */
std::string tag_param(const char *tag)
{
    if (!tag)
        return "";
    // An empty tag yields ";tag", so the parameter is present but has no value, which the tests
    // treat separately from a missing one.
    return *tag ? std::string(";tag=") + tag : ";tag";
}

/* Messages of one call between alice (10.0.0.1, the caller) and bob (10.0.0.2). */
std::string msg(const char *start, const char *from_tag, const char *to_tag, const char *extra = "",
                const char *call_id = "c1@10.0.0.1", int cseq = 1, const char *method = "INVITE")
{
    // From is alice and To is bob whatever the start line says, which suits her requests and the
    // responses to them. Requests from bob need other text. A null call_id leaves the header out,
    // and extra is appended as it is, so each header in it must bring its own newline.
    std::string s = std::string(start) + "\n";
    s += "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-d\n";
    s += "From: <sip:alice@10.0.0.1>" + tag_param(from_tag) + "\n";
    s += "To: <sip:bob@10.0.0.2>" + tag_param(to_tag) + "\n";
    if (call_id)
        s += "Call-ID: " + std::string(call_id) + "\n";
    s += "CSeq: " + std::to_string(cseq) + " " + method + "\n";
    s += extra;
    return s;
}

/* A message made from text, freed with the holder. */
struct held {
    ksip_message *sip;
    explicit held(const std::string &text) : sip(scn_message(text)) {}
    ~held() { ksip_message_free(sip); }
    // A copy would hold the same pointer and free the message a second time.
    held(const held &) = delete;
    held &operator=(const held &) = delete;
};

/* A dialog freed with the holder. */
struct dlg {
    // Stays null if the creating call fails early; ksip_dialog_free accepts that.
    ksip_dialog *d = nullptr;
    ~dlg() { ksip_dialog_free(d); }
};

std::string route_host(const ksip_dialog *d, int pos)
{
    // Returns an empty string when the position or a part of the URI is missing, so a short route
    // set shows up as a failed comparison and not as a crash. Since the result is a std::string,
    // EXPECT_EQ compares text and not pointers.
    auto *rr = static_cast<ksip_from *>(ksip_list_get(d->route_set, pos));
    return rr && rr->url && rr->url->host ? rr->url->host : "";
}

const char *RR_AB = "Record-Route: <sip:a.example;lr>\nRecord-Route: <sip:b.example;lr>\n";
const char *RR_BA = "Record-Route: <sip:b.example;lr>\nRecord-Route: <sip:a.example;lr>\n";

TEST(Dialog, CallerFrom180ThenConfirmedBy200)
{
    held r180(msg("SIP/2.0 180 Ringing", "a1", "b1",
                  (std::string(RR_AB) + "Contact: <sip:bob@10.0.0.2:5070>\n").c_str(), "c1@10.0.0.1", 5));
    dlg d;
    // A provisional response with a To tag gives an early dialog. Our tag, address and CSeq come
    // from From and CSeq, the peer's tag and address from To, and the target from Contact.
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&d.d, r180.sip));
    EXPECT_EQ(KSIP_DIALOG_CALLER, d.d->type);
    EXPECT_EQ(DIALOG_EARLY, d.d->state);
    EXPECT_STREQ("c1@10.0.0.1", d.d->call_id);
    EXPECT_STREQ("a1", d.d->local_tag);
    EXPECT_STREQ("b1", d.d->remote_tag);
    EXPECT_EQ(5, d.d->local_cseq);
    // The peer has sent no request yet, so there is no number to record, and -1 stands for that.
    EXPECT_EQ(-1, d.d->remote_cseq);
    EXPECT_EQ(-1, d.d->secure);
    EXPECT_STREQ("bob", d.d->remote_uri->url->username);
    EXPECT_STREQ("alice", d.d->local_uri->url->username);
    ASSERT_NE(nullptr, d.d->remote_contact);
    EXPECT_STREQ("5070", d.d->remote_contact->url->port);
    ASSERT_EQ(2, ksip_list_size(d.d->route_set));
    EXPECT_EQ("a.example", route_host(d.d, 0));
    EXPECT_EQ("b.example", route_host(d.d, 1));

    /* The 200 confirms it, brings a new target, and leaves the route set of the 180. */
    held r200(msg("SIP/2.0 200 OK", "a1", "b1",
                  "Record-Route: <sip:z.example;lr>\nContact: <sip:bob@10.0.0.9>\n", "c1@10.0.0.1", 5));
    EXPECT_EQ(0, ksip_dialog_match_as_uac(d.d, r200.sip));
    EXPECT_EQ(0, ksip_dialog_update_route_set_as_uac(d.d, r200.sip));
    EXPECT_EQ(DIALOG_CONFIRMED, d.d->state);
    EXPECT_STREQ("10.0.0.9", d.d->remote_contact->url->host);
    ASSERT_EQ(2, ksip_list_size(d.d->route_set));
    EXPECT_EQ("a.example", route_host(d.d, 0));
}

/* An early dialog made without a route set takes the one of the next response. */
TEST(Dialog, EarlyDialogTakesLaterRouteSetOnce)
{
    held r180(msg("SIP/2.0 180 Ringing", "a1", "b1"));
    dlg d;
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&d.d, r180.sip));
    EXPECT_EQ(nullptr, d.d->remote_contact);
    // The 183 supplies the missing route set but, being provisional, leaves the dialog early.
    held r183(msg("SIP/2.0 183 Progress", "a1", "b1", RR_AB));
    EXPECT_EQ(0, ksip_dialog_update_route_set_as_uac(d.d, r183.sip));
    EXPECT_EQ(DIALOG_EARLY, d.d->state);
    // The 200 lists the same proxies in reverse. A replaced set would start with b.example and an
    // appended one would have four entries, so size 2 with a.example first shows that the set of
    // the 183 was kept.
    held r200(msg("SIP/2.0 200 OK", "a1", "b1", RR_BA));
    EXPECT_EQ(0, ksip_dialog_update_route_set_as_uac(d.d, r200.sip));
    ASSERT_EQ(2, ksip_list_size(d.d->route_set));
    EXPECT_EQ("a.example", route_host(d.d, 0));
}

/* Record-Route A, B gives A, B for both roles: the order as received. */
TEST(Dialog, RouteSetKeepsReceivedOrderForBothRoles)
{
    static const struct { const char *rr; const char *first; const char *second; } cases[] = {
        { RR_AB, "a.example", "b.example" },
        { RR_BA, "b.example", "a.example" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rr);
        held invite(msg("INVITE sip:bob@10.0.0.2 SIP/2.0", "a1", nullptr,
                        (std::string(c.rr) + "Contact: <sip:alice@10.0.0.1:5062>\n").c_str()));
        // Both sides see the same Record-Route headers: the caller reads them from the response,
        // and the callee is given the request and the response together.
        held r200(msg("SIP/2.0 200 OK", "a1", "b7", c.rr));
        dlg caller, callee;
        ASSERT_EQ(0, ksip_dialog_init_as_uac(&caller.d, r200.sip));
        ASSERT_EQ(0, ksip_dialog_init_as_uas(&callee.d, invite.sip, r200.sip));
        for (const ksip_dialog *d : { caller.d, callee.d }) {
            ASSERT_EQ(2, ksip_list_size(d->route_set));
            EXPECT_EQ(c.first, route_host(d, 0));
            EXPECT_EQ(c.second, route_host(d, 1));
        }
    }
}

TEST(Dialog, CalleeFrom200)
{
    held invite(msg("INVITE sip:bob@10.0.0.2 SIP/2.0", "a1", nullptr,
                    "Contact: <sip:alice@10.0.0.1:5062>\n", "c1@10.0.0.1", 42));
    held r200(msg("SIP/2.0 200 OK", "a1", "b7", "", "c1@10.0.0.1", 42));
    dlg d;
    // The callee side needs both messages: the peer's tag and Contact come from the INVITE, while
    // our tag b7 exists only in the response. The status 200 makes the dialog confirmed at once.
    ASSERT_EQ(0, ksip_dialog_init_as_uas(&d.d, invite.sip, r200.sip));
    EXPECT_EQ(KSIP_DIALOG_CALLEE, d.d->type);
    EXPECT_EQ(DIALOG_CONFIRMED, d.d->state);
    EXPECT_STREQ("b7", d.d->local_tag);
    EXPECT_STREQ("a1", d.d->remote_tag);
    // Both counters start from the CSeq of the INVITE, 42, although we have sent no request of our
    // own yet.
    EXPECT_EQ(42, d.d->local_cseq);
    EXPECT_EQ(42, d.d->remote_cseq);
    EXPECT_STREQ("alice", d.d->remote_uri->url->username);
    EXPECT_STREQ("bob", d.d->local_uri->url->username);
    ASSERT_NE(nullptr, d.d->remote_contact);
    EXPECT_STREQ("5062", d.d->remote_contact->url->port);

    /* A request of the peer within the dialog: matched, new target, CSeq counted. */
    held bye(msg("BYE sip:bob@10.0.0.2 SIP/2.0", "a1", "b7", "Contact: <sip:alice@10.0.0.5>\n",
                 "c1@10.0.0.1", 43, "BYE"));
    // Matching only compares; the new target and the CSeq are taken over by the two update calls
    // that follow. The peer's counter goes from 42 to 43.
    EXPECT_EQ(0, ksip_dialog_match_as_uas(d.d, bye.sip));
    EXPECT_EQ(0, ksip_dialog_update_route_set_as_uas(d.d, bye.sip));
    EXPECT_STREQ("10.0.0.5", d.d->remote_contact->url->host);
    EXPECT_EQ(0, ksip_dialog_update_ksip_cseq_as_uas(d.d, bye.sip));
    EXPECT_EQ(43, d.d->remote_cseq);
}

TEST(Dialog, CreationNeedsOurTag)
{
    // For responses to our own request our tag is the one in From, so these are refused for a
    // missing tag, a tag without a value and a missing Call-ID. On the callee side our tag is in
    // To.
    held no_from_tag(msg("SIP/2.0 180 Ringing", nullptr, "b1"));
    held valueless(msg("SIP/2.0 180 Ringing", "", "b1"));
    held no_call_id(msg("SIP/2.0 180 Ringing", "a1", "b1", "", nullptr));
    held invite(msg("INVITE sip:bob@10.0.0.2 SIP/2.0", "a1", nullptr));
    held no_to_tag(msg("SIP/2.0 180 Ringing", "a1", nullptr));
    // A non-null junk value, so that the check after the first call proves that a failed creation
    // resets the pointer to null.
    ksip_dialog *d = reinterpret_cast<ksip_dialog *>(1);
    EXPECT_EQ(-1, ksip_dialog_init_as_uac(&d, no_from_tag.sip));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(-1, ksip_dialog_init_as_uac(&d, valueless.sip));
    EXPECT_EQ(-1, ksip_dialog_init_as_uac(&d, no_call_id.sip));
    EXPECT_EQ(-1, ksip_dialog_init_as_uas(&d, invite.sip, no_to_tag.sip));
    EXPECT_EQ(nullptr, d);
    // In a request from the peer our tag is the one in To, and this INVITE has none. The 9 would
    // have been our first CSeq.
    EXPECT_EQ(-1, ksip_dialog_init_as_uac_with_remote_request(&d, invite.sip, 9));
}

TEST(Dialog, CallerFromPeerRequest)
{
    held notify(msg("NOTIFY sip:alice@10.0.0.1 SIP/2.0", "n5", "a1", "", "c9", 3, "NOTIFY"));
    dlg d;
    // The request carries only the peer's CSeq, 3, so our own number, 20, has to be passed in. The
    // tags swap sides compared with a response: From holds the peer's n5 and To holds our a1.
    ASSERT_EQ(0, ksip_dialog_init_as_uac_with_remote_request(&d.d, notify.sip, 20));
    EXPECT_EQ(KSIP_DIALOG_CALLER, d.d->type);
    EXPECT_EQ(DIALOG_EARLY, d.d->state);
    EXPECT_STREQ("a1", d.d->local_tag);
    EXPECT_STREQ("n5", d.d->remote_tag);
    EXPECT_EQ(20, d.d->local_cseq);
    EXPECT_EQ(3, d.d->remote_cseq);
    EXPECT_EQ(0, ksip_list_size(d.d->route_set));
    EXPECT_EQ(nullptr, d.d->remote_contact);
}

/* Responses to our requests, against a caller dialog with remote tag b1 and one without. */
TEST(Dialog, MatchResponses)
{
    held r180(msg("SIP/2.0 180 Ringing", "a1", "b1"));
    held r100(msg("SIP/2.0 100 Trying", "a1", nullptr));
    dlg tagged, untagged;
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&tagged.d, r180.sip));
    // A response without a To tag is still enough to create the caller's dialog; its remote tag
    // stays null, and matching then has to go by the peer's address.
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&untagged.d, r100.sip));
    ASSERT_EQ(nullptr, untagged.d->remote_tag);

    // The last two numbers are the results expected from the tagged and the untagged dialog. Tag
    // b2 is refused by the first, which knows b1, but accepted by the second, because the To
    // address is still bob's. With carol in To the second refuses as well. Our own tag and the
    // Call-ID must agree for both, the Call-ID including its case.
    static const struct { const char *name; std::string text; int tagged, untagged; } cases[] = {
        { "same tags", msg("SIP/2.0 200 OK", "a1", "b1"), 0, 0 },
        { "other remote tag", msg("SIP/2.0 200 OK", "a1", "b2"), -1, 0 },
        { "no remote tag", msg("SIP/2.0 200 OK", "a1", nullptr), -1, 0 },
        { "valueless remote tag", msg("SIP/2.0 200 OK", "a1", ""), -1, 0 },
        { "other local tag", msg("SIP/2.0 200 OK", "zz", "b1"), -1, -1 },
        { "no local tag", msg("SIP/2.0 200 OK", nullptr, "b1"), -1, -1 },
        { "other Call-ID", msg("SIP/2.0 200 OK", "a1", "b1", "", "c2@10.0.0.1"), -1, -1 },
        { "Call-ID differs in case", msg("SIP/2.0 200 OK", "a1", "b1", "", "C1@10.0.0.1"), -1, -1 },
        { "other peer address",
          "SIP/2.0 200 OK\nFrom: <sip:alice@10.0.0.1>;tag=a1\nTo: <sip:carol@10.0.0.3>\n"
          "Call-ID: c1@10.0.0.1\nCSeq: 1 INVITE\n", -1, -1 },
        { "no Call-ID", msg("SIP/2.0 200 OK", "a1", "b1", "", nullptr), -1, -1 },
        { "no From", "SIP/2.0 200 OK\nTo: <sip:bob@10.0.0.2>;tag=b1\nCall-ID: c1@10.0.0.1\n", -1, -1 },
        { "no To", "SIP/2.0 200 OK\nFrom: <sip:alice@10.0.0.1>;tag=a1\nCall-ID: c1@10.0.0.1\n", -1, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        held r(c.text);
        // A text that did not parse would leave a null message, and the rows expecting -1 could
        // then pass without testing their case.
        ASSERT_NE(nullptr, r.sip);
        EXPECT_EQ(c.tagged, ksip_dialog_match_as_uac(tagged.d, r.sip));
        EXPECT_EQ(c.untagged, ksip_dialog_match_as_uac(untagged.d, r.sip));
    }
}

/* Requests from the peer, against a callee dialog (peer tag a1, ours b7) and a caller
 * dialog (peer tag b1, ours a1): only the Call-ID and the peer's tag count. */
TEST(Dialog, MatchRequests)
{
    held invite(msg("INVITE sip:bob@10.0.0.2 SIP/2.0", "a1", nullptr));
    held r200(msg("SIP/2.0 200 OK", "a1", "b7"));
    held r180(msg("SIP/2.0 180 Ringing", "a1", "b1"));
    dlg callee, caller;
    ASSERT_EQ(0, ksip_dialog_init_as_uas(&callee.d, invite.sip, r200.sip));
    // Both dialogs share one Call-ID, so only the peer's tag tells their requests apart: a1 for
    // the callee dialog and b1 for the caller dialog.
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&caller.d, r180.sip));

    /* Bob's requests come From bob: swap the roles of the text helper's headers. */
    auto from_bob = [](const char *bob_tag, const char *alice_tag, const char *call_id = "c1@10.0.0.1") {
        std::string s = "BYE sip:alice@10.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-b\n";
        s += "From: <sip:bob@10.0.0.2>" + tag_param(bob_tag) + "\n";
        s += "To: <sip:alice@10.0.0.1>" + tag_param(alice_tag) + "\n";
        if (call_id)
            s += "Call-ID: " + std::string(call_id) + "\n";
        return s + "CSeq: 9 BYE\n";
    };
    // A wrong To tag does not prevent a match, as the second row shows for alice and the sixth for
    // bob. The To header itself is still required: the last row has the right Call-ID and the peer
    // tag b1, yet both dialogs refuse it.
    static const struct { const char *name; std::string text; int callee, caller; } cases[] = {
        { "alice's BYE, right tags", msg("BYE sip:bob@10.0.0.2 SIP/2.0", "a1", "b7", "", "c1@10.0.0.1", 2, "BYE"), 0, -1 },
        { "alice's BYE, wrong To tag", msg("BYE sip:bob@10.0.0.2 SIP/2.0", "a1", "zz", "", "c1@10.0.0.1", 2, "BYE"), 0, -1 },
        { "alice's BYE, wrong From tag", msg("BYE sip:bob@10.0.0.2 SIP/2.0", "a2", "b7", "", "c1@10.0.0.1", 2, "BYE"), -1, -1 },
        { "alice's BYE, no From tag", msg("BYE sip:bob@10.0.0.2 SIP/2.0", nullptr, "b7", "", "c1@10.0.0.1", 2, "BYE"), -1, -1 },
        { "bob's BYE", from_bob("b1", "a1"), -1, 0 },
        { "bob's BYE, wrong To tag", from_bob("b1", "xx"), -1, 0 },
        { "bob's BYE, other Call-ID", from_bob("b1", "a1", "c2"), -1, -1 },
        { "bob's BYE, no Call-ID", from_bob("b1", "a1", nullptr), -1, -1 },
        { "no From", "BYE sip:a@h SIP/2.0\nTo: <sip:a@h>;tag=a1\nCall-ID: c1@10.0.0.1\n", -1, -1 },
        { "no To", "BYE sip:a@h SIP/2.0\nFrom: <sip:b@h>;tag=b1\nCall-ID: c1@10.0.0.1\n", -1, -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        held r(c.text);
        ASSERT_NE(nullptr, r.sip);
        EXPECT_EQ(c.callee, ksip_dialog_match_as_uas(callee.d, r.sip));
        EXPECT_EQ(c.caller, ksip_dialog_match_as_uas(caller.d, r.sip));
    }
}

/* Without the peer's tag, a request matches by the two addresses. */
TEST(Dialog, MatchRequestWithoutRemoteTagUsesAddresses)
{
    // The INVITE has no From tag, as older peers may send it. Creation succeeds all the same,
    // because on this side only our own tag, b7 in the response, is required.
    held invite(msg("INVITE sip:bob@10.0.0.2 SIP/2.0", nullptr, nullptr));
    held r180(msg("SIP/2.0 180 Ringing", nullptr, "b7"));
    dlg d;
    ASSERT_EQ(0, ksip_dialog_init_as_uas(&d.d, invite.sip, r180.sip));
    ASSERT_EQ(nullptr, d.d->remote_tag);
    held same(msg("CANCEL sip:bob@10.0.0.2 SIP/2.0", nullptr, nullptr, "", "c1@10.0.0.1", 1, "CANCEL"));
    EXPECT_EQ(0, ksip_dialog_match_as_uas(d.d, same.sip));
    // Call-ID and To equal those of the accepted CANCEL, so the From address alone causes the
    // refusal.
    held other("CANCEL sip:bob@10.0.0.2 SIP/2.0\nFrom: <sip:mallory@10.6.6.6>\nTo: <sip:bob@10.0.0.2>\n"
               "Call-ID: c1@10.0.0.1\nCSeq: 1 CANCEL\n");
    EXPECT_EQ(-1, ksip_dialog_match_as_uas(d.d, other.sip));
}

TEST(Dialog, TagUpdateAndNulls)
{
    held r100(msg("SIP/2.0 100 Trying", "a1", nullptr));
    dlg d;
    ASSERT_EQ(0, ksip_dialog_init_as_uac(&d.d, r100.sip));
    held r180(msg("SIP/2.0 180 Ringing", "a1", "b3"));
    EXPECT_EQ(0, ksip_dialog_update_tag_as_uac(d.d, r180.sip));
    EXPECT_STREQ("b3", d.d->remote_tag);
    // The update takes over a missing tag too: the 100 has no To tag, so b3 is cleared and not
    // kept. Calling it with such a response therefore loses a tag learned earlier.
    EXPECT_EQ(0, ksip_dialog_update_tag_as_uac(d.d, r100.sip));
    EXPECT_EQ(nullptr, d.d->remote_tag);
    ksip_dialog_set_state(d.d, DIALOG_CONFIRMED);
    EXPECT_EQ(DIALOG_CONFIRMED, d.d->state);

    ksip_dialog_free(nullptr);
    EXPECT_EQ(-1, ksip_dialog_match_as_uac(nullptr, r100.sip));
    EXPECT_EQ(-1, ksip_dialog_match_as_uas(d.d, nullptr));
    EXPECT_EQ(-1, ksip_dialog_update_route_set_as_uac(nullptr, r100.sip));
}

}  // namespace
