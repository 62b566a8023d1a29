/*
 * lights - what the handset shows outside its screen texts: the panel backlight (one
 * controller, lit for a time or blinking), the speaker, hold and network LEDs (steady or
 * blinking), the segment icons of the text panel (LCD type 1: registration, ring-volume bells,
 * speaker), the display server's mute icon, and the short timer that ends a volume key's click.
 *
 * What a caller can get wrong:
 * - The backlight controller exists only with the voice DSP: the DSP back end makes it through
 *   the audio hooks, so lights_install() must run before open_audio.  Without it (EP7211, or
 *   no GPIO id) every backlight operation does nothing.
 * - The icon masks, the network LED's last request and the flashing phase are program-wide, as
 *   the panel has one set of segments: never reset while the process runs (lights_forget, for
 *   tests, does).
 * - The LED timers and icon_timer, arrow_timer belong to the main record; lights_create_timers
 *   makes them with the record as their data, so their expiries run the operations here.
 *
 * This level sits above the audio and the engine: the audio calls up into it only through the
 * hooks lights_install() sets.
 */
#pragma once

#include <cstdint>

#include "audio/audio.h"
#include "evloop/evloop.h"
#include "uiengine/ui_client.h"

/* The backlight controller. */
struct bl_record {
    app_timer *timer;      /* its expiry runs handle_bl */
    int        period;     /* ms: the on-time, or half the blink cycle */
    int        blink;      /* non-zero: blink instead of switching off */
    int        phase;      /* counts restarts and expiries; its parity is on or off when blinking */
    int        gpio_id;    /* 0x8000 set: a pin of the voice DSP, through its control node */
    int        ctl_fd;     /* the DSP's control descriptor, for DSP pins */
    ui_client *ui;         /* receives the panel words; NULL: none are sent */
};

constexpr int BL_CREATE_MS = 5000;

/* LEDs. */
constexpr int LED_SPEAKER = 7;
constexpr int LED_HOLD    = 8;
constexpr int LED_NETWORK = 9;

/* What the lights need of the program's main record.  The main record begins with its engine
 * header, so the record itself is the context the panel words go to. */
struct lights_owner {
    ui_client   ui;                      /* first: the record is a context */
    audio_owner media;                   /* the audio record and lcd_type; media.ui = this */
    int         glcd_fd;                 /* "/dev/glcd" for LCD types 0 and 1, else -1 */
    app_timer  *icon_timer;              /* 1,000 ms, icon_flashing (LCD types 0 and 1) */
    app_timer  *arrow_timer;             /* 100 ms, arrow_timeout */
    app_timer  *hold_led_off_timer, *hold_led_on_timer;   /* lit and dark times, 500 ms */
    app_timer  *spk_led_off_timer, *spk_led_on_timer;     /* 100 ms */
    app_timer  *net_led_off_timer, *net_led_on_timer;     /* 1,500 ms */
    int         ring_adjust;             /* AUDIO_TONE_KEEP_SOUND while a ring table is loaded */
};

/* Program-wide state. */
extern int     rg_vol;                   /* ringer gain */
extern uint8_t icon_mask_a;              /* page 1 */
extern uint8_t icon_mask_b, icon_mask_c; /* page 2 */
extern int     net_led_requested;        /* last state asked of the network LED's blinking */
extern int     icon_flash_phase;

/* ---- start-up ------------------------------------------------------------------------------ */

/* Sets the audio hooks (making the controller, giving it the main record, the ring icon) and
 * the engine's backlight hook (every key: start_bl(bl, 5000, 0)). */
void lights_install(void);

/* Creates the main record's light timers with the record as their data, none started
 * (icon_timer only for LCD types 0 and 1).  0, or -1 when one cannot be made. */
int lights_create_timers(lights_owner *o);

/* For tests: destroys the timers and the controller, resets the program-wide state and the
 * hooks, as a new process has them. */
void lights_forget(lights_owner *o);

/* ---- backlight ----------------------------------------------------------------------------- */

/* The controller, already lit for 5,000 ms; NULL without an id (negative: LCD_BL_CONTROL) or
 * memory or timer. */
bl_record *blCreate(int gpio_id, int ctl_fd);

/* Light on for period ms, then off and "unlock"; or blinking with that half-cycle until the
 * next call.  "DISCON" goes first.  Nothing without a controller.  0. */
int start_bl(bl_record *b, int period, int blink);

/* The controller's timer expiry (the controller as data).  0. */
int handle_bl(void *b);

/* Drives the light: off 0 on, 1 off.  A DSP pin (0x8000) goes through the control node, any
 * other through "/dev/gpio".  0 or -1. */
int bl_ctl(int fd, int gpio_id, int off);

/* One pin request on "/dev/gpio": state 0 drives the pin high, any other low.  0 or -1. */
int gpio_ctl(int gpio_id, int state);

/* ---- LEDs ---------------------------------------------------------------------------------- */

/* LED id on (off 0) or off (off 1). */
void led(int id, int lcd_type, int off);

/* Steady on or off; that LED's blinking stops. */
void hold_led(lights_owner *o, int on);
void speaker_led(lights_owner *o, int on);
void network_led(lights_owner *o, int on);

/* Start blinking: lit for the off-timer's interval, dark for the on-timer's. */
void hold_led_blink(lights_owner *o);
void spk_led_blink(lights_owner *o);

/* LCD type 3 only, and only when on differs from the last request: on blinks, off steady off. */
void network_led_blink(lights_owner *o, int on);

/* The blink timers' expiries (the record as data).  0. */
int turn_on_hold_led(void *o);
int turn_off_hold_led(void *o);
int turn_on_spk_led(void *o);
int turn_off_spk_led(void *o);
int turn_on_network_led(void *o);
int turn_off_network_led(void *o);

/* ---- icons --------------------------------------------------------------------------------- */

/* LCD type 1 only: the bits set (on) or cleared in mask A (set_icon, page 1), B (set_icon2) or
 * C (set_icon3, both page 2), and the page written to the panel. */
void set_icon(lights_owner *o, uint8_t bits, int on);
void set_icon2(lights_owner *o, uint8_t bits, int on);
void set_icon3(lights_owner *o, uint8_t bits, int on);

void speaker_icon(lights_owner *o, int on);   /* on LCD type 3 the speaker LED follows */
void bell1_icon(lights_owner *o, int on);
void bell2_icon(lights_owner *o, int on);
void bell3_icon(lights_owner *o, int on);
void bell4_icon(lights_owner *o, int on);
void ser1_icon(lights_owner *o, int on);
void ser2_icon(lights_owner *o, int on);
void ser3_icon(lights_owner *o, int on);
void ser4_icon(lights_owner *o, int on);

/* The bells for a ring level (LCD type 1). */
void ring_vol_icon(lights_owner *o, int level);

/* icon_timer's expiry: the registration icons flash (the record as data).  0. */
int icon_flashing(void *o);

/* The display server's mute icon, state 0 or 1. */
void mute_icon(lights_owner *o, int state);

/* arrow_timer's expiry: the key click ends, output and gain go back (the record as data).  0. */
int arrow_timeout(void *o);
