/*
 * Feeds a run of received datagrams to one stack instance the way the transport does:
 * parse, find the transaction or make one for a request, then run the queued events and,
 * with the clock moved on, the timers.  Datagrams are separated by a line "----".  Every
 * header a peer can send reaches the matching rules here, against transactions that the
 * earlier datagrams made.
 */
#include <cstdint>
#include <cstdio>
#include <string>

#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "base/ptime.h"

static int sent(ksip_transaction *, ksip_message *, const char *, int, int)
{
    return 0;
}

static void deliver(ksip *stack, const std::string &text)
{
    ksip_event *ev = ksip_parse(text.c_str());
    if (!ev)
        return;
    if (ksip_find_transaction_and_add_event(stack, ev) == 0)
        return;
    if (ksip_event_is_rcv_request(ev->type)) {
        if (ksip_transaction *tr = ksip_create_transaction(stack, ev)) {
            ksip_transaction_add_event(tr, ev);
            return;
        }
    }
    ksip_event_free(ev);
}

static void pass(ksip *stack)
{
    ksip_ict_execute(stack);
    ksip_nict_execute(stack);
    ksip_ist_execute(stack);
    ksip_nist_execute(stack);
    struct timeval tv;
    ksip_timers_gettimeout(stack, &tv);
    ptime_fake_advance_ms(700);
    ksip_timers_ict_execute(stack);
    ksip_timers_ist_execute(stack);
    ksip_timers_nict_execute(stack);
    ksip_timers_nist_execute(stack);
}

static void free_all(ksip *stack)
{
    for (ksip_list *li : { stack->ict_transactions, stack->ist_transactions,
                           stack->nict_transactions, stack->nist_transactions }) {
        while (ksip_list_size(li) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(li, 0));
            ksip_remove_transaction(stack, tr);
            ksip_transaction_free2(tr);
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ptime_fake_install();
    fclose(stdout);   /* the parser reports every refusal there; stderr stays for the fuzzer */
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ksip *stack;
    if (ksip_init(&stack) < 0)
        return 0;
    ksip_set_cb_send_message(stack, sent);
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (int n = 0; n < 16 && at <= all.size(); n++) {
        size_t end = all.find("\n----\n", at);
        std::string one = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        deliver(stack, one.c_str());
        pass(stack);
        if (end == std::string::npos)
            break;
        at = end + 6;
    }
    free_all(stack);
    ksip_release(stack);
    return 0;
}
