/*
 * sip_callbacks - the two small steps every message callback takes: finding the phone and
 * handing an event to a line.
 */
#include "signalling/sip_callbacks.h"

#include "phone/line.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

phone *callback_phone(const ksip_transaction *tr)
{
    return tr && tr->ksip ? static_cast<phone *>(ksip_get_application_context(tr->ksip)) : nullptr;
}

void callback_line_event(line *l, int event)
{
    if (l)
        line_change_state(l, &event);
}
