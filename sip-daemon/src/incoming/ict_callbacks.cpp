/*
 * ict_callbacks - responses to the device's INVITEs and re-INVITEs, turned into line events
 * and transfer-session events.
 * A response belongs to one of three things: the call towards a transfer target (the second
 * call of a transfer session), the call's own re-INVITE (reinv_trans), or the line's current
 * call (inv_trans).  The ringing responses make the early dialog, the 200 completes it, a 302
 * places the call again towards its Contact, a challenge sends the request again with
 * credentials (at most ICT_AUTH_RETRIES times per request), and every other failure ends the
 * call through invite_failed after its line or session has heard of it.
 * The ACK of the first 200 of an ordinary call is the line handler's (event 33), not ours;
 * a 200 without any SDP answer is the exception: nothing could use it, so it is ACKed and
 * the call ends here with a BYE.
 *
 * Sections: lookups; dialog and SDP; 1xx; 2xx; 3xx; 4xx and the retry; failure.
 */
#include "incoming/sip_callbacks.h"

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/media/line_sdp.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "phone/calls/phone_call.h"
#include "agent/phone_search.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_dialog.h"
#include "signalling/build/build_msg.h"
#include "incoming/caller_data.h"
#include "signalling/msg_lookup.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_www_authenticate.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

constexpr int ICT_AUTH_RETRIES = 5;            /* challenges answered per INVITE or re-INVITE */
constexpr int ICT_NO_ANSWER_STATUS = 488;      /* last_status of a 200 that brought no SDP */
constexpr const char *ICT_SDP_TYPE = "application/sdp";

/* What a failure response or a challenge is about. */
struct invite_target {
    ct_session *session;     /* the transfer session of the call, or NULL */
    struct line *ln;         /* the line above the call */
    struct call *c;
};

static line  *call_line(call *c);
static line  *line_by_dialog(phone *p, ksip_message *response);
static void   raise_session(ct_session *s, int event);
static void   forget_last_invite(phone *p, ksip_transaction *tr);
static bool   cseq_is_invite(const ksip_message *sip);
static int    find_target(phone *p, ksip_transaction *tr, invite_target *t, bool quiet);

static int    dialog_create(ksip_dialog **dialog, ksip_message *response);
static void   dialog_complete(ksip_dialog *dialog, ksip_message *response, bool with_tag);
static int    sdp_parse_body(const ksip_body *body, sdp_message **out, const char *init_error,
                             const char *parse_error);
static int    sdp_from_1xx(ksip_message *response, sdp_message **out);
static int    sdp_from_200(ksip_message *response, sdp_message **out);
static void   remote_sdp_replace(call *c, sdp_message *sdp);

static ct_session *transfer_session(phone *p, ksip_transaction *tr, ksip_message *response,
                                    bool *fresh);
static bool   transfer_ringing(phone *p, ksip_transaction *tr, ksip_message *response);
static void   line_ringing(phone *p, ksip_transaction *tr, ksip_message *response);
static bool   transfer_answered(phone *p, ksip_transaction *tr, ksip_message *response);
static bool   reinvite_answered(phone *p, ksip_transaction *tr, ksip_message *response);
static void   invite_answered(phone *p, ksip_transaction *tr, ksip_message *response);
static void   answered_without_sdp(phone *p, ct_session *s, line *l, call *c);
static void   redirect(phone *p, ksip_transaction *tr, ksip_message *response);

static int    invite_retry(phone *p, ksip_transaction *tr, ksip_message *response,
                           const invite_target *t);
static int    retry_build(phone *p, ksip_transaction *tr, ksip_message *response,
                          const invite_target *t, alias *a, ksip_message **out);
static int    retry_body(call *c, ksip_message *sip);
static int    retry_credentials(ksip_message *sip, ksip_message *response, alias *a, call *c);
static void   invite_failed(phone *p, ksip_transaction *tr, const invite_target *t);

/* ================================================================ lookups */

static line *call_line(call *c)
{
    return c ? static_cast<line *>(obj_find_parent(c->hdr.parent, "line")) : nullptr;
}

/* The first line of any group whose current call's dialog this response belongs to. */
static line *line_by_dialog(phone *p, ksip_message *response)
{
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        if (auto *l = static_cast<line *>(klist_search_ex(&g->lines, response, line_search_dialog_uac)))
            return l;
    return nullptr;
}

