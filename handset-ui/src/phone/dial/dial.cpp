/*
 * dial - the dialling screen and the dial itself (see dial.h).
 */
#include "phone/dial/dial.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>

#include "audio/dsp.h"
#include "evloop/evloop.h"
#include "phone/dial/borrowed.h"
#include "phone/dial/dial_sound.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

using namespace dial_sound;

constexpr int ACP_PIN = 34;          /* the ACP enable pin of the DSP */

// Markup for the OLED panel alone (lcd_type 3); the text panels get the translated "PHONE NO:"
// prompt instead. vopui_start_dial and vopui_key_pressing pass it with the digits already typed as
// a separate argument.
static const char DIAL_PROMPT[] =
    "<i1\ndisp\n<L \n<M \n<M \n\nnotify\n<MPress SND to place call\n<MPress CLR to backspace\n"
    "<MPress END to cancel\n";

/* Set once the number has gone to the daemon, until the dialling screen opens again.  The
 * screen then only waits for the daemon's answer, and SND's release (the key that dialled from
 * the memory list, or SND pressed again) must not send the number a second time: the daemon
 * would take it for digits of the call. */
static bool number_sent;

// The cast holds as long as the ui member is the first in vopui_struct. Handlers are given &r->ui
// as their ctx and get the whole record back from that same address.
static vopui_struct *rec_of(ui_client *ctx) { return reinterpret_cast<vopui_struct *>(ctx); }

