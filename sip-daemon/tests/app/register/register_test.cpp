/* Registration on the fake clock with the test as the registrar: when REGISTERs go, what the
 * answers and the silences do to the account, its timers and its lines, and what the handset
 * hears.  Times are the fake clock's, so each check says exactly when a request went. */
#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "agent/state.h"
#include "register_fixture.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/register/alias_register.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

namespace {

const std::string CHALLENGE = "WWW-Authenticate: Digest realm=\"test\", nonce=\"6e6f6e6365\", qop=\"auth\"\n";

/* Timer F: a non-INVITE request unanswered for 64 T1 ends its transaction. */
constexpr int NO_ANSWER_MS = 32000;
/* Timer K: a non-INVITE transaction answered for good ends after T4. */
constexpr int ANSWERED_END_MS = 5000;

/* Each answer sets the expiry the next refresh follows: half of it, 30 % under exp-mode for
 * long ones; the Contact that is our own binding counts, another phone's never. */
TEST_F(RegisterTest, RefreshFollowsTheGrantedExpiry)
{
    begin({ "-l", "1001" });
    seen_request r = next_request(100);
    ASSERT_EQ("REGISTER", r.method()) << r.text;
    EXPECT_GE(100, r.at_ms);                 /* at once: the first step past the start */
    const std::string call_id = r.header("Call-ID");
    /* Another phone with the same number on this registrar, at the same port: taking a
     * Contact by its port alone would give its 30 s instead of our 100 s. */
    const std::string other = "Contact: <sip:1001@127.0.0.2:" + std::to_string(sip_port) +
                              ">;expires=30\n";
    const struct {
        const char *name;
        int         exp_mode;
        std::string headers;
        int         refresh_ms;
    } steps[] = {
        { "Expires header", 0, "Expires: 600\n", 300000 },
        { "exp-mode", 1, "Expires: 600\n", 180000 },
        { "our Contact", 0, own_contact("1001", 120), 60000 },
        { "another phone's binding first", 0, other + own_contact("1001", 100), 50000 },
        { "neither", 0, "", 50000 },                      /* the previous expiry stays */
        { "expiry 0", 0, "Expires: 0\n", 50000 },         /* not a refresh at once */
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        gi_exp_mode = s.exp_mode;
        int64_t answered = now_ms();
        reply(r, 200, s.headers);
        EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
        seen_request next = next_request(s.refresh_ms + 1000);
        ASSERT_EQ("REGISTER", next.method());
        EXPECT_NEAR(s.refresh_ms, next.at_ms - answered, 2);
        EXPECT_EQ(call_id, next.header("Call-ID"));
        EXPECT_EQ(r.cseq() + 1, next.cseq());
        r = next;
    }
    EXPECT_EQ((std::vector<int>(6, LNE_CONNECT)), register_events);
}

/* A registrar granting more seconds than the timer's milliseconds hold: the refresh is armed
 * for as long as the timer can wait, not for a wrapped (past) deadline. */
TEST_F(RegisterTest, HugeGrantedExpiryArmsTheLongestTimer)
{
    begin({ "-l", "1001" });
    seen_request r = next_request(100);
    ASSERT_EQ("REGISTER", r.method()) << r.text;
    for (int exp_mode : { 0, 1 }) {
        SCOPED_TRACE(exp_mode);
        gi_exp_mode = exp_mode;
        reply(r, 200, "Expires: 9000000\n");
        EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
        ktimer *t = alias_get_timers(account());
        ASSERT_NE(nullptr, t);
        int armed = 0;
        for (auto *it = static_cast<ktimer_item *>(klist_first(&t->timers)); it;
             it = static_cast<ktimer_item *>(klist_next(&t->timers, it)))
            if (it->callback == alias_register_timer && it->arg == account())
                armed = it->interval;
        EXPECT_EQ(INT_MAX, armed);
        EXPECT_TRUE(next_request(100000).text.empty());
        alias_register_timer(account());         /* the next one at once */
        r = next_request(100);
        ASSERT_EQ("REGISTER", r.method()) << r.text;
    }
}

/* One refresh timer for the account: every number's 200 re-arms it, so three numbers give
 * three refreshes per period, not nine. */
TEST_F(RegisterTest, NumbersOfAnAccountShareOneRefresh)
{
    begin({ "--u2", "1002", "--u3", "1003" });
    std::vector<seen_request> first = requests_during(100);
    ASSERT_EQ(3u, first.size());
    for (const seen_request &r : first)
        reply(r, 200, "Expires: 100\n");
    int64_t answered = now_ms();
    std::vector<seen_request> refresh = requests_during(60000);
    ASSERT_EQ(3u, refresh.size());
    for (size_t i = 0; i < refresh.size(); i++) {
        EXPECT_EQ("REGISTER", refresh[i].method());
        EXPECT_EQ(first[i].header("From").substr(0, 14), refresh[i].header("From").substr(0, 14));
        EXPECT_NEAR(50000, refresh[i].at_ms - answered, 2);
    }
}

/* The first challenge is answered at once, the next four after 4 s each, then after the
 * retry interval; each answer carries the digest, the first REGISTER none. */
TEST_F(RegisterTest, ChallengesInARowAreAnsweredAtAPace)
{
    begin({ "-l", "1001", "--rereg-inval", "30" });
    seen_request r = next_request(100);
    EXPECT_EQ("", r.header("Authorization"));
    const int expected[] = { 0, 4000, 4000, 4000, 4000, 30000, 30000 };
    for (int delay : expected) {
        SCOPED_TRACE(delay);
        int64_t answered = now_ms();
        reply(r, 401, CHALLENGE);
        EXPECT_EQ(nullptr, number(account())->reg_trans);
        r = next_request(delay + 1000);
        ASSERT_EQ("REGISTER", r.method());
        EXPECT_NEAR(delay, r.at_ms - answered, 2);
        EXPECT_NE(std::string::npos, r.header("Authorization").find("username=\"1001\""));
    }
}

/* A 401 without any challenge: the contact forgets the transaction the finished list frees,
 * and registers again at once, with nothing to answer. */
TEST_F(RegisterTest, ChallengeWithoutAuthenticateLeavesNoDanglingTransaction)
{
    begin({ "-l", "1001" });
    seen_request r = next_request(100);
    reply(r, 401);
    EXPECT_EQ(nullptr, number(account())->reg_trans);
    pass();                                   /* the transaction is freed */
    seen_request again = next_request(100);
    ASSERT_EQ("REGISTER", again.method());
    EXPECT_EQ("", again.header("Authorization"));
    EXPECT_NE(nullptr, number(account())->reg_trans);
}

/* Login/logout mode: a challenge for a number without login asks the handset for one and
 * waits two minutes. */
TEST_F(RegisterTest, ChallengeForANumberWithoutLoginWaits)
{
    begin({ "--login-logout" });
    seen_request r = next_request(100);
    int64_t answered = now_ms();
    reply(r, 401, CHALLENGE);
    EXPECT_EQ((std::vector<int>{ LNE_AUTH }), register_events);
    EXPECT_EQ(nullptr, number(account())->reg_trans);
    seen_request again = next_request(121000);
    ASSERT_EQ("REGISTER", again.method());
    EXPECT_NEAR(120000, again.at_ms - answered, 2);
}

/* Login/logout mode: the third 403 tells the handset, "re-authenticate" when the number had
 * answered a challenge in this attempt, "wrong identity" otherwise; then counting starts
 * again.  A refused REGISTER goes again 5 s after its transaction ends. */
TEST_F(RegisterTest, ThirdForbiddenTellsTheHandset)
{
    begin({ "-l", "1001", "--login-logout" });
    seen_request r = next_request(100);
    for (int i = 0; i < 3; i++) {
        int64_t answered = now_ms();
        reply(r, 403);
        if (i < 2) {
            EXPECT_TRUE(register_events.empty());
        }
        r = next_request(11000);
        ASSERT_EQ("REGISTER", r.method());
        EXPECT_NEAR(ANSWERED_END_MS + 5000, r.at_ms - answered, 2);
    }
    EXPECT_EQ((std::vector<int>{ LNE_ERRID }), register_events);
    register_events.clear();
    for (int i = 0; i < 2; i++) {
        reply(r, 403);
        r = next_request(11000);
    }
    reply(r, 401, CHALLENGE);                 /* the number answers a challenge... */
    r = next_request(100);
    reply(r, 403);                            /* ...and is refused: the third in the count */
    EXPECT_EQ((std::vector<int>{ LNE_REAUTH }), register_events);
}

/* 423: the registrar's minimum becomes the account's expiry, asked for at once; a later grant
 * below that minimum is not taken. */
TEST_F(RegisterTest, IntervalTooBriefAsksForTheMinimum)
{
    begin({ "-l", "1001" });
    seen_request r = next_request(100);
    reply(r, 423, "Min-Expires: 1800\n");
    seen_request again = next_request(100);
    ASSERT_EQ("REGISTER", again.method());
    EXPECT_EQ("1800", again.header("Expires"));
    EXPECT_NE(std::string::npos, again.header("Contact").find(";expires=1800"));
    int64_t answered = now_ms();
    reply(again, 200, "Expires: 60\n");
    EXPECT_EQ(1800, account()->i_expires);
    std::vector<seen_request> later = requests_during(901000);
    std::vector<int64_t> registers;
    for (const seen_request &q : later)
        if (q.method() == "REGISTER")
            registers.push_back(q.at_ms - answered);
    ASSERT_FALSE(registers.empty());
    EXPECT_NEAR(900000, registers.back(), 2);
}

/* 409: the handset hears "LOGOUT", unless the switch says to keep refreshing. */
TEST_F(RegisterTest, ConflictLogsOutUnlessIgnored)
{
    begin({ "-l", "1001" });
    ui_texts();                               /* the greeting */
    reply(next_request(100), 409);
    EXPECT_EQ((std::vector<std::string>{ "LOGOUT" }), ui_texts());
    gi_ignore_reg_409 = 1;
    seen_request again = next_request(11000);
    reply(again, 409);
    EXPECT_TRUE(ui_texts().empty());
}

/* No answer at all: after the transaction's time-out the lines hear that the group lost its
 * registration (event 51 in the CCP dialect under mode 2), and the account tries again after
 * the retry interval. */

TEST_F(RegisterTest, SilenceRetriesAfterTheIntervalAndDisconnects)
{
    begin({ "-l", "1001" });
    seen_request r = next_request(100);
    std::vector<seen_request> sent = requests_during(NO_ANSWER_MS + 11000);
    std::vector<int64_t> new_cseq;
    for (const seen_request &q : sent)
        if (q.cseq() != r.cseq())
            new_cseq.push_back(q.at_ms - r.at_ms);
    ASSERT_FALSE(new_cseq.empty());
    EXPECT_NEAR(NO_ANSWER_MS + 10000, new_cseq.front(), 2);
    EXPECT_EQ((std::vector<int>{ LNE_DISCONNECT }), register_events);
    EXPECT_EQ(ALIAS_UNREGISTERED, account()->i_state);
}

TEST_F(RegisterTest, SilenceInModeTwoWithTheCcpDialectIsARegistryFailure)
{
    begin({ "-l", "1001", "--newui", "--mode", "2" });
    requests_during(NO_ANSWER_MS + 100);
    EXPECT_EQ((std::vector<int>{ LNE_REGISTRY_FAIL }), register_events);
}

/* Backup server: when the first account's server is silent the group's next account
 * registers at once; once the first answers again, the next one unregisters. */
TEST_F(RegisterTest, BackupAccountTakesOverAndLetsGoAgain)
{
    begin({ "-l", "1001", "--backup_svr" });
    int backup_port = 0;
    int backup = another_peer(&backup_port);
    alias *second = add_account(1, backup, { "2001" });
    seen_request r = next_request(100);
    ASSERT_EQ(peer, r.fd);
    std::vector<seen_request> during;
    seen_request to_backup;
    for (seen_request q = next_request(NO_ANSWER_MS + 1000); !q.text.empty();
         q = next_request(NO_ANSWER_MS + 1000))
        if (q.fd == backup) {
            to_backup = q;
            break;
        }
    ASSERT_EQ("REGISTER", to_backup.method());
    EXPECT_NEAR(NO_ANSWER_MS, to_backup.at_ms - r.at_ms, 2);
    EXPECT_TRUE(register_events.empty());     /* a next account: no failure for the lines */
    reply(to_backup, 200, "Expires: 3600\n");
    EXPECT_EQ(ALIAS_REGISTERED, second->i_state);
    EXPECT_EQ((std::vector<int>{ LNE_CONNECT }), register_events);

    seen_request retry = next_request(11000);
    ASSERT_EQ(peer, retry.fd);                /* the first account tries again */
    reply(retry, 200, "Expires: 3600\n");
    seen_request bye = next_request(100);
    ASSERT_EQ(backup, bye.fd);
    EXPECT_EQ("0", bye.header("Expires"));
    EXPECT_NE(std::string::npos, bye.header("Contact").find(";expires=0"));
    EXPECT_EQ(ALIAS_UNREGISTERING, second->i_state);
    reply(bye, 200);
    EXPECT_EQ(ALIAS_UNREGISTERED, second->i_state);
}

/* Logout: REGISTERs with expiry 0; the 200 leaves the account unregistered with no refresh and
 * the handset hears "logout".  An unanswered unregistration ends in "LOGOUT". */
TEST_F(RegisterTest, UnregisterAndItsTimeout)
{
    begin({ "-l", "1001" });
    reply(next_request(100), 200, "Expires: 3600\n");
    ui_texts();
    alias_unregister(account(), &a.timer);
    seen_request r = next_request(100);
    EXPECT_EQ("0", r.header("Expires"));
    EXPECT_NE(std::string::npos, r.header("Contact").find(";expires=0"));
    reply(r, 200);
    EXPECT_EQ(ALIAS_UNREGISTERED, account()->i_state);
    EXPECT_EQ((std::vector<std::string>{ "logout" }), ui_texts());
    EXPECT_TRUE(requests_during(4000000).empty());

    alias_register(account(), &a.timer);      /* login */
    reply(next_request(100), 200, "Expires: 3600\n");
    EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
    ui_texts();
    alias_unregister(account(), &a.timer);
    requests_during(NO_ANSWER_MS + 100);
    EXPECT_EQ((std::vector<std::string>{ "LOGOUT" }), ui_texts());
    EXPECT_EQ(ALIAS_UNREGISTERED, account()->i_state);
}

/* A login while the logout's REGISTER is unanswered: the registration armed by the login
 * asks for the binding again, and the unregistration's 200 cancels nothing, whether it is
 * taken before the login's REGISTER went out or after it. */
TEST_F(RegisterTest, LoginBeforeTheLogoutIsAnswered)
{
    begin({ "-l", "1001" });
    reply(next_request(100), 200, "Expires: 3600\n");
    ui_texts();

    SCOPED_TRACE("the 200 first");
    alias_unregister(account(), &a.timer);
    seen_request unreg = next_request(100);
    ASSERT_EQ("0", unreg.header("Expires"));
    /* the 200 read (a pass reads before the timers), then the login, then the pass that
     * hands the 200 to the stack ahead of the login's timer */
    std::string text = reply_text(unreg, 200);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)sip_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ((ssize_t)text.size(), sendto(unreg.fd, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to));
    pollfd pfd{ a.phone.sock, POLLIN, 0 };
    ASSERT_EQ(1, poll(&pfd, 1, PROC_WAIT_MS));
    pass();
    alias_register(account(), &a.timer);
    seen_request again = next_request(100);
    ASSERT_EQ("REGISTER", again.method()) << "the login's registration was cancelled";
    EXPECT_EQ("3600", again.header("Expires"));
    reply(again, 200, "Expires: 3600\n");
    EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);

    SCOPED_TRACE("the login's REGISTER first");
    alias_unregister(account(), &a.timer);
    unreg = next_request(100);
    alias_register(account(), &a.timer);
    again = next_request(100);
    ASSERT_EQ("REGISTER", again.method());
    EXPECT_EQ("3600", again.header("Expires"));
    reply(unreg, 200);
    reply(again, 200, "Expires: 3600\n");
    EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
    seen_request refresh = next_request(1800000 + 1000, 60000);
    EXPECT_EQ("REGISTER", refresh.method()) << "the refresh is armed";
}

