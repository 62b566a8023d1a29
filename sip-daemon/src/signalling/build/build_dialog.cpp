/*
 * build_dialog - in-dialog requests.
 * Not built yet: the retries refuse, so a challenged BYE or REFER is not sent again.
 */
#include "signalling/build/build_dialog.h"

#include "runtime/klog.h"

int build_bye_msg_with_auth(const ksip_message *, const ksip_message *, const ksip_message *, alias *)
{
    KLOG("build_bye_msg_with_auth: not built yet, refused");
    return -1;
}

int build_refer_msg_with_auth(const ksip_message *, const ksip_message *, const ksip_message *,
                              contact *, call *)
{
    KLOG("build_refer_msg_with_auth: not built yet, refused");
    return -1;
}
