/*
 * Drives the phone application as a remote caller would: SIP text goes out from a loopback UDP
 * socket, and replies, handset texts, gateway requests and line events are gathered for a test to
 * check. A test calls begin() once, then builds a call_leg and passes it to invite(), cancel() or
 * request() with exchange(). Nothing in the application runs by itself, so exchange() and
 * ui_texts() make passes before they read. Readers that report what is new keep a cursor or empty
 * their store, so each call consumes what it returns.
 */
#include "incoming_fixture.h"

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "app_fixture.h"
#include "line_recorder_fixture.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/mgcli.h"
#include "phone/media/phone_media.h"
#include "runtime/ktimer.h"
#include "agent/alias.h"
#include "signalling/register/alias_register.h"
#include "sipstack/ksip_dialog.h"

// Global because the recording callback gets just an event and an object, with no way to reach the
// fixture.
std::vector<seen_event> incoming_events;

namespace {

const std::string mgw_bin = PHONE_BINARY_DIR "/platform/mgw";

// Copies the line's state at the moment of the event, since a test may change it before it looks.
int record(int event, void *obj)
{
    auto *l = static_cast<line *>(obj);
    incoming_events.push_back({ event, l->state, l->id });
    return 0;
}

}  // namespace

int sip_reply::status() const
{
    // atoi stops at the space after the digits, so "SIP/2.0 180 Ringing" gives 180. Text that is
    // not a response gives 0.
    return text.compare(0, 8, "SIP/2.0 ") == 0 ? atoi(text.c_str() + 8) : 0;
}

std::string sip_reply::header(const std::string &name) const
{
    return wire_header(text, name);
}

std::string sip_reply::to_tag() const
{
    std::string to = header("To");
    size_t at = to.find(";tag=");
    // For "<sip:1001@h>;tag=ab;x=1" this yields "ab". With no later ';' the length becomes huge
    // and substr clamps it to the end of the string.
    return at == std::string::npos ? "" : to.substr(at + 5, to.find(';', at + 5) - at - 5);
}

std::string sip_reply::body() const
{
    size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
}

void IncomingTest::SetUp()
{
    TransportTest::SetUp();
    incoming_events.clear();
    caller = udp_on_loopback(&caller_port);
    fds.push_back(caller);
}

void IncomingTest::TearDown()
{
    line_state_handle_select(0);
    TransportTest::TearDown();                 /* the lines let go of the gateway first */
    // The pid is positive only once begin() has started the gateway, so a test that never got that
    // far skips the stop.
    if (gateway.proc.pid > 0) {
        EXPECT_EQ(0, mgw_peer_stop(&gateway)) << proc_output(&gateway.proc);
    }
}

void IncomingTest::begin(const std::vector<std::string> &extra, int lines)
{
    // The ui array has two entries, so lines must not exceed 2. The handset sockets and the
    // gateway are up before start() runs the application.
    for (int n = 0; n < lines; n++) {
        std::string ui_path = root.path + "/tmp/.vopui" + std::to_string(n);
        ASSERT_EQ(0, ui_peer_bind_unix(&ui[n], ui_path));
    }
    ASSERT_EQ(0, mgw_peer_start(&gateway, mgw_bin, root.path, lines)) << proc_output(&gateway.proc);
    ASSERT_EQ(0, start(extra));
    /* Registration would answer nobody here; the tests call without it. */
    for (auto *al = static_cast<alias *>(klist_first(&group0()->aliases)); al;
         al = static_cast<alias *>(klist_next(&group0()->aliases, al)))
        ktimer_reset(&a.timer, alias_register_timer, al);
    // The recorder replaces the line table before any time is advanced, so events from here on are
    // logged.
    line_state_handle = line_recorder(record);
    advance(LINE_MG_RETRY_MS + 100);           /* every line reaches the gateway */
    for (int n = 1; n <= lines; n++) {
        ASSERT_NE(nullptr, line_n(n));
        ASSERT_NE(nullptr, line_n(n)->mgcli) << "line " << n << " has no gateway";
        // The recording table leaves states alone, so idle has to be set by hand.
        line_n(n)->state = LS_IDLE;
    }
    // Drains the texts of startup, so that a test's first ui_texts() returns just what its own
    // actions caused.
    ui_texts(1);
    if (lines > 1)
        ui_texts(2);
}

