/*
 * ringing - the ringing screen, its keys and answering.  The ring itself (tones, the ring
 * sound, the backlight) is started by the daemon's ring word, not by this screen; the screen
 * only shows who calls and takes the SND key.  While the ring volume is shown the volume table
 * stands in for the ringing one under the same state name, and gives it back on its timeout.
 */
#include "phone/calls/calls.h"

#include <cstdio>
#include <cstring>

#include "audio/dsp.h"
#include "phone/calls/borrowed.h"
#include "phone/calls/call_util.h"
#include "vop/vopinfo.h"

static void show_ringing_screen(vopui_struct *r);

const ui_state_row in_ringing_state[] = {
    { ".enter",           enter_ringing_state },
    { ".exit",            exit_ringing_state },
    { "OnLRKeyPress",     ring_volume_key },
    { "OnRgvolKeyPress",  ring_volume_key },
    { "OnKtvolKeyPress",  key_tone_volume_key },
    { "OnEnterKeyPress",  vopui_send_key },
    { "OnUpdateCallInfo", vopui_update_call_info },
    { "OnESCKeyPress",    release_key_in_call },
    { "OnCDR",            release_key_in_call },
    { nullptr,            nullptr },
};

const ui_state_row adjust_volume_in_ringing_state[] = {
    { ".enter",           enter_adjust_ring_volume },
    { ".exit",            exit_adjust_ring_volume },
    { "OnTimedOut",       redraw_ringing_screen },
    { "OnLRKeyPress",     set_volume_in_ringing_state },
    { "OnCancelKeyPress", cancel_adjust_ring_volume },
    { "OnSTOKeyPress",    save_volume },
    { nullptr,            nullptr },
};

/* ---- the screen ---------------------------------------------------------------------------- */

constexpr size_t RING_PLAIN_TEXT = 128;   /* the text panels' screen: 127 characters */

static void show_ringing_screen(vopui_struct *r)
{
    char text[512];
    if (r->owner.lcd_type == 3) {
        if (strlen(r->cid_number) == 2)   /* a two-digit number is an extension of the PBX */
            snprintf(text, sizeof text,
                     "disp\n<SExtension %s\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
                     r->cid_number);
        else
            snprintf(text, sizeof text,
                     "disp\n<S%s\n<S%s\n<LIncoming Call\n\nnotify\n<MPress SND to answer\n",
                     r->cid_name, r->cid_number);
    } else {
        snprintf(text, RING_PLAIN_TEXT, "%s%s", call_tr("INCOMING CALL:\n"),
                 r->call_text ? r->call_text : "");
    }
    ui_client_display(&r->ui, text);
}

int vopui_handle_incoming_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = call_record(ctx);
    audio *a = r->owner.audio;
    if (a)
        a->ops->enable_dtmf(a, 1);
    snprintf(r->call_time, sizeof r->call_time, "00:00:00");
    r->cid_number[0] = '\0';
    r->cid_name[0] = '\0';
    get_callinfo(data ? data : "", r->cid_number, r->cid_name);
    char text[VOPUI_NAME + VOPUI_NUMBER + 2];
    snprintf(text, sizeof text, "%s %s", r->cid_name, r->cid_number);
    call_set_text(r, text);
    show_ringing_screen(r);
    ui_client_load_state(ctx, CALLS_RINGING, in_ringing_state, -1);
    return 0;
}

int redraw_ringing_screen(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = call_record(ctx);
    hide_vol_icon(r);
    show_ringing_screen(r);
    ui_client_load_state(ctx, CALLS_RINGING, in_ringing_state, -1);
    return 0;
}

/* ---- answering ----------------------------------------------------------------------------- */

/*
 * SND answers.  The ACP enable pin says which voice path to take: low selects the external
 * ACP audio.  The pin and the path are the voice DSP's, read and set through its control node:
 * without an audio record, or on the codec back end (which has no control node; its record's
 * ctl_fd is not a descriptor of ours), the path is left as it is.  The call is answered all
 * the same.
 */
int vopui_send_key(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    if (!data || data[0] != 'S')
        return 0;
    vopui_struct *r = call_record(ctx);
    audio *a = r->owner.audio;
    if (a && a->ops == &dsp_ops) {
        int state = vpdsp_gpio_get_state(a->ctl_fd, DSP_ACP_EN_PIN);
        printf("acp state=%x\n", state);
        fflush(stdout);
        dsp_set_port(a, PORT_ACP, state == 0 ? 1 : 0);
    }
    call_send(r, "hd");
    return 0;
}

/* ---- entering and leaving, and the volume keys --------------------------------------------- */

static void ringing_tables_on(vopui_struct *r, int on)
{
    enable_speaker = on;
    r->ring_adjust = on ? CALLS_RING_ADJUST : 0;
}

int enter_ringing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    ringing_tables_on(call_record(ctx), 1);
    return 0;
}

int exit_ringing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    ringing_tables_on(call_record(ctx), 0);
    return 0;
}

int enter_adjust_ring_volume(ui_client *ctx, const char *event, const char *data)
{
    return enter_ringing_state(ctx, event, data);
}

int exit_adjust_ring_volume(ui_client *ctx, const char *event, const char *data)
{
    return exit_ringing_state(ctx, event, data);
}

int ring_volume_key(ui_client *ctx, const char *event, const char *data)
{
    call_record(ctx)->vol_target = 2;
    set_volume_in_ringing_state(ctx, event, data);
    return 0;
}

int key_tone_volume_key(ui_client *ctx, const char *event, const char *data)
{
    call_record(ctx)->vol_target = 4;
    set_volume_in_ringing_state(ctx, event, data);
    return 0;
}

int cancel_adjust_ring_volume(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    ui_client_load_state(ctx, CALLS_RINGING, adjust_volume_in_ringing_state, 0);
    return 0;
}
