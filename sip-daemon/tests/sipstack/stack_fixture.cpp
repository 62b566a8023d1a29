/*
 * stack_fixture - the recording instance shared by the stack's tests.
 * The callbacks find their fixture through the instance's application context, so several
 * fixtures could live side by side.
 */
#include "stack_fixture.h"
#include "common/sip_text.h"

#include <cstdlib>

#include "sipstack/ksip_defaults.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipstack/ksip_transaction.h"
#include "base/ptime.h"

// tr must not be NULL here. The cast holds because stack_fixture_init stored the fixture's own
// address as the instance's context.
static stack_fixture *fixture_of(ksip_transaction *tr)
{
    return static_cast<stack_fixture *>(ksip_get_application_context(tr->ksip));
}

// Copies id, state, status and method at once, so the entry still shows the moment of the call
// after the transaction has moved on. Without a transaction the id is 0 and the state -1; without
// a message the status is -1 and the method empty.
static stack_call call_of(int what, int slot, ksip_transaction *tr, ksip_message *sip)
{
    stack_call c{};
    c.what = what;
    c.slot = slot;
    c.transaction_id = tr ? tr->transaction_id : 0;
    c.state = tr ? tr->state : -1;
    c.sip = sip;
    c.status = sip ? sip->status_code : -1;
    c.method = sip && sip->sip_method ? sip->sip_method : "";
    return c;
}

static int record_send(ksip_transaction *tr, ksip_message *sip, const char *host, int port,
                       int out_socket)
{
    stack_fixture *fx = fixture_of(tr);
    stack_call c = call_of(STACK_SEND, -1, tr, sip);
    c.host_null = host == nullptr;
    c.host = host ? host : "";
    c.port = port;
    c.out_socket = out_socket;
    char *wire = nullptr;
    // When there is no message or it can't be written out, text stays empty but the send is still
    // logged. wire starts as NULL so that the free below is harmless in that case.
    if (sip && ksip_message_to_str(sip, &wire) == 0)
        c.text = wire;
    free(wire);
    fx->calls.push_back(c);
    return fx->send_result;
}

static void record_message(int slot, ksip_transaction *tr, ksip_message *sip)
{
    stack_fixture *fx = fixture_of(tr);
    // Logged before the hook runs, so whatever the hook itself causes to be logged comes after
    // this entry.
    fx->calls.push_back(call_of(STACK_MESSAGE, slot, tr, sip));
    if (fx->on_message)
        fx->on_message(slot, tr, sip);
}

// The kind goes into the entry's slot field, and with no message passed its status is -1.
static void record_kill(int kind, ksip_transaction *tr)
{
    fixture_of(tr)->calls.push_back(call_of(STACK_KILL, kind, tr, nullptr));
}

static void record_transport_error(int kind, ksip_transaction *tr, int error)
{
    stack_call c = call_of(STACK_TRANSPORT_ERROR, kind, tr, nullptr);
    c.error = error;
    fixture_of(tr)->calls.push_back(c);
}

int stack_fixture_init(stack_fixture *fx)
{
    if (ksip_init(&fx->stack) < 0)
        return -1;
    // Every recording callback finds its log through this pointer, so fx must stay at the same
    // address until stack_fixture_destroy.
    ksip_set_application_context(fx->stack, fx);
    ksip_set_cb_send_message(fx->stack, record_send);
    for (int slot = 0; slot < KSIP_MESSAGE_CALLBACK_COUNT; slot++)
        ksip_set_message_callback(fx->stack, slot, record_message);
    for (int kind = 0; kind < KSIP_KIND_COUNT; kind++) {
        ksip_set_kill_transaction_callback(fx->stack, kind, record_kill);
        ksip_set_transport_error_callback(fx->stack, kind, record_transport_error);
    }
    return 0;
}

void stack_fixture_destroy(stack_fixture *fx)
{
    // stack is NULL once destroyed, so a second call does nothing.
    if (!fx->stack)
        return;
    ksip_list *lists[] = { fx->stack->ict_transactions, fx->stack->ist_transactions,
                           fx->stack->nict_transactions, fx->stack->nist_transactions };
    for (ksip_list *li : lists) {
        // Takes the head until the list is empty, because each removal shortens the list and a
        // running index would skip entries. Unlinking comes before freeing, so the list never
        // holds a freed transaction.
        while (ksip_list_size(li) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(li, 0));
            ksip_remove_transaction(fx->stack, tr);
            ksip_transaction_free2(tr);
        }
    }
    ksip_release(fx->stack);
    fx->stack = nullptr;
}

void stack_fixture_execute(stack_fixture *fx)
{
    ksip_ict_execute(fx->stack);
    ksip_nict_execute(fx->stack);
    ksip_ist_execute(fx->stack);
    ksip_nist_execute(fx->stack);
}

void stack_fixture_timers(stack_fixture *fx)
{
    ksip_timers_ict_execute(fx->stack);
    ksip_timers_ist_execute(fx->stack);
    ksip_timers_nict_execute(fx->stack);
    ksip_timers_nist_execute(fx->stack);
}

// Returns copies in log order, so later callbacks don't change a result already taken. With what
// STACK_SEND and id 0, the sends of all transactions come back mixed, as they happened.
std::vector<stack_call> stack_fixture_calls(const stack_fixture *fx, int what, int transaction_id)
{
    std::vector<stack_call> out;
    for (const auto &c : fx->calls)
        if (c.what == what && (transaction_id == 0 || c.transaction_id == transaction_id))
            out.push_back(c);
    return out;
}

std::vector<int> stack_fixture_slots(const stack_fixture *fx, int transaction_id)
{
    std::vector<int> out;
    for (const auto &c : stack_fixture_calls(fx, STACK_MESSAGE, transaction_id))
        out.push_back(c.slot);
    return out;
}

// Id 0 counts the kills of all transactions together.
int stack_fixture_kills(const stack_fixture *fx, int transaction_id)
{
    return static_cast<int>(stack_fixture_calls(fx, STACK_KILL, transaction_id).size());
}

/* ---------------------------------------------------------------- building messages */

ksip_message *stack_fixture_message(const char *text)
{
    return sip_parse(text);
}

/* Timer settings are process-wide and other tests change them: start each test from the
 * stack's defaults. */
void StackTest::SetUp()
{
    // TearDown doesn't put these back, so a value changed by a test lasts until the next SetUp.
    retransmit_t1 = KSIP_T1_DEFAULT_MS;
    retransmit_t2 = KSIP_T2_DEFAULT_MS;
    invite_ts_exp = KSIP_INVITE_TS_DEFAULT_MS;
    non_invite_ts_exp = KSIP_NON_INVITE_DEFAULT_MS;
    // The fake clock goes in before the instance is made and comes out after it is destroyed, so
    // the instance never runs on real time.
    ptime_fake_install();
    ASSERT_EQ(0, stack_fixture_init(&fx));
}

void StackTest::TearDown()
{
    stack_fixture_destroy(&fx);
    ptime_fake_uninstall();
}
