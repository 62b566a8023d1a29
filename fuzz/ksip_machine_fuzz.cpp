/*
 * Drives the four transaction machines with sequences of operations read from the input:
 * requests we send, requests and responses the peer sends (branch, CSeq number and method,
 * method, status and tags chosen from small sets, so that they collide and match), answers
 * we queue on server transactions, failing sends and clock steps.  The application side
 * behaves as the daemon's: a killed transaction is unlinked and freed one per pass.
 * Checked on every input: no kill callback twice for one transaction; and once every server
 * transaction has been answered and every timer has run out, each transaction is finished
 * (only an INVITE that got a 1xx may wait on, as it does without a final response), each
 * finished one was killed once, and nothing is left allocated.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sipstack/ksip.h"
#include "sipparser/ksip_cseq.h"
#include "sipstack/ksip_event.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "base/ptime.h"

namespace {

const char *const METHODS[] = { "INVITE", "ACK", "BYE", "OPTIONS", "CANCEL", "REGISTER",
                                "INVITEX", "MESSAGE" };
const char *const BRANCHES[] = { ";branch=z9hG4bK-1", ";branch=z9hG4bK-2", ";branch=z9hG4bK-22",
                                 ";branch=old1", ";branch", "" };
const char *const TAGS[] = { "", ";tag=t1", ";tag=t2", ";tag" };
const char *const PROTOS[] = { "UDP", "TCP" };
const int STATUSES[] = { 100, 180, 183, 200, 299, 302, 404, 486, 500, 603, 699 };

template <class T, size_t N>
const T &pick(const T (&table)[N], uint8_t b)
{
    return table[b % N];
}

struct run_state {
    ksip                        *stack = nullptr;
    int                          send_result = 0;
    std::map<int, int>           kills;      /* transaction id -> kill callbacks */
    std::vector<ksip_transaction *> finished;
};

run_state *current;

int on_send(ksip_transaction *, ksip_message *, const char *, int, int)
{
    return current->send_result;
}

void on_kill(int, ksip_transaction *tr)
{
    if (++current->kills[tr->transaction_id] > 1) {
        fprintf(stderr, "transaction %d killed twice\n", tr->transaction_id);
        abort();
    }
    current->finished.push_back(tr);
}

/* Reads the input one byte at a time; zeros once it runs out. */
struct reader {
    const uint8_t *p;
    size_t         n;
    uint8_t next() { return n ? (n--, *p++) : 0; }
};

std::string request_text(reader &in)
{
    const char *method = pick(METHODS, in.next());
    const char *cseq_method = in.next() & 1 ? method : pick(METHODS, in.next());
    char buf[768];
    snprintf(buf, sizeof buf,
             "%s sip:bob@10.0.0.2 SIP/2.0\r\n"
             "Via: SIP/2.0/%s 10.0.0.1:5060%s\r\n"
             "From: <sip:alice@10.0.0.1>%s\r\n"
             "To: <sip:bob@10.0.0.2>%s\r\n"
             "Call-ID: c%d@10.0.0.1\r\n"
             "CSeq: %d %s\r\n"
             "Content-Length: 0\r\n\r\n",
             method, pick(PROTOS, in.next()), pick(BRANCHES, in.next()), pick(TAGS, in.next()),
             pick(TAGS, in.next()), in.next() % 2, in.next() % 3 + 1, cseq_method);
    return buf;
}

std::string response_text(reader &in, const char *cseq_method)
{
    char buf[768];
    snprintf(buf, sizeof buf,
             "SIP/2.0 %d Reason\r\n"
             "Via: SIP/2.0/UDP 10.0.0.1:5060%s\r\n"
             "From: <sip:alice@10.0.0.1>%s\r\n"
             "To: <sip:bob@10.0.0.2>%s\r\n"
             "Call-ID: c%d@10.0.0.1\r\n"
             "CSeq: %d %s\r\n"
             "Content-Length: 0\r\n\r\n",
             pick(STATUSES, in.next()), pick(BRANCHES, in.next()), pick(TAGS, in.next()),
             pick(TAGS, in.next()), in.next() % 2, in.next() % 3 + 1,
             cseq_method ? cseq_method : pick(METHODS, in.next()));
    return buf;
}

ksip_message *message_of(const std::string &text)
{
    ksip_message *sip;
    if (ksip_message_init(&sip) < 0)
        return nullptr;
    if (ksip_message_parse(sip, text.c_str()) < 0) {
        ksip_message_free(sip);
        return nullptr;
    }
    return sip;
}

/* What the daemon does for a request it sends: a client transaction and its first event. */
void send_request(run_state &st, reader &in)
{
    ksip_message *sip = message_of(request_text(in));
    if (!sip)
        return;
    ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
    if (!ev) {
        ksip_message_free(sip);
        return;
    }
    ksip_transaction *tr = ksip_create_transaction(st.stack, ev);
    if (!tr) {
        ksip_event_free(ev);
        return;
    }
    ksip_transaction_add_event(tr, ev);
}

/* What the transport does for a datagram: match it, or make a server transaction. */
void receive(run_state &st, const std::string &text)
{
    ksip_event *ev = ksip_parse(text.c_str());
    if (!ev)
        return;
    if (ksip_find_transaction_and_add_event(st.stack, ev) == 0)
        return;
    if (ksip_event_is_rcv_request(ev->type)) {
        if (ksip_transaction *tr = ksip_create_transaction(st.stack, ev)) {
            ksip_transaction_add_event(tr, ev);
            return;
        }
    }
    ksip_event_free(ev);
}