static void raise_session(ct_session *s, int event)
{
    state_proc_event(&ct_session_state_handle, event, &s->state, s);
}

static void forget_last_invite(phone *p, ksip_transaction *tr)
{
    if (alias *a = phone_search_alias_by_inv_transaction(p, tr))
        a->last_inv_trans = nullptr;
}

static bool cseq_is_invite(const ksip_message *sip)
{
    return sip->cseq && sip->cseq->method && strcmp(sip->cseq->method, "INVITE") == 0;
}

/* The call a final response is about: a transfer session's call by its INVITE, else the
 * line's current call by its INVITE, else a call by its own re-INVITE.  0, or -1 when none
 * is found (logged unless quiet). */
static int find_target(phone *p, ksip_transaction *tr, invite_target *t, bool quiet)
{
    *t = {};
    if (ct_session *s = phone_search_ct_session_by_transaction(p, tr)) {
        t->session = s;
        if (s->first_call && s->first_call->inv_trans == tr)
            t->c = s->first_call;
        else if (s->second_call && s->second_call->inv_trans == tr)
            t->c = s->second_call;
        if (!t->c) {
            if (!quiet)
                KLOG("can not find match line for this transaction!");
            return -1;
        }
        t->ln = static_cast<line *>(obj_find_parent(s, "line"));
    } else if (line *l = phone_search_line_by_transaction(p, tr)) {
        t->ln = l;
        t->c = l->call;
    } else if (call *c = phone_search_call_by_reinv_trans(p, tr)) {
        t->c = c;
        t->ln = call_line(c);
    }
    return t->ln && t->c ? 0 : -1;
}

/* ================================================================ dialog and SDP */

static int dialog_create(ksip_dialog **dialog, ksip_message *response)
{
    ksip_dialog *made = nullptr;
    if (ksip_dialog_init_as_uac(&made, response) < 0) {
        KLOG("dialog init failed");
        return -1;
    }
    ksip_dialog_free(*dialog);           /* an earlier branch of a forked INVITE */
    *dialog = made;
    return 0;
}

/* The route set and the peer's target from the response; a 2xx also fixes the remote tag.
 * A copy that fails leaves the dialog usable, so it is only logged. */
static void dialog_complete(ksip_dialog *dialog, ksip_message *response, bool with_tag)
{
    if (ksip_dialog_update_route_set_as_uac(dialog, response) < 0)
        KLOG("route set of the dialog not copied");
    if (!dialog->remote_contact) {
        ksip_contact *first = nullptr;
        if (ksip_message_get_contact(response, 0, &first) == 0 && first &&
            ksip_contact_clone(first, &dialog->remote_contact) < 0)
            KLOG("remote contact of the dialog not copied");
    }
    if (with_tag)
        sipmsg_dialog_update_tag_as_uac(dialog, response);
}

static int sdp_parse_body(const ksip_body *body, sdp_message **out, const char *init_error,
                          const char *parse_error)
{
    sdp_message *sdp = nullptr;
    if (sdp_message_init(&sdp) < 0) {
        KLOG("%s", init_error);
        return -1;
    }
    if (!body->body || sdp_message_parse(sdp, body->body) < 0) {
        KLOG("%s", parse_error);
        sdp_message_free(sdp);
        return -1;
    }
    *out = sdp;
    return 0;
}

/* A ringing response's SDP counts only when it says it is SDP. */
static int sdp_from_1xx(ksip_message *response, sdp_message **out)
{
    ksip_body *body = nullptr;
    if (ksip_message_get_body(response, 0, &body) < 0 || !body) {
        KLOG("no body in message!");
        return -1;
    }
    const ksip_content_type *type = response->content_type;
    if (!type || !type->type || !type->subtype || strcasecmp(type->type, "application") != 0 ||
        strcasecmp(type->subtype, "sdp") != 0) {
        KLOG("no sdp in message!");
        return -1;
    }
    return sdp_parse_body(body, out, "sdp message init error!", "sdp error!");
}

static int sdp_from_200(ksip_message *response, sdp_message **out)
{
    ksip_body *body = nullptr;
    if (ksip_message_get_body(response, 0, &body) < 0 || !body) {
        KLOG("no body!");
        return -1;
    }
    KLOG("body:\n%s", body->body ? body->body : "");
    return sdp_parse_body(body, out, "no body", "parse sdp message error!");
}

