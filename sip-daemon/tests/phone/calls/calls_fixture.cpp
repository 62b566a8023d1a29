/*
 * Runs the phone's calls over loopback UDP against real processes: a media gateway and one sipp
 * per peer. Two socket callbacks carry the SIP traffic and copy it into the logs sent and got,
 * which the wait functions search from a given index. Nothing in the phone moves by itself:
 * pump_until turns the SIP stack, the sockets and the timers until a condition holds or real time
 * runs out. A test adds an account first, then starts peers and makes calls with call_out, or with
 * quiet_call when no peer is to answer.
 */
#include "calls_fixture.h"
#include "phone/machine/line_tables.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/calls/phone_call.h"
#include "agent/state.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mgcli.h"
#include "phone/media/phone_media.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

namespace {

const std::string mgw_bin = PHONE_BINARY_DIR "/platform/mgw";

int free_udp(void)
{
    return test_free_port();
}

std::string peer_text(const sockaddr_in &sa)
{
    return std::string(inet_ntoa(sa.sin_addr)) + ":" + std::to_string(ntohs(sa.sin_port));
}

/* The transport of the test: one queued datagram per writable call. */
int test_send(ksock *s)
{
    // The user pointer is the fixture given to ksock_register in SetUp; both callbacks reach the
    // logs through it.
    auto *t = static_cast<CallsTest *>(s->user);
    auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue));
    if (!b)
        return 0;
    sendto(s->fd, b->buf, b->len, 0, b->addr, b->addr_len);
    // Copied before the buffer is destroyed, and whatever sendto returned, so the log shows what
    // the phone tried to send.
    t->sent.push_back({ peer_text(*reinterpret_cast<sockaddr_in *>(b->addr)),
                        std::string(reinterpret_cast<const char *>(b->buf), (size_t)b->len) });
    send_buf_destroy(b);
    return 0;
}

/* Responses and requests of known transactions go to them; a new request (but an ACK, which
 * has none) opens a server transaction, as the daemon's transport does. */
int test_recv(ksock *s)
{
    auto *t = static_cast<CallsTest *>(s->user);
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // One byte is held back for the terminating zero written below, as ksip_parse takes a plain
    // string.
    ssize_t n = recvfrom(s->fd, buf, sizeof buf - 1, 0, (sockaddr *)&from, &len);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // Logged before parsing, so a datagram the parser rejects can still be seen in got.
    t->got.push_back({ peer_text(from), std::string(buf, (size_t)n) });
    ksip_event *ev = ksip_parse(buf);
    if (!ev)
        return 0;
    ksip *stack = t->the_phone()->ksip;
    // A result of 0 means that a known transaction has taken the event over. Otherwise the event
    // is still ours: a stray response or an ACK gets no transaction and is freed below.
    if (ksip_find_transaction_and_add_event(stack, ev) == 0)
        return 0;
    ksip_transaction *tr = ksip_event_is_rcv_request(ev->type) ? ksip_create_transaction(stack, ev)
                                                                : nullptr;
    if (!tr || ksip_transaction_add_event(tr, ev) < 0) {
        if (!tr)
            ksip_event_free(ev);
        return 0;
    }
    // The event has only been queued so far. It is run by the next execute call in pump_until, by
    // which time the instance is in place.
    ksip_transaction_set_your_instance(tr, t->the_phone()->hdr.parent);
    return 0;
}

// Shortens a gateway request to one comparable text, such as the code followed by " on 1" for a
// channel enable. A refusal wins over the details. Channel info comes in two forms, told apart by
// te_pt: if present the text shows the telephone-event payload, if not the mode.
std::string shape(const json_line &r)
{
    long code = r.num("code");
    std::string s = std::to_string(code);
    if (!r.get("error").empty())
        return s + " refused";
    if (code == MG_SET_CHANNEL_INFO)
        return s + (r.get("te_pt").empty() ? " mode " + r.get("mode") : " te " + r.get("te_pt"));
    if (code == MG_SET_CHANNEL_ENABLE)
        return s + " on " + r.get("on");
    if (code == MG_SEND_EVENT)
        return s + " type " + r.get("type") + " pt " + r.get("event_pt") + " '" + r.get("digit") + "'";
    return s;
}

}  // namespace

/* ---------------------------------------------------------------- messages */

