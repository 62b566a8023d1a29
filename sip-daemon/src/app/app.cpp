/*
 * app - start-up, the main loop and the orderly stop.
 * Sections: start-up; the main loop; stop and release.
 *
 * The poll time-out keeps the device's arithmetic: the stack's time-out in ms wrapped to 32
 * bits, so an idle stack (22,896,000 s) gives 1,421,163,520 ms.  It is computed in 64 bits and
 * then wrapped explicitly, because the 32-bit product overflows.
 *
 * SIGUSR1 logs one "lists:" line with the length of every list that grows with traffic (the
 * stack's four transaction lists, finished transactions, resend and rerecv, timers, sockets,
 * and over every line its current, pending and transfer-session calls) and the bytes of heap
 * in use: a long run that leaves them above their idle level is leaking somewhere.  (The
 * resident size says less: the allocator keeps freed memory for reuse.)
 */
#include "app/app.h"

#include "app/errlog.h"
#include "app/transport.h"
#include "base/ptime.h"
#include "cipher/cipher_settings.h"
#include "net/relay.h"
#include "incoming/sip_callbacks.h"
#include "phone/config/phone_config.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone_search.h"
#include "phone/phone_start.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/cmdline.h"
#include "runtime/klog.h"
#include "runtime/ksock.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "sipstack/ksip.h"
#include "syscfg/syscfg.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

regex_t gt_regex;

static volatile sig_atomic_t app_stopping = 0;   /* a stop signal came */
static volatile sig_atomic_t app_idling = 0;     /* in app_idle: nothing left to release */
static volatile sig_atomic_t app_report = 0;     /* SIGUSR1 came: log the list lengths */
static int  app_wake[2] = { -1, -1 };            /* the signal handler's way into poll */
static bool app_regex_made = false;
static long app_trim_peak = 0;                   /* most entries held since the last trim */
constexpr long APP_TRIM_AFTER = 64;              /* entries that make a trim worth its cost */
constexpr int  APP_TRIM_AGAIN_MS = 5000;         /* while draining: the next hand-back */
constexpr long APP_TRIM_WORTH_KB = 256;          /* a hand-back giving less ends the draining */
static bool    app_trim_draining = false;        /* trimmed; trimming again while it pays */
static long    app_trim_held = 0;                /* entries held at the last trim */
static int64_t app_trim_next_ms = 0;             /* when draining trims again */

static int  app_select_relay(app *a, const cmd_config *config);
static int  app_settle_addr(app *a);
static void app_log_summary(app *a, const cmd_config *config);
static int  app_watch_wake(app *a);
static int  app_wake_readable(ksock *s);
static int  app_clock_moved(ksock *s);
static void app_on_signal(int sig);
static void app_on_report(int sig);
static void app_log_lists(app *a);
static const char *app_text(const char *text);
static void app_trim(app *a);

/* ================================================================ start-up */

