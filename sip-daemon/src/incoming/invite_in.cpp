/*
 * invite_in - a new incoming call, step by step in the order the caller sees it: statuses that
 * need no call, the line, forwarding, replacement, busy and call waiting, then the call with
 * its caller data, media, answer SDP and the 100 and 180 (183 under early media), and last
 * what becomes of it: replacing a call, waiting, or ringing on a free line.
 * Once the call exists every failure goes through invite_abandon, which closes a media session
 * that was opened and destroys the call, so a refused INVITE leaves nothing behind.
 *
 * Sections: the choice of line and account; the call and its media; the provisional
 * responses; the outcome; forwarding.
 */
#include "incoming/invite_in.h"

#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>

#include "base/ptime.h"
#include "agent/call.h"
#include "phone/calls/phone_call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/machine/line_steps.h"
#include "phone/media/call_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/phone_media.h"
#include "agent/phone.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "incoming/caller_data.h"
#include "signalling/in_reply.h"
#include "incoming/sip_callbacks.h"
#include "signalling/msg_lookup.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

/* What invite_process has found out so far. */
struct invite_ctx {
    phone            *p;
    ksip_transaction *tr;
    ksip_message     *inv;
    const char       *user;        /* the called number: the Request-URI's user part */
    group            *g;
    line             *l;
    alias            *a;           /* the account of the called number, or NULL */
    call             *replaced;    /* the call a Replaces header names, or NULL */
    bool              waiting;     /* every line busy: the call waits on l */
    call             *c;
    int               sdp_rc;      /* get_sdp's verdict on the offer */
    bool              media;       /* a gateway session was asked for */
};

static int   invite_choose_group(invite_ctx *x);
static int   invite_choose_line(invite_ctx *x);
static int   invite_forward(invite_ctx *x, bool *done);
static int   invite_replaces(invite_ctx *x);
static int   invite_when_busy(invite_ctx *x);
static int   invite_make_call(invite_ctx *x);
static bool  is_own_address(const char *contact_addr, const char *addr);
static int   invite_open_media(invite_ctx *x);
static int   invite_local_sdp(invite_ctx *x);
static int   invite_abandon(invite_ctx *x, int status);
static int   invite_contact(invite_ctx *x, ksip_message *reply);
static int   invite_provisional(invite_ctx *x);
static int   invite_replace(invite_ctx *x);
static void  end_replaced(phone *p, call *old);
static int   invite_wait(invite_ctx *x);
static void  invite_alert_info(invite_ctx *x);
static int   invite_ring(invite_ctx *x);
static line *line_by_id(group *g, unsigned long id);

int invite_process(ksip_transaction *tr, ksip_message *invite)
{
    invite_ctx x{};
    x.p = callback_phone(tr);
    x.tr = tr;
    x.inv = invite;
    ksip_uri_param *tag = nullptr;
    if (invite->to && ksip_uri_param_get_byname(invite->to->gen_params, "tag", &tag) >= 0 && tag) {
        KLOG("bad invite message!");
        return 400;
    }
    ksip_uri *uri = ksip_message_get_uri(invite);
    if (!uri || !uri->username || !*uri->username) {
        KLOG("user name not found!");
        return 400;
    }
    x.user = uri->username;
    if (!x.p)
        return -1;
    int status = invite_choose_group(&x);
    if (status == 0)
        status = invite_choose_line(&x);
    if (status != 0)
        return status;
    bool done = false;
    status = invite_forward(&x, &done);
    if (done)
        return status;
    if ((status = invite_replaces(&x)) != 0 || (status = invite_when_busy(&x)) != 0)
        return status;
    if ((status = invite_make_call(&x)) != 0 || (status = invite_open_media(&x)) != 0 ||
        (status = invite_local_sdp(&x)) != 0 || (status = invite_provisional(&x)) != 0)
        return status;
    if (x.replaced)
        return invite_replace(&x);
    if (x.waiting)
        return invite_wait(&x);
    return invite_ring(&x);
}

line *get_idle_line(klist *lines)
{
    for (auto *l = static_cast<line *>(klist_first(lines)); l;
         l = static_cast<line *>(klist_next(lines, l)))
        if (l->state == LS_IDLE)
            return l;
    return nullptr;
}

/* ================================================================ line and account */

static int invite_choose_group(invite_ctx *x)
{
    void *number = const_cast<char *>(x->user);
    x->g = static_cast<group *>(klist_search_ex(&x->p->group_list, number, group_search_by_alias));
    if (!x->g && gi_p2p)
        x->g = static_cast<group *>(klist_first(&x->p->group_list));
    if (!x->g) {
        KLOG("no group match the user name!");
        return 404;
    }
    return 0;
}

