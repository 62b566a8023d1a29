/*
 * panelctl - the panel device and what panod shows besides client screens.
 *
 * Dimming: every key (and the word "dison") brings the panel to full brightness and restarts a
 * 30 s timer; its first expiry dims the panel, the second switches it off.  A locked panel is
 * only ever dimmed: the step stays at 2, so each expiry dims it again and re-arms.
 *
 * Sections: set-up and windows; title bar and icons; brightness, power and dimming.
 */
#include "draw/panelctl.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>

#include "draw/screen.h"
#include "syscfg/syscfg.h"

constexpr int32_t VOL_BACKGROUND = 0x654321;
constexpr int32_t VOL_ON         = 0xFF0000;
constexpr int32_t VOL_OFF        = 0x00FF00;
constexpr int     VOL_BARS       = 5;

static void panel_ioctl_words(unsigned long req, const int32_t *words, int log);
static void icon_onoff(window *w, const char *picture, int state);

/* ---- set-up and windows -------------------------------------------------------------------- */

void ac_windows_init(void)
{
    // Callers get no error to handle: a failed open ends the process here, so every line below can
    // rely on a valid panel_fd.
    screen.panel_fd = panel_open(PANEL_DEVICE, O_RDWR);
    if (screen.panel_fd < 0) {
        EVLOG(1, "SYS ERROR: open %s: %m", PANEL_DEVICE);
        exit(1);
    }
    set_oled_default(screen.panel_fd);
    // Parents come before children: title must exist before mute and call, and root before vol.
    // The icons sit side by side at the right end of the title bar, call in columns 128 to 143 and
    // mute in 144 to 159.
    screen.root  = create_window(0, 0, 160, 128, -1, -1, nullptr, "root", 0, 0);
    screen.title = create_window(0, 110, 160, 18, -1, DRAW_BLACK, nullptr, "title", 0, 1);
    screen.mute  = create_window(144, 112, 16, 16, -1, -1, screen.title, "mute", 1, 0);
    screen.vol   = create_window(44, 48, 72, 18, VOL_BACKGROUND, -1, screen.root, "vol", 1, 0);
    screen.call  = create_window(128, 112, 16, 16, -1, -1, screen.title, "call", 1, 0);
    load_image_to_window(ICON_STARTUP, screen.root);
    sync_fb();
}

// These ranges hold only until the first sync_fb(), which sets its own window and area before each
// push.
void set_oled_default(int fd)
{
    int32_t win[4] = { 0, 127, 0, 159 };
    int32_t area[5] = { 0, 0, 127, 0, 159 };
    panel_ioctl(fd, PANEL_IOC_WINDOW, (uintptr_t)win);
    if (panel_ioctl(fd, PANEL_IOC_AREA, (uintptr_t)area) < 0)
        EVLOG(1, "ioctl %m\n");
}

/* ---- title bar and icons ------------------------------------------------------------------- */

void panod_load_title(void)
{
    const char *num = getsyscfg("SIP_LOCAL_PHONE_NUM");
    load_image_to_window(ICON_TITLE, screen.title);
    if (!num || !*num)
        return;
    // The zeroed table matters: rows[1].length stays 0, which ends the drawing after one row.
    text_row rows[DRAW_ROWS] = {};
    int n = snprintf(rows[0].text, sizeof rows[0].text, "Extension %s", num);
    // snprintf returns the length the whole text would have had, so a 70-character number gives 80
    // and is cut to the 63 characters that were stored.
    rows[0].length = n < DRAW_ROW_TEXT ? n : DRAW_ROW_TEXT - 1;
    rows[0].face = screen.middle;
    draw_lines_in_window(rows, screen.title);
}

// The background is painted first and the bars over it. Level 3 makes bars 1 to 3 red and 4 and 5
// green; 0 or less leaves all green, 5 or more turns all red.
void show_vol_icon(int level)
{
    show_window(screen.vol, screen.root);
    for (int i = 1; i <= VOL_BARS; i++) {
        // Bars start at columns 46, 60, 74, 88 and 102, so the last ends at 113, inside the
        // background's 44 to 115.
        window *bar = create_window(46 + 14 * (i - 1), 49, 12, 16, i <= level ? VOL_ON : VOL_OFF,
                                    -1, screen.vol, "bar", 1, 0);
        show_window(bar, screen.root);
        destroy_window(bar);
    }
}

static void icon_onoff(window *w, const char *picture, int state)
{
    if (state == 1)
        load_image_to_window(picture, w);
    else
        clear_window(w);                    /* transparent: the root picture shows through */
}

