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
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"

#include <cstdlib>
#include <cstring>

template <class R> static int stored_init(R *rm, void *parent, const char *name,
                                          obj_destroy_fn destroy);
template <class R> static int stored_fill(R *rm, ksip_message *msg, const char *host, int port,
                                          void *app, int life_s);
static void stored_release(ksip_message **msg, char **host);
static int  stored_send(void *entry, ksip_message *msg, const char *host, int port);

/* ================================================================ lifetime */

template <class R>
static int stored_init(R *rm, void *parent, const char *name, obj_destroy_fn destroy)
{
    if (!rm)
        return -1;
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
    rm->msg = msg;
    rm->port = port;
    rm->app = app;
    ptime_now(&rm->deadline);
    rm->deadline.tv_sec += life_s;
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
    if (resend_msg_expired(&rm->deadline)) {
        KLOG("timeout!");
        return 0;
    }
    stored_send(rm, rm->msg, rm->host, rm->port);
    return 1;
}

int rerecv_send(rerecv_msg *rm)
{
    if (rm)
        stored_send(rm, rm->msg, rm->host, rm->port);
    return 0;
}
