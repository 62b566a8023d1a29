/*
 * ksip_stack_bench - what one main-loop pass costs as transactions pile up: matching a
 * received request against every listed server transaction, and the timer side of a pass
 * (time to the next timer plus the four timer scans).  Both walks are linear by design.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "base/ptime.h"

static std::string options(int n)
{
    char text[512];
    snprintf(text, sizeof text,
             "OPTIONS sip:bob@10.0.0.2 SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK%06d\r\n"
             "From: <sip:alice@10.0.0.1>;tag=f%d\r\nTo: <sip:bob@10.0.0.2>\r\n"
             "Call-ID: c%d@10.0.0.1\r\nCSeq: 1 OPTIONS\r\n\r\n", n, n, n);
    return text;
}

/* An instance holding n non-INVITE server transactions, one per distinct request. */
static ksip *stack_with(int n)
{
    ksip *stack;
    ksip_init(&stack);
    for (int i = 0; i < n; i++) {
        ksip_event *ev = ksip_parse(options(i).c_str());
        ksip_create_transaction(stack, ev);
        ksip_event_free(ev);
    }
    return stack;
}

static void release(ksip *stack)
{
    while (ksip_list_size(stack->nist_transactions) > 0) {
        auto *tr = static_cast<ksip_transaction *>(ksip_list_get(stack->nist_transactions, 0));
        ksip_remove_transaction(stack, tr);
        ksip_transaction_free2(tr);
    }
    ksip_release(stack);
}

/* The last listed transaction is the one found: the whole list is walked. */
static void BM_FindReceivedRequest(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    ksip *stack = stack_with(n);
    ksip_event *ev = ksip_parse(options(n - 1).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(ksip_find_transaction(stack, ev));
    ksip_event_free(ev);
    release(stack);
}
BENCHMARK(BM_FindReceivedRequest)->Arg(1)->Arg(16)->Arg(128)->Arg(1000)->Arg(10000);

static void BM_TimerSideOfAPass(benchmark::State &state)
{
    ptime_fake_install();
    ksip *stack = stack_with(static_cast<int>(state.range(0)));
    struct timeval tv;
    for (auto _ : state) {
        ksip_timers_gettimeout(stack, &tv);
        ksip_timers_ict_execute(stack);
        ksip_timers_ist_execute(stack);
        ksip_timers_nict_execute(stack);
        ksip_timers_nist_execute(stack);
        benchmark::DoNotOptimize(tv);
    }
    release(stack);
    ptime_fake_uninstall();
}
BENCHMARK(BM_TimerSideOfAPass)->Arg(1)->Arg(16)->Arg(128)->Arg(1000)->Arg(10000);
