/*
 * Holding, transfers and conferences of the real voxua, driven from the handset's end of
 * line 1 (the UI harness), with the stand-in gateway behind the line and sipp peers on
 * loopback: callers ("a", "b") call voxua directly, and the number 3003 that the user dials is
 * a sipp target ("c") behind kamailio, which is also the registrar.  Each sipp scenario checks
 * what reaches it in order (a hold offer, a resume, a REFER and its Refer-To) and exits 0 only
 * when everything went as written; the test checks what the handset hears and waits for the
 * peers.  The operation modes run the same calls with --mode.
 * Keep-alives are off, so the peers hear nothing but the calls.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "agent/state.h"
#include "common/voxua_rig.h"
#include "phone/ui/ui_link.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

PROCESS_TESTS(ModeTwoStart);

PROCESS_TESTS(LineProcess);

namespace {

const std::string here = PHONE_SOURCE_DIR "/sip-daemon/tests/app/line/";
const std::string registrar_conflict =
    PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/registrar_conflict.xml";

std::string ccp(int state, const std::string &text = "")
{
    char out[UI_CCP_MAX];
    build_state_message(out, line_state_name_of(state), text.c_str());
    return out;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LineProcess : VoxuaRig {
    proc_harness proxy;
    int          proxy_port = 0;
    int          target_port = 0;        /* where the proxy sends calls to 3003 */

    void SetUp() override
    {
        VoxuaRig::SetUp();
        target_port = sip_peers_free_port();
    }
    void TearDown() override
    {
        VoxuaRig::TearDown();
        if (proxy.pid > 0)
            proc_stop(&proxy, SIGKILL, 1000);
    }

    /* kamailio as registrar and proxy, calls to 3003 going to target_port. */
    void start_proxy()
    {
        proxy_port = sip_peers_free_port();
        std::string cfg = read_file(here + "data/kamailio_proxy.cfg.in");
        for (size_t at; (at = cfg.find("@TARGET@")) != std::string::npos;)
            cfg.replace(at, 8, std::to_string(target_port));
        std::string path = root.path + "/kamailio_proxy.cfg.in";
        std::ofstream(path) << cfg;
        std::string why;
        ASSERT_EQ(0, sip_peers_start_kamailio(&proxy, root, path, proxy_port, {}, &why)) << why;
    }
    /* A sipp peer: a caller calls voxua, the target listens on target_port. */
    sipp_end &sipp(const std::string &scenario, bool target = false,
                   const std::vector<std::string> &more = {})
    {
        return VoxuaRig::sipp(here + "sipp/" + scenario, more, !target, target ? target_port : 0);
    }
    /* voxua as number 1001 with the server at `server` (kamailio unless given); waits for the
     * link to the handset. */
    void launch(const std::vector<std::string> &extra, int server = 0)
    {
        std::vector<std::string> argv = { "-s", "127.0.0.1:" + std::to_string(server ? server : proxy_port),
                                          "-u", "1001", "--noalive", "--lport", std::to_string(sip_port) };
        argv.insert(argv.end(), extra.begin(), extra.end());
        VoxuaRig::launch(argv);
    }
    /* The proxy, then voxua registered with it: the line is idle. */
    void start(const std::vector<std::string> &extra = {})
    {
        start_proxy();
        launch(extra);
        hears("SVRD0");
        /* the line's gateway client is up once it has listed the gateway's codecs */
        ASSERT_TRUE(app_wait_output(&daemon, "Audio codecs Supported", PROC_WAIT_MS)) << out();
    }
    /* What the line said before is taken in first, so that the waits after a text look only
     * at what follows it. */
    void say(const std::string &text)
    {
        ui_peer_poll(&ui, 20);
        ui.cursor = ui.got.size();
        VoxuaRig::say(text);
    }
    /* The phone's re-INVITEs answered so far (hold, resume, conference), counted from voxua's
     * log: the user's next step waits for the answer, as a person would. */
    int reinvites = 0;
    void reinvite_answered()
    {
        logs("200 response for re-INVITE", ++reinvites);
    }
    /* The caller rings line 1 and "hd" answers it. */
    void answer(const std::string &number = "2002")
    {
        hears("rg1");
        say("hd");
        hears_prefix("callstate " + number + ",");
    }
    /* Typed digits, then the call to the target answered. */
    void dial_target(const std::string &number = "3003")
    {
        say(number);
        hears_prefix("callstate " + number + ",");
    }
};