std::string IncomingTest::offer(const std::string &addr, int port)
{
    return "v=0\no=peer 1 1 IN IP4 " + addr + "\ns=-\nc=IN IP4 " + addr + "\nt=0 0\nm=audio " +
           std::to_string(port) + " RTP/AVP 0 8 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n" +
           "a=rtpmap:101 telephone-event/8000\n";
}

std::string IncomingTest::request(const std::string &method, const call_leg &leg, const std::string &extra,
                                  const std::string &body, const std::string &type,
                                  const std::string &uri_params) const
{
    std::string me = "127.0.0.1:" + std::to_string(caller_port);
    std::string voxua = "127.0.0.1:" + std::to_string(sip_port);
    std::string to = "<sip:" + leg.user + "@" + voxua + ">" + (leg.to_tag.empty() ? "" : ";tag=" + leg.to_tag);
    /* A CANCEL (or ACK of a failure) belongs to the INVITE's transaction: the same branch. */
    std::string branch_method = method == "CANCEL" || method == "ACK" ? "INVITE" : method;
    // The branch is built from Call-ID, method and CSeq: leg "a" with cseq 1 gives z9hG4bKaINVITE1
    // for both INVITE and CANCEL. Raise leg.cseq before sending the same method again, or the
    // stack sees a retransmission.
    std::string text = method + " sip:" + leg.user + "@" + voxua + uri_params + " SIP/2.0\n" +
                       "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK" + leg.call_id + branch_method +
                       std::to_string(leg.cseq) + "\n" + "From: \"Peer\" <sip:1000@" + me + ">;tag=" +
                       leg.from_tag + "\nTo: " + to + "\nCall-ID: " + leg.call_id + "\nCSeq: " +
                       std::to_string(leg.cseq) + " " + method + "\nContact: <sip:1000@" + me +
                       ">\nMax-Forwards: 70\n" + extra;
    /* Offers are written with bare line feeds; other bodies travel exactly as given. */
    std::string wire_body = type == "application/sdp" ? wire_text(body) : body;
    if (!body.empty())
        text += "Content-Type: " + type + "\n";
    // The length is counted after line feeds are converted, because each added carriage return is
    // a byte on the wire.
    text += "Content-Length: " + std::to_string(wire_body.size()) + "\n\n";
    return wire_text(text) + wire_body;
}

std::vector<sip_reply> IncomingTest::exchange(const std::string &text, int wait_ms)
{
    deliver_from(caller, text);
    std::vector<sip_reply> out;
    int quiet_after_final = 0;
    for (int waited = 0; waited < wait_ms && quiet_after_final < 3; waited += 10) {
        pass(4);                               /* the transaction's events, then the socket */
        std::vector<std::string> got = received_on(caller, 10);
        for (std::string &r : got) {
            if (r.compare(0, 8, "SIP/2.0 ") == 0)
                out.push_back({ r });
            else
                stray.push_back(r);
        }
        bool final_seen = !out.empty() && out.back().status() >= 200;
        // Three rounds in a row without a datagram, after a final reply, end the wait. Anything
        // that arrives resets the count, so a second final reply or a late BYE is still collected.
        quiet_after_final = final_seen && got.empty() ? quiet_after_final + 1 : 0;
    }
    return out;
}

std::vector<sip_reply> IncomingTest::invite(call_leg &leg, const std::string &extra, const std::string &body,
                                            const std::string &uri_params)
{
    std::vector<sip_reply> got = exchange(request("INVITE", leg, extra, body, "application/sdp", uri_params));
    // A 100 is passed over, and so is a final reply: an INVITE refused without a tagged 1xx leaves
    // leg.to_tag as it was.
    for (const sip_reply &r : got)
        if (r.status() > 100 && r.status() < 200 && !r.to_tag().empty())
            leg.to_tag = r.to_tag();
    return got;
}

