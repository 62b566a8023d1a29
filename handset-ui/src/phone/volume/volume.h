/*
 * volume - the handset's volume keys.  Two schemes side by side:
 * - every panel: the left/right keys and the ring ('G') and key-tone ('g') volume keys move one
 *   of three stored levels, earpiece, ringer and key tone (0 to 5), each turned into a DSP
 *   gain; the working level is written to the store at every step, and STO copies it into the
 *   saved key, which is what start-up brings back;
 * - the colour panel (LCD type 3): the up/down keys move the audio record's ring or loudspeaker
 *   level, shown on the second display connection and written to the store 1 s after the last
 *   key.
 *
 * What a caller can get wrong:
 * - vol_target picks the level the left/right keys change, and it stays between presses: after
 *   'G' they change the ringer until 'g' or a restart.
 * - The call and dialling screens' volume wrappers draw on display channel 2, a connection that
 *   covers the call screen; the call screen's own redraw goes back to channel 1.  A second key
 *   while channel 2 is up keeps using it.
 * - The up/down keys do nothing on the text panels, and nothing without an audio record (the
 *   levels live there).
 */
#pragma once

#include "uiengine/ui_client.h"

struct vopui_struct;

constexpr int VOLUME_LEVEL_MAX  = 5;
constexpr int VOLUME_ICON_KIND  = 3;      /* ui_client_icon kind of the volume icon */
constexpr int VOLUME_ICON_HIDE  = 0xFF;   /* its state that hides it */
constexpr int VOLUME_CLICK_TONE = 6;      /* the key click */
constexpr int VOLUME_SHOW_S     = 2;      /* the volume screen stays this long */
constexpr int VOLUME_TEXT_MAX   = 63;     /* the up/down text */

/* vol_target values. */
constexpr int VOLUME_EARPIECE = 1;
constexpr int VOLUME_RINGER   = 2;
constexpr int VOLUME_KEY_TONE = 4;

/* Key-tone gain after a change on the volume keys (start-up uses level x 17 - 96 for all). */
constexpr int volume_kt_gain(int level) { return level * 7 - 60; }

/* One volume key ("l", "r", "G", "g"): the level of vol_target moved within 0..5, stored,
 * its gain applied, its screen and icon shown, and the key click.  0. */
int set_volume2(vopui_struct *r, const char *key);

/* The volume keys of each state: the level changed and the state loaded again, so that the
 * volume screen stays until the state's timer (2 s; 0 in the second call and the conference).
 * Handlers of the state tables; 0. */
int set_volume_in_idle_state(ui_client *ctx, const char *event, const char *data);
int set_volume_in_ringing_state(ui_client *ctx, const char *event, const char *data);
int set_volume_in_calling_state(ui_client *ctx, const char *event, const char *data);
int set_volume_in_dialing_state(ui_client *ctx, const char *event, const char *data);
int set_volume_in_another_calling_state(ui_client *ctx, const char *event, const char *data);
int set_volume_in_conf_state(ui_client *ctx, const char *event, const char *data);

/* STO: the working level of vol_target becomes the saved one.  Screen and state unchanged.
 * A handler of the state tables; 0. */
int save_volume(ui_client *ctx, const char *event, const char *data);

/* Hides the volume icon. */
void hide_vol_icon(vopui_struct *r);

/* The colour panel's up/down key ("u", "d"): one step of the ring level while ringing, else of
 * the loudspeaker level, and the levels saved 1 s after the last key.  A handler; 0. */
int tavrel_set_volume(ui_client *ctx, const char *event, const char *data);

/* One step of the colour panel's level, up or down, within 0..5, and its text on channel 3. */
void set_volume_up(vopui_struct *r);
void set_volume_down(vopui_struct *r);

/* vol_timer's expiry (the record as data): the colour panel's levels into the store, and the
 * second display connection closed.  0. */
int set_vol_timeout(void *record);
