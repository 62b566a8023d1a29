/*
 * phone_call - the phone's SIP operations on calls, and the choice of the account of an
 * outgoing call.
 * A placed call is the line's current call from phone_invite until phone_cancel or phone_bye
 * ends it; a call to a transfer target belongs to its transfer session instead.  Every
 * operation that fails half-way frees what it built, and a call it made is destroyed with its
 * media closed, so the line never keeps a call that no transaction speaks for.
 * Sections: account choice; sending; placing calls; changing a call; answering; acknowledging
 * and ending; referring; credentials.  DTMF and the hook flash are in phone_dtmf.cpp.
 */
#include "phone/calls/phone_call.h"

#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/media/line_sdp.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_dialog.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling/msg_lookup.h"
#include "signalling/resend_msg.h"
#include "signalling/sip_common.h"
#include "signalling/sip_log.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

#include <cstdlib>
#include <cstring>
#include <string>

constexpr const char *SDP_TYPE = "application/sdp";

static group *line_group(line *l);
static line *call_line(call *c);
static void log_message(const char *prefix, ksip_message *sip);
static ksip_to *parse_target(const char *text);
static ksip_to *target_with_host(ksip_to *to, const char *host);
static int set_sdp_body(ksip_message *sip, sdp_message *sdp);
static void invite_undo(phone *p, line *l, call *c, bool media_open);
static int reinvite_body(phone *p, line *l, call *c, int kind, ksip_message *sip);
static int respond_on_invite(phone *p, line *l, call *c, int status, bool with_sdp);
static int keep_received_invite(phone *p, line *l, call *c);
static int set_length(ksip_message *sip, size_t len);

static group *line_group(line *l)
{
    return static_cast<group *>(obj_find_parent(l, "group"));
}

static line *call_line(call *c)
{
    return static_cast<line *>(obj_find_parent(c->hdr.parent, "line"));
}

/* ================================================================ sending */

/* The text may carry credentials: it goes to the log only with them hidden. */
static void log_message(const char *prefix, ksip_message *sip)
{
    char *text = nullptr;
    ksip_message_to_str(sip, &text);
    KLOG("%s\n%s", prefix, sip_log_text(text).c_str());
    free(text);
}

ksip_transaction *phone_send_request(phone *p, int kind, ksip_message *sip)
{
    ksip_transaction *tr = nullptr;
    if (!p || !sip || ksip_transaction_init(&tr, kind, p->ksip, sip) < 0) {
        KLOG("transaction init error!");
        ksip_message_free(sip);
        return nullptr;
    }
    ksip_transaction_set_your_instance(tr, p->hdr.parent);
    ksip_event *ev = ksip_new_outgoing_sipmessage(sip);
    if (!ev) {
        log_message("Error:", sip);
        ksip_message_free(sip);
        ksip_transaction_free(tr);           /* unlinked and freed: nothing refers to it */
        return nullptr;
    }
    if (ksip_transaction_add_event(tr, ev) < 0) {   /* the event went with its message */
        KLOG("cannot queue the request on transaction %d", tr->transaction_id);
        ksip_transaction_free(tr);
        return nullptr;
    }
    return tr;
}

/* The builders may have written a Content-Length already, and a set never replaces one. */
static int set_length(ksip_message *sip, size_t len)
{
    ksip_content_length_free(sip->content_length);
    sip->content_length = nullptr;
    return ksip_message_set_content_length(sip, std::to_string(len).c_str());
}

/* ================================================================ placing calls */

/* A To value from text, or from "sip:" and the text; NULL after "contact error!".  A
 * "user@host:port" typed without its scheme reads as a URI whose scheme is "user@host": it is
 * dialled with "sip:" in front as well. */
static ksip_to *parse_target(const char *text)
{
    while (*text == ' ')                 /* an anonymous call's '_' became a blank */
        text++;
    ksip_to *to = nullptr;
    if (ksip_to_init(&to) < 0)
        return nullptr;
    if (ksip_to_parse(to, text) == 0 && to->url && !(to->url->scheme && strchr(to->url->scheme, '@')))
        return to;
    ksip_to_free(to);
    std::string with = std::string("sip:") + text;
    KLOG("add \"sip:\": %s", with.c_str());
    if (ksip_to_init(&to) < 0)
        return nullptr;
    if (ksip_to_parse(to, with.c_str()) == 0 && to->url)
        return to;
    ksip_to_free(to);
    KLOG("contact error!");
    return nullptr;
}