/* ---------------------------------------------------------------- HOLDING */

/* With --dial-on-hold 0 the digits typed while holding place nothing; ":hold" then resumes
 * the call. */
TEST_F(LineProcess, DigitsWhileHoldingAreIgnoredWithoutDialOnHold)
{
    start({ "--dial-on-hold", "0" });
    sipp_end &a = sipp("a_held_resumed.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    reinvite_answered();
    say("3003");
    say(":hold");
    hears_prefix("callstate 2002,");
    for (size_t i = 0; i < ui.got.size(); i++)
        EXPECT_EQ(std::string::npos, ui.got[i].text.find("CONNECTING")) << ui_peer_dump(&ui);
    EXPECT_EQ(std::string::npos, out().find("INVITE sip:3003")) << out();
    reinvite_answered();
    say("hu");
    passed(a);
    stop_cleanly();
}

/* The peer holds the call the user holds, then takes it back: the line follows it (held by
 * the peer, then the call goes on), so the hang-up ends the call with a BYE rather than
 * leaving it held. */
TEST_F(LineProcess, ThePeersHoldAndRetrieveOfAHeldCallAreFollowed)
{
    start();
    sipp_end &a = sipp("a_holds_while_held.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    hears("music");                      /* held by the peer too */
    hears("ss");                               /* and taken back by it */
    logs("INFO sip:1001@");
    say("hu");
    passed(a);
    stop_cleanly();
}

/* Two calls held: ":hold" takes back the one held last.  When that one then hangs up while
 * held, only it ends: the first stays held and is resumed next. */
TEST_F(LineProcess, HoldWithTwoHeldResumesTheNewestAndAByeEndsOnlyItsCall)
{
    start();
    sipp_end &c = sipp("c_held_twice_hangs_up.xml", true);
    sipp_end &a = sipp("a_held_resumed.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    reinvite_answered();
    dial_target();
    say(":hold");                              /* both held now */
    hears("display HOLDING");
    reinvite_answered();
    say(":hold");                              /* 3003 comes back */
    hears_prefix("callstate 3003,");
    reinvite_answered();
    say(":hold");
    hears("display HOLDING");
    reinvite_answered();
    passed(c);                                 /* 3003 hung up while held */
    hears_prefix("CDR O 3003 ");
    say(":hold");                              /* 2002 is still there */
    hears_prefix("callstate 2002,");
    reinvite_answered();
    say("hu");
    passed(a);
    stop_cleanly();
}

/* A second call that comes while the user holds leaves the held call alone. */
TEST_F(LineProcess, ACallWaitingInHoldingKeepsTheHeldCall)
{
    start();
    sipp_end &a = sipp("a_held_resumed.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    sipp_end &b = sipp("b_turned_away.xml");
    passed(b);                                 /* one call held is all the line may keep */
    say(":hold");
    hears_prefix("callstate 2002,");
    say("hu");
    passed(a);
    stop_cleanly();
}

/* ---------------------------------------------------------------- transfers */

/* The target typed and the handset hung up within two seconds: a REFER without Replaces. */
TEST_F(LineProcess, HangUpWithinTwoSecondsTransfersBlindly)
{
    start();
    sipp_end &a = sipp("a_referred_blind.xml");
    answer();
    say(":transfer");
    hears("dl");                               /* held, the target is typed next */
    reinvite_answered();
    say("3003");
    hears("display HANGUP FOR BLNDXFR");
    say("hu");
    passed(a);                                 /* REFER, its outcome, then the phone's BYE */
    stop_cleanly();
}

/* Two seconds without a hang-up call the target; hanging up once it answered refers the
 * held party to it with a Replaces naming the phone's call with the target. */
TEST_F(LineProcess, WaitingLongerCallsTheTargetAndTheHangUpTransfersAttended)
{
    start();
    sipp_end &c = sipp("c_answers.xml", true);
    sipp_end &a = sipp("a_referred_attended.xml");
    answer();
    say(":transfer");
    hears("dl");                               /* held, the target is typed next */
    reinvite_answered();
    say("3003");
    hears("display HANGUP FOR BLNDXFR");
    hears("display CONNECTING 3003");
    hears_prefix("callstate 3003,");
    say("hu");
    passed(a);
    passed(c);
    stop_cleanly();
}

/* The transfer fails: the user is rung back and lifting the handset resumes the held call. */
TEST_F(LineProcess, AFailedTransferRingsBackAndTheAnswerResumes)
{
    start();
    sipp_end &a = sipp("a_transfer_fails.xml");
    answer();
    say(":transfer");
    hears("dl");                               /* held, the target is typed next */
    reinvite_answered();
    say("3003");
    say("hu");
    hears_all({ "rg1", "display TRANSFER FAILED" });
    say("hd");
    hears_prefix("callstate 2002,");
    say("hu");
    passed(a);
    stop_cleanly();
}

/* ---------------------------------------------------------------- conference */

/* A conference of the two calls; the first caller hangs up and the call to 3003 goes on. */
TEST_F(LineProcess, RemoteHangUpInAConferenceLeavesTheOtherCall)
{
    start();
    sipp_end &c = sipp("c_answers.xml", true);
    sipp_end &a = sipp("a_conf_hangs_up.xml");
    answer();
    say("hf");                                 /* held, dial tone */
    hears("dl");
    reinvite_answered();
    dial_target();
    say(":conf");
    passed(a);                                 /* taken back into the conference, then gone */
    hears_prefix("callstate 3003,,");
    say("hu");
    passed(c);
    stop_cleanly();
}

/* ---------------------------------------------------------------- modes */

/* Mode 1: the number typed in CT-DIAL transfers the held call at once. */
TEST_F(LineProcess, ModeOneTransfersAsSoonAsTheTargetIsTyped)
{
    start({ "--mode", "1" });
    sipp_end &a = sipp("a_referred_blind.xml");
    answer();
    say(":transfer");
    hears("dl");                               /* held, the target is typed next */
    reinvite_answered();
    say("3003");
    passed(a);
    EXPECT_EQ(std::string::npos, out().find("display HANGUP FOR BLNDXFR"));
    stop_cleanly();
}

/* Mode 2 in the CCP dialect starts in START-IN-PROGRESS; the registration's outcome moves the
 * line to IDLE, or to REGISTRY-FAIL when the registrar never answers (a socket that reads
 * nothing, with the transaction timeout at its shortest). */
struct ModeTwoStart : LineProcess, ::testing::WithParamInterface<bool> {};

TEST_P(ModeTwoStart, InProgressUntilTheRegistrationDecides)
{
    bool refused = GetParam();
    int server = 0;
    int silent = -1;
    if (refused) {
        std::ofstream(root.path + "/etc/syscfg.conf") << "NON_INVITE_TS_EXP=2\n";
        silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr *>(&at), len));
        ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr *>(&at), &len));
        server = ntohs(at.sin_port);
    } else {
        start_proxy();
    }
    launch({ "--newui", "--mode", "2" }, server);
    hears("STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n");
    hears(ccp(refused ? LS_REGISTRY_FAILED : LS_IDLE));
    stop_cleanly();
    if (silent >= 0)
        close(silent);
}

