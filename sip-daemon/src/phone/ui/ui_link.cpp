/*
 * ui_link - the line's datagram link to the handset UI.
 * Built so far: queueing a text for the UI peer.  Not built yet: the UI socket, its handlers,
 * the texts turned into line events and the CCP messages; line_connect_ui refuses, so no line
 * has a UI socket and queued texts are dropped.
 */
#include "phone/ui/ui_link.h"

#include "base/devpath.h"
#include "phone/line.h"
#include "phone/phone.h"
#include "runtime/klog.h"
#include "runtime/netaddr.h"

#include <cstddef>
#include <cstring>
#include <sys/un.h>

char *gs_dial_digits = nullptr;

int line_connect_ui(line *l, klist *)
{
    KLOG("line_connect_ui: not built yet, line %d has no UI socket", l->id);
    return -1;
}

int create_ui_socket(const char *addr, int, const char *)
{
    KLOG("create_ui_socket: not built yet (%s)", addr ? addr : "");
    return -1;
}

/* Nothing is sent here: the socket's writable callback sends the copy the registry keeps. */
int line_ui_cmd(line *l, const char *text)
{
    auto *p = static_cast<phone *>(obj_find_parent(l, "phone"));
    if (!p || !p->links.socks || l->ui_fd < 0 || !text)
        return 0;
    struct sockaddr_in udp_peer{};
    if (l->ui_addr && parse_sockaddr_in(l->ui_addr, &udp_peer) == 0) {   /* connected */
        ksock_sendto(p->links.socks, l->ui_fd, text, (int)strlen(text) + 1, nullptr, 0);
        return 0;
    }
    struct sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    socklen_t len = sizeof peer.sun_family;
    if (l->ui_addr && devpath_get(l->ui_addr, peer.sun_path, sizeof peer.sun_path) == 0)
        len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(peer.sun_path) + 1);
    ksock_sendto(p->links.socks, l->ui_fd, text, (int)strlen(text) + 1,
                 reinterpret_cast<struct sockaddr *>(&peer), (int)len);
    return 0;
}

int ui_trans_recv(ksock *)
{
    KLOG("ui_trans_recv: not built yet");
    return 0;
}

int ui_trans_send(ksock *)
{
    KLOG("ui_trans_send: not built yet");
    return 0;
}

int ui_trans_error(ksock *)
{
    return 0;
}

int process_dispatch(line *, const char *text)
{
    KLOG("process_dispatch: not built yet (%s)", text ? text : "");
    return 0;
}

int build_ccp_message(char *out, const char *, const char *)
{
    KLOG("build_ccp_message: not built yet");
    out[0] = '\0';
    return 0;
}

int build_state_message(char *out, const char *, const char *)
{
    KLOG("build_state_message: not built yet");
    out[0] = '\0';
    return 0;
}

int build_cdr(char *out, const char *, const char *, const char *, time_t, time_t)
{
    KLOG("build_cdr: not built yet");
    out[0] = '\0';
    return 0;
}

int build_register_state(char *out, const char *)
{
    KLOG("build_register_state: not built yet");
    out[0] = '\0';
    return 0;
}

int line_send_state(void *)
{
    return 0;
}
