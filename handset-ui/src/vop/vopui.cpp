/*
 * Builds the handset program's main record from the store, opens the channels the phone daemons
 * talk through, and takes it all down again. vopui_init() runs the whole start-up: it fills the
 * record, opens the display, registers the Unix socket, the FIFO and the UDP port with the event
 * loop, creates the timers and loads the "START UP" state. Screens, LEDs and books are reached
 * through one replaceable table of function pointers, which has to be set before vopui_init()
 * because the timers take their callbacks from it. The display-channel switch shares display_fd,
 * display_fd2 and covered_fd with the release code, and -1 in them means no connection.
 */
#include "vop/vopui.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libintl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/devport.h"
#include "panel/panel.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

// Level 3 gives 3 x 17 - 96 = -45; this holds until init_vopui_struct() puts the gain of the
// stored level here.
int kt_vol = vopui_gain(3);

/* ---- contents ----
 * the table of the phone's calls and its refusing defaults; the record's start-up and
 * release; language, stale daemons, channels; the display-channel switch.
 */
static int  level_from_store(const char *saved, const char *working);
static void open_timers(vopui_struct *r);
static void uncover(vopui_struct *r);

/* ---- the phone's calls --------------------------------------------------------------------- */

#define UNBUILT(name) EVLOG(2, "%s: not built", name)

// These defaults each match the signature of their slot, so callers go through the table without
// testing a slot for NULL.
static int  no_start_bl(bl_record *, int, int) { UNBUILT("start_bl"); return 0; }
static void no_network_led(vopui_struct *, int) { UNBUILT("network_led"); }
static void no_network_led_blink(vopui_struct *, int) { UNBUILT("network_led_blink"); }
static void no_spk_led_blink(vopui_struct *) { UNBUILT("spk_led_blink"); }
static void no_speaker_led(vopui_struct *, int) { UNBUILT("speaker_led"); }
static void no_hold_led(vopui_struct *, int) { UNBUILT("hold_led"); }
static void no_hold_led_blink(vopui_struct *) { UNBUILT("hold_led_blink"); }
static void no_ser_icons_on(vopui_struct *) { UNBUILT("ser_icons_on"); }
static int  no_icon_flashing(void *) { UNBUILT("icon_flashing"); return 0; }
static int  no_arrow_timeout(void *) { UNBUILT("arrow_timeout"); return 0; }
static int  no_vol_timeout(void *) { UNBUILT("vol_timeout"); return 0; }
static int  no_hold_led_off(void *) { UNBUILT("hold_led_off"); return 0; }
static int  no_hold_led_on(void *) { UNBUILT("hold_led_on"); return 0; }
static int  no_net_led_off(void *) { UNBUILT("net_led_off"); return 0; }
static int  no_net_led_on(void *) { UNBUILT("net_led_on"); return 0; }
static int  no_spk_led_off(void *) { UNBUILT("spk_led_off"); return 0; }
static int  no_spk_led_on(void *) { UNBUILT("spk_led_on"); return 0; }
static int  no_rsip_timeout(void *) { UNBUILT("rsip_timeout"); return 0; }
static void no_save_volume_and_gray(vopui_struct *) { UNBUILT("save_volume_and_gray"); }
static void no_show_rsip_info(vopui_struct *) { UNBUILT("show_rsip_info"); }
static void no_show_svrd_info(vopui_struct *) { UNBUILT("show_svrd_info"); }
static void no_reload_star_cmd(void) { UNBUILT("reload_star_cmd"); }
static int  no_init_phonebook(const char *, int) { UNBUILT("init_phonebook"); return 0; }
static void no_build_index_phonebook(vopui_struct *) { UNBUILT("build_index_phonebook"); }
// NULL is a result that init_vopui_struct() expects: it logs the failure, skips the filter call
// and goes on without a browser.
static browser *no_browser_create(const char *, unsigned short, const char *)
{
    UNBUILT("browser_create");
    return nullptr;
}
static int no_browser_filter_exit(browser *) { UNBUILT("browser_filter_exit"); return 0; }

