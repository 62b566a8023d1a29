/*
 * sip_callbacks - the two small steps every message callback takes: finding the phone and
 * handing an event to a line; and the registration of every callback on the phone's stack.
 */
#include "incoming/sip_callbacks.h"

#include "agent/line.h"
#include "agent/phone.h"
#include "signalling/send_msg.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

// Connects the SIP stack to the daemon: one helper turns a transaction into its phone, another
// raises a line event, and the registration ties stack slots to their handlers. The transaction
// leads to its stack instance, whose application context is cast back to a phone, so that context
// must hold a phone pointer before a callback runs. A transaction without an instance gives NULL,
// which the caller has to test. Registration keeps no state here; it all goes into the instance in
// p->ksip.
phone *callback_phone(const ksip_transaction *tr)
{
    return tr && tr->ksip ? static_cast<phone *>(ksip_get_application_context(tr->ksip)) : nullptr;
}

void callback_line_event(line *l, int event)
{
    // The event goes by address, and that is the address of this call's own parameter, good only
    // until the call returns.
    if (l)
        line_change_state(l, &event);
}

int phone_set_callback(phone *p)
{
    // Each row carries its own slot, so row order is free, and one handler may serve several
    // slots, as with 5xx and 6xx.
    static const struct { int slot; ksip_message_callback cb; } slots[] = {
        { KSIP_NICT_STATUS_2XX_RECEIVED,      nict_status_2xx_received },
        { KSIP_NICT_STATUS_4XX_RECEIVED,      nict_status_4xx_received },
        { KSIP_NICT_STATUS_5XX_RECEIVED,      nict_status_err_received },
        { KSIP_NICT_STATUS_6XX_RECEIVED,      nict_status_err_received },
        { KSIP_ICT_STATUS_1XX_RECEIVED,       ict_status_1xx_received },
        { KSIP_ICT_STATUS_2XX_RECEIVED,       ict_status_2xx_received },
        { KSIP_ICT_STATUS_4XX_RECEIVED,       ict_status_4xx_received },
        { KSIP_ICT_STATUS_3XX_RECEIVED,       ict_status_3xx_received },
        { KSIP_ICT_STATUS_5XX_RECEIVED,       ict_status_err_received },
        { KSIP_ICT_STATUS_6XX_RECEIVED,       ict_status_err_received },
        { KSIP_IST_INVITE_RECEIVED,           ist_invite_received },
        { KSIP_NIST_CANCEL_RECEIVED,          nist_cancel_received },
        { KSIP_NIST_BYE_RECEIVED,             nist_bye_received },
        { KSIP_NIST_OPTIONS_RECEIVED,         nist_options_received },
        { KSIP_NIST_NOTIFY_RECEIVED,          nist_notify_received },
        { KSIP_NIST_INFO_RECEIVED,            nist_info_received },
        { KSIP_NIST_UNKNOWN_REQUEST_RECEIVED, nist_unknown_request_received },
        /* neither registrar nor notifier: refused like any other method, not left waiting */
        { KSIP_NIST_REGISTER_RECEIVED,        nist_unknown_request_received },
        { KSIP_NIST_SUBSCRIBE_RECEIVED,       nist_unknown_request_received },
    };
    // p and p->ksip are used unchecked, so the stack instance must exist first.
    ksip_set_cb_send_message(p->ksip, send_msg);
    for (int kind : { KSIP_NICT, KSIP_ICT, KSIP_NIST, KSIP_IST })
        ksip_set_kill_transaction_callback(p->ksip, kind, kill_transaction);
    for (const auto &s : slots)
        ksip_set_message_callback(p->ksip, s.slot, s.cb);
    return 0;
}