// A null source gives an empty string and a long one is cut to size - 1 characters. The two
// buffers must not overlap, since snprintf does not allow it.
static void copy(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

static const char *tr(const char *text) { return dcgettext(nullptr, text, LC_MESSAGES); }

// A missing setting counts as off, and so does any value other than exactly "1".
static int user_codes_on(void)
{
    const char *v = getsyscfg("USER_CMD_ENABLE");
    return v && strcmp(v, "1") == 0;
}

// The whole text must consist of dial characters and hold at least one, so null and "" are refused
// here, whereas is_dial_text of the call screen accepts "".
static int is_dial_key(const char *key)
{
    return key && key[0] && key[strspn(key, "1234567890*#")] == '\0';
}

// Loading the table again replaces the wait, which is how each key restarts the auto-dial timer. A
// timeout of -1 waits without limit.
static void load_dialling(vopui_struct *r, int timeout)
{
    ui_client_load_state(&r->ui, DIAL_STATE, awaiting_input_state, timeout);
}

// One table serves two phases: typing the number, and waiting for the daemon's answer once it has
// gone out. number_sent tells them apart. The null row ends the table.
const ui_state_row awaiting_input_state[] = {
    { ".enter",              vopui_enter_dialing_state },
    { ".exit",               vopui_exit_dialing_state },
    { "OnIdle",              idle_clear_call },
    { "OnKeyPress",          vopui_key_pressing },
    { "OnInput",             oninput_in_awaiting_input_state },
    { "OnEnterKeyUp",        enterkey_up_in_input_state },
    { "OnSTOKeyUP",          oninput_in_memory_speed_number_state },
    { "OnPoundKeyPress",     pound_key_press_in_awaiting_input_state },
    { "OnAppDial",           vopui_app_dial },
    { "OnESCKeyPress",       esc_in_dialing_state },
    { "OnTimedOut",          awaiting_input_state_timeout },
    { "OnSKeyPress",         sk_key_press_in_dial_state },
    { "OnUpDownKeyPress",    handle_calllist_or_phonebook },
    { "OnLRKeyPress",        set_volume_in_dialing_state },
    { "OnRgvolKeyPress",     set_volume_in_dialing_state },
    { "OnKtvolKeyPress",     set_volume_in_dialing_state },
    { "OnUpdateCallInfo",    vopui_update_call_info },
    { "OnIncomingCall",      vopui_handle_incoming_call },
    { "OnTransferKeyPress",  vopui_send_key },
    { "OnFlashKeyPress",     vopui_send_key },
    { "OnMessageKeyPress",   vopui_send_key },
    { "OnCancelKeyPress",    vopui_backspac_key_in_dial },
    { "OnMuteKeyPress",      mutekey_pressed_in_input_state },
    { "OnQueuePress",        vopui_queue },
    { "OnConnected",         vopui_connected },
    { "OnCDR",               cdr_in_dialing_state },
    { nullptr,               nullptr },
};

// A missing, empty, non-numeric, zero or negative setting falls back to the default, since atoi
// gives 0 for text without a number: "8" gives 8, while "off" and "-3" both give
// DIAL_AUTO_DEFAULT.
int get_auto_dial_timer(void)
{
    const char *v = getsyscfg("AUTO_DIAL_TIME");
    int secs = v && v[0] ? atoi(v) : 0;
    return secs < 1 ? DIAL_AUTO_DEFAULT : secs;
}

/* ---- from the idle screen ------------------------------------------------------------------- */

int vopui_handfree_dial(ui_client *ctx, const char *event, const char *key)
{
    (void)event;
    vopui_struct *r = rec_of(ctx);
    if (!key || key[0] == '#')
        return 0;
    mute_off(r);
    audio *a = rec(r);
    quiet(a);
    tone(a, 0);
    r->vol_target = 4;
    key_tone(r, key);
    // The first key is parked here while "hd" goes to the daemon; this handler does not open the
    // dialling screen itself. vopui_start_dial later takes the key out of predial as the first
    // digit.
    copy(r->predial, sizeof r->predial, key);
    vopctrl_write(r, "hd", 2);
    return 0;
}

// Opens the dialling screen, either empty or with the contents of predial as its first digits. All
// that the previous number left behind (digits, number_sent, entry_mode) is reset before the table
// is loaded.
int vopui_start_dial(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = rec_of(ctx);
    int lcd = r->owner.lcd_type;
    audio *a = rec(r);
    r->digits[0] = '\0';
    number_sent = false;
    if (a)
        a->ops->enable_dtmf(a, 1);
    copy(r->call_time, sizeof r->call_time, "00:00:00");
    r->entry_mode = 0;
    setsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS", "0");
    if (!r->predial[0] && r->hands_free == 0) {
        vopui_set_output(&r->owner, "handset");
        r->hands_free = 1;
    }
    if (r->predial[0]) {
        copy(r->digits, sizeof r->digits, r->predial);
        if (lcd == 3)
            ui_client_input2(&r->ui, DIAL_PROMPT, "DTMF", 0, r->predial);
        else
            ui_client_input2(&r->ui, "", "DTMF", (int)strlen(r->predial), nullptr);
        // predial is good for one opening. Left filled, it would put the same digits in front of
        // the next number.
        r->predial[0] = '\0';
        load_dialling(r, get_auto_dial_timer());
        return 0;
    }
    if (lcd == 3) {
        ui_client_display(&r->ui, DIAL_PROMPT);
        ui_client_input2(&r->ui, DIAL_PROMPT, "DTMF", 0, nullptr);
    } else {
        ui_client_input2(&r->ui, tr("PHONE NO:\n"), "DTMF", 0, nullptr);
    }
    // With no digit yet the shorter story applies: if this wait runs out,
    // awaiting_input_state_timeout finds digits empty and hangs up instead of dialling.
    load_dialling(r, DIAL_EMPTY_WAIT);
    return 0;
}

// A number handed over by an application skips typing, so the line is taken with "hd" before the
// number is sent. It goes straight to vopui_dial, without the check for user codes.
int vopui_app_dial(ui_client *ctx, const char *event, const char *number)
{
    vopui_struct *r = rec_of(ctx);
    vopctrl_write(r, "hd", 2);
    vopui_dial(r, event, number);
    return 0;
}

/* ---- the dial ---------------------------------------------------------------------------------- */

int vopui_dial(vopui_struct *r, const char *event, const char *number_in)
{
    std::string number = number_in ? number_in : "";   /* the caller's buffer may be ours */
    vopui_set_output(&r->owner, "handset");
    r->hands_free = 1;
    audio *a = rec(r);
    if (a) {
        int state = vpdsp_gpio_get_state(a->ctl_fd, ACP_PIN);
        printf("acp state=%x\n", state);
        a->ops->set_port(a, PORT_ACP, state == 0 ? 1 : 0);
    }
    tone(a, 0);

    // Here nothing is dialled yet. The last number is put on the dialling screen as if typed, and
    // the auto-dial timer sends it: "#" with last number 1234 opens the screen with digits "1234",
    // and the timeout then calls back with "1234". Without a last number nothing goes to the
    // daemon.
    if (number.empty() || number[0] == '#' || number[0] == 'S') {
        if (!r->last_number || !r->last_number[0])
            return 0;
        vopctrl_write(r, "hd", 2);
        copy(r->predial, sizeof r->predial, r->last_number);
        vopui_start_dial(&r->ui, event, nullptr);
        return 0;
    }

    // Stored before the send, so a number the daemon could not be given can still be redialled.
    if (r->last_number)
        copy(r->last_number, VOPUI_LAST_NUMBER, number.c_str());
    tone(a, 0);
    if (vopctrl_write_dial_digit(r, number.c_str(), number.size()) < 0) {
        EVLOG(2, "FAILED");
        vopui_clear_call(r);
        return -1;
    }
    number_sent = true;
    // The record owns call_text on the heap, so the old text is freed before the new one replaces
    // it. The call screen shows this text until the daemon sends call information with its own.
    free(r->call_text);
    r->call_text = strdup(number.c_str());
    copy(r->cid_number, sizeof r->cid_number, number.c_str());
    if (r->owner.lcd_type == 3) {
        fprintf(stderr, "%s:%d: %s dialing\n", __FILE__, __LINE__, number.c_str());
        // enterkey_up_in_input_state passes this very field as the number. Copying from the local
        // string keeps source and target apart.
        copy(r->input_number, sizeof r->input_number, number.c_str());
        char text[256];
        snprintf(text, sizeof text,
                 "disp\n<S \n<M%s\n<LDialing\n\nnotify\n<MPress END to end call\n", number.c_str());
        ui_client_display(&r->ui, text);
    }
    // No timeout from here on: digits still holds the number, and a timer running out would make
    // awaiting_input_state_timeout dial it a second time.
    load_dialling(r, -1);
    return 0;
}

// Takes a leading user code off the number before dialling. Codes act while they are typed, so
// they must not reach the daemon as digits. With codes switched off, or none in front, the number
// is dialled unchanged.
int vopui_dial_filter_start_cmd(vopui_struct *r, const char *event, const char *number_in)
{
    std::string number = number_in ? number_in : "";
    if (!number.empty() && user_codes_on()) {
        // Lengths are tried upwards, so the shortest matching code wins: with both *1 and *12 in
        // the table, *1 is the one taken off. Rows with an empty code are skipped, or they would
        // match every number at length 0.
        for (size_t len = 0; len <= number.size(); len++) {
            for (const star_cmd_row *row = STAR_CMD; row->key; row++) {
                if (!row->code[0] || strlen(row->code) != len
                    || number.compare(0, len, row->code) != 0)
                    continue;
                if (len == number.size())
                    return 0;               /* only a code: it acted while typed */
                // The character after the code is dropped too: with a code *12, "*12#555" dials
                // 555. len is below the size here, so the pointer reaches the terminating null at
                // worst; vopui_dial then gets "" and brings back the last number.
                return vopui_dial(r, event, number.c_str() + len + 1);
            }
        }
    }
    return vopui_dial(r, event, number.c_str());
}

/* ---- keys on the dialling screen -------------------------------------------------------------- */

int vopui_enter_dialing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = rec_of(ctx);
    if (r->vol_icon_shown) {
        hide_vol_icon(r);
        r->vol_icon_shown = 0;
    }
    return 0;
}

