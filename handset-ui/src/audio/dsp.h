/*
 * dsp - the voice DSP back end: the control node "/dev/vpdspctl" (requests of type 'V', and
 * messages read back when the node is readable) and the voice node "/dev/vpdsp", open only
 * while a sound plays or the PA-mode loopback runs.  Sounds are files under "/usr/au/" played
 * as 16-bit samples, paced by the event loop's 40 ms interval timer.
 *
 * What a caller can get wrong: the voice node is shared by playback and the loopback; starting
 * a sound stops the previous one first, and each stop clears the DTMF queue.
 */
#pragma once

#include <cstdint>

#include "audio/audio.h"

/* Request numbers of the driver ('V', write, 4-byte argument). */
constexpr int DSP_REQ_TONE        = 1;
constexpr int DSP_REQ_DTMF        = 3;
constexpr int DSP_REQ_AFE         = 4;
constexpr int DSP_REQ_MUTE        = 7;
constexpr int DSP_REQ_CHANNEL     = 9;    /* on the voice node */
constexpr int DSP_REQ_CGC         = 10;
constexpr int DSP_REQ_VGC         = 11;
constexpr int DSP_REQ_SETUP       = 15;
constexpr int DSP_REQ_ACP_MONITOR = 16;
constexpr int DSP_REQ_GPIO_WRITE  = 71;
constexpr int DSP_REQ_GPIO_SETUP  = 72;   /* the older driver's pin set-up */
constexpr int DSP_REQ_GPIO_READ   = 82;
constexpr int DSP_REQ_PIN_SELECT  = 83;

constexpr uint32_t DSP_TONE_STOP        = 0x80000000u;
constexpr uint32_t DSP_CHANNEL_PLAY     = 0x10028;
constexpr uint32_t DSP_CHANNEL_LOOPBACK = 0x80010028u;
constexpr uint32_t DSP_CHANNEL_STOP     = 0xff0000;
constexpr int      DSP_ACP_EN_PIN       = 34;
constexpr int      DSP_GPIO             = 0x8000;   /* a GPIO id of the DSP */
constexpr int      DSP_GPIO_LOOPBACK    = 0x8005;
constexpr int      DSP_TICK_MS          = 40;
constexpr int      DSP_FRAMES_PER_TICK  = 8;

extern const audio_ops dsp_ops;

/* Program-wide state of the back end: never reset while the process runs. */
extern uint8_t  frame_seq;               /* of the next frame */
extern uint16_t frame_stamp;             /* of the last frame sent */
extern int      pre_tone;                /* the last tone asked for; -1 before */

/* Opens the control node and sets the driver up.  0, or -1 when the node does not open. */
int dsp_init(audio *a);

int dsp_play_music(audio *a, const char *name);
int dsp_stop_music(audio *a);
int dsp_play_digit(audio *a, const char *digits);
int dsp_play_tone(audio *a, int tone);
int dsp_play_dtmf(audio *a, int key);
int dsp_enable_dtmf(audio *a, int on);
int dsp_mute(audio *a, int value);
int dsp_setfm(audio *a, int value);
int dsp_set_port(audio *a, int selector, int value);

/* The 40 ms playback tick (the record as data).  0. */
int itimer_dsp_play_ring(void *a);

/* Event-loop callbacks (the record as data): one control message; one loopback frame. */
int dspctl_callback(void *a, int mask, int fd);
int loopback_callback(void *a, int mask, int fd);

/* Loads the next digit's sound; 0 (also when no digits are spoken) or -1. */
int load_digit(audio *a);

/* The sound file of a digit ('0'..'9', '.'), or NULL. */
const char *get_file(int c);

/* One DSP GPIO (id 0x8000 + pin) set to value: 0, or -1 (also for an id without 0x8000). */
int vpdsp_gpio_ctl(int fd, int id, int value);

/* The state of a DSP pin, or -1. */
int vpdsp_gpio_get_state(int fd, int pin);

/* One request with a 32-bit value on a node.  0, or -1 with errno. */
int dsp_request(int fd, int n, uint32_t value);

/* Made by audio.cpp through its hooks: the backlight on a DSP GPIO, or NULL. */
bl_record *audio_bl_create(int gpio_id, int ctl_fd);

/* For tests (audio_forget): closes both nodes and stops the tick. */
void dsp_forget(audio *a);
