/*
 * vopui - the handset user interface.
 * Start-up stops at the first channel that cannot be opened, and the process then exits 0
 * (the phone's supervisor starts it again).  SIGTERM and SIGINT end it cleanly: the handler
 * only wakes the loop through a pipe, and the loop's callback releases everything and exits
 * 0.  SIGUSR1 logs the heap in use the same way.  SIGHUP does nothing.
 *
 * Before start-up the main record's table of calls is filled: the lights (backlight, LEDs,
 * icons and their timers), the page browser, the resting screens, and the other concerns'
 * volume saving, feature codes and phone book, each of which refuses by name until it is built.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "audio/audio.h"
#include "browser/bstack.h"
#include "browser/browser.h"
#include "evloop/evloop.h"
#include "httpc/httpc.h"
#include "lights/lights.h"
#include "phone/screens/borrowed.h"
#include "phone/screens/screens.h"
#include "vop/vopui.h"

static vopui_struct vopui;
static int wake_pipe[2] = { -1, -1 };

static void on_signal(int sig)
{
    char b = sig == SIGUSR1 ? 'u' : 't';
    ssize_t n = write(wake_pipe[1], &b, 1);   /* a full pipe already holds a wake-up */
    (void)n;
}

static void on_hangup(int sig)
{
    (void)sig;
}

/* ---- the table of calls: the lights work on the record's leading fields ------------------- */

static void calls_network_led(vopui_struct *r, int on) { network_led(vopui_lights(r), on); }
static void calls_network_led_blink(vopui_struct *r, int on)
{
    network_led_blink(vopui_lights(r), on);
}
static void calls_spk_led_blink(vopui_struct *r) { spk_led_blink(vopui_lights(r)); }
static void calls_speaker_led(vopui_struct *r, int on) { speaker_led(vopui_lights(r), on); }
static void calls_hold_led(vopui_struct *r, int on) { hold_led(vopui_lights(r), on); }
static void calls_hold_led_blink(vopui_struct *r) { hold_led_blink(vopui_lights(r)); }
static void calls_ser_icons_on(vopui_struct *r)
{
    lights_owner *o = vopui_lights(r);
    ser1_icon(o, 1);
    ser2_icon(o, 1);
    ser3_icon(o, 1);
    ser4_icon(o, 1);
}

static vopui_calls phone_calls(void)
{
    vopui_calls c = {};
    c.start_bl = start_bl;
    c.network_led = calls_network_led;
    c.network_led_blink = calls_network_led_blink;
    c.spk_led_blink = calls_spk_led_blink;
    c.speaker_led = calls_speaker_led;
    c.hold_led = calls_hold_led;
    c.hold_led_blink = calls_hold_led_blink;
    c.ser_icons_on = calls_ser_icons_on;
    c.icon_flashing = icon_flashing;
    c.arrow_timeout = arrow_timeout;
    c.vol_timeout = set_vol_timeout;
    c.hold_led_off = turn_off_hold_led;
    c.hold_led_on = turn_on_hold_led;
    c.net_led_off = turn_off_network_led;
    c.net_led_on = turn_on_network_led;
    c.spk_led_off = turn_off_spk_led;
    c.spk_led_on = turn_on_spk_led;
    c.rsip_timeout = rsip_timeout;
    c.save_volume_and_gray = save_volume_and_gray;
    c.show_rsip_info = show_rsip_info;
    c.show_svrd_info = show_svrd_info;
    c.startup_state = startup_state;
    c.idle_state = idle_state;
    c.reload_star_cmd = reload_star_cmd;
    c.init_phonebook = init_phonebook;
    c.build_index_phonebook = build_index_phonebook;
    c.browser_create = browser_create;
    c.browser_filter_exit = browser_filter_exit;
    return c;
}

/* ---- the end ------------------------------------------------------------------------------- */

static void release_browser(browser *b)
{
    if (!b)
        return;
    browser_close(b);
    httpcCloseClient(b->client);
    bstack_free(b->bstack);
    free(b);
}

static void release_all(void)
{
    release_browser(vopui.browser);
    vopui.browser = nullptr;
    vopui_release(&vopui);
    lights_forget(vopui_lights(&vopui));    /* the backlight controller the audio made */
    audio_forget(&vopui.owner);
}

static int on_wake(void *data, int mask, int fd)
{
    (void)data;
    (void)mask;
    char b[16];
    ssize_t n = read(fd, b, sizeof b);
    bool stop = false;
    for (ssize_t i = 0; i < n; i++) {
        if (b[i] == 'u') {
            struct mallinfo2 mi = mallinfo2();
            EVLOG(4, "heap in use: %zu bytes", mi.uordblks + mi.hblkhd);
        } else {
            stop = true;
        }
    }
    if (!stop)
        return 0;
    unregister_sock(fd, nullptr, on_wake);
    release_all();
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    fflush(stdout);
    exit(0);
}

static int wake_init(void)
{
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        EVLOG(1, "SYS ERROR: pipe: %m");
        return -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return register_sock(wake_pipe[0], EVLOOP_READABLE, nullptr, on_wake);
}

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGCHLD, SIG_IGN);
    app_init(argc, argv, 0, "vopui");
    wake_init();
    lights_install();                        /* before the audio opens: it makes the backlight */
    vopui_calls calls = phone_calls();
    vopui_set_calls(&calls);
    if (vopui_init(&vopui) < 0) {
        release_all();
        return 0;
    }
    vopui_args(&vopui, argc, argv);
    app_run();
    release_all();
    return 0;
}
