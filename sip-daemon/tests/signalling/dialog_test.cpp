/*
 * The in-dialog builders.  The calls' dialogs come from real messages run through the
 * stack's dialog code: our INVITE and the 200 that answered it (a call we placed), or a
 * peer's INVITE and our 200 (a call we took), both through two record-routing proxies.
 * Every built request is written and parsed back before it is looked at.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sipparser/ksip_mem.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_dialog.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"
#include "syscfg/syscfg.h"

namespace {

// The tags, ports and numbers here come back in the tests' expectations. CSeq 7 is where
// callee_call()'s dialog starts counting, tag "peer" becomes the remote tag, and the Contact
// becomes the target of our requests. The To has no tag because callee_call() adds ours to the
// 200. p1 stands above p2, and a callee must keep that order in its routes.
const char *const PEER_INVITE =
    "INVITE sip:1001@192.0.2.1:5062 SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKpeer\n"
    "Record-Route: <sip:p1.example.net;lr>\n"
    "Record-Route: <sip:p2.example.net;lr>\n"
    "From: \"Peer\" <sip:2002@example.com>;tag=peer\n"
    "To: <sip:1001@example.com>\n"
    "Call-ID: abc@10.0.0.5\n"
    "CSeq: 7 INVITE\n"
    "Contact: <sip:2002@10.0.0.5:5060>\n"
    "Content-Length: 0\n\n";

// Gives an empty string for a null address or one that can't be written, so a missing header shows
// up as a failed comparison rather than a crash.
std::string addr_text(const ksip_from *addr)
{
    char *text = nullptr;
    if (!addr || ksip_from_to_str(addr, &text) < 0)
        return "";
    // The stack hands back an allocated C string. It is copied into the std::string before being
    // freed, and the caller has nothing to release.
    std::string out = text;
    free(text);
    return out;
}

// Writes out the Via at pos, counting from 0 at the top, or gives an empty string if there is
// none. The made-up responses use it to echo the request's top Via.
std::string via_text(const ksip_message *sip, int pos)
{
    ksip_via *via = nullptr;
    char *text = nullptr;
    if (ksip_message_get_via(sip, pos, &via) < 0 || ksip_via_to_str(via, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

// Reads the branch of the top Via. The value belongs to the message, so the return copies it and
// the result stays valid after the message is freed. A missing Via, a missing parameter and a
// parameter without a value all give an empty string.
std::string branch(const ksip_message *sip)
{
    ksip_via *via = nullptr;
    ksip_uri_param *b = nullptr;
    if (ksip_message_get_via(sip, 0, &via) < 0 ||
        ksip_uri_param_get_byname(via->via_params, "branch", &b) < 0 || !b->value)
        return "";
    return b->value;
}

/* The line written for a header, as the peer reads it. */
std::string wire_line(ksip_message *sip, const char *name)
{
    std::string text = wire_text(sip);
    // The leading CRLF ties the match to the start of a line, so the name can't be found inside
    // another header's value. The comparison is case-sensitive and stops at the first such header.
    std::string key = std::string("\r\n") + name + ": ";
    size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    // The search for the end starts past the CRLF that was matched, otherwise it would find that
    // same one. For "\r\nContent-Length: 0\r\n" at offset 0, end is 19 and the 17 characters of
    // "Content-Length: 0" are returned, name included.
    size_t end = text.find("\r\n", at + 2);
    return text.substr(at + 2, end - at - 2);
}

// Holds one registered account with two numbers, and one line bound to it. Tests get a call
// through caller_call() or callee_call(), build a request on it, and pass the result through
// back(). GoogleTest makes a new fixture object for each test, so changes to a and l do not carry
// over through these members.
struct DialogTest : SignallingTest {
    alias *a = nullptr;
    line  *l = nullptr;
    msg_ptr refer_to;