/* An account with expiry 0 is used without registering: it counts as registered at once,
 * per account or per number. */
TEST_F(RegisterTest, ExpiryZeroCountsAsRegisteredAtOncePerAccount)
{
    begin({ "-e", "0", "--mul-svr" });
    pass(2);
    /* From the start, before the recording table: the account's text, then the line's own. */
    EXPECT_EQ((std::vector<std::string>{ "SVRD0", "SVRD0" }), ui_texts());
    EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
    alias_register(account(), &a.timer);                             /* and on login */
    pass(2);
    EXPECT_EQ((std::vector<std::string>{ "SVRD0" }), ui_texts());
    EXPECT_EQ((std::vector<int>{ LNE_CONNECT }), register_events);
    EXPECT_TRUE(requests_during(10000).empty());
}

TEST_F(RegisterTest, ExpiryZeroCountsAsRegisteredAtOncePerNumber)
{
    begin({ "-e", "0", "--mul-num", "--u3", "1003" });
    ui_texts();
    alias_register(account(), &a.timer);
    pass(2);
    EXPECT_EQ((std::vector<std::string>{ "SVRD2", "SVRD4" }), ui_texts());
    EXPECT_EQ((std::vector<int>{ LNE_CONNECT }), register_events);
    EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
}

/* Several numbers: the handset hears "RSIP<n>" for a number before its first REGISTER only,
 * not before the refreshes. */