int app_init(app *a, cmd_config *config)
{
    if (gs_buffer_create() < 0) {
        KLOG_SYS("malloc fail");
        return -1;
    }
    memset(a, 0, sizeof *a);
    a->hdr.name = "app";
    cipher_settings_set_source(getsyscfg);     /* cipher keys that the store may change */
    phone_set_stack_setup(phone_set_callback);
    handset_dialect_choose();                  /* the command line has set gi_old_ui */
    if (phone_init(&a->phone, a) < 0) {
        KLOG("phone init error!");
        return -1;
    }
    if (resolver_init(&a->resolver, a) < 0) {
        KLOG("resolver init error!");
        return -1;
    }
    if (klist_init(&a->socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp) < 0) {
        KLOG("klist init error!");
        ktimer_destroy(&a->timer);
        phone_destroy(&a->phone);
        return -1;
    }
    a->resolver.socks = &a->socks;
    if (resolver_start(&a->resolver, "/etc/resolv.conf", "/etc/hosts") < 0) {
        KLOG("resolver start error!");
        return -1;
    }
    if (ktimer_init(&a->timer, nullptr) < 0) {
        KLOG("timer init error!");
        phone_destroy(&a->phone);
        return -1;
    }
    phone_links links = { &a->timer, &a->socks, &a->resolver, transport_send, transport_recv,
                          transport_error, resend_msg_destroy, rerecv_msg_destroy };
    phone_set_links(&a->phone, &links);
    if (app_watch_wake(a) < 0)
        return -1;
    if (config->relay_server && app_select_relay(a, config) < 0)
        return -1;
    int rc = gi_syscfg_type ? phone_set_config_from_syscfg(&a->phone)
                            : phone_set_config(&a->phone, config);
    if (rc < 0) {
        KLOG("app init error!");
        return -1;
    }
    if (app_settle_addr(a) < 0)
        return -1;
    app_log_summary(a, config);
    phone_create_socket(&a->phone, &a->socks);
    phone_set_timer(&a->phone, &a->timer);
    p2p_send_dumy_login_state(a);
    ksock_register(&a->socks, a->resolver.fd, resolv_send, resolv_recv, resolv_error, &a->resolver);
    if (regcomp(&gt_regex, gs_spam_pattern, TRANSPORT_SPAM_FLAGS) != 0) {
        KLOG("compile spam pattern error");
        gi_spam_filter = 0;
    } else {
        app_regex_made = true;
    }
    return 0;
}

/* Tries the relay list (each entry up to five times, a time-out moving on at once); without a
 * relay that binds the daemon cannot reach anyone, so it ends. */
static int app_select_relay(app *a, const cmd_config *config)
{
    KLOG_RED("use relay server");
    relay_sock *r = relay_select(config->relay_server, config->relay_port, config->relay_user,
                                 config->relay_passwd, config->relay_encrypt);
    if (!r) {
        KLOG("cannot bind relay socket!");
        exit(-1);
    }
    a->phone.relay = r;
    return 0;
}

/* A server that does not resolve or cannot be reached yet is tried again every 2 s for as long
 * as it takes; only a configuration without any server gives up. */
static int app_settle_addr(app *a)
{
    for (;;) {
        int rc = phone_set_addr(&a->phone, &a->resolver);
        if (rc == 0)
            return 0;
        KLOG("set addr error!");
        if (rc == -2 || app_stopping)
            return -1;
        fflush(stderr);
        sleep(APP_SET_ADDR_RETRY_S);      /* a stop signal cuts it short */
        if (app_stopping)
            return -1;
    }
}

static const char *app_text(const char *text)
{
    return text ? text : "";
}

/* The command line's texts, also in store mode; never the password. */
static void app_log_summary(app *a, const cmd_config *config)
{
    KLOG("Server =%s", app_text(a->phone.registrar));
    KLOG("Domain =%s", app_text(config->domain));
    KLOG("Proxy Server = %s", app_text(config->proxy));
    KLOG("Stun Server =%s", app_text(config->stun));
    KLOG("Dial Digits =%s", app_text(config->user[0]));
    KLOG("UI =%s", app_text(config->ui));
    KLOG("MG =%s", app_text(config->mg));
    KLOG("Client =%s", app_text(config->portfwd));
    KLOG("User Name = %s", app_text(config->login[0]));
    KLOG("Display = %s", app_text(config->display[0]));
}

int p2p_send_dumy_login_state(app *a)
{
    if (gi_p2p != 2)
        return 0;
    auto *g = static_cast<group *>(klist_first(&a->phone.group_list));
    auto *l = g ? static_cast<line *>(klist_first(&g->lines)) : nullptr;
    if (l)
        ui_say(handset()->p2p_ready, l);
    return 0;
}

/* ================================================================ the main loop */

int ksip_transaction_loop(ksip *stack)
{
    ksip_ict_execute(stack);
    ksip_nict_execute(stack);
    ksip_ist_execute(stack);
    return ksip_nist_execute(stack);
}

