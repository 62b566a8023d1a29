/*
 * Requests the phone receives outside its own dialogs' routine: NOTIFY (message summaries and
 * the outcome of a transfer it asked for), MESSAGE, REFER and the methods it does not take.
 * sipp plays a server and a peer for the flows; the tables use a plain UDP socket of the test
 * as the sender (it writes the request, the phone's stack and transport answer it there), so
 * each case costs one datagram each way.  What reaches the handset is read from the line's
 * UI texts, what reaches a transfer session from its state and the line's recorded events.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "calls_fixture.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/phone_media.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_list.h"

PROCESS_TESTS(IncomingRequest);

namespace {

/* A sender of requests: a UDP socket on loopback that reads back what the phone answers. */
struct raw_peer {
    int fd = -1;
    int port = 0;
    int branch = 0;
    std::vector<msg_ptr> got;

    raw_peer()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
    }
    ~raw_peer() { close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    /* The request with our Via, a CSeq of its own, Max-Forwards and Content-Length added;
     * lines end in CRLF on the wire. */
    void send(int to, const std::string &method, const std::string &ruri,
              const std::string &headers, const std::string &body = "")
    {
        branch++;
        std::string text = method + " " + ruri + " SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP " + address() + ";branch=z9hG4bKraw" +
                           std::to_string(port) + "x" + std::to_string(branch) + "\r\n";
        for (size_t at = 0; at < headers.size();) {
            size_t nl = headers.find('\n', at);
            text += headers.substr(at, nl - at) + "\r\n";
            at = nl == std::string::npos ? headers.size() : nl + 1;
        }
        text += "CSeq: " + std::to_string(branch) + " " + method + "\r\nMax-Forwards: 70\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(to);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, text.data(), text.size(), 0, (sockaddr *)&sa, sizeof sa);
    }
    /* Reads what has arrived, without waiting. */
    void poll_in()
    {
        for (;;) {
            pollfd p{ fd, POLLIN, 0 };
            if (poll(&p, 1, 0) <= 0)
                return;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            datagram d{ "", std::string(buf, (size_t)n) };
            if (msg_ptr m = d.parse())
                got.push_back(std::move(m));
        }
    }
};

/* The To's tags, comma-separated ("" for none): an answer must carry exactly one. */
std::string tags_of_to(const ksip_message *m)
{
    std::string out;
    for (int i = 0; m->to && i < ksip_list_size(m->to->gen_params); i++) {
        auto *p = static_cast<ksip_uri_param *>(ksip_list_get(m->to->gen_params, i));
        if (p->name && std::string(p->name) == "tag")
            out += std::string(out.empty() ? "" : ",") + (p->value ? p->value : "");
    }
    return out;
}

/* Every value of the header, in order: a list header may arrive split into several. */
std::string header_values(const ksip_message *m, const char *name)
{
    std::string out;
    ksip_header *h = nullptr;
    for (int pos = 0; (pos = ksip_message_header_get_byname(m, name, pos, &h)) >= 0 && h; pos++)
        out += std::string(h->hvalue ? h->hvalue : "") + ",";
    return out;
}

bool one_tag(const ksip_message *m)
{
    std::string tags = tags_of_to(m);
    return !tags.empty() && tags.find(',') == std::string::npos;
}

struct IncomingRequest : CallsTest {
    raw_peer sender;

    void SetUp() override
    {
        CallsTest::SetUp();
        record_events();
    }
    void TearDown() override
    {
        gi_old_ui = 0;
        handset_dialect_choose();
        gi_mul_svr = 0;
        gi_mul_num = 0;
        CallsTest::TearDown();
    }
    /* The answer to the request sent last, NULL when none came in 2 s. */
    const ksip_message *answer()
    {
        std::string cseq = std::to_string(sender.branch);
        const ksip_message *found = nullptr;
        pump_until([&] {
            sender.poll_in();
            for (const msg_ptr &m : sender.got)
                if (m->status_code >= 200 && std::to_string(msg_cseq(m.get())) == cseq)
                    found = m.get();
            return found != nullptr;
        }, PROC_WAIT_MS);
        return found;
    }
    std::string phone_uri(const char *user) const
    {
        return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(sip_port);
    }
    /* Out-of-dialog headers from 2000 to `user`. */
    std::string to_user(const char *user, const std::string &more = "") const
    {
        return "From: <sip:2000@" + sender.address() + ">;tag=f" + std::to_string(sender.branch) +
               "\nTo: <" + phone_uri(user) + ">\nCall-ID: raw" + std::to_string(sender.branch) +
               "@127.0.0.1" + more;
    }
    /* In-dialog headers of a quiet_call(id), as its far end sends them. */
    static std::string in_dialog(const std::string &id)
    {
        return "From: <sip:2002@127.0.0.1>;tag=r" + id + "\nTo: <sip:1001@127.0.0.1>;tag=l" + id +
               "\nCall-ID: " + id;
    }
    /* The texts the handset got since `from`. */
    std::vector<std::string> texts_since(size_t from)
    {
        pump(30);
        return std::vector<std::string>(ui.begin() + (long)from, ui.end());
    }
};

