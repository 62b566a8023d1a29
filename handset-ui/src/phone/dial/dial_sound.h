/*
 * The few sound steps the dialling screen and its codes repeat.  Without an audio record each
 * does nothing and the screen goes on silent.
 */
#pragma once

#include "audio/audio.h"
#include "vop/vopui.h"

namespace dial_sound {

inline audio *rec(vopui_struct *r) { return r->owner.audio; }

inline void to_handset(audio *a)
{
    if (a && acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 0);
}

inline void to_ringer(audio *a)
{
    if (a && acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 5);
}

inline void gain(audio *a, int g)
{
    if (a)
        a->ops->set_port(a, PORT_GAIN, g);
}

inline void stop_music(audio *a)
{
    if (a)
        a->ops->stop_music(a);
}

inline void tone(audio *a, int n)
{
    if (a)
        a->ops->play_tone(a, n);
}

/* Output to the handset, earpiece gain, music stopped. */
inline void quiet(audio *a)
{
    to_handset(a);
    gain(a, ep_vol);
    stop_music(a);
}

/* The key's own tone, on the ringer with the key-tone gain, when the level is not 0. */
inline void key_tone(vopui_struct *r, const char *key)
{
    audio *a = rec(r);
    if (!a || r->kt_level == 0 || !key || !key[0])
        return;
    to_ringer(a);
    gain(a, kt_vol);
    a->ops->play_dtmf(a, (unsigned char)key[0]);
}

}  // namespace dial_sound
