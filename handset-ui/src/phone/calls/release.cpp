/*
 * release - the end of a call, and the speaker key.  The daemon's "idle" (the far end hung up,
 * or the line went down) and the handset's own END both stop the sounds, save the OLED levels,
 * put the voice back on the handset and return to the idle screen; a waiting call instead is
 * taken ("hd", "hf") and the state stays for the daemon's next words.
 */
#include "phone/calls/calls.h"

#include <cstdio>
#include <cstring>

#include "phone/calls/borrowed.h"
#include "phone/calls/call_util.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

static bool call_waits(const vopui_struct *r)
{
    return strstr(r->scri_text, "PENDING") != nullptr;
}

static void to_idle(ui_client *ctx)
{
    ui_client_load_state(ctx, "IDLE", idle_state, 0);
}

static void setfm(audio *a)
{
    if (a)
        a->ops->setfm(a, 1);
}

int release_key_in_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = call_record(ctx);
    mute_off(r);
    call_send(r, "hu");
    if (!call_waits(r))
        to_idle(ctx);
    return 0;
}

int idle_clear_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = call_record(ctx);
    audio *a = r->owner.audio;
    call_stop_sounds(a);
    save_volume_and_gray(r);
    r->vol_changed = 0;
    vopui_set_output(&r->owner, "handset");
    call_speaker_icon(r, 0);
    r->hands_free = 0;
    mute_off(r);
    setfm(a);
    EVLOG(3, "CHECK POINT");
    if (call_waits(r)) {
        call_send(r, "hd");
        call_send(r, "hf");
    } else {
        to_idle(ctx);
    }
    r->scri_text[0] = '\0';
    return 0;
}

void vopui_clear_call(vopui_struct *r)
{
    audio *a = r->owner.audio;
    call_stop_sounds(a);
    save_volume_and_gray(r);
    r->vol_changed = 0;
    vopui_set_output(&r->owner, "handset");
    call_speaker_icon(r, 0);
    EVLOG(3, "CHECK POINT");
    call_send(r, "hu");
    r->hands_free = 0;
    mute_off(r);
    r->scri_text[0] = '\0';
    change_channel(r, 1);
    setfm(a);
    to_idle(&r->ui);
}

int vopui_clear_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_clear_call(call_record(ctx));
    return 0;
}

/* ---- the OLED levels ----------------------------------------------------------------------- */

static void store_level(const char *key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    if (setsyscfg(key, text) < 0)
        EVLOG(2, "FAILED");
}

void save_volume_and_gray(int speaker, int handset, int ring, int gray)
{
    fprintf(stderr, "%s(): %dspeaker volume: %dhandset volume: %dring volume: %dgray volume: %d\n",
            __func__, __LINE__, speaker, handset, ring, gray);
    store_level("speaker", speaker);
    store_level("handset", handset);
    store_level("ring", ring);
    store_level("gray", gray);
    syscfg_save();
}

void save_volume_and_gray(vopui_struct *r)
{
    audio *a = r->owner.audio;
    if (a)
        save_volume_and_gray(a->speaker_level, a->handset_level, a->ring_level, a->gray_level);
}

/* ---- the speaker key ----------------------------------------------------------------------- */

/*
 * While it rings the key answers on the loudspeaker, but only with the network up and the
 * cable in: an "hd" then would go nowhere.  Otherwise it turns hands-free over; turning it on
 * with the network down keeps the flag so that the next press sends "hu" and clears it.
 */
void skkey_press(vopui_struct *r)
{
    audio *a = r->owner.audio;
    if (a && a->ringing) {
        call_to_handset(a);
        call_gain(a, ep_vol);
        a->ops->stop_music(a);
        a->ringing = 0;
        if (r->plugged && r->net_up) {
            r->hands_free = 1;
            vopui_set_output(&r->owner, "speaker");
            call_send(r, "hd");
        }
        if (r->owner.lcd_type == 3)
            a->ops->mute(a, 0);
        return;
    }
    r->hands_free = r->hands_free ? 0 : 1;
    if (r->hands_free) {
        if (!r->plugged || !r->net_up)
            return;
        vopui_set_output(&r->owner, "speaker");
        call_send(r, "hd");
    } else {
        vopui_set_output(&r->owner, "handset");
        call_send(r, "hu");
    }
}

int vopui_handle_skkey(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    skkey_press(call_record(ctx));
    return 0;
}
