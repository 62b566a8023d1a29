/* The real voxua called by sipp on loopback, with the stand-in gateway behind its lines and the
 * UI harness as their handsets.  Each sipp scenario checks the order of what it gets and exits
 * 0 when the call went as written; the test then reads sipp's message log for the details
 * (statuses, tags, bodies) and the gateway's log for the media.
 * A line starts in IDLE-ERROR (no registrar here), and the hardware report ("HWF", then
 * "HWO") brings it to IDLE.  What needs other line states is tested in the test process
 * (invite_in_test and the others here). */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

PROCESS_TESTS(CalledVoxua);

namespace {

const std::string voxua = PHONE_BINARY_DIR "/sip-daemon/voxua";
const std::string mgw = PHONE_BINARY_DIR "/platform/mgw";
const std::string DATA = PHONE_SOURCE_DIR "/sip-daemon/tests/incoming/data/";

/* What the handset hears of a call from 1000 "Peer" that rings and is given up. */
const std::vector<std::string> rang_and_gone = { "T_OB_DTMF 0", "ci(1000,Peer)", "rg1", "ss", "idle",
                                                 "SCRI", "LED:OFF", "CDR I 1000 \"Peer\" 0 0" };

constexpr int MG_OPEN_CHANNEL = 3;       /* the gateway's request codes, as its log shows them */

/* One message of sipp's log. */
struct logged {
    bool        received;
    std::string text;
    int status() const { return text.compare(0, 8, "SIP/2.0 ") == 0 ? atoi(text.c_str() + 8) : 0; }
    std::string header(const std::string &name) const
    {
        std::string key = "\n" + name + ":";
        size_t at = text.find(key);
        if (at == std::string::npos)
            return "";
        at = text.find_first_not_of(' ', at + key.size());
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    }
    std::string to_tag() const
    {
        std::string to = header("To");
        size_t at = to.find(";tag=");
        return at == std::string::npos ? "" : to.substr(at + 5, to.find(';', at + 5) - at - 5);
    }
    std::string cseq_method() const { std::string c = header("CSeq"); return c.substr(c.find(' ') + 1); }
    std::string body() const
    {
        size_t at = text.find("\r\n\r\n");
        return at == std::string::npos ? "" : text.substr(at + 4);
    }
};

/* A sipp caller: its scenario, keys and log. */
struct caller {
    proc_harness proc;
    std::string  log_path;
    std::string  why;
    int          port = 0;
    /* What sipp received, in order. */
    std::vector<logged> received() const
    {
        std::ifstream in(log_path);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        std::vector<logged> out;
        const std::string mark = "message received [";
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos;) {
            size_t start = text.find("\n\n", at);
            if (start == std::string::npos)
                break;
            start += 2;
            size_t end = text.find("\n----------", start);
            std::string msg = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out.push_back({ true, msg });
            at = start;
        }
        return out;
    }
    std::vector<int> statuses() const
    {
        std::vector<int> out;
        for (const logged &m : received())
            if (m.status())
                out.push_back(m.status());
        return out;
    }
    std::string report() const { return why + proc_output(&proc) + "\n--- log\n" + read(log_path); }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ~caller()
    {
        if (proc.pid > 0)
            proc_stop(&proc, SIGKILL, 1000);
    }
};

struct CalledVoxua : ::testing::Test {
    test_dir     root;
    mgw_peer     gateway;
    proc_harness daemon;
    ui_peer      ui[2];
    int          sip_port = 0;
    int          server_port = 0;      /* the registrar's: nobody answers there */
    int          lines = 1;
    int          callers = 0;

    void SetUp() override { app_device_files(root); }
    void TearDown() override
    {
        if (daemon.pid > 0)
            proc_stop(&daemon, SIGKILL, 1000);
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
    }
    std::string out() { return proc_output(&daemon); }