msg_ptr datagram::parse() const
{
    ksip_message *m = nullptr;
    if (ksip_message_init(&m) < 0)
        return nullptr;
    // Owned from here on, so a failed parse frees the half-filled message as well.
    msg_ptr out(m);
    if (ksip_message_parse2(m, bytes.data(), bytes.size()) < 0)
        return nullptr;
    return out;
}

// A response starts with the 8 characters "SIP/2.0 " and has no method, so it gives an empty text;
// "INVITE sip:1001@..." gives "INVITE".
std::string datagram::method() const
{
    if (bytes.compare(0, 8, "SIP/2.0 ") == 0)
        return "";
    return bytes.substr(0, bytes.find(' '));
}

int datagram::status() const
{
    // For "SIP/2.0 200 OK" atoi starts behind the version and stops at the space, giving 200.
    // Requests give 0, which no real status equals.
    return bytes.compare(0, 8, "SIP/2.0 ") == 0 ? atoi(bytes.c_str() + 8) : 0;
}

std::string calls_data(const std::string &name)
{
    if (!name.empty() && name[0] == '/')      /* another folder's scenario, named whole */
        return name;
    return PHONE_SOURCE_DIR "/sip-daemon/tests/phone/calls/data/" + name;
}

std::string msg_header(const ksip_message *sip, const char *name)
{
    // Takes the first header of that name. A missing message, a missing header and one without a
    // value all give an empty text, so a test cannot tell them apart here.
    ksip_header *h = nullptr;
    if (!sip || ksip_message_header_get_byname(sip, name, 0, &h) < 0 || !h || !h->hvalue)
        return "";
    return h->hvalue;
}

std::string msg_body(const ksip_message *sip)
{
    ksip_body *b = nullptr;
    if (!sip || ksip_message_get_body(sip, 0, &b) < 0 || !b || !b->body)
        return "";
    // Uses the stored length, so a body with zero bytes in it is not cut short.
    return std::string(b->body, ksip_body_get_length(b));
}