    void SetUp() override
    {
        SignallingTest::SetUp();
        a = add_account(0, { "1001", "1002" });
        // The registered state matters when a line has no account: a BYE then falls back on a
        // registered one, and fails once this state is taken away.
        a->i_state = ALIAS_REGISTERED;
        l = add_line(1);
        l->alias = a;
        // The To of this message is all the tests use of it: it is the address passed to the REFER
        // builder as the transfer target. If it did not parse, the fatal assertion here keeps the
        // test body from running.
        refer_to = parse_text("REFER sip:x@y SIP/2.0\nTo: <sip:3003@10.0.0.7>\n\n");
        ASSERT_TRUE(refer_to && refer_to->to);
    }
    // The lookup wants a pointer to the index. Since i is this function's own copy, nothing the
    // lookup writes there can reach the caller.
    contact *number(int i)
    {
        return alias_get_contact_by_id(a, &i);
    }
    call *new_call(contact *ct)
    {
        // The line holds one call at a time, so making a new one destroys the last. Pointers to an
        // earlier call are dead after this, which is why a loop must fetch its call again on each
        // pass.
        if (l->call)
            call_destroy(l->call);
        l->call = call_create(l);
        l->call->contact = ct;
        return l->call;
    }
    /* Our INVITE to 2002 and the 200 that answered it; the INVITE transaction keeps both. */
    call *caller_call()
    {
        // Builds a real INVITE from the line, makes up the 200 that answers it, and starts the
        // dialog from that 200 as the calling side. The INVITE takes the next number from the
        // contact's counter: with i_dialog_cseq at 2 it goes out as CSeq 3, and the dialog counts
        // on from there.
        call *c = new_call(number(0));
        msg_ptr to = parse_text("INVITE sip:x@y SIP/2.0\nTo: <sip:2002@10.0.0.5:5070>\n\n");
        ksip_message *inv = nullptr;
        EXPECT_EQ(0, build_invite_msg(&inv, &ph, l, to->to, nullptr, nullptr, 0));
        // The failed expectation above is already recorded. Returning here leaves the call without
        // dialog or transaction, but avoids reading a null INVITE below.
        if (!inv)
            return c;
        // The 200 echoes the INVITE's Via, From, Call-ID and CSeq, so the two match. Appending
        // ";tag=callee" works because the To of a first INVITE has no tag yet. The Record-Route
        // lines list p1 then p2, which a caller has to reverse.
        std::string ok = "SIP/2.0 200 OK\nVia: " + via_text(inv, 0) +
                         "\nRecord-Route: <sip:p1.example.net;lr>\n"
                         "Record-Route: <sip:p2.example.net;lr>\nFrom: " + addr_text(inv->from) +
                         "\nTo: " + addr_text(inv->to) + ";tag=callee\nCall-ID: " +
                         call_id_text(inv) + "\nCSeq: " + std::to_string(cseq_number(inv)) +
                         " INVITE\nContact: <sip:2002@10.0.0.5:5070>\nContent-Length: 0\n\n";
        msg_ptr resp = parse_text(ok);
        EXPECT_TRUE(resp);
        EXPECT_EQ(0, ksip_dialog_init_as_uac(&c->dialog, resp.get()));
        ksip_transaction *tr = nullptr;
        EXPECT_EQ(0, ksip_transaction_init(&tr, KSIP_ICT, ph.ksip, inv));
        tr->orig_request = inv;
        // release() hands the 200 to the transaction, so this has to come after the dialog has
        // been set up from resp.get(). The INVITE is one object reached by two pointers,
        // tr->orig_request and c->inv_msg; changing it through one changes it for the other.
        tr->last_response = resp.release();
        c->inv_trans = tr;
        c->inv_msg = inv;
        return c;
    }
    /* The peer's INVITE (CSeq 7) and our 200 with our tag. */
    call *callee_call()
    {
        // Takes the answering side: the dialog is made from the peer's INVITE and our 200. Both
        // messages are freed when this function returns, while the tests go on using the dialog.
        call *c = new_call(number(0));
        msg_ptr inv = parse_text(PEER_INVITE);
        ksip_message *ok = nullptr;
        EXPECT_EQ(0, build_response_msg(&ok, inv.get(), &ph, 200));
        msg_ptr own(ok);
        // The tag has to be in the 200 before the dialog is made from it, because that is where
        // the dialog gets our own tag. The To was changed in place, so the message is then marked
        // as needing to be written afresh.
        EXPECT_EQ(0, build_add_tag(ok->to, "ours"));
        ksip_message_force_update(ok);
        EXPECT_EQ(0, ksip_dialog_init_as_uas(&c->dialog, inv.get(), ok));
        return c;
    }
    /* Written, parsed back, and checked for the part of the common form every in-dialog
     * request has. */
    msg_ptr back(ksip_message *built)
    {
        // back() takes ownership of the built message and frees it on return, so the caller's
        // pointer is dead afterwards. Anything to be checked on the built message itself must be
        // read first. The parsed copy that is returned stands on its own.
        msg_ptr own(built);
        msg_ptr out = reparse(built);
        EXPECT_TRUE(out);
        if (!out)
            return out;
        ksip_via *via = nullptr;
        EXPECT_EQ(0, ksip_message_get_via(out.get(), 0, &via));
        // The expectation above does not stop the function, so a missing Via is reported there and
        // the pointer is tested before use.
        if (via) {
            EXPECT_STREQ("192.0.2.1", via->host);
            EXPECT_STREQ("5062", via->port);
        }
        EXPECT_EQ("30", header(out.get(), "Max-Forwards"));
        EXPECT_EQ("ZOV SIP", header(out.get(), "User-Agent"));
        return out;
    }
};

/* ---------------------------------------------------------------- CSeq */

enum { REINVITE, INFO, NOTIFY, BYE, REFER };