static int no_state_enter(ui_client *, const char *, const char *)
{
    UNBUILT("phone state");
    return -1;
}
// Serves as both the start-up and the idle state until real ones are set; the NULL row ends the
// table.
static const ui_state_row no_state[] = {
    { ".enter", no_state_enter },
    { nullptr, nullptr },
};

// A slot added to vopui_calls needs a default here, or it stays NULL and a call through it
// crashes.
static const vopui_calls unbuilt = {
    .start_bl              = no_start_bl,
    .network_led           = no_network_led,
    .network_led_blink     = no_network_led_blink,
    .spk_led_blink         = no_spk_led_blink,
    .speaker_led           = no_speaker_led,
    .hold_led              = no_hold_led,
    .hold_led_blink        = no_hold_led_blink,
    .ser_icons_on          = no_ser_icons_on,
    .icon_flashing         = no_icon_flashing,
    .arrow_timeout         = no_arrow_timeout,
    .vol_timeout           = no_vol_timeout,
    .hold_led_off          = no_hold_led_off,
    .hold_led_on           = no_hold_led_on,
    .net_led_off           = no_net_led_off,
    .net_led_on            = no_net_led_on,
    .spk_led_off           = no_spk_led_off,
    .spk_led_on            = no_spk_led_on,
    .rsip_timeout          = no_rsip_timeout,
    .save_volume_and_gray  = no_save_volume_and_gray,
    .show_rsip_info        = no_show_rsip_info,
    .show_svrd_info        = no_show_svrd_info,
    .startup_state         = no_state,
    .idle_state            = no_state,
    .reload_star_cmd       = no_reload_star_cmd,
    .init_phonebook        = no_init_phonebook,
    .build_index_phonebook = no_build_index_phonebook,
    .browser_create        = no_browser_create,
    .browser_filter_exit   = no_browser_filter_exit,
};

// The working copy. It is changed in place, so a pointer from vopui_get_calls() stays valid and
// sees later changes.
static vopui_calls calls = unbuilt;

const vopui_calls *vopui_get_calls(void)
{
    return &calls;
}

const vopui_calls *vopui_unbuilt_calls(void)
{
    return &unbuilt;
}

void vopui_set_calls(const vopui_calls *c)
{
    // Starts from the defaults, so nothing of an earlier table survives. For the same reason c
    // must not be the pointer from vopui_get_calls(): this line would wipe its slots before they
    // are copied.
    calls = unbuilt;
    if (!c)
        return;
// Copies one slot if it is filled. A new slot needs its own TAKE below, otherwise the caller's
// function is silently ignored.
#define TAKE(slot) if (c->slot) calls.slot = c->slot
    TAKE(start_bl); TAKE(network_led); TAKE(network_led_blink); TAKE(spk_led_blink);
    TAKE(speaker_led); TAKE(hold_led); TAKE(hold_led_blink); TAKE(ser_icons_on);
    TAKE(icon_flashing); TAKE(arrow_timeout); TAKE(vol_timeout); TAKE(hold_led_off);
    TAKE(hold_led_on); TAKE(net_led_off); TAKE(net_led_on); TAKE(spk_led_off);
    TAKE(spk_led_on); TAKE(rsip_timeout); TAKE(save_volume_and_gray); TAKE(show_rsip_info);
    TAKE(show_svrd_info); TAKE(startup_state); TAKE(idle_state); TAKE(reload_star_cmd);
    TAKE(init_phonebook); TAKE(build_index_phonebook); TAKE(browser_create);
    TAKE(browser_filter_exit);
#undef TAKE
}

/* ---- the record ---------------------------------------------------------------------------- */

/* The saved level copied into the working key; its value, 3 when empty or absent. */
static int level_from_store(const char *saved, const char *working)
{
    // Must begin empty: get_memorydial_record() leaves the buffer alone when the key is unset, and
    // the empty text is what selects level 3 below.
    char value[16] = "";
    get_memorydial_record(saved, value, sizeof value);
    // The working key gets the saved text as it is, so with nothing saved it becomes empty
    // although the level returned is 3.
    setsyscfg(working, value);
    if (value[0] == '\0')
        return 3;
    return atoi(value);
}