void answer(ksip_transaction *tr, int status)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "SIP/2.0 %d Reason\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1\r\n"
             "From: <sip:alice@10.0.0.1>;tag=t1\r\nTo: <sip:bob@10.0.0.2>;tag=s1\r\n"
             "Call-ID: c0@10.0.0.1\r\nCSeq: 1 %s\r\nContent-Length: 0\r\n\r\n",
             status, tr->cseq && tr->cseq->method ? tr->cseq->method : "X");
    ksip_message *sip = message_of(buf);
    ksip_event *ev = sip ? ksip_new_outgoing_sipmessage(sip) : nullptr;
    if (!ev) {
        ksip_message_free(sip);
        return;
    }
    ksip_transaction_add_event(tr, ev);
}

void answer_one(run_state &st, reader &in)
{
    ksip_list *li = in.next() & 1 ? st.stack->ist_transactions : st.stack->nist_transactions;
    int n = ksip_list_size(li);
    if (n <= 0)
        return;
    auto *tr = static_cast<ksip_transaction *>(ksip_list_get(li, in.next() % n));
    answer(tr, pick(STATUSES, in.next()));
}

/* One main-loop pass as the daemon runs it, with the poll standing for ms of time. */
void pass(run_state &st, int64_t ms)
{
    ksip_ict_execute(st.stack);
    ksip_nict_execute(st.stack);
    ksip_ist_execute(st.stack);
    ksip_nist_execute(st.stack);
    if (!st.finished.empty()) {
        ksip_transaction *tr = st.finished.front();
        st.finished.erase(st.finished.begin());
        ksip_remove_transaction(st.stack, tr);
        ksip_transaction_free2(tr);
    }
    ptime_fake_advance_ms(ms);
    ksip_timers_ict_execute(st.stack);
    ksip_timers_ist_execute(st.stack);
    ksip_timers_nict_execute(st.stack);
    ksip_timers_nist_execute(st.stack);
}

/* Every server transaction still waiting for the application gets a final answer. */
void answer_all(run_state &st)
{
    for (ksip_list *li : { st.stack->ist_transactions, st.stack->nist_transactions })
        KSIP_LIST_FOREACH(it, li) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_iterator_get(&it));
            if (tr->state != IST_TERMINATED && tr->state != NIST_TERMINATED)
                answer(tr, 486);
        }
}

void check_settled(run_state &st)
{
    for (ksip_list *li : { st.stack->ict_transactions, st.stack->ist_transactions,
                           st.stack->nict_transactions, st.stack->nist_transactions })
        KSIP_LIST_FOREACH(it, li) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_iterator_get(&it));
            bool done = tr->state == __ksip_terminated_state(tr->kind);
            bool may_wait = tr->state == ICT_PROCEEDING;
            /* A server transaction whose first request never ran stays new; nothing to end. */
            bool never_started = !tr->orig_request;
            if (!done && !may_wait && !never_started) {
                fprintf(stderr, "transaction %d kind %d left in state %d\n", tr->transaction_id,
                        tr->kind, tr->state);
                abort();
            }
            if (done && st.kills[tr->transaction_id] != 1) {
                fprintf(stderr, "transaction %d ended without its kill\n", tr->transaction_id);
                abort();
            }
        }
}

void free_all(run_state &st)
{
    for (ksip_list *li : { st.stack->ict_transactions, st.stack->ist_transactions,
                           st.stack->nict_transactions, st.stack->nist_transactions })
        while (ksip_list_size(li) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(li, 0));
            ksip_remove_transaction(st.stack, tr);
            ksip_transaction_free2(tr);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ptime_fake_install();
    fclose(stdout);   /* the parser reports refusals there; stderr stays for the fuzzer */
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run_state st;
    if (ksip_init(&st.stack) < 0)
        return 0;
    current = &st;
    ksip_set_cb_send_message(st.stack, on_send);
    for (int kind = 0; kind < KSIP_KIND_COUNT; kind++)
        ksip_set_kill_transaction_callback(st.stack, kind, on_kill);

    reader in{ data, size };
    for (int op = 0; op < 64 && in.n > 0; op++) {
        switch (in.next() % 8) {
        case 0: send_request(st, in); break;
        case 1: receive(st, request_text(in)); break;
        case 2: receive(st, response_text(in, nullptr)); break;
        case 3: receive(st, response_text(in, pick(METHODS, 0))); break;
        case 4: answer_one(st, in); break;
        case 5: st.send_result = in.next() % 4 == 0 ? -1 : 0; break;
        case 6: pass(st, 1000 * (in.next() % 40)); break;
        default: break;
        }
        pass(st, in.next() % 8 * 100);
    }

    /* Let everything run out: answers for the server side, then well past every timer. */
    st.send_result = 0;
    answer_all(st);
    for (int i = 0; i < 4; i++)
        pass(st, 40000);
    check_settled(st);

    while (!st.finished.empty())
        pass(st, 0);
    free_all(st);
    ksip_release(st.stack);
    current = nullptr;
    return 0;
}
