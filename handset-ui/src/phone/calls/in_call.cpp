/*
 * in_call - the call screen and the keys of a call.  The screen is drawn by the state's
 * "OnTimedOut": the daemon's periodic "callstate" words load the state with timeout 0, so each
 * one redraws the duration at once, and the drawing loads it again with no timeout.  After a
 * call record the phone waits 2 s on whatever the daemon showed last, then releases.
 */
#include "phone/calls/calls.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ptime.h"
#include "phone/calls/borrowed.h"
#include "phone/calls/call_util.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

static int  nothing(ui_client *ctx, const char *event, const char *data);
static void plain_call_screen(vopui_struct *r, char *text, size_t size);
static void oled_call_screen(vopui_struct *r, char *text, size_t size);

const ui_state_row in_calling_state[] = {
    { ".enter",             vopui_enter_calling_state },
    { ".exit",              vopui_exit_calling_state },
    { "OnInput",            vopui_handle_input_in_calling_state },
    { "OnIdle",             idle_clear_call },
    { "OnTimedOut",         vopui_update_call_time },
    { "OnMuteKeyPress",     mutekey_pressed_in_calling_state },
    { "OnLRKeyPress",       set_volume_in_calling_state },
    { "OnRgvolKeyPress",    set_volume_in_calling_state },
    { "OnKtvolKeyPress",    set_volume_in_calling_state },
    { "OnUpDownKeyPress",   tavrel_set_volume },
    { "OnKeyPress",         vopui_send_dtmf },
    { "OnPoundKeyPress",    vopui_send_dtmf },
    { "OnESCKeyPress",      release_key_in_call },
    { "OnEnterKeyPress",    vopui_send_key },
    { "OnTransferKeyPress", vopui_send_key },
    { "OnFlashKeyPress",    vopui_send_key },
    { "OnMessageKeyPress",  vopui_send_key },
    { "OnHoldKeyPress",     vopui_hold_in_calling_state },
    { "OnUpdateCallInfo",   vopui_update_call_info },
    { "OnIncomingCall",     vopui_handle_incoming_call },
    { "OnCancelKeyPress",   vopui_cancel_in_calling_state },
    { "OnQueuePress",       vopui_queue },
    { "OnCDR",              cdr_in_calling_state },
    { nullptr,              nullptr },
};

const ui_state_row call_end_wait_state[] = {
    { ".enter",        nothing },
    { ".exit",         nothing },
    { "OnTimedOut",    release_key_in_call },
    { "OnESCKeyPress", release_key_in_call },
    { nullptr,         nullptr },
};

const ui_state_row dial_end_wait_state[] = {
    { ".enter",        nothing },
    { ".exit",         nothing },
    { "OnTimedOut",    esc_in_dialing_state },
    { "OnESCKeyPress", esc_in_dialing_state },
    { nullptr,         nullptr },
};

static int nothing(ui_client *ctx, const char *event, const char *data)
{
    (void)ctx;
    (void)event;
    (void)data;
    return 0;
}

/* ---- entering and leaving ------------------------------------------------------------------ */

static void hide_volume(vopui_struct *r)
{
    if (!r->vol_icon_shown)
        return;
    hide_vol_icon(r);
    r->vol_icon_shown = 0;
}

int vopui_enter_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    hide_volume(call_record(ctx));
    return 0;
}

int vopui_exit_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    hide_volume(call_record(ctx));
    return 0;
}

/* ---- the call text and the screen ---------------------------------------------------------- */

static int commas(const char *text)
{
    int n = 0;
    for (; *text; text++)
        n += *text == ',';
    return n;
}

/*
 * "number,name,seconds".  A text without its two commas carries no call text: the one shown
 * stays (and the duration goes on counting) rather than the screen losing the caller.
 */
int vopui_update_call_info(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = call_record(ctx);
    const char *text = data ? data : "";
    if (commas(text) >= 2) {
        char number[VOPUI_NUMBER];
        parse_cid_and_time(r, text, number);
        call_set_text(r, number);
    }
    ui_client_load_state(ctx, CALLS_CALLING, in_calling_state, 0);
    return 0;
}

constexpr size_t CALL_PLAIN_TEXT = 128;   /* the text panels' screen: 127 characters */
constexpr size_t CALL_TIME_TEXT  = 15;    /* "hh:mm:ss", at most 14 characters */