void init_vopui_struct(vopui_struct *r)
{
    const vopui_calls *c = vopui_get_calls();
    memset(r, 0, sizeof *r);
    r->from_sock = -1;
    // After the memset these would be 0, which is a valid descriptor; -1 is what vopui_release()
    // takes as closed.
    r->glcd_fd = r->fifo_fd = r->fifo_wfd = r->unix_fd = r->udp_fd = -1;
    r->owner.ui = r;
    r->last_number = static_cast<char *>(calloc(1, VOPUI_LAST_NUMBER));
    if (!r->last_number) {
        EVLOG(1, "SYS ERROR: %m");
        return;
    }
    r->scri_text[0] = '\0';
    r->net_up = 1;
    r->plugged = 1;
    r->call_text = nullptr;

    const char *v = getsyscfg("SIDE_TONE");
    side_tone = v && *v ? atoi(v) : 0;
    v = getsyscfg("DISABLE_ALL_CID");
    // Only the exact text "1" switches this on; an unset key or any other value means off. The
    // do-not-disturb setting below works the same way.
    r->hide_all_cid = v && strcmp(v, "1") == 0;
    v = getsyscfg("ENABLE_DO_NOT_DISTURB");
    r->dnd = v && strcmp(v, "1") == 0;
    v = getsyscfg("LCD");
    // Type 3 unless the store says exactly "0" or "1"; a value of "2", for instance, also ends as
    // 3. The types 0 and 1 get the message locale here, and the panel device and icon timer in
    // vopui_init().
    r->owner.lcd_type = 3;
    if (v && strcmp(v, "0") == 0)
        r->owner.lcd_type = 0;
    else if (v && strcmp(v, "1") == 0)
        r->owner.lcd_type = 1;

    r->vol_changed = 0;
    snprintf(r->call_time, sizeof r->call_time, "00:00:00");
    if (r->owner.lcd_type != 3)
        set_language();
    ui_client_init(&r->ui);
    // Has to follow ui_client_init(), so that these values are the ones that last.
    r->ui.display_fd = r->ui.display_fd2 = -1;   /* no connection yet */
    r->covered_fd = -1;

    r->browser = c->browser_create("127.0.0.1", 80, nullptr);
    if (!r->browser) {
        EVLOG(2, "FAILED");
        printf(" \n \n vopui->browser crease error \n \n  ");
    } else {
        c->browser_filter_exit(r->browser);
    }

    r->ep_level = level_from_store("SAVEEP_VOL", "EP_VOL");
    r->rg_level = level_from_store("SAVERG_VOL", "RG_VOL");
    r->kt_level = level_from_store("SAVEKT_VOL", "KT_VOL");
    // Gains rise by 17 a level: level 0 is -96, level 3 is -45 and level 5 is -11.
    ep_vol = vopui_gain(r->ep_level);
    rg_vol = vopui_gain(r->rg_level);
    kt_vol = vopui_gain(r->kt_level);

    r->vol_icon_shown = 0;
    r->vol_target = 1;
    r->memory_pos = 0;
    c->build_index_phonebook(r);
}

// Creates the timers without calling start_timer(). The callbacks are copied out of the table now,
// so a later vopui_set_calls() does not change them.
static void open_timers(vopui_struct *r)
{
    const vopui_calls *c = vopui_get_calls();
    r->vol_timer = create_timer(1000, r, c->vol_timeout);
    r->arrow_timer = create_timer(100, r, c->arrow_timeout);
    r->app_dial_timer = create_timer(1000, r, app_dial_timeout);
    r->hold_led_off_timer = create_timer(500, r, c->hold_led_off);
    r->hold_led_on_timer = create_timer(500, r, c->hold_led_on);
    r->spk_led_off_timer = create_timer(100, r, c->spk_led_off);
    r->spk_led_on_timer = create_timer(100, r, c->spk_led_on);
    r->net_led_off_timer = create_timer(1500, r, c->net_led_off);
    r->net_led_on_timer = create_timer(1500, r, c->net_led_on);
    r->rsip_timer = create_timer(10000, r, c->rsip_timeout);
}

