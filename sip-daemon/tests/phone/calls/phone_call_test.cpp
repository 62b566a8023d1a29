/*
 * The SIP operations of a line, checked on the wire: what the phone sends is read from the
 * datagrams its transport wrote, and the far end is sipp running a scenario that checks every
 * request it gets (and exits 0 only when all passed).  What the gateway was asked is read
 * from the stand-in gateway's log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls_fixture.h"
#include "fault/alloc_fault.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mgcli.h"
#include "phone/media/phone_media.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_msg.h"
#include "signalling/build/build_common.h"
#include "agent/contact.h"
#include "signalling/resend_msg.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

PROCESS_TESTS(CallsTest);
PROCESS_TESTS(DialTest);

namespace {

/* ---------------------------------------------------------------- RFC 2833 payloads */

TEST(Rfc2833, FivePacketsThenNoMore)
{
    rfc2833_event *ev = rfc2833_create_event('#');
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(11, ev->code);
    EXPECT_EQ(0, ev->count);
    EXPECT_EQ(7, ev->volume);
    const struct { int duration; unsigned char b1, b2, b3; } want[] = {
        { 160, 0x07, 0x00, 0xA0 }, { 320, 0x07, 0x01, 0x40 }, { 480, 0x87, 0x01, 0xE0 },
        { 480, 0x87, 0x01, 0xE0 }, { 480, 0x87, 0x01, 0xE0 },   /* the end, three times */
    };
    for (const auto &w : want) {
        unsigned char buf[4] = {};
        int len = 0;
        SCOPED_TRACE(ev->count);
        EXPECT_EQ(w.duration, rfc2833_fill_buffer(ev, buf, &len));
        EXPECT_EQ(4, len);
        EXPECT_EQ((std::vector<int>{ 11, w.b1, w.b2, w.b3 }),
                  (std::vector<int>{ buf[0], buf[1], buf[2], buf[3] }));
    }
    unsigned char buf[4] = {};
    int len = 0;
    EXPECT_EQ(-1, rfc2833_fill_buffer(ev, buf, &len));
    EXPECT_EQ(0, rfc2833_destroy(ev));
}

TEST(Rfc2833, DigitCodes)
{
    const struct { char digit; int code; } cases[] = {
        { '0', 0 }, { '5', 5 }, { '9', 9 }, { '*', 10 }, { '#', 11 },
        { ' ', -1 }, { 'A', -1 }, { '\0', -1 }, { '+', -1 },     /* no event: refused */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digit);
        rfc2833_event *ev = rfc2833_create_event(c.digit);
        if (c.code < 0) {
            EXPECT_EQ(nullptr, ev);
            continue;
        }
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(c.code, ev->code);
        rfc2833_destroy(ev);
    }
}

TEST(DtmfText, Valid)
{
    const struct { const char *text; int valid; } cases[] = {
        { "5", 1 }, { "1234567890*#", 1 }, { " ", 1 }, { "", 1 },
        { "12a", 0 }, { "+1", 0 }, { nullptr, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.valid, dtmf_text_valid(c.text));
    }
}

/* ---------------------------------------------------------------- choosing the account */

/* Nothing listens at the proxies, which sit on fixed ports: the test runs in a network
 * namespace of its own, so its INVITEs reach nobody else's server, and each is read where it
 * went. */
struct DialTest : CallsTest {
    void SetUp() override
    {
        static int netns = 0;                    /* once per process: 1 inside, -1 unavailable */
        if (netns == 0)
            netns = proc_private_netns() == 0 ? 1 : -1;
        CallsTest::SetUp();
        if (netns < 0)
            GTEST_SKIP() << "no private network namespace here";
    }
    /* The INVITE the phone sent for dial, parsed; NULL when none went out. */
    msg_ptr invite(char *dial, int *rc)
    {
        size_t from = sent.size();
        *rc = phone_invite(&ph, l, dial);
        const datagram *d = *rc == 0 ? sent_request("INVITE", from) : nullptr;
        return d ? d->parse() : nullptr;
    }
    void drop_call()
    {
        if (!l->call)
            return;
        phone_close_media(&ph, l->call);
        call_destroy(l->call);
        l->call = nullptr;
    }
};