TEST_F(RegisterTest, StartTextPerNumberComesOnce)
{
    begin({ "--mul-num", "--u2", "1002" });
    ui_texts();
    std::vector<seen_request> first = requests_during(100);
    EXPECT_EQ((std::vector<std::string>{ "RSIP2", "RSIP3" }), ui_texts());
    for (const seen_request &r : first)
        reply(r, 200, "Expires: 100\n");
    EXPECT_EQ((std::vector<std::string>{ "SVRD2", "SVRD3" }), ui_texts());
    EXPECT_EQ(2u, requests_during(51000).size());
    EXPECT_TRUE(ui_texts().empty());
}

/* OPTIONS and SUBSCRIBE wait for the registration, looking every 5 s; then OPTIONS go every
 * 90 s.  (Each look is armed when the last one ran, so the test's 1 ms steps add up.) */
TEST_F(RegisterTest, OptionsAndSubscribeWaitForTheRegistration)
{
    begin({ "-l", "1001", "--reg-mode", "1", "--mwi", "1" });
    seen_request r = next_request(100);
    std::vector<seen_request> waiting = requests_during(20000 - (int)now_ms(), 100);
    for (const seen_request &q : waiting)
        EXPECT_EQ("REGISTER", q.method());    /* its retransmissions only */
    reply(r, 200, "Expires: 3600\n");
    std::vector<std::pair<std::string, int64_t>> seen;
    while (now_ms() < 112000) {
        seen_request q = next_request(112000 - (int)now_ms(), 100);
        if (q.text.empty())
            break;
        seen.push_back({ q.method(), q.at_ms });
        reply(q, 200, "Expires: 3600\n");    /* answered: no retransmission, no back-off */
    }
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("OPTIONS", seen[0].first);
    EXPECT_NEAR(21000, seen[0].second, 10);
    EXPECT_EQ("SUBSCRIBE", seen[1].first);
    EXPECT_NEAR(22000, seen[1].second, 10);
    EXPECT_EQ("OPTIONS", seen[2].first);
    EXPECT_NEAR(111000, seen[2].second, 10);
}

