/*
 * resend_msg - the stored answers and requests of the transport.
 * The services (SIP socket, registry, resolver, timer list) are the phone's: an entry finds
 * its phone through its parent chain, since the application record is above this level.
 */
#include "signalling/resend_msg.h"

#include "base/ptime.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "signalling/send_msg.h"
#include "signalling/sip_log.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"

#include <cstdlib>
#include <cstring>

// Keeps sent answers, sent ACKs and answered INVITEs, writes them out again on demand, and tells
// which kept entry a received message belongs to. A record is created, filled, listed by its owner
// and ended by destroy; the stored_ templates serve both record types, of which resend_msg alone
// has a timer. Sending climbs the parent chain to the phone and queues the text through msg_send.
// The _cmp functions are list callbacks that return 0 for a match and share the tag and CSeq
// helpers.
template <class R> static int stored_init(R *rm, void *parent, const char *name,
                                          obj_destroy_fn destroy);
template <class R> static int stored_fill(R *rm, ksip_message *msg, const char *host, int port,
                                          void *app, int life_s);
static void stored_release(ksip_message **msg, char **host);
static int  stored_send(void *entry, ksip_message *msg, const char *host, int port);
static const char *stored_tag(const ksip_from *f);
static const char *stored_cseq_number(const ksip_message *sip);
static bool stored_same(const char *a, const char *b);
static bool stored_dialog_match(const ksip_message *stored, const ksip_message *key);

/* ================================================================ lifetime */

template <class R>
static int stored_init(R *rm, void *parent, const char *name, obj_destroy_fn destroy)
{
    if (!rm)
        return -1;
    // The wipe must come before the header init, or it would erase the name, parent and destroy
    // operation. It leaves msg and host null, so destroying an unfilled record frees neither.
    memset(rm, 0, sizeof *rm);
    obj_header_init(&rm->hdr, name, parent, destroy);
    return 0;
}

int resend_msg_init(resend_msg *rm, void *parent)
{
    return stored_init(rm, parent, "resend_msg", resend_msg_destroy);
}

int rerecv_msg_init(rerecv_msg *rm, void *parent)
{
    return stored_init(rm, parent, "rerecv_msg", rerecv_msg_destroy);
}

resend_msg *resend_msg_create(void *parent)
{
    return obj_create(resend_msg_init, parent);
}

rerecv_msg *rerecv_msg_create(void *parent)
{
    return obj_create(rerecv_msg_init, parent);
}

static void stored_release(ksip_message **msg, char **host)
{
    ksip_message_free(*msg);
    free(*host);
    *msg = nullptr;
    *host = nullptr;
}

/* The timer goes first: an armed timer whose entry is gone would call back into freed memory. */
int resend_msg_destroy(void *obj)
{
    auto *rm = static_cast<resend_msg *>(obj);
    if (!rm)
        return -1;
    // The timer list is reached through the phone, so the parent link must still be valid here.
    // Callback and record together name the timer, the same pair that ktimer_set was given.
    auto *p = static_cast<phone *>(obj_find_parent(rm->hdr.parent, "phone"));
    if (p && p->links.timer)
        ktimer_reset(p->links.timer, transport_resend, rm);
    stored_release(&rm->msg, &rm->host);
    return obj_release(rm);
}

int rerecv_msg_destroy(void *obj)
{
    auto *rm = static_cast<rerecv_msg *>(obj);
    if (!rm)
        return -1;
    stored_release(&rm->msg, &rm->host);
    return obj_release(rm);
}

template <class R>
static int stored_fill(R *rm, ksip_message *msg, const char *host, int port, void *app,
                       int life_s)
{
    // Ownership of msg moves before anything can fail: after -1 the caller destroys the record and
    // must not free msg as well.
    rm->msg = msg;
    rm->port = port;
    rm->app = app;
    ptime_now(&rm->deadline);
    rm->deadline.tv_sec += life_s;
    // A null host is accepted, but stored_send refuses such an entry, so it serves for comparing
    // alone.
    if (!host)
        return 0;
    rm->host = strdup(host);
    return rm->host ? 0 : -1;
}

int resend_msg_fill(resend_msg *rm, ksip_message *msg, const char *host, int port, void *app,
                    int life_s)
{
    return stored_fill(rm, msg, host, port, app, life_s);
}

int rerecv_msg_fill(rerecv_msg *rm, ksip_message *msg, const char *host, int port, void *app,
                    int life_s)
{
    return stored_fill(rm, msg, host, port, app, life_s);
}

int resend_msg_expired(const struct timeval *deadline)
{
    struct timeval now;
    ptime_now(&now);
    // Strictly later: filled at 100.0 s with a life of 10, an entry is still alive at exactly
    // 110.0 s.
    return timercmp(&now, deadline, >) ? 1 : 0;
}

/* ================================================================ sending again */

static int stored_send(void *entry, ksip_message *msg, const char *host, int port)
{
    auto *p = static_cast<phone *>(obj_find_parent(entry, "phone"));
    if (!p || !msg || !host) {
        KLOG("stored message without phone or destination: not sent");
        return -1;
    }
    char *text = nullptr;
    if (ksip_message_to_str_route(msg, &text, gi_disable_route_field) < 0 || !text) {
        KLOG("message to str error!");
        return -1;
    }
    KLOG("Sending Message to %s:%d:\n%s\n", host, port, sip_log_text(text).c_str());
    msg_send(p, text, (int)strlen(text), host, port);
    free(text);
    return 0;
}