static line *line_by_id(group *g, unsigned long id)
{
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        if (l->id >= 0 && (unsigned long)l->id == id)
            return l;
    return nullptr;
}

/* A "port" parameter of the Request-URI names the line (its number in decimal, 0x hex or 0
 * octal); without one the default line, else any idle one.  "port" without a value picks none,
 * which leads to the busy handling below. */
static int invite_choose_line(invite_ctx *x)
{
    ksip_uri_param *port = nullptr;
    ksip_uri *uri = ksip_message_get_uri(x->inv);
    ksip_uri_param_get_byname(uri->params, "port", &port);
    if (port) {
        if (port->value && *port->value) {
            x->l = line_by_id(x->g, strtoul(port->value, nullptr, 0));
            if (!x->l)
                return 403;
            if (x->l->state != LS_IDLE && x->l->state != LS_IDLE_IN_HELD)
                return 486;
        }
    } else {
        if (gi_default_line)
            x->l = static_cast<line *>(klist_search_ex(&x->g->lines, &gi_default_line,
                                                       line_search_default_and_idle));
        if (!x->l)
            x->l = static_cast<line *>(klist_search_ex(&x->g->lines, nullptr, line_search_idle));
    }
    void *number = const_cast<char *>(x->user);
    x->a = static_cast<alias *>(klist_search_ex(&x->g->aliases, number, alias_search_by_dial_digits));
    if (x->a && x->l)
        x->l->alias = x->a;
    return 0;
}

/* Forward type 1 always, 2 and 4 when no line was free; 3 (no answer) is the line's timer. */
static int invite_forward(invite_ctx *x, bool *done)
{
    void *number = const_cast<char *>(x->user);
    auto *fa = static_cast<alias *>(klist_search_ex(&x->g->aliases, number, alias_forward_cmp));
    if (!fa)
        return 0;
    if (fa->i_forward_type == 1) {
        KLOG("unconditional forward!");
    } else if ((fa->i_forward_type == 2 || fa->i_forward_type == 4) && !x->l) {
        KLOG(" busy forward!");
    } else {
        return 0;
    }
    *done = true;
    return forward_process(x->tr, fa, x->inv);
}

/* A Replaces names the call to take over by its whole Call-ID and both tags.  One that names
 * no call of the group is refused with 481: ringing as an ordinary call would hand the caller
 * a call it did not ask for. */
static int invite_replaces(invite_ctx *x)
{
    ksip_header *h = nullptr;
    if (ksip_message_header_get_byname(x->inv, "replaces", 0, &h) < 0 || !h)
        return 0;
    KLOG("%s: %s", h->hname, h->hvalue ? h->hvalue : "");
    x->replaced = h->hvalue ? group_search_call_by_replaces(x->g, h->hvalue) : nullptr;
    if (!x->replaced) {
        KLOG("no call to replace!");
        return 481;
    }
    KLOG("call exist!");
    x->l = static_cast<line *>(obj_find_parent(x->replaced, "line"));
    return x->l ? 0 : 481;
}

static int invite_when_busy(invite_ctx *x)
{
    if (x->replaced || x->l)
        return 0;
    if (gi_p2p)
        x->l = static_cast<line *>(klist_search_ex(&x->g->lines, nullptr, line_search_error_idle));
    if (x->l)
        return 0;
    KLOG("all lines are busy!");
    if (gi_omode == 5) {
        KLOG("operation mode 5 do not support call wait!");
        return INVITE_RING_THEN_BUSY;
    }
    if ((x->a && !x->a->i_call_waiting) || (!x->a && !gi_is_waiting)) {
        KLOG("no call waiting send busy!");
        return 486;
    }
    klist_do(&x->g->lines, &x->l, line_search_min_pending);
    if (!x->l) {                         /* a group without lines has nowhere to wait */
        KLOG("no line found!");
        return 486;
    }
    x->waiting = true;
    return 0;
}

/* ================================================================ the call and its media */

