#include "phone/hold/hold.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>

#include "audio/audio.h"
#include "phone/hold/borrowed.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

/* ---- contents ----
 * the four state tables; small helpers (sending, the voice path of a digit); the hold screen
 * and retrieve; the third party's input; the second call; the conference.
 */
static vopui_struct *record_of(ui_client *ctx);
static void send_text(vopui_struct *r, const char *text);
static void handset_and_key_tone(vopui_struct *r, const char *key);
static void copy_cut(char *out, size_t size, const char *text);
static std::string plain_call_screen(vopui_struct *r);
static std::string colour_second_call_screen(vopui_struct *r);
static void hide_shown_icon(vopui_struct *r);

constexpr size_t HOLD_PLAIN_SCREEN_MAX = 127;   /* the text panels' call screen */

/* ---- the states ---------------------------------------------------------------------------- */

const ui_state_row hold_state[] = {
    { "OnScri", vopui_pending_call_in_hold_state },
    { "OnDialOut", vopui_dial_in_hold_state },
    { "OnKeyPress", vopui_handfree_dial_in_hold_state },
    { "OnHoldKeyPress", vopui_hold_in_hold_state },
    { "OnUpdateCallInfo", vopui_update_another_call_info },
    { "OnESCKeyPress", vopui_cancel_hold },
    { "OnMuteKeyPress", mutekey_pressed },
    { nullptr, nullptr },
};

const ui_state_row awaiting_input_in_hold_state[] = {
    { "OnInput", oninput_in_awaiting_input_in_hold_state },
    { "OnKeyPress", vopui_key_pressing_in_hold_state },
    { "OnEnterKeyUp", vopui_send_key_in_hold_state },
    { "OnESCKeyPress", vopui_send_key_in_hold_state },
    { "OnESCKeyUp", vopui_send_key_in_hold_state },
    { "OnUpdateCallInfo", vopui_update_another_call_info },
    { "OnHoldKeyPress", vopui_hold_in_hold_state },
    { "OnMuteKeyPress", mutekey_pressed },
    { "OnIdle", idle_in_hold_state },
    { "OnConnected", vopui_another_call_connected },
    { nullptr, nullptr },
};

const ui_state_row another_call_in_progress_state[] = {
    { ".enter", vopui_enter_another_call_in_progress_state },
    { ".exit", vopui_exit_another_call_in_progress_state },
    { "OnKeyPress", vopui_send_dtmf },
    { "OnPoundKeyPress", vopui_send_dtmf },
    { "OnTimedOut", vopui_update_another_call_time },
    { "OnHoldKeyPress", vopui_hold_in_another_call_state },
    { "OnMessageKeyPress", vopui_conf },
    { "OnESCKeyPress", vopui_att_xfr },
    { "OnUpdateCallInfo", vopui_update_another_call_info },
    { "OnIdle", idle_cancel_one_call },
    { "OnMuteKeyPress", mutekey_pressed_in_another_calling_state },
    { "OnLRKeyPress", set_volume_in_another_calling_state },
    { "OnRgvolKeyPress", set_volume_in_another_calling_state },
    { "OnKtvolKeyPress", set_volume_in_another_calling_state },
    { "OnPAKeyPress", vopui_transfer },
    { nullptr, nullptr },
};

const ui_state_row conf_state[] = {
    { ".enter", vopui_enter_conf_state },
    { ".exit", vopui_exit_conf_state },
    { "OnTimedOut", vopui_conf_update },
    { "OnESCKeyPress", vopui_conf_exit },
    { "OnIdle", vopui_conf_end },
    { "OnLRKeyPress", set_volume_in_conf_state },
    { "OnRgvolKeyPress", set_volume_in_conf_state },
    { "OnKtvolKeyPress", set_volume_in_conf_state },
    { nullptr, nullptr },
};

/* ---- helpers ------------------------------------------------------------------------------- */

static vopui_struct *record_of(ui_client *ctx)
{
    return reinterpret_cast<vopui_struct *>(ctx);   /* the record begins with its header */
}

