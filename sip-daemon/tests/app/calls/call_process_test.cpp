/*
 * Calls of the real voxua, driven from the handset's end of line 1 (the UI harness) as the
 * handset would, against sipp peers on loopback, with the stand-in gateway carrying the voice.
 * Each test checks the three ends: the SIP the peer's scenario checks itself (sipp exits 0
 * only when every step went as written), the texts the handset hears, and the gateway's log.
 * A registrar of its own (sipp) takes the account's registration, so the line is idle before
 * the call starts; calls placed go to the peer as the account's proxy.  Keep-alives are off,
 * so the peers hear nothing but the call.
 * The core runs in the short dialect and again in the CCP one, whose texts are STATE and INFO
 * messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "agent/state.h"
#include "common/voxua_rig.h"
#include "phone/media/mgcli.h"
#include "phone/ui/ui_link.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

PROCESS_TESTS(CallCore);

PROCESS_TESTS(CallProcess);

namespace {

const std::string here = PHONE_SOURCE_DIR "/sip-daemon/tests/app/calls/sipp/";
const std::string machine = PHONE_SOURCE_DIR "/sip-daemon/tests/phone/machine/data/";
const std::string calls = PHONE_SOURCE_DIR "/sip-daemon/tests/phone/calls/data/";
const std::string registrar_ok = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/registrar_ok.xml";

enum dialect { SHORT = 0, CCP = 2 };

std::string ccp(int state, const std::string &text = "")
{
    char out[UI_CCP_MAX];
    build_state_message(out, line_state_name_of(state), text.c_str());
    return out;
}

struct CallProcess : VoxuaRig {
    int dialect = SHORT;

    /* A peer on a port of its own; for a caller, voxua is the far end. */
    sipp_end &sipp(const std::string &scenario, bool calls_us = false)
    {
        return VoxuaRig::sipp(scenario, {}, calls_us);
    }
    /* voxua registered with a registrar of its own, its account's proxy the peer: calls
     * placed go there. */
    void start(const sipp_end *proxy, const std::vector<std::string> &extra = {})
    {
        sipp_end &registrar = sipp(registrar_ok);
        std::string at = "127.0.0.1:" + std::to_string(proxy ? proxy->port : sip_peers_free_port());
        std::vector<std::string> argv = { "-s", "127.0.0.1:" + std::to_string(registrar.port),
                                          "--proxy", at, "-u", "1001", "--noalive", "--lport",
                                          std::to_string(sip_port) };
        if (dialect == CCP)
            argv.push_back("--newui");
        argv.insert(argv.end(), extra.begin(), extra.end());
        size_t mg_before = mg_count();
        launch(argv);
        if (HasFatalFailure())
            return;
        /* registered: the line leaves IDLE-ERROR */
        hears(dialect == CCP ? ccp(LS_IDLE) : "SVRD0");
        /* the line's gateway connection (a second after the start): it has asked for the
         * gateway's description */
        ASSERT_TRUE(mg_grows(mg_before)) << out();
    }
    /* Gateway requests from index from on, as "code" or "code on N" for the channel switch. */
    std::vector<std::string> mg_codes(size_t from) { return VoxuaRig::mg_codes(from, MG_SET_CHANNEL_ENABLE); }
};

struct CallCore : CallProcess, ::testing::WithParamInterface<int> {
    void SetUp() override
    {
        dialect = GetParam();
        CallProcess::SetUp();
    }
};

std::string dialect_name(const ::testing::TestParamInfo<int> &i)
{
    return i.param == CCP ? "Ccp" : "Short";
}

/* ---------------------------------------------------------------- incoming calls */

/* The caller rings the line, "hd" answers: the 200's answer names the gateway's channel, the
 * gateway opens, sets and switches the channel on; the caller hangs up and the call record
 * follows. */
