/*
 * ksip_ist - the INVITE server transaction's context: the lengths of timers G, H and I.
 * Nothing is armed at creation; the machine arms G and H on a 3xx-6xx and I on each ACK.
 */
#include "sipstack/ksip_ist.h"

#include <cstdlib>

#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"

// Chooses the timer lengths from the transport in the INVITE's top Via, and later tells the timer
// scan which timer has run out. Each need_timer function yields an event only in the one state
// where its timer counts and only once its deadline has passed. A deadline left armed from an
// earlier state is therefore ignored without being cleared: G and H fall silent as soon as an ACK
// confirms the transaction.
int __ksip_ist_init(ksip_ist **out, ksip *stack, ksip_message *invite)
{
    (void)stack;
    *out = nullptr;
    int reliable = __ksip_transport_is_reliable(invite);
    if (reliable < 0)
        return -1;
    auto *ist = static_cast<ksip_ist *>(calloc(1, sizeof(ksip_ist)));
    if (!ist)
        return -1;
    // The 3xx-6xx handler tests for exactly -1 before it arms G, so over TCP the final response is
    // not repeated and H alone waits for the ACK.
    ist->timer_g_length = reliable ? -1 : retransmit_t1;
    ist->timer_i_length = reliable ? 0 : KSIP_IST_TIMER_I_MS;
    ist->timer_h_length = KSIP_IST_TIMER_H_MS;
    __ksip_timer_disarm(&ist->timer_g_deadline);
    __ksip_timer_disarm(&ist->timer_h_deadline);
    __ksip_timer_disarm(&ist->timer_i_deadline);
    *out = ist;
    return 0;
}

int __ksip_ist_free(ksip_ist *ist)
{
    if (!ist)
        return -1;
    free(ist);
    return 0;
}

ksip_event *__ksip_ist_need_timer_g_event(ksip_ist *ist, int state, int transaction_id)
{
    return __ksip_timer_due_event(ist != nullptr, state == IST_COMPLETED,
                                  ist ? &ist->timer_g_deadline : nullptr, EV_TIMER_G, transaction_id);
}

ksip_event *__ksip_ist_need_timer_h_event(ksip_ist *ist, int state, int transaction_id)
{
    return __ksip_timer_due_event(ist != nullptr, state == IST_COMPLETED,
                                  ist ? &ist->timer_h_deadline : nullptr, EV_TIMER_H, transaction_id);
}

ksip_event *__ksip_ist_need_timer_i_event(ksip_ist *ist, int state, int transaction_id)
{
    return __ksip_timer_due_event(ist != nullptr, state == IST_CONFIRMED,
                                  ist ? &ist->timer_i_deadline : nullptr, EV_TIMER_I, transaction_id);
}