TEST_F(DialTest, TargetAndAccount)
{
    const struct {
        const char *name;
        int mul_svr, mul_num;
        const char *dial;
        int rc;
        const char *uri, *from_user, *dest, *rest;   /* rest: what is left of the dial text */
    } cases[] = {
        { "number at the proxy", 0, 0, "2002", 0,
          "sip:2002@127.0.0.1:5070;transport=udp", "1001", "127.0.0.1:5070", "2002" },
        { "a whole URI", 0, 0, "sip:2002@127.0.0.1:5071", 0,
          "sip:2002@127.0.0.1:5071;transport=udp", "1001", "127.0.0.1:5071", "sip:2002@127.0.0.1:5071" },
        { "user@host:port without sip:", 0, 0, "2002@127.0.0.1:5071", 0,
          "sip:2002@127.0.0.1:5071;transport=udp", "1001", "127.0.0.1:5071", "2002@127.0.0.1:5071" },
        { "anonymous", 0, 0, "_2002", 0,
          "sip:2002@127.0.0.1:5070;transport=udp", "anonymous", "127.0.0.1:5070", " 2002" },
        { "#2 picks the second account", 1, 0, "#22002", 0,
          "sip:2002@127.0.0.1:5072;transport=udp", "3001", "127.0.0.1:5072", "2002" },
        { "no prefix: the first account", 1, 0, "2002", 0,
          "sip:2002@127.0.0.1:5070;transport=udp", "1001", "127.0.0.1:5070", "2002" },
        { "#3: no such account", 1, 0, "#32002", -2, "", "", "", "2002" },
        { "#2 picks the second number", 0, 1, "#22002", 0,
          "sip:2002@127.0.0.1:5070;transport=udp", "1002", "127.0.0.1:5070", "2002" },
        { "#5: no such number", 0, 1, "#52002", -2, "", "", "", "2002" },
    };
    add_account(2, "127.0.0.1:5070", { "1001", "1002" });
    add_account(3, "127.0.0.1:5072", { "3001" });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gi_mul_svr = c.mul_svr;
        gi_mul_num = c.mul_num;
        char dial[64];
        strcpy(dial, c.dial);
        int rc = 0;
        msg_ptr inv = invite(dial, &rc);
        EXPECT_EQ(c.rc, rc);
        EXPECT_STREQ(c.rest, dial);
        if (c.rc == 0) {
            ASSERT_TRUE(inv);
            EXPECT_EQ(c.uri, msg_request_uri(inv.get()));
            EXPECT_STREQ(c.from_user, inv->from->url->username);
            EXPECT_EQ(c.dest, sent.back().peer);
            std::string dest = c.dest;               /* the To names the same place */
            EXPECT_STREQ("2002", inv->to->url->username);
            EXPECT_EQ(dest, std::string(inv->to->url->host) + ":" + inv->to->url->port);
            EXPECT_EQ("application/sdp", msg_content_type(inv.get()));
            ASSERT_NE(nullptr, l->call);
            EXPECT_EQ(l->alias, l->call->alias);
            EXPECT_EQ(l->alias->main_contact, l->call->contact);
            EXPECT_EQ(1, l->call->contact->i_call);
            EXPECT_EQ(l->alias->last_inv_trans, l->call->inv_trans);
        } else {
            EXPECT_EQ(nullptr, l->call);
        }
        drop_call();
    }
}

TEST_F(DialTest, NoRegisteredAccount)
{
    add_account(0, "127.0.0.1:5070", { "1001" })->i_state = ALIAS_UNREGISTERED;
    char dial[] = "2002";
    size_t from = sent.size();
    EXPECT_EQ(-2, phone_invite(&ph, l, dial));
    EXPECT_EQ(nullptr, l->call);
    pump(50);
    EXPECT_EQ(from, sent.size());
    gi_p2p = 2;                               /* peer to peer: the first account serves */
    EXPECT_EQ(0, phone_invite(&ph, l, dial));
    drop_call();
}

/* Every failure after the call was made takes it back, and the gateway session with it. */
TEST_F(DialTest, FailureTakesTheCallBack)
{
    add_account(0, "127.0.0.1:5070", { "1001" });
    size_t mark = mg_requests().size();
    size_t closed = mgw_peer_events(&gw, "close").size();
    ASSERT_EQ(0, mgw_peer_switch(&gw, "fail 3"));             /* open channel refused */
    char dial[] = "2002";
    EXPECT_EQ(-1, phone_invite(&ph, l, dial));
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(0, static_cast<contact *>(klist_first(&a->contacts))->i_call);
    EXPECT_EQ((std::vector<std::string>{ "3 refused" }), mg_shapes(mark));
    EXPECT_EQ(0, mgw_peer_wait(&gw, [&](const std::vector<json_line> &) {
        return mgw_peer_events(&gw, "close").size() > closed;       /* the session went too */
    }));
    EXPECT_EQ(0, ksip_list_size(ph.ksip->ict_transactions));
    pump(50);
    EXPECT_EQ(nullptr, sent_request("INVITE", 0, 0));
}