/* A number alone parses as a host: it becomes the user at `host` (the proxy).  The To is
 * replaced (and freed) then; NULL when the rebuilt one does not parse. */
static ksip_to *target_with_host(ksip_to *to, const char *host)
{
    const ksip_uri *url = to->url;
    if (url->username && *url->username) {
        KLOG("user = %s", url->username);
        KLOG("host = %s", url->host ? url->host : "");
        return to;
    }
    KLOG("no host");
    std::string text = std::string("sip:") + (url->host ? url->host : "") + "@" +
                       (host ? host : "");
    KLOG("%s", text.c_str());
    ksip_to_free(to);
    ksip_to *rebuilt = nullptr;
    if (ksip_to_init(&rebuilt) < 0)
        return nullptr;
    if (ksip_to_parse(rebuilt, text.c_str()) < 0 || !rebuilt->url) {
        KLOG("contact error!");
        ksip_to_free(rebuilt);
        return nullptr;
    }
    return rebuilt;
}

static int set_sdp_body(ksip_message *sip, sdp_message *sdp)
{
    char *text = nullptr;
    if (!sdp || sdp_message_to_str(sdp, &text) < 0 || !text) {
        free(text);
        return -1;
    }
    int rc = ksip_message_set_body(sip, text) < 0 ||
                     ksip_message_set_content_type(sip, SDP_TYPE) < 0 ||
                     set_length(sip, strlen(text)) < 0
                 ? -1
                 : 0;
    free(text);
    return rc;
}

static void invite_undo(phone *p, line *l, call *c, bool media_open)
{
    if (media_open)
        phone_close_media(p, c);
    if (l->call == c)
        l->call = nullptr;
    call_destroy(c);
}

int phone_invite(phone *p, line *l, char *dial)
{
    group *g = l ? line_group(l) : nullptr;
    if (!p || !g || !dial)
        return -1;
    int anonymous = 0;
    if (dial[0] == '_') {
        dial[0] = ' ';
        anonymous = 1;
    }
    alias *a = nullptr;
    contact *ct = nullptr;
    if (alias_select_for_dial(g, dial, &a, &ct) < 0) {
        KLOG("Alias not found!");
        return -2;
    }
    a->main_contact = ct;
    l->alias = a;

    ksip_to *to = parse_target(dial);
    if (to)
        to = target_with_host(to, a->s_proxy);
    if (!to)
        return -1;

    call *c = call_create(l);
    if (!c) {
        ksip_to_free(to);
        return -1;
    }
    l->call = c;
    c->alias = a;
    c->contact = ct;
    ct->i_call++;
    c->ptime = gi_ptime;

    ksip_message *inv = nullptr;
    int rc = build_invite_msg(&inv, p, l, to, nullptr, nullptr, anonymous);
    ksip_to_free(to);
    if (rc < 0) {
        KLOG("build invite message error!");
        invite_undo(p, l, c, false);
        return -1;
    }
    get_vos_key(inv, c);
    if (phone_open_media(p, c) < 0) {
        KLOG("open media error!");
        ksip_message_free(inv);
        invite_undo(p, l, c, true);          /* the session may be open without its channel */
        return -1;
    }
    c->local_sdp = line_create_sdp(l);
    if (!c->local_sdp || set_sdp_body(inv, c->local_sdp) < 0) {
        KLOG("create local sdp error!");
        ksip_message_free(inv);
        invite_undo(p, l, c, true);
        return -1;
    }
    call_add_cached_auth(c, inv);
    ksip_transaction *tr = phone_send_request(p, KSIP_ICT, inv);
    if (!tr) {
        invite_undo(p, l, c, true);
        return -1;
    }
    a->last_inv_trans = tr;
    c->inv_trans = tr;
    c->inv_msg = inv;                        /* the transaction's from now on */
    return 0;
}