// Each step that fails returns -1 at once and leaves the earlier ones open; their descriptors are
// in the record, where vopui_release() finds them.
int vopui_init(vopui_struct *r)
{
    const vopui_calls *c = vopui_get_calls();
    init_vopui_struct(r);
    if (ui_client_open(&r->ui) < 0) {
        EVLOG(2, "FAILED");
        return -1;
    }
    r->channel = 1;
    r->owner.audio = nullptr;
    // Has to come after the record is zeroed and before vopui_args(), whose prefix replaces this
    // one.
    init_mgw_prefix(r);

    r->unix_fd = unix_datagram_listen(-1, VOPUI_SOCKET);
    if (r->unix_fd < 0) {
        EVLOG(2, "FAILED");
        return -1;
    }
    register_sock(r->unix_fd, 1, r, vopinfo_callback);

    std::string fifo = devpath(VOPUI_FIFO);
    // Without blocking, the read end opens even when no writer exists. The FIFO must already be
    // there, since open() is not asked to create it.
    r->fifo_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (r->fifo_fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    // Opened second on purpose: a non-blocking open for writing fails with ENXIO while nobody has
    // the FIFO open for reading. With no writer left, reads would return 0 and the loop would keep
    // finding the descriptor ready.
    r->fifo_wfd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);   /* keeps end-of-file away */
    register_sock(r->fifo_fd, 1, r, vopui_info_callback);

    if (udp_init(r) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    if (r->owner.lcd_type == 0 || r->owner.lcd_type == 1) {
        r->glcd_fd = panel_open(VOPUI_GLCD, O_WRONLY);   /* the icons' writer */
        if (r->glcd_fd < 0) {
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
        // Only the text panels get this timer; for LCD type 3 it stays NULL, which vopui_release()
        // checks for.
        r->icon_timer = create_timer(1000, r, c->icon_flashing);
        start_timer(r->icon_timer, 1);
    }
    open_timers(r);
    // Old daemons are stopped only once the socket, the FIFO and the UDP port are all open. The
    // name must match exactly, so "vop" does not hit this program's own "vopui".
    killall("vop", SIGTERM);
    killall("voxua", SIGTERM);
    if (r->owner.lcd_type == 3)
        c->network_led(r, 1);
    c->reload_star_cmd();
    c->init_phonebook(VOPUI_PHONEBOOK, VOPUI_PHONEBOOK_ENTRIES);
    fprintf(stderr, "%s():%d: CHECKPOINT\n", __func__, __LINE__);
    c->show_rsip_info(r);

    printf("Initiate pbx mode\n\n");
    const char *pbx = getsyscfg("PBX_MODE");
    // Only the first character counts; an unset or empty key gives 0, which means no PBX mode.
    r->pbx_mode = pbx ? pbx[0] : 0;
    if (r->pbx_mode)
        printf("Initiate pbx mode = %c\n\n", r->pbx_mode);
    fflush(stdout);
    // Comes last, so the state's handlers find the timers created and the phone book call already
    // made.
    ui_client_load_state(&r->ui, "START UP", c->startup_state, 0);
    return 0;
}

void vopui_release(vopui_struct *r)
{
    // Holds the addresses of the fields rather than their values, so the loop can also set each
    // timer in the record to NULL.
    app_timer **timers[] = { &r->icon_timer, &r->hold_led_off_timer, &r->hold_led_on_timer,
                             &r->net_led_off_timer, &r->net_led_on_timer,
                             &r->spk_led_off_timer, &r->spk_led_on_timer, &r->app_dial_timer,
                             &r->rsip_timer, &r->vol_timer, &r->arrow_timer };
    for (app_timer **t : timers) {
        if (*t)
            destroy_timer(*t);
        *t = nullptr;
    }
    int *fds[] = { &r->unix_fd, &r->udp_fd, &r->fifo_fd };
    // Paired with fds by index: each descriptor must be unregistered with the same callback it was
    // registered with.
    app_sock_cb cbs[] = { vopinfo_callback, vopinfo_callback, vopui_info_callback };
    for (size_t i = 0; i < 3; i++) {
        if (*fds[i] >= 0) {
            // Unregistered before it is closed, because the system may give a closed number to the
            // next file opened.
            unregister_sock(*fds[i], r, cbs[i]);
            close(*fds[i]);
        }
        *fds[i] = -1;
    }
    if (r->fifo_wfd >= 0)
        close(r->fifo_wfd);
    if (r->glcd_fd >= 0)
        panel_close(r->glcd_fd);
    r->fifo_wfd = r->glcd_fd = -1;
    if (r->ui.display_fd2 >= 0)
        ui_client_close3(&r->ui);
    // When channel 2 is up there are two connections: uncover() closes channel 2's and puts
    // channel 1's back into display_fd, where the next test closes it. The other order would leave
    // channel 1's open.
    if (r->covered_fd >= 0)
        uncover(r);
    if (r->ui.display_fd >= 0)
        ui_client_close(&r->ui);
    free(r->last_number);
    free(r->call_text);
    r->last_number = r->call_text = nullptr;
}

/* ---- language, stale daemons, channels ----------------------------------------------------- */

void set_language(void)
{
    const char *lang = getsyscfg("LANG");
    if (!lang)
        lang = "en_US";
    // Overwrites any inherited LANG, so the environment agrees with the locale set on the next
    // line.
    setenv("LANG", lang, 1);
    setlocale(LC_ALL, lang);
    bindtextdomain("vopui", devpath(VOPUI_LOCALE_DIR).c_str());
    textdomain("vopui");
}

void killall(const char *name, int sig)
{
    std::string proc = devpath("/proc");
    DIR *d = opendir(proc.c_str());
    if (!d) {
        fprintf(stderr, "minderd: %s:%d: ", __FILE_NAME__, __LINE__);
        fprintf(stderr, "cannot open /proc");
        fprintf(stderr, "\n");
        return;
    }
    while (dirent *e = readdir(d)) {
        // Processes are the entries of /proc with numeric names; the rest are skipped.
        if (!isdigit((unsigned char)e->d_name[0]))
            continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/%.127s/cmdline", proc.c_str(), e->d_name);
        int fd = open(path, O_RDONLY);
        // A process may end between the directory read and this open, so a failure just moves on
        // to the next one.
        if (fd < 0)
            continue;
        // One byte more than is read, and zeroed, so the text always ends in a NUL.
        char cmd[129] = {0};
        ssize_t n = read(fd, cmd, 128);
        close(fd);
        // Kernel threads have an empty command line and are passed over here.
        if (n <= 0)
            continue;
        // Arguments in cmdline are separated by NULs, so the search sees the first one only:
        // "/usr/bin/vop", NUL, "-p" gives "vop", and slashes in later arguments do not matter.
        const char *slash = strrchr(cmd, '/');
        const char *prog = slash ? slash + 1 : cmd;
        if (strcmp(prog, name) == 0)
            kill((pid_t)atoi(e->d_name), sig);
    }
    closedir(d);
}

int unix_datagram_listen(int fd, const char *path)
{
    // Remembers whether the socket was created here: on failure only such a socket is closed,
    // while a descriptor passed in stays open for its owner.
    bool made = false;
    if (fd < 0) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
        made = true;
    }
    std::string host = devpath(path);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", host.c_str());
    // A socket file left by an earlier run would make bind() fail with "address already in use".
    unlink(sa.sun_path);
    // The length is tested first, so a path that snprintf() had to cut is never bound under its
    // shortened name.
    if (host.size() >= sizeof sa.sun_path ||
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        if (made)
            close(fd);
        return -1;
    }
    return fd;
}

int udp_init(vopui_struct *r)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)devport(VOPUI_UDP_PORT));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);   /* only this phone's own daemons */
    int fd = udp_bind(-1, &sa, sizeof sa);
    if (fd < 0) {
        EVLOG(2, "FAILED");
        return -1;
    }
    r->udp_fd = fd;
    // Uses the same reader as the Unix socket, so words from both are handled alike.
    register_sock(fd, 1, r, vopinfo_callback);
    return 0;
}