    /* voxua with `n` lines (number 1001, a registrar nobody answers), every line connected to
     * the gateway; the lines listed in `idle` are brought to IDLE.  With store keys in env the
     * configuration comes from them (--envcfg), the SIP port being SIP_LOCAL_PORT. */
    void start(int n, const std::vector<int> &idle, const std::vector<std::string> &extra = {},
               const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        lines = n;
        for (int i = 0; i < n; i++)
            ASSERT_EQ(0, ui_peer_bind_unix(&ui[i], root.path + "/tmp/.vopui" + std::to_string(i)));
        ASSERT_EQ(0, mgw_peer_start(&gateway, mgw, root.path, n)) << proc_output(&gateway.proc);
        sip_port = app_free_udp_port();
        for (const auto &[key, value] : env)
            if (key == "SIP_LOCAL_PORT")
                sip_port = atoi(value.c_str());
        server_port = app_free_udp_port();
        std::vector<std::string> argv = { voxua };
        if (env.empty())
            argv.insert(argv.end(), { "-s", "127.0.0.1:" + std::to_string(server_port), "-u", "1001",
                                      "--lport", std::to_string(sip_port) });
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> environment;
        for (const auto &[key, value] : env)
            environment.push_back(key + "=" + value);
        ASSERT_EQ(0, proc_start(&daemon, argv, root.path, environment));
        for (int i = 0; i < n; i++) {
            std::string cli = root.path + "/tmp/.vopui_cli" + std::to_string(i);
            ASSERT_EQ(0, proc_wait_path(&daemon, cli, PROC_WAIT_MS)) << out();
            ui_peer_target_unix(&ui[i], cli);
        }
        ASSERT_EQ(0, proc_wait_udp_port(&daemon, sip_port, PROC_WAIT_MS)) << out();
        ASSERT_EQ(0, mgw_peer_wait(&gateway, [n](const std::vector<json_line> &log) {
            int asked = 0;
            for (const auto &j : log)
                asked += j.is("request") && j.num("code") == 1;
            return asked >= n;
        }, PROC_WAIT_MS)) << out();
        for (int id : idle) {
            say(id, "HWF");
            say(id, "HWO");
        }
        for (int i = 0; i < n; i++)
            ui[i].cursor = ui[i].got.size();
    }
    /* A text from line id's handset, waited for until voxua has taken it. */
    void say(int id, const std::string &text)
    {
        int before = app_count_output(&daemon, "receive ui: " + text);
        ASSERT_EQ(0, ui_peer_send(&ui[id - 1], text));
        ASSERT_TRUE(app_wait_output(&daemon, "receive ui: " + text, PROC_WAIT_MS, before + 1)) << out();
    }
    /* A sipp caller towards voxua with the scenario and keys; its pause is pause_ms. */
    void call(caller &c, const std::string &scenario, std::vector<std::pair<std::string, std::string>> keys,
              int pause_ms = 0)
    {
        c.port = sip_peers_free_port();
        c.log_path = root.path + "/sipp-" + std::to_string(++callers) + "-messages.log";
        bool have_addr = false;
        for (auto &k : keys)
            have_addr |= k.first == "c_addr";
        if (!have_addr)
            keys.push_back({ "c_addr", "127.0.0.2" });
        std::vector<std::string> extra = { "127.0.0.1:" + std::to_string(sip_port), "-m", "1", "-timeout",
                                           "60s", "-trace_msg", "-message_file", c.log_path, "-d",
                                           std::to_string(pause_ms) };
        for (const auto &[key, value] : keys) {
            extra.push_back("-key");
            extra.push_back(key);
            extra.push_back(value);
        }
        ASSERT_EQ(0, sip_peers_start_sipp(&c.proc, root, DATA + scenario, c.port, extra, &c.why)) << c.why;
    }
    /* Waits for the caller to end; its exit code. */
    int finish(caller &c) { return proc_wait_exit(&c.proc, PROC_WAIT_MS); }
    /* The texts line id's handset got since the last call (after ms), those of registration
     * left out. */
    std::vector<std::string> ui_texts(int id, int ms = 300)
    {
        ui_peer &p = ui[id - 1];
        ui_peer_poll(&p, ms);
        std::vector<std::string> texts;
        for (size_t i = p.cursor; i < p.got.size(); i++) {
            const ui_datagram &d = p.got[i];
            /* The greeting has no NUL; "RSIP..." tells of registration, not of calls. */
            if (!d.data.empty() && d.data.back() == '\0' && d.text.compare(0, 4, "RSIP") != 0)
                texts.push_back(d.text);
        }
        p.cursor = p.got.size();
        return texts;
    }
    /* The same, once the text `last` has come (a call's texts are sent while its caller is
     * already going, so its end is no sign that they are all there). */
    std::vector<std::string> ui_texts_through(int id, const std::string &last)
    {
        ui_peer &p = ui[id - 1];
        size_t from = p.cursor;
        ui_peer_wait(&p, last, PROC_WAIT_MS);
        p.cursor = from;
        return ui_texts(id);
    }
    /* Waits until the gateway has opened n channels; 0 or -1. */
    int gateway_wait_opened(size_t n)
    {
        return mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) { return opened().size() >= n; }, PROC_WAIT_MS);
    }
    std::vector<json_line> opened()
    {
        std::vector<json_line> out;
        for (const auto &j : mgw_peer_events(&gateway, "request"))
            if (j.num("code") == MG_OPEN_CHANNEL)
                out.push_back(j);
        return out;
    }
    void stop_cleanly()
    {
        EXPECT_EQ(0, proc_stop(&daemon)) << out();
        EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
    }
};