/* Failed SUBSCRIBEs back off 10 s more per failure in a row, from the 30th failure on once an
 * hour; a 200 refreshes at half the expiry, capped under exp-mode at the expiry asked for; a
 * 403 ends the subscription. */
TEST_F(RegisterTest, SubscribeBacksOffThenRefreshesThenStops)
{
    begin({ "-l", "1001", "--mwi", "1", "--subscribe-expiry", "600" });
    reply(next_request(100), 200, "Expires: 36000\n");
    seen_request s = next_request(3000);
    ASSERT_EQ("SUBSCRIBE", s.method());
    std::vector<int64_t> delays;
    for (int failure = 1; failure <= 31; failure++) {
        int64_t answered = now_ms();
        reply(s, 480);
        s = next_request(3600000 + ANSWERED_END_MS + 1000);
        ASSERT_EQ("SUBSCRIBE", s.method()) << "after failure " << failure;
        delays.push_back(s.at_ms - answered - ANSWERED_END_MS);
    }
    EXPECT_NEAR(10000, delays[0], 2);
    EXPECT_NEAR(20000, delays[1], 2);
    EXPECT_NEAR(290000, delays[28], 2);
    EXPECT_NEAR(3600000, delays[29], 2);  /* the 30th */
    EXPECT_NEAR(3600000, delays[30], 2);  /* and the 31st */

    gi_exp_mode = 1;                          /* a grant above the 600 s asked for is capped */
    int64_t answered = now_ms();
    reply(s, 200, "Expires: 7200\n");
    EXPECT_EQ(0, account()->i_sub_failures);
    s = next_request(301000);
    ASSERT_EQ("SUBSCRIBE", s.method());
    EXPECT_NEAR(300000, s.at_ms - answered, 2);
    EXPECT_NE(std::string::npos, s.header("To").find(";tag=reg"));   /* the subscription's */

    reply(s, 403);
    for (const seen_request &q : requests_during(4000000))
        EXPECT_NE("SUBSCRIBE", q.method());
}