int vopui_update_call_time(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = call_record(ctx);
    change_channel(r, 1);
    r->vol_target = 1;
    if (r->vol_icon_shown) {
        /* Back from the volume screen: leaving its channel uncovered the call screen. */
        hide_vol_icon(r);
        r->vol_icon_shown = 0;
        return 0;
    }
    int s = r->call_secs;
    char clock[48];
    snprintf(clock, sizeof clock, "%.02d:%.02d:%.02d", s / 3600, s / 60 % 60, s % 60);
    snprintf(r->call_time, sizeof r->call_time, "%.*s", (int)CALL_TIME_TEXT - 1, clock);
    if (r->call_secs < INT_MAX)   /* the seconds come from the daemon's text */
        r->call_secs++;

    char text[512];
    if (r->owner.lcd_type == 3)
        oled_call_screen(r, text, sizeof text);
    else
        plain_call_screen(r, text, CALL_PLAIN_TEXT);
    ui_client_display(&r->ui, text);
    if (call_muted(r))
        call_mute_icon(r, 1);
    ui_client_load_state(ctx, CALLS_CALLING, in_calling_state, -1);
    r->vol_target = 1;
    return 0;
}

static void plain_call_screen(vopui_struct *r, char *text, size_t size)
{
    std::string t = call_tr("CONNECT WITH:\n");
    t += r->call_text ? r->call_text : "";
    t += '\n';
    t += r->call_time;
    t += '\n';
    bool scri = r->scri_text[0] != '\0';
    if (call_muted(r) && r->owner.lcd_type == 0) {
        t += '\n';
        t += call_tr("MUTE ON");
        t += scri ? std::string(" ") + r->scri_text + " " : std::string("  ");
    } else {
        if (scri)
            t += r->scri_text;
        t += '\n';
    }
    if (r->hands_free == 1 && r->owner.lcd_type == 0)
        t += call_tr("HANDFREE");
    snprintf(text, size, "%s", t.substr(0, size - 1).c_str());
}

static void oled_call_screen(vopui_struct *r, char *text, size_t size)
{
    get_callinfo(r->call_text ? r->call_text : "", r->cid_number, r->cid_name);
    if (call_muted(r))
        snprintf(text, size,
                 "disp\n<M%s\n<M%s\n<M    Call In Progress    \n<M      MICROPHONE MUTE     \n\n"
                 "notify\n<MPress FCN 6 to\n<Menable microphone\n<MPress END to end call\n",
                 r->cid_name, r->cid_number);
    else
        snprintf(text, size,
                 "disp\n<M%s\n<M%s\n<MCall In Progress\n\n"
                 "notify\n<MPress HLD to hold\n<Mor more options\n<MPress END to end call\n",
                 r->cid_name, r->cid_number);
}

/* ---- keys of the call ---------------------------------------------------------------------- */

int is_dial_text(const char *text)
{
    return strspn(text, "1234567890*#") == strlen(text);
}

/*
 * A digit during the call.  With in-band DTMF the DSP puts the digit into the voice stream
 * itself (the audio record's flag), so nothing goes to the daemon; otherwise the daemon sends
 * it.  Either way the user hears the key tone, unless the key-tone level is 0.
 */
int vopui_send_dtmf(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = call_record(ctx);
    if (!data || !is_dial_text(data))
        return 0;
    r->vol_target = 4;
    const char *inband = getsyscfg("INBAND_DTMF");
    bool in_voice = inband && strcmp(inband, "1") == 0;
    audio *a = r->owner.audio;
    if (a)
        a->inband_dtmf = in_voice ? 1 : 0;
    if (a && r->kt_level != 0 && data[0]) {
        call_to_ringer(a);
        call_gain(a, kt_vol);
        a->ops->play_dtmf(a, (unsigned char)data[0]);
    }
    if (!in_voice)
        vopctrl_write(r, data, strlen(data));
    return 0;
}

int vopui_handle_input_in_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    if (data)
        vopctrl_write(call_record(ctx), data, strlen(data));
    return 0;
}

int vopui_cancel_in_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    ui_client_load_state(ctx, CALLS_CALLING, in_calling_state, 0);
    return 0;
}

/* Parks the call in queue 9 by transferring it there.  The daemon needs each step settled
 * before the next, so the waits block the whole program, 2 s in all. */
int vopui_queue(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = call_record(ctx);
    call_send(r, "hf");
    ptime_sleep_ms(1000);
    call_send(r, ":transfer");
    call_send(r, "queue_9");
    ptime_sleep_ms(1000);
    call_send(r, "hu");
    ui_client_load_state(ctx, "IDLE", idle_state, 0);
    return 0;
}

int cdr_in_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = call_record(ctx);
    if (strstr(r->scri_text, "pending") || strstr(r->scri_text, "PENDING"))
        return 0;
    ui_client_load_state(ctx, CALLS_END_WAIT, call_end_wait_state, CALLS_END_WAIT_S);
    return 0;
}