// With a local number in the dialog, a request takes that number plus one and stores it back.
// Without one, the contact's counter plus one is used, or with no contact the peer's CSeq plus
// one, and local_cseq stays at -1. The contact's counter moves in two ways: re-INVITE, INFO and
// NOTIFY set it to the CSeq sent (1 becomes 8), while BYE and REFER add one to it (1 becomes 2, 40
// becomes 41).
TEST_F(DialogTest, CSeqCountsOnByTheTwoRules)
{
    /* local -1: the dialog has no number of ours yet.  number(0) is the account's first
     * number: the call's own when with_contact, else still the re-INVITE's and the INFO's. */
    static const struct {
        // The starting values differ so that the result tells its source. In "BYE steps the
        // number" the dialog has 5, the contact 40 and the peer 7, so a CSeq of 6 can only have
        // come from the dialog. In the rows without a local number, 6 means the contact's 5 was
        // used and 8 means the peer's 7.
        const char *name; int kind; int local; bool with_contact; int number_before; int remote;
        int cseq; int local_after; int number_after; int remote_after;
    } cases[] = {
        /* a dialog we answered counts on from the INVITE's CSeq 7 */
        { "re-INVITE follows",       REINVITE,  7, true,   1, 7,  8,  8,  8, 7 },
        { "INFO follows",            INFO,      7, true,   1, 7,  8,  8,  8, 7 },
        { "INFO, the account's",     INFO,      7, false,  1, 7,  8,  8,  8, 7 },
        { "NOTIFY follows",          NOTIFY,    7, true,   1, 7,  8,  8,  8, 7 },
        { "NOTIFY without number",   NOTIFY,    7, false,  1, 7,  8,  8,  1, 7 },
        { "BYE steps the number",    BYE,       5, true,  40, 7,  6,  6, 41, 7 },
        { "REFER steps the number",  REFER,     7, true,   1, 7,  8,  8,  2, 7 },
        { "BYE without number",      BYE,       7, false, 40, 7,  8,  8, 40, 7 },
        /* no local number yet: the number's counter, else the peer's */
        { "re-INVITE, no local",     REINVITE, -1, true,   5, 7,  6, -1,  6, 7 },
        { "BYE, no local",           BYE,      -1, true,   5, 7,  6, -1,  6, 7 },
        { "BYE, no local, no number", BYE,     -1, false,  5, 7,  8, -1,  5, 8 },
        { "NOTIFY, no local, no number", NOTIFY, -1, false, 5, 7, 8, -1,  5, 8 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh call and dialog, but the contacts belong to the account and live
        // through the whole loop. That is why the counter of number(0) is set again for each row.
        call *cl = callee_call();
        ASSERT_NE(nullptr, cl->dialog);
        // Confirms the dialog really starts from the INVITE's CSeq before the row's own values are
        // put over it.
        ASSERT_EQ(7, cl->dialog->local_cseq);
        cl->dialog->local_cseq = c.local;
        cl->dialog->remote_cseq = c.remote;
        number(0)->i_dialog_cseq = c.number_before;
        if (!c.with_contact)
            cl->contact = nullptr;
        ksip_message *m = nullptr;
        static const char *const methods[] = { "INVITE", "INFO", "NOTIFY", "BYE", "REFER" };
        // The re-INVITE and INFO builders are given the line and find the call on it, while the
        // other three are given the call. This works for all five because callee_call() leaves its
        // call on the line.
        switch (c.kind) {
        case REINVITE: ASSERT_EQ(0, build_reinvite_msg(&m, &ph, l, a)); break;
        case INFO:     ASSERT_EQ(0, build_info_msg(&m, l, nullptr)); break;
        case NOTIFY:   ASSERT_EQ(0, build_notify_msg(&m, &ph, cl, "refer", "active", nullptr)); break;
        case BYE:      ASSERT_EQ(0, build_bye_msg(&m, &ph, cl)); break;
        case REFER:    ASSERT_EQ(0, build_refer_msg(&m, &ph, cl, refer_to->to, nullptr, nullptr)); break;
        }
        msg_ptr r = back(m);
        ASSERT_TRUE(r);
        EXPECT_EQ(c.cseq, cseq_number(r.get()));
        EXPECT_EQ(methods[c.kind], cseq_method(r.get()));
        EXPECT_EQ(c.local_after, cl->dialog->local_cseq);
        EXPECT_EQ(c.number_after, number(0)->i_dialog_cseq);
        EXPECT_EQ(c.remote_after, cl->dialog->remote_cseq);
        // The account's second number is never the one calling, so its counter must still have its
        // first value after every row.
        EXPECT_EQ(1, number(1)->i_dialog_cseq);
    }
}

/* ---------------------------------------------------------------- re-INVITE */

TEST_F(DialogTest, ReinviteOfACallWePlaced)
{
    call *c = caller_call();
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");       /* never on a re-INVITE */
    l->rpid = strdup("5550100");
    // The MAC header expected below is checked with this switch on and the address stored under
    // the setting on the next line.
    gi_fast_crypt = 1;
    ASSERT_EQ(0, setsyscfg("MAC0%-", "00:11:22:33:44:55"));
    // This is the base for the count: every successful build uses up a number, whether or not the
    // message is ever sent.
    int invite_cseq = cseq_number(c->inv_msg);

    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_reinvite_msg(&m, &ph, l, a));
    // Looks at the text as first written, so it must come before back(), which frees m.
    EXPECT_EQ("Contact: <sip:1001@192.0.2.1:5062; transport=udp>", wire_line(m, "Contact"));
    msg_ptr r = back(m);
    ASSERT_TRUE(r);
    EXPECT_EQ("INVITE", std::string(r->sip_method));
    // The peer's Contact named no transport, so the re-INVITE adds one to the request URI. The
    // BYE, ACK, REFER and NOTIFY tests expect the same target without it.
    EXPECT_EQ("sip:2002@10.0.0.5:5070;transport=udp", request_uri(r.get()));
    EXPECT_EQ("callee", to_tag(r.get()));
    EXPECT_EQ(from_tag(c->inv_msg), from_tag(r.get()));
    EXPECT_EQ(call_id_text(c->inv_msg), call_id_text(r.get()));
    EXPECT_EQ(invite_cseq + 1, cseq_number(r.get()));
    EXPECT_EQ("\"5550100\"<sip:1001@example.com>;party=calling;screen=no;privacy=off",
              header(r.get(), "Remote-Party-ID"));
    EXPECT_EQ("00:11:22:33:44:55", header(r.get(), "MAC"));
    EXPECT_EQ("<sip:p2.example.net;lr>", route_text(r.get(), 0));   /* a caller reverses */
    EXPECT_EQ("<sip:p1.example.net;lr>", route_text(r.get(), 1));
    EXPECT_EQ("", route_text(r.get(), 2));
    EXPECT_EQ("", body_text(r.get()));

    free(l->rpid);
    l->rpid = strdup(std::string(200, '9').c_str());
    ASSERT_EQ(0, build_reinvite_msg(&m, &ph, l, a));
    // Around the digits the value has 60 other characters, so 200 digits would make 260. The
    // builder is expected to cut it at 127 and still succeed.
    EXPECT_EQ(127u, header(back(m).get(), "Remote-Party-ID").size());
    ASSERT_EQ(0, build_reinvite_msg2(&m, &ph, c, a));   /* the given call: no identity */
    msg_ptr r2 = back(m);
    EXPECT_EQ("", header(r2.get(), "Remote-Party-ID"));
    // The third build since the INVITE: the plain re-INVITE, the one with the long identity, and
    // this one.
    EXPECT_EQ(invite_cseq + 3, cseq_number(r2.get()));

    EXPECT_EQ(-1, build_reinvite_msg2(&m, &ph, c, nullptr));        /* alias not found! */
    // m still held the address of the message freed by back() above, so this shows that a failed
    // build clears the caller's pointer.
    EXPECT_EQ(nullptr, m);
    EXPECT_EQ(-1, build_reinvite_msg2(&m, &ph, nullptr, a));        /* current call is empty! */
    ksip_dialog_free(c->dialog);
    c->dialog = nullptr;
    EXPECT_EQ(-1, build_reinvite_msg(&m, &ph, l, a));               /* dialog is empty */
    // The call is taken off the line before it is destroyed, so the last build sees a line without
    // a call and not a dangling pointer.
    l->call = nullptr;
    call_destroy(c);
    EXPECT_EQ(-1, build_reinvite_msg(&m, &ph, l, a));
}

