/*
 * Picks the call and line an ACK belongs to and starts that call's media when the ACK completes
 * the SDP exchange. One path sets the channel from our own answer, the other parses the SDP in the
 * ACK and stores it in the call as the remote description first. The result tells the caller
 * whether the ACK stops here.
 */
#include "phone/media/ack_media.h"

#include "agent/call.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "runtime/klog.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_message.h"
#include "sipparser/sdp_message.h"

#include <strings.h>

static call *ack_media_call(phone *p, ksip_message *ack, line **l);
static int   ack_media_sdp(phone *p, ksip_message *ack, call *c, line *l);

int phone_ack_media(phone *p, ksip_message *ack)
{
    line *l = nullptr;
    call *c = ack_media_call(p, ack, &l);
    if (c && l->call == c && c->i_sdp_flag && p->stun_server && l->state != LS_HELD) {
        phone_init_media(p, c, 1, 0);    /* the offer was theirs: media from our answer */
        return 1;
    }
    return ack_media_sdp(p, ack, c, l);
}

static call *ack_media_call(phone *p, ksip_message *ack, line **l)
{
    // Call and line come back together or not at all, so a non-null call means l may be read too.
    call *c = phone_search_call_by_dialog_uas(p, ack);
    *l = c ? static_cast<line *>(obj_find_parent(c, "line")) : nullptr;
    return *l ? c : nullptr;
}

/* An ACK that carries the answer to our offer (the INVITE came without SDP). */
static int ack_media_sdp(phone *p, ksip_message *ack, call *c, line *l)
{
    ksip_body *body = nullptr;
    // An ACK without a body has nothing to apply and goes on to its transaction.
    if (ksip_message_get_body(ack, 0, &body) < 0 || !body)
        return 0;
    ksip_content_type *ct = ksip_message_get_content_type(ack);
    if (!ct || !ct->type || !ct->subtype || strcasecmp(ct->type, "application") != 0 ||
        strcasecmp(ct->subtype, "sdp") != 0) {
        KLOG("no sdp in message for ack!");
        return 1;
    }
    sdp_message *sdp = nullptr;
    if (sdp_message_init(&sdp) < 0) {
        KLOG("sdp message init error!");
        return 0;
    }
    if (sdp_message_parse(sdp, body->body) < 0) {
        KLOG("sdp errror!");
        sdp_message_free(sdp);
        return 0;
    }
    KLOG("%s", body->body);
    if (!c) {
        KLOG("can't find call!");
        sdp_message_free(sdp);
        return 0;
    }
    if (l->call != c) {
        KLOG("call is not current call");
        sdp_message_free(sdp);
        return 0;
    }
    KLOG("line %d, current call %p", l->id, (void *)l->call);
    KLOG("line state is %d", l->state);
    // The offer was theirs, so SDP in this ACK is dropped and the ACK is used up.
    if (c->i_sdp_flag) {
        sdp_message_free(sdp);
        return 1;
    }
    // The call takes over the parsed SDP here; the earlier exits free it themselves.
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = sdp;
    phone_init_media(p, c, 0, 0);
    return 0;
}
