/*
 * Runs the phone's registration against UDP sockets that play its servers, on a clock the test
 * moves. After begin(), next_request() and requests_during() repeat one cycle: pass() lets the
 * phone work, collect() moves arrived datagrams into pending, take() hands out the first that is
 * no retransmission, and step() advances the clock. The test answers through reply(), which builds
 * its text from the request. Line events go to the global register_events instead of the line's
 * own handler.
 */
#include "register_fixture.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <set>
#include <utility>

#include "base/ptime.h"
#include "line_recorder_fixture.h"
#include "agent/group.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "agent/alias.h"
#include "agent/contact.h"

// Global because record() is a plain function with no fixture to reach; SetUp empties it for each
// test.
std::vector<int> register_events;

namespace {

int record(int event, void *)
{
    register_events.push_back(event);
    return 0;
}

}  // namespace

std::string seen_request::method() const
{
    return text.substr(0, text.find(' '));
}

std::string seen_request::header(const std::string &name) const
{
    return wire_header(text, name);
}

// atoi stops at the space, so "2 REGISTER" gives 2.
int seen_request::cseq() const
{
    return atoi(header("CSeq").c_str());
}

void RegisterTest::SetUp()
{
    TransportTest::SetUp();
    register_events.clear();
    peers.push_back(peer);
    ASSERT_EQ(0, ui_peer_bind_unix(&ui, root.path + "/tmp/.vopui0"));
}

void RegisterTest::TearDown()
{
    // begin() replaced the line's handler with the recorder; it is taken out again so that it does
    // not stay for the next test.
    line_state_handle_select(0);
    TransportTest::TearDown();
}

void RegisterTest::begin(const std::vector<std::string> &extra)
{
    ASSERT_EQ(0, start(extra));
    // Installed after start(), so events raised during the start are not recorded. The stamps of
    // now_ms() count from the next line.
    line_state_handle = line_recorder(record);
    started_ms = ptime_monotonic_ms();
}

int64_t RegisterTest::now_ms() const
{
    return ptime_monotonic_ms() - started_ms;
}

/* Everything waiting on the peer sockets, stamped with the time of this step; the
 * keep-alive datagrams (no SIP) are left out. */
void RegisterTest::collect()
{
    // The sockets are emptied one after the other, so requests that arrive in the same step are
    // ordered by peer, not by arrival.
    for (int fd : peers) {
        char buf[70000];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            if (isalpha((unsigned char)buf[0]))
                pending.push_back({ now_ms(), std::string(buf, (size_t)n), fd });
    }
}

/* The clock moves to just past the next deadline (a timer fires on the first step past its
 * time), never more than step_ms at once, so the stamps are exact to the millisecond. */
void RegisterTest::step(int64_t limit_ms, int step_ms)
{
    int due = app_poll_timeout(&a);
    // A negative due means no deadline. With due 400, step_ms 1000 and limit_ms 300, the move is
    // 401 and then cut to 300; the minimum of 1 keeps the callers' loops moving.
    int64_t ms = due < 0 ? step_ms : std::min<int64_t>(step_ms, due + 1);
    ms = std::max<int64_t>(1, std::min<int64_t>(ms, limit_ms));
    advance((int)ms);
}

bool RegisterTest::take(seen_request *out)
{
    while (!pending.empty()) {
        seen_request r = pending.front();
        pending.erase(pending.begin());
        std::string branch = r.header("Via");
        branch = branch.substr(branch.find("branch=") + 7);
        // A retransmission repeats both branch and CSeq. The set outlives the call, so a late copy
        // is recognised too, while a new transaction has a new branch and gets through.
        if (!branches.insert(branch + " " + r.header("CSeq")).second)
            continue;                       /* a retransmission */
        *out = r;
        return true;
    }
    return false;
}

// Looks before it moves the clock, so a waiting request costs no time and max_ms 0 still looks
// once. The end is checked after take(), which lets a request sent on the last step count. On
// timeout the text is empty and fd is -1.
seen_request RegisterTest::next_request(int max_ms, int step_ms)
{
    int64_t end = now_ms() + max_ms;
    seen_request r;
    for (;;) {
        pass();                             /* what the last step queued goes out */
        collect();
        if (take(&r))
            return r;
        if (now_ms() >= end)
            return { now_ms(), "", -1 };
        step(end - now_ms(), step_ms);
    }
}

std::vector<seen_request> RegisterTest::requests_during(int ms, int step_ms)
{
    std::vector<seen_request> out;
    int64_t end = now_ms() + ms;
    for (;;) {
        // All requests share one window: with ms 5000 and a request at 2000, the next wait gets
        // 3000.
        seen_request r = next_request((int)std::max<int64_t>(0, end - now_ms()), step_ms);
        if (r.text.empty())
            return out;
        out.push_back(r);
    }
}

