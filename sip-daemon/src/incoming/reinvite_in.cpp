/*
 * reinvite_in - an INVITE within a call's dialog: the peer holds or retrieves the call, moves
 * its media or switches it to T.38 fax.
 * The line event comes from the offer and the line's state, in a fixed order: a hold offer
 * (session c=0.0.0.0) wins over every state.  Only in CONNECTED does the re-INVITE reach the
 * gateway here; in the other states the line's handler takes it from the event.  A failure
 * after the offer was read raises LNE_RETRIEVE_FAIL and leaves the final status to the
 * INVITE callback; the offer is released unless the call took it.
 */
#include "incoming/invite_in.h"

#include <cstring>
#include <sys/time.h>

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/call_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "incoming/caller_data.h"
#include "signalling/in_reply.h"
#include "incoming/sip_callbacks.h"
#include "signalling/resend_msg.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip_transaction.h"

/* What reinvite_process works with. */
struct reinvite_ctx {
    phone            *p;
    ksip_transaction *tr;
    ksip_message     *inv;
    call             *c;
    line             *l;
    sdp_message      *sdp;         /* the re-INVITE's offer until the call takes it */
    int               sdp_rc;
    bool              t38;         /* the offer asks for fax */
    const char       *addr;        /* its session c= address, or NULL */
};

static int    reinvite_take_pending(reinvite_ctx *x);
static alias *reinvite_account(reinvite_ctx *x);
static int    reinvite_contact(reinvite_ctx *x, ksip_message *reply);
static int    reinvite_new_local(reinvite_ctx *x);
static int    reinvite_event(reinvite_ctx *x);
static int    reinvite_connected(reinvite_ctx *x);
static int    reinvite_t38(reinvite_ctx *x);
static int    reinvite_answer(reinvite_ctx *x);
static void   reinvite_keep(reinvite_ctx *x);
static int    reinvite_fail(reinvite_ctx *x, int status);

int reinvite_process(call *c, ksip_transaction *tr, ksip_message *invite)
{
    reinvite_ctx x{};
    x.p = callback_phone(tr);
    x.tr = tr;
    x.inv = invite;
    x.c = c;
    x.l = static_cast<line *>(obj_find_parent(c, "line"));
    if (!x.p || !x.l)
        return -1;
    get_remote_party_outband_dtmf_type(invite, c);
    int status = reinvite_take_pending(&x);
    if (status != 0)
        return status;
    x.sdp_rc = get_sdp(invite, &x.sdp);
    if (x.sdp_rc < 0)
        return reinvite_fail(&x, 400);          /* unreadable: no 100 either */

    ksip_message *trying = in_reply_build(x.p, invite, 100);
    if (!trying) {
        sdp_message_free(x.sdp);
        return INVITE_NO_RESPONSE;
    }
    reinvite_contact(&x, trying);
    in_reply_queue(tr, trying);
    get_p_asserted_identity(invite, c);

    if ((status = reinvite_new_local(&x)) != 0 || (status = reinvite_event(&x)) != 0)
        return status;
    if ((status = reinvite_answer(&x)) != 0)
        return status;
    reinvite_keep(&x);
    if (x.l->state == LS_HELD_ON_REMOTE_RINGING) {
        sdp_message_free(c->remote_sdp);
        c->remote_sdp = x.sdp;
        x.sdp = nullptr;
        callback_line_event(x.l, LNE_RETRIEVE);
    }
    sdp_message_free(x.sdp);
    return 0;
}

/* A waiting or held call the peer re-INVITEs becomes the line's current call, unless the line
 * is busy with another one. */
static int reinvite_take_pending(reinvite_ctx *x)
{
    if (x->l->call == x->c)
        return 0;
    if (x->l->call) {
        KLOG("can not reinvite pending call!");
        return 403;
    }
    if (!klist_remove_get(&x->l->pending_calls, x->c, call_simple_cmp))
        return 403;
    KLOG("have pending call");
    x->l->call = x->c;
    x->c->inv_trans = x->tr;
    return 0;
}

static int reinvite_fail(reinvite_ctx *x, int status)
{
    sdp_message_free(x->sdp);
    x->sdp = nullptr;
    callback_line_event(x->l, LNE_RETRIEVE_FAIL);
    return status;
}

/* The account whose number the re-INVITE is addressed to, in any group. */
static alias *reinvite_account(reinvite_ctx *x)
{
    ksip_uri *uri = ksip_message_get_uri(x->inv);
    void *number = uri && uri->username ? uri->username : nullptr;
    if (!number)
        return nullptr;
    auto *g = static_cast<group *>(klist_search_ex(&x->p->group_list, number, group_search_by_alias));
    return g ? static_cast<alias *>(klist_search_ex(&g->aliases, number, alias_search_by_dial_digits))
             : nullptr;
}

static int reinvite_contact(reinvite_ctx *x, ksip_message *reply)
{
    if (alias *a = reinvite_account(x))
        return set_contact_by_alias(reply, a);
    auto *g = static_cast<group *>(obj_find_parent(x->l, "group"));
    return g ? set_contact(reply, g) : -1;
}

