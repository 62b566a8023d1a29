/*
 * ksip_machine_bench - the stack's share of one main-loop pass: the four execute walks, the
 * time to the next timer and the four timer scans, with 10 to 10,000 live transactions
 * (a third each of ringing INVITEs, REGISTERs being retried and requests the application
 * has not answered yet).  Every walk visits every transaction, so this is the cost that
 * grows with the number of calls and registrations the phone keeps.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"
#include "base/ptime.h"

static ksip_message *message(const char *start, const char *method, int n)
{
    char buf[640];
    snprintf(buf, sizeof buf,
             "%s\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-%d\r\n"
             "From: <sip:alice@10.0.0.1>;tag=a%d\r\nTo: <sip:bob@10.0.0.2>\r\n"
             "Call-ID: c%d@10.0.0.1\r\nCSeq: 1 %s\r\nContent-Length: 0\r\n\r\n",
             start, n, n, n, method);
    ksip_message *sip;
    ksip_message_init(&sip);
    if (ksip_message_parse(sip, buf) < 0) {
        ksip_message_free(sip);
        return nullptr;
    }
    return sip;
}

static int sent(ksip_transaction *, ksip_message *, const char *, int, int)
{
    return 0;
}

static void queue(ksip *stack, ksip_message *sip, bool received)
{
    ksip_event *ev = received ? __ksip_event_new(evt_set_type_incoming_sipmessage(sip), 0)
                              : ksip_new_outgoing_sipmessage(sip);
    if (received)
        ev->message = sip;
    ksip_transaction *tr = ksip_create_transaction(stack, ev);
    ksip_transaction_add_event(tr, ev);
}

static void run_pass(ksip *stack)
{
    ksip_ict_execute(stack);
    ksip_nict_execute(stack);
    ksip_ist_execute(stack);
    ksip_nist_execute(stack);
    struct timeval tv;
    ksip_timers_gettimeout(stack, &tv);
    benchmark::DoNotOptimize(tv);
    ksip_timers_ict_execute(stack);
    ksip_timers_ist_execute(stack);
    ksip_timers_nict_execute(stack);
    ksip_timers_nist_execute(stack);
}

static void BM_StackPass(benchmark::State &state)
{
    ptime_fake_install();   /* the clock stands still: no timer falls due during the run */
    ksip *stack;
    ksip_init(&stack);
    ksip_set_cb_send_message(stack, sent);
    int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; i++) {
        switch (i % 3) {
        case 0: queue(stack, message("INVITE sip:bob@10.0.0.2 SIP/2.0", "INVITE", i), false); break;
        case 1: queue(stack, message("REGISTER sip:10.0.0.2 SIP/2.0", "REGISTER", i), false); break;
        case 2: queue(stack, message("OPTIONS sip:alice@10.0.0.1 SIP/2.0", "OPTIONS", i), true); break;
        }
    }
    run_pass(stack);
    for (int i = 0; i < n; i += 3) {   /* the INVITEs ring: no timer runs for them any more */
        ksip_event *ev = __ksip_event_new(EV_RCV_1XX, 0);
        ev->message = message("SIP/2.0 180 Ringing", "INVITE", i);
        if (ksip_find_transaction_and_add_event(stack, ev) < 0)
            ksip_event_free(ev);
    }
    run_pass(stack);
    for (auto _ : state)
        run_pass(stack);
    state.SetItemsProcessed(state.iterations() * n);

    for (ksip_list *li : { stack->ict_transactions, stack->ist_transactions,
                           stack->nict_transactions, stack->nist_transactions })
        while (ksip_list_size(li) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(li, 0));
            ksip_remove_transaction(stack, tr);
            ksip_transaction_free2(tr);
        }
    ksip_release(stack);
    ptime_fake_uninstall();
}
BENCHMARK(BM_StackPass)->RangeMultiplier(10)->Range(10, 10000);
