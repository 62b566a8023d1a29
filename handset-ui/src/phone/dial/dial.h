/*
 * dial - the dialling screen "AWAITING INPUT": a number typed and dialled after a pause, redial
 * by '#' or SND on an empty screen, a daemon-ordered dial; and the feature codes of STAR_CMD,
 * which act as soon as the typed digits equal one of them (when USER_CMD_ENABLE is "1"): read
 * out addresses and numbers, set an interface address, dial or read the last numbers of the
 * call lists, switch do-not-disturb and the caller identity, reset the network or the whole
 * configuration.
 *
 * What a caller can get wrong:
 * - vopui_dial() with an empty number, or one beginning with '#' or 'S', is a redial of
 *   last_number (nothing when there is none); any other number is sent as the dial string and
 *   becomes last_number.
 * - SND released dials input_number, but not once a number has gone out from this screen: until
 *   vopui_start_dial() opens the screen again, the screen only waits for the daemon.
 * - The beeps, the message pauses (2 s, 4 s) and the number fetches block the loop; the pauses
 *   go through the replaceable clock.
 * - The codes live in STAR_CMD for the program's life; reload_star_cmd() (at start) and
 *   reconfig_star_cmd() (after the settings changed) take the store's codes, an absent or
 *   empty key giving back the built-in one.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "uiengine/ui_client.h"

struct vopui_struct;

constexpr size_t DIAL_HTTP_NUM   = 128;   /* http_num: 127 characters and a NUL */
constexpr int    DIAL_EMPTY_WAIT = 60;    /* seconds on a dialling screen without digits */
constexpr int    DIAL_CODE_WAIT  = 120;   /* seconds after a feature code acted */
constexpr int    DIAL_AUTO_DEFAULT = 5;   /* AUTO_DIAL_TIME absent, empty or below 1 */
constexpr int    DIAL_SEND_TRIES = 6;     /* a list fetch tries to send this often */

constexpr const char *DIAL_STATE     = "AWAITING INPUT";
constexpr const char *DIAL_LIST_REC  = "http://127.0.0.1/pages/last_reccall.txt";
constexpr const char *DIAL_LIST_MISS = "http://127.0.0.1/pages/last_miscall.txt";
constexpr const char *DIAL_LIST_OUT  = "http://127.0.0.1/pages/last_callout.txt";
constexpr const char *DIAL_SVCCTL    = "/tmp/svcctl";
constexpr const char *DIAL_REBOOT    = "start reboot";   /* no line end */

/* The last number fetched or read out. */
extern char http_num[DIAL_HTTP_NUM];

/* ---- the feature codes ---------------------------------------------------------------------- */

/* A code's action: the record, the row's argument and its length.  0, or -1. */
typedef int (*star_cmd_action)(vopui_struct *r, const char *arg, int len);

struct star_cmd_row {
    const char     *key;          /* the store key that may replace the code; NULL ends */
    const char     *code;         /* the code in use: the built-in one or the store's */
    const char     *arg;
    int             arg_len;
    star_cmd_action action;
    const char     *builtin;      /* the built-in code */
};

extern star_cmd_row STAR_CMD[];

/* The codes from the store: a non-empty value, without its leading white space, replaces the
 * row's code; an absent or empty one keeps (or gives back) the built-in code. */
void reload_star_cmd(void);
void reconfig_star_cmd(void);

/* Runs the row whose code equals the text exactly.  1 when one matched, else 0. */
int matching_star_cmd(vopui_struct *r, const char *text);

