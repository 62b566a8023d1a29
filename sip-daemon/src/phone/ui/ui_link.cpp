/*
 * ui_link - the line's datagram link to the handset UI.
 * Sections: the socket and the greeting; sending; receiving and the received-text table; the
 * CCP messages.
 * Everything here runs under the poll loop, so nothing allocates through the standard
 * library: a failed allocation can only lose the text at hand.
 * A send to a UI whose receive queue is full is not waited for: the daemon has one thread, and
 * a stalled handset must not stop the calls of the other lines, so that text is dropped
 * (logged) as any other failed send.
 */
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"

#include "base/devpath.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/netaddr.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "signalling/alias_message.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static bool ui_is_console(const ksock *s);
static ssize_t ui_read_console(int fd, char *buf, size_t max);
static bool ui_from_peer(const line *l, const struct sockaddr_storage *from, socklen_t len);
static void ui_addr_text(const struct sockaddr_storage *from, socklen_t len, char *out,
                         size_t size);
static const char *ui_tail(const char *text, size_t from);
static void ui_raise(line *l, int event);
static int ccp_format(char *out, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ================================================================ the socket and the greeting */

int create_ui_socket(const char *addr, int type, const char *own_path)
{
    struct sockaddr_in in{};
    if (addr && parse_sockaddr_in(addr, &in) == 0) {
        int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            KLOG("socket create error:%s", strerror(errno));
            return -1;
        }
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&in), sizeof in) < 0) {
            KLOG("connect error:%s", strerror(errno));
            close(fd);
            return -1;
        }
        return fd;
    }
    struct sockaddr_un own{};
    own.sun_family = AF_UNIX;
    if (!own_path || devpath_get(own_path, own.sun_path, sizeof own.sun_path) < 0) {
        KLOG("socket bind error:%s", strerror(ENAMETOOLONG));
        return -1;
    }
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLOG("socket create error:%s", strerror(errno));
        return -1;
    }
    unlink(own.sun_path);
    KLOG("create socket %d with %s", fd, own_path);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&own), sizeof own) < 0) {
        KLOG("socket bind error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int line_connect_ui(line *l, klist *socks)
{
    KLOG("CHECKPOINT");
    if (!l->ui_addr) {
        l->ui_fd = STDIN_FILENO;              /* console mode: no greeting */
    } else {
        int fd = create_ui_socket(l->ui_addr, SOCK_DGRAM, l->ui_cli_addr);
        if (fd < 0) {
            KLOG("socket create error!");
            return -1;
        }
        l->ui_fd = fd;
    }
    ksock_register(socks, l->ui_fd, ui_trans_send, ui_trans_recv, ui_trans_error, l);
    /* Queued like every other text, so it still goes out first. */
    const char *greeting = handset()->greeting;
    if (l->ui_addr && greeting)
        ui_queue(l, greeting, (int)strlen(greeting));
    return 0;
}

/* ================================================================ sending */

static bool ui_is_console(const ksock *s)
{
    auto *l = static_cast<const line *>(s->user);
    return l && !l->ui_addr;
}

int ui_trans_send(ksock *s)
{
    auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue));
    if (!b)
        return 0;
    auto *l = static_cast<line *>(s->user);
    const char *text = reinterpret_cast<const char *>(b->buf);
    int len = (int)strnlen(text, (size_t)b->len);
    if (ui_is_console(s)) {
        /* The NUL becomes the line break of the console. */
        printf("\033[1;36m%.*s\n\033[m", len, text);
        fflush(stdout);
        send_buf_destroy(b);
        return 0;
    }
    handset()->log_sent(s->fd, l->ui_addr, text, len);
    ssize_t rc;
    do
        rc = sendto(s->fd, b->buf, (size_t)b->len, MSG_DONTWAIT | MSG_NOSIGNAL, b->addr,
                    (socklen_t)b->addr_len);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        KLOG("send error:%s", strerror(errno));
        send_buf_destroy(b);
        return -1;
    }
    send_buf_destroy(b);
    return 0;
}

int ui_trans_error(ksock *)
{
    return 0;
}

/* ================================================================ receiving */

/* One line at a time, byte by byte: the rest of what the console typed stays in the kernel,
 * so the next poll pass still sees it (a stdio buffer would hide it from poll). */
static ssize_t ui_read_console(int fd, char *buf, size_t max)
{
    size_t n = 0;
    while (n < max) {
        ssize_t r = read(fd, buf + n, 1);
        if (r < 0 && errno == EINTR && n > 0)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        if (buf[n++] == '\n')
            break;
    }
    buf[n] = '\0';
    return (ssize_t)n;
}