void panel_status_icon(int kind, int state)
{
    switch (kind) {
    case PANEL_ICON_MUTE:
        icon_onoff(screen.mute, ICON_MUTE, state);
        break;
    case PANEL_ICON_VOL:
        // The cast makes a state of 255 into -1. A negative level is stored but draws nothing, and
        // it does not erase a bar already in the frame buffer.
        screen.vol_level = (int8_t)state;
        if (screen.vol_level >= 0)
            show_vol_icon(screen.vol_level);
        break;
    case PANEL_ICON_CALL:
        icon_onoff(screen.call, ICON_CALL, state);
        break;
    default:
        break;
    }
}

// The picture goes into the root window's own pixels, so it also becomes what
// panel_clear_to_title() later restores. The title follows because root covers the whole panel.
void panel_wallpaper(void)
{
    load_image_to_window(ICON_WALLPAPER, screen.root);
    panod_load_title();
}

void panel_clear_to_title(void)
{
    show_window(screen.root, screen.root);
    // draw_display() subtracts this height: the next screen under the title gets 128 - 18 - 0 =
    // 110 lines, where a one-row strip (13 + 2) would leave 95.
    screen.strip_height = 0;                /* the strip went with the rest */
    panod_load_title();
}

int panel_word(const char *word)
{
    if (strcasecmp(word, "lock") == 0)
        lock_oled_onoff(1);
    else if (strcasecmp(word, "unlock") == 0)
        lock_oled_onoff(0);
    else if (strcasecmp(word, "dison") == 0)
        turn_on_oled();
    else if (strcasecmp(word, "disoff") == 0)
        oled_onoff(0);                      /* the dimming timer runs on: a key wakes it */
    else
        return -1;
    return 0;
}

/* ---- brightness, power and dimming --------------------------------------------------------- */

static void panel_ioctl_words(unsigned long req, const int32_t *words, int log)
{
    // Failures stop here: callers get no result, and a message appears only when log is set.
    if (panel_ioctl(screen.panel_fd, req, (uintptr_t)words) < 0 && log)
        EVLOG(1, "ioctl %m\n");
}

void oled_dot_current(int on)
{
    static const int32_t bright[3] = { 171, 74, 203 };
    static const int32_t dimmed[3] = { 17, 17, 17 };
    panel_ioctl_words(PANEL_IOC_BRIGHTNESS, on ? bright : dimmed, 1);
}

// Brightness is set before power, so the panel does not come on with the dimmed values still in
// force.
void oled_onoff(int on)
{
    oled_dot_current(on);
    int32_t value = on;
    panel_ioctl_words(PANEL_IOC_POWER, &value, 1);
}

void turn_on_oled(void)
{
    // Back to step 2, so the next expiry dims the panel instead of switching it off.
    screen.dim_step = 2;
    oled_onoff(1);
    oled_dot_current(1);
    start_timer(screen.dim_timer, 1);
}

int oled_timer_init(void)
{
    screen.dim_step = 2;
    // An existing timer is reused on a repeated call. It has to be made before turn_on_oled(),
    // which starts it; the failure is reported only after the panel is lit.
    if (!screen.dim_timer)
        screen.dim_timer = create_timer(PANEL_DIM_MS, nullptr, oled_display_off);
    int32_t on = 1;
    panel_ioctl_words(PANEL_IOC_POWER, &on, 1);
    turn_on_oled();
    if (!screen.dim_timer) {
        EVLOG(2, "FAILED: dimming timer");
        return -1;
    }
    return 0;
}

// Unlocked, from step 2: the first expiry re-arms the timer, dims and leaves step 1; the second
// powers off, leaves step 0 and does not re-arm.
int oled_display_off(void *unused)
{
    (void)unused;
    stop_timer(screen.dim_timer);
    if (screen.dim_step == 2) {
        start_timer(screen.dim_timer, 1);
        oled_dot_current(0);
    } else if (screen.dim_step == 1) {
        oled_onoff(0);
    }
    // Updated last because the branches above test the step the expiry arrived with. Unlocked at
    // step 0 or below, an expiry changes nothing on the panel and only counts further down.
    screen.dim_step = screen.locked ? 2 : screen.dim_step - 1;
    EVLOG(4, " !!!!!!!!!! lock=%d  oled_step=%d !!!!!!!!!!!!!", screen.locked, screen.dim_step);
    return 0;
}

// Neither brightness nor dim_step changes here; the flag is read at the next expiry. Unlocking at
// step 2 therefore gives a full 30 s before dimming and another 30 s before power-off.
void lock_oled_onoff(int lock)
{
    screen.locked = lock;
    stop_timer(screen.dim_timer);
    start_timer(screen.dim_timer, 1);
    EVLOG(4, " !!!!!!!!!! lock=%d !!!!!!!!!!!!!", lock);
}
