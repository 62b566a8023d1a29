/*
 * Small steps the call screens share, working on the main record or its audio record: sound
 * routing, replies, icons and the owned call text; the audio steps do nothing on a null record.
 */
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
    // With acp_out nonzero the output port stays as it is, but the gain, music, tone and DTMF
    // steps still run.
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

void call_mute_icon(vopui_struct *r, int state)
{
    mute_icon(vopui_lights(r), state);
}

void call_speaker_icon(vopui_struct *r, int on)
{
    speaker_icon(vopui_lights(r), on);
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
    // Copying before the free lets text be the current call_text itself, and a failed copy keeps
    // the old text; null becomes an empty string.
    char *copy = strdup(text ? text : "");
    if (!copy) {
        EVLOG(1, "SYS ERROR: %m");
        return;
    }
    free(r->call_text);
    r->call_text = copy;
}
