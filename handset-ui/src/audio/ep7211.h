/*
 * ep7211 - the back end of handsets without the voice DSP: the processor's audio codec
 * "/dev/audio" (opened once, kept in play_fd) and its GPIO device "/dev/gpio" (opened for each
 * port change), whose pins set the gain, the panel contrast and the handset/loudspeaker switch.
 * Sounds come from a table loaded when the back end opens; there is no digit player.
 *
 * What a caller can get wrong: a sound plays whenever the codec can take more, from the event
 * loop, until stop_music; its bytes stay in the table for the next play.
 */
#pragma once

#include "audio/audio.h"

/* Codec requests; the value is the ioctl argument itself, except for the output switch. */
constexpr unsigned long EP7211_TONE_MODE   = 117;
constexpr unsigned long EP7211_TONE        = 110;
constexpr unsigned long EP7211_TONE_STOP   = 111;
constexpr unsigned long EP7211_DTMF        = 14134;
constexpr unsigned long EP7211_MUTE        = 14129;
constexpr unsigned long EP7211_ENABLE_DTMF = 14121;
constexpr unsigned long EP7211_SETFM       = 14130;
constexpr unsigned long EP7211_OUTPUT      = 24332;   /* pointer to the int value */
constexpr int           EP7211_FEED_BYTES  = 160;

extern const audio_ops ep7211_ops;
extern int ep7211_pre_tone;               /* the last tone sent; -1 before */

/* Opens "/dev/audio" write-only into play_fd.  0, or -1. */
int ep7211_init(audio *a);

/* Sends the tone mode of TONE_MODE.  0, or -1 when the key is absent (nothing sent). */
int set_tone_mode(audio *a);

/* Loads the sound table ("alarm", "music") and points music_table at it. */
void load_music_file(audio *a);

int ep7211_play_music(audio *a, const char *name);
int ep7211_stop_music(audio *a);
int ep7211_play_digit(audio *a, const char *digits);   /* no digit player: -1 */
int ep7211_play_tone(audio *a, int tone);
int ep7211_play_dtmf(audio *a, int key);
int ep7211_enable_dtmf(audio *a, int on);
int ep7211_mute(audio *a, int value);
int ep7211_setfm(audio *a, int value);
int ep7211_set_port(audio *a, int selector, int value);

/* Feeds the playing sound to the codec when it is writable (the record as data).  0. */
int vopui_play_callback(void *a, int mask, int fd);

/* For tests (audio_forget): stops the sound and closes the codec; the table is kept. */
void ep7211_forget(audio *a);