TEST_P(CallCore, IncomingCallAnswered)
{
    start(nullptr);
    sipp_end &caller = sipp(here + "uac_answered_peer_bye.xml", true);
    if (dialect == SHORT)
        hears_all({ "ci(2002,Peer)", "rg1" });
    else
        hears(ccp(LS_RINGING, "number: 2002\nname: Peer\n"));
    size_t m0 = mg_count();
    say("hd");
    if (dialect == SHORT)
        hears_all({ "ss", "CONNECTED", "callstate 2002,Peer,0", "SCRI", "LED:OFF" });
    else
        hears(ccp(LS_CONNECTED, "number: 2002\nname: Peer\nduration: 0\npending: \n"));
    if (dialect == SHORT)
        hears_all({ "bz", "display CALL END" });
    hears_prefix(dialect == SHORT ? "CDR I 2002 \"Peer\" " : "INFO CCP/1.0\ninfo-type: CDR\ndirection: IN");
    if (dialect == CCP)
        hears(ccp(LS_CALL_END));
    passed(caller);

    /* The answer's address is the channel's: sipp logged "answer c=IN IP4 <a> m=audio <p> ...". */
    std::smatch m;
    std::string log = caller.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("answer c=IN IP4 ([0-9.]+) m=audio ([0-9]+)")))
        << log;
    bool channel = false;
    for (const json_line &r : mgw_peer_events(&gateway, "request"))
        channel = channel || r.get("local_rtp") == m[1].str() + ":" + m[2].str();
    EXPECT_TRUE(channel) << "the 200 names " << m[1] << ":" << m[2];
    std::vector<std::string> seq = mg_codes(m0);
    ASSERT_GE(seq.size(), 2u);
    EXPECT_EQ("7 on 1", seq[1]) << "set, then on";
    say("hu");
    if (dialect == SHORT)
        hears_all({ "idle", "SCRI", "LED:OFF" });
    else
        hears(ccp(LS_IDLE, "pending: \n"));
    stop_cleanly();
}

TEST_P(CallCore, CallerGivesUpWhileItRings)
{
    start(nullptr);
    sipp_end &caller = sipp(here + "uac_cancelled.xml", true);
    hears(dialect == SHORT ? "rg1" : ccp(LS_RINGING, "number: 2002\nname: Peer\n"));
    if (dialect == SHORT)
        hears_all({ "ss", "idle", "SCRI", "LED:OFF", "CDR I 2002 \"Peer\" 0 0" });
    else
        hears(ccp(LS_IDLE, "pending: \n"));
    passed(caller);
    stop_cleanly();
}

/* Declined and do not disturb: the caller hears 486 and 480 (its scenario checks them). */
TEST_P(CallCore, DeclinedAndDoNotDisturb)
{
    start(nullptr);
    for (const auto &[scenario, text] : { std::pair<std::string, std::string>{ "uac_declined.xml", "hu" },
                                           { "uac_dnd.xml", "DND" } }) {
        SCOPED_TRACE(text);
        sipp_end &caller = sipp(machine + scenario, true);
        hears(dialect == SHORT ? "rg1" : ccp(LS_RINGING, "number: 2002\nname: Peer\n"));
        say(text);
        if (dialect == SHORT)
            hears_all({ "ss", "idle", "SCRI", "LED:OFF", "CDR I 2002 \"Peer\" 0 0" });
        else
            hears(ccp(LS_IDLE, "pending: \n"));
        passed(caller);
    }
    stop_cleanly();
}

/* ---------------------------------------------------------------- outgoing calls */

