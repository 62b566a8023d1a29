/*
 * incoming_fixture - voxua's application in the test process, called: the real stack,
 * transport and SIP socket on loopback, the stand-in media gateway behind every line, the
 * line's handset held by the UI harness, and a line table set that records the events the
 * signalling raises and leaves the line's state alone.  The line machine's handlers are not
 * all built yet, so a test puts the line into the state a case needs by hand.
 * The caller is a UDP socket of the test that sends the requests a test writes
 * (call_request) and reads what comes back; the real peer (sipp) tests run beside it on real
 * time through pass_until.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/ui_peer.h"
#include "transport_fixture.h"

struct alias;
struct call;
struct group;
struct line;
struct ksip_message;

/* One event the recording table took: the event and the line's state at the time. */
struct seen_event {
    int event;
    int state;
    int line_id;
    bool operator==(const seen_event &o) const { return event == o.event && state == o.state; }
};
extern std::vector<seen_event> incoming_events;

/* A response as the caller got it. */
struct sip_reply {
    std::string text;
    int         status() const;
    std::string header(const std::string &name) const;   /* first value, "" when absent */
    std::string to_tag() const;
    std::string body() const;
};

/* What a test call sends: the parts of an INVITE or in-dialog request that vary. */
struct call_leg {
    std::string call_id;
    std::string user;            /* the called number */
    std::string from_tag;        /* the caller's: "f" and the Call-ID */
    std::string to_tag;          /* ours, once a 1xx told it */
    int         cseq = 1;
    explicit call_leg(const std::string &id, const std::string &number = "1001")
        : call_id(id), user(number), from_tag("f" + id) {}
};

class IncomingTest : public TransportTest {
public:
    /* An SDP offer from the caller; c= addr, one audio line (PCMU, PCMA, events 101). */
    static std::string offer(const std::string &addr = "127.0.0.2", int port = 40000);

protected:
    void SetUp() override;
    void TearDown() override;

    /* start() with the extra options and `lines` lines (each behind the gateway and a UI
     * peer), the recording table, the gateway connected; ASSERTs success. */
    void begin(const std::vector<std::string> &extra = {}, int lines = 1);

    /* A request of the leg: method, extra header lines (each ending in "\n"), body with its
     * Content-Type (none when empty; an SDP body may use bare line feeds, any other goes as
     * given), Request-URI parameters. */
    std::string request(const std::string &method, const call_leg &leg, const std::string &extra = "",
                        const std::string &body = "", const std::string &type = "application/sdp",
                        const std::string &uri_params = "") const;
    /* Sends text from the caller socket and runs passes until the answers are out: every
     * response the caller got, gathered until a final one and a short quiet, or wait_ms.
     * Requests that reach the caller (the BYE of a replaced call) go to `stray`. */
    std::vector<sip_reply> exchange(const std::string &text, int wait_ms = 200);
    /* The INVITE of the leg with its answers; the leg's to_tag is taken from a 1xx. */
    std::vector<sip_reply> invite(call_leg &leg, const std::string &extra = "",
                                  const std::string &body = offer(), const std::string &uri_params = "");
    /* The CANCEL of the leg's INVITE, with its answers. */
    std::vector<sip_reply> cancel(call_leg leg);
    /* What the line machine does with a call that ended: media closed, call released. */
    void release(line *l);
    /* The body's first audio m-line with its port written "PORT" ("" without one): the port
     * is the gateway's choice. */
    static std::string audio_line(const std::string &sdp);
    /* The statuses of a list of answers, in order. */
    static std::vector<int> statuses(const std::vector<sip_reply> &replies);

    line  *line_n(int id);
    group *group0();
    alias *account();
    /* The call of the line whose Call-ID is call_id, current or pending, or NULL. */
    call *find_call(line *l, const std::string &call_id);
    /* The texts the line's handset got since the last call, without their NUL. */
    std::vector<std::string> ui_texts(int line_id = 1);
    /* The events recorded since the last call. */
    std::vector<seen_event> events();
    /* Gateway requests of code `code` logged since the mark. */
    size_t mg_mark();
    std::vector<json_line> mg_requests(int code, size_t from);

    mgw_peer             gateway;
    ui_peer              ui[2];
    int                  caller = -1;      /* the caller's socket */
    int                  caller_port = 0;
    std::vector<std::string> stray;        /* requests the caller got (BYE of a replaced call) */
};