std::string msg_content_type(const ksip_message *sip)
{
    char *text = nullptr;
    if (!sip || !sip->content_type || ksip_content_type_to_str(sip->content_type, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

std::string msg_request_uri(const ksip_message *sip)
{
    char *text = nullptr;
    if (!sip || !sip->req_uri || ksip_uri_to_str(sip->req_uri, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

int msg_cseq(const ksip_message *sip)
{
    // "2 BYE" gives 2; -1 stands for no CSeq at all, which no valid number can be.
    return sip && sip->cseq && sip->cseq->number ? atoi(sip->cseq->number) : -1;
}

/* ---------------------------------------------------------------- sipp */

int sipp_peer::start(const std::string &scenario, const std::string &where,
                     const std::vector<std::string> &extra)
{
    dir = where;
    port = free_udp();
    // The port starts the name of each log file, so peers can share a folder and report can find
    // its own files.
    std::string tag = std::to_string(port);
    /* No media port given: sipp then looks for a free pair itself (a port picked here could be
     * taken, or its neighbour held, by the time sipp binds it). */
    std::vector<std::string> argv = { "/usr/bin/sipp", "-sf", calls_data(scenario), "-i", "127.0.0.1",
                                      "-p", tag, "-m", "1",
                                      "-nostdin", "-timeout", "60s", "-trace_err", "-error_file",
                                      dir + "/" + tag + "-errors.log", "-trace_logs", "-log_file",
                                      dir + "/" + tag + "-checks.log", "-trace_msg", "-message_file",
                                      dir + "/" + tag + "-messages.log" };
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (proc_start(&proc, argv, dir) < 0)
        return -1;
    // Returns only when sipp holds its port, so the phone's first datagram is not sent to a closed
    // one.
    return proc_wait_udp_port(&proc, port, PROC_WAIT_MS);
}

std::string sipp_peer::report() const
{
    std::string out = proc_output(&proc);
    DIR *d = opendir(dir.c_str());
    // The dash belongs to the prefix: without it the peer on port 4000 would also pick up the
    // files of port 40001.
    std::string tag = std::to_string(port) + "-";
    for (dirent *e; d && (e = readdir(d));) {
        std::string name = e->d_name;
        if (name.compare(0, tag.size(), tag) != 0)
            continue;
        std::ifstream in(dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        out += "--- " + name + "\n" + s.str();
    }
    if (d)
        closedir(d);
    return out;
}

sipp_peer::~sipp_peer()
{
    // The pid is negative once finish has seen the process exit, so only a peer still running is
    // killed.
    if (proc.pid > 0)
        proc_stop(&proc, SIGKILL);
}

/* ---------------------------------------------------------------- the fixture */

void CallsTest::SetUp()
{
    LineTest::SetUp();
    ASSERT_EQ(0, access("/usr/bin/sipp", X_OK)) << "sipp is missing: run scripts/install-deps.sh";
    // The gateway has to be up before create_mgcli below makes the line's client for it.
    ASSERT_EQ(0, mgw_peer_start(&gw, mgw_bin, root->path, 1)) << proc_output(&gw.proc);

    sip_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in sa is still 0, so the kernel picks a free one, and getsockname then reads it
    // back for the contact address.
    ASSERT_EQ(0, bind(sip_fd, (sockaddr *)&sa, sizeof sa));
    socklen_t len = sizeof sa;
    getsockname(sip_fd, (sockaddr *)&sa, &len);
    sip_port = ntohs(sa.sin_port);
    ph.sock = sip_fd;                          /* phone_destroy closes it */
    ph.local_port = sip_port;
    ph.contact_addr = strdup(("127.0.0.1:" + std::to_string(sip_port)).c_str());
    // sa now holds the phone's own address, so the default server is the phone itself; accounts
    // name their proxies separately.
    ph.server_addr = sa;
    ksock_register(&socks, sip_fd, test_send, test_recv, nullptr, this);
    // Back to 0, because sa still has the SIP port, which is taken. The sink gives quiet_call a
    // peer address that swallows datagrams: nothing here reads or answers them.
    sa.sin_port = 0;
    sink_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, bind(sink_fd, (sockaddr *)&sa, sizeof sa));
    len = sizeof sa;
    getsockname(sink_fd, (sockaddr *)&sa, &len);
    sink_port = ntohs(sa.sin_port);

    l = add_line(1);
    l->mg_addr = strdup("/tmp/mg0");
    l->mgcli = create_mgcli(l->mg_addr);
    ASSERT_NE(nullptr, l->mgcli) << proc_output(&gw.proc);
    l->mg_info = l->mgcli->ops->getinfo(l->mgcli);
    ASSERT_EQ(0, line_media_init(l));
}

void CallsTest::TearDown()
{
    peers.clear();                             /* sipp still running is killed */
    LineTest::TearDown();                      /* the line releases its gateway client */
    if (sink_fd >= 0)
        close(sink_fd);
    // The gateway stops last, since the line gives up its client only in the base teardown. The
    // SIP socket is not closed here, as the phone owns it.
    EXPECT_EQ(0, mgw_peer_stop(&gw)) << proc_output(&gw.proc);
}

// The account starts out registered, so calls can use it without a REGISTER exchange. Logins and
// passwords follow from the number: "1001" gets "u1001" and "pw1001". The first number becomes the
// main contact and the first account made becomes a, which quiet_call relies on.
alias *CallsTest::add_account(int id, const char *proxy, const std::vector<const char *> &numbers)
{
    alias *made = alias_create(g);
    made->i_id = id;
    made->i_expires = 300;
    made->i_state = ALIAS_REGISTERED;
    made->s_server = strdup(proxy);
    made->s_proxy = strdup(proxy);
    made->s_home_domain = strdup("127.0.0.1");
    // Empty heap copies instead of null or literals: the account owns and frees its texts.
    made->s_outbound_proxy = strdup("");
    made->s_forward_number = strdup("");
    int index = 0;
    for (const char *n : numbers) {
        contact *c = contact_create(made);
        c->i_index = index++;
        c->s_dial_digits = strdup(n);
        c->s_login = strdup((std::string("u") + n).c_str());
        c->s_password = strdup((std::string("pw") + n).c_str());
        c->s_display_name = strdup("");
        klist_push_back(&made->contacts, c);
        if (!made->main_contact)
            made->main_contact = c;
    }
    klist_push_back(&g->aliases, made);
    if (!a)
        a = made;
    return made;
}

/* Real time bounds the wait: the fake clock stands still while the peers answer. */
bool CallsTest::pump_until(const std::function<bool()> &want, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked after a full pass, so even a wait of 0 ms runs one. Events read
    // from the socket are run by the stack in the following pass: a datagram can be in got before
    // the phone has acted on it.
    for (;;) {
        ksip_ict_execute(ph.ksip);
        ksip_nict_execute(ph.ksip);
        ksip_ist_execute(ph.ksip);
        ksip_nist_execute(ph.ksip);
        ksock_run(&socks, 5);
        ksip_timers_ict_execute(ph.ksip);
        ksip_timers_ist_execute(ph.ksip);
        ksip_timers_nict_execute(ph.ksip);
        ksip_timers_nist_execute(ph.ksip);
        ktimer_run(&timer);
        for (std::string &t : l ? take_texts(l) : std::vector<std::string>{})   /* keeps poll quiet */
            ui.push_back(std::move(t));
        if (want())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

void CallsTest::advance(int ms)
{
    // The phone's clock jumps without waiting, the timers now due are run, and a short real-time
    // pump then lets what they caused reach the sockets and the peers.
    ptime_fake_advance_ms(ms);
    ktimer_run(&timer);
    pump(50);
}

const datagram *CallsTest::wait_sent(const std::function<bool(const datagram &)> &want, size_t from,
                                     int ms)
{
    const datagram *found = nullptr;
    pump_until([&] {
        // The log is searched from the given index on each pass, so a datagram logged before the
        // wait began is found too. Pass the log's size from before the step to leave older traffic
        // out. A timeout gives null.
        for (size_t i = from; i < sent.size() && !found; i++)
            if (want(sent[i]))
                found = &sent[i];
        return found != nullptr;
    }, ms);
    return found;
}

const datagram *CallsTest::wait_got(const std::function<bool(const datagram &)> &want, size_t from,
                                    int ms)
{
    const datagram *found = nullptr;
    pump_until([&] {
        for (size_t i = from; i < got.size() && !found; i++)
            if (want(got[i]))
                found = &got[i];
        return found != nullptr;
    }, ms);
    return found;
}

const datagram *CallsTest::sent_request(const std::string &method, size_t from, int ms)
{
    return wait_sent([&](const datagram &d) { return d.method() == method; }, from, ms);
}

const datagram *CallsTest::got_response(int status, const std::string &method, size_t from, int ms)
{
    return wait_got([&](const datagram &d) {
        // The status is checked first to spare parsing the rest. The CSeq method is needed as
        // well, because a 200 to a BYE would otherwise pass for the 200 to an INVITE.
        if (d.status() != status)
            return false;
        msg_ptr m = d.parse();
        return m && m->cseq && m->cseq->method && method == m->cseq->method;
    }, from, ms);
}

// Does the dialog work for a response to our INVITE. The first response creates the dialog, later
// ones update its tag, and from 200 up it is confirmed: a 180 followed by a 200 goes through both
// branches. A failed assertion leaves only this function, so the caller carries on.
void CallsTest::take_answer(call *c, const datagram &response)
{
    msg_ptr m = response.parse();
    ASSERT_TRUE(m) << response.bytes;
    if (!c->dialog)
        ASSERT_EQ(0, ksip_dialog_init_as_uac(&c->dialog, m.get())) << response.bytes;
    else
        ksip_dialog_update_tag_as_uac(c->dialog, m.get());
    if (response.status() >= 200)
        ksip_dialog_set_state(c->dialog, DIALOG_CONFIRMED);
    std::string body = msg_body(m.get());
    if (body.empty())
        return;
    sdp_message *sdp = nullptr;
    ASSERT_EQ(0, sdp_message_init(&sdp));
    ASSERT_EQ(0, sdp_message_parse(sdp, body.c_str())) << body;
    // The old description is dropped only after the new body has parsed, so a bad body leaves the
    // call's previous one in place.
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = sdp;
}

call *CallsTest::call_out(const char *dial)
{
    // phone_invite gets a writable copy, since choosing the account cuts a "#" prefix out of the
    // text in place.
    char text[128];
    snprintf(text, sizeof text, "%s", dial);
    // Taken before the INVITE goes out, so the 200 of an earlier call cannot be mistaken for this
    // one.
    size_t from = got.size();
    EXPECT_EQ(0, phone_invite(&ph, l, text));
    call *c = l->call;
    if (!c)
        return nullptr;
    const datagram *ok = got_response(200, "INVITE", from);
    EXPECT_NE(nullptr, ok) << "no 200 to the INVITE";
    if (!ok)
        return nullptr;
    // The order matters: the answer brings the dialog that the ACK is built from and the remote
    // description that the media is set up with.
    take_answer(c, *ok);
    EXPECT_EQ(0, phone_init_media(&ph, c, 0, 0));
    EXPECT_EQ(0, phone_ack(&ph, c));
    EXPECT_NE(nullptr, sent_request("ACK", 0));
    return c;
}

// Sets up an incoming call without sending anything for the INVITE: both messages are built in
// memory and differ, past the first line, only in the To tag. The id "q1" gives the Call-ID "q1",
// the tags "rq1" and "lq1" and its own branch, so use a different id for each call. An account
// must have been added before, and the call is not put in l->call.
call *CallsTest::quiet_call(const std::string &id)
{
    std::string at = "127.0.0.1:" + std::to_string(sink_port);
    std::string head = "Via: SIP/2.0/UDP " + at + ";branch=z9hG4bK" + id + "\n"
                       "From: <sip:2002@" + at + ">;tag=r" + id + "\n";
    std::string rest = "Call-ID: " + id + "\nCSeq: 1 INVITE\nContact: <sip:2002@" + at + ">\n"
                       "Content-Length: 0\n\n";
    msg_ptr inv(sip_message(("INVITE sip:1001@127.0.0.1 SIP/2.0\n" + head +
                             "To: <sip:1001@127.0.0.1>\n" + rest).c_str()));
    msg_ptr ok(sip_message(("SIP/2.0 200 OK\n" + head + "To: <sip:1001@127.0.0.1>;tag=l" + id +
                            "\n" + rest).c_str()));
    call *c = call_create(l);
    c->alias = a;
    c->contact = a->main_contact;
    // Counted by hand, because call_destroy takes one off again.
    c->contact->i_call++;
    EXPECT_EQ(0, ksip_dialog_init_as_uas(&c->dialog, inv.get(), ok.get()));
    EXPECT_EQ(0, phone_open_media(&ph, c));
    return c;
}

std::vector<json_line> CallsTest::mg_requests()
{
    return mgw_peer_events(&gw, "request");
}

// To see only what one step caused, take the size of mg_requests() before it and pass that as the
// index.
std::vector<std::string> CallsTest::mg_shapes(size_t from)
{
    std::vector<std::string> out;
    std::vector<json_line> all = mg_requests();
    for (size_t i = from; i < all.size(); i++)
        out.push_back(shape(all[i]));
    return out;
}

std::vector<ct_session *> CallsTest::sessions()
{
    std::vector<ct_session *> out;
    for (auto *s = static_cast<ct_session *>(klist_first(&l->ct_sessions)); s;
         s = static_cast<ct_session *>(klist_next(&l->ct_sessions, s)))
        out.push_back(s);
    return out;
}

int CallsTest::raise(ct_session *s, int event)
{
    // Feeds the event straight into the session's state table, with no message on the wire. The
    // state is passed by address so that the table can move it.
    return state_proc_event(&ct_session_state_handle, event, &s->state, s);
}

int CallsTest::finish(sipp_peer &p, int ms)
{
    int rc = -1;
    pump_until([&] {
        // A wait of 0 only polls, so the phone keeps running while sipp plays its scenario to the
        // end. When the process has exited its pid turns negative and rc is its exit code; on a
        // timeout the result is -1.
        rc = proc_wait_exit(&p.proc, 0);
        return p.proc.pid < 0;
    }, ms);
    return p.proc.pid < 0 ? rc : -1;
}

sipp_peer &CallsTest::peer(const std::string &scenario, const std::vector<std::string> &extra)
{
    // Held by pointer, so the reference returned here stays good when later peers make the vector
    // grow. It is returned even if the start failed; the failure is recorded with the peer's logs.
    peers.push_back(std::make_unique<sipp_peer>());
    sipp_peer &p = *peers.back();
    EXPECT_EQ(0, p.start(scenario, root->path, extra)) << p.report();
    return p;
}