/* With --update-systime the clock follows the Date of our registrar's 200, and only its:
 * the same answer from any other address registers but leaves the clock alone. */
TEST_F(RegisterTest, DateOfTheRegistrarsAnswerSetsTheClock)
{
    begin({ "-l", "1001", "--update-systime" });
    const std::string date = "Date: Tue, 15 Nov 1994 08:12:31 GMT\n";
    int other_port = 0;
    int other = another_peer(&other_port);
    time_t before = ptime_seconds();
    seen_request r = next_request(100);
    reply(r, 200, date + "Expires: 100\n", other);
    EXPECT_EQ(ALIAS_REGISTERED, account()->i_state);
    EXPECT_NEAR((double)before, (double)ptime_seconds(), 5);
    seen_request refresh = next_request(51000);
    reply(refresh, 200, date + "Expires: 100\n");
    EXPECT_EQ(784887151, ptime_seconds());
}

/* An INVITE that dies before any answer made a dialog: the line hears the time-out and the
 * group's registered account registers again at once. */
TEST_F(RegisterTest, InviteDyingWithoutDialogRegistersAgain)
{
    begin({ "-l", "1001" });
    reply(next_request(100), 200, "Expires: 3600\n");
    register_events.clear();
    std::string invite = "INVITE sip:2002@127.0.0.1:" + std::to_string(peer_port) + " SIP/2.0\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_port) +
                         ";branch=z9hG4bKinv1\nFrom: <sip:1001@127.0.0.1>;tag=i1\n"
                         "To: <sip:2002@127.0.0.1>\nCall-ID: inv1@127.0.0.1\nCSeq: 1 INVITE\n"
                         "Content-Length: 0\n\n";
    ksip_message *m = test_sip(invite);
    ASSERT_NE(nullptr, m);
    ksip_transaction *tr = nullptr;
    ASSERT_EQ(0, ksip_transaction_init(&tr, KSIP_ICT, a.phone.ksip, m));
    ksip_transaction_set_your_instance(tr, &a);
    line *l = first_line();
    l->call = call_create(l);
    l->call->inv_trans = tr;
    ksip_transaction_add_event(tr, ksip_new_outgoing_sipmessage(m));
    seen_request reg;
    for (seen_request q = next_request(NO_ANSWER_MS + 1000); !q.text.empty();
         q = next_request(NO_ANSWER_MS + 1000))
        if (q.method() == "REGISTER") {
            reg = q;
            break;
        }
    ASSERT_EQ("REGISTER", reg.method());
    EXPECT_EQ((std::vector<int>{ LNE_TIMEOUT }), register_events);
    EXPECT_EQ(nullptr, l->call->inv_trans);
}

}  // namespace