/* One text to the daemon, as a datagram of its own. */
static void send_text(vopui_struct *r, const char *text)
{
    vopctrl_write(r, text, strlen(text));
}

static void copy_cut(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text ? text : "");
}

/* A digit typed on hold: the voice back on the handset with its gain and nothing sounding, then
 * the digit's own tone on the ringer when key tones are on.  vol_target becomes the key tone,
 * so that the volume keys now change what was just heard. */
static void handset_and_key_tone(vopui_struct *r, const char *key)
{
    audio *a = r->owner.audio;
    r->vol_target = VOLUME_KEY_TONE;
    if (!a)
        return;
    if (acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 0);
    a->ops->set_port(a, PORT_GAIN, ep_vol);
    a->ops->stop_music(a);
    a->ops->play_tone(a, 0);
    if (r->kt_level == 0 || !key || !key[0])
        return;
    if (acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 5);
    a->ops->set_port(a, PORT_GAIN, kt_vol);
    a->ops->play_dtmf(a, (unsigned char)key[0]);
}

static void hide_shown_icon(vopui_struct *r)
{
    if (!r->vol_icon_shown)
        return;
    hide_vol_icon(r);
    r->vol_icon_shown = 0;
}

/* ---- the hold screen and retrieve ---------------------------------------------------------- */

int vopui_hold_in_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    r->hold_digits[0] = '\0';
    r->third_party[0] = '\0';
    send_text(r, "hf");
    if (strstr(r->scri_text, "PENDING"))
        ui_client_load_state(&r->ui, "ANOTHER CALLING", another_call_in_progress_state, 1);
    else
        ui_client_load_state(&r->ui, "HOLD STATE", hold_state, 0);
    return 0;
}

int vopui_pending_call_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    send_text(r, "hu");
    ui_client_load_state(&r->ui, "IDLE", idle_state, 0);
    return 0;
}

/* The daemon's dial word after the hold: the held call's screen and its choices. */
int vopui_dial_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    r->hold_digits[0] = '\0';
    r->third_party[0] = '\0';
    if (audio *a = r->owner.audio)
        a->ops->enable_dtmf(a, 1);
    r->entry_mode = 0;
    setsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS", "0");
    std::string screen = std::string("disp\n<M") + r->cid_number +
                         "\n<MCall Holding\n\nnotify\n<MPress HLD to retrieve call\n"
                         "<MDial ext. & END to transfer\n<MDial 3rd party & SND\n"
                         "<Mfor conference\n<MPress END to end call\n";
    ui_client_display(&r->ui, screen.c_str());
    return 0;
}

int vopui_hold_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    if (r->third_party[0] != '\0')
        return 0;   /* a third party was typed: the key belongs to that call now */
    send_text(r, "hf");
    ui_client_load_state(&r->ui, "IN CALLING STATE", in_calling_state, 0);
    return 0;
}

int vopui_cancel_hold(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    send_text(r, "hf");
    ui_client_load_state(&r->ui, "IN CALLING STATE", in_calling_state, 0);
    return 0;
}

/* ---- the third party's input --------------------------------------------------------------- */

int vopui_handfree_dial_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    if (!data || data[0] == '\0' || data[0] == '#')
        return 0;
    r->hold_digits[0] = data[0];
    r->hold_digits[1] = '\0';
    mute_off(r);
    handset_and_key_tone(r, data);
    ui_client_input2(&r->ui,
                     "<i1\ndisp\n<M \n<M \n<MCall Holding\n\nnotify\n"
                     "<MPress SND to call 3rd party\n<MPress END to transfer call\n",
                     "DTMF", 0, data);
    ui_client_load_state(&r->ui, "AWAITING INPUT IN HOLD STATE", awaiting_input_in_hold_state,
                         HOLD_INPUT_S);
    return 0;
}

