/*
 * ict_callbacks - responses to the device's INVITEs.
 * Not built yet: each callback logs its name and leaves the transaction to its machine.
 */
#include "signalling/sip_callbacks.h"

#include "runtime/klog.h"

void ict_status_1xx_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("ict_status_1xx_received: not built yet (slot %d)", slot);
}

void ict_status_2xx_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("ict_status_2xx_received: not built yet (slot %d)", slot);
}

void ict_status_3xx_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("ict_status_3xx_received: not built yet (slot %d)", slot);
}

void ict_status_4xx_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("ict_status_4xx_received: not built yet (slot %d)", slot);
}

void ict_status_err_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("ict_status_err_received: not built yet (slot %d)", slot);
}
