/*
 * ksip_nist - the non-INVITE server transaction's context: timer J, armed by the machine
 * when the first final response goes out.
 */
#include "sipstack/ksip_nist.h"

#include <cstdlib>

#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"
#include "sipstack/ksip_private.h"

// Turns the transport in the request's top Via into the length of the one timer this kind uses,
// and reports that timer once its deadline has passed in the completed state. Over TCP the length
// is 0, so a completed transaction lasts only until the next scan whose clock has moved on.
int __ksip_nist_init(ksip_nist **out, ksip *stack, ksip_message *request)
{
    (void)stack;
    *out = nullptr;
    int reliable = __ksip_transport_is_reliable(request);
    if (reliable < 0)
        return -1;
    auto *nist = static_cast<ksip_nist *>(calloc(1, sizeof(ksip_nist)));
    if (!nist)
        return -1;
    nist->timer_j_length = reliable ? 0 : KSIP_NIST_TIMER_J_MS;
    __ksip_timer_disarm(&nist->timer_j_deadline);
    *out = nist;
    return 0;
}

int __ksip_nist_free(ksip_nist *nist)
{
    if (!nist)
        return -1;
    free(nist);
    return 0;
}

ksip_event *__ksip_nist_need_timer_j_event(ksip_nist *nist, int state, int transaction_id)
{
    return __ksip_timer_due_event(nist != nullptr, state == NIST_COMPLETED,
                                  nist ? &nist->timer_j_deadline : nullptr, EV_TIMER_J, transaction_id);
}