int ui_trans_recv(ksock *s)
{
    auto *l = static_cast<line *>(s->user);
    if (!gs_buffer || !l)
        return -1;
    char *text = gs_buffer;
    if (ui_is_console(s)) {
        ssize_t n = ui_read_console(s->fd, text, UI_RECV_MAX);
        if (n < 0)
            return errno == EINTR ? 0 : -1;
        if (n == 0) {                        /* the console went away: stop polling it */
            KLOG("console closed, line %d has no UI any more", l->id);
            s->fd = -1;
            l->ui_fd = -1;
            return 0;
        }
    } else {
        struct sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(s->fd, text, UI_RECV_MAX, 0, reinterpret_cast<struct sockaddr *>(&from),
                             &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                return 0;
            KLOG("recvfrom error:%s", strerror(errno));
            return -1;
        }
        text[n] = '\0';
        char sender[sizeof(struct sockaddr_un)];
        ui_addr_text(&from, from_len, sender, sizeof sender);
        if (!ui_from_peer(l, &from, from_len)) {
            KLOG("drop %zd bytes on UI socket=%d from %s: not the UI of line %d", n, s->fd,
                 sender, l->id);
            return 0;
        }
        KLOG("receive %zd bytes from UI socket=%d addr=%s: %s", n, s->fd, sender, text);
    }
    ui_proc_text(l, text);
    return 0;
}

/* The line's UI is the only sender it listens to: the Unix path it sends its texts to, or the
 * UDP address its socket is connected to. */
static bool ui_from_peer(const line *l, const struct sockaddr_storage *from, socklen_t len)
{
    struct sockaddr_in want{};
    if (parse_sockaddr_in(l->ui_addr, &want) == 0) {
        auto *in = reinterpret_cast<const struct sockaddr_in *>(from);
        return from->ss_family == AF_INET && len >= sizeof *in &&
               in->sin_port == want.sin_port && in->sin_addr.s_addr == want.sin_addr.s_addr;
    }
    if (from->ss_family != AF_UNIX || len <= offsetof(struct sockaddr_un, sun_path))
        return false;
    auto *un = reinterpret_cast<const struct sockaddr_un *>(from);
    size_t sent_len = strnlen(un->sun_path, len - offsetof(struct sockaddr_un, sun_path));
    char peer[sizeof un->sun_path];
    if (sent_len == 0 || devpath_get(l->ui_addr, peer, sizeof peer) < 0)
        return false;
    return strlen(peer) == sent_len && memcmp(peer, un->sun_path, sent_len) == 0;
}

/* "a.b.c.d:port", the sender's path, or "(unnamed)", cut to fit out. */
static void ui_addr_text(const struct sockaddr_storage *from, socklen_t len, char *out,
                         size_t size)
{
    if (from->ss_family == AF_INET) {
        auto *in = reinterpret_cast<const struct sockaddr_in *>(from);
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
        snprintf(out, size, "%s:%d", ip, ntohs(in->sin_port));
    } else if (from->ss_family == AF_UNIX && len > offsetof(struct sockaddr_un, sun_path)) {
        auto *un = reinterpret_cast<const struct sockaddr_un *>(from);
        int n = (int)strnlen(un->sun_path, len - offsetof(struct sockaddr_un, sun_path));
        snprintf(out, size, "%.*s", n, un->sun_path);
    } else {
        snprintf(out, size, "(unnamed)");
    }
}

/* ---------------------------------------------------------------- the received-text table */

static int ui_hook_flash(line *l, char *text);
static int ui_retrieve(line *l, char *text);
static int ui_ced(line *l, char *text);
static int ui_dispatch(line *l, char *text);
static int ui_msg(line *l, char *text);
static int ui_ntf(line *l, char *text);
static int ui_rpid(line *l, char *text);
static int ui_hw(line *l, char *text);
static int ui_mdebug(line *l, char *text);
static int ui_pnum(line *l, char *text);
static int ui_nothing(line *l, char *text);

/* Compared in this order; the first prefix the text begins with decides, and a text that
 * begins with none of them is dialled input. */
struct ui_text_row {
    const char *prefix;
    int         event;                        /* raised when action is NULL */
    int       (*action)(line *l, char *text);
};

static const ui_text_row ui_text_rows[] = {
    { "hd",         LUE_HOOK_ON,   nullptr },
    { "hu",         LUE_HOOK_OFF,  nullptr },
    { "hf",         -1,            ui_hook_flash },
    { "ssack",      -1,            ui_nothing },
    { ":hold",      LUE_HOLD,      nullptr },
    { ":transfer",  LUE_TRANSFER,  nullptr },
    { ":conf",      LUE_CONF,      nullptr },
    { ":logout",    LUE_LOGOUT,    nullptr },
    { ":login",     LUE_LOGIN,     nullptr },
    { ":btransfer", LUE_BLIND_TRANSFER, nullptr },
    { ":retrieve",  -1,            ui_retrieve },
    { "ced",        -1,            ui_ced },
    { "DISPATCH",   -1,            ui_dispatch },
    { "MSG",        -1,            ui_msg },
    { "NTF",        -1,            ui_ntf },
    { "DND",        LUE_DND,       nullptr },
    { "RPID",       -1,            ui_rpid },
    { "HW",         -1,            ui_hw },
    { "mdebug",     -1,            ui_mdebug },
    { "PNUM",       -1,            ui_pnum },
};

