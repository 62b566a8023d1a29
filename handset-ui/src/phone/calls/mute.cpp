/*
 * mute - the microphone mute key of every screen that has one.  The state lives in the audio
 * record; each key toggles it, shows it with the display server's mute icon, applies it, and
 * redraws its own screen so that the screen's text follows (the call screen reads "MICROPHONE
 * MUTE").  Without an audio record there is no microphone to mute: the screen is only redrawn.
 */
#include "phone/calls/calls.h"

#include "phone/calls/borrowed.h"
#include "phone/calls/call_util.h"

static void toggle_mute(vopui_struct *r)
{
    audio *a = r->owner.audio;
    if (!a)
        return;
    a->muted = a->muted ? 0 : 1;
    call_mute_icon(r, a->muted);
    a->ops->mute(a, a->muted);
}

int mutekey_pressed_in_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    toggle_mute(call_record(ctx));
    ui_client_load_state(ctx, "IDLE", idle_state, 0);
    return 0;
}

int mutekey_pressed_in_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    toggle_mute(call_record(ctx));
    ui_client_load_state(ctx, CALLS_CALLING, in_calling_state, 0);
    return 0;
}

int mutekey_pressed_in_another_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    toggle_mute(call_record(ctx));
    ui_client_load_state(ctx, "ANOTHER CALLING", another_call_in_progress_state, 0);
    return 0;
}

int mutekey_pressed_in_input_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    toggle_mute(call_record(ctx));
    ui_client_load_state(ctx, "AWAITING INPUT", awaiting_input_state, 0);
    return 0;
}

/* The hold screens keep what they show. */
int mutekey_pressed(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    toggle_mute(call_record(ctx));
    return 0;
}

void mute_off(vopui_struct *r)
{
    audio *a = r->owner.audio;
    if (a && a->muted) {
        a->muted = 0;
        a->ops->mute(a, 0);
    }
    call_mute_icon(r, 0);
}