INSTANTIATE_TEST_SUITE_P(Registration, ModeTwoStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Refused" : "Granted";
                         });

/* Mode 2: ":conf" with a call held asks the peer of the current call to call "conf_1001" in
 * place of the held call, named by a Replaces; the line stays CONNECTED. */
TEST_F(LineProcess, ModeTwoConferenceRefersTheCurrentCallToTheConferenceAddress)
{
    start({ "--mode", "2" });
    sipp_end &c = sipp("c_conf_referred.xml", true);
    sipp_end &a = sipp("a_held.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    passed(a);
    dial_target();
    say(":conf");
    EXPECT_TRUE(c.logged("refer_to:")) << c.report();
    say("hu");                                 /* still CONNECTED: the hang-up ends the call */
    passed(c);
    stop_cleanly();
}

/* Mode 3: ":transfer" with nothing held starts a transfer as the default set does. */
TEST_F(LineProcess, ModeThreeTransferWithNothingHeldFallsBackToCtDial)
{
    start({ "--mode", "3" });
    sipp_end &a = sipp("a_referred_blind.xml");
    answer();
    say(":transfer");
    hears("dl");                               /* held, the target is typed next */
    reinvite_answered();
    say("3003");
    hears("display HANGUP FOR BLNDXFR");
    say("hu");
    passed(a);
    stop_cleanly();
}

/* Mode 4: the hook flash is told to the server in an INFO. */
TEST_F(LineProcess, ModeFourSendsTheFlashHookInfo)
{
    start({ "--mode", "4" });
    sipp_end &a = sipp("a_flash_info.xml");
    answer();
    say("hf");
    EXPECT_TRUE(a.logged("flash:")) << a.report();
    say("hu");
    passed(a);
    stop_cleanly();
}

/* Mode 4: the caller refers the phone to 3003; once the target answers, the line ends that
 * call and waits in IDLE-IN-HELD while the transfer ends the first one, and a new call there
 * is answered without ringing. */
TEST_F(LineProcess, ModeFourAnswersANewCallInIdleInHeldAtOnce)
{
    start({ "--mode", "4" });
    sipp_end &c = sipp("c_answers.xml", true);
    sipp_end &a = sipp("a_refers_target.xml", false,
                       { "-set", "proxy", "127.0.0.1:" + std::to_string(proxy_port) });
    answer();
    passed(c);                                 /* answered, then ended by the phone */
    passed(a);                                 /* told the outcome, then the phone's BYE */
    size_t mark = ui.got.size();
    sipp_end &b = sipp("b_answered_at_once.xml");
    logs("i_sdp_flag: 1 phone_connect()", 2);  /* answered, as the first call was by "hd" */
    for (size_t i = mark; i < ui.got.size(); i++)
        EXPECT_NE(0u, ui.got[i].text.rfind("rg", 0)) << ui_peer_dump(&ui);
    say("hu");
    passed(b);
    stop_cleanly();
}

/* Mode 5 holds at most one call: a second ":hold" is refused ("disable retrieve"). */
TEST_F(LineProcess, ModeFiveRefusesASecondHold)
{
    start({ "--mode", "5" });
    sipp_end &c = sipp("c_answers.xml", true);
    sipp_end &a = sipp("a_held.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    passed(a);
    say("hf");                                 /* a dial tone while the call stays held */
    hears("dl");
    say("3003");
    hears("display PRESS 'Esc' FOR UNATTENDED TRANSFER");
    hears_prefix("callstate 3003,");
    say(":hold");
    logs("disable retrieve");
    say("hu");
    passed(c);
    stop_cleanly();
}

/* Mode 5: a 488 to the hold re-INVITE brings the call back as it was. */
TEST_F(LineProcess, ModeFiveRecoversFromARefusedHold)
{
    start({ "--mode", "5" });
    sipp_end &a = sipp("a_refuses_hold.xml");
    answer();
    say(":hold");
    hears("display HOLDING");
    hears_prefix("callstate 2002,");
    say("hu");
    passed(a);
    stop_cleanly();
}

}  // namespace
