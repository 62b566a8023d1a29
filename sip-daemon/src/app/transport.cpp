/*
 * transport - the SIP datagram transport.
 * Not built yet: a queued datagram is sent as it stands and a received one is read and
 * dropped, so the socket never stays ready and the loop never spins on it.
 */
#include "app/transport.h"

#include "runtime/klog.h"
#include "runtime/scratch.h"

#include <cerrno>
#include <sys/socket.h>

const char *gs_spam_pattern =
    "486 *[Dd][Oo] *[Nn][Oo][Tt] *[Dd][Ii][Ss][Tt][Uu][Rr][Bb].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee]"
    "[Nn][Tt].*RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Cc][Aa][Nn][Cc][Ee][Ll]"
    ".*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone"
    "/1.0|[Bb][Yy][Ee].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2";

int transport_send(ksock *s)
{
    auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue));
    if (!b)
        return 0;
    int rc = 0;
    if (sendto(s->fd, b->buf, b->len, 0, b->addr, b->addr_len) < 0 && errno != EAGAIN) {
        KLOG_SYS("sendto fd %d", s->fd);
        rc = -1;
    }
    send_buf_destroy(b);
    return rc;
}

int transport_recv(ksock *s)
{
    ssize_t n = recv(s->fd, gs_buffer, GS_BUFFER_SIZE - 1, 0);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return 0;
        KLOG_SYS("recv fd %d", s->fd);
        return -1;
    }
    KLOG("transport_recv: not built yet, %zd bytes dropped", n);
    return 0;
}

int transport_error(ksock *)
{
    return 0;
}

int resend_msg_destroy(void *)
{
    return 0;
}

int rerecv_msg_destroy(void *)
{
    return 0;
}
