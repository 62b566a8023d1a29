/*
 * build_response - answers to received requests: redirects to the account's forward number
 * and every other status.  The answer copies the request's dialog headers and Vias; the
 * caller adds the To tag, a Contact and a body where it needs them.
 */
#include "signalling/build/build_msg.h"

#include "agent/phone.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"

static int response_copy(ksip_message *sip, const ksip_message *request, phone *p);

// Each step runs only while rc is 0, and a skipped one stores null in its field. After a failure
// the message therefore holds the copies made so far, and the caller releases them by freeing it.
// The request itself is only read.
static int response_copy(ksip_message *sip, const ksip_message *request, phone *p)
{
    ksip_from *to = nullptr, *from = nullptr;
    ksip_call_id *call_id = nullptr;
    ksip_cseq *cseq = nullptr;
    int rc = ksip_from_clone(ksip_message_get_to(request), &to);
    sip->to = to;
    if (rc == 0)
        rc = ksip_from_clone(ksip_message_get_from(request), &from);
    sip->from = from;
    if (rc == 0)
        rc = ksip_call_id_clone(ksip_message_get_call_id(request), &call_id);
    sip->call_id = call_id;
    if (rc == 0)
        rc = ksip_cseq_clone(ksip_message_get_cseq(request), &cseq);
    sip->cseq = cseq;
    // The headers above were written straight into the fields, not through setters, so the message
    // has to be marked as changed by hand.
    sip->message_property = KSIP_MESSAGE_CHANGED;
    if (rc == 0)
        rc = vias_copy(request, sip);
    if (rc == 0) {
        // A null phone, a null agent and an empty one all lead to the default text.
        const char *agent = p && p->user_agent && *p->user_agent ? p->user_agent
                                                                 : BUILD_DEFAULT_USER_AGENT;
        rc = ksip_message_set_header(sip, "User-Agent", agent);
    }
    // An answer starts without a body. in_reply_set_sdp later removes this header and writes the
    // real length.
    if (rc == 0)
        rc = ksip_message_set_content_length(sip, "0");
    return rc;
}

int build_3xx_msg(ksip_message **out, const ksip_message *request, alias *a, int status)
{
    *out = nullptr;
    ksip_message *sip = nullptr;
    if (build_response_start(&sip, status) < 0)
        return -1;
    int rc = response_copy(sip, request, alias_phone(a));
    // The Contact tells the caller where to try next: forward number 200 gives "<sip:200@server>".
    // The host is the account's own server, so the new call goes through it again.
    if (rc == 0)
        rc = ksip_message_set_contact(sip, gs_printf("<sip:%s@%s>",
                                                     a->s_forward_number ? a->s_forward_number : "",
                                                     a->s_server ? a->s_server : ""));
    if (rc == 0)
        rc = record_routes_copy(request, sip);
    if (rc < 0) {
        KLOG("%d not built", status);
        ksip_message_free(sip);
        return -1;
    }
    // The route comes from the account here, while build_response_msg works it out from the phone
    // and the request.
    set_route_by_alias(sip, a);
    *out = sip;
    return 0;
}

int build_response_msg(ksip_message **out, const ksip_message *request, phone *p, int status)
{
    *out = nullptr;
    ksip_message *sip = nullptr;
    if (build_response_start(&sip, status) < 0)
        return -1;
    // Nothing has been handed out yet at this point, so a failed copy frees the half-built answer
    // and *out stays null.
    if (response_copy(sip, request, p) < 0 || record_routes_copy(request, sip) < 0) {
        KLOG("%d not built", status);
        ksip_message_free(sip);
        return -1;
    }
    // A missing route is only logged. The answer is still returned with 0, so callers cannot tell
    // this case from the result.
    if (set_route2(sip, p, request) < 0)
        KLOG("set route fail!");
    *out = sip;
    return 0;
}
