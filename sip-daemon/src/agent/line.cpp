/*
 * line - a line's lifetime, the searches used on lists of lines and calls, the line timers and
 * the queueing of its texts to the handset.  Its connection to the media gateway is in
 * phone/media/line_media.cpp.
 */
#include "agent/line.h"

#include "base/devpath.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/state.h"
#include "agent/mg_client.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"
#include "runtime/ktimer.h"
#include "runtime/netaddr.h"
#include "runtime/switches.h"
#include "sipparser/ksip_rfc3264.h"
#include "sipstack/ksip_dialog.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool line_mode2_start = false;

static int line_raise(void *l, int event);
static int line_forget_own_call(void *session, void *line);
static phone *line_phone(line *l);

int line_init(line *l, void *group)
{
    memset(l, 0, sizeof *l);
    obj_header_init(&l->hdr, "line", group, line_destroy);
    l->state = line_mode2_start && gi_omode == 2 ? LS_START_IN_PROGRESS : LS_IDLE_ERROR;
    l->ui_fd = -1;                    /* 0 would be standard input, the console's descriptor */
    l->mg_fd = -1;
    l->ring_type = 1;
    if (ksip_rfc3264_init(&l->codec) < 0) {
        KLOG("rfc3264 init error!");
        return -1;
    }
    klist_init(&l->pending_calls, KLIST_UNSORTED, call_destroy, call_cmp);
    klist_init(&l->ct_sessions, KLIST_UNSORTED, ct_session_destroy, nullptr);
    return 0;
}

line *line_create(void *group)
{
    line *l = obj_create(line_init, group);
    if (!l) {
        KLOG_SYS("line create, malloc fail!");
        KLOG("%s %s(): %d", __FILE__, __func__, __LINE__);
        exit(-1);
    }
    return l;
}

/* The current call and the sessions' calls are the line's too: they go with it.  A session may
 * name a call that is also the current or a pending one; that call is destroyed once, as the
 * line's. */
int line_destroy(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l)
        return -1;
    klist_do(&l->ct_sessions, l, line_forget_own_call);
    klist_destroy(&l->ct_sessions);
    klist_destroy(&l->pending_calls);
    call_destroy(l->call);
    l->call = nullptr;
    if (l->mgcli && l->mgcli->ops->release)
        l->mgcli->ops->release(l->mgcli);
    l->mgcli = nullptr;
    l->mg_info = nullptr;                 /* the client's own, released with it */
    if (l->mg_fd >= 0)
        close(l->mg_fd);
    if (l->ui_fd >= 0 && l->ui_addr)      /* console mode reads standard input: keep it */
        close(l->ui_fd);
    ksip_rfc3264_free(l->codec);
    char **texts[] = { &l->input, &l->dial_number, &l->transfer_target, &l->mg_addr,
                       &l->ui_addr, &l->ui_cli_addr, &l->rpid };
    for (char **t : texts) {
        free(*t);
        *t = nullptr;
    }
    return obj_release(l);
}

static int line_forget_own_call(void *session, void *obj)
{
    auto *s = static_cast<ct_session *>(session);
    auto *l = static_cast<line *>(obj);
    call **held[] = { &s->first_call, &s->second_call };
    for (call **c : held)
        if (*c && (*c == l->call || klist_search_ex(&l->pending_calls, *c, call_simple_cmp)))
            *c = nullptr;
    return 0;
}

int line_change_state(void *obj, void *event)
{
    auto *l = static_cast<line *>(obj);
    state_proc_event(line_state_handle, *static_cast<int *>(event), &l->state, l);
    return 0;
}

/* ---------------------------------------------------------------- searches */

int line_search_idle(void *obj, void *)
{
    int s = static_cast<line *>(obj)->state;
    return s == LS_IDLE || s == LS_IDLE_IN_HELD || (s == LS_DIAL && gi_user_type == 2) ? 0 : 1;
}

int line_search_default_and_idle(void *obj, void *id)
{
    auto *l = static_cast<line *>(obj);
    return l->id == *static_cast<int *>(id) && (l->state == LS_IDLE || l->state == LS_IDLE_IN_HELD)
               ? 0
               : 1;
}

int match_idle_line_by_id(void *obj, void *id)
{
    return line_search_default_and_idle(obj, id);
}

int line_search_error_idle(void *obj, void *)
{
    int s = static_cast<line *>(obj)->state;
    return s == LS_IDLE || s == LS_IDLE_ERROR ? 0 : 1;
}

int line_search_dialog_uac(void *obj, void *response)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call || !l->call->dialog)
        return 1;
    return ksip_dialog_match_as_uac(l->call->dialog, static_cast<ksip_message *>(response)) == 0
               ? 0
               : 1;
}

int line_search_trans_cmp(void *obj, void *tr)
{
    auto *l = static_cast<line *>(obj);
    return l->call && l->call->inv_trans == tr ? 0 : 1;
}