int transport_resend(void *obj)
{
    auto *rm = static_cast<resend_msg *>(obj);
    // Tested before sending, so a late tick sends nothing. A 2xx, at 500 ms for 10 s, is repeated
    // about twenty times.
    if (resend_msg_expired(&rm->deadline)) {
        KLOG("timeout!");
        return 0;
    }
    // The result is ignored: a failed sending still returns 1, so the next tick tries again.
    stored_send(rm, rm->msg, rm->host, rm->port);
    return 1;
}

int rerecv_send(rerecv_msg *rm)
{
    if (rm)
        stored_send(rm, rm->msg, rm->host, rm->port);
    return 0;
}

/* ================================================================ the compares of the two lists */

static const char *stored_tag(const ksip_from *f)
{
    ksip_uri_param *tag = nullptr;
    if (!f || ksip_uri_param_get_byname(f->gen_params, "tag", &tag) < 0 || !tag)
        return nullptr;
    return tag->value;
}

static const char *stored_cseq_number(const ksip_message *sip)
{
    return sip->cseq ? sip->cseq->number : nullptr;
}

/* A missing value never matches. */
static bool stored_same(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

static bool stored_dialog_match(const ksip_message *stored, const ksip_message *key)
{
    // CSeq is compared by number and not by method, since an ACK repeats the number of its INVITE:
    // a 200 with "7 INVITE" matches an ACK with "7 ACK". To is compared with To and From with
    // From, because both headers keep their sides in a response.
    return stored_same(stored_tag(stored->to), stored_tag(key->to)) &&
           stored_same(stored_tag(stored->from), stored_tag(key->from)) &&
           stored_same(stored_cseq_number(stored), stored_cseq_number(key));
}

int resend_msg_ack_cmp(void *entry, void *key)
{
    auto *rm = static_cast<resend_msg *>(entry);
    auto *ack = static_cast<ksip_message *>(key);
    if (!rm->msg)
        return 1;
    const char *tags[] = { stored_tag(rm->msg->to), stored_tag(ack->to),
                           stored_tag(rm->msg->from), stored_tag(ack->from) };
    KLOG("to tags %s %s, from tags %s %s", tags[0] ? tags[0] : "", tags[1] ? tags[1] : "",
         tags[2] ? tags[2] : "", tags[3] ? tags[3] : "");
    if (!stored_dialog_match(rm->msg, ack))
        return 1;
    KLOG("tag & cseq matched!");
    return 0;
}

int resend_msg_cancel_cmp(void *entry, void *key)
{
    auto *rm = static_cast<resend_msg *>(entry);
    auto *cancel = static_cast<ksip_message *>(key);
    if (!rm->msg)
        return 1;
    // The To tag is left out: the kept answer carries the tag added on this side, while a CANCEL
    // repeats the To of the first INVITE, which has none.
    bool match = stored_same(stored_tag(rm->msg->from), stored_tag(cancel->from)) &&
                 stored_same(stored_cseq_number(rm->msg), stored_cseq_number(cancel));
    return match ? 0 : 1;
}

int resend_msg_timeout_cmp(void *entry, void *key)
{
    auto *rm = static_cast<resend_msg *>(entry);
    if (!resend_msg_expired(&rm->deadline))
        return 1;
    KLOG("transport resend timeout!");
    // The compare has this side effect because the key is the timer list itself; the timer stops
    // while the record is still valid.
    ktimer_reset(static_cast<ktimer *>(key), transport_resend, rm);
    return 0;
}

int rerecv_msg_inv_resp_cmp(void *entry, void *key)
{
    auto *rr = static_cast<rerecv_msg *>(entry);
    // The list mixes ACKs with INVITE copies, so the method is checked first. A repeated 2xx has
    // the tags and CSeq number of the ACK that was sent for it.
    if (!rr->msg || !rr->msg->sip_method || strncmp(rr->msg->sip_method, "ACK", 3) != 0)
        return 1;
    return stored_dialog_match(rr->msg, static_cast<ksip_message *>(key)) ? 0 : 1;
}

/* The same INVITE: the two texts as written are identical.  Two different Call-ID numbers
 * (neither holds an '@') are written differently, so such a pair is told apart without
 * writing both messages out: every new INVITE is checked against every kept copy. */
int rerecv_msg_inv_cmp(void *entry, void *key)
{
    auto *rr = static_cast<rerecv_msg *>(entry);
    if (!rr->msg || !rr->msg->sip_method || strncmp(rr->msg->sip_method, "INVITE", 6) != 0)
        return 1;
    auto *invite = static_cast<ksip_message *>(key);
    if (rr->msg->call_id && invite->call_id && rr->msg->call_id->number &&
        invite->call_id->number && strcmp(rr->msg->call_id->number, invite->call_id->number) != 0)
        return 1;
    // Both start null and stored_same never matches a null, so a side left without text counts as
    // different.
    char *mine = nullptr, *theirs = nullptr;
    ksip_message_to_str(rr->msg, &mine);
    ksip_message_to_str(static_cast<ksip_message *>(key), &theirs);
    bool same = stored_same(mine, theirs);
    free(mine);
    free(theirs);
    return same ? 0 : 1;
}

int rerecv_msg_timeout_cmp(void *entry, void *)
{
    // No timer to stop here, unlike resend_msg_timeout_cmp: a rerecv_msg is not armed with one.
    if (!resend_msg_expired(&static_cast<rerecv_msg *>(entry)->deadline))
        return 1;
    KLOG("find rerecv timeout item!");
    return 0;
}
