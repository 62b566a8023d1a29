/*
 * nist_callbacks - incoming CANCEL, BYE, OPTIONS and INFO.
 * Not built yet: each callback logs its name and leaves the transaction to its machine.
 */
#include "signalling/sip_callbacks.h"

#include "runtime/klog.h"

void nist_cancel_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nist_cancel_received: not built yet (slot %d)", slot);
}

void nist_bye_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nist_bye_received: not built yet (slot %d)", slot);
}

void nist_options_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nist_options_received: not built yet (slot %d)", slot);
}

void nist_info_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nist_info_received: not built yet (slot %d)", slot);
}