static int invite_make_call(invite_ctx *x)
{
    KLOG("line %d takes the call", x->l->id);
    call *c = x->c = call_create(x->l);
    if (!c) {
        KLOG("call create error!");
        return -1;
    }
    get_vos_key(x->inv, c);
    get_remote_party_id(x->inv, c);
    get_p_asserted_identity(x->inv, c);
    get_remote_party_outband_dtmf_type(x->inv, c);
    if (x->a) {
        c->alias = x->a;
        c->contact = get_contact_by_dial_digits(x->a, x->user);
    } else if (gi_p2p) {
        c->alias = static_cast<alias *>(klist_first(&x->g->aliases));
        c->contact = c->alias ? static_cast<contact *>(klist_first(&c->alias->contacts)) : nullptr;
        if (c->alias)
            x->l->alias = c->alias;
    }
    if (c->contact)
        c->contact->i_call++;
    if (gi_gateway && c->contact && c->contact->s_dial_digits &&
        strcmp(x->user, c->contact->s_dial_digits) != 0) {
        free(c->forward_info);
        c->forward_info = strdup(x->user);
    }
    return 0;
}

/* The offer's address is the device's own when the contact address is that address, alone or
 * followed by its port.  A bare prefix would not do: 10.0.0.1 is not 10.0.0.12. */
static bool is_own_address(const char *contact_addr, const char *addr)
{
    size_t n = strlen(addr);
    return contact_addr && n > 0 && strncmp(contact_addr, addr, n) == 0 &&
           (contact_addr[n] == '\0' || contact_addr[n] == ':');
}

/* The offer belongs to the call from here on, so a failure releases it with the call.  An
 * offer that points at the device itself opens the channel towards 0.0.0.0 rather than at
 * the server; the server address is the placeholder every other call opens with. */
static int invite_open_media(invite_ctx *x)
{
    sdp_message *offer = nullptr;
    x->sdp_rc = get_sdp(x->inv, &offer);
    x->c->remote_sdp = offer;
    const char *addr = offer ? sdp_message_c_addr_get(offer, -1, 0) : nullptr;
    int rc;
    x->media = true;
    if (addr && is_own_address(x->p->contact_addr, addr)) {
        KLOG("Is is local address");
        sockaddr_in server = x->p->server_addr;
        x->p->server_addr.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = call_open_media(x->c);
        x->p->server_addr = server;
    } else {
        if (!addr)
            KLOG("call opening media...");
        rc = call_open_media(x->c);
    }
    if (rc < 0) {
        KLOG("open media error!");
        return invite_abandon(x, 606);
    }
    if (offer) {
        int pt = get_sdp_payload_type(offer, "audio", nullptr);
        if (pt >= 0) {
            x->c->dtmf_pt = pt;
            KLOG("dtmf payload type is %d", pt);
        }
    }
    return 0;
}

static int invite_local_sdp(invite_ctx *x)
{
    call *c = x->c;
    if (x->sdp_rc == 0) {
        KLOG("INVITE have SDP");
        c->i_sdp_flag = 1;
        c->local_sdp = call_create_local_sdp(c, c->remote_sdp);
    } else if (x->sdp_rc == 1) {
        KLOG("INVITE non SDP");
        c->i_sdp_flag = 0;
        c->local_sdp = line_create_sdp_with_call(x->l, c);
        int pt = c->local_sdp ? get_sdp_payload_type(c->local_sdp, "audio", nullptr) : -1;
        if (pt >= 0)
            c->dtmf_pt = pt;
    } else {
        return invite_abandon(x, 400);
    }
    if (!c->local_sdp) {
        KLOG("create local sdp error!");
        return invite_abandon(x, 606);
    }
    return 0;
}

static int invite_abandon(invite_ctx *x, int status)
{
    if (x->media && x->c->session >= 0)        /* gateway session ids start at 0 */
        phone_close_media(x->p, x->c);
    call_destroy(x->c);
    x->c = nullptr;
    return status;
}

/* ================================================================ provisional responses */

static int invite_contact(invite_ctx *x, ksip_message *reply)
{
    void *number = const_cast<char *>(x->user);
    auto *g = static_cast<group *>(obj_find_parent(x->l, "group"));
    auto *a = g ? static_cast<alias *>(klist_search_ex(&g->aliases, number, alias_search_by_dial_digits))
                : nullptr;
    if (a)
        return set_contact_by_alias(reply, a);
    return g ? set_contact(reply, g) : -1;
}

/* 100 with a fresh To tag makes the dialog; the 180 (183 with the answer under early media)
 * carries the same tag, so every later answer and request of the call names one dialog. */
