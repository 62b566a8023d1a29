/*
 * The instance's index against walking its lists: the same traffic through two instances, one
 * indexed and one walking, must find the same transactions, send the same messages at the
 * same moments and raise the same callbacks; and the timeout scan's trace stays one line per
 * scan when many INVITE server transactions are listed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sipstack/ksip.h"
#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_index.h"
#include "sipstack/ksip_private.h"
#include "sipstack/ksip_transaction.h"
#include "sipparser/ksip_message.h"
#include "base/ptime.h"
#include "stack_fixture.h"

namespace {

std::string request(const std::string &method, const std::string &branch, int n,
                    const std::string &cseq_method, const std::string &to_tag = "")
{
    std::string t = method + " sip:bob@10.0.0.2 SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP 10.0.0.1:5062;branch=" + branch + "\r\n";
    t += "From: <sip:alice@10.0.0.1>;tag=f" + std::to_string(n) + "\r\n";
    t += "To: <sip:bob@10.0.0.2>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
    t += "Call-ID: c" + std::to_string(n) + "@10.0.0.1\r\nCSeq: 1 " + cseq_method + "\r\n\r\n";
    return t;
}

std::string response(int status, const std::string &branch, int n, const std::string &cseq_method)
{
    std::string t = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
    t += "Via: SIP/2.0/UDP 10.0.0.1:5062;branch=" + branch + "\r\n";
    t += "From: <sip:alice@10.0.0.1>;tag=f" + std::to_string(n) + "\r\n";
    t += "To: <sip:bob@10.0.0.2>;tag=t" + std::to_string(n) + "\r\n";
    t += "Call-ID: c" + std::to_string(n) + "@10.0.0.1\r\nCSeq: 1 " + cseq_method + "\r\n\r\n";
    return t;
}

/* Cookie branches, a branch without the cookie and one without a value. */
std::string branch_of(int n)
{
    if (n % 7 == 3)
        return "old" + std::to_string(n);
    if (n % 11 == 5)
        return "";
    return "z9hG4bK" + std::to_string(100000 + n);
}

struct Twin {
    stack_fixture fx;
    std::vector<ksip_transaction *> made;
};

/* What a fixture saw, without the message pointers. */
std::vector<std::string> seen(const stack_fixture &fx)
{
    std::vector<std::string> out;
    for (const stack_call &c : fx.calls)
        out.push_back(std::to_string(c.what) + "/" + std::to_string(c.slot) + "/" +
                      std::to_string(c.state) + "/" + std::to_string(c.status) + "/" + c.method +
                      "/" + c.host + ":" + std::to_string(c.port));
    return out;
}

class IndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        retransmit_t1 = KSIP_T1_DEFAULT_MS;
        retransmit_t2 = KSIP_T2_DEFAULT_MS;
        invite_ts_exp = KSIP_INVITE_TS_DEFAULT_MS;
        non_invite_ts_exp = KSIP_NON_INVITE_DEFAULT_MS;
        ptime_fake_install();
        for (Twin *t : { &indexed, &walking })
            ASSERT_EQ(0, stack_fixture_init(&t->fx));
        ksip_index_set_walk(walking.fx.stack, 1);
        ASSERT_EQ(1, ksip_index_walks(walking.fx.stack));
        ASSERT_EQ(0, ksip_index_walks(indexed.fx.stack));
    }
    void TearDown() override
    {
        for (Twin *t : { &indexed, &walking })
            stack_fixture_destroy(&t->fx);
        ptime_fake_uninstall();
    }

    /* A received message into both: the transport's steps (find, else create and queue).
     * The transaction found must be the same one (by its place among those made). */
    void receive(const std::string &text)
    {
        int where[2] = { -2, -2 };
        int i = 0;
        for (Twin *t : { &indexed, &walking }) {
            ksip_event *ev = ksip_parse(text.c_str());
            ASSERT_NE(nullptr, ev) << text;
            ksip_transaction *tr = ksip_find_transaction(t->fx.stack, ev);
            if (tr) {
                for (size_t k = 0; k < t->made.size(); k++)
                    if (t->made[k] == tr)
                        where[i] = (int)k;
                ksip_transaction_add_event(tr, ev);
            } else if (ksip_event_is_rcv_request(ev->type) &&
                       (tr = ksip_create_transaction(t->fx.stack, ev)) != nullptr) {
                t->made.push_back(tr);
                where[i] = -1;
                ksip_transaction_add_event(tr, ev);
            } else {
                ksip_event_free(ev);
            }
            i++;
        }
        EXPECT_EQ(where[0], where[1]) << text;
    }

    /* A response the application sends on the server transaction made k-th. */
    void answer(size_t k, const std::string &text)
    {
        for (Twin *t : { &indexed, &walking }) {
            ASSERT_LT(k, t->made.size());
            ksip_message *sip = stack_fixture_message(text.c_str());
            ASSERT_NE(nullptr, sip);
            ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
            ev->transaction_id = t->made[k]->transaction_id;
            ASSERT_EQ(0, ksip_find_transaction_and_add_event(t->fx.stack, ev));
        }
    }

    /* One pass of both, then the clock moves on. */
    void pass(int ms)
    {
        for (Twin *t : { &indexed, &walking }) {
            stack_fixture_execute(&t->fx);
            struct timeval tv;
            ksip_timers_gettimeout(t->fx.stack, &tv);
            sleeps[t == &walking].push_back(tv.tv_sec * 1000000LL + tv.tv_usec);
        }
        ptime_fake_advance_ms(ms);
        for (Twin *t : { &indexed, &walking })
            stack_fixture_timers(&t->fx);
    }

    Twin indexed, walking;
    std::vector<long long> sleeps[2];
};