int phone_transfer_invite(phone *p, line *l, const char *target)
{
    group *g = l ? line_group(l) : nullptr;
    if (!p || !g || !target)
        return -1;
    ksip_to *to = nullptr;
    if (ksip_to_init(&to) < 0 || ksip_to_parse(to, target) < 0 || !to->url) {
        KLOG("bad transfer target %s", target);
        ksip_to_free(to);
        return -1;
    }
    ksip_uri_param *replaces = nullptr;
    ksip_uri_param_get_byname(to->url->params, "replaces", &replaces);
    if (replaces)
        KLOG("Replaces: %s", replaces->value ? replaces->value : "");
    /* An attended transfer names the call to replace as a Replaces header of the target URI
     * (stored unescaped); the INVITE carries it as a header, so the target replaces the
     * transferor's call with ours instead of ringing again. */
    std::string replaces_header;
    ksip_uri_param *uri_replaces = nullptr;
    if (ksip_uri_param_get_byname(to->url->headers, "replaces", &uri_replaces) == 0 &&
        uri_replaces && uri_replaces->value)
        replaces_header = uri_replaces->value;
    to = target_with_host(to, p->registrar);
    if (!to)
        return -1;
    alias *a = l->alias ? l->alias : get_registered_alias(g);
    contact *ct = a ? a->main_contact : nullptr;
    if (!ct && a)
        ct = static_cast<contact *>(klist_first(&a->contacts));
    ct_session *s = a && ct ? ct_session_create(l) : nullptr;
    call *c = s ? call_create(l) : nullptr;
    if (!c) {
        if (a)
            KLOG("out of memory for the transfer call");
        else
            KLOG("alias not found!");
        ksip_to_free(to);
        ct_session_destroy(s);
        return -1;
    }
    c->alias = a;
    c->contact = ct;
    ct->i_call++;
    c->ptime = gi_ptime;

    ksip_message *inv = nullptr;
    int rc = build_invite_msg(&inv, p, l, to, nullptr, nullptr, 0);
    ksip_to_free(to);
    bool media_open = false;
    if (rc < 0) {
        KLOG("build invite message error!");
    } else if (!replaces_header.empty() &&
               ksip_message_set_header(inv, "Replaces", replaces_header.c_str()) < 0) {
        KLOG("build invite message error!");
        rc = -1;
    } else {
        get_vos_key(inv, c);
        KLOG("create call addr:%p", (void *)c);
        if (l->call)
            phone_disable_media(p, l->call);
        media_open = true;
        if (phone_open_media(p, c) < 0) {
            KLOG("open media error!");
            rc = -1;
        } else if (!(c->local_sdp = line_create_sdp_with_call(l, c)) ||
                   set_sdp_body(inv, c->local_sdp) < 0) {
            KLOG("create local sdp error!");
            rc = -1;
        }
    }
    ksip_transaction *tr = nullptr;
    ksip_message *sent = inv;
    if (rc == 0) {
        call_add_cached_auth(c, inv);
        tr = phone_send_request(p, KSIP_ICT, inv);
        inv = nullptr;                       /* the transaction's, or freed */
    }
    if (!tr) {
        ksip_message_free(inv);
        invite_undo(p, l, c, media_open);
        ct_session_destroy(s);
        return -1;
    }
    a->last_inv_trans = tr;
    c->inv_trans = tr;
    c->inv_msg = sent;
    s->role = CT_ROLE_REFERRED;
    s->first_call = l->call;
    s->second_call = c;
    s->state = CTS_CONNECTING;
    if (klist_push(&l->ct_sessions, s) < 0) {
        KLOG("cannot keep the transfer session");   /* destroying it ends the new call */
        s->first_call = nullptr;
        phone_close_media(p, c);
        ct_session_destroy(s);
        return -1;
    }
    return 0;
}

/* ================================================================ changing a call */