static int invite_provisional(invite_ctx *x)
{
    call *c = x->c;
    ksip_message *trying = in_reply_build(x->p, x->inv, 100);
    if (!trying) {
        KLOG("build invite response error!");
        return invite_abandon(x, -1);
    }
    in_reply_tag(trying, nullptr);
    invite_contact(x, trying);
    if (ksip_dialog_init_as_uas(&c->dialog, x->inv, trying) < 0) {
        KLOG("dialog init error!");
        ksip_message_free(trying);
        return invite_abandon(x, -1);
    }
    ksip_dialog_update_route_set_as_uas(c->dialog, x->inv);
    in_reply_queue(x->tr, trying);

    ksip_message *ring = in_reply_build(x->p, x->inv, gi_early_media ? 183 : 180);
    if (!ring) {
        KLOG("build invite response error!");
        return invite_abandon(x, -1);
    }
    in_reply_tag(ring, c->dialog->local_tag);
    invite_contact(x, ring);
    if (gi_early_media) {
        in_reply_set_sdp(ring, c->local_sdp);          /* Content-Length 0 without text */
        phone_init_media(x->p, c, 1, 0);
    }
    in_reply_queue(x->tr, ring);
    c->inv_trans = x->tr;
    x->l->ring_type = 1;
    return 0;
}

/* ================================================================ the outcome */

/* The replaced call ends with a BYE; when even that cannot be sent it ends here all the same,
 * since the new call takes its place either way. */
static void end_replaced(phone *p, call *old)
{
    if (phone_bye(p, old) == 0)
        return;
    auto *l = static_cast<line *>(obj_find_parent(old, "line"));
    phone_close_media(p, old);
    if (l && l->call == old)
        l->call = nullptr;
    call_destroy(old);
}

/* The current call is replaced by answering the new one at once.  A waiting or held call that
 * is replaced gives its place in the pending list to the new call, which waits there to be
 * taken like any waiting call: left outside every list it would ring nowhere and never be
 * released. */
static int invite_replace(invite_ctx *x)
{
    line *l = x->l;
    call *c = x->c;
    if (l->call == x->replaced) {
        end_replaced(x->p, x->replaced);
        l->call = c;
        if (l->alias && c->contact)
            l->alias->main_contact = c->contact;
        phone_connect(x->p, l);
        c->start_time = ptime_seconds();
        callback_line_event(l, LNE_REFRESH);
        return 0;
    }
    klist_remove_get(&l->pending_calls, x->replaced, call_simple_cmp);
    end_replaced(x->p, x->replaced);
    c->pending = CALL_WAITING;
    klist_push_back(&l->pending_calls, c);
    call_arm_waiting_timeout(c);
    callback_line_event(l, LNE_REFRESH);
    return 0;
}

/* One waiting (or held) call per line at most; with pending calls listed per line, one per
 * number of ours. */
static int invite_wait(invite_ctx *x)
{
    line *l = x->l;
    call *c = x->c;
    contact *ct = c->contact;
    KLOG("number=%s i_call=%d", ct && ct->s_dial_digits ? ct->s_dial_digits : "", ct ? ct->i_call : 0);
    bool busy = gi_pending_lbc
                    ? ct && ct->i_call > 1 && klist_search_ex(&l->pending_calls, ct, call_contact_cmp)
                    : l->pending_calls.count >= gi_max_pending_call - 1;
    if (busy)
        return invite_abandon(x, 486);
    c->pending = CALL_WAITING;
    klist_push_back(&l->pending_calls, c);
    call_arm_waiting_timeout(c);
    if (gi_dispatch && c->alias)
        ui_say(handset()->call_waiting_dispatch, l, c->alias->i_id - 1, call_get_user_name(c));
    else
        callback_line_event(l, LNE_REFRESH);
    return 0;
}

/* Alert-Info "<5>" rings with tone 5; a URI that is no number rings with tone 1. */
static void invite_alert_info(invite_ctx *x)
{
    ksip_call_info *ci = nullptr;
    char *text = nullptr;
    if (ksip_message_get_alert_info(x->inv, 0, &ci) < 0 || !ci || ksip_call_info_to_str(ci, &text) < 0 ||
        !text)
        return;
    std::string value = text;
    ksip_mem_free(text);
    value = value.substr(0, value.find('>'));
    size_t open = value.find('<');
    if (open != std::string::npos)
        value = value.substr(open + 1);
    x->l->ring_type = atoi(value.c_str());
    if (x->l->ring_type == 0)
        x->l->ring_type = 1;
    KLOG("alert info: %s", value.c_str());
}

static int invite_ring(invite_ctx *x)
{
    invite_alert_info(x);
    x->l->call = x->c;
    if (x->l->alias && x->c->contact)
        x->l->alias->main_contact = x->c->contact;
    callback_line_event(x->l, LNE_CALL_IN);
    return 0;
}

/* ================================================================ forwarding */