/* A ringing call the caller gives up: 200 to the CANCEL, 487 to the INVITE with the tag the
 * 100 and 180 carried, and the gateway session opened for it is closed again. */
TEST_F(CalledVoxua, RingsAndIsCancelled)
{
    start(1, { 1 });
    caller c;
    call(c, "caller_cancels.xml", { { "user", "1001" }, { "uri_params", "" } }, 300);
    ASSERT_EQ(0, finish(c)) << c.report();
    auto got = c.received();
    ASSERT_EQ((std::vector<int>{ 100, 180, 200, 487 }), c.statuses()) << c.report();
    EXPECT_EQ("CANCEL", got[2].cseq_method());
    EXPECT_EQ(got[0].header("Via"), got[2].header("Via"));     /* the INVITE's branch */
    std::string tag = got[0].to_tag();
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag, got[1].to_tag());
    EXPECT_EQ(tag, got[3].to_tag());
    EXPECT_EQ("<sip:1001@127.0.0.1:" + std::to_string(sip_port) + ">", got[1].header("Contact"));
    EXPECT_EQ(rang_and_gone, ui_texts_through(1, rang_and_gone.back()));
    EXPECT_EQ(1u, opened().size());
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &log) {
        for (const auto &j : log)
            if (j.is("close"))
                return true;
        return false;
    })) << out();
    stop_cleanly();
}

/* Statuses that need no call: a To tag outside any dialog, a number that is not ours, a line
 * number that the phone does not have. */
TEST_F(CalledVoxua, StatusesWithoutACall)
{
    start(1, { 1 });
    struct { const char *name; const char *user, *uri_params, *to_params; int status; } cases[] = {
        { "to tag", "1001", "", ";tag=stale1", 400 },
        { "unknown number", "9999", "", "", 404 },
        { "no such line", "1001", ";port=2", "", 403 },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        caller c;
        call(c, "caller_refused.xml",
             { { "user", k.user }, { "uri_params", k.uri_params }, { "to_params", k.to_params } });
        ASSERT_EQ(0, finish(c)) << c.report();
        EXPECT_EQ((std::vector<int>{ k.status }), c.statuses()) << c.report();
        auto got = c.received();
        ASSERT_FALSE(got.empty());
        std::string to = got.back().header("To");
        EXPECT_FALSE(got.back().to_tag().empty()) << to;
        EXPECT_EQ(to.find(";tag="), to.rfind(";tag=")) << to;   /* one tag, never two */
    }
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(ui_texts(1, 50).empty());
    stop_cleanly();
}

/* The Request-URI's "port" names the line: line 2 rings even though line 1 is the default, and
 * once line 2 is out of order the caller hears busy. */
