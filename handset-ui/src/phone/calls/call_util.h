/*
 * call_util - small pieces the call screens share: the main record from a handler's context,
 * the voice path steps every release repeats, the replies, the lights on the main record, and
 * the texts of the text panels.  Internal to the call screens.
 */
#pragma once

#include "audio/audio.h"
#include "lights/lights.h"
#include "vop/vopui.h"

/* The main record begins with its engine header, so a handler's context is the record. */
inline vopui_struct *call_record(ui_client *ctx)
{
    return reinterpret_cast<vopui_struct *>(ctx);
}

/* Output to the handset or the ringer: only while the ACP path is not selected.  Nothing
 * without an audio record, as for every step below. */
void call_to_handset(audio *a);
void call_to_ringer(audio *a);
void call_gain(audio *a, int gain);

/* Handset output, earpiece gain, the sound and the tone stopped, DTMF detection off: the first
 * steps of every release. */
void call_stop_sounds(audio *a);

/* The word and its '\n' to the daemon that spoke last; the send's result. */
int call_send(vopui_struct *r, const char *word);

/* The mute icon, and the speaker icon (on the OLED panel the speaker LED follows it). */
void call_mute_icon(vopui_struct *r, int state);
void call_speaker_icon(vopui_struct *r, int on);

/* 1 while the microphone is muted; 0 without an audio record. */
int call_muted(vopui_struct *r);

/* A text of the text panels in the panel's language. */
const char *call_tr(const char *text);

/* Replaces the owned call text with a copy of text. */
void call_set_text(vopui_struct *r, const char *text);