/* "hd", "1000#": the INVITE to 1000, 180 "wt", the 200, CONNECTED, the ACK; "hu" gives BYE. */
TEST_P(CallCore, OutgoingCallAnsweredAndHungUp)
{
    sipp_end &called = sipp(machine + "uas_ring_answer_bye.xml");
    start(&called);
    say("hd");
    hears_all(dialect == SHORT ? std::vector<std::string>{ "dial", "dl" } : std::vector<std::string>{ ccp(LS_DIAL) });
    say("1000#");
    if (dialect == SHORT)
        hears_all({ "ss", "display CONNECTING 1000", "wt", "ss", "callstate 1000,,0", "SCRI", "LED:OFF",
                "CONNECTED" });
    else
        hears_all({ ccp(LS_DIALING, "number: 1000\n"), ccp(LS_REMOTE_RINGING),
                ccp(LS_CONNECTED, "number: 1000\nname: \nduration: 0\npending: \n") });
    say("hu");
    if (dialect == SHORT)
        hears_all({ "idle", "SCRI", "LED:OFF" });
    hears_prefix(dialect == SHORT ? "CDR O 1000 \"\" " : "INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT");
    passed(called);
    stop_cleanly();
}

/* 183 with early media, then 200: the channel opens at the 183 and is switched off, set again
 * and switched on at the 200. */
TEST_P(CallCore, EarlyMediaThenAnswer)
{
    sipp_end &called = sipp(machine + "uas_early_answer_bye.xml");
    start(&called);
    say("hd");
    say("1000#");
    hears(dialect == SHORT ? "CONNECTED" : ccp(LS_CONNECTED, "number: 1000\nname: \nduration: 0\npending: \n"));
    std::vector<std::string> seq = mg_codes(0);
    std::vector<std::string> tail(seq.end() - std::min<size_t>(seq.size(), 4), seq.end());
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "5", "5", "7 on 1" }), tail);
    say("hu");
    passed(called);
    stop_cleanly();
}

/* 486 while dialling: "display LINE BUSY" and the busy tone. */
TEST_P(CallCore, BusyWhileDialling)
{
    sipp_end &called = sipp(calls + "uas_busy.xml");
    start(&called);
    say("hd");
    say("1000#");
    if (dialect == SHORT)
        hears_all({ "display LINE BUSY", "bz", "CDR O 1000 \"\" 0 0" });
    else
        hears(ccp(LS_REMOTE_BUSY, "LINE BUSY\n"));
    passed(called);
    say("hu");
    hears(dialect == SHORT ? "idle" : ccp(LS_IDLE, "pending: \n"));
    stop_cleanly();
}

TEST_P(CallCore, GivenUpWhileItRings)
{
    sipp_end &called = sipp(calls + "uas_ring_cancel.xml");
    start(&called);
    say("hd");
    say("1000#");
    hears(dialect == SHORT ? "wt" : ccp(LS_REMOTE_RINGING));
    say("hu");
    if (dialect == SHORT)
        hears_all({ "idle", "SCRI", "LED:OFF", "CDR O 1000 \"\" 0 0" });
    else
        hears(ccp(LS_IDLE, "pending: \n"));
    passed(called);
    stop_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Dialects, CallCore, ::testing::Values(SHORT, CCP), dialect_name);

/* ---------------------------------------------------------------- during the call */

/* Hold and take back by two flashes: the peer checks the hold body (no address, sendonly) and
 * the resume (sendrecv). */
TEST_F(CallProcess, HoldAndTakeBackByFlash)
{
    sipp_end &called = sipp(machine + "uas_hold_resume_bye.xml");
    start(&called);
    say("hd");
    say("2002#");
    hears("CONNECTED");
    size_t m0 = mg_count();
    say("hf");
    hears_all({ "LED:ON", "dial", "dl" });
    /* the peer has answered the hold (a second re-INVITE must wait for the first one) */
    ASSERT_EQ(0, proc_wait_output(&daemon, "CSeq: 3 ACK")) << out();
    say("hf");
    hears("ss");
    hears_prefix("callstate 2002,,");
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "7 on 1" }), mg_codes(m0));
    ASSERT_EQ(0, proc_wait_output(&daemon, "CSeq: 4 ACK")) << out();   /* the resume answered */
    say("hu");
    passed(called);
    stop_cleanly();
}

