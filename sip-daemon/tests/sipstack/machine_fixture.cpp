/*
 * machine_fixture - the scenario driver of the transaction-machine tests.
 */
#include "machine_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "base/ptime.h"

// The branch, tags and Call-ID are fixed, so a request and the responses from scn_response belong
// to the same transaction when method and number agree. The closing blank line is missing on
// purpose; scn_message adds it. Text beyond 1023 characters is cut off.
std::string scn_request(const char *method, const char *proto, int cseq, const char *extra)
{
    char buf[1024];
    snprintf(buf, sizeof buf,
             "%s sip:bob@10.0.0.2 SIP/2.0\n"
             "Via: SIP/2.0/%s 10.0.0.1:5060;branch=z9hG4bK-t1\n"
             "From: <sip:alice@10.0.0.1>;tag=a1\n"
             "To: <sip:bob@10.0.0.2>\n"
             "Call-ID: c1@10.0.0.1\n"
             "CSeq: %d %s\n"
             "%s",
             method, proto, cseq, method, extra);
    return buf;
}

std::string scn_response(int status, const char *method, const char *proto, const char *to_tag,
                         int cseq, const char *extra)
{
    char tag[64] = "";
    // to_tag must not be null, since its first character is read here; an empty string means no
    // tag.
    if (*to_tag)
        snprintf(tag, sizeof tag, ";tag=%s", to_tag);
    char buf[1024];
    snprintf(buf, sizeof buf,
             "SIP/2.0 %d Reason\n"
             "Via: SIP/2.0/%s 10.0.0.1:5060;branch=z9hG4bK-t1\n"
             "From: <sip:alice@10.0.0.1>;tag=a1\n"
             "To: <sip:bob@10.0.0.2>%s\n"
             "Call-ID: c1@10.0.0.1\n"
             "CSeq: %d %s\n"
             "%s",
             status, proto, tag, cseq, method, extra);
    return buf;
}

// Returns a message the caller owns, or null if the text does not parse. The text may end with or
// without blank lines.
ksip_message *scn_message(const std::string &text)
{
    std::string whole = text;
    // Cuts trailing newlines down to one, so the newline added before parsing always makes exactly
    // one blank line.
    while (whole.size() >= 2 && whole.compare(whole.size() - 2, 2, "\n\n") == 0)
        whole.pop_back();
    if (whole.empty() || whole.back() != '\n')
        whole += '\n';
    /* The parser takes only statuses 100 to 699; the machines must still class any other
     * status an application might queue, so such a status is set after parsing. */
    int status = 0;
    // A status of 700 is parsed as 599 and then set back to 700 in the message. Offset 8 is the
    // length of "SIP/2.0 ", and a status of 0 here means that nothing needs to be restored.
    if (whole.rfind("SIP/2.0 ", 0) == 0) {
        status = atoi(whole.c_str() + 8);
        if (status >= 100 && status <= 699)
            status = 0;
        else
            whole.replace(8, whole.find(' ', 8) - 8, "599");
    }
    ksip_message *sip = stack_fixture_message((whole + "\n").c_str());
    if (sip && status)
        sip->status_code = status;
    return sip;
}

// The timer lengths are globals that an earlier test may have changed, so each test starts from
// the defaults.
void MachineTest::SetUp()
{
    StackTest::SetUp();
    retransmit_t1 = KSIP_T1_DEFAULT_MS;
    retransmit_t2 = KSIP_T2_DEFAULT_MS;
    invite_ts_exp = KSIP_INVITE_TS_DEFAULT_MS;
    non_invite_ts_exp = KSIP_NON_INVITE_DEFAULT_MS;
}

// Swaps in a new stack within one test. Transaction pointers obtained before this call are no
// longer valid.
void MachineTest::fresh()
{
    stack_fixture_destroy(&fx);
    fx.calls.clear();
    fx.send_result = 0;
    ASSERT_EQ(0, stack_fixture_init(&fx));
}

// Delivers a message as if it came from the network and returns the matching or newly created
// transaction, or null if there is neither. Nothing runs yet; the event waits in the queue until
// stack_fixture_execute.
ksip_transaction *MachineTest::receive(const std::string &text)
{
    ksip_message *sip = scn_message(text);
    if (!sip)
        return nullptr;
    ksip_event *ev = __ksip_event_new(evt_set_type_incoming_sipmessage(sip), 0);
    if (!ev) {
        ksip_message_free(sip);
        return nullptr;
    }
    ev->message = sip;
    ksip_transaction *tr = __ksip_find_transaction(fx.stack, ev, 1);
    // The lookup has already passed the event to the transaction it found, so it must be neither
    // queued again nor freed here.
    if (tr)
        return tr;
    tr = ksip_create_transaction(fx.stack, ev);
    if (!tr) {
        ksip_event_free(ev);
        return nullptr;
    }
    ksip_transaction_add_event(tr, ev);
    return tr;
}

// Queues a message from the application side. On success the queue owns it; if no event could be
// made, the message is freed here and -1 is returned.
int MachineTest::answer(ksip_transaction *tr, const std::string &text)
{
    ksip_message *sip = scn_message(text);
    ksip_event *ev = sip ? ksip_new_outgoing_sipmessage(sip) : nullptr;
    if (!ev) {
        ksip_message_free(sip);
        return -1;
    }
    return ksip_transaction_add_event(tr, ev);
}