TEST_F(CalledVoxua, PortNamesTheLine)
{
    start(2, { 1, 2 }, { "--df-line", "1" });
    caller rings;
    call(rings, "caller_cancels.xml", { { "user", "1001" }, { "uri_params", ";port=2" } }, 200);
    ASSERT_EQ(0, finish(rings)) << rings.report();
    EXPECT_EQ((std::vector<int>{ 100, 180, 200, 487 }), rings.statuses());
    EXPECT_EQ(rang_and_gone, ui_texts_through(2, rang_and_gone.back()));
    EXPECT_TRUE(ui_texts(1, 0).empty());

    say(2, "HWF");
    caller busy;
    call(busy, "caller_refused.xml", { { "user", "1001" }, { "uri_params", ";port=2" }, { "to_params", "" } });
    ASSERT_EQ(0, finish(busy)) << busy.report();
    EXPECT_EQ((std::vector<int>{ 486 }), busy.statuses());
    EXPECT_EQ(1u, opened().size());                 /* only the call that rang */
    stop_cleanly();
}

/* Operation mode 5 has no call waiting: with every line busy the caller hears ringing, then
 * busy, each answer with a tag of its own, and no call is made. */
TEST_F(CalledVoxua, ModeFiveRingsThenBusy)
{
    start(1, {}, { "--mode", "5" });              /* the line is not registered: busy */
    caller c;
    call(c, "caller_refused.xml", { { "user", "1001" }, { "uri_params", "" }, { "to_params", "" } });
    ASSERT_EQ(0, finish(c)) << c.report();
    EXPECT_EQ((std::vector<int>{ 180, 486 }), c.statuses());
    auto got = c.received();
    ASSERT_EQ(2u, got.size());
    EXPECT_FALSE(got[0].to_tag().empty());
    EXPECT_NE(got[0].to_tag(), got[1].to_tag());
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(ui_texts(1, 50).empty());
    stop_cleanly();
}

/* A busy line takes one waiting call: a second caller hears ringing, then busy; the first one
 * gives up, and the handset keeps a missed-call record of it. */
TEST_F(CalledVoxua, SecondWaitingCallIsBusyAndTheFirstIsMissed)
{
    start(1, {});                                 /* not idle: every call waits */
    caller first, second;
    call(first, "caller_cancels.xml", { { "user", "1001" }, { "uri_params", "" } }, 1500);
    ASSERT_EQ(0, gateway_wait_opened(1)) << out();
    call(second, "caller_refused.xml", { { "user", "1001" }, { "uri_params", "" }, { "to_params", "" } });
    ASSERT_EQ(0, finish(second)) << second.report();
    EXPECT_EQ((std::vector<int>{ 100, 180, 486 }), second.statuses());
    auto got = second.received();
    ASSERT_EQ(3u, got.size());
    EXPECT_NE(got[1].to_tag(), got[2].to_tag());
    ASSERT_EQ(0, finish(first)) << first.report();
    EXPECT_EQ((std::vector<int>{ 100, 180, 200, 487 }), first.statuses());
    const std::vector<std::string> missed = { "T_OB_DTMF 0", "T_OB_DTMF 0", "CDR I 1000 \"Peer\" 0 0" };
    EXPECT_EQ(missed, ui_texts_through(1, missed.back()));
    stop_cleanly();
}

/* The missed-call record names the account of the number called: with several accounts, the
 * one numbered i_id 2 is "#1" before the caller's number. */
TEST_F(CalledVoxua, MissedCallNamesTheAccount)
{
    int port = app_free_udp_port();
    start(1, {}, { "--envcfg", "--mul-svr" },
          { { "SIP_REGISTRAR", "127.0.0.1:" + std::to_string(app_free_udp_port()) },
            { "SIP_LOCAL_PORT", std::to_string(port) }, { "SIP_GROUP_NUM", "1" }, { "SIP_LINE0_GROUP", "0" },
            { "SIP_CONTACT2_GROUP", "0" }, { "SIP_CONTACT2_DIAL_DIGITS", "1001" } });
    caller c;
    call(c, "caller_cancels.xml", { { "user", "1001" }, { "uri_params", "" } }, 200);
    ASSERT_EQ(0, finish(c)) << c.report();
    EXPECT_EQ((std::vector<int>{ 100, 180, 200, 487 }), c.statuses());
    const std::vector<std::string> missed = { "T_OB_DTMF 0", "CDR I #11000 \"Peer\" 0 0" };
    EXPECT_EQ(missed, ui_texts_through(1, missed.back()));
    stop_cleanly();
}