/* Channel 2's connection goes and channel 1's comes back into display_fd; channel 3's, beside
 * them, and the state loaded meanwhile stay as they are. */
static void uncover(vopui_struct *r)
{
    ui_client_close2(&r->ui);
    r->ui.display_fd = r->covered_fd;
    r->covered_fd = -1;
}

// For example, with channel 1 on descriptor 7, going to 2 saves 7 in covered_fd and opens a new
// connection; going back to 1 closes that one and returns 7 to display_fd. A failed open leaves
// the channel number and covered_fd as they were.
int change_channel(vopui_struct *r, int n)
{
    printf("change_channel %d\n", n);
    if (n == r->channel)
        return -1;
    if (n == 2) {
        if (r->covered_fd >= 0 && r->ui.display_fd >= 0) {
            r->channel = 2;          /* still up beneath channel 3 */
            return 0;
        }
        // Channel 1's connection, read before the open replaces display_fd. If covered_fd already
        // holds it, that one is kept, since display_fd then belongs to channel 2.
        int main_fd = r->covered_fd >= 0 ? r->covered_fd : r->ui.display_fd;
        if (ui_client_open2(&r->ui) < 0) {
            EVLOG(2, "FAILED");
            return -1;
        }
        r->covered_fd = main_fd;
        r->channel = 2;
        return 0;
    }
    if (n == 3) {
        // Channel 3 has a descriptor of its own, so a connection still up is used again and
        // whatever is in display_fd is untouched.
        if (r->ui.display_fd2 < 0 && ui_client_open3(&r->ui) < 0) {
            EVLOG(2, "FAILED");
            return -1;
        }
        r->channel = 3;
        return 0;
    }
    if (n == 1) {
        // With nothing covered, display_fd is already channel 1's, and only the number changes;
        // channel 3's connection stays up.
        if (r->covered_fd >= 0)
            uncover(r);
        r->channel = 1;
        return 0;
    }
    return 0;
}

