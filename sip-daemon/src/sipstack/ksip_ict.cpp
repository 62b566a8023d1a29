/*
 * ksip_ict - the INVITE client transaction's context: its timers and destination.
 * Timers A and B are armed here, at creation, not when the INVITE leaves; the INVITE goes
 * out on the next execute pass, a few milliseconds later.
 */
#include "sipstack/ksip_ict.h"

#include <cstdlib>

#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"

int __ksip_ict_init(ksip_ict **out, ksip *stack, ksip_message *invite)
{
    (void)stack;
    *out = nullptr;
    // Tested before anything is allocated, so a negative answer needs no cleanup and leaves *out
    // NULL.
    int reliable = __ksip_transport_is_reliable(invite);
    if (reliable < 0)
        return -1;
    auto *ict = static_cast<ksip_ict *>(calloc(1, sizeof(ksip_ict)));
    if (!ict)
        return -1;
    if (reliable) {
        ict->timer_a_length = -1;
        // ict_rcv_3456xx arms timer D with this length, so zero makes it fall due practically at
        // once after the ACK.
        ict->timer_d_length = 0;
        __ksip_timer_disarm(&ict->timer_a_deadline);
    } else {
        // Only the first wait: ksip_ict_timeout_a_event doubles it before rearming, so a start of
        // 500 would give waits of 500, 1000, 2000.
        ict->timer_a_length = retransmit_t1;
        ict->timer_d_length = KSIP_ICT_TIMER_D_MS;
        __ksip_timer_arm(&ict->timer_a_deadline, ict->timer_a_length);
    }
    // Stays off until ict_rcv_3456xx has sent the ACK.
    __ksip_timer_disarm(&ict->timer_d_deadline);
    // The result is ignored because a NULL host is allowed here; ict_rcv_3456xx then picks a
    // destination from the ACK.
    __ksip_route_destination(invite, &ict->destination_host, &ict->destination_port);
    ict->timer_b_length = invite_ts_exp;
    __ksip_timer_arm(&ict->timer_b_deadline, ict->timer_b_length);
    *out = ict;
    return 0;
}

int __ksip_ict_free(ksip_ict *ict)
{
    if (!ict)
        return -1;
    free(ict->destination_host);
    free(ict);
    return 0;
}

// Takes over host, which must come from malloc and differ from the stored pointer, since that one
// is freed first. On -1 host is still the caller's.
int ksip_ict_set_destination(ksip_ict *ict, char *host, int port)
{
    if (!ict)
        return -1;
    free(ict->destination_host);
    ict->destination_host = host;
    ict->destination_port = port;
    return 0;
}

// The state test is what stops retransmission after a 1xx: ict_rcv_1xx leaves the deadline armed
// and only moves to ICT_PROCEEDING.
ksip_event *__ksip_ict_need_timer_a_event(ksip_ict *ict, int state, int transaction_id)
{
    return __ksip_timer_due_event(ict != nullptr, state == ICT_CALLING,
                                  ict ? &ict->timer_a_deadline : nullptr, EV_TIMER_A, transaction_id);
}

ksip_event *__ksip_ict_need_timer_b_event(ksip_ict *ict, int state, int transaction_id)
{
    return __ksip_timer_due_event(ict != nullptr, state == ICT_CALLING,
                                  ict ? &ict->timer_b_deadline : nullptr, EV_TIMER_B, transaction_id);
}

ksip_event *__ksip_ict_need_timer_d_event(ksip_ict *ict, int state, int transaction_id)
{
    return __ksip_timer_due_event(ict != nullptr, state == ICT_COMPLETED,
                                  ict ? &ict->timer_d_deadline : nullptr, EV_TIMER_D, transaction_id);
}