/* Whichever allocation fails while a request is handed to its transaction, the request is
 * freed and no transaction stays listed in the stack (the leak checker of the sanitizer build
 * sees the rest). */
TEST_F(CallsTest, FailedHandOverLeavesNoTransaction)
{
    for (int kind : { KSIP_NICT, KSIP_ICT }) {
        ksip_list *listed = kind == KSIP_NICT ? ph.ksip->nict_transactions : ph.ksip->ict_transactions;
        bool met = true;
        for (int n = 1; met && n < 500; n++) {
            SCOPED_TRACE(n);
            std::string method = kind == KSIP_ICT ? "INVITE" : "OPTIONS";
            ksip_message *sip = sip_message((method + " sip:2002@127.0.0.1:9 SIP/2.0\n"
                                             "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bKf1\n"
                                             "From: <sip:1001@127.0.0.1>;tag=f\nTo: <sip:2002@127.0.0.1>\n"
                                             "Call-ID: fault1@127.0.0.1\nCSeq: 1 " + method + "\n"
                                             "Content-Length: 0\n\n").c_str());
            ASSERT_NE(nullptr, sip);
            int before = ksip_list_size(listed);
            alloc_fault_fail_malloc(n);
            ksip_transaction *tr = phone_send_request(&ph, kind, sip);
            met = alloc_fault_fired();
            alloc_fault_disarm();
            EXPECT_EQ(before + (tr ? 1 : 0), ksip_list_size(listed));
            if (tr)
                ksip_transaction_free(tr);
        }
        EXPECT_FALSE(met) << "still failing after 500 allocations";
    }
}

/* ---------------------------------------------------------------- a call's life */

std::string sdp_version(const std::string &body)
{
    sdp_message *sdp = nullptr;
    sdp_message_init(&sdp);
    std::string v;
    if (sdp_message_parse(sdp, body.c_str()) == 0 && sdp_message_o_sess_version_get(sdp))
        v = sdp_message_o_sess_version_get(sdp);
    sdp_message_free(sdp);
    return v;
}

long long version_of(sdp_message *sdp)
{
    return sdp && sdp->o_sess_version ? atoll(sdp->o_sess_version) : -1;
}

/* As the signalling does after a 401 to one of the call's requests. */
void keep_challenge(call *c)
{
    ksip_www_authenticate *ch = nullptr;
    ASSERT_EQ(0, ksip_www_authenticate_init(&ch));
    ASSERT_EQ(0, ksip_www_authenticate_parse(ch, "Digest realm=\"phone.test\", nonce=\"4a5b6c\", "
                                                 "qop=\"auth\", algorithm=MD5"));
    ASSERT_EQ(0, auth_keep_challenge(&c->www_challenge, &c->www_nc, ch));
    ksip_www_authenticate_free(ch);
}