/* A peer's contact that names its transport keeps its own: no second transport parameter. */
TEST_F(DialogTest, ReinviteKeepsThePeersTransport)
{
    call *c = callee_call();
    // Name and value are copied with the stack's own strdup because the parameter list keeps the
    // pointers. The upper-case "UDP" can be told apart from the "udp" the builder would add
    // itself.
    ksip_uri_param_add(c->dialog->remote_contact->url->params, ksip_strdup("transport"),
                       ksip_strdup("UDP"));
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_reinvite_msg2(&m, &ph, c, a));
    msg_ptr r = back(m);
    EXPECT_EQ("sip:2002@10.0.0.5:5060;transport=UDP", request_uri(r.get()));
    EXPECT_EQ("<sip:p1.example.net;lr>", route_text(r.get(), 0));   /* a callee keeps the order */
    EXPECT_EQ("<sip:p2.example.net;lr>", route_text(r.get(), 1));
    // We are the callee here, so the roles turn round: the peer's From tag goes into our To, and
    // our tag into the From.
    EXPECT_EQ("peer", to_tag(r.get()));
    EXPECT_EQ("ours", from_tag(r.get()));
}

/* ---------------------------------------------------------------- BYE */

TEST_F(DialogTest, ByeRequestUriRoutesAndAccount)
{
    call *c = callee_call();
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_bye_msg(&m, &ph, c));
    msg_ptr bye = back(m);
    ASSERT_TRUE(bye);
    EXPECT_EQ("sip:2002@10.0.0.5:5060", request_uri(bye.get()));
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(bye.get(), 0));   /* the account's proxy first */
    EXPECT_EQ("<sip:p1.example.net;lr>", route_text(bye.get(), 1));
    EXPECT_EQ("<sip:p2.example.net;lr>", route_text(bye.get(), 2));
    EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(bye.get()));
    // "Content-Length: " is 16 characters long, so the rest is the value. If the header were
    // missing, substr would throw on the empty string and the test would fail.
    EXPECT_EQ("0", wire_line(bye.get(), "Content-Length").substr(16));
    EXPECT_EQ("abc@10.0.0.5", call_id_text(bye.get()));

    gi_ignore_contact = 1;                               /* to the peer's user at our proxy */
    ASSERT_EQ(0, build_bye_msg(&m, &ph, c));
    EXPECT_EQ("sip:2002@10.0.0.3", request_uri(back(m).get()));

    l->alias = nullptr;                                  /* the group's registered account */
    ASSERT_EQ(0, build_bye_msg(&m, &ph, c));
    // The message itself is of no further interest, but it is still checked for the common form
    // and freed here.
    back(m);
    a->i_state = ALIAS_UNREGISTERED;
    EXPECT_EQ(-1, build_bye_msg(&m, &ph, c));            /* alias not found! */
    EXPECT_EQ(nullptr, m);
    EXPECT_EQ(-1, build_bye_msg(&m, &ph, nullptr));      /* call is null! */
    ksip_dialog_free(c->dialog);
    c->dialog = nullptr;
    EXPECT_EQ(-1, build_bye_msg(&m, &ph, c));            /* dialog is null! */
}

/* ---------------------------------------------------------------- ACK and CANCEL */