int ui_proc_text(line *l, char *text)
{
    if (strncmp(text, "MSG", 3) != 0) {
        for (char *p = strchr(text, '\n'); p; p = strchr(p + 1, '\n')) {
            KLOG("replace a line break of the UI text by a space");
            *p = ' ';
        }
    }
    KLOG("receive ui: %s", text);
    for (const ui_text_row &row : ui_text_rows) {
        if (strncmp(text, row.prefix, strlen(row.prefix)) != 0)
            continue;
        if (row.action)
            row.action(l, text);
        else
            ui_raise(l, row.event);
        return 0;
    }
    if (!*text)
        return 0;
    free(l->input);
    l->input = strdup(text);
    ui_raise(l, LUE_INPUT);
    return 0;
}

static void ui_raise(line *l, int event)
{
    state_proc_event(line_state_handle, event, &l->state, l);
}

/* The text from its (n+1)th character on, or its end when it is shorter: the prefixes that
 * carry an argument may arrive without one. */
static const char *ui_tail(const char *text, size_t from)
{
    size_t len = strlen(text);
    return text + (from < len ? from : len);
}

/* "hf1".."hf4" and ":retrieve1".. name the account or number the user chose. */
static int ui_digit_1_to_4(char c)
{
    return c >= '1' && c <= '4' ? c - '0' : 0;
}

static int ui_hook_flash(line *l, char *text)
{
    l->account_no = ui_digit_1_to_4(text[2]);
    ui_raise(l, LUE_HOOK_FLASH);
    return 0;
}

static int ui_retrieve(line *l, char *text)
{
    l->account_no = ui_digit_1_to_4(text[9]);
    ui_raise(l, LUE_RETRIEVE);
    return 0;
}

static int ui_ced(line *l, char *)
{
    if (l->t38)
        ui_raise(l, LUE_T38);
    return 0;
}

static int ui_dispatch(line *l, char *text)
{
    return process_dispatch(l, ui_tail(text, 9));
}

static int ui_msg(line *l, char *text)
{
    char *copy = strdup(ui_tail(text, 4));
    if (copy)
        alias_message(l, copy);
    free(copy);
    return 0;
}

static int ui_ntf(line *l, char *text)
{
    char *copy = strdup(ui_tail(text, 4));
    if (copy)
        alias_notify(l, copy);
    free(copy);
    return 0;
}

/* The handset ends the number with a character of its own (the console its line break, now a
 * space), which is not part of it. */
static int ui_rpid(line *l, char *text)
{
    free(l->rpid);
    l->rpid = nullptr;
    const char *number = ui_tail(text, 5);
    if (*number)
        l->rpid = strndup(number, strlen(number) - 1);
    return 0;
}

static int ui_hw(line *l, char *text)
{
    ui_raise(l, text[2] == 'F' ? LUE_HW_FAIL : LUE_HW_OK);
    return 0;
}

static int ui_mdebug(line *, char *)
{
    gi_mdebug_p = 1;
    return 0;
}

static int ui_pnum(line *, char *text)
{
    free(gs_dial_digits);
    const char *number = ui_tail(text, 5);
    size_t len = strlen(number);
    gs_dial_digits = strndup(number, len > 0 ? len - 1 : 0);
    return 0;
}

static int ui_nothing(line *, char *)
{
    return 0;
}

int process_dispatch(line *l, const char *text)
{
    int n = atoi(text);
    if (!gi_dispatch)
        return 0;
    if (n >= 1 && n <= 5)
        ui_raise(l, LUE_DISPATCH_KEEP_HOLD + n - 1);
    return 0;
}

/* ================================================================ the CCP messages */

/* Every part of a CCP message is cut where its buffer ends; that is the message's limit, not
 * an accident, so the formatting goes through here rather than through snprintf itself. */
static int ccp_format(char *out, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return n;
}

int build_ccp_message(char *out, const char *kind, const char *body)
{
    return ccp_format(out, UI_CCP_MAX, "%s CCP/1.0\n%s\n", kind, body);
}

int build_state_message(char *out, const char *state_name, const char *text)
{
    char body[UI_CCP_MAX];
    ccp_format(body, sizeof body, "phone-state: %s\n%s\n", state_name, text);
    return build_ccp_message(out, "STATE", body);
}

int build_cdr(char *out, const char *direction, const char *number, const char *name,
              time_t start, time_t duration)
{
    char body[UI_CCP_INFO_BODY];
    ccp_format(body, sizeof body,
               "info-type: CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %ld\nduration: %ld\n",
               direction, number, name, (long)start, (long)duration);
    return build_ccp_message(out, "INFO", body);
}

int build_register_state(char *out, const char *state)
{
    char body[UI_CCP_INFO_BODY];
    ccp_format(body, sizeof body, "info-type: REGISTER\nstate: %s\n", state);
    return build_ccp_message(out, "INFO", body);
}

/* Built in a buffer of its own: the notify runs inside SIP callbacks whose message may still
 * sit in gs_buffer. */
int line_send_state(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!handset()->state_messages)
        return 0;
    char message[UI_CCP_MAX];
    build_state_message(message, line_state_name_of(l->state), l->state_text);
    memset(l->state_text, 0, sizeof l->state_text);
    line_ui_cmd(l, message);
    return 0;
}