int vopui_key_pressing_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    if (!data || data[0] == '\0')
        return 0;
    printf("%c,%d\n", data[0], data[0]);
    handset_and_key_tone(r, data);
    size_t used = strlen(r->hold_digits);
    if (used < sizeof r->hold_digits - 1)
        snprintf(r->hold_digits + used, sizeof r->hold_digits - used, "%s", data);
    ui_client_load_state(&r->ui, "AWAITING INPUT IN HOLD STATE", awaiting_input_in_hold_state,
                         HOLD_INPUT_S);
    return 0;
}

int oninput_in_awaiting_input_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    copy_cut(r->third_party, sizeof r->third_party, data);
    return 0;
}

/* A key released on the hold input.  END ('b') with digits is the blind transfer to them;
 * END with none drops the held call ("hf" takes it back, "hu" ends it).  SND ('A') dials the
 * digits as the second call. */
int vopui_send_key_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    char key = data ? data[0] : '\0';
    if (key == 'b') {
        if (r->hold_digits[0] != '\0') {
            send_text(r, ":transfer");
            send_text(r, r->hold_digits);
            send_text(r, "hu");
            ui_client_load_state(&r->ui, "IDLE", idle_state, 0);
        } else {
            send_text(r, "hf");
            send_text(r, "hu");
        }
    } else if (key == 'A') {
        /* The number is every digit the keypad reported since the first, as for the transfer
         * above.  The typed input holds only the keys that reached panod after the prompt: digits
         * pressed while the first one's prompt was on its way were keys of the hold screen. */
        if (r->hold_digits[0] != '\0')
            copy_cut(r->third_party, sizeof r->third_party, r->hold_digits);
        std::string screen = std::string("disp\n<MDialling Third Party\n<M") + r->third_party +
                             "\n<MCall Holding\n\nnotify\n<MPress FCN 3 for conf.\n"
                             "<MPress END to end call\n<Mto 3rd party\n";
        ui_client_display(&r->ui, screen.c_str());
        send_text(r, r->third_party);
        r->hold_digits[0] = '\0';
    }
    return 0;
}

int idle_in_hold_state(ui_client *ctx, const char *event, const char *data)
{
    return idle_clear_call(ctx, event, data);
}

int vopui_another_call_connected(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    ui_client_load_state(&r->ui, "ANOTHER CALLING", another_call_in_progress_state, 0);
    return 0;
}

/* ---- the second call ----------------------------------------------------------------------- */

int vopui_update_another_call_info(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    char first[VOPUI_NUMBER] = "";
    parse_cid_and_time(r, data ? data : "", first);
    free(r->call_text);
    r->call_text = strdup(first);
    return 0;
}

int vopui_enter_another_call_in_progress_state(ui_client *ctx, const char *event,
                                               const char *data)
{
    (void)event;
    (void)data;
    hide_shown_icon(record_of(ctx));
    return 0;
}

int vopui_exit_another_call_in_progress_state(ui_client *ctx, const char *event,
                                              const char *data)
{
    (void)event;
    (void)data;
    hide_shown_icon(record_of(ctx));
    return 0;
}

/* The text panels' call screen, as the first call's: heading, call text, duration, the waiting
 * call's text, and on LCD type 0 the mute and hands-free marks. */
static std::string plain_call_screen(vopui_struct *r)
{
    const std::string heading = dcgettext(nullptr, "CONNECT WITH:\n", LC_MESSAGES);
    const std::string text = r->call_text ? r->call_text : "";
    const std::string when = r->call_time;
    const std::string scri = r->scri_text;
    bool muted = r->owner.audio && r->owner.audio->muted;
    std::string out;
    if (muted && r->owner.lcd_type == 0) {
        const std::string mute = dcgettext(nullptr, "MUTE ON", LC_MESSAGES);
        if (!scri.empty())
            out = heading + text + "\n" + when + "\n\n" + mute + " " + scri + " ";
        else
            out = heading + text + "\n" + when + "\n\n" + mute + "  ";
    } else if (!scri.empty()) {
        out = heading + text + "\n" + when + "\n" + scri + "\n";
    } else {
        out = heading + text + "\n" + when + "\n\n";
    }
    if (r->hands_free == 1 && r->owner.lcd_type == 0)
        out += dcgettext(nullptr, "HANDFREE", LC_MESSAGES);
    if (out.size() > HOLD_PLAIN_SCREEN_MAX)
        out.resize(HOLD_PLAIN_SCREEN_MAX);
    return out;
}

