/*
 * vopui - the handset program's main record and its start-up: the record every phone screen
 * gets as its context, filled from the store; the channels on which the phone daemons talk to
 * it; its timers; the display-channel switch.
 *
 * What a caller can get wrong:
 * - The record is one static instance for the life of the process, and begins with its
 *   ui_client header, so it is the context of every phone state.
 * - audio is NULL until open_audio() succeeds, and open_audio() may keep failing: every use of
 *   the audio record or of its fields checks for it, and goes on without sound.
 * - The screens, LEDs, feature codes and phone book of the phone are reached only through the
 *   table of vopui_calls (vopui_set_calls).  A slot still unset refuses: it logs its own name
 *   and does nothing (0 for results, NULL for records).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

#include "audio/audio.h"
#include "evloop/evloop.h"
#include "lights/lights.h"
#include "uiengine/ui_client.h"

struct browser;

constexpr const char *VOPUI_SOCKET     = "/tmp/.vopui";   /* the daemons' datagrams */
constexpr const char *VOPUI_FIFO       = "/etc/ipin";     /* words written by local scripts */
constexpr const char *VOPUI_GLCD       = "/dev/glcd";     /* icons of the text panels */
constexpr const char *VOPUI_LOCALE_DIR = "/usr/share/locale";
constexpr const char *VOPUI_PHONEBOOK  = "/var/lib/vop/phonebook.db";
constexpr int         VOPUI_UDP_PORT   = 5005;
constexpr int         VOPUI_PHONEBOOK_ENTRIES = 200;
constexpr size_t      VOPUI_ADDR       = 128;   /* room for the last sender's address */
constexpr size_t      VOPUI_PREFIX     = 32;    /* dial prefix: 31 characters and a NUL */
constexpr size_t      VOPUI_NUMBER     = 64;
constexpr size_t      VOPUI_NAME       = 128;
constexpr size_t      VOPUI_SCRI       = 256;
constexpr size_t      VOPUI_LAST_NUMBER = 128;

/* The record begins with the fields the lights work on, in the lights' own order (lights.h,
 * lights_owner), so that the record is the lights' record too: their timers' data, their panel
 * words and the audio's ring icon all reach it as it is (vopui_lights). */
struct vopui_struct {
    ui_client    ui;                 /* always first: the context of the phone's states */
    audio_owner  owner;              /* owner.audio, owner.audio_ready, owner.lcd_type */
    int          glcd_fd;            /* "/dev/glcd", LCD types 0 and 1 only; else -1 */
    app_timer   *icon_timer;         /* 1,000 ms, registration icons flashing */
    app_timer   *arrow_timer;        /* 100 ms */
    app_timer   *hold_led_off_timer, *hold_led_on_timer;   /* 500 ms each */
    app_timer   *spk_led_off_timer, *spk_led_on_timer;     /* 100 ms each */
    app_timer   *net_led_off_timer, *net_led_on_timer;     /* 1,500 ms each */
    int          ring_adjust;
    union {
        sockaddr_storage ss;
        char             bytes[VOPUI_ADDR];
    } from_addr;                     /* sender of the last daemon datagram */
    socklen_t    from_len;           /* its length; 0 before any named sender spoke */
    int          from_sock;          /* descriptor it arrived on; -1 before; replies leave here */
    int          channel;            /* display channel 1, 2 or 3 */
    int          covered_fd;         /* channel 1's connection while channel 2's covers it in
                                        ui.display_fd; -1 when channel 2 is not up */
    app_timer   *app_dial_timer;     /* 1,000 ms, app_dial_timeout */
    app_timer   *rsip_timer;         /* 10,000 ms, the unable-to-register screen */
    app_timer   *vol_timer;          /* 1,000 ms, volume saving */
    char         call_time[16];      /* "hh:mm:ss" */
    char        *call_text;          /* owned, or NULL */
    char        *last_number;        /* 128-byte heap buffer */
    char         prefix[VOPUI_PREFIX];
    char         cid_name[VOPUI_NAME];
    char         cid_number[VOPUI_NUMBER];
    char         third_party[VOPUI_NUMBER];
    char         predial[VOPUI_NUMBER];
    char         digits[VOPUI_NUMBER];
    char         hold_digits[VOPUI_NUMBER];
    char         input_number[VOPUI_NUMBER];
    char         scri_text[VOPUI_SCRI];
    int          net_up;
    int          vacant;             /* "VACANT NUMBER" came; the next busy reads Not Available */
    int          hands_free;
    int          call_secs;
    int          mwi;
    int          vol_changed;
    int          endpoint_mode;      /* 0 voice gateway, 1 LAN phone, 2 plain */
    int          registered;
    int          plugged;
    int          app_dialing;        /* a daemon's "D" dial is under way */
    int          dnd;
    int          hide_all_cid;
    int          next_cid;           /* 0 as configured, 2 shown, 3 withheld: next call only */
    int          entry_mode;
    int          vol_target;         /* 1 earpiece, 2 ringer, 4 key tone */
    int          ep_level, rg_level, kt_level;   /* 0..5 */
    struct browser *browser;       /* the XML page browser; NULL without one */
    int          vol_icon_shown;
    char         pbx_mode;
    int          memory_pos;         /* position in the memory-dial list */
    int          fifo_fd, fifo_wfd;  /* "/etc/ipin" read end, and the write end kept open */
    int          unix_fd, udp_fd;    /* the daemons' channels; -1 when closed */
};