/* Switches the channel for the kind and writes its offer into sip; 0 or -1 (logged). */
static int reinvite_body(phone *p, line *l, call *c, int kind, ksip_message *sip)
{
    sdp_message *own = nullptr, *body = nullptr;
    switch (kind) {
    case REINVITE_HOLD:
        KLOG("hold!!");
        if (phone_disable_media(p, c) < 0) {
            KLOG("disable media error!");
            return -1;
        }
        body = own = line_create_hold_sdp(c->local_sdp);
        break;
    case REINVITE_RESUME:
        KLOG("retrieve!!");
        if (phone_enable_media(p, c) < 0) {
            KLOG("enable media error!");
            return -1;
        }
        if (c->local_sdp && sdp_message_clone(c->local_sdp, &own) == 0 &&
            sdp_message_a_attribute_add(own, 0, strdup("sendrecv"), nullptr) == 0)
            body = own;
        break;
    case REINVITE_CONF:
        KLOG("conference!!");
        if (phone_enable_media_conf(p, c) < 0) {
            KLOG("enable media error!");
            return -1;
        }
        body = c->local_sdp;
        break;
    case REINVITE_T38:
        KLOG("T38!!");
        if (phone_disable_media(p, c) < 0) {
            KLOG("disable media error!");
            return -1;
        }
        if (sdp_message *t38 = line_create_t38_sdp(l)) {
            sdp_message_free(c->local_sdp);
            c->local_sdp = body = t38;
        }
        break;
    default:
        KLOG("no re-INVITE of kind %d", kind);
        return -1;
    }
    int rc = set_sdp_body(sip, body);
    if (rc < 0)
        KLOG("no offer for the re-INVITE");
    sdp_message_free(own);
    return rc;
}

/* Our re-INVITE has no final answer yet.  A refused one keeps its transaction (and the
 * call's pointer to it) until the transaction ends, but it no longer holds back the next;
 * the answer is looked at, not only the state, since the outcome callbacks run before the
 * transaction leaves its proceeding state. */
static bool reinvite_unanswered(const call *c)
{
    const ksip_transaction *tr = c->reinv_trans;
    if (!tr || tr->kind != KSIP_ICT)
        return false;
    if (tr->state != ICT_NEW && tr->state != ICT_CALLING && tr->state != ICT_PROCEEDING)
        return false;
    return !tr->last_response || tr->last_response->status_code < 200;
}

/* reinvite_pending and hold_reinvite are set only for a re-INVITE that went out: a flag left
 * set by a failed one would wait for an answer that never comes. */
int phone_reinvite(phone *p, line *l, int kind)
{
    call *c = l ? l->call : nullptr;
    group *g = l ? line_group(l) : nullptr;
    alias *a = l && l->alias ? l->alias : g ? get_registered_alias(g) : nullptr;
    if (!p || !c || !a)
        return -1;
    if (kind < REINVITE_HOLD || kind > REINVITE_T38) {
        KLOG("no re-INVITE of kind %d", kind);
        return -1;
    }
    if (reinvite_unanswered(c)) {
        /* a second offer while the first is pending would cross it: it waits */
        KLOG("re-INVITE %d waits for the answer to the one outstanding", kind);
        c->reinvite_queued = static_cast<uint8_t>(kind + 1);
        return 0;
    }
    c->reinvite_queued = 0;
    ksip_message *sip = nullptr;
    if (build_reinvite_msg(&sip, p, l, a) < 0) {
        KLOG("build reinvite message error!");
        return -1;
    }
    if (reinvite_body(p, l, c, kind, sip) < 0) {
        ksip_message_free(sip);
        return -1;
    }
    call_add_cached_auth(c, sip);
    ksip_transaction *tr = phone_send_request(p, KSIP_ICT, sip);
    if (!tr)
        return -1;
    a->last_inv_trans = tr;
    c->reinv_trans = tr;
    c->hold_reinvite = kind == REINVITE_HOLD ? 1 : 0;
    c->reinvite_pending = 1;
    return 0;
}

int phone_reinvite_next(phone *p, call *c)
{
    if (!p || !c || !c->reinvite_queued || reinvite_unanswered(c))
        return 0;
    int kind = c->reinvite_queued - 1;
    c->reinvite_queued = 0;
    line *l = call_line(c);
    if (!l)
        return -1;
    /* the call may be held among the line's pending calls: it is the current one while the
     * re-INVITE is built */
    call *cur = l->call;
    l->call = c;
    int rc = phone_reinvite(p, l, kind);
    l->call = cur;
    if (rc < 0)
        KLOG("the waiting re-INVITE %d could not be sent", kind);
    return rc;
}

/* ================================================================ answering */

/* status on the call's INVITE server transaction, with our tag and Contact, and with the 200
 * the call's SDP; 0 once handed to the transaction, -1 (logged) when nothing was sent. */