/* The peer holds the call: the channel goes quiet and the handset plays music. */
TEST_F(CallProcess, HeldByThePeer)
{
    sipp_end &called = sipp(here + "uas_answer_held_by_peer.xml");
    start(&called);
    say("hd");
    say("2002#");
    hears("CONNECTED");
    size_t m0 = mg_count();
    hears("music");
    EXPECT_EQ((std::vector<std::string>{ "7 on 0" }), mg_codes(m0));
    passed(called);                                      /* the peer hangs up while it holds */
    stop_cleanly();
}

/* A second caller while talking; the flash swaps to it (the first is held) and back. */
TEST_F(CallProcess, FlashSwapsWithASecondCaller)
{
    sipp_end &first = sipp(machine + "uas_hold_resume_bye.xml");
    start(&first);
    say("hd");
    say("2002#");
    hears("CONNECTED");
    sipp_end &second = sipp(here + "uac_waiting_held.xml", true);
    hears("SCRI 2002 pending");
    say("hf");                                       /* first held, second answered */
    hears_all({ "ss", "callstate 2002,Peer,0" });
    ASSERT_EQ(0, proc_wait_output(&daemon, "CSeq: 3 ACK")) << out();   /* the hold answered */
    say("hf");                                       /* second held, first back */
    hears("ss");
    hears_prefix("callstate 2002,,");
    passed(second);                                   /* the second hangs up while held */
    ASSERT_EQ(0, proc_wait_output(&daemon, "CSeq: 4 ACK")) << out();   /* the resume answered */
    say("hu");
    passed(first);
    stop_cleanly();
}

/* DTMF by each method: the gateway's event, a dtmf-relay INFO, a telephone-event INFO. */
TEST_F(CallProcess, DigitsByEachMethod)
{
    const struct {
        const char *method, *scenario;
    } cases[] = {
        { "1", "uas_answer_bye.xml" }, { "2", "uas_dtmf_relay.xml" }, { "3", "uas_dtmf_event.xml" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        sipp_end &called = sipp(c.method[0] == '1' ? calls + c.scenario : here + c.scenario);
        start(&called, { "--obddtmf", c.method });
        say("hd");
        say("2002#");
        hears("CONNECTED");
        size_t m0 = mg_count();
        say("5");
        if (c.method[0] == '1') {
            EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
                auto seq = mg_codes(m0);
                return std::find(seq.begin(), seq.end(), std::to_string(MG_SEND_EVENT)) != seq.end();
            })) << out();
        }
        say("hu");
        passed(called);
        stop_cleanly();
    }
}

/* ---------------------------------------------------------------- transfers */

/* ":transfer", then the target (a second peer, dialled by its address without "sip:"), which
 * is called after two seconds and given up while it rings: the held peer is referred to the
 * target blindly. */
TEST_F(CallProcess, BlindTransfer)
{
    sipp_end &held = sipp(here + "uas_held_referred.xml");
    sipp_end &target = sipp(calls + "uas_ring_cancel.xml");
    start(&held);
    say("hd");
    say("3003#");
    hears("CONNECTED");
    say(":transfer");
    hears_all({ "LED:ON", "dial", "dl" });
    say("2000@127.0.0.1:" + std::to_string(target.port) + "#");
    hears("wt");
    say("hu");
    passed(held);
    passed(target);
    stop_cleanly();
}

/* ":transfer", then the target, which answers; hanging up refers the held peer to the target
 * with Replaces naming the consultation dialog, escaped once (the held peer checks it). */
TEST_F(CallProcess, AttendedTransfer)
{
    sipp_end &held = sipp(here + "uas_held_referred_replaces.xml");
    sipp_end &target = sipp(calls + "uas_answer.xml");
    start(&held);
    say("hd");
    say("3003#");
    hears("CONNECTED");
    say(":transfer");
    hears_all({ "LED:ON", "dial", "dl" });
    say("2000@127.0.0.1:" + std::to_string(target.port) + "#");
    hears("CONNECTED");                              /* the target answered */
    say("hu");
    hears("idle");
    passed(held);
    passed(target);
    stop_cleanly();
}