// Waits in real time, in polls of up to 10 ms, and never advances the test's clock; for answers
// that need the system to do something first.
seen_request RegisterTest::wait_real(int real_ms)
{
    collect();
    for (int waited = 0; pending.empty() && waited < real_ms; waited += 10) {
        std::vector<pollfd> p;
        for (int fd : peers)
            p.push_back({ fd, POLLIN, 0 });
        poll(p.data(), p.size(), 10);
        pass();
        collect();
    }
    seen_request r;
    if (!take(&r))
        return { now_ms(), "", -1 };
    return r;
}

// A negative from answers on the socket the request came in on; another descriptor makes the
// answer come from a different peer.
void RegisterTest::reply(const seen_request &req, int status, const std::string &extra, int from)
{
    deliver_from(from >= 0 ? from : req.fd, reply_text(req, status, extra));
}

std::string RegisterTest::reply_text(const seen_request &req, int status, const std::string &extra) const
{
    std::string to = req.header("To");
    // The tag comes from the CSeq, so repeated answers to one request agree: CSeq 3 gives "reg3".
    // A To that already has a tag is kept.
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=reg" + std::to_string(req.cseq());
    std::string text = "SIP/2.0 " + std::to_string(status) + " Answer\r\n";
    // A response must carry every Via in its order. The search stops at the line end before each
    // Via, and moving on by 2 leaves the line end after it to be found as the start of the next.
    for (size_t at = 0; (at = req.text.find("\r\nVia:", at)) != std::string::npos; at += 2)
        text += req.text.substr(at + 2, req.text.find("\r\n", at + 2) - at - 2) + "\r\n";
    text += "From: " + req.header("From") + "\r\nTo: " + to + "\r\nCall-ID: " + req.header("Call-ID") +
            "\r\nCSeq: " + req.header("CSeq") + "\r\n" + wire_text(extra) + "Content-Length: 0\r\n\r\n";
    return text;
}

std::string RegisterTest::own_contact(const std::string &number, int expires) const
{
    return "Contact: <sip:" + number + "@127.0.0.1:" + std::to_string(sip_port) + ">;expires=" +
           std::to_string(expires) + "\n";
}

int RegisterTest::another_peer(int *port)
{
    int fd = udp_on_loopback(port);
    fds.push_back(fd);
    // Being in peers is what makes collect() and wait_real() read this socket.
    peers.push_back(fd);
    return fd;
}

// The server address is the port fd is bound to, so fd should be one of peers for its requests to
// be seen. The first number becomes the main contact, and number "1001" gets the password
// "pw1001".
alias *RegisterTest::add_account(int id, int fd, const std::vector<std::string> &numbers)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    group *g = group0();
    alias *a = alias_create(g);
    a->i_id = id;
    a->i_expires = 300;
    a->i_sub_expires = 3600;
    a->i_call_waiting = 1;
    a->s_server = strdup(("127.0.0.1:" + std::to_string(ntohs(sa.sin_port))).c_str());
    a->s_proxy = strdup("");
    a->s_home_domain = strdup("");
    a->s_forward_number = strdup("");
    a->s_outbound_proxy = strdup("");
    int index = 0;
    for (const std::string &n : numbers) {
        contact *c = contact_create(a);
        c->s_dial_digits = strdup(n.c_str());
        c->s_login = strdup(n.c_str());
        c->s_password = strdup(("pw" + n).c_str());
        c->s_display_name = strdup("");
        c->i_index = index++;
        klist_push_back(&a->contacts, c);
        if (!a->main_contact)
            a->main_contact = c;
    }
    klist_push_back(&g->aliases, a);
    return a;
}

group *RegisterTest::group0()
{
    return static_cast<group *>(klist_first(&a.phone.group_list));
}

// Counts from 0 in list order, whatever the i_id; null past the end.
alias *RegisterTest::account(int n)
{
    auto *al = static_cast<alias *>(klist_first(&group0()->aliases));
    while (al && n-- > 0)
        al = static_cast<alias *>(klist_next(&group0()->aliases, al));
    return al;
}

contact *RegisterTest::number(alias *al, int index)
{
    auto *c = static_cast<contact *>(klist_first(&al->contacts));
    while (c && index-- > 0)
        c = static_cast<contact *>(klist_next(&al->contacts, c));
    return c;
}

std::vector<std::string> RegisterTest::ui_texts()
{
    for (int i = 0; i < 8; i++) {            /* the link writes one text per pass */
        pass();
        ui_peer_poll(&ui, 0);
    }
    std::vector<std::string> out;
    // Only texts ending in a zero byte are returned. The cursor then moves past everything
    // received, so the next call gives just what is new.
    for (size_t i = ui.cursor; i < ui.got.size(); i++)
        if (!ui.got[i].data.empty() && ui.got[i].data.back() == '\0')
            out.push_back(ui.got[i].text);
    ui.cursor = ui.got.size();
    return out;
}