static int respond_on_invite(phone *p, line *l, call *c, int status, bool with_sdp)
{
    ksip_transaction *tr = c->inv_trans;
    if (!tr || tr->kind != KSIP_IST || !tr->orig_request || !c->dialog || !c->dialog->local_tag) {
        KLOG("no INVITE to answer with %d", status);
        return -1;
    }
    ksip_message *resp = nullptr;
    if (build_response_msg(&resp, tr->orig_request, p, status) < 0) {
        KLOG("build response %d error!", status);
        return -1;
    }
    int rc = build_add_tag(resp->to, c->dialog->local_tag);
    if (rc == 0)
        rc = l->alias ? set_contact_by_alias(resp, l->alias) : set_contact(resp, line_group(l));
    if (rc == 0 && with_sdp) {
        sdp_set_acrypt_key(&c->local_sdp, c->remote_sdp);
        char *text = nullptr;
        if (c->local_sdp && sdp_message_to_str(c->local_sdp, &text) == 0 && text) {
            KLOG("%s", text);
            rc = ksip_message_set_body(resp, text) < 0 ||
                         set_length(resp, strlen(text)) < 0 ||
                         ksip_message_set_content_type(resp, SDP_TYPE) < 0
                     ? -1
                     : 0;
        } else {
            rc = set_length(resp, 0);
        }
        free(text);
    }
    if (rc < 0) {
        KLOG("response %d not built", status);
        ksip_message_free(resp);
        return -1;
    }
    ksip_message_force_update(resp);
    ksip_event *ev = ksip_new_outgoing_sipmessage(resp);
    if (!ev) {
        log_message("Error:", resp);
        ksip_message_free(resp);
        return -1;
    }
    if (ksip_transaction_add_event(tr, ev) < 0) {       /* released with the response */
        KLOG("cannot queue the %d on transaction %d", status, tr->transaction_id);
        return -1;
    }
    return 0;
}

/* The INVITE answered is kept 10 s, so a copy of it arriving again is known. */
static int keep_received_invite(phone *p, line *l, call *c)
{
    ksip_message *copy = nullptr;
    if (ksip_message_clone(c->inv_trans->orig_request, &copy) < 0 || !copy) {
        KLOG("clone message error!");
        return -1;
    }
    rerecv_msg *rm = rerecv_msg_create(l);
    if (!rm) {
        ksip_message_free(copy);
        return -1;
    }
    if (rerecv_msg_fill(rm, copy, nullptr, 0, p->hdr.parent, RERECV_LIFE_S) < 0 ||
        klist_push(&p->rerecv_list, rm) < 0) {
        rerecv_msg_destroy(rm);
        return -1;
    }
    return 0;
}

int phone_connect(phone *p, line *l)
{
    call *c = l ? l->call : nullptr;
    if (!p || !c)
        return -1;
    KLOG("i_sdp_flag: %d phone_connect()", c->i_sdp_flag);
    /* With an offer in the INVITE the answer is ours already: the voice can start now.
     * Behind STUN, or without an offer, it starts when the ACK arrives. */
    if (c->i_sdp_flag == 1 && !p->stun_server) {
        int media = c->t38 == 1 ? phone_init_t38_media(p, c, 1, 0) : phone_init_media(p, c, 1, 0);
        if (media < 0)
            KLOG("media of the answered call not set up");
    }
    if (respond_on_invite(p, l, c, 200, true) < 0)
        return -1;
    keep_received_invite(p, l, c);
    return 0;
}

int phone_unanswer(phone *p, line *l, int status)
{
    call *c = l ? l->call : nullptr;
    if (!p || !c)
        return -1;
    return respond_on_invite(p, l, c, status, false);
}

/* ================================================================ acknowledging and ending */

int phone_ack(phone *p, call *c)
{
    KLOG("CHECKPOINT");
    line *l = c ? call_line(c) : nullptr;
    ksip_message *ack = nullptr;
    if (!p || !l || build_ack_msg(&ack, p, c) < 0) {
        KLOG("build ack message error!");
        return -1;
    }
    const char *host = nullptr;
    int port = 0;
    if (sipmsg_get_destination(ack, &host, &port) < 0 || !host) {
        KLOG("no destination for the ACK");
        ksip_message_free(ack);
        return 0;
    }
    std::string dest = host;                 /* host may point into a shared buffer */
    rerecv_msg *rm = rerecv_msg_create(l);
    if (!rm) {
        ksip_message_free(ack);
        return -1;
    }
    if (rerecv_msg_fill(rm, ack, dest.c_str(), port, p->hdr.parent, RERECV_LIFE_S) < 0 ||
        klist_push(&p->rerecv_list, rm) < 0) {
        rerecv_msg_destroy(rm);
        return -1;
    }
    rerecv_send(rm);
    return 0;
}

