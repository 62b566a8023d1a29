/*
 * panelctl - the panel itself: opening and setting it up, the fixed windows and their pictures,
 * the title bar, the status icons and volume bar, brightness, power and dimming.
 * The pictures live under "/usr/etc/icon/"; a missing picture leaves its window as it was.
 *
 * What a caller can get wrong: only ac_windows_init() and sync_fb() push a frame here; the icon
 * and title functions draw into the frame buffer and leave the push to the caller.
 */
#pragma once

constexpr int PANEL_DIM_MS     = 30000;   /* without keys: dimmed, then as long again: off */
constexpr int PANEL_ICON_MUTE  = 2;       /* kinds of the status-icon command */
constexpr int PANEL_ICON_VOL   = 3;
constexpr int PANEL_ICON_CALL  = 4;

constexpr const char *PANEL_DEVICE    = "/dev/glcd";
constexpr const char *ICON_STARTUP    = "/usr/etc/icon/startup.bmp";
constexpr const char *ICON_WALLPAPER  = "/usr/etc/icon/wallpaper.bmp";
constexpr const char *ICON_TITLE      = "/usr/etc/icon/title.bmp";
constexpr const char *ICON_MUTE       = "/usr/etc/icon/mute.bmp";
constexpr const char *ICON_CALL       = "/usr/etc/icon/call.bmp";

/* Opens the panel, sets it up, makes the fixed windows, shows the start-up picture.  Without a
 * panel the process cannot do its job and exits with status 1. */
void ac_windows_init(void);

void set_oled_default(int fd);

/* The title bar: its picture and "Extension <SIP_LOCAL_PHONE_NUM>" when the number is set. */
void panod_load_title(void);

/* The volume bar with `level` of its five bars red. */
void show_vol_icon(int level);

/* A status icon: kind PANEL_ICON_MUTE or PANEL_ICON_CALL on (state 1) or off, or the volume
 * level (PANEL_ICON_VOL, the state as a signed byte; below 0 no bar).  Other kinds do nothing. */
void panel_status_icon(int kind, int state);

/* The wallpaper on the whole panel and the title bar on it. */
void panel_wallpaper(void);

/* The panel as it is under every screen: the root window's picture and the title bar on it, no
 * notification strip. */
void panel_clear_to_title(void);

/* A panel word of the client, "lock", "unlock", "dison" or "disoff" in any case.  0, or -1 for
 * another word (nothing changes). */
int panel_word(const char *word);

void oled_dot_current(int on);
void oled_onoff(int on);
void turn_on_oled(void);
void lock_oled_onoff(int lock);

/* Makes the dimming timer and switches the panel on at full brightness.  -1 when the timer
 * cannot be made (logged); the panel is still switched on. */
int oled_timer_init(void);

/* The dimming timer's callback. */
int oled_display_off(void *unused);