/* The actions of the rows. */
int star_get_ip(vopui_struct *r, const char *arg, int len);          /* *01, *02 */
int star_set_ip(vopui_struct *r, const char *arg, int len);          /* *03, *04 */
int star_get_phone_num(vopui_struct *r, const char *arg, int len);   /* *05 */
int star_send_word(vopui_struct *r, const char *arg, int len);       /* *41, *42 */
int star_phonebook(vopui_struct *r, const char *arg, int len);       /* *50 */
int star_dial_last(vopui_struct *r, const char *arg, int len);       /* *51, *52, *53 */
int star_get_last(vopui_struct *r, const char *arg, int len);        /* *54, *55, *56 */
int reset_cfg(vopui_struct *r, const char *arg, int len);            /* the network reset */
int reset_syscfg(vopui_struct *r, const char *arg, int len);         /* everything, and reboot */
int star_dnd(vopui_struct *r, const char *arg, int len);             /* *80 */
int star_hide_all_cid(vopui_struct *r, const char *arg, int len);    /* *81 */
int star_show_all_cid(vopui_struct *r, const char *arg, int len);    /* *82 */
int star_hide_next_cid(vopui_struct *r, const char *arg, int len);   /* *83 */
int star_show_next_cid(vopui_struct *r, const char *arg, int len);   /* *84 */

/* ---- helpers --------------------------------------------------------------------------------- */

/* Seconds of AUTO_DIAL_TIME; 5 when absent, empty or below 1. */
int get_auto_dial_timer(void);

/* Fetches the first line of the list at url (cut at its '\n', at most 127 characters) into
 * http_num.  0; -1 when the fetch failed or the list is empty (http_num empty). */
int httpc_get_num(const char *url);

/* The service controller is asked to reboot the device.  0, or -1 (logged). */
int reboot_device(void);

/* The interface's IPv4 address into out (4 bytes).  0 when it was found, else -1. */
int GetIpAddr(const char *name, uint8_t *out);

/* The short beep of the codes: earpiece gain, tone 3 for 200 ms. */
void dial_beep(vopui_struct *r);

/* A message or read-out on the dialling screen, where the digits were typed.  The text panels
 * take the bare text; panod draws screen markup only, so the colour panel gets the text as the
 * screen's digits line (a bare text there would leave the typed code on the panel). */
void dial_show(vopui_struct *r, const char *text);

/* ---- the dialling screen ---------------------------------------------------------------------- */

extern const ui_state_row awaiting_input_state[];

/* Dials the number (see above).  0, or -1 when the dial string could not be sent (the call is
 * then ended). */
int vopui_dial(vopui_struct *r, const char *event, const char *number);

/* Dials the number, a leading feature code and the separator after it taken off (with
 * USER_CMD_ENABLE "1"); a number that is a code and nothing else dials nothing.  0 or -1. */
int vopui_dial_filter_start_cmd(vopui_struct *r, const char *event, const char *number);

/* Handlers of the dialling screen and of the idle screen's dial rows. */
int vopui_handfree_dial(ui_client *ctx, const char *event, const char *key);
int vopui_start_dial(ui_client *ctx, const char *event, const char *data);
int vopui_app_dial(ui_client *ctx, const char *event, const char *number);
int vopui_key_pressing(ui_client *ctx, const char *event, const char *key);
int vopui_enter_dialing_state(ui_client *ctx, const char *event, const char *data);
int vopui_exit_dialing_state(ui_client *ctx, const char *event, const char *data);
int oninput_in_awaiting_input_state(ui_client *ctx, const char *event, const char *text);
int enterkey_up_in_input_state(ui_client *ctx, const char *event, const char *data);
int pound_key_press_in_awaiting_input_state(ui_client *ctx, const char *event, const char *key);
int esc_in_dialing_state(ui_client *ctx, const char *event, const char *data);
int awaiting_input_state_timeout(ui_client *ctx, const char *event, const char *data);
int sk_key_press_in_dial_state(ui_client *ctx, const char *event, const char *key);
int vopui_backspac_key_in_dial(ui_client *ctx, const char *event, const char *data);
int vopui_connected(ui_client *ctx, const char *event, const char *data);
int cdr_in_dialing_state(ui_client *ctx, const char *event, const char *data);
