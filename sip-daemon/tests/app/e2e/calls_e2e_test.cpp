/*
 * Whole calls of the real voxua that the call and line suites beside this one leave out:
 * outgoing calls that are refused or challenged, a transfer the peer asks of us (blind and to
 * a consultation call), digits the peer sends, a fax switch from the peer, and a hold taken
 * back before the peer has answered it.  Each test checks the three ends: the SIP the peer's
 * scenario checks (sipp exits 0 only when every step went as written), the texts the handset
 * hears and the gateway's log.
 */
#include "e2e_fixture.h"

#include <algorithm>

PROCESS_TESTS(Call);

using namespace e2e;

namespace {

/* ---------------------------------------------------------------- outgoing calls */

/* 404: the handset reads why, hears the busy tone, and the call record names the number. */
TEST_F(Call, OutgoingCallToANumberThatDoesNotExist)
{
    sipp_end &proxy = sipp(here + "uas_not_found.xml");
    start(&proxy);
    say("hd");
    say("1000#");
    hears_all({ "display CONNECTING 1000", "display VACANT NUMBER", "bz", "CDR O 1000 \"\" 0 0" });
    passed(proxy);
    say("hu");
    hears("idle");
    stop_cleanly();
}

/* A challenge is answered with the account's credentials on a new INVITE: the proxy's 407
 * (its scenario checks the Proxy-Authorization's fields) and the called party's 401 (its
 * scenario checks the digest itself); the call is then answered and hung up as any other. */
TEST_F(Call, OutgoingCallChallenged)
{
    for (const char *scenario : { "uas_challenged_answer_bye.xml", "uas_unauthorized_answer_bye.xml" }) {
        SCOPED_TRACE(scenario);
        sipp_end &proxy = sipp(here + scenario);
        start(&proxy, { "-l", "1001", "-p", "pw1001" });
        say("hd");
        say("1000#");
        hears("CONNECTED");
        say("hu");
        hears("idle");
        passed(proxy);
        stop_cleanly();
    }
}

/* ---------------------------------------------------------------- we are transferred */

/* The peer refers us to 3003: the phone calls the target (its INVITE carries Replaces when the
 * Refer-To asked for it), tells the transferor the outcome once the target answers, ends the
 * transferor's call, and the handset talks with the target until it hangs up. */
TEST_F(Call, TransferredByThePeer)
{
    const struct {
        const char *name, *target_scenario, *replaces;
    } cases[] = {
        { "blind", "target_answers.xml", "" },
        { "attended", "target_replaces.xml", "?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sipp_end &target = sipp(here + c.target_scenario);
        sipp_end &transferor = sipp(here + "uas_transferor.xml", false,
                                    { { "refer_to", "<sip:3003@" + target.address() + c.replaces + ">" } });
        start(&transferor);
        size_t m0 = mg_count();
        say("hd");
        say("2002#");
        hears("CONNECTED");
        /* the transferor's NOTIFY and BYE came: the target's call is the one left */
        passed(transferor);
        /* a channel for each call: the transferor's, then the target's */
        EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
            auto codes = mg_codes(m0);
            return std::count(codes.begin(), codes.end(), std::to_string(MG_OPEN_CHANNEL)) >= 2;
        })) << "the target's call has a channel of its own\n" << out();
        say("hu");
        passed(target);
        stop_cleanly();
    }
}

/* ---------------------------------------------------------------- during the call */

/* Digits the peer sends in INFO reach the handset: a dtmf-relay body gives its Signal; a
 * telephone-event INFO whose payload names no digit is answered and gives none.  (Telephone
 * events in the voice stream are the gateway's: they never reach the phone.) */
TEST_F(Call, DigitsReceivedByInfo)
{
    sipp_end &peer = sipp(here + "uas_sends_digits.xml");
    start(&peer);
    say("hd");
    say("2002#");
    hears_all({ "CONNECTED", "DTMF 5" });
    ASSERT_TRUE(app_wait_output(&daemon, "telephone-event INFO without a digit", PROC_WAIT_MS)) << out();
    say("hu");
    hears("idle");
    passed(peer);
    EXPECT_EQ(1, std::count_if(ui.got.begin(), ui.got.end(),
                               [](const auto &m) { return m.text.rfind("DTMF", 0) == 0; }))
        << ui_peer_dump(&ui);
    stop_cleanly();
}

/* The peer holds the call and takes it back: the channel goes quiet and the handset plays
 * music, then the channel is switched on again.  Taking back is a row of the held state,
 * built with the hold and transfer states; enabled with those. */
TEST_F(Call, HeldAndTakenBackByThePeer)
{
    sipp_end &peer = sipp(here + "uas_holds_and_resumes.xml");
    start(&peer);
    size_t m0 = mg_count();
    say("hd");
    say("2002#");
    hears("CONNECTED");
    hears("music");
    /* on at the answer, off while held, on again */
    auto switched = [&] {
        std::vector<std::string> seq;
        for (const std::string &c : mg_codes(m0))
            if (c.rfind("7 on ", 0) == 0)
                seq.push_back(c);
        return seq;
    };
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) { return switched().size() >= 3; }))
        << out();
    EXPECT_EQ((std::vector<std::string>{ "7 on 1", "7 on 0", "7 on 1" }), switched());
    say("hu");
    passed(peer);
    stop_cleanly();
}

/* The peer switches the call to fax on a line that allows T.38: our answer offers an image
 * stream and the gateway's channel is set again for T.38. */
TEST_F(Call, FaxSwitchFromThePeer)
{
    sipp_end &peer = sipp(here + "uas_fax_reinvite.xml");
    start(&peer, { "--t38" });
    size_t m0 = mg_count();
    say("hd");
    say("2002#");
    hears("CONNECTED");
    EXPECT_EQ(0, mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
        auto all = mgw_peer_events(&gateway, "request");
        return std::any_of(all.begin() + (long)m0, all.end(),
                           [](const json_line &r) { return r.get("fmt") == "t38fax"; });
    })) << "the channel is set for fax\n" << out();
    say("hu");
    passed(peer);
    stop_cleanly();
}

/* Two flashes in quick succession: the resume waits for the hold's answer, so the peer never
 * sees a second offer cross the first (its scenario fails on one), and the call ends taken
 * back. */
TEST_F(Call, HoldTakenBackBeforeThePeerAnsweredIt)
{
    sipp_end &peer = sipp(here + "uas_slow_hold_answer.xml");
    start(&peer);
    say("hd");
    say("2002#");
    hears("CONNECTED");
    size_t m0 = mg_count();
    say("hf");
    hears("LED:ON");
    say("hf");
    ASSERT_TRUE(app_wait_output(&daemon, "CSeq: 4 ACK", PROC_WAIT_MS)) << out();   /* the resume answered */
    EXPECT_EQ((std::vector<std::string>{ "7 on 0", "7 on 1" }), mg_codes(m0));
    say("hu");
    passed(peer);
    stop_cleanly();
}

}  // namespace