static void remote_sdp_replace(call *c, sdp_message *sdp)
{
    sdp_message_free(c->remote_sdp);
    c->remote_sdp = sdp;
}

/* ================================================================ 1xx */

void ict_status_1xx_received(int, ksip_transaction *tr, ksip_message *response)
{
    phone *p = callback_phone(tr);
    if (!p || !response)
        return;
    int status = response->status_code;
    if ((status == 180 || status == 183) && transfer_ringing(p, tr, response))
        return;
    line_ringing(p, tr, response);
}

/* The session whose call towards the transfer target this response answers: its dialog
 * matches the second call's (a re-INVITE of that call is not the target's answer), or its
 * transaction is the second call's INVITE, then *fresh says the dialog is still to be made.
 * Responses in the first call's dialog are that call's own business. */
static ct_session *transfer_session(phone *p, ksip_transaction *tr, ksip_message *response,
                                    bool *fresh)
{
    *fresh = false;
    ct_session *s = phone_search_ct_session_by_dialog_uac(p, response);
    call *second = s ? s->second_call : nullptr;
    if (second && second->dialog && second->reinv_trans != tr &&
        ksip_dialog_match_as_uac(second->dialog, response) == 0)
        return s;
    KLOG("Can not find session by dialog uac!");
    s = phone_search_ct_session_by_transaction(p, tr);
    if (!s || !s->second_call || s->second_call->inv_trans != tr)
        return nullptr;
    *fresh = true;
    return s;
}

/* The transfer target rings: the session's second call gets its early dialog. */
static bool transfer_ringing(phone *p, ksip_transaction *tr, ksip_message *response)
{
    bool fresh = false;
    ct_session *s = transfer_session(p, tr, response, &fresh);
    if (!s)
        return false;
    if (fresh) {
        KLOG("init dialog!");
        if (dialog_create(&s->second_call->dialog, response) < 0)
            return true;
    }
    dialog_complete(s->second_call->dialog, response, false);
    raise_session(s, CTE_REMOTE_RINGING);
    return true;
}

static void line_ringing(phone *p, ksip_transaction *tr, ksip_message *response)
{
    line *a = phone_search_line_by_transaction(p, tr);
    line *b = line_by_dialog(p, response);
    if (!a && !b) {
        KLOG("something wrong!");
        return;
    }
    int status = response->status_code;
    if (status == 100) {
        KLOG("100 received!");
        return;
    }
    bool has_body = ksip_list_size(response->bodies) > 0;
    if (status == 180 && !has_body) {
        KLOG("180 received!");
        if (!b) {
            if (!a->call || dialog_create(&a->call->dialog, response) < 0)
                return;
            b = a;
        }
        dialog_complete(b->call->dialog, response, false);
        callback_line_event(b, LNE_REMOTE_RINGING);
        return;
    }
    if (status != 183 && status != 180)
        return;
    KLOG("183 received!");
    sdp_message *sdp = nullptr;
    if (sdp_from_1xx(response, &sdp) < 0)
        return;
    if (!b) {
        if (!a->call || dialog_create(&a->call->dialog, response) < 0) {
            sdp_message_free(sdp);
            return;
        }
        b = a;
    }
    call *c = b->call;
    c->ack_cseq = c->dialog->local_cseq;
    dialog_complete(c->dialog, response, false);
    remote_sdp_replace(c, sdp);
    callback_line_event(b, LNE_REMOTE_IN_PROG);
}

/* ================================================================ 2xx */

void ict_status_2xx_received(int, ksip_transaction *tr, ksip_message *response)
{
    KLOG("CHECKPOINT");
    phone *p = callback_phone(tr);
    if (!p || !response)
        return;
    if (response->status_code == 200 && !transfer_answered(p, tr, response) &&
        !reinvite_answered(p, tr, response))
        invite_answered(p, tr, response);
    forget_last_invite(p, tr);
}