/* ---------------------------------------------------------------- with sipp */

/* A server and a peer send what the phone did not ask for; sipp checks each answer (the
 * Date of the summary's 200, the To tag of a MESSAGE's, the Allow of a 501, the 489). */
TEST_F(IncomingRequest, RequestsOutsideACallGetTheirAnswers)
{
    ph.mwi = 1;
    add_account(0, "127.0.0.1:9", { "1001" });
    size_t from = ui.size();
    sipp_peer &peer_ = peer("uac_requests.xml", { "127.0.0.1:" + std::to_string(sip_port) });
    EXPECT_EQ(0, finish(peer_)) << peer_.report();
    std::vector<std::string> texts = texts_since(from);
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ("MWI2", texts[0]);
    EXPECT_EQ("MSG 2000 0 hello", texts[1].substr(0, texts[1].find_last_not_of("\r\n") + 1));
}

/* ---------------------------------------------------------------- message summaries */

TEST_F(IncomingRequest, MessageSummaryTexts)
{
    add_account(3, "127.0.0.1:9", { "1001" });
    const struct {
        const char *body;
        int mwi, dialect, mul_svr;
        const char *text;           /* "" none */
    } cases[] = {
        { "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 1, 0, 0, "MWI2" },
        { "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 0, 0, 0, "" },   /* mwi off */
        { "Messages-Waiting: yes\r\nVoice-Message: 0/8\r\n", 1, 0, 0, "MWI" },
        { "Messages-Waiting: yes\r\n", 1, 0, 0, "MWI1" },
        { "Messages-Waiting: no\r\n", 1, 0, 0, "MWI" },
        { "  voicemail: 3/4\r\n", 1, 0, 0, "MWI3" },
        { "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 1, 1, 0, "" },
        { "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 1, 2, 0, "" },
        { "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n", 1, 0, 1, "LINE2 MWI2" },
        { "Messages-Waiting: yes", 1, 0, 0, "" },             /* no line end: not read */
        { "Voice-Message 2/8\r\n", 1, 0, 0, "" },             /* no ':' */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        ph.mwi = c.mwi;
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        gi_mul_svr = c.mul_svr;
        size_t from = ui.size();
        sender.send(sip_port, "NOTIFY", phone_uri("1001"),
                    to_user("1001", "\nEvent: message-summary\nContent-Type: "
                                    "application/simple-message-summary"),
                    c.body);
        const ksip_message *ok = answer();
        ASSERT_NE(nullptr, ok);
        EXPECT_EQ(200, ok->status_code);
        EXPECT_FALSE(msg_header(ok, "Date").empty());
        EXPECT_EQ("", tags_of_to(ok));                        /* a summary's 200 adds none */
        std::vector<std::string> want;
        if (*c.text)
            want.push_back(c.text);
        EXPECT_EQ(want, texts_since(from));
    }
}

/* ---------------------------------------------------------------- MESSAGE */

TEST_F(IncomingRequest, MessageTexts)
{
    add_account(3, "127.0.0.1:9", { "1001", "1002" });
    const std::string long_text(2000, 'x');
    const struct {
        const char *user, *more, *body;
        int mul_svr, mul_num, status;
        std::string text;
    } cases[] = {
        { "1001", "", "hello", 0, 0, 200, "MSG 2000 0 hello" },
        { "1001", "\nMessage-ID: 77", "hello", 0, 0, 200, "MSG 2000 77 hello" },
        { "1002", "", "hi there", 0, 1, 200, "MSG#2 2000 0 hi there" },   /* the second number */
        { "1001", "", "hello", 1, 0, 200, "MSG#2 2000 0 hello" },         /* account 3 */
        { "1001", "", long_text.c_str(), 0, 0, 200, ("MSG 2000 0 " + long_text).substr(0, 1023) },
        { "9999", "", "hello", 0, 0, 400, "" },                             /* nobody's number */
        { "1001", "", "", 0, 0, 400, "" },                                  /* nothing to show */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + c.more + " " + std::to_string(c.mul_svr) +
                     std::to_string(c.mul_num));
        gi_mul_svr = c.mul_svr;
        gi_mul_num = c.mul_num;
        size_t from = ui.size();
        sender.send(sip_port, "MESSAGE", phone_uri(c.user),
                    to_user(c.user, std::string("\nContent-Type: text/plain") + c.more), c.body);
        const ksip_message *ok = answer();
        ASSERT_NE(nullptr, ok);
        EXPECT_EQ(c.status, ok->status_code);
        EXPECT_TRUE(one_tag(ok)) << tags_of_to(ok);
        std::vector<std::string> want;
        if (!c.text.empty())
            want.push_back(c.text);
        EXPECT_EQ(want, texts_since(from));
    }
}

/* ---------------------------------------------------------------- REFER and other methods */

/* A REFER is taken only in the line's current call and with a target; otherwise 400.  The
 * answer keeps the dialog's To tag rather than adding a second one. */
TEST_F(IncomingRequest, ReferIsTakenOnlyInTheCurrentCall)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    call *waiting = quiet_call("w1");
    waiting->pending = CALL_WAITING;
    klist_push_back(&l->pending_calls, waiting);
    l->call = quiet_call("c1");
    std::string target = "\nRefer-To: <sip:3003@127.0.0.1:" + std::to_string(sink_port) + ">";

    const struct { std::string headers; int status; } cases[] = {
        { to_user("1001") + target, 400 },                 /* no call's dialog */
        { in_dialog("w1") + target, 400 },                 /* a waiting call */
        { in_dialog("c1"), 400 },                          /* no Refer-To */
        { in_dialog("c1") + target, 202 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers);
        sender.send(sip_port, "REFER", phone_uri("1001"), c.headers);
        const ksip_message *ok = answer();
        ASSERT_NE(nullptr, ok);
        EXPECT_EQ(c.status, ok->status_code);
        EXPECT_TRUE(one_tag(ok)) << tags_of_to(ok);
        if (c.headers.find(";tag=l") != std::string::npos) {
            EXPECT_EQ('l', tags_of_to(ok)[0]);             /* the dialog's, kept */
        }
    }
    ct_session *s = static_cast<ct_session *>(klist_first(&l->ct_sessions));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(CT_ROLE_REFERRED, s->role);
    EXPECT_EQ(l->call, s->first_call);
    EXPECT_NE(nullptr, sent_request("INVITE"));
}

/* Methods the phone does not take (REGISTER and SUBSCRIBE too: it is neither registrar nor
 * notifier) are refused with 501 and what it does take, so no server transaction waits for
 * ever; a NOTIFY of an
 * event it did not subscribe to with 489 and the events it did.  A bare REFER or MESSAGE
 * in front of a method name is still that method. */
TEST_F(IncomingRequest, UnknownMethodsAndEventsAreRefused)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    const struct { const char *method, *more; int status; const char *header, *has; } cases[] = {
        { "PRACK", "\nRAck: 1 1 INVITE", 501, "Allow", "MESSAGE" },
        { "UPDATE", "", 501, "Allow", "REFER" },
        { "PUBLISH", "\nEvent: presence", 501, "Allow", "NOTIFY" },
        { "REGISTER", "\nContact: <sip:1001@127.0.0.1:9>", 501, "Allow", "INVITE" },
        { "SUBSCRIBE", "\nEvent: dialog", 501, "Allow", "NOTIFY" },
        { "NOTIFY", "\nEvent: presence", 489, "Allow-Events", "message-summary" },
        { "NOTIFY", "", 489, "Allow-Events", "refer" },
        { "NOTIFY", "\nEvent: referral", 489, "Allow-Events", "refer" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.more);
        sender.send(sip_port, c.method, phone_uri("1001"), to_user("1001", c.more));
        const ksip_message *no = answer();
        ASSERT_NE(nullptr, no);
        EXPECT_EQ(c.status, no->status_code);
        EXPECT_STRNE("Unknown", no->reason_phrase);
        if (c.status == 501) {
            std::string allow;
            for (int i = 0; i < ksip_list_size(no->allows); i++)
                allow += std::string(static_cast<ksip_content_length *>(ksip_list_get(no->allows, i))->value) + ",";
            EXPECT_NE(std::string::npos, allow.find(c.has)) << allow;
        } else {
            EXPECT_NE(std::string::npos, header_values(no, c.header).find(c.has));
        }
        EXPECT_TRUE(one_tag(no)) << tags_of_to(no);
    }
}

/* ---------------------------------------------------------------- transfer outcomes */

/* The NOTIFYs of a REFER this side sent in the session's first call: progress changes
 * nothing, 200 is success, any final failure (4xx, 5xx, 6xx) takes the failure path, which
 * gives the held call back to the line and rings the user. */
TEST_F(IncomingRequest, ReferNotifyOutcomes)
{
    add_account(0, "127.0.0.1:9", { "1001" });
    const struct { const char *frag, *event; int state; std::vector<int> events; } cases[] = {
        { "SIP/2.0 100 Trying\r\n", "refer", CTS_WAITING_NOTIFY, {} },
        { "SIP/2.0 180 Ringing\r\n", "refer", CTS_WAITING_NOTIFY, {} },
        { "SIP/2.0 200 OK\r\n", "refer", CTS_ENDED, {} },
        { "SIP/2.0 200 OK", "Refer;id=93", CTS_ENDED, {} },        /* a named REFER */
        { "SIP/2.0 486 Busy Here\r\n", "refer", CTS_ENDED, { LNE_LOCAL_RING } },
        { "SIP/2.0 503 Service Unavailable\r\n", "refer", CTS_ENDED, { LNE_LOCAL_RING } },
        { "SIP/2.0 603 Decline\r\nContent-Length: 0\r\n\r\n", "refer", CTS_ENDED, { LNE_LOCAL_RING } },
        { "not a status line\r\n", "refer", CTS_WAITING_NOTIFY, {} },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frag);
        std::string id = "x" + std::to_string(++n);
        ct_session *s = ct_session_create(l);
        s->role = CT_ROLE_REFERRER;
        s->first_call = quiet_call(id);
        s->state = CTS_WAITING_NOTIFY;
        klist_push_back(&l->ct_sessions, s);
        recorded_events.clear();
        sender.send(sip_port, "NOTIFY", "sip:1001@127.0.0.1",
                    in_dialog(id) + "\nEvent: " + c.event + "\nSubscription-State: active\n"
                                    "Content-Type: message/sipfrag",
                    c.frag);
        const ksip_message *ok = answer();
        ASSERT_NE(nullptr, ok);
        EXPECT_EQ(200, ok->status_code);
        EXPECT_EQ("l" + id, tags_of_to(ok));              /* the dialog's own tag, once */
        EXPECT_EQ(c.state, s->state);
        EXPECT_EQ(c.events, recorded_events);
        klist_delete_ex(&l->ct_sessions, s, ct_session_cmp_common);   /* destroys what it holds */
        if (l->call && sessions().empty()) {
            phone_close_media(&ph, l->call);
            call_destroy(l->call);
            l->call = nullptr;
        }
    }
}

/* The held party tells, after accepting the REFER, that the target could not be reached
 * (sipfrag 503): the session fails, the held call is the line's again and the user is rung. */
TEST_F(IncomingRequest, ReferNotifyOfServiceUnavailableFailsTheTransfer)
{
    sipp_peer &held_party = peer("uas_referee_fails.xml");
    add_account(0, held_party.address().c_str(), { "1001" });
    call *held = call_out("2002");
    ASSERT_NE(nullptr, held) << held_party.report();
    char target[] = "3003";
    ASSERT_EQ(0, phone_refer(&ph, held, target, nullptr, nullptr));
    ct_session *s = ct_session_create(l);            /* as the line machine makes it */
    s->role = CT_ROLE_REFERRER;
    s->first_call = held;
    s->state = CTS_WAITING_REFER_RESPONSE;
    klist_push_back(&l->ct_sessions, s);
    l->call = nullptr;
    recorded_events.clear();

    ASSERT_TRUE(pump_until([&] { return s->state == CTS_ENDED; }, 5000)) << held_party.report();
    EXPECT_EQ((std::vector<int>{ LNE_LOCAL_RING }), recorded_events);
    EXPECT_EQ(held, l->call);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(0, finish(held_party)) << held_party.report();
}

}  // namespace
