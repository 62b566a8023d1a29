/*
 * send_msg - the stack's send callback.
 * Not built yet: every message is refused, so the stack reports a transport error and the
 * transaction ends on its own.
 */
#include "signalling/sip_callbacks.h"

#include "runtime/klog.h"

int send_msg(ksip_transaction *tr, ksip_message *sip, const char *host, int port, int out_socket)
{
    (void)tr, (void)sip, (void)out_socket;
    KLOG("send_msg: not built yet, message to %s:%d dropped", host ? host : "(route)", port);
    return -1;
}