TEST_F(DialogTest, AckRidesOnTheInvite)
{
    // The counter has to be set before caller_call(), since building the INVITE is what reads it
    // and steps it.
    number(0)->i_dialog_cseq = 2;                        /* the INVITE goes out with CSeq 3 */
    call *c = caller_call();
    ASSERT_EQ(3, cseq_number(c->inv_msg));
    msg_ptr auth_msg = parse_text("ACK sip:x SIP/2.0\nProxy-Authorization: Digest username=\"u1001\", "
                                  "realm=\"r\", nonce=\"n\", uri=\"sip:x\", response=\"abc\"\n"
                                  "Authorization: Digest username=\"u1001\", realm=\"w\", "
                                  "nonce=\"m\", uri=\"sip:x\", response=\"def\"\n\n");
    ksip_authorization *pa = nullptr, *wa = nullptr;
    ASSERT_EQ(0, ksip_message_get_proxy_authorization(auth_msg.get(), 0, &pa));
    ASSERT_EQ(0, ksip_message_get_authorization(auth_msg.get(), 0, &wa));
    // The call gets copies of its own, because auth_msg keeps and frees the originals. The two
    // credentials differ in their response value, "abc" for the proxy and "def" for the server, so
    // the check below shows which one was sent.
    ksip_authorization_clone(pa, &c->proxy_auth);
    ksip_authorization_clone(wa, &c->auth);

    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_ack_msg(&m, &ph, c));
    msg_ptr ack = back(m);
    ASSERT_TRUE(ack);
    EXPECT_EQ("ACK", std::string(ack->sip_method));
    EXPECT_EQ(3, cseq_number(ack.get()));
    EXPECT_EQ("ACK", cseq_method(ack.get()));
    // While the INVITE transaction and its response are there, the ACK reuses the INVITE's Via,
    // branch included, and has no second Via.
    EXPECT_EQ(branch(c->inv_msg), branch(ack.get()));
    EXPECT_EQ(1, ksip_list_size(ack->vias));
    EXPECT_EQ("sip:2002@10.0.0.5:5070", request_uri(ack.get()));
    EXPECT_EQ("callee", to_tag(ack.get()));
    EXPECT_EQ("<sip:p2.example.net;lr>", route_text(ack.get(), 0));
    EXPECT_EQ("", body_text(ack.get()));
    ksip_authorization *sent = nullptr;
    ASSERT_EQ(0, ksip_message_get_proxy_authorization(ack.get(), 0, &sent));
    EXPECT_STREQ("\"abc\"", sent->response);
    EXPECT_EQ(0, ksip_list_size(ack->authorizations));

    /* A re-INVITE moved the dialog on; the ACK number the call kept goes once. */
    c->ack_cseq = 3;
    // This re-INVITE moves the dialog from 3 to 4. The first ACK after it takes the kept 3 and
    // sets ack_cseq back to 0, so the second one falls back on the dialog's 4.
    ASSERT_EQ(0, build_reinvite_msg2(&m, &ph, c, a));
    back(m);
    ASSERT_EQ(0, build_ack_msg(&m, &ph, c));
    EXPECT_EQ(3, cseq_number(back(m).get()));
    EXPECT_EQ(0, c->ack_cseq);
    ASSERT_EQ(0, build_ack_msg(&m, &ph, c));
    EXPECT_EQ(4, cseq_number(back(m).get()));

    /* Without the INVITE's response the ACK has a Via of its own. */
    c->inv_trans = nullptr;
    ASSERT_EQ(0, build_ack_msg(&m, &ph, c));
    msg_ptr own = back(m);
    EXPECT_NE(branch(c->inv_msg), branch(own.get()));
    // RFC 3261 branches begin with this prefix. The check also rules out an empty branch, which
    // would have satisfied the inequality above.
    EXPECT_EQ(0, strncmp(branch(own.get()).c_str(), "z9hG4bK", 7));

    EXPECT_EQ(-1, build_ack_msg(&m, &ph, nullptr));
    ksip_dialog_free(c->dialog);
    c->dialog = nullptr;
    EXPECT_EQ(-1, build_ack_msg(&m, &ph, c));
}