/* The whole Call-ID and both tags, as a Replaces header names a dialog. */
int line_search_replaces(void *c, void *text)
{
    return call_replaces_cmp(c, text);
}

int line_search_min_pending(void *obj, void *chosen)
{
    auto *l = static_cast<line *>(obj);
    auto **best = static_cast<line **>(chosen);
    if (!*best || l->pending_calls.count < (*best)->pending_calls.count)
        *best = l;
    return 0;
}

/* ---------------------------------------------------------------- gateway connection */

static phone *line_phone(line *l)
{
    return static_cast<phone *>(obj_find_parent(l, "phone"));
}

/* ---------------------------------------------------------------- timers */

int line_timer_set(line *l, int ms, ktimer_fn callback)
{
    phone *p = line_phone(l);
    if (!p || !p->links.timer)
        return -1;
    return ktimer_set(p->links.timer, ms, callback, l);
}

int line_timer_reset(line *l, ktimer_fn callback)
{
    phone *p = line_phone(l);
    if (p && p->links.timer)
        ktimer_reset(p->links.timer, callback, l);
    return 0;
}

/* Two zero-delay timers armed one after the other fire in the order of arming. */
int line_hook_flash_by_timers(line *l)
{
    if (line_timer_set(l, 0, line_hook_off_timer) < 0)
        return -1;
    return line_timer_set(l, 0, line_hook_on_timer);
}

static int line_raise(void *l, int event)
{
    state_proc_event(line_state_handle, event, &static_cast<line *>(l)->state, l);
    return 0;
}

int line_incoming_call_noresponse_timeout(void *l)
{
    KLOG("incoming call no response!");
    return line_raise(l, LNE_LOCAL_TIMEOUT);
}

int line_incoming_call_noanswer_forward(void *l)
{
    return line_raise(l, LNE_NOANSWER_FORWARD);
}

int lne_indication_tone_timer(void *l)
{
    line_timer_reset(static_cast<line *>(l), line_call_end_timeout_timer);
    return line_raise(l, LNE_LOCAL_TIMEOUT);
}

int lne_caller_drop_call_timer(void *l)
{
    return line_raise(l, LNE_DROP_TIMEOUT);
}

int line_ct_waiting_timeout(void *l)
{
    return line_raise(l, LNE_CT_WT_TIMEOUT);
}

int line_hook_flash_timer(void *l)
{
    return line_raise(l, LUE_HOOK_FLASH);
}

int line_call_end_timeout_timer(void *l)
{
    return line_raise(l, LNE_LOCAL_TIMEOUT);
}

int line_hook_off_timer(void *l)
{
    KLOG("CHECKPOINT");
    return line_raise(l, LUE_HOOK_OFF);
}

int line_hook_on_timer(void *l)
{
    KLOG("CHECKPOINT");
    return line_raise(l, LUE_HOOK_ON);
}

int line_transfer_ex_timer(void *l)
{
    return line_raise(l, LUE_TRANSFER_EX);
}

/* ---------------------------------------------------------------- texts to the handset */

char *gs_dial_digits = nullptr;

/* The registry keeps a copy of the text and of the address; a line without UI socket (or
 * without a phone above it, in tests) queues nothing. */
int ui_queue(line *l, const char *data, int len)
{
    auto *p = static_cast<phone *>(obj_find_parent(l, "phone"));
    if (!p || !p->links.socks || l->ui_fd < 0)
        return -1;
    struct sockaddr_in udp_peer{};
    if (l->ui_addr && parse_sockaddr_in(l->ui_addr, &udp_peer) == 0)   /* connected */
        return ksock_sendto(p->links.socks, l->ui_fd, data, len, nullptr, 0);
    struct sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    socklen_t peer_len = sizeof peer.sun_family;
    if (l->ui_addr && devpath_get(l->ui_addr, peer.sun_path, sizeof peer.sun_path) == 0)
        peer_len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(peer.sun_path) + 1);
    return ksock_sendto(p->links.socks, l->ui_fd, data, len,
                        reinterpret_cast<struct sockaddr *>(&peer), (int)peer_len);
}

int line_ui_cmd(line *l, const char *text)
{
    if (text)
        ui_queue(l, text, (int)strlen(text) + 1);
    return 0;
}

int line_ui_cmdf(line *l, const char *fmt, ...)
{
    char small[UI_CCP_MAX];
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n >= 0 && (size_t)n < sizeof small) {
        line_ui_cmd(l, small);
    } else if (n >= 0) {                       /* a long number or name: on the heap */
        char *text = static_cast<char *>(malloc((size_t)n + 1));
        if (text) {
            vsnprintf(text, (size_t)n + 1, fmt, again);
            line_ui_cmd(l, text);
        }
        free(text);
    }
    va_end(again);
    return 0;
}
