/*
 * nict_callbacks - outcomes of the device's non-INVITE requests, and the end of every
 * transaction.
 * So far a killed transaction is only handed to the phone's finished list (the main loop frees
 * it); the records that remember it and the line events come with the signalling's outcomes.
 */
#include "signalling/sip_callbacks.h"

#include "phone/phone.h"
#include "runtime/klog.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

void kill_transaction(int kind, ksip_transaction *tr)
{
    phone *p = tr && tr->ksip ? static_cast<phone *>(ksip_get_application_context(tr->ksip))
                              : nullptr;
    if (!p) {
        KLOG("kill_transaction: kind %d transaction %p has no phone", kind, (void *)tr);
        return;
    }
    if (klist_push_back(&p->trans_list, tr) < 0)
        KLOG("kill_transaction: cannot queue transaction %p", (void *)tr);
}

void nict_status_2xx_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nict_status_2xx_received: not built yet (slot %d)", slot);
}

void nict_status_4xx_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nict_status_4xx_received: not built yet (slot %d)", slot);
}

void nict_status_err_received(int slot, ksip_transaction *, ksip_message *)
{
    KLOG("nict_status_err_received: not built yet (slot %d)", slot);
}
