/*
 * nist_requests - incoming NOTIFY, MESSAGE, REFER and the other requests.
 * Not built yet: each callback logs its name and leaves the transaction to its machine.
 */
#include "signalling/sip_callbacks.h"

#include "runtime/klog.h"

void nist_notify_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nist_notify_received: not built yet (slot %d)", slot);
}

void nist_unknown_request_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nist_unknown_request_received: not built yet (slot %d)", slot);
}
