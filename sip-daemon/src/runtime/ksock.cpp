/*
 * ksock - socket registry and poll loop.
 * The poll array is rebuilt from the list on every pass: the daemon waits on a handful of
 * descriptors, and a fresh array means a socket added or dropped by a callback can never leave a
 * stale entry behind.  Each socket's pollfd points into the array only while the pass runs.
 */
#include "runtime/ksock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

#include "runtime/klog.h"

// Keeps sockets in an fd-sorted list and runs one poll pass over them at a time. ksock_run sizes a
// pollfd array by the list's count, lets ksock_create_pollfds hand out entries through this
// cursor, waits, then has ksock_proccess call each socket's callbacks. Senders only append copied
// datagrams to a socket's send_queue, and a non-empty queue is what makes the next pass ask for
// POLLOUT. A socket whose fd was set to -1 is deleted after the callback walk, not during it.
struct pollfd_cursor {
    struct pollfd *next;           /* the entry the following socket gets */
    struct pollfd *end;
};

static int       ksock_create_pollfds(void *data, void *arg);
static int       ksock_proccess(void *data, void *arg);
static int       poll_retry(struct pollfd *fds, nfds_t n, int timeout);

int ksock_init(ksock *s, void *parent)
{
    if (!s)
        return -1;
    memset(s, 0, sizeof *s);
    obj_header_init(&s->hdr, "ksock", parent, ksock_destroy);
    // The memset left 0, which is a valid descriptor; -1 stands for no socket.
    s->fd = -1;
    if (klist_init(&s->recv_queue, KLIST_UNSORTED, recv_buf_destroy, nullptr) < 0) {
        KLOG("recv buffer list error.");
        return -1;
    }
    if (klist_init(&s->send_queue, KLIST_UNSORTED, send_buf_destroy, nullptr) < 0) {
        KLOG("send buffer list error.");
        return -1;
    }
    return 0;
}

ksock *ksock_create(void *parent)
{
    return obj_create(ksock_init, parent);
}

int ksock_destroy(void *p)
{
    auto *s = static_cast<ksock *>(p);
    if (!s)
        return -1;
    // The queues live inside the record, so their datagrams are released before obj_release gets
    // the record itself.
    klist_destroy(&s->recv_queue);
    klist_destroy(&s->send_queue);
    return obj_release(s);
}

int ksock_cmp(void *a, void *b)
{
    int x = static_cast<ksock *>(a)->fd;
    int y = static_cast<ksock *>(b)->fd;
    // Must return exactly 1 for "after", as klist_insert_base accepts no other value: for 7
    // against 4 a plain subtraction would give 3 and the insert would walk on.
    return x > y ? 1 : x < y ? -1 : 0;
}

/* send_buf and recv_buf share one layout: a datagram and its address, both owned. */
template <class B>
static int datagram_init(B *b, void *parent, const char *name, obj_destroy_fn destroy)
{
    if (!b)
        return -1;
    // Zeroed pointers let datagram_destroy run on a half-filled record, since free ignores NULL.
    memset(b, 0, sizeof *b);
    obj_header_init(&b->hdr, name, parent, destroy);
    return 0;
}

template <class B> static int datagram_destroy(void *p)
{
    auto *b = static_cast<B *>(p);
    if (!b)
        return -1;
    free(b->buf);
    free(b->addr);
    b->buf = nullptr;
    b->addr = nullptr;
    return obj_release(b);
}

int send_buf_init(send_buf *b, void *parent)
{
    return datagram_init(b, parent, "send_buf", send_buf_destroy);
}

send_buf *send_buf_create(void *parent)
{
    return obj_create(send_buf_init, parent);
}

int send_buf_destroy(void *p)
{
    return datagram_destroy<send_buf>(p);
}

int recv_buf_init(recv_buf *b, void *parent)
{
    return datagram_init(b, parent, "recv_buf", recv_buf_destroy);
}

recv_buf *recv_buf_create(void *parent)
{
    return obj_create(recv_buf_init, parent);
}

int recv_buf_destroy(void *p)
{
    return datagram_destroy<recv_buf>(p);
}

int ksock_register(klist *list, int fd, ksock_fn on_writable, ksock_fn on_readable,
                   ksock_fn on_error, void *user)
{
    ksock *s = ksock_create(nullptr);
    if (!s)
        return 0;
    s->fd = fd;
    s->on_writable = on_writable;
    s->on_readable = on_readable;
    s->on_error = on_error;
    s->user = user;
    // The list must be of a sorted kind with a compare set, or the insert is refused and the new
    // record is destroyed here.
    if (klist_insert(list, s) < 0) {
        KLOG("insert error!");
        ksock_destroy(s);
    }
    return 0;
}

int ksock_unregister(klist *list, int fd)
{
    ksock key;
    // ksock_cmp reads only fd, so the rest of the key can stay unset.
    key.fd = fd;
    klist_delete_ex(list, &key, ksock_cmp);
    return 0;
}

ksock *ksock_find(klist *list, int fd)
{
    ksock key;
    key.fd = fd;
    return static_cast<ksock *>(klist_search_ex(list, &key, ksock_cmp));
}

