/*
 * audio - the handset's voice path: one audio record and its table of nine operations, filled
 * by the voice DSP back end (audio/dsp.h) or, on handsets without the DSP, by the EP7211 codec
 * back end (audio/ep7211.h).  The phone screens play tones, rings, music and spoken digits,
 * generate DTMF, mute and switch outputs and gains only through the table.
 *
 * What a caller can get wrong: open_audio may fail (no back end opens) and leave the owner's
 * audio NULL; every use checks for the record and calls open_audio again on the next need.
 * The record is made once and lives as long as the process.
 *
 * This level sits below the phone screens and the backlight.  What it needs of them (making
 * the backlight controller, giving it the main record for its panel words, the ring icon) it
 * gets through audio_set_hooks() at start-up, never through an include.
 */
#pragma once

#include <cstddef>

struct audio;
struct bl_record;                    /* the backlight controller, made through the hooks */

/* Port selectors of set_port; a selector a back end does not know returns 0 and does nothing. */
constexpr int PORT_CONTRAST   = 16;  /* contrast 0..3 of the text panels */
constexpr int PORT_GAIN       = 32;  /* a volume gain, or a raw level */
constexpr int PORT_OUTPUT     = 48;  /* 0 handset, 5 ringer and loudspeaker */
constexpr int PORT_ACP        = 80;  /* 0 handset path, 1 ACP, 10 PA mode */
constexpr int PORT_CODEC_GAIN = 96;
constexpr int PORT_LOOPBACK   = 112; /* 1 on, 0 off (PA mode) */

constexpr int    AUDIO_TONE_KEEP_SOUND = 0x40000000;   /* play_tone: keep a playing sound */
constexpr size_t AUDIO_DIGITS_MAX      = 128;          /* digit_buf and dtmf_queue, NUL included */

/* The operations, in slot order; each takes the record first, 0 done or -1 failed. */
struct audio_ops {
    int (*play_music)(audio *a, const char *name);
    int (*stop_music)(audio *a);
    int (*play_digit)(audio *a, const char *digits);
    int (*play_tone)(audio *a, int tone);
    int (*play_dtmf)(audio *a, int key);
    int (*enable_dtmf)(audio *a, int on);
    int (*mute)(audio *a, int value);
    int (*setfm)(audio *a, int value);
    int (*set_port)(audio *a, int selector, int value);
};

/* One row of the EP7211 back end's sound table; a NULL name ends it. */
struct audio_sound {
    const char    *name;
    unsigned char *data;             /* owned by the table */
    int            length;           /* bytes, or -1 when the file could not be read */
};

struct audio_digit_player {
    int  active;                     /* 1 while digits are spoken */
    int  pos;                        /* index of the next digit */
    char digit_buf[AUDIO_DIGITS_MAX];
};

struct audio {
    const audio_ops   *ops;
    audio_sound       *music_table;  /* EP7211 only; NULL with the DSP */
    unsigned char     *data;         /* the sound being played (the DSP's own buffer) */
    int                data_len;
    int                data_pos;     /* bytes of it already sent */
    int                handset_level, speaker_level, ring_level;   /* 0..5 */
    int                gray_level;   /* 0..3, contrast of the text panels */
    int                muted;
    int                ringing;      /* 1 while an incoming call rings */
    int                inband_dtmf;  /* INBAND_DTMF "1": digits also go into the voice path */
    int                play_fd;      /* voice node or codec; -1 when none is open */
    int                ctl_fd;       /* DSP control node */
    audio_digit_player digit;
    char               dtmf_queue[AUDIO_DIGITS_MAX];   /* digit sounding, then those waiting */
};

/* What the audio needs of the program's main record, which holds one of these. */
struct audio_owner {
    struct audio *audio;             /* NULL until open_audio succeeds */
    int    audio_ready;              /* 1 once a back end opened */
    int    lcd_type;                 /* 0 or 1: text panels with a contrast; 3 the colour panel */
    void  *ui;                       /* the main record, for the backlight's panel words */
};

/* Calls up into the levels above, set once at start-up; a missing one does nothing. */
struct audio_hooks {
    bl_record *(*bl_create)(int gpio_id, int ctl_fd);   /* the backlight on a DSP GPIO */
    void       (*bl_set_ui)(bl_record *bl, void *ui);
    void       (*ring_vol_icon)(audio_owner *owner, int level);
};

/* Program-wide values the screens set and the back ends read. */
extern int        acp_out;           /* 1 while the ACP path is selected */
extern int        enable_speaker;    /* 1 while the loudspeaker is on */
extern int        side_tone;         /* SIDE_TONE */
extern int        ep_vol;            /* earpiece gain */
extern bl_record *bl;                /* the backlight controller; NULL without the DSP */
extern int        audio_opened;      /* successful opens */

/* Copies the table; NULL removes every hook. */
void audio_set_hooks(const audio_hooks *hooks);

/* Makes the record once and opens the DSP, else the EP7211 codec.  0, also when already open;
 * -1 when no back end opens (owner->audio stays NULL, and the next call tries again). */
int open_audio(audio_owner *owner);

/* The OLED levels and the contrast from the store ("speaker", "handset", "ring", "gray"); the
 * ring icon follows, and the text panels get the contrast. */
void get_settings(audio_owner *owner);

/* "handset": the voice back to the earpiece path with the earpiece gain.  Nothing without a
 * record or while ringing.  0. */
int vopui_set_output(audio_owner *owner, const char *output);

/* Reads the whole file at the device path into a new buffer stored at *place.  Its length, or
 * -1 (logged; *place untouched). */
int load_file(const char *path, unsigned char **place);

/* For tests: closes the back end, frees the record and forgets every open, as a new process. */
void audio_forget(audio_owner *owner);