int vopui_exit_dialing_state(ui_client *ctx, const char *event, const char *data)
{
    return vopui_enter_dialing_state(ctx, event, data);
}

int vopui_key_pressing(ui_client *ctx, const char *event, const char *key)
{
    (void)event;
    vopui_struct *r = rec_of(ctx);
    audio *a = rec(r);
    quiet(a);
    tone(a, 0);
    // vopui_send_dtmf may have left this flag set during an earlier call; digits typed here belong
    // to a number still to be dialled, not to the voice stream.
    if (a)
        a->inband_dtmf = 0;
    r->vol_target = 4;
    key_tone(r, key);

    if (r->entry_mode == 4) {               /* a read-out is shown: a new number begins */
        const char *k = key ? key : "";
        copy(r->digits, sizeof r->digits, k);
        if (r->owner.lcd_type == 3) {
            /* the dialling screen again with the key typed, as a dial with a first digit opens
             * it: panod draws screen markup only, and edits the number from here on */
            ui_client_input2(&r->ui, DIAL_PROMPT, "DTMF", 0, k);
        } else {
            char prompt[128];
            snprintf(prompt, sizeof prompt, "%s%s", tr("PHONE NO:\n"), k);
            ui_client_input2(&r->ui, prompt, "DTMF", (int)strlen(k), nullptr);
        }
        r->entry_mode = 0;
    } else if (is_dial_key(key)) {
        size_t n = strlen(r->digits);
        // Once the buffer is full, further keys are dropped and the number stays terminated.
        if (n < sizeof r->digits - 1) {
            r->digits[n] = key[0];
            r->digits[n + 1] = '\0';
        }
    }

    int timeout = get_auto_dial_timer();
    // A match may already have carried out its command, and that can load another table. Reloading
    // the dialling table after that would pull the phone back from where the command took it,
    // hence the check of state_table.
    if (user_codes_on() && r->digits[0] && matching_star_cmd(r, r->digits)) {
        if (r->ui.state_table != awaiting_input_state)
            return 0;                       /* the code ended the call: the phone has moved on */
        timeout = DIAL_CODE_WAIT;
    }
    load_dialling(r, timeout);
    return 0;
}