/* ---------------------------------------------------------------- dialling and accounts */

/* "123#" dials 123; with --pkey the '#' is part of the number. */
TEST_F(CallProcess, PoundSendsTheNumberUnlessItIsADigit)
{
    for (const auto &[option, scenario] : { std::pair<std::string, std::string>{ "", "uas_number_123.xml" },
                                             { "--pkey", "uas_number_123_pound.xml" } }) {
        SCOPED_TRACE(scenario);
        sipp_end &called = sipp(here + scenario);
        start(&called, option.empty() ? std::vector<std::string>{} : std::vector<std::string>{ option });
        say("hd");
        say("123#");
        hears(std::string("display CONNECTING ") + (option.empty() ? "123" : "123#"));
        passed(called);
        stop_cleanly();
    }
}

/* ":logout" unregisters the account and the line waits in LOGOUT; ":login" registers it
 * again, and the line is idle once the registrar has answered. */
TEST_F(CallProcess, LogoutAndLogin)
{
    sipp_end &registrar = sipp(here + "registrar_logout_login.xml");
    std::vector<std::string> argv = { voxua, "-s", "127.0.0.1:" + std::to_string(registrar.port), "-u",
                                      "1001", "--noalive", "--newui", "--lport", std::to_string(sip_port) };
    ASSERT_EQ(0, proc_start(&daemon, argv, root.path));
    ASSERT_EQ(0, proc_wait_path(&daemon, root.path + "/tmp/.vopui_cli0", PROC_WAIT_MS)) << out();
    ui_peer_target_unix(&ui, root.path + "/tmp/.vopui_cli0");
    hears(ccp(LS_IDLE));
    say(":logout");
    hears(ccp(LS_LOGOUT));
    /* the registrar has taken the unregistration: the handset hears the account's state */
    hears_prefix("INFO CCP/1.0\ninfo-type: REGISTER\n");
    say(":login");
    hears_all({ "login", ccp(LS_IDLE_ERROR), ccp(LS_IDLE) });
    passed(registrar);
    stop_cleanly();
}

/* ":login" typed before the registrar has answered the logout: the registration sent asks for
 * the binding again (not a second unregistration), the unregistration's late 200 leaves it
 * alone, and the line ends registered and idle. */
TEST_F(CallProcess, LoginBeforeTheLogoutIsAnswered)
{
    sipp_end &registrar = sipp(here + "registrar_quick_logout_login.xml");
    std::vector<std::string> argv = { voxua, "-s", "127.0.0.1:" + std::to_string(registrar.port), "-u",
                                      "1001", "--noalive", "--newui", "--lport", std::to_string(sip_port) };
    ASSERT_EQ(0, proc_start(&daemon, argv, root.path));
    ASSERT_EQ(0, proc_wait_path(&daemon, root.path + "/tmp/.vopui_cli0", PROC_WAIT_MS)) << out();
    ui_peer_target_unix(&ui, root.path + "/tmp/.vopui_cli0");
    hears(ccp(LS_IDLE));
    say(":logout");
    hears(ccp(LS_LOGOUT));
    ASSERT_EQ(0, proc_wait_output(&daemon, ";expires=0")) << out();     /* the unregistration went */
    say(":login");
    hears_all({ "login", ccp(LS_IDLE_ERROR), ccp(LS_IDLE) });
    passed(registrar);
    /* the late answer to the logout takes the line out of IDLE no more */
    EXPECT_LT(ui_peer_wait(&ui, ccp(LS_IDLE_ERROR), 300), 0) << ui_peer_dump(&ui);
    EXPECT_LT(ui_peer_wait(&ui, ccp(LS_LOGOUT), 100), 0) << ui_peer_dump(&ui);
    stop_cleanly();
}

}  // namespace
