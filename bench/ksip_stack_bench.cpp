/*
 * ksip_stack_bench - what one main-loop pass costs as transactions pile up: matching a
 * received request against the listed server transactions, the timer side of a pass (time to
 * the next timer plus the four timer scans) over transactions just made, and a whole pass
 * (the four execute operations, the time to the next timer and the four timer scans) over
 * answered requests waiting out their timer J with nothing due: what a busy phone holds for
 * 32 s after every finished BYE.  The last should cost the same at 1,000 and 10,000.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "sipparser/ksip_message.h"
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

static std::string answer(int n)
{
    char text[512];
    snprintf(text, sizeof text,
             "SIP/2.0 200 OK\r\n"
             "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK%06d\r\n"
             "From: <sip:alice@10.0.0.1>;tag=f%d\r\nTo: <sip:bob@10.0.0.2>;tag=t%d\r\n"
             "Call-ID: c%d@10.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n", n, n, n, n);
    return text;
}

static int sent(ksip_transaction *, ksip_message *, const char *, int, int)
{
    return 0;
}

/* An instance holding n non-INVITE server transactions that received their request and sent
 * a 200: each waits in its completed state for timer J, 32 s away. */
static ksip *stack_answered(int n)
{
    ksip *stack;
    ksip_init(&stack);
    ksip_set_cb_send_message(stack, sent);
    for (int i = 0; i < n; i++) {
        ksip_event *ev = ksip_parse(options(i).c_str());
        ksip_transaction *tr = ksip_create_transaction(stack, ev);
        ksip_transaction_add_event(tr, ev);
        ksip_event *rsp = ksip_parse(answer(i).c_str());
        ksip_message *sip = rsp->message;
        rsp->message = nullptr;
        ksip_event_free(rsp);
        ksip_event *out = ksip_new_outgoing_sipmessage(sip);
        out->transaction_id = tr->transaction_id;
        ksip_transaction_add_event(tr, out);
    }
    ksip_nist_execute(stack);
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

/* One whole pass of the main loop's stack side with nothing to do. */
static void BM_PassNothingDue(benchmark::State &state)
{
    ptime_fake_install();
    int n = static_cast<int>(state.range(0));
    ksip *stack = stack_answered(n);
    auto *last = static_cast<ksip_transaction *>(ksip_list_get(stack->nist_transactions, n - 1));
    if (!last || last->state != NIST_COMPLETED)
        state.SkipWithError("the transactions did not reach their completed state");
    struct timeval tv;
    for (auto _ : state) {
        ksip_ict_execute(stack);
        ksip_nict_execute(stack);
        ksip_ist_execute(stack);
        ksip_nist_execute(stack);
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
BENCHMARK(BM_PassNothingDue)->Arg(1)->Arg(1000)->Arg(10000);