/* Without an offer the device makes one; with one it answers it.  The old local SDP stays
 * when no new one can be made. */
static int reinvite_new_local(reinvite_ctx *x)
{
    call *c = x->c;
    sdp_message *local;
    if (x->sdp_rc == 1) {
        sdp_message_free(c->remote_sdp);
        c->remote_sdp = nullptr;
        c->i_sdp_flag = 0;
        local = line_create_sdp_with_call(x->l, c);
    } else {
        x->t38 = is_t38(x->l, x->sdp) == 1;
        x->addr = sdp_message_c_addr_get(x->sdp, -1, 0);
        local = call_create_local_sdp(c, x->sdp);
    }
    if (!local) {
        KLOG("create local sdp error!");
        return reinvite_fail(x, 606);
    }
    sdp_message_free(c->local_sdp);
    c->local_sdp = local;
    return 0;
}

static int reinvite_event(reinvite_ctx *x)
{
    line *l = x->l;
    int state = l->state;
    if (x->addr && strcmp(x->addr, "0.0.0.0") == 0) {
        KLOG("SDP has hold message");
        callback_line_event(l, LNE_HELD);
    } else if (state == LS_HOLDING || state == LS_HELD || state == LS_HELD_ON_DIALING ||
               state == LS_IDLE) {
        callback_line_event(l, LNE_RETRIEVE);
    } else if (state == LS_HELD_ON_REMOTE_RINGING) {
        /* the event follows the answer, with the new remote SDP */
    } else {
        KLOG("nm_state=%d", state);
        if (state == LS_DIAL) {
            phone_enable_media(x->p, x->c);
            callback_line_event(l, LNE_RETRIEVE);
        }
        if (l->state == LS_CALL_END)
            callback_line_event(l, LNE_RETRIEVE);
        else if (l->state == LS_CONNECTED)
            return reinvite_connected(x);
    }
    return 0;
}

/* CONNECTED: the call takes the new remote SDP and the channel follows it, or turns into a
 * T.38 channel when the peer offers fax and the line allows it. */
static int reinvite_connected(reinvite_ctx *x)
{
    call *c = x->c;
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = x->sdp;
    bool had_sdp = x->sdp != nullptr;
    x->sdp = nullptr;
    if (had_sdp)
        phone_disable_media(x->p, c);
    if (x->t38 && x->l->t38) {
        int status = reinvite_t38(x);
        if (status != 0)
            return status;
    } else if (phone_init_media(x->p, c, 1, 0) < 0) {
        KLOG("media of the re-INVITE not set up");
    }
    callback_line_event(x->l, LNE_REFRESH);
    return 0;
}

/* The voice session goes and a new one comes up as fax.  Its channel is closed before the
 * session, whose close would leave the channel request nothing to act on. */
static int reinvite_t38(reinvite_ctx *x)
{
    call *c = x->l->call;
    phone_close_channel(x->p, c);
    phone_close_media(x->p, c);
    if (phone_open_media(x->p, c) < 0) {
        KLOG("open media error!");
        return reinvite_fail(x, 606);
    }
    if (phone_set_t38_channel_info(x->p, c, 1) < 0) {
        KLOG("FUNCTION FAILED");
        phone_close_channel(x->p, c);
        phone_close_media(x->p, c);
        return reinvite_fail(x, 403);
    }
    ui_say(handset()->fax, x->l);
    phone_enable_media(x->p, c);
    return 0;
}

/* 200 with the current call's SDP; in link-test mode a re-INVITE without offer gets none. */
static int reinvite_answer(reinvite_ctx *x)
{
    ksip_message *ok = in_reply_build(x->p, x->inv, 200);
    if (!ok) {
        sdp_message_free(x->sdp);
        return INVITE_NO_RESPONSE;
    }
    reinvite_contact(x, ok);
    if (!(gi_link_test && x->sdp_rc == 1) && x->l->call)
        in_reply_set_sdp(ok, x->l->call->local_sdp);
    in_reply_queue(x->tr, ok);
    return 0;
}

/* The answered re-INVITE is kept 10 s: the same INVITE again is then dropped by the
 * transport instead of being taken for a new one. */
static void reinvite_keep(reinvite_ctx *x)
{
    ksip_message *copy = nullptr;
    rerecv_msg *rm = nullptr;
    if (ksip_message_clone(x->inv, &copy) < 0 || !copy || !(rm = rerecv_msg_create(x->l))) {
        KLOG("re-INVITE not kept");
        ksip_message_free(copy);
        return;
    }
    if (rerecv_msg_fill(rm, copy, nullptr, 0, x->p->hdr.parent, RERECV_LIFE_S) < 0 ||
        klist_push(&x->p->rerecv_list, rm) < 0) {
        KLOG("re-INVITE not kept");
        rerecv_msg_destroy(rm);
    }
}