/* Requests of both server kinds, their retransmissions, ACKs for final answers and 2xx, and
 * responses and timers, over 32 s and more: the indexed instance behaves as the walking one. */
TEST_F(IndexTest, TrafficGoesAsWhenWalking)
{
    testing::internal::CaptureStderr();
    const int N = 60;
    for (int n = 0; n < N; n++) {
        bool invite = n % 2 == 0;
        receive(request(invite ? "INVITE" : "BYE", branch_of(n), n, invite ? "INVITE" : "BYE"));
        if (n % 5 == 0)
            pass(7);
    }
    pass(10);
    for (int n = 0; n < N; n += 3)           /* retransmissions match their transactions */
        receive(request(n % 2 == 0 ? "INVITE" : "BYE", branch_of(n), n, n % 2 == 0 ? "INVITE" : "BYE"));
    pass(10);
    for (int n = 0; n < N; n++) {
        int status = n % 4 == 0 ? 200 : n % 4 == 2 ? 486 : 200;
        answer((size_t)n, response(status, branch_of(n), n, n % 2 == 0 ? "INVITE" : "BYE"));
        if (n % 9 == 0)
            pass(40);
    }
    for (int step = 0; step < 20; step++)
        pass(300);
    for (int n = 2; n < N; n += 4)           /* ACKs of the 486s */
        receive(request("ACK", branch_of(n), n, "ACK", "t" + std::to_string(n)));
    receive(response(200, "z9hG4bK100001", 1, "BYE"));   /* a stray response: nothing */
    receive(request("OPTIONS", "z9hG4bKnew", 999, "OPTIONS"));
    for (int step = 0; step < 80; step++)
        pass(500);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(seen(walking.fx), seen(indexed.fx));
    EXPECT_EQ(sleeps[1], sleeps[0]);
    ASSERT_EQ(walking.made.size(), indexed.made.size());
    for (size_t k = 0; k < indexed.made.size(); k++)
        EXPECT_EQ(walking.made[k]->state, indexed.made[k]->state) << k;
    EXPECT_GT(stack_fixture_calls(&indexed.fx, STACK_SEND).size(), (size_t)N);
}

/* Many INVITE server transactions: one trace line per scan, with their number; a few: one
 * line each, as before. */
TEST_F(IndexTest, TimeoutScanTracesManyInviteServersOnce)
{
    for (int n = 0; n < KSIP_IST_TRACE_EACH + 4; n++)
        receive(request("INVITE", "z9hG4bK" + std::to_string(500 + n), n, "INVITE"));
    for (Twin *t : { &indexed, &walking }) {
        testing::internal::CaptureStderr();
        struct timeval tv;
        ksip_timers_gettimeout(t->fx.stack, &tv);
        std::string err = testing::internal::GetCapturedStderr();
        const std::string line = ":ksip_timers_gettimeout():ist list is not empty! (" +
                                 std::to_string(KSIP_IST_TRACE_EACH + 4) + " transactions)\n";
        size_t at = err.find(line);
        ASSERT_NE(std::string::npos, at) << err;
        EXPECT_EQ(std::string::npos, err.find("ist list", at + line.size())) << err;
    }
}

}  // namespace