int app_poll_timeout(app *a)
{
    struct timeval tv{};
    ksip_timers_gettimeout(a->phone.ksip, &tv);
    int64_t ms = (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    int timeout = (int)(int32_t)(uint32_t)(uint64_t)ms;
    int next = ktimer_get_timeout(&a->timer);
    if (next >= 0 && next < timeout)
        timeout = next;
    return timeout;
}

/* Transaction events run before the poll, the stack's timers after it: an event a timer
 * queues runs on the next pass.  The timer scans go INVITE client, INVITE server, non-INVITE
 * client, non-INVITE server, unlike the event order. */
int app_pass(app *a)
{
    ksip *stack = a->phone.ksip;
    ksip_transaction_loop(stack);
    int timeout = app_poll_timeout(a);
    resolver_run(&a->resolver);
    phone_trans_remove(&a->phone);
    app_trim(a);
    errlog_flush();                       /* the pass's lines leave before the wait */
    ksock_run(&a->socks, timeout);
    ksip_timers_ict_execute(stack);
    ksip_timers_ist_execute(stack);
    ksip_timers_nict_execute(stack);
    ksip_timers_nist_execute(stack);
    ktimer_run(&a->timer);
    return 0;
}

int app_run(app *a)
{
    if (errlog_start(errlog_cap_setting()) < 0)
        KLOG("standard error stays unbuffered");
    while (!app_stopping)
        app_pass(a);
    KLOG("stop asked for: leaving");
    errlog_stop();
    return 0;
}

/* What grows with traffic and is freed when it ends: the stack's transactions, the finished
 * ones waiting for removal, and the resend and rerecv entries.  The allocator keeps what a
 * flood freed for reuse, so the resident size would stay at the flood's level.  Once those
 * lists are back to an eighth of the most they held (and that was many), the pass hands the
 * free pages back.  The lists need not empty for it: a proxy's steady OPTIONS keep a few
 * finished server transactions alive for their 32 s.  The heap the flood left is spread
 * thin, and each later allocation may take a chunk on a page handed back and bring it in
 * again, so while the lists drain the pass hands pages back again every few seconds, for as
 * long as that gives back something worth it. */
static long app_resident_kb(void)
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    int n = fscanf(f, "%ld %ld", &pages, &resident);
    fclose(f);
    return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

static void app_trim(app *a)
{
    phone *p = &a->phone;
    ksip *stack = p->ksip;
    auto size = [](const ksip_list *li) { return li ? ksip_list_size(li) : 0; };
    long held = (long)p->trans_list.count + (long)p->resend_list.count + (long)p->rerecv_list.count;
    if (stack)
        held += size(stack->ict_transactions) + size(stack->ist_transactions) +
                size(stack->nict_transactions) + size(stack->nist_transactions);
    if (held > app_trim_peak)
        app_trim_peak = held;
    if (app_trim_draining && held > app_trim_held + APP_TRIM_AFTER)
        app_trim_draining = false;                     /* traffic again: the peak decides */
    int64_t now = ptime_monotonic_ms();
    bool again = app_trim_draining && now >= app_trim_next_ms;
    if (!again && !(app_trim_peak >= APP_TRIM_AFTER && held <= app_trim_peak / 8))
        return;
    long before = app_resident_kb();
    malloc_trim(0);
    long after = app_resident_kb();
    if (!again)
        KLOG("freed memory handed back: %ld entries held, %ld at most", held, app_trim_peak);
    /* Draining goes on while a trim still gives back a quarter of a megabyte. */
    app_trim_draining = !again || (before >= 0 && after >= 0 && before - after >= APP_TRIM_WORTH_KB);
    app_trim_peak = held;
    app_trim_held = held;
    app_trim_next_ms = now + APP_TRIM_AGAIN_MS;
}

/* ================================================================ stop and release */

static void app_on_signal(int)
{
    if (app_idling)
        _exit(0);
    app_stopping = 1;
    if (app_wake[1] >= 0) {
        int saved = errno;
        (void)!write(app_wake[1], "s", 1);
        errno = saved;
    }
}

/* Only noted here: the loop logs the lengths once poll wakes on the pipe. */
static void app_on_report(int)
{
    app_report = 1;
    if (app_wake[1] >= 0) {
        int saved = errno;
        (void)!write(app_wake[1], "r", 1);
        errno = saved;
    }
}

void app_catch_signals(void)
{
    struct sigaction sa{};
    sa.sa_handler = app_on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = app_on_report;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int app_stop_requested(void)
{
    return app_stopping ? 1 : 0;
}

void app_idle(void)
{
    errlog_stop();
    fflush(stderr);
    app_idling = 1;
    if (app_stopping)
        _exit(0);
    loop();
}

/* The signal handler writes into a pipe that poll watches, so a stop ends the pass at once
 * instead of after the poll time-out. */
static int app_watch_wake(app *a)
{
    if (pipe2(app_wake, O_CLOEXEC | O_NONBLOCK) < 0) {
        KLOG_SYS("pipe for the stop signal");
        app_wake[0] = app_wake[1] = -1;
        return -1;
    }
    ksock_register(&a->socks, app_wake[0], nullptr, app_wake_readable, nullptr, a);
    if (app_stopping)                     /* the signal came before the pipe existed */
        (void)!write(app_wake[1], "s", 1);
    /* A test driving the clock wakes the pass when it moves it (base/ptime.h). */
    if (ptime_control_fd() >= 0)
        ksock_register(&a->socks, ptime_control_fd(), nullptr, app_clock_moved, nullptr, a);
    return 0;
}

static int app_clock_moved(ksock *)
{
    ptime_control_read();
    return 0;
}

static int app_wake_readable(ksock *s)
{
    char drain[16];
    while (read(s->fd, drain, sizeof drain) > 0) {
    }
    if (app_report) {
        app_report = 0;
        app_log_lists(static_cast<app *>(s->user));
    }
    return 0;
}

static void app_log_lists(app *a)
{
    phone *p = &a->phone;
    ksip *stack = p->ksip;
    auto size = [](const ksip_list *li) { return li ? ksip_list_size(li) : 0; };
    int calls = 0, pending = 0, sessions = 0;
    for (auto *g = static_cast<group *>(klist_first(&p->group_list)); g;
         g = static_cast<group *>(klist_next(&p->group_list, g)))
        for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
             l = static_cast<line *>(klist_next(&g->lines, l))) {
            calls += l->call != nullptr;
            pending += l->pending_calls.count;
            sessions += l->ct_sessions.count;
        }
    struct mallinfo2 heap = mallinfo2();
    KLOG("lists: ict=%d ist=%d nict=%d nist=%d finished=%d resend=%d rerecv=%d timers=%d "
         "socks=%d calls=%d pending=%d sessions=%d heap=%zu", stack ? size(stack->ict_transactions) : 0,
         stack ? size(stack->ist_transactions) : 0, stack ? size(stack->nict_transactions) : 0,
         stack ? size(stack->nist_transactions) : 0, (int)p->trans_list.count,
         (int)p->resend_list.count, (int)p->rerecv_list.count, (int)a->timer.timers.count,
         (int)a->socks.count, calls, pending, sessions, heap.uordblks + heap.hblkhd);
}

void app_release(app *a)
{
    if (a->phone.hdr.name) {
        relay_sock *r = a->phone.relay;
        phone_destroy(&a->phone);
        relay_close(r);
        a->phone.relay = nullptr;
    }
    klist_destroy(&a->socks);
    ktimer_destroy(&a->timer);
    if (a->resolver.hdr.name) {
        resolver_destroy(&a->resolver);
        if (a->resolver.fd >= 0)
            close(a->resolver.fd);
        a->resolver.fd = -1;
    }
    for (int &fd : app_wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (app_regex_made) {
        regfree(&gt_regex);
        app_regex_made = false;
    }
    free(gs_dial_digits);
    gs_dial_digits = nullptr;
    gs_buffer_release();
}