/* The transfer target answered: the session hears it, then the call is ACKed. */
static bool transfer_answered(phone *p, ksip_transaction *tr, ksip_message *response)
{
    bool fresh = false;
    ct_session *s = transfer_session(p, tr, response, &fresh);
    if (!s)
        return false;
    call *second = s->second_call;
    if (fresh && dialog_create(&second->dialog, response) < 0)
        return true;
    dialog_complete(second->dialog, response, true);
    sdp_message *sdp = nullptr;
    if (sdp_from_200(response, &sdp) == 0) {
        remote_sdp_replace(second, sdp);
    } else if (!second->remote_sdp) {
        answered_without_sdp(p, s, nullptr, second);
        return true;
    }
    raise_session(s, CTE_REMOTE_ANSWER);
    if (s->second_call == second && second->inv_trans == tr)
        phone_ack(p, second);
    return true;
}

/* Our re-INVITE was accepted.  A T.38 offer that was, turns the call's channel into a fax
 * channel on the new answer. */
static bool reinvite_answered(phone *p, ksip_transaction *tr, ksip_message *response)
{
    call *c = phone_search_call_by_reinv_trans(p, tr);
    if (!c)
        return false;
    KLOG("200 response for re-INVITE");
    phone_ack(p, c);
    c->reinv_trans = nullptr;
    c->auth_retry = 0;                   /* the next re-INVITE has its own retries */
    if (!c->t38) {
        phone_reinvite_next(p, c);       /* one the user asked for meanwhile */
        return true;
    }
    sdp_message *sdp = nullptr;
    if (sdp_from_200(response, &sdp) < 0)
        return true;
    remote_sdp_replace(c, sdp);
    phone_close_media(p, c);
    if (phone_open_media(p, c) < 0) {
        KLOG("FUNCTION FAILED");
        return true;
    }
    if (phone_set_t38_channel_info(p, c, 0) < 0) {
        phone_close_media(p, c);
        KLOG("FUNCTION FAILED");
        return true;
    }
    phone_enable_media(p, c);
    phone_reinvite_next(p, c);
    return true;
}

static void invite_answered(phone *p, ksip_transaction *tr, ksip_message *response)
{
    line *l = phone_search_line_by_transaction(p, tr);
    if (!l || !l->call) {
        KLOG("no line for the 200 of transaction %p", (void *)tr);
        return;
    }
    call *c = l->call;
    if (!c->dialog && dialog_create(&c->dialog, response) < 0)
        return;
    KLOG("update tag!");
    dialog_complete(c->dialog, response, true);
    c->auth_retry = 0;
    sdp_message *sdp = nullptr;
    if (sdp_from_200(response, &sdp) < 0) {
        if (!c->remote_sdp) {
            answered_without_sdp(p, nullptr, l, c);
            return;
        }
        KLOG("the answer of the early dialog stands");
    } else {
        remote_sdp_replace(c, sdp);
    }
    get_remote_party_outband_dtmf_type(response, c);
    const char *addr = sdp_message_c_addr_get(c->remote_sdp, -1, 0);
    KLOG("remote c= %s, contact address %s", addr ? addr : "(none)",
         p->contact_addr ? p->contact_addr : "");
    callback_line_event(l, addr && strcmp(addr, "0.0.0.0") == 0 ? LNE_HELD : LNE_REMOTE_ANSWER);
    if (l->call == c)
        c->inv_trans = nullptr;
}

/* A 200 without a body after no SDP answer at all: no media can follow it.  It is ACKed
 * (the peer would send it again and then give up on the call), the line or the session
 * hears of a failure, and the call ends with a BYE. */
static void answered_without_sdp(phone *p, ct_session *s, line *l, call *c)
{
    KLOG("200 without an SDP answer: the call ends");
    phone_ack(p, c);
    c->inv_trans = nullptr;
    if (s) {
        raise_session(s, CTE_REMOTE_BUSY);
        if (s->second_call != c)
            return;
        s->second_call = nullptr;
    } else {
        l->last_status = ICT_NO_ANSWER_STATUS;
        phone_close_media(p, c);
        callback_line_event(l, LNE_REMOTE_BUSY);
        if (l->call != c)
            return;
    }
    if (phone_bye(p, c) == 0)
        return;                          /* destroyed and taken off the line */
    phone_close_media(p, c);
    if (l && l->call == c)
        l->call = nullptr;
    call_destroy(c);
}

/* ================================================================ 3xx */

void ict_status_3xx_received(int, ksip_transaction *tr, ksip_message *response)
{
    phone *p = callback_phone(tr);
    if (!p || !response || response->status_code != 302 || !cseq_is_invite(response))
        return;
    redirect(p, tr, response);
}