std::string auth_param(const datagram &d, const std::string &name)
{
    msg_ptr m = d.parse();
    std::string h = m ? msg_header(m.get(), "Authorization") : "";
    if (h.empty() && m && m->authorizations && ksip_list_size(m->authorizations) > 0)
        h = d.bytes.substr(d.bytes.find("Authorization:"));
    size_t at = h.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    size_t end = h.find_first_of(",\r\n", at);
    std::string v = h.substr(at, end - at);
    if (!v.empty() && v.front() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

/* Hold and resume change the voice on the gateway and the offer in step: the hold offer is
 * one version up and the resume, made from the local SDP, one more.  Each later request
 * answers the kept challenge afresh, its nonce count one higher: the peer verifies every
 * digest and checks the counts. */
TEST_F(CallsTest, HeldResumedAndHungUp)
{
    sipp_peer &far = peer("uas_call_life.xml");
    add_account(0, far.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << far.report();
    EXPECT_EQ(gi_ptime, c->ptime);
    keep_challenge(c);
    long long v = version_of(c->local_sdp);

    size_t s0 = sent.size(), g0 = got.size(), m0 = mg_requests().size();
    ASSERT_EQ(0, phone_reinvite(&ph, l, REINVITE_HOLD));
    EXPECT_EQ(1, c->hold_reinvite);
    EXPECT_EQ(1, c->reinvite_pending);
    const datagram *hold = sent_request("INVITE", s0);
    ASSERT_NE(nullptr, hold);
    msg_ptr hm = hold->parse();
    EXPECT_EQ(std::to_string(v + 1), sdp_version(msg_body(hm.get())));
    EXPECT_NE(std::string::npos, msg_body(hm.get()).find("a=sendonly"));
    EXPECT_EQ(v + 2, version_of(c->local_sdp));
    EXPECT_EQ("00000001", auth_param(*hold, "nc"));
    EXPECT_EQ((std::vector<std::string>{ "7 on 0" }), mg_shapes(m0));
    ASSERT_NE(nullptr, got_response(200, "INVITE", g0)) << far.report();
    c->reinvite_pending = 0;                   /* the signalling, on the final answer */
    c->reinv_trans = nullptr;
    ASSERT_EQ(0, phone_ack(&ph, c));

    s0 = sent.size(), g0 = got.size(), m0 = mg_requests().size();
    ASSERT_EQ(0, phone_reinvite(&ph, l, REINVITE_RESUME));
    EXPECT_EQ(0, c->hold_reinvite);
    const datagram *resume = sent_request("INVITE", s0);
    ASSERT_NE(nullptr, resume);
    msg_ptr rm = resume->parse();
    EXPECT_EQ(std::to_string(v + 2), sdp_version(msg_body(rm.get())));
    EXPECT_NE(std::string::npos, msg_body(rm.get()).find("a=sendrecv"));
    EXPECT_EQ(std::string::npos, msg_body(rm.get()).find("a=sendonly"));
    EXPECT_NE(auth_param(*hold, "cnonce"), auth_param(*resume, "cnonce"));
    EXPECT_EQ((std::vector<std::string>{ "7 on 1" }), mg_shapes(m0));
    ASSERT_NE(nullptr, got_response(200, "INVITE", g0)) << far.report();
    ASSERT_EQ(0, phone_ack(&ph, c));

    s0 = sent.size(), g0 = got.size();
    size_t closed = mgw_peer_events(&gw, "close").size();
    ASSERT_EQ(0, phone_bye(&ph, c));
    EXPECT_EQ(nullptr, l->call);
    EXPECT_NE(nullptr, a->last_bye_trans);
    ASSERT_NE(nullptr, got_response(200, "BYE", g0)) << far.report();
    EXPECT_EQ(0, mgw_peer_wait(&gw, [&](const std::vector<json_line> &) {
        return mgw_peer_events(&gw, "close").size() > closed;
    }));
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* Conference and fax change the channel and the offer their own way; a kind the phone does
 * not know, or a channel the gateway will not change, sends nothing and leaves no re-INVITE
 * waiting for an answer. */
TEST_F(CallsTest, ReinviteKinds)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    l->t38 = 1;
    call *c = quiet_call("k1");
    l->call = c;
    c->local_sdp = line_create_sdp(l);
    ASSERT_NE(nullptr, c->local_sdp);
    const struct {
        const char *name;
        int kind;
        const char *fault;           /* a gateway switch, or NULL */
        int rc;
        std::vector<std::string> gateway;
        const char *body_has;        /* in the offer sent */
    } cases[] = {
        { "conference", REINVITE_CONF, nullptr, 0, { "7 on 0", "7 on 2" }, "m=audio" },
        { "fax", REINVITE_T38, nullptr, 0, { "7 on 0" }, "m=image" },
        { "unknown kind", 7, nullptr, -1, {}, nullptr },
        { "gateway refuses", REINVITE_RESUME, "fail 7", -1, { "7 refused" }, nullptr },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.fault) {
            ASSERT_EQ(0, mgw_peer_switch(&gw, k.fault));
        }
        c->reinvite_pending = 0;
        c->reinv_trans = nullptr;              /* the last one answered: the next goes out */
        size_t s0 = sent.size(), m0 = mg_requests().size();
        EXPECT_EQ(k.rc, phone_reinvite(&ph, l, k.kind));
        EXPECT_EQ(k.gateway, mg_shapes(m0));
        const datagram *d = sent_request("INVITE", s0, k.rc == 0 ? 3000 : 50);
        EXPECT_EQ(k.rc == 0, d != nullptr);
        EXPECT_EQ(k.rc == 0 ? 1 : 0, c->reinvite_pending);
        if (d) {
            msg_ptr m = d->parse();
            EXPECT_NE(std::string::npos, msg_body(m.get()).find(k.body_has));
            EXPECT_EQ(c->reinv_trans, a->last_inv_trans);
        }
    }
    EXPECT_EQ(1, c->t38);                        /* the fax offer became the local SDP */
    EXPECT_EQ(std::string::npos, std::string(sdp_message_m_media_get(c->local_sdp, 0)).find("audio"));
}

/* ---------------------------------------------------------------- digits */

/* One digit by each method, and the refusals that send nothing.  The peer checks the INFO
 * forms; the 4 raw bytes of the telephone event are read from the datagram itself. */
TEST_F(CallsTest, DigitsByEachMethodAndTheHookFlash)
{
    sipp_peer &far = peer("uas_dtmf.xml");
    add_account(0, far.address().c_str(), { "1001" });
    call *c = call_out("2002");
    ASSERT_NE(nullptr, c) << far.report();
    auto input = [&](const char *text) {
        free(l->input);
        l->input = strdup(text);
    };

    /* 1: the gateway plays it, with the call's payload type; a blank it refuses. */
    gi_outband_dtmf_type = 1;
    size_t m0 = mg_requests().size(), s0 = sent.size();
    input("5");
    EXPECT_EQ(0, phone_dtmf(&ph, l));
    input(" ");
    EXPECT_EQ(-1, phone_dtmf(&ph, l));
    EXPECT_EQ((std::vector<std::string>{ "13 type 6 pt 101 '5'", "13 refused" }), mg_shapes(m0));

    /* What the peer asked for wins: 2, a dtmf-relay INFO. */
    c->dtmf_type = 2;
    size_t g0 = got.size();
    input("5");
    EXPECT_EQ(0, phone_dtmf(&ph, l));
    ASSERT_NE(nullptr, got_response(200, "INFO", g0)) << far.report();

    /* 3: one RFC 2833 payload, NULs and all; a blank is no event. */
    c->dtmf_type = 3;
    g0 = got.size();
    s0 = sent.size();
    input("#");
    EXPECT_EQ(0, phone_dtmf(&ph, l));
    const datagram *event = sent_request("INFO", s0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(std::string("\x0B\x07\x00\xA0", 4), event->bytes.substr(event->bytes.size() - 4));
    EXPECT_NE(std::string::npos, event->bytes.find("\r\n\r\n\x0B"));
    ASSERT_NE(nullptr, got_response(200, "INFO", g0)) << far.report();
    s0 = sent.size();
    for (const char *bad : { " ", "", "12a" }) {
        input(bad);
        EXPECT_EQ(-1, phone_dtmf(&ph, l)) << "'" << bad << "'";
    }
    pump(50);
    EXPECT_EQ(nullptr, sent_request("INFO", s0, 0));

    g0 = got.size();
    EXPECT_EQ(0, phone_flashhook(&ph, l));
    ASSERT_NE(nullptr, got_response(200, "INFO", g0)) << far.report();
    g0 = got.size();
    ASSERT_EQ(0, phone_bye(&ph, c));
    ASSERT_NE(nullptr, got_response(200, "BYE", g0)) << far.report();
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* ---------------------------------------------------------------- answering */

/* What the INVITE handling leaves for the line: the call with its dialog (our tag), its
 * gateway channel and its answer. */
call *incoming_call(line *l, alias *a, ksip_transaction *tr, phone *p)
{
    ksip_message *inv = tr->orig_request;
    call *c = call_create(l);
    l->call = c;
    c->inv_trans = tr;
    c->alias = a;
    c->contact = a->main_contact;
    c->i_sdp_flag = 1;
    sdp_message_init(&c->remote_sdp);
    EXPECT_EQ(0, sdp_message_parse(c->remote_sdp, msg_body(inv).c_str()));
    EXPECT_EQ(0, call_open_media(c));
    c->local_sdp = call_create_local_sdp(c, c->remote_sdp);
    EXPECT_NE(nullptr, c->local_sdp);
    ksip_message *r = nullptr;
    EXPECT_EQ(0, build_response_msg(&r, inv, p, 180));
    EXPECT_EQ(0, build_add_tag(r->to, "ours1"));
    EXPECT_EQ(0, ksip_dialog_init_as_uas(&c->dialog, inv, r));
    ksip_message_free(r);
    return c;
}

/* The peer checks our tag and Contact in both answers and the SDP answer in the 200; the
 * voice starts at the 200, as the INVITE carried the offer. */
TEST_F(CallsTest, IncomingCallRingsAndIsAnswered)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    l->alias = a;
    /* The test makes the call in the INVITE callback's place, so that callback stays out. */
    ksip_set_message_callback(ph.ksip, KSIP_IST_INVITE_RECEIVED, nullptr);
    sipp_peer &far = peer("uac_caller.xml", { "127.0.0.1:" + std::to_string(sip_port) });
    ksip_transaction *tr = nullptr;
    ASSERT_TRUE(pump_until([&] {
        tr = static_cast<ksip_transaction *>(ksip_list_get(ph.ksip->ist_transactions, 0));
        return tr && tr->orig_request;
    })) << far.report();
    call *c = incoming_call(l, a, tr, &ph);

    size_t m0 = mg_requests().size(), s0 = sent.size();
    EXPECT_EQ(0, phone_unanswer(&ph, l, 180));
    EXPECT_EQ(0, phone_connect(&ph, l));
    EXPECT_EQ((std::vector<std::string>{ "5 mode 3", "7 on 1", "5 te 101" }), mg_shapes(m0));
    ASSERT_NE(nullptr, wait_sent([](const datagram &d) { return d.status() == 200; }, s0));
    auto *kept = static_cast<rerecv_msg *>(klist_first(&ph.rerecv_list));
    ASSERT_NE(nullptr, kept);                  /* the INVITE, against a copy arriving again */
    EXPECT_STREQ("INVITE", kept->msg->sip_method);
    EXPECT_EQ(l, kept->hdr.parent);
    ASSERT_NE(nullptr, wait_got([](const datagram &d) { return d.method() == "ACK"; }));
    EXPECT_EQ(c, l->call);
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* Nothing to answer with: both say so, and nothing goes out. */
TEST_F(CallsTest, AnswersWithoutAnInviteToAnswerFail)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    msg_ptr inv(sip_message("INVITE sip:1001@127.0.0.1 SIP/2.0\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK1\n"
                            "From: <sip:2002@127.0.0.1:9>;tag=f1\nTo: <sip:1001@127.0.0.1>\n"
                            "Call-ID: in1@127.0.0.1\nCSeq: 1 INVITE\nContent-Length: 0\n\n"));
    ASSERT_TRUE(inv);
    ksip_transaction *server = nullptr, *client = nullptr;
    ASSERT_EQ(0, ksip_transaction_init(&server, KSIP_IST, ph.ksip, inv.get()));
    ASSERT_EQ(0, ksip_transaction_init(&client, KSIP_ICT, ph.ksip, inv.get()));
    server->orig_request = inv.release();      /* as after the INVITE ran */
    const struct { const char *name; bool call; ksip_transaction *tr; bool dialog; } cases[] = {
        { "no call", false, nullptr, false },
        { "no transaction", true, nullptr, true },
        { "our own INVITE's transaction", true, client, true },
        { "no dialog yet", true, server, false },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.call) {
            l->call = call_create(l);
            l->call->inv_trans = k.tr;
            if (k.dialog)
                l->call->dialog = test_dialog("in1@127.0.0.1", "ours1", "f1");
        }
        size_t s0 = sent.size();
        EXPECT_EQ(-1, phone_connect(&ph, l));
        EXPECT_EQ(-1, phone_unanswer(&ph, l, 486));
        pump(20);
        EXPECT_EQ(s0, sent.size());
        call_destroy(l->call);
        l->call = nullptr;
    }
    EXPECT_EQ(0, ph.rerecv_list.count);
}

/* ---------------------------------------------------------------- ending */

bool closed_since(mgw_peer *gw, size_t before)
{
    return mgw_peer_wait(gw, [&](const std::vector<json_line> &) {
        return mgw_peer_events(gw, "close").size() > before;
    }) == 0;
}

/* The peer rings; the CANCEL ends the call at once, and the stack acknowledges the 487. */
TEST_F(CallsTest, CancelWhileRingingEndsTheCall)
{
    sipp_peer &far = peer("uas_ring_cancel.xml");
    add_account(0, far.address().c_str(), { "1001" });
    char dial[] = "2002";
    size_t g0 = got.size();
    ASSERT_EQ(0, phone_invite(&ph, l, dial));
    call *c = l->call;
    const datagram *ring = got_response(180, "INVITE", g0);
    ASSERT_NE(nullptr, ring) << far.report();
    take_answer(c, *ring);
    size_t closed = mgw_peer_events(&gw, "close").size(), s0 = sent.size();
    ASSERT_EQ(0, phone_cancel(&ph, c));
    EXPECT_EQ(nullptr, l->call);
    EXPECT_TRUE(closed_since(&gw, closed));
    EXPECT_NE(nullptr, got_response(200, "CANCEL", g0)) << far.report();
    EXPECT_NE(nullptr, got_response(487, "INVITE", g0)) << far.report();
    EXPECT_NE(nullptr, sent_request("ACK", s0)) << far.report();
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* The line machine takes a held call out of its pending calls before hanging it up; the
 * call the user talks to stays current. */
TEST_F(CallsTest, ByeOfAPendingCallLeavesTheCurrentOne)
{
    sipp_peer &far = peer("uas_answer_bye.xml");
    add_account(0, far.address().c_str(), { "1001" });
    call *held = call_out("2002");
    ASSERT_NE(nullptr, held) << far.report();
    held->pending = CALL_HELD;
    klist_push_back(&l->pending_calls, held);
    call *talking = call_create(l);
    l->call = talking;

    ASSERT_EQ(held, klist_remove_get(&l->pending_calls, held, call_simple_cmp));
    size_t g0 = got.size();
    ASSERT_EQ(0, phone_bye(&ph, held));
    EXPECT_EQ(talking, l->call);
    EXPECT_EQ(0, l->pending_calls.count);
    EXPECT_NE(nullptr, got_response(200, "BYE", g0)) << far.report();
    EXPECT_EQ(0, finish(far)) << far.report();
}

/* ---------------------------------------------------------------- referring */

/* The Refer-To as the peer reads it: a number goes to the account's proxy (an account or
 * number prefix cut first), and a Replaces value, escaped as it travels or plain, is escaped
 * exactly once. */
TEST_F(CallsTest, ReferTargets)
{
    add_account(0, "127.0.0.1:5070", { "1001" });
    call *c = quiet_call("r1");
    const char *escaped = "c9%40h%3Bto-tag%3DT1%3Bfrom-tag%3DF1";
    const struct {
        const char *target;
        int mul_svr;
        const char *replaces, *refer_to, *rest;
    } cases[] = {
        { "3003", 0, nullptr, "<sip:3003@127.0.0.1:5070>", "3003" },
        { "#23003", 1, nullptr, "<sip:3003@127.0.0.1:5070>", "3003" },
        { "sip:3003@127.0.0.1:5099", 0, nullptr, "<sip:3003@127.0.0.1:5099>", "sip:3003@127.0.0.1:5099" },
        { "3003@127.0.0.1:5099", 0, nullptr, "<sip:3003@127.0.0.1:5099>", "3003@127.0.0.1:5099" },
        { "3003", 0, escaped, "<sip:3003@127.0.0.1:5070?Replaces=c9%40h%3Bto-tag%3DT1%3Bfrom-tag%3DF1>", "3003" },
        { "3003", 0, "c9@h;to-tag=T1;from-tag=F1",
          "<sip:3003@127.0.0.1:5070?Replaces=c9%40h%3Bto-tag%3DT1%3Bfrom-tag%3DF1>", "3003" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.target + std::string(" ") + (k.replaces ? k.replaces : ""));
        gi_mul_svr = k.mul_svr;
        char target[64];
        strcpy(target, k.target);
        size_t s0 = sent.size();
        ASSERT_EQ(0, phone_refer(&ph, c, target, k.replaces, nullptr));
        EXPECT_STREQ(k.rest, target);
        const datagram *d = sent_request("REFER", s0);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ("127.0.0.1:" + std::to_string(sink_port), d->peer);
        msg_ptr m = d->parse();
        EXPECT_EQ(k.refer_to, msg_header(m.get(), "Refer-to"));
    }
    phone_close_media(&ph, c);
    call_destroy(c);
}

}  // namespace
