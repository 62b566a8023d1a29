#include "phone/calls/call_util.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>

#include "vop/vopinfo.h"

void call_to_handset(audio *a)
{
    if (a && acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 0);
}

void call_to_ringer(audio *a)
{
    if (a && acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 5);
}

void call_gain(audio *a, int gain)
{
    if (a)
        a->ops->set_port(a, PORT_GAIN, gain);
}

void call_stop_sounds(audio *a)
{
    if (!a)
        return;
    call_to_handset(a);
    call_gain(a, ep_vol);
    a->ops->stop_music(a);
    a->ops->play_tone(a, 0);
    a->ops->enable_dtmf(a, 0);
}

int call_send(vopui_struct *r, const char *word)
{
    return vopctrl_write(r, word, strlen(word));
}

/*
 * The lights work on their own view of the main record (lights_owner).  Everything they touch
 * here lives in the record under the same meaning: the engine header (its display connection),
 * the audio and the panel kind, the icon writer and the speaker LED's timers.  A view made for
 * the call is enough, since the icon masks themselves are program-wide.
 */
static lights_owner lights_of(vopui_struct *r)
{
    lights_owner o{};
    o.ui = r->ui;
    o.media = r->owner;
    o.glcd_fd = r->glcd_fd;
    o.icon_timer = r->icon_timer;
    o.arrow_timer = r->arrow_timer;
    o.hold_led_off_timer = r->hold_led_off_timer;
    o.hold_led_on_timer = r->hold_led_on_timer;
    o.spk_led_off_timer = r->spk_led_off_timer;
    o.spk_led_on_timer = r->spk_led_on_timer;
    o.net_led_off_timer = r->net_led_off_timer;
    o.net_led_on_timer = r->net_led_on_timer;
    o.ring_adjust = r->ring_adjust;
    return o;
}

void call_mute_icon(vopui_struct *r, int state)
{
    lights_owner o = lights_of(r);
    mute_icon(&o, state);
}

void call_speaker_icon(vopui_struct *r, int on)
{
    lights_owner o = lights_of(r);
    speaker_icon(&o, on);
}

int call_muted(vopui_struct *r)
{
    return r->owner.audio ? r->owner.audio->muted : 0;
}

const char *call_tr(const char *text)
{
    return dcgettext(nullptr, text, LC_MESSAGES);
}

void call_set_text(vopui_struct *r, const char *text)
{
    char *copy = strdup(text ? text : "");
    if (!copy) {
        EVLOG(1, "SYS ERROR: %m");
        return;
    }
    free(r->call_text);
    r->call_text = copy;
}
