/*
 * ksip_nict - the non-INVITE client transaction's context: its timers and destination.
 * Timers E and F are armed here, at creation; the destination is fixed here for good.
 */
#include "sipstack/ksip_nict.h"

#include <cstdlib>

#include "sipstack/ksip_defaults.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"

// Takes the retransmission policy from the transport in the top Via and the destination from the
// first Route, then answers the timer scan: E and F count while the transaction is trying or
// proceeding, K once it is completed. A final response silences E and F by the change of state
// alone, without disarming them. The context owns the host string and frees it on release or
// replacement.
int __ksip_nict_init(ksip_nict **out, ksip *stack, ksip_message *request)
{
    (void)stack;
    *out = nullptr;
    int reliable = __ksip_transport_is_reliable(request);
    if (reliable < 0)
        return -1;
    auto *nict = static_cast<ksip_nict *>(calloc(1, sizeof(ksip_nict)));
    if (!nict)
        return -1;
    if (reliable) {
        // Over TCP it is the disarmed deadline that silences E: with no E event, the handler that
        // doubles the length never runs on this -1.
        nict->timer_e_length = -1;
        nict->timer_k_length = 0;
        __ksip_timer_disarm(&nict->timer_e_deadline);
    } else {
        nict->timer_e_length = retransmit_t1;
        nict->timer_k_length = KSIP_NICT_TIMER_K_MS;
        __ksip_timer_arm(&nict->timer_e_deadline, nict->timer_e_length);
    }
    __ksip_timer_disarm(&nict->timer_k_deadline);
    // A request without a Route does not stop creation: the host stays null and the port is
    // KSIP_DEFAULT_PORT.
    __ksip_route_destination(request, &nict->destination_host, &nict->destination_port);
    nict->timer_f_length = non_invite_ts_exp;
    __ksip_timer_arm(&nict->timer_f_deadline, nict->timer_f_length);
    *out = nict;
    return 0;
}

int __ksip_nict_free(ksip_nict *nict)
{
    if (!nict)
        return -1;
    free(nict->destination_host);
    free(nict);
    return 0;
}

int ksip_nict_set_destination(ksip_nict *nict, char *host, int port)
{
    // On this return the caller still owns host; on success the context does.
    if (!nict)
        return -1;
    free(nict->destination_host);
    // The string is kept, not copied, and later released with free, so it must come from malloc
    // and must not be the pointer already held.
    nict->destination_host = host;
    nict->destination_port = port;
    return 0;
}

static bool nict_timer_e_or_f_state(int state)
{
    return state == NICT_TRYING || state == NICT_PROCEEDING;
}

ksip_event *__ksip_nict_need_timer_e_event(ksip_nict *nict, int state, int transaction_id)
{
    return __ksip_timer_due_event(nict != nullptr, nict_timer_e_or_f_state(state),
                                  nict ? &nict->timer_e_deadline : nullptr, EV_TIMER_E, transaction_id);
}

ksip_event *__ksip_nict_need_timer_f_event(ksip_nict *nict, int state, int transaction_id)
{
    return __ksip_timer_due_event(nict != nullptr, nict_timer_e_or_f_state(state),
                                  nict ? &nict->timer_f_deadline : nullptr, EV_TIMER_F, transaction_id);
}

ksip_event *__ksip_nict_need_timer_k_event(ksip_nict *nict, int state, int transaction_id)
{
    return __ksip_timer_due_event(nict != nullptr, state == NICT_COMPLETED,
                                  nict ? &nict->timer_k_deadline : nullptr, EV_TIMER_K, transaction_id);
}
