/*
 * The stack's callbacks as start-up registers them, and the kill callback handing every
 * ended transaction to the phone's finished list.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "incoming/sip_callbacks.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "phone_fixture.h"
#include "runtime/klist.h"
#include "signalling/send_msg.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

namespace {

// Registers the callbacks on the fixture's phone, then reads the stack's tables back whole, so a
// callback put in the wrong slot fails as surely as one left out.
TEST_F(PhoneTest, StackCallbacks)
{
    ASSERT_EQ(0, phone_set_callback(&ph));
    // Order does not matter, since the check below scans the whole table for each slot; a slot
    // listed twice would take its last entry. A newly registered callback needs a row here.
    static const struct { int slot; ksip_message_callback cb; } expected[] = {
        { 34, nict_status_2xx_received }, { 37, nict_status_4xx_received },
        { 38, nict_status_err_received }, { 39, nict_status_err_received },
        { 4, ict_status_1xx_received },   { 5, ict_status_2xx_received },
        { 8, ict_status_4xx_received },   { 7, ict_status_3xx_received },
        { 9, ict_status_err_received },   { 10, ict_status_err_received },
        { 12, ist_invite_received },      { 45, nist_cancel_received },
        { 42, nist_bye_received },        { 43, nist_options_received },
        { 46, nist_notify_received },     { 44, nist_info_received },
        { 48, nist_unknown_request_received },
        { 41, nist_unknown_request_received }, { 47, nist_unknown_request_received },
    };
    ksip *k = ph.ksip;
    EXPECT_EQ(send_msg, k->send_message);
    EXPECT_EQ(&ph, ksip_get_application_context(k));
    for (int kind = 0; kind < KSIP_KIND_COUNT; kind++) {
        EXPECT_EQ(kill_transaction, k->kill_callbacks[kind]) << kind;
        // No kind may have a transport error callback after registration.
        EXPECT_EQ(nullptr, k->transport_error_callbacks[kind]) << kind;
    }
    for (int slot = 0; slot < KSIP_MESSAGE_CALLBACK_COUNT; slot++) {
        // A slot without a row keeps this null, so slot 6, for one, must be empty.
        ksip_message_callback want = nullptr;
        for (const auto &e : expected)
            if (e.slot == slot)
                want = e.cb;
        EXPECT_EQ(want, k->message_callbacks[slot]) << "slot " << slot;
    }
}

// Builds a client OPTIONS transaction on the stack; `n` keeps the branch, From tag and Call-ID
// apart, so 2 gives z9hG4bK2, f2 and o2@h.
ksip_transaction *options_transaction(ksip *stack, int n)
{
    std::string text = "OPTIONS sip:192.0.2.1 SIP/2.0\n"
                       "Via: SIP/2.0/UDP 192.0.2.2:5060;branch=z9hG4bK" + std::to_string(n) + "\n"
                       "From: <sip:100@192.0.2.1>;tag=f" + std::to_string(n) + "\n"
                       "To: <sip:192.0.2.1>\nCall-ID: o" + std::to_string(n) + "@h\n"
                       "CSeq: 1 OPTIONS\nContent-Length: 0\n\n";
    ksip_message *m = sip_message(text.c_str());
    ksip_transaction *tr = nullptr;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
    // returns a pointer.
    EXPECT_EQ(0, ksip_transaction_init(&tr, KSIP_NICT, stack, m));
    ksip_message_free(m);
    // Static, so the address stays valid after the return; all transactions made here share it.
    static int instance;                 /* stands for the application record */
    ksip_transaction_set_your_instance(tr, &instance);
    return tr;
}

/* Every transaction that ended is gone after one pass, however many ended. */
TEST_F(PhoneTest, FinishedTransactionsAllGoInOnePass)
{
    // An empty finished list is no error: the pass returns 0.
    EXPECT_EQ(0, phone_trans_remove(&ph));                 /* nothing to do */
    std::vector<ksip_transaction *> tr;
    for (int i = 0; i < 3; i++)
        tr.push_back(options_transaction(ph.ksip, i));
    for (ksip_transaction *t : tr)
        kill_transaction(KSIP_NICT, t);
    ASSERT_EQ(3, ph.trans_list.count);
    EXPECT_EQ(tr[0], klist_first(&ph.trans_list));        /* oldest first */
    EXPECT_EQ(tr[2], klist_last(&ph.trans_list));
    // The kill callback only queues: all three are still in the stack's own list until the pass
    // below takes them out of both.
    EXPECT_EQ(3, ksip_list_size(ph.ksip->nict_transactions));
    // Called once on purpose; a pass that removed one entry would leave 2 in each list.
    EXPECT_EQ(0, phone_trans_remove(&ph));
    EXPECT_EQ(0, ph.trans_list.count);
    EXPECT_EQ(0, ksip_list_size(ph.ksip->nict_transactions));
}

}  // namespace