int phone_cancel(phone *p, call *c)
{
    KLOG("CHECKPOINT");
    ksip_message *sip = nullptr;
    if (!p || !c || build_cancel_msg(&sip, p, c) < 0) {
        KLOG("build cancel message error!");
        return -1;
    }
    if (!phone_send_request(p, KSIP_NICT, sip))
        return -1;
    line *l = call_line(c);
    phone_close_media(p, c);
    if (l && l->call == c)
        l->call = nullptr;
    call_destroy(c);
    return 0;
}

int phone_bye(phone *p, call *c)
{
    ksip_message *sip = nullptr;
    if (!p || !c || build_bye_msg(&sip, p, c) < 0) {
        KLOG("build bye msg error!");
        return -1;
    }
    call_add_cached_auth(c, sip);
    ksip_transaction *tr = phone_send_request(p, KSIP_NICT, sip);
    if (!tr)
        return -1;
    phone_close_media(p, c);
    if (c->alias)
        c->alias->last_bye_trans = tr;
    line *l = call_line(c);
    if (l && l->call == c)
        l->call = nullptr;
    call_destroy(c);
    return 0;
}

/* ================================================================ referring */

/* The value may come escaped (the form a Replaces header has on the wire) or plain; it is
 * stored plain, since the URI writer escapes header values, so it goes out escaped once. */
int phone_refer(phone *p, call *c, char *target, const char *replaces, const char *host)
{
    if (!p || !c || !target)
        return -1;
    ksip_to *to = nullptr;
    if (ksip_to_init(&to) < 0)
        return -1;
    if (ksip_to_parse(to, target) < 0 || !to->url || (to->url->scheme && strchr(to->url->scheme, '@'))) {
        ksip_to_free(to);
        to = nullptr;
        if (target[0] == '#' && target[1] && (gi_mul_svr || gi_mul_num))
            memmove(target, target + 2, strlen(target + 2) + 1);
        to = parse_target(target);
        if (!to)
            return -1;
    }
    if (!to->url->username || !*to->url->username) {
        to = target_with_host(to, c->alias ? c->alias->s_proxy : nullptr);
        if (!to)
            return -1;
        char *url = nullptr;
        ksip_uri_to_str(to->url, &url);
        KLOG("url=%s", url ? url : "");
        free(url);
    }
    if (replaces) {
        char *plain = strdup(replaces);
        if (plain)
            __ksip_uri_unescape(plain);
        if (!plain || ksip_uri_param_add(to->url->headers, strdup("Replaces"), plain) < 0) {
            KLOG("cannot add Replaces to the Refer-To");
            ksip_to_free(to);
            return -1;
        }
    }
    ksip_message *sip = nullptr;
    int rc = build_refer_msg(&sip, p, c, to, replaces, host);
    ksip_to_free(to);
    if (rc < 0) {
        KLOG("build refer message error!");
        return -1;
    }
    call_add_cached_auth(c, sip);
    return phone_send_request(p, KSIP_NICT, sip) ? 0 : -1;
}

std::string phone_replaces_value(const ksip_dialog *d)
{
    return std::string(d->call_id ? d->call_id : "") +
           ";to-tag=" + (d->remote_tag ? d->remote_tag : "") +
           ";from-tag=" + (d->local_tag ? d->local_tag : "");
}

/* ================================================================ credentials */

/* Each request answers the kept challenge afresh: a copied credential would repeat its nonce
 * count, and a server that checks counts takes the repeat for a replay. */
void call_add_cached_auth(call *c, ksip_message *request)
{
    if (!gi_auth_mode || !c || !request)
        return;
    if (c->proxy_challenge)
        add_proxy_auth(request, c->alias, c, c->contact, c->proxy_challenge);
    else if (c->www_challenge)
        add_www_auth(request, c->alias, c, c->contact, c->www_challenge);
}