void close_channel(vopui_struct *r, int n)
{
    if (n == 3) {
        if (r->ui.display_fd2 >= 0)
            ui_client_close3(&r->ui);
        // The current channel moves only if it was the one closed; a covered connection means
        // channel 2 is still up beneath.
        if (r->channel == 3)
            r->channel = r->covered_fd >= 0 ? 2 : 1;
    } else if (n == 2) {
        if (r->covered_fd < 0)
            return;                  /* nothing covers channel 1 */
        uncover(r);
        // Closing channel 2 from channel 3 leaves 3 current; only its fallback changes from 2 to
        // 1.
        if (r->channel == 2)
            r->channel = 1;
    }
}

// A caller that needs a default must put it into out beforehand, as level_from_store() does.
void get_memorydial_record(const char *key, char *out, size_t size)
{
    const char *v = getsyscfg(key);
    if (!v || size == 0)
        return;
    snprintf(out, size, "%s", v);
}

// Run it after vopui_init(), which zeroes the record and would lose the prefix.
void vopui_args(vopui_struct *r, int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-p") == 0 || strcmp(argv[i], "--prefix") == 0) {
            if (i + 1 < argc) {
                snprintf(r->prefix, sizeof r->prefix, "%s", argv[i + 1]);
                fprintf(stderr, "vopui: prefix=\"%s\"\n", r->prefix);
                // Steps over the value, so the prefix itself is not reported as an invalid
                // parameter.
                i++;
            }
        } else {
            fprintf(stderr, "invalid parameter: %s\n", argv[i]);
        }
    }
}