// Follows where the CANCEL gets its INVITE from: the transaction's original request first, then
// the call's own copy, and nothing at all without a transaction. The copied INVITE has two Vias
// and two Routes, since the CANCEL must take just the top Via but every Route.
TEST_F(DialogTest, CancelCopiesTheInvite)
{
    const std::string invite_text =
        "INVITE sip:2002@10.0.0.5:5070;transport=udp SIP/2.0\n"
        "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKtop\n"
        "Via: SIP/2.0/UDP 10.9.9.9;branch=z9hG4bKlower\n"
        "Route: <sip:10.0.0.9;lr>\nRoute: <sip:p1.example.net;lr>\n"
        "From: <sip:1001@example.com>;tag=f1\nTo: <sip:2002@10.0.0.5:5070>\n"
        "Call-ID: 77@192.0.2.1\nCSeq: 4 INVITE\nMax-Forwards: 70\nContent-Length: 0\n\n";
    msg_ptr invite = parse_text(invite_text);
    ASSERT_TRUE(invite);
    call *c = new_call(number(0));
    ksip_transaction *tr = nullptr;
    ASSERT_EQ(0, ksip_transaction_init(&tr, KSIP_ICT, ph.ksip, invite.get()));
    c->inv_trans = tr;
    ksip_message *m = nullptr;
    // Setting up the transaction with the INVITE has not filled in orig_request, and the call has
    // no copy yet, so there is nothing to cancel from.
    EXPECT_EQ(-1, build_cancel_msg(&m, &ph, c));         /* Cannot find orig sip msg! */
    // Seven characters are replaced, turning CSeq 4 into 9, so the number in the CANCEL tells
    // which of the two INVITEs it was copied from. The edit is made on a temporary because
    // invite_text is const.
    msg_ptr kept = parse_text(std::string(invite_text).replace(invite_text.find("CSeq: 4"), 7, "CSeq: 9"));
    c->inv_msg = kept.get();                             /* the call's copy stands in */
    ASSERT_EQ(0, build_cancel_msg(&m, &ph, c));
    EXPECT_EQ(9, cseq_number(back(m).get()));
    tr->orig_request = invite.release();                 /* the transaction's goes first */

    ASSERT_EQ(0, build_cancel_msg(&m, &ph, c));
    msg_ptr cancel = back(m);
    ASSERT_TRUE(cancel);
    EXPECT_EQ("CANCEL", std::string(cancel->sip_method));
    EXPECT_EQ(request_uri(tr->orig_request), request_uri(cancel.get()));
    // A CANCEL keeps the number of the INVITE it cancels and changes just the method, so nothing
    // is stepped here: 4 stays 4.
    EXPECT_EQ(4, cseq_number(cancel.get()));
    EXPECT_EQ("CANCEL", cseq_method(cancel.get()));
    EXPECT_EQ(1, ksip_list_size(cancel->vias));
    EXPECT_EQ("z9hG4bKtop", branch(cancel.get()));
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(cancel.get(), 0));
    EXPECT_EQ("<sip:p1.example.net;lr>", route_text(cancel.get(), 1));
    EXPECT_EQ("", route_text(cancel.get(), 2));
    EXPECT_EQ("f1", from_tag(cancel.get()));
    EXPECT_EQ("", to_tag(cancel.get()));
    EXPECT_EQ("77@192.0.2.1", call_id_text(cancel.get()));

    // Removing an entry only unlinks it, so the Via is freed first. Position 0 is used each time
    // because the remaining entries move up.
    while (ksip_list_size(tr->orig_request->vias) > 0) {
        ksip_via_free(static_cast<ksip_via *>(ksip_list_get(tr->orig_request->vias, 0)));
        ksip_list_remove(tr->orig_request->vias, 0);
    }
    EXPECT_EQ(-1, build_cancel_msg(&m, &ph, c));         /* something wrong! */
    c->inv_trans = nullptr;
    // The call still has its own copy of the INVITE at this point, so the copy does not help once
    // the transaction is gone.
    EXPECT_EQ(-1, build_cancel_msg(&m, &ph, c));         /* invite transaction is null! */
    EXPECT_EQ(-1, build_cancel_msg(&m, &ph, nullptr));   /* call not exist */
    // The INVITE here is owned by kept, which frees it at the end of the test, so the call must
    // not go on pointing to it.
    c->inv_msg = nullptr;
}

/* ---------------------------------------------------------------- REFER and NOTIFY */

TEST_F(DialogTest, ReferTargetsAndHeaders)
{
    static const struct {
        // Without a target both the request URI and the To are the peer's contact. With one, the
        // request URI is the target and the To is the home domain. An empty home domain counts as
        // none, and the To is then the target as well.
        const char *target, *home_domain, *ruri, *to;
    } cases[] = {
        { nullptr,         nullptr,    "sip:2002@10.0.0.5:5070", "sip:2002@10.0.0.5:5070" },
        { "10.0.0.8:5080", "10.0.0.2", "sip:10.0.0.8:5080",      "sip:10.0.0.2" },
        { "10.0.0.8:5080", "",         "sip:10.0.0.8:5080",      "sip:10.0.0.8:5080" },
    };
    call *c = caller_call();
    // All rows share one call, so the expected number goes up by one with each row.
    int cseq = c->dialog->local_cseq;
    for (const auto &t : cases) {
        SCOPED_TRACE(t.target ? t.target : "no target");
        free(ph.home_domain);
        ph.home_domain = t.home_domain ? strdup(t.home_domain) : nullptr;
        ksip_message *m = nullptr;
        ASSERT_EQ(0, build_refer_msg(&m, &ph, c, refer_to->to, "ignored", t.target));
        msg_ptr r = back(m);
        ASSERT_TRUE(r);
        EXPECT_EQ(t.ruri, request_uri(r.get()));
        EXPECT_EQ(t.to, to_uri(r.get()));
        EXPECT_EQ("callee", to_tag(r.get()));
        EXPECT_EQ(++cseq, cseq_number(r.get()));
        EXPECT_EQ("REFER", cseq_method(r.get()));
        EXPECT_EQ("<sip:3003@10.0.0.7>", header(r.get(), "Refer-to"));
        EXPECT_EQ("sip:1001@example.com:5070", header(r.get(), "Referred-by"));
        EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(r.get()));
        EXPECT_EQ("<sip:p2.example.net;lr>", route_text(r.get(), 0));
    }
    ksip_message *m = nullptr;
    EXPECT_EQ(-1, build_refer_msg(&m, &ph, nullptr, refer_to->to, nullptr, nullptr));
    EXPECT_EQ(-1, build_refer_msg(&m, &ph, c, nullptr, nullptr, nullptr));
    ksip_dialog_free(c->dialog);
    c->dialog = nullptr;
    EXPECT_EQ(-1, build_refer_msg(&m, &ph, c, refer_to->to, nullptr, nullptr));
}

