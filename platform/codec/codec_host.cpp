/*
 * codec_host - the EP7211 codec of a host: the requests it is sent, logged, and a buffer that
 * empties at the codec's pace.
 * The pace is a timer of the program's event loop, armed only while bytes wait in the buffer,
 * so an idle codec costs nothing and a test on the fake clock sees the buffer drain at exact
 * times.  The requests are decoded here from their numbers, never from the caller's names.
 */
#include "codec/codec_host.h"

#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "evloop/evloop.h"
#include "standin/standin.h"

static constexpr const char *NODE = "/dev/audio";
static constexpr const char *LOG  = "/var/audio/log";
static constexpr int    DRAIN_MS    = 20;     /* 20 ms of 8 kHz 8-bit sound ... */
static constexpr size_t DRAIN_BYTES = 160;    /* ... is 160 bytes */
static constexpr int    SEND_BUFFER = 2048;   /* small: the pace shows after a write or two */
static constexpr size_t TEXT_BYTES  = 16;     /* bytes of a write shown as text */

struct codec_host {
    int            fd = -1;             /* the caller's end; one user at a time */
    int            peer = -1;           /* the codec's end, drained by the timer */
    app_timer     *drain = nullptr;
    int            draining = 0;        /* the drain timer is armed */
    standin_faults faults;
    standin_fifo   fifo;
};

static int host_switch_line(const std::string &line);

static codec_host ch = [] {
    codec_host h;
    h.fifo = standin_fifo{ "/tmp/audio.ctl", LOG, host_switch_line, -1, "", "" };
    return h;
}();

static int     host_open(const char *path, int flags);
static int     host_ioctl(int fd, unsigned long req, uintptr_t arg);
static ssize_t host_write(int fd, const void *buf, size_t len);
static int     host_close(int fd);
static int     refuse(const std::string &text, int err);
static int     request_text(unsigned long req, uintptr_t arg, std::string *text);
static int     drain_tick(void *unused);
static void    arm_drain(void);

const codec_ops codec_host_ops = {
    .open  = host_open,
    .ioctl = host_ioctl,
    .write = host_write,
    .close = host_close,
};

static int refuse(const std::string &text, int err)
{
    standin_log(LOG, text + " -> error " + standin_errno_name(err));
    errno = err;
    return -1;
}

static int host_open(const char *path, int flags)
{
    (void)flags;
    std::string p = path ? path : "";
    standin_fifo_open(&ch.fifo);
    if (p != NODE || !standin_node_exists(path))
        return refuse("open " + p, ENOENT);
    if (ch.fd >= 0)
        return refuse("open " + p, EBUSY);   /* the driver takes one user */
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return refuse("open " + p, errno);
    int size = SEND_BUFFER;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ch.fd = sv[0];
    ch.peer = sv[1];
    ch.draining = 0;                        /* a loop started afresh forgot the timer */
    standin_log(LOG, "open " + p);
    return ch.fd;
}

static int host_close(int fd)
{
    if (fd < 0 || fd != ch.fd) {
        errno = EBADF;
        return -1;
    }
    stop_timer(ch.drain);
    ch.draining = 0;
    close(ch.peer);
    close(ch.fd);
    ch.fd = ch.peer = -1;
    standin_log(LOG, "close");
    return 0;
}

static char dtmf_key(unsigned long code)
{
    static const char keys[] = "?123456789*0#";
    return code >= 1 && code <= 12 ? keys[code] : 0;
}

/* The log text of a request; -1 (errno set) for one the codec refuses. */
static int request_text(unsigned long req, uintptr_t arg, std::string *text)
{
    char t[64];
    errno = EINVAL;
    switch (req) {
    case 117:
        snprintf(t, sizeof t, "tone mode %lu", (unsigned long)arg);
        *text = t;
        return arg >= 1 && arg <= 5 ? 0 : -1;
    case 110:   snprintf(t, sizeof t, "tone %lu", (unsigned long)arg); break;
    case 111:   snprintf(t, sizeof t, "tone stop"); break;
    case 14134:
        if (arg == 0) {
            snprintf(t, sizeof t, "dtmf off");
        } else {
            snprintf(t, sizeof t, "dtmf %c", dtmf_key(arg) ? dtmf_key(arg) : '?');
            if (!dtmf_key(arg)) {
                snprintf(t, sizeof t, "dtmf %lu", (unsigned long)arg);
                *text = t;
                return -1;
            }
        }
        break;
    case 14129: snprintf(t, sizeof t, "mute %lu", (unsigned long)arg); break;
    case 14121: snprintf(t, sizeof t, "dtmf enable %lu", (unsigned long)arg); break;
    case 14130: snprintf(t, sizeof t, "fm %lu", (unsigned long)arg); break;
    case 24332:
        if (!arg) {
            *text = "output";
            errno = EFAULT;
            return -1;
        }
        snprintf(t, sizeof t, "output %d", *reinterpret_cast<const int *>(arg));
        break;
    default:
        snprintf(t, sizeof t, "request %lu", req);
        *text = t;
        errno = ENOTTY;
        return -1;
    }
    *text = t;
    return 0;
}

static int host_ioctl(int fd, unsigned long req, uintptr_t arg)
{
    if (fd < 0 || fd != ch.fd) {
        errno = EBADF;
        return -1;
    }
    std::string text;
    if (request_text(req, arg, &text) < 0)
        return refuse(text, errno);
    if (int f = standin_fault(&ch.faults, std::to_string(req)))
        return refuse(text, f);
    standin_log(LOG, text);
    return 0;
}

static ssize_t host_write(int fd, const void *buf, size_t len)
{
    if (fd < 0 || fd != ch.fd) {
        errno = EBADF;
        return -1;
    }
    std::string text = "write " + std::to_string(len);
    if (!buf && len)
        return refuse(text, EFAULT);
    if (int f = standin_fault(&ch.faults, "write"))
        return refuse(text, f);
    ssize_t n = send(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0)
        return refuse(text, errno);         /* EAGAIN: the codec has no room yet */
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    std::string shown;
    for (size_t i = 0; i < (size_t)n && i < TEXT_BYTES; i++)
        shown += p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' ? (char)p[i] : '.';
    if ((size_t)n < len)
        text += " took " + std::to_string(n);
    standin_log(LOG, text + " \"" + shown + "\"");
    arm_drain();
    return n;
}

/* A running drain keeps its pace: a write never pushes the next drain back. */
static void arm_drain(void)
{
    if (!ch.drain)
        ch.drain = create_timer(DRAIN_MS, nullptr, drain_tick);
    if (!ch.drain || ch.draining)
        return;
    start_timer(ch.drain, 1);
    ch.draining = 1;
}

static int drain_tick(void *unused)
{
    (void)unused;
    ch.draining = 0;
    if (ch.peer < 0)
        return 0;
    char buf[DRAIN_BYTES];
    ssize_t n = recv(ch.peer, buf, sizeof buf, MSG_DONTWAIT);
    int left = 0;
    if (n > 0 && ioctl(ch.peer, FIONREAD, &left) == 0 && left > 0)
        arm_drain();
    return 0;
}

/* ---- switches ------------------------------------------------------------------------------- */

static int host_switch_line(const std::string &line)
{
    int rc = standin_fault_switch(&ch.faults, standin_words(line));
    return rc > 0 ? 0 : -1;
}

int codec_host_switch(const std::string &line)
{
    int rc = host_switch_line(line);
    if (rc < 0)
        standin_log(LOG, "switch \"" + line + "\" refused");
    return rc;
}

void codec_host_reset(void)
{
    ch.faults.fail.clear();
}