// The leg is taken by value, so clearing its tag leaves the test's own leg fit for later in-dialog
// requests.
std::vector<sip_reply> IncomingTest::cancel(call_leg leg)
{
    leg.to_tag.clear();                        /* the To of the INVITE it cancels */
    return exchange(request("CANCEL", leg));
}

void IncomingTest::release(line *l)
{
    if (!l->call)
        return;
    // Media is closed while the call still exists. The pointer is cleared last, which makes a
    // second release() do nothing.
    phone_close_media(&a.phone, l->call);
    call_destroy(l->call);
    l->call = nullptr;
}

std::string IncomingTest::audio_line(const std::string &sdp)
{
    size_t at = sdp.find("m=audio ");
    if (at == std::string::npos)
        return "";
    std::string line = sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
    // "m=audio 40000 RTP/AVP 0" becomes "m=audio PORT RTP/AVP 0": the port is the word between the
    // first two spaces.
    size_t port = line.find(' ') + 1;
    return line.replace(port, line.find(' ', port) - port, "PORT");
}

std::vector<int> IncomingTest::statuses(const std::vector<sip_reply> &replies)
{
    std::vector<int> out;
    for (const sip_reply &r : replies)
        out.push_back(r.status());
    return out;
}

group *IncomingTest::group0()
{
    return static_cast<group *>(klist_first(&a.phone.group_list));
}

alias *IncomingTest::account()
{
    return static_cast<alias *>(klist_first(&group0()->aliases));
}

line *IncomingTest::line_n(int id)
{
    for (auto *l = static_cast<line *>(klist_first(&group0()->lines)); l;
         l = static_cast<line *>(klist_next(&group0()->lines, l)))
        if (l->id == id)
            return l;
    return nullptr;
}

call *IncomingTest::find_call(line *l, const std::string &call_id)
{
    // Tolerates a null call and a call with no dialog yet; neither matches.
    auto is = [&](call *c) { return c && c->dialog && call_id == c->dialog->call_id; };
    if (is(l->call))
        return l->call;
    for (auto *c = static_cast<call *>(klist_first(&l->pending_calls)); c;
         c = static_cast<call *>(klist_next(&l->pending_calls, c)))
        if (is(c))
            return c;
    return nullptr;
}

std::vector<std::string> IncomingTest::ui_texts(int line_id)
{
    // Line ids start at 1 and the array at 0, so line_id must be 1 or 2.
    ui_peer &p = ui[line_id - 1];
    for (int i = 0; i < 8; i++) {              /* the link writes one text per pass */
        pass();
        ui_peer_poll(&p, 0);
    }
    std::vector<std::string> out;
    // Messages that do not end in NUL are left out, yet the cursor moves past them too, so they
    // are not seen again.
    for (size_t i = p.cursor; i < p.got.size(); i++)
        if (!p.got[i].data.empty() && p.got[i].data.back() == '\0')
            out.push_back(p.got[i].text);
    p.cursor = p.got.size();
    return out;
}

std::vector<seen_event> IncomingTest::events()
{
    std::vector<seen_event> out = std::move(incoming_events);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    incoming_events.clear();
    return out;
}

size_t IncomingTest::mg_mark()
{
    // The mark is a count of requests logged so far, which serves as the start index in
    // mg_requests(). Take it before the action under test.
    return mgw_peer_events(&gateway, "request").size();
}

std::vector<json_line> IncomingTest::mg_requests(int code, size_t from)
{
    std::vector<json_line> all = mgw_peer_events(&gateway, "request"), out;
    for (size_t i = from; i < all.size(); i++)
        if (all[i].num("code") == code)
            out.push_back(all[i]);
    return out;
}