#define VOPUI_SAME_AS_LIGHTS(mine, theirs) \
    static_assert(offsetof(vopui_struct, mine) == offsetof(lights_owner, theirs), #mine)
VOPUI_SAME_AS_LIGHTS(ui, ui);
VOPUI_SAME_AS_LIGHTS(owner, media);
VOPUI_SAME_AS_LIGHTS(glcd_fd, glcd_fd);
VOPUI_SAME_AS_LIGHTS(icon_timer, icon_timer);
VOPUI_SAME_AS_LIGHTS(arrow_timer, arrow_timer);
VOPUI_SAME_AS_LIGHTS(hold_led_off_timer, hold_led_off_timer);
VOPUI_SAME_AS_LIGHTS(hold_led_on_timer, hold_led_on_timer);
VOPUI_SAME_AS_LIGHTS(spk_led_off_timer, spk_led_off_timer);
VOPUI_SAME_AS_LIGHTS(spk_led_on_timer, spk_led_on_timer);
VOPUI_SAME_AS_LIGHTS(net_led_off_timer, net_led_off_timer);
VOPUI_SAME_AS_LIGHTS(net_led_on_timer, net_led_on_timer);
VOPUI_SAME_AS_LIGHTS(ring_adjust, ring_adjust);
#undef VOPUI_SAME_AS_LIGHTS

/* The record as the lights see it. */
inline lights_owner *vopui_lights(vopui_struct *r)
{
    return reinterpret_cast<lights_owner *>(r);
}

/* Program-wide gain of the key tone (level x 17 - 96); the ringer's, rg_vol, lives with the
 * lights, and ep_vol, side_tone, acp_out, enable_speaker and bl with the audio. */
extern int kt_vol;

/* The gain of a level 0..5. */
constexpr int vopui_gain(int level) { return level * 17 - 96; }

/* ---- what the phone's screens, LEDs and books provide ----------------------------------- */

struct vopui_calls {
    int  (*start_bl)(bl_record *b, int ms, int blink);
    void (*network_led)(vopui_struct *r, int on);
    void (*network_led_blink)(vopui_struct *r, int on);
    void (*spk_led_blink)(vopui_struct *r);
    void (*speaker_led)(vopui_struct *r, int on);
    void (*hold_led)(vopui_struct *r, int on);
    void (*hold_led_blink)(vopui_struct *r);
    void (*ser_icons_on)(vopui_struct *r);        /* ser1_icon to ser4_icon */
    int  (*icon_flashing)(void *r);               /* timer callbacks */
    int  (*arrow_timeout)(void *r);
    int  (*vol_timeout)(void *r);
    int  (*hold_led_off)(void *r), (*hold_led_on)(void *r);
    int  (*net_led_off)(void *r), (*net_led_on)(void *r);
    int  (*spk_led_off)(void *r), (*spk_led_on)(void *r);
    int  (*rsip_timeout)(void *r);
    void (*save_volume_and_gray)(vopui_struct *r);
    void (*show_rsip_info)(vopui_struct *r);
    void (*show_svrd_info)(vopui_struct *r);
    const ui_state_row *startup_state;
    const ui_state_row *idle_state;
    void (*reload_star_cmd)(void);
    int  (*init_phonebook)(const char *path, int entries);
    void (*build_index_phonebook)(vopui_struct *r);
    ::browser *(*browser_create)(const char *host, unsigned short port, const char *url);
    int  (*browser_filter_exit)(::browser *b);
};

/* The table in use; never NULL. */
const vopui_calls *vopui_get_calls(void);

/* Copies the table; an empty slot keeps its refusing default.  NULL puts every default back. */
void vopui_set_calls(const vopui_calls *calls);

/* The table whose every slot refuses (logs "<name>: not built" and does nothing). */
const vopui_calls *vopui_unbuilt_calls(void);

/* ---- start-up ----------------------------------------------------------------------------- */

/* The start-up in its order: the record, the display, the dial prefix, the three daemon
 * channels, the panel device (text panels), the timers, stale daemons stopped, the first
 * screens.  0, or -1 (logged) when the display, a channel or the panel cannot be opened. */
int vopui_init(vopui_struct *r);

/* The command line after start-up: "-p" or "--prefix" and the dial prefix (cut to 31), which
 * replaces the LAN prefix; anything else is logged and passed over. */
void vopui_args(vopui_struct *r, int argc, char **argv);

/* Zeroes the record and fills it from the store.  Cannot fail (a failed allocation of
 * last_number is logged and ends the filling). */
void init_vopui_struct(vopui_struct *r);

/* Releases what the record holds (timers, channels, buffers, display); for an orderly exit. */
void vopui_release(vopui_struct *r);

/* LANG (default "en_US") into the environment, the locale, and the message domain "vopui". */
void set_language(void);

/* Sends sig to every process whose first argument's last component is exactly name. */
void killall(const char *name, int sig);

/* A Unix datagram socket (fd < 0: a new one) bound to the device path, or -1 (logged). */
int unix_datagram_listen(int fd, const char *path);

/* UDP port 5005 on the loopback address, registered with the daemon reader.  0 or -1. */
int udp_init(vopui_struct *r);

/* Switches the display channel to 1, 2 or 3.  0, or -1 (already there, or an open failed).
 * Channel 2 is a connection that covers channel 1 in ui.display_fd until channel 1 is asked
 * for again; channel 3 is ui.display_fd2, kept beside either until close_channel(3).  Going
 * to a channel whose connection is still up uses it again; only the state's connection
 * fields change, never the state loaded meanwhile. */
int change_channel(vopui_struct *r, int n);

/* Closes channel 3's or channel 2's connection when it is up; the current channel then falls
 * back to the one beneath (3 to 2 when channel 2 still covers channel 1, else to 1). */
void close_channel(vopui_struct *r, int n);

/* The store value of key copied into out (cut to size - 1) when the key is set; else out is
 * left as it was. */
void get_memorydial_record(const char *key, char *out, size_t size);
