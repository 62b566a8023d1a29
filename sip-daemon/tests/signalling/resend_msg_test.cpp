/* The stored answers on the fake clock: how often and how long a 2xx goes again, and that an
 * entry's timer never outlives it. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ptime.h"
#include "runtime/ktimer.h"
#include "send_fixture.h"
#include "signalling/resend_msg.h"
#include "sipparser/ksip_message.h"

namespace {

const std::string ok = "SIP/2.0 200 OK\n"
                       "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKinv1\n"
                       "From: <sip:2002@192.0.2.9>;tag=ft1\n"
                       "To: <sip:1001@127.0.0.1>;tag=local1\n"
                       "Call-ID: call1@192.0.2.9\n"
                       "CSeq: 7 INVITE\n"
                       "Content-Length: 0\n\n";

using ResendMsg = SendTest;

resend_msg *stored_ok(SendTest *t, phone *p, void *app, const char *host, int life_s)
{
    resend_msg *rm = resend_msg_create(p);
    EXPECT_EQ(0, resend_msg_fill(rm, sip_text_message(ok), host, 5060, app, life_s));
    EXPECT_EQ(0, klist_push(&p->resend_list, rm));
    (void)t;
    return rm;
}

/* Every 500 ms until the deadline, then the timer stops by itself; the entry stays listed until
 * a received datagram purges it.  The clock moves in 100 ms steps and a timer fires on the
 * first step past its due time, so the sends fall at 0.6 s, 1.1 s, ... 9.6 s. */
TEST_F(ResendMsg, TwoHundredGoesAgainEveryHalfSecondForTenSeconds)
{
    resend_msg *rm = stored_ok(this, &ph, &fake_app, "192.0.2.9", RESEND_2XX_LIFE_S);
    ASSERT_EQ(0, ktimer_set(&timer, RESEND_2XX_MS, transport_resend, rm));
    std::vector<int> at;
    for (int ms = 100; ms <= 15000; ms += 100) {
        ptime_fake_advance_ms(100);
        ktimer_run(&timer);
        for (auto &d : take_queue()) {
            EXPECT_EQ("192.0.2.9:5060", d.to);
            EXPECT_EQ(0u, d.bytes.find("SIP/2.0 200 OK\r\n"));
            at.push_back(ms);
        }
    }
    ASSERT_EQ(19u, at.size());
    EXPECT_EQ(600, at.front());
    EXPECT_EQ(9600, at.back());
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_EQ(500, at[i] - at[i - 1]);
    EXPECT_EQ(-1, ktimer_get_timeout(&timer));
    EXPECT_EQ(1, ph.resend_list.count);
}

TEST_F(ResendMsg, DestroyCancelsTheTimer)
{
    resend_msg *rm = stored_ok(this, &ph, &fake_app, "192.0.2.9", RESEND_2XX_LIFE_S);
    ASSERT_EQ(0, ktimer_set(&timer, RESEND_2XX_MS, transport_resend, rm));
    klist_destroy(&ph.resend_list);
    EXPECT_EQ(-1, ktimer_get_timeout(&timer));
    ptime_fake_advance_ms(1000);
    ktimer_run(&timer);                               /* nothing calls into the freed entry */
    EXPECT_TRUE(take_queue().empty());
}

TEST_F(ResendMsg, StoredAckIsSentAgainAndACopyWithoutDestinationIsNot)
{
    rerecv_msg *ack = rerecv_msg_create(&ph);
    ASSERT_EQ(0, rerecv_msg_fill(ack, sip_text_message(ok), "127.0.0.1", 5066, &fake_app,
                                 RERECV_LIFE_S));
    EXPECT_EQ(0, rerecv_send(ack));
    auto q = take_queue();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("127.0.0.1:5066", q[0].to);

    rerecv_msg *copy = rerecv_msg_create(&ph);
    ASSERT_EQ(0, rerecv_msg_fill(copy, sip_text_message(ok), nullptr, 0, &fake_app, RERECV_LIFE_S));
    EXPECT_EQ(nullptr, copy->host);
    EXPECT_EQ(0, rerecv_send(copy));
    EXPECT_TRUE(take_queue().empty());
    rerecv_msg_destroy(ack);
    rerecv_msg_destroy(copy);
}

}  // namespace