// Server kinds are created by an arriving request, so they take the same path as receive. Client
// kinds are created directly, and the request then becomes their first outgoing event.
ksip_transaction *MachineTest::start(int kind, const std::string &request)
{
    if (kind == KSIP_IST || kind == KSIP_NIST)
        return receive(request);
    ksip_message *sip = scn_message(request);
    if (!sip)
        return nullptr;
    ksip_transaction *tr;
    if (ksip_transaction_init(&tr, kind, fx.stack, sip) < 0) {
        ksip_message_free(sip);
        return nullptr;
    }
    ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
    if (!ev) {
        ksip_message_free(sip);
        return nullptr;
    }
    ksip_transaction_add_event(tr, ev);
    return tr;
}

// The timers are looked at once, after the whole jump, so a timer armed again while the events run
// has to wait for the next tick. Use run when each retransmission counts.
void MachineTest::tick(int64_t ms)
{
    ptime_fake_advance_ms(ms);
    stack_fixture_timers(&fx);
    stack_fixture_execute(&fx);
}

// Adds the calls made since the last round to the result, leaving out other transactions. seen
// moves past those too, and kill_ms keeps the time of the first kill only.
static void collect(const stack_fixture &fx, size_t *seen, int64_t now, scenario_result *r)
{
    for (; *seen < fx.calls.size(); ++*seen) {
        const stack_call &c = fx.calls[*seen];
        if (c.transaction_id != r->transaction_id)
            continue;
        switch (c.what) {
        case STACK_SEND:            r->send_ms.push_back(now); break;
        case STACK_MESSAGE:         r->slots.push_back(c.slot); break;
        case STACK_TRANSPORT_ERROR: r->errors++; break;
        case STACK_KILL:
            if (r->kills++ == 0)
                r->kill_ms = now;
            break;
        }
    }
}

// Plays a scenario in steps of 1 ms and records when this transaction sent, reported and ended. A
// timer is due only after its deadline, so one armed at 0 for 500 ms shows up at 501.
scenario_result MachineTest::run(const scenario &s)
{
    scenario_result r;
    ksip_transaction *tr = nullptr;
    bool answered = s.first_answer.empty();
    // The lambda captures locals by reference, so on_message has to be cleared on both ways out of
    // this function.
    fx.on_message = [&](int slot, ksip_transaction *t, ksip_message *) {
        bool first = slot == KSIP_IST_INVITE_RECEIVED ||
                     (slot >= KSIP_NIST_REGISTER_RECEIVED && slot <= KSIP_NIST_UNKNOWN_REQUEST_RECEIVED);
        if (!answered && first) {
            // Set before answering, so that a later request callback does not send the first
            // answer again.
            answered = true;
            EXPECT_EQ(0, answer(t, s.first_answer));
        }
    };
    size_t seen = fx.calls.size();
    tr = start(s.kind, s.request);
    if (!tr) {
        ADD_FAILURE() << "the scenario's transaction did not start";
        fx.on_message = nullptr;
        return r;
    }
    r.transaction_id = tr->transaction_id;
    for (int64_t now = 0; now <= s.end_ms; now++) {
        if (now > 0) {
            ptime_fake_advance_ms(1);
            stack_fixture_timers(&fx);
        }
        // Timer events are queued before the steps of the same millisecond, and both are run
        // together afterwards.
        for (const scenario_step &step : s.steps) {
            if (step.at_ms != now)
                continue;
            if (step.what == SCN_RECV)
                receive(step.text);
            else
                EXPECT_EQ(0, answer(tr, step.text)) << "answer at " << now;
        }
        stack_fixture_execute(&fx);
        collect(fx, &seen, now, &r);
    }
    // Read even when the scenario ended in a kill, so the transaction must still be allocated at
    // this point.
    r.state = tr->state;
    fx.on_message = nullptr;
    return r;
}

::testing::AssertionResult near_times(const std::vector<int64_t> &expected,
                                      const std::vector<int64_t> &observed, int64_t slack)
{
    auto show = [](const std::vector<int64_t> &v) {
        std::string s;
        for (int64_t t : v)
            s += std::to_string(t) + " ";
        return s;
    };
    bool ok = expected.size() == observed.size();
    // Only lateness is tolerated: with 500 expected and a slack of 2, 500 to 502 pass and 499
    // fails. Equal sizes are checked first, which keeps the index in range.
    for (size_t i = 0; ok && i < expected.size(); i++)
        ok = observed[i] >= expected[i] && observed[i] <= expected[i] + slack;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected about [ " << show(expected) << "] got [ "
                                         << show(observed) << "]";
}

// A negative kill_ms means the transaction must still be alive at the end. The result tells
// whether a kill was expected, not whether the checks passed.
bool expect_scenario(const scenario_result &r, const std::vector<int64_t> &send_ms,
                     const std::vector<int> &slots, int64_t kill_ms)
{
    EXPECT_TRUE(near_times(send_ms, r.send_ms));
    EXPECT_EQ(slots, r.slots);
    EXPECT_EQ(0, r.errors);
    if (kill_ms < 0) {
        EXPECT_EQ(0, r.kills);
        return false;
    }
    EXPECT_EQ(1, r.kills);
    EXPECT_TRUE(near_times({ kill_ms }, { r.kill_ms }, 2));
    return true;
}