/* An offer whose address is the device's own opens the channel towards 0.0.0.0; the server
 * address stays what it was, so the next call's channel opens towards it again. */
TEST_F(CalledVoxua, OwnAddressOpensTowardsNowhere)
{
    start(1, { 1 });
    for (const char *addr : { "127.0.0.1", "127.0.0.2" }) {
        SCOPED_TRACE(addr);
        caller c;
        call(c, "caller_cancels.xml", { { "user", "1001" }, { "uri_params", "" }, { "c_addr", addr } }, 100);
        ASSERT_EQ(0, finish(c)) << c.report();
    }
    auto open = opened();
    ASSERT_EQ(2u, open.size()) << out();
    std::string port = ":" + std::to_string(server_port);
    EXPECT_EQ("0.0.0.0" + port, open[0].get("remote_rtcp"));
    EXPECT_EQ("127.0.0.1" + port, open[1].get("remote_rtcp"));
    stop_cleanly();
}

/* Under early media an INVITE without an offer hears the device's offer in the 183. */
TEST_F(CalledVoxua, EarlyMediaOffersInThe183)
{
    start(1, { 1 }, { "--early-media" });
    caller c;
    call(c, "caller_no_offer.xml", { { "user", "1001" }, { "uri_params", "" } }, 100);
    ASSERT_EQ(0, finish(c)) << c.report();
    auto got = c.received();
    ASSERT_EQ((std::vector<int>{ 100, 183, 200, 487 }), c.statuses()) << c.report();
    EXPECT_EQ(got[0].header("Via"), got[2].header("Via"));
    std::string body = got[1].body();
    EXPECT_NE(std::string::npos, body.find(" RTP/AVP 0 8 18 4 3\r\n")) << body;   /* every codec */
    EXPECT_EQ(std::to_string(body.size()), got[1].header("Content-Length"));
    stop_cleanly();
}

/* A DTMF INFO within the early dialog reaches the handset as its digit. */
TEST_F(CalledVoxua, InfoSignalGivesTheDigit)
{
    start(1, { 1 });
    caller c;
    call(c, "caller_info.xml", { { "user", "1001" }, { "uri_params", "" } }, 100);
    ASSERT_EQ(0, finish(c)) << c.report();
    auto got = c.received();
    ASSERT_EQ((std::vector<int>{ 100, 180, 200, 200, 487 }), c.statuses()) << c.report();
    EXPECT_EQ("INFO", got[2].cseq_method());
    EXPECT_EQ(got[0].header("Via"), got[3].header("Via"));
    std::vector<std::string> heard = rang_and_gone;
    heard.insert(heard.begin() + 3, "DTMF 1");          /* the digit while it rings */
    EXPECT_EQ(heard, ui_texts_through(1, heard.back()));
    stop_cleanly();
}

/* OPTIONS is answered for our number with the methods we take, and 404 for another; both
 * answers carry a To tag. */
TEST_F(CalledVoxua, OptionsAnsweredWithAllow)
{
    start(1, { 1 });
    caller c;
    call(c, "options.xml", {});
    ASSERT_EQ(0, finish(c)) << c.report();
    auto got = c.received();
    ASSERT_EQ((std::vector<int>{ 200, 404 }), c.statuses()) << c.report();
    EXPECT_EQ("INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE",
              got[0].header("Allow"));
    EXPECT_EQ("<sip:1001@127.0.0.1:" + std::to_string(sip_port) + ">", got[0].header("Contact"));
    EXPECT_FALSE(got[0].to_tag().empty());
    EXPECT_FALSE(got[1].to_tag().empty());
    stop_cleanly();
}

}  // namespace
