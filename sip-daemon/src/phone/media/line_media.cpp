/*
 * line_media - a line's connection to the media gateway.
 * The watch connection to the gateway only tells the line that the gateway went away: it is
 * opened 1000 ms after start-up and again 1000 ms after every loss, for as long as it takes.
 * Every line binds its end of a Unix connection to the same path, so the path is removed just
 * before each bind; a gateway that wants to tell the lines apart must look at its own end.
 */
#include "phone/media/line_media.h"

#include "base/devpath.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/line.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int line_mg_give_up(line *l, klist *socks);
static int mg_socket(const char *addr, int type, bool quiet);
static void forget_session(call *c);
static void line_forget_mg_sessions(line *l);

static phone *line_phone(line *l)
{
    return static_cast<phone *>(obj_find_parent(l, "phone"));
}

int line_connect_mg(line *l, ktimer *timer)
{
    ktimer_set(timer, LINE_MG_RETRY_MS, line_connect_mg_timer, l);
    return 0;
}

/* The watch connection stays registered only while the line has a client and a description
 * of the gateway: a gateway that accepts but cannot answer is tried again, as one that is
 * not there. */
int line_connect_mg_timer(void *obj)
{
    auto *l = static_cast<line *>(obj);
    phone *p = line_phone(l);
    klist *socks = p ? p->links.socks : nullptr;
    /* A gateway that stays away is said once, when the tries start failing, and once more
     * when one succeeds, not on every try. */
    bool quiet = l->mg_failed_tries > 0;
    int fd = mg_socket(l->mg_addr, SOCK_STREAM, quiet);
    if (fd < 0) {
        if (!quiet)
            KLOG("mg connect error!");
        l->mg_failed_tries++;
        l->mg_fd = -1;
        return 1;
    }
    if (quiet)
        KLOG("mg connected after %d failed tries", l->mg_failed_tries);
    l->mg_failed_tries = 0;
    l->mg_fd = fd;
    if (socks)
        ksock_register(socks, fd, mg_trans_send, mg_trans_recv, mg_trans_error, l);
    if (l->mgcli) {
        if (l->mgcli->ops && l->mgcli->ops->release)
            l->mgcli->ops->release(l->mgcli);
        l->mgcli = nullptr;
        l->mg_info = nullptr;             /* the client's own, gone with it */
        line_forget_mg_sessions(l);
    }
    l->mgcli = create_mgcli(l->mg_addr);
    if (!l->mgcli) {
        KLOG("mg client create error!");
        return line_mg_give_up(l, socks);
    }
    l->mg_info = l->mgcli->ops->getinfo ? l->mgcli->ops->getinfo(l->mgcli) : nullptr;
    if (!l->mg_info) {
        KLOG("get mg info error!");
        return line_mg_give_up(l, socks);
    }
    if (line_media_init(l) < 0) {
        KLOG("init error!");
        return line_mg_give_up(l, socks);
    }
    KLOG("line %d: gateway %s ready", l->id, l->mg_addr);
    return 0;
}

/* The released client closed its sessions at the gateway, and the new one hands their ids out
 * again: a call that survived keeps none, so that its end closes nothing of a newer call's. */
static void forget_session(call *c)
{
    if (c && c->session >= 0)
        c->session = CALL_MG_SESSION_LOST;
}

static void line_forget_mg_sessions(line *l)
{
    forget_session(l->call);
    for (auto *c = static_cast<call *>(klist_first(&l->pending_calls)); c;
         c = static_cast<call *>(klist_next(&l->pending_calls, c)))
        forget_session(c);
    for (auto *s = static_cast<ct_session *>(klist_first(&l->ct_sessions)); s;
         s = static_cast<ct_session *>(klist_next(&l->ct_sessions, s))) {
        forget_session(s->first_call);
        forget_session(s->second_call);
    }
}

/* Called from the timer, never from a socket callback, so the socket may leave the registry
 * at once.  The client, if any, stays: the next try releases it first. */
static int line_mg_give_up(line *l, klist *socks)
{
    if (socks)
        ksock_unregister(socks, l->mg_fd);
    close(l->mg_fd);
    l->mg_fd = -1;
    return 1;
}

/* The watch connection reads the gateway's address in the client's own forms ("unix:" or
 * "tcp:" prefixes, TCP port 6221 by default), so the line watches the gateway its client
 * talks to. */
static int mg_socket(const char *addr, int type, bool quiet)
{
    if (!addr)
        return -1;
    mgcli_addr where;
    if (mgcli_parse_addr(addr, &where) < 0) {
        if (!quiet)
            KLOG("bad gateway address %s", addr);
        return -1;
    }
    if (where.family == AF_INET) {
        int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (!quiet)
                KLOG("socket create error:%s", strerror(errno));
            return -1;
        }
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&where.in), sizeof where.in) < 0) {
            if (!quiet)
                KLOG("connect error:%s", strerror(errno));
            close(fd);
            return -1;
        }
        return fd;
    }
    struct sockaddr_un own{};
    own.sun_family = AF_UNIX;
    if (devpath_get(LINE_MG_CLI_PATH, own.sun_path, sizeof own.sun_path) < 0) {
        if (!quiet)
            KLOG("connect error:%s", strerror(ENAMETOOLONG));
        return -1;
    }
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!quiet)
            KLOG("socket create error:%s", strerror(errno));
        return -1;
    }
    unlink(own.sun_path);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&own), sizeof own) < 0) {
        if (!quiet)
            KLOG("socket bind error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&where.un), sizeof where.un) < 0) {
        if (!quiet)
            KLOG("connect error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int create_mg_socket(const char *addr, int type)
{
    return mg_socket(addr, type, false);
}