// A NOTIFY with a body is typed message/sipfrag, and one without a body has no Content-Type
// either. Both are sent in the same dialog, so the second has the next CSeq.
TEST_F(DialogTest, NotifyCarriesTheTransferProgress)
{
    call *c = caller_call();
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_notify_msg(&m, &ph, c, "refer", "active;expires=60", "SIP/2.0 100 Trying\r\n"));
    msg_ptr n = back(m);
    ASSERT_TRUE(n);
    EXPECT_EQ("NOTIFY", cseq_method(n.get()));
    EXPECT_EQ("sip:2002@10.0.0.5:5070", request_uri(n.get()));
    EXPECT_EQ("refer", header(n.get(), "Event"));
    EXPECT_EQ("active;expires=60", header(n.get(), "Subscription-State"));
    ksip_content_type *type = ksip_message_get_content_type(n.get());
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("message", type->type);
    EXPECT_STREQ("sipfrag", type->subtype);
    EXPECT_EQ("SIP/2.0 100 Trying\r\n", body_text(n.get()));
    EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(n.get()));

    ASSERT_EQ(0, build_notify_msg(&m, &ph, c, "refer", "terminated", nullptr));
    msg_ptr bare = back(m);
    EXPECT_EQ("", body_text(bare.get()));
    EXPECT_EQ(nullptr, ksip_message_get_content_type(bare.get()));
    EXPECT_EQ(cseq_number(n.get()) + 1, cseq_number(bare.get()));
    EXPECT_EQ(-1, build_notify_msg(&m, &ph, nullptr, "refer", "active", nullptr));
}

/* ---------------------------------------------------------------- retries */

TEST_F(DialogTest, ByeRetryAnswersTheChallenge)
{
    call *c = callee_call();
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_bye_msg(&m, &ph, c));
    msg_ptr challenged = back(m);
    ASSERT_TRUE(challenged);
    // The 407 repeats the BYE's Via, From, To, Call-ID and CSeq. Its From is our own address, and
    // that is where the retry finds the number whose credentials to use.
    std::string resp_text = "SIP/2.0 407 Proxy Authentication Required\nVia: " +
                            via_text(challenged.get(), 0) + "\nFrom: " +
                            addr_text(challenged->from) + "\nTo: " + addr_text(challenged->to) +
                            "\nCall-ID: abc@10.0.0.5\nCSeq: " +
                            std::to_string(cseq_number(challenged.get())) + " BYE\n"
                            "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n1\"\n\n";
    msg_ptr resp = parse_text(resp_text);
    ASSERT_TRUE(resp);
    // The response is passed twice, in two roles: the first supplies the challenge, the second the
    // number. The failing calls at the end of the test spoil one role at a time.
    ASSERT_EQ(0, build_bye_msg_with_auth(challenged.get(), resp.get(), resp.get(), a));
    ASSERT_EQ(newest_nict(ph), a->last_bye_trans);
    // The request stays with the queued transaction, so it is parsed with reparse() and not with
    // back(), which would free it.
    msg_ptr sent = reparse(queued_request(a->last_bye_trans));
    ASSERT_TRUE(sent);
    EXPECT_EQ(cseq_number(challenged.get()) + 1, cseq_number(sent.get()));
    EXPECT_EQ("BYE", cseq_method(sent.get()));
    EXPECT_EQ("abc@10.0.0.5", call_id_text(sent.get()));
    EXPECT_EQ("ours", from_tag(sent.get()));
    EXPECT_EQ("peer", to_tag(sent.get()));
    EXPECT_EQ(request_uri(challenged.get()), request_uri(sent.get()));
    EXPECT_EQ("<sip:10.0.0.9;lr>", route_text(sent.get(), 0));
    EXPECT_NE("", route_text(sent.get(), 1));            /* the dialog's route set is kept */
    // The BYE has three routes, the proxy, p1 and p2. Going on to position 3 compares two empty
    // strings and so shows that the retry added none.
    for (int pos = 0; pos < 4; pos++)
        EXPECT_EQ(route_text(challenged.get(), pos), route_text(sent.get(), pos)) << pos;
    ksip_authorization *auth = nullptr;
    ASSERT_EQ(0, ksip_message_get_proxy_authorization(sent.get(), 0, &auth));
    EXPECT_STREQ("\"u1001\"", auth->username);
    EXPECT_EQ(nullptr, number(0)->proxy_challenge);      /* a retry keeps nothing */

    /* A response for a number the account does not have: nothing is sent. */
    msg_ptr stranger = parse_text(std::string(resp_text).replace(resp_text.find("sip:1001@"), 9, "sip:9999@"));
    int before = ksip_list_size(ph.ksip->nict_transactions);
    EXPECT_EQ(-1, build_bye_msg_with_auth(challenged.get(), resp.get(), stranger.get(), a));
    EXPECT_EQ(before, ksip_list_size(ph.ksip->nict_transactions));
    msg_ptr bare = parse_text("SIP/2.0 401 Unauthorized\nCall-ID: 1\n\n");
    EXPECT_EQ(-1, build_bye_msg_with_auth(challenged.get(), bare.get(), resp.get(), a));
    EXPECT_EQ(before, ksip_list_size(ph.ksip->nict_transactions));
}