int vopui_backspac_key_in_dial(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = rec_of(ctx);
    size_t n = strlen(r->digits);
    if (n)
        r->digits[n - 1] = '\0';
    // Deleting the last digit goes back to the wait of an empty screen: "12" becomes "1" and
    // restarts the auto-dial timer, while "1" becomes "" and ends in hanging up unless a key
    // follows.
    load_dialling(r, r->digits[0] ? get_auto_dial_timer() : DIAL_EMPTY_WAIT);
    return 0;
}

// The whole text must equal a code, unlike the prefix search in vopui_dial_filter_start_cmd.
static int is_code(const char *text)
{
    for (const star_cmd_row *row = STAR_CMD; row->key; row++)
        if (row->code[0] && strcmp(row->code, text) == 0)
            return 1;
    return 0;
}

// The pound key has four meanings, tried in order: dial the number of a read-out, do nothing after
// a complete user code, count as a digit if so configured, or else ask vopui_dial for the last
// number.
int pound_key_press_in_awaiting_input_state(ui_client *ctx, const char *event, const char *key)
{
    vopui_struct *r = rec_of(ctx);
    if (r->entry_mode == 4) {
        audio *a = rec(r);
        quiet(a);
        tone(a, 0);
        r->entry_mode = 0;
        vopui_dial(r, event, http_num);
        return 0;
    }
    if (is_code(r->digits))
        return 0;
    const char *as_digit = getsyscfg("POUND_KEY_AS_DIGIT");
    if (as_digit && strcmp(as_digit, "1") == 0)
        return vopui_key_pressing(ctx, event, key);
    vopui_dial(r, event, "#");
    return 0;
}

int enterkey_up_in_input_state(ui_client *ctx, const char *event, const char *data)
{
    (void)data;
    vopui_struct *r = rec_of(ctx);
    if (number_sent)
        return 0;
    // An empty input_number is not an error: vopui_dial takes it as a request for the last number.
    vopui_dial(r, event, r->input_number);
    return 0;
}

int sk_key_press_in_dial_state(ui_client *ctx, const char *event, const char *key)
{
    vopui_struct *r = rec_of(ctx);
    // Read before vopui_handle_skkey, which turns the flag over. Only a press that found
    // hands-free off dials the typed digits; one that found it on has hung up.
    int was = r->hands_free;
    vopui_handle_skkey(ctx, event, key);
    if (was == 0 && r->digits[0]) {
        std::string digits = r->digits;
        vopui_dial_filter_start_cmd(r, event, digits.c_str());
    }
    return 0;
}

// Also ends the wait after a call record: dial_end_wait_state names this handler for both its
// timeout and the ESC key.
int esc_in_dialing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = rec_of(ctx);
    hand_up(r);
    ui_client_load_state(&r->ui, "IDLE", vopui_get_calls()->idle_state, 0);
    return 0;
}

int awaiting_input_state_timeout(ui_client *ctx, const char *event, const char *data)
{
    (void)data;
    vopui_struct *r = rec_of(ctx);
    change_channel(r, 1);
    // The timeout belonged to the volume display, not to the number. The icon goes away and the
    // digits get a full auto-dial wait again, so changing the volume does not send a half-typed
    // number.
    if (r->vol_icon_shown) {
        hide_vol_icon(r);
        r->vol_icon_shown = 0;
        load_dialling(r, get_auto_dial_timer());
        return 0;
    }
    if (r->digits[0]) {
        std::string digits = r->digits;
        vopui_dial_filter_start_cmd(r, event, digits.c_str());
    } else {
        // Nothing was typed in time. Unlike esc_in_dialing_state, this path does not load the idle
        // table itself.
        hand_up(r);
    }
    return 0;
}

int vopui_connected(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Timeout 0 makes vopui_update_call_time draw the call screen at once, with the call_text that
    // vopui_dial stored.
    ui_client_load_state(ctx, "IN CALLING STATE", in_calling_state, 0);
    return 0;
}

int cdr_in_dialing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Leaves what the daemon showed last readable for 2 s; then, or on ESC, esc_in_dialing_state
    // hangs up and returns to idle.
    ui_client_load_state(ctx, "IN WAITING CALL END STATE", dial_end_wait_state, 2);
    return 0;
}
