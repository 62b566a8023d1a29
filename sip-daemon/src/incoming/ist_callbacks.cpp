/*
 * ist_callbacks - the INVITE server transaction's callback: an INVITE arrived.
 * An INVITE within the dialog of a call of ours is a re-INVITE, any other one a new call
 * (incoming/invite_in.h).  Whatever final status they leave to us goes out here; in
 * operation mode 5 a caller who finds every line busy hears ringing, then busy.
 */
#include "incoming/sip_callbacks.h"

#include "agent/phone.h"
#include "agent/phone_search.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "signalling/in_reply.h"
#include "incoming/invite_in.h"

void ist_invite_received(int, ksip_transaction *tr, ksip_message *sip)
{
    phone *p = callback_phone(tr);
    if (!p || !sip)
        return;
    call *c = phone_search_call_by_dialog_uas(p, sip);
    int status = c ? reinvite_process(c, tr, sip) : invite_process(tr, sip);
    if (status <= 0)
        return;
    bool ring_then_busy = status == INVITE_RING_THEN_BUSY;
    if (ring_then_busy)
        status = 180;
    if (in_reply_send(p, tr, sip, status, true) < 0)
        return;
    if (ring_then_busy && gi_omode == 5)
        in_reply_send(p, tr, sip, 486, true);
}