send_buf *send_buf_new(ksock *s, const void *data, int len, const struct sockaddr *addr,
                       int addr_len)
{
    send_buf *b = send_buf_create(s);
    if (!b)
        return nullptr;
    // malloc(0) may return NULL, which would look like lack of memory, so an empty datagram still
    // gets one byte while len stays 0.
    b->buf = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
    if (addr)
        b->addr = static_cast<struct sockaddr *>(malloc(addr_len > 0 ? addr_len : 1));
    if (!b->buf || (addr && !b->addr)) {
        send_buf_destroy(b);
        return nullptr;
    }
    if (len > 0)
        memcpy(b->buf, data, len);
    b->len = len;
    if (addr) {
        memcpy(b->addr, addr, addr_len);
        b->addr_len = addr_len;
    }
    return b;
}

int ksock_send(klist *list, int fd, const void *data, int len)
{
    ksock *s = ksock_find(list, fd);
    if (!s) {
        KLOG("sock %d not found!", fd);
        return -1;
    }
    send_buf *b = send_buf_new(s, data, len, nullptr, 0);
    // Appending keeps the datagrams in sending order. When b is NULL, send_buf_destroy just
    // returns -1, so one branch serves both failures.
    if (!b || klist_push_back(&s->send_queue, b) < 0) {
        send_buf_destroy(b);
        return -1;
    }
    return 0;
}

int ksock_sendto(klist *list, int fd, const void *data, int len,
                 const struct sockaddr *addr, int addr_len)
{
    ksock *s = ksock_find(list, fd);
    if (!s) {
        KLOG("not found!");
        return -1;
    }
    send_buf *b = send_buf_new(s, data, len, addr, addr_len);
    if (!b || klist_push_back(&s->send_queue, b) < 0) {
        send_buf_destroy(b);
        return -1;
    }
    return 0;
}

/* ---- the poll pass ---- */

static int ksock_create_pollfds(void *data, void *arg)
{
    auto *s = static_cast<ksock *>(data);
    auto *cur = static_cast<pollfd_cursor *>(arg);
    // Returning -1 stops klist_do before an entry past the end of the array is written.
    if (cur->next == cur->end)
        return -1;
    cur->next->fd = s->fd;
    cur->next->events = POLLIN;
    // POLLOUT is requested only with data queued: an idle socket is nearly always writable, and
    // poll would return at once on every pass.
    if (s->send_queue.count > 0)
        cur->next->events |= POLLOUT;
    s->pollfd = cur->next++;
    return 0;
}

static int ksock_proccess(void *data, void *)
{
    auto *s = static_cast<ksock *>(data);
    if (!s->pollfd)                /* registered by a callback of this pass */
        return 0;
    short ev = s->pollfd->revents;
    // Cleared before the callbacks, because the array is freed at the end of the pass and the
    // pointer must not outlive it.
    s->pollfd = nullptr;
    if ((ev & POLLIN) && s->on_readable)
        s->on_readable(s);
    /* A callback that gave the socket up (fd -1) gets no further call on it. */
    if ((ev & POLLOUT) && s->fd >= 0 && s->on_writable)
        s->on_writable(s);
    // poll reports POLLERR and POLLHUP without their being requested in events.
    if ((ev & (POLLERR | POLLHUP)) && s->fd >= 0 && s->on_error)
        s->on_error(s);
    return 0;
}

static int poll_retry(struct pollfd *fds, nfds_t n, int timeout)
{
    int rc;
    // A signal restarts the wait with the full timeout: interrupted after 400 ms of 500, the call
    // can last 900 ms in total.
    do
        rc = poll(fds, n, timeout);
    while (rc < 0 && errno == EINTR);
    return rc;
}

int ksock_run(klist *list, int timeout)
{
    int n = list->count;
    // With no sockets one entry is still allocated, as calloc of zero may return NULL; poll then
    // gets n = 0 and merely waits out the timeout.
    auto *fds = static_cast<struct pollfd *>(calloc(n > 0 ? n : 1, sizeof(struct pollfd)));
    if (!fds) {
        KLOG("malloc error!");
        return -1;
    }
    pollfd_cursor cur = { fds, fds + n };
    klist_do(list, &cur, ksock_create_pollfds);

    if (poll_retry(fds, n, timeout) < 0) {
        KLOG_SYS("poll on %d sockets", n);
        // ksock_proccess will not run on this path, so the pointers into fds are cleared here
        // before it is freed.
        klist_do(list, nullptr, [](void *data, void *) {
            static_cast<ksock *>(data)->pollfd = nullptr;
            return 0;
        });
        free(fds);
        return -1;
    }
    klist_do(list, nullptr, ksock_proccess);

    ksock key;
    key.fd = -1;
    // Runs after the walk, so no node is freed under klist_do. It removes one socket with fd -1
    // per pass; any others wait for later passes, and poll ignores negative descriptors meanwhile.
    klist_delete_ex(list, &key, ksock_cmp);
    free(fds);
    return 0;
}