/* The transaction has ACKed the 302 already.  The call is placed again on the same line
 * towards the first Contact; when that cannot be done the 302 ends the call like any
 * failure, so the line never waits on a call that is gone. */
static void redirect(phone *p, ksip_transaction *tr, ksip_message *response)
{
    invite_target t{};
    t.c = phone_search_call_by_inv_trans(p, tr);
    if (!t.c)
        return;
    t.ln = call_line(t.c);
    t.session = phone_search_ct_session_by_call(p, t.c);
    if (!t.ln)
        return;
    ksip_contact *first = nullptr;
    char *text = nullptr;
    if (ksip_message_get_contact(response, 0, &first) == 0 && first)
        ksip_contact_to_str(first, &text);
    if (!text || t.session || t.ln->call != t.c) {
        KLOG(text ? "302 for a transfer call: not followed" : "302 without Contact!");
        ksip_mem_free(text);
        t.ln->last_status = response->status_code;
        invite_failed(p, tr, &t);
        return;
    }
    KLOG("redirect to %s", text);
    line *l = t.ln;
    phone_close_media(p, t.c);
    l->call = nullptr;
    int rc = phone_invite(p, l, text);
    ksip_mem_free(text);
    if (rc < 0) {
        KLOG("redirected INVITE not sent (%d)", rc);
        l->call = t.c;                /* a half-made new call is gone already */
        l->last_status = response->status_code;
        invite_failed(p, tr, &t);
        return;
    }
    call_destroy(t.c);
    forget_last_invite(p, tr);
}

/* ================================================================ 4xx and the retry */

void ict_status_4xx_received(int, ksip_transaction *tr, ksip_message *response)
{
    KLOG("CHECKPOINT");
    phone *p = callback_phone(tr);
    invite_target t{};
    if (!p || !response || find_target(p, tr, &t, true) < 0 || !cseq_is_invite(response))
        return;
    int status = response->status_code;
    call *c = t.c;
    if ((status == 401 || status == 407) && c->auth_retry < ICT_AUTH_RETRIES) {
        if (invite_retry(p, tr, response, &t) == 0)
            return;
    } else if (status == 488 && c->reinv_trans == tr) {
        c->auth_retry = 0;
        callback_line_event(t.ln, LNE_INVITE_FAIL);
        if (phone_search_call_by_reinv_trans(p, tr) == c)
            phone_reinvite_next(p, c);
        return;
    } else {
        t.ln->last_status = status;
    }
    invite_failed(p, tr, &t);
}

/* The same INVITE (or re-INVITE) again with credentials for the challenge, on a new
 * transaction that takes the old one's place.  0 once sent; -1 (logged) sends nothing. */
static int invite_retry(phone *p, ksip_transaction *tr, ksip_message *response,
                        const invite_target *t)
{
    call *c = t->c;
    alias *a = phone_search_alias_by_inv_transaction(p, tr);
    if (!a) {
        auto *g = static_cast<group *>(obj_find_parent(t->ln, "group"));
        a = g ? get_registered_alias(g) : nullptr;
    }
    if (!a) {
        KLOG("No alias found!");
        return -1;
    }
    ksip_message *sip = nullptr;
    if (retry_build(p, tr, response, t, a, &sip) < 0)
        return -1;
    if (retry_body(c, sip) < 0) {
        ksip_message_free(sip);
        KLOG("sdp message parse error!");
        return -1;
    }
    if (retry_credentials(sip, response, a, c) < 0) {
        ksip_message_free(sip);
        return -1;
    }
    bool reinvite = c->reinv_trans == tr;
    ksip_transaction *next = phone_send_request(p, KSIP_ICT, sip);
    if (!next)
        return -1;
    a->last_inv_trans = next;
    KLOG("old trans(%p),new trans(%p)", (void *)tr, (void *)next);
    if (reinvite) {
        c->reinv_trans = next;
        c->reinvite_pending = 0;
    } else {
        c->inv_trans = next;
        c->inv_msg = sip;                /* the new transaction's now */
    }
    c->auth_retry++;
    return 0;
}

