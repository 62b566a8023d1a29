/*
 * ist_callbacks - incoming INVITEs and re-INVITEs.
 * Not built yet: each callback logs its name and leaves the transaction to its machine.
 */
#include "signalling/sip_callbacks.h"

#include "runtime/klog.h"

void ist_invite_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("ist_invite_received: not built yet (slot %d)", slot);
}

int forward_process(ksip_transaction *, alias *, ksip_message *)
{
    KLOG("forward_process: not built yet");
    return -1;
}
