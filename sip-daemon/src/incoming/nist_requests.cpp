/*
 * nist_requests - the stack's callback for requests without a handler of their own (REGISTER
 * and SUBSCRIBE come here too: the device is neither registrar nor notifier).
 * REFER and MESSAGE are handled; a handler that fails is answered 400.  Every other method
 * (UPDATE, PRACK, PUBLISH...) is refused with 501 and the methods the device does take: left
 * unanswered, its transaction would never end, and a peer's in-dialog UPDATE would time out
 * and could end the call.
 */
#include "incoming/sip_callbacks.h"

#include "runtime/klog.h"
#include "signalling/in_reply.h"
#include "incoming/nist_refer_message.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

#include <cstring>

constexpr const char *NIST_ALLOW = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, NOTIFY, REFER, MESSAGE";

static void refuse_method(phone *p, ksip_transaction *tr, ksip_message *request);

void nist_unknown_request_received(int, ksip_transaction *tr, ksip_message *request)
{
    KLOG("CHECKPOINT");
    phone *p = callback_phone(tr);
    if (!p || !request || !request->sip_method)
        return;
    const char *method = request->sip_method;
    int rc;
    if (strncmp(method, "REFER", 5) == 0) {
        rc = refer_process(p, request, tr);
    } else if (strncmp(method, "MESSAGE", 7) == 0) {
        rc = message_process(p, request, tr);
    } else {
        refuse_method(p, tr, request);
        return;
    }
    if (rc < 0 && in_reply_send(p, tr, request, 400, true) < 0)
        KLOG("build invite response error!");
}

static void refuse_method(phone *p, ksip_transaction *tr, ksip_message *request)
{
    KLOG("%s not implemented: 501", request->sip_method);
    ksip_message *sip = in_reply_tagged(p, request, 501);
    if (sip && ksip_message_set_allow(sip, NIST_ALLOW) == 0)
        in_reply_queue(tr, sip);
    else
        ksip_message_free(sip);
}