/* A re-INVITE is built again in the call's dialog; an INVITE goes again to where the
 * challenged one went (its To), on the same Call-ID and From, keeping its Replaces.  The
 * retry must reach the party the first one did, so a call dialled to a URI or a transfer
 * target is not turned towards the account's proxy. */
static int retry_build(phone *p, ksip_transaction *tr, ksip_message *response,
                       const invite_target *t, alias *a, ksip_message **out)
{
    if (t->c->reinv_trans == tr) {
        if (build_reinvite_msg2(out, p, t->c, a) < 0) {
            KLOG("build reinvite message error!");
            return -1;
        }
        return 0;
    }
    const ksip_from *to = tr->orig_request && tr->orig_request->to ? tr->orig_request->to
                                                                   : response->to;
    if (build_invite_msg(out, p, t->ln, to, response->call_id, response->from, 0) < 0) {
        KLOG("build invite msg error!");
        return -1;
    }
    set_replaces_header(tr->orig_request, *out);
    return 0;
}

/* The offer goes again as it was: a hold re-INVITE keeps offering hold on every retry. */
static int retry_body(call *c, ksip_message *sip)
{
    sdp_message *hold = c->hold_reinvite ? line_create_hold_sdp(c->local_sdp) : nullptr;
    sdp_message *offer = c->hold_reinvite ? hold : c->local_sdp;
    char *text = nullptr;
    int rc = offer ? sdp_message_to_str(offer, &text) : -1;
    sdp_message_free(hold);
    if (rc < 0 || !text) {
        free(text);
        return -1;
    }
    ksip_content_length_free(sip->content_length);   /* a set never replaces one */
    sip->content_length = nullptr;
    rc = ksip_message_set_content_type(sip, ICT_SDP_TYPE) < 0 ||
                 ksip_message_set_body(sip, text) < 0 ||
                 ksip_message_set_content_length(sip, std::to_string(strlen(text)).c_str()) < 0
             ? -1
             : 0;
    free(text);
    return rc;
}

static int retry_credentials(ksip_message *sip, ksip_message *response, alias *a, call *c)
{
    contact *ct = get_contact_from_msg(response, a);
    if (!ct) {
        KLOG("can not get contact");
        return -1;
    }
    ksip_www_authenticate *challenge = nullptr;
    if (ksip_message_get_proxy_authenticate(response, 0, &challenge) == 0 && challenge) {
        if (add_proxy_auth(sip, a, c, ct, challenge) < 0) {
            KLOG("add proxy auth error!");
            return -1;
        }
    } else if (ksip_message_get_www_authenticate(response, 0, &challenge) == 0 && challenge) {
        if (add_www_auth(sip, a, c, ct, challenge) < 0) {
            KLOG("add www auth error!");
            return -1;
        }
    }
    return 0;
}

int set_replaces_header(const ksip_message *request, ksip_message *sip)
{
    ksip_header *h = nullptr;
    if (!request || ksip_message_header_get_byname(request, "replaces", 0, &h) < 0 || !h)
        return -1;
    return ksip_message_set_header(sip, h->hname, h->hvalue);
}

/* ================================================================ failure */

void ict_status_err_received(int, ksip_transaction *tr, ksip_message *response)
{
    KLOG("CHECKPOINT");
    phone *p = callback_phone(tr);
    invite_target t{};
    if (!p || !response || find_target(p, tr, &t, false) < 0)
        return;
    invite_failed(p, tr, &t);
}

/* The INVITE failed for good.  The transfer session hears of its call to the target; a
 * line hears of its current call, whose re-INVITE or INVITE failed, while the call is still
 * there to be looked at; then the call is gone. */
static void invite_failed(phone *p, ksip_transaction *tr, const invite_target *t)
{
    call *c = t->c;
    if (t->session) {
        if (t->session->second_call == c) {
            raise_session(t->session, CTE_REMOTE_BUSY);
            phone_close_media(p, c);
            if (t->session->second_call == c) {
                t->session->second_call = nullptr;
                call_destroy(c);
            }
        }
    } else if (t->ln->call == c) {
        phone_close_media(p, c);
        callback_line_event(t->ln, c->reinv_trans == tr ? LNE_REINVITE_FAIL : LNE_REMOTE_BUSY);
        if (t->ln->call == c) {
            t->ln->call = nullptr;
            call_destroy(c);
        }
    }
    forget_last_invite(p, tr);
}