TEST_F(DialogTest, ReferRetryAnswersTheChallenge)
{
    call *c = caller_call();
    free(a->s_outbound_proxy);
    a->s_outbound_proxy = strdup("10.0.0.9");
    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_refer_msg(&m, &ph, c, refer_to->to, nullptr, nullptr));
    msg_ptr challenged = back(m);
    ASSERT_TRUE(challenged);
    msg_ptr resp = parse_text("SIP/2.0 401 Unauthorized\nCall-ID: 1\n"
                              "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"w1\"\n\n");
    // The number is passed in directly here, so the retry works with no second response, and the
    // 401 needs little more than its challenge.
    ASSERT_EQ(0, build_refer_msg_with_auth(challenged.get(), resp.get(), nullptr, number(0), c));
    msg_ptr sent = reparse(queued_request(newest_nict(ph)));
    ASSERT_TRUE(sent);
    EXPECT_EQ(cseq_number(challenged.get()) + 1, cseq_number(sent.get()));
    EXPECT_EQ(request_uri(challenged.get()), request_uri(sent.get()));
    EXPECT_EQ(call_id_text(challenged.get()), call_id_text(sent.get()));
    EXPECT_EQ("callee", to_tag(sent.get()));
    EXPECT_EQ("<sip:3003@10.0.0.7>", header(sent.get(), "Refer-To"));
    EXPECT_EQ("sip:1001@example.com:5070", header(sent.get(), "Referred-By"));
    EXPECT_EQ("replaces", header(sent.get(), "Supported"));
    EXPECT_EQ(ksip_list_size(challenged->routes), ksip_list_size(sent->routes));
    // Without this, two empty lists would agree and the loop below would compare nothing.
    EXPECT_LT(0, ksip_list_size(sent->routes));          /* the route set is kept */
    for (int pos = 0; pos < ksip_list_size(challenged->routes); pos++)
        EXPECT_EQ(route_text(challenged.get(), pos), route_text(sent.get(), pos)) << pos;
    ksip_authorization *auth = nullptr;
    ASSERT_EQ(0, ksip_message_get_authorization(sent.get(), 0, &auth));
    EXPECT_STREQ("\"u1001\"", auth->username);

    /* The BYE has no Refer-To to take: no retry. */
    ASSERT_EQ(0, build_bye_msg(&m, &ph, c));
    msg_ptr bye = back(m);
    int before = ksip_list_size(ph.ksip->nict_transactions);
    EXPECT_EQ(-1, build_refer_msg_with_auth(bye.get(), resp.get(), nullptr, number(0), c));
    EXPECT_EQ(-1, build_refer_msg_with_auth(challenged.get(), resp.get(), nullptr, number(0), nullptr));
    EXPECT_EQ(before, ksip_list_size(ph.ksip->nict_transactions));
}

/* ---------------------------------------------------------------- INFO */

TEST_F(DialogTest, InfoAccountNumberAndType)
{
    // A second account, so that choosing the account by the dialog's From can give a different
    // answer from the line's own account.
    alias *b = add_account(3, { "3001" });
    call *c = caller_call();
    ksip_message *m = nullptr;
    // With no type given, the INFO is labelled application/dtmf-relay; a given type replaces it,
    // as the next build shows.
    ASSERT_EQ(0, build_info_msg(&m, l, nullptr));
    msg_ptr info = back(m);
    ASSERT_TRUE(info);
    EXPECT_EQ("INFO", std::string(info->sip_method));
    ksip_content_type *type = ksip_message_get_content_type(info.get());
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("application", type->type);
    EXPECT_STREQ("dtmf-relay", type->subtype);
    EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(info.get()));
    EXPECT_EQ("<sip:p2.example.net;lr>", route_text(info.get(), 0));
    ASSERT_EQ(0, build_info_msg(&m, l, "application/broadsoft"));
    EXPECT_STREQ("broadsoft", ksip_message_get_content_type(back(m).get())->subtype);

    /* The account is the one whose number the dialog's From carries. */
    c->contact = nullptr;
    ksip_mem_free(c->dialog->local_uri->url->username);
    c->dialog->local_uri->url->username = strdup("3001");
    contact *b_first = static_cast<contact *>(klist_first(&b->contacts));
    ASSERT_EQ(0, build_info_msg(&m, l, nullptr));
    msg_ptr other = back(m);
    EXPECT_EQ("<sip:3001@192.0.2.1:5062>", contact_text(other.get()));
    // The counter that follows the sent CSeq belongs to the number found through the From, here
    // the first one of account b.
    EXPECT_EQ(cseq_number(other.get()), b_first->i_dialog_cseq);

    ksip_mem_free(c->dialog->local_uri->url->username);           /* nobody's: the line's account */
    c->dialog->local_uri->url->username = strdup("9999");
    ASSERT_EQ(0, build_info_msg(&m, l, nullptr));
    EXPECT_EQ("<sip:1001@192.0.2.1:5062>", contact_text(back(m).get()));
    l->alias = nullptr;
    EXPECT_EQ(-1, build_info_msg(&m, l, nullptr));       /* alias not found! */
    EXPECT_EQ(nullptr, m);
    l->call = nullptr;
    call_destroy(c);
    EXPECT_EQ(-1, build_info_msg(&m, l, nullptr));       /* no call */
}

} // namespace