static std::string colour_second_call_screen(vopui_struct *r)
{
    get_callinfo(r->call_text ? r->call_text : "", r->cid_number, r->cid_name);
    bool muted = r->owner.audio && r->owner.audio->muted;
    std::string s = std::string("disp\n<MConference: Waiting\n<M") + r->cid_number +
                    "\n<MCall Holding\n";
    if (muted)
        s += "<MMICROPHONE MUTE\n\nnotify\n<MPress FCN 6 to enable mic.\n";
    else
        s += "\nnotify\n";
    s += "<MPress FCN 3 for Conf.\n<MPress FCN 8 to Transfer\n<MPress END to end call\n"
         "<Mto 3rd party\n";
    return s;
}

/* The second call's screen, drawn at each expiry of "ANOTHER CALLING"'s timer. */
int vopui_update_another_call_time(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    r->vol_target = VOLUME_EARPIECE;
    hide_vol_icon(r);
    r->vol_icon_shown = 0;
    int secs = r->call_secs;
    char clock[32];
    snprintf(clock, sizeof clock, "%.02d:%.02d:%.02d", secs / 3600, secs / 60 % 60, secs % 60);
    snprintf(r->call_time, sizeof r->call_time, "%.14s", clock);
    r->call_secs++;
    std::string screen = r->owner.lcd_type == 3 ? colour_second_call_screen(r)
                                                : plain_call_screen(r);
    ui_client_display(&r->ui, screen.c_str());
    ui_client_load_state(&r->ui, "ANOTHER CALLING", another_call_in_progress_state, -1);
    r->vol_target = VOLUME_EARPIECE;
    return 0;
}

/* HLD swaps the two calls; the screen follows 1 s later. */
int vopui_hold_in_another_call_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    send_text(r, "hf");
    ui_client_load_state(&r->ui, "ANOTHER CALLING", another_call_in_progress_state, 1);
    return 0;
}

/* With PBX_MODE '2' the switch joins no conference of ours: the key does nothing. */
int vopui_conf(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    if (r->pbx_mode == '2')
        return 0;
    send_text(r, ":conf");
    ui_client_load_state(&r->ui, "IN CONFERENCE STATE", conf_state, 0);
    return 0;
}

/* END in the second call: the daemon joins the held party and the second party. */
int vopui_att_xfr(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    send_text(record_of(ctx), "hu");
    return 0;
}

/* One party left: take the remaining call back. */
int idle_cancel_one_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    send_text(r, "hd");
    send_text(r, "hf");
    ui_client_load_state(&r->ui, "IN CALLING STATE", in_calling_state, 0);
    return 0;
}

int vopui_transfer(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    send_text(r, ":transfer");
    send_text(r, "hu");
    ui_client_load_state(&r->ui, "IDLE", idle_state, 0);
    return 0;
}

/* ---- the conference ------------------------------------------------------------------------ */

int vopui_enter_conf_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    hide_shown_icon(record_of(ctx));
    return 0;
}

int vopui_exit_conf_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    hide_shown_icon(record_of(ctx));
    return 0;
}

int vopui_conf_update(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    hide_vol_icon(r);
    r->vol_target = VOLUME_EARPIECE;
    r->vol_icon_shown = 0;
    ui_client_display(&r->ui, "disp\n<M \n<MCall in Progress\n\nnotify\n<MPress END to end call\n");
    ui_client_load_state(&r->ui, "IN CONFERENCE STATE", conf_state, -1);
    return 0;
}

int vopui_conf_exit(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    send_text(r, "hu");
    ui_client_load_state(&r->ui, "IDLE", idle_state, 0);
    return 0;
}

int vopui_conf_end(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    ui_client_load_state(&r->ui, "IDLE", idle_state, 0);
    return 0;
}
