/*
 * in_reply - answers on server transactions.  See the header for who owns a reply when.
 */
#include "signalling/in_reply.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/phone_search.h"
#include "runtime/klog.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_msg.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

/* Phrases of the refusals only the request handlers give; the common table has the others. */
static const struct { int code; const char *reason; } in_reply_reasons[] = {
    { 489, "Bad Event" },
    { 501, "Not Implemented" },
};

ksip_message *in_reply_build(phone *p, const ksip_message *request, int status)
{
    ksip_message *reply = nullptr;
    if (!request || build_response_msg(&reply, request, p, status) < 0) {
        KLOG("build response %d error!", status);
        return nullptr;
    }
    // These two codes get their phrase here, in place of the one the builder set; other codes keep
    // theirs. The old phrase is freed first because the setter is given a new string.
    for (const auto &r : in_reply_reasons)
        if (r.code == status) {
            ksip_mem_free(reply->reason_phrase);
            ksip_message_set_reason_phrase(reply, ksip_strdup(r.reason));
        }
    return reply;
}

int in_reply_tag(ksip_message *reply, const char *tag)
{
    ksip_from *to = reply ? ksip_message_get_to(reply) : nullptr;
    if (!to)
        return -1;
    ksip_uri_param *old = nullptr;
    // A tag already in To is kept, even when the caller passes another one. A request inside a
    // dialog brings its To tag along in the copy, and changing it would break the match at the
    // peer.
    if (ksip_uri_param_get_byname(to->gen_params, "tag", &old) >= 0 && old)
        return 0;
    if (tag)
        return build_add_tag(to, tag);
    // Without a given tag a random one is made. It is only needed until build_add_tag has used it,
    // so it is freed on success and failure alike.
    char *fresh = ksip_call_id_new_random();
    int rc = fresh ? build_add_tag(to, fresh) : -1;
    free(fresh);
    // The tag was added inside the To header, which the message does not notice by itself.
    reply->message_property = KSIP_MESSAGE_CHANGED;
    return rc;
}

int in_reply_set_sdp(ksip_message *reply, sdp_message *sdp)
{
    char *text = nullptr;
    // The SDP is only turned into text here and stays with the caller.
    if (!sdp || sdp_message_to_str(sdp, &text) < 0 || !text) {
        ksip_mem_free(text);
        return -1;
    }
    /* The builder wrote Content-Length 0: the body's own length replaces it. */
    ksip_content_length_free(reply->content_length);
    // The pointer is cleared because the object it named has just been freed; the setter below
    // must not find it. If a step fails after this, the reply may have no Content-Length.
    reply->content_length = nullptr;
    // The length is in bytes of the finished text, as Content-Length requires.
    std::string length = std::to_string(strlen(text));
    int rc = ksip_message_set_body(reply, text);
    if (rc == 0)
        rc = ksip_message_set_content_length(reply, length.c_str());
    // A Content-Type set earlier by the caller is kept.
    if (rc == 0 && !reply->content_type)
        rc = ksip_message_set_content_type(reply, "application/sdp");
    ksip_mem_free(text);
    if (rc < 0)
        KLOG("sdp body not set");
    return rc;
}

// The reply is taken over whatever the result, so the caller must not use or free it afterwards,
// not even on -1.
int in_reply_queue(ksip_transaction *tr, ksip_message *reply)
{
    ksip_message_force_update(reply);            /* headers may have been set directly */
    // Without a transaction no event is made, and the reply is freed below like after a failed
    // allocation.
    ksip_event *ev = tr ? ksip_new_outgoing_sipmessage(reply) : nullptr;
    if (!ev) {
        KLOG("something wrong!");
        ksip_message_free(reply);
        return -1;
    }
    if (ksip_transaction_add_event(tr, ev) < 0) {   /* the event went with its message */
        KLOG("something wrong!");
        return -1;
    }
    return 0;
}

ksip_message *in_reply_tagged(phone *p, const ksip_message *request, int status)
{
    ksip_message *reply = in_reply_build(p, request, status);
    if (reply && in_reply_tag(reply, nullptr) < 0) {
        KLOG("to tag of %d not set", status);
        ksip_message_free(reply);
        return nullptr;
    }
    return reply;
}

// A null result means the request has already been given its answer with the `unmatched` status,
// so the caller should just stop and not reply again.
call *in_dialog_call(phone *p, ksip_transaction *tr, ksip_message *request, int unmatched)
{
    call *c = phone_search_call_by_dialog_uas(p, request);
    // No fresh tag is asked for, so the To goes back just as the request had it.
    if (!c)
        in_reply_send(p, tr, request, unmatched, false);
    return c;
}

int in_reply_send(phone *p, ksip_transaction *tr, const ksip_message *request, int status,
                  bool fresh_tag)
{
    // Returns -1 with nothing queued when the reply could not be built; otherwise in_reply_queue
    // decides the result.
    ksip_message *reply = fresh_tag ? in_reply_tagged(p, request, status)
                                    : in_reply_build(p, request, status);
    return reply ? in_reply_queue(tr, reply) : -1;
}

int forward_process(ksip_transaction *tr, alias *a, ksip_message *invite)
{
    ksip_message *reply = nullptr;
    if (build_3xx_msg(&reply, invite, a, 302) < 0)
        return -1;
    // An INVITE that opens a call has no To tag yet, and SIP wants one in a final answer. Until
    // the reply is queued it belongs to this function, so a failure frees it here.
    if (in_reply_tag(reply, nullptr) < 0) {
        ksip_message_free(reply);
        return -1;
    }
    return in_reply_queue(tr, reply);
}
