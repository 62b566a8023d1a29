/*
 * nist_answer - building and sending answers on non-INVITE server transactions.
 */
#include "signalling/incoming/nist_answer.h"

#include "runtime/klog.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_msg.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>

/* Phrases of the answers only these handlers give; the common table has the others. */
static const struct { int code; const char *reason; } nist_reasons[] = {
    { 489, "Bad Event" },
    { 501, "Not Implemented" },
};

static void nist_set_reason(ksip_message *sip, int status);
static int  nist_add_tag(ksip_message *sip);

// Looks the status up in nist_reasons and swaps the phrase: 489 becomes "Bad Event", while 200
// matches no row and keeps what build_response_msg left.
static void nist_set_reason(ksip_message *sip, int status)
{
    for (const auto &r : nist_reasons)
        if (r.code == status) {
            // The old phrase is freed first because the setter puts a new heap copy in its place.
            ksip_mem_free(sip->reason_phrase);
            ksip_message_set_reason_phrase(sip, ksip_strdup(r.reason));
            return;
        }
}

// Returns 0 both when a tag was added and when the To already had one; -1 means no To, or no tag
// could be made.
static int nist_add_tag(ksip_message *sip)
{
    ksip_uri_param *tag = nullptr;
    if (!sip->to)
        return -1;
    if (ksip_uri_param_get_byname(sip->to->gen_params, "tag", &tag) == 0 && tag)
        return 0;
    // The tag is just a random string, so the Call-ID generator serves for it.
    char *fresh = ksip_call_id_new_random();
    int rc = fresh ? build_add_tag(sip->to, fresh) : -1;
    free(fresh);
    // Marks the message as altered so that text kept from before the tag is not sent in its place.
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return rc;
}

ksip_message *nist_response(phone *p, const ksip_message *request, int status, int tag)
{
    ksip_message *sip = nullptr;
    if (!request || build_response_msg(&sip, request, p, status) < 0)
        return nullptr;
    nist_set_reason(sip, status);
    // An answer that should carry a tag but can't is dropped whole, never returned untagged.
    if (tag == NIST_ADD_TAG && nist_add_tag(sip) < 0) {
        KLOG("no To tag for the %d", status);
        ksip_message_free(sip);
        return nullptr;
    }
    return sip;
}

int nist_respond(ksip_transaction *tr, ksip_message *response)
{
    // The caller may have added headers or a body since nist_response, so the text must be made
    // anew from the fields.
    ksip_message_force_update(response);
    ksip_event *ev = ksip_new_outgoing_sipmessage(response);
    if (!ev) {
        KLOG("something wrong!");
        ksip_message_free(response);
        return -1;
    }
    if (ksip_transaction_add_event(tr, ev) < 0) {     /* released with its message */
        KLOG("something wrong!");
        return -1;
    }
    return 0;
}

int nist_answer(phone *p, ksip_transaction *tr, int status, int tag)
{
    // A NULL tr becomes a NULL request, which nist_response refuses, so nist_respond is not
    // reached without a transaction.
    ksip_message *sip = nist_response(p, tr ? tr->orig_request : nullptr, status, tag);
    if (!sip)
        return -1;
    return nist_respond(tr, sip);
}
