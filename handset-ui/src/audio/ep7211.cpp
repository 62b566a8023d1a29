/*
 * ep7211 - the EP7211 codec back end.
 * Tones and DTMF are the codec's own; a sound from the table is written 160 bytes at a time as
 * the codec drains, starting over at its end.  Pins are set with one request each on a fresh
 * descriptor of "/dev/gpio"; a pin that fails skips the rest of that port's requests.
 */
#include "audio/ep7211.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/ptime.h"
#include "codec/codec.h"
#include "evloop/evloop.h"
#include "gpio/gpiodev.h"
#include "syscfg/syscfg.h"

static constexpr int EP7211_PATH_MAX    = 128;   /* paths cut to 127 characters */
static constexpr int EP7211_DTMF_PAUSE_MS = 100;

int ep7211_pre_tone = -1;

const audio_ops ep7211_ops = {
    .play_music  = ep7211_play_music,
    .stop_music  = ep7211_stop_music,
    .play_digit  = ep7211_play_digit,
    .play_tone   = ep7211_play_tone,
    .play_dtmf   = ep7211_play_dtmf,
    .enable_dtmf = ep7211_enable_dtmf,
    .mute        = ep7211_mute,
    .setfm       = ep7211_setfm,
    .set_port    = ep7211_set_port,
};

static audio_sound table[] = {
    { "alarm", nullptr, -1 },
    { "music", nullptr, -1 },
    { nullptr, nullptr, 0 },
};

static const struct {
    const char *name;
    int         mode;
} tone_modes[] = {
    { "CN", 1 }, { "HK", 2 }, { "US", 3 }, { "UK", 4 }, { "JP", 5 },
};

static int set_pin(int fd, int pin, int level);
static int ep7211_set_gain(int fd, int value);
static int ep7211_set_lcd_contrast(int fd, int value);
static int ep7211_speaker_handset_switch(audio *a, int fd, int value);

int ep7211_init(audio *a)
{
    a->play_fd = codec_open("/dev/audio", O_WRONLY);
    if (a->play_fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

void ep7211_forget(audio *a)
{
    ep7211_stop_music(a);
    if (a->play_fd >= 0)
        codec_close(a->play_fd);
    a->play_fd = -1;
    a->data = nullptr;                      /* the table's */
}

int set_tone_mode(audio *a)
{
    const char *v = getsyscfg("TONE_MODE");
    if (!v)
        return -1;
    int mode = 1;
    for (const auto &t : tone_modes)
        if (strcmp(v, t.name) == 0)
            mode = t.mode;
    codec_ioctl(a->play_fd, EP7211_TONE_MODE, (uintptr_t)mode);
    return 0;
}

void load_music_file(audio *a)
{
    const char *ring = getsyscfg("RING_TONE");
    for (audio_sound *row = table; row->name; row++) {
        free(row->data);
        row->data = nullptr;
        row->length = -1;
        char path[EP7211_PATH_MAX];
        int n = -1;
        if (ring) {
            snprintf(path, sizeof path, "/usr/au/%s.%s.au", row->name, ring);
            n = load_file(path, &row->data);
            if (n < 0)
                EVLOG(4, "load %s: %m\n", path);
        }
        if (n < 0) {
            snprintf(path, sizeof path, "/usr/au/%s.au", row->name);
            n = load_file(path, &row->data);
        }
        if (n < 0)
            EVLOG(2, "FAILED");
        row->length = n;
        EVLOG(3, "CHECK POINT");
    }
    a->music_table = table;
}

int ep7211_play_music(audio *a, const char *name)
{
    codec_ioctl(a->play_fd, EP7211_SETFM, 1);
    if (!a->music_table)
        return -1;
    audio_sound *row = a->music_table;
    while (row->name && strcmp(row->name, name) != 0)
        row++;
    if (!row->name || row->length < 0 || !row->data)
        return -1;
    a->data = row->data;
    a->data_len = row->length;
    a->data_pos = 0;
    register_sock(a->play_fd, EVLOOP_WRITABLE, a, vopui_play_callback);
    return 0;
}

/* What the codec takes moves the place on; a write it refuses is tried again next time. */
int vopui_play_callback(void *data, int mask, int fd)
{
    (void)fd;
    audio *a = static_cast<audio *>(data);
    if (!(mask & EVLOOP_WRITABLE) || !a->data)
        return 0;
    int whole = a->data_pos + EP7211_FEED_BYTES < a->data_len;
    size_t len = whole ? EP7211_FEED_BYTES : (size_t)(a->data_len - a->data_pos);
    ssize_t n = codec_write(a->play_fd, a->data + a->data_pos, len);
    if (n < 0)
        return 0;
    if (whole || (size_t)n < len)
        a->data_pos += (int)n;
    else
        a->data_pos = 0;                    /* the sound starts again */
    return 0;
}

int ep7211_stop_music(audio *a)
{
    unregister_sock(a->play_fd, a, vopui_play_callback);
    return 0;
}

int ep7211_play_digit(audio *a, const char *digits)
{
    (void)a;
    (void)digits;
    return -1;
}

/* The codec plays sounds beside its tones, so the keep-sound flag only has to be taken off:
 * sent as it is, it would ask for a tone the codec does not have instead of ending one. */
int ep7211_play_tone(audio *a, int tone)
{
    tone &= ~AUDIO_TONE_KEEP_SOUND;
    if (tone == ep7211_pre_tone)
        return 0;
    ep7211_pre_tone = tone;
    set_tone_mode(a);
    printf("tone:%d, pre tone=%d\n", tone, ep7211_pre_tone);
    fflush(stdout);
    if (tone == 0)
        codec_ioctl(a->play_fd, EP7211_TONE_STOP, 0);
    else
        codec_ioctl(a->play_fd, EP7211_TONE, (uintptr_t)tone);
    return 0;
}

/* '#' has no code here: the codec's DTMF generator takes the digits and '*' only. */
int ep7211_play_dtmf(audio *a, int key)
{
    int code;
    if (key >= '1' && key <= '9')
        code = key - '0';
    else if (key == '0')
        code = 11;
    else if (key == '*')
        code = 10;
    else
        return -1;
    codec_ioctl(a->play_fd, EP7211_DTMF, (uintptr_t)code);
    ptime_sleep_ms(EP7211_DTMF_PAUSE_MS);
    codec_ioctl(a->play_fd, EP7211_DTMF, 0);
    return 0;
}

int ep7211_mute(audio *a, int value)
{
    codec_ioctl(a->play_fd, EP7211_MUTE, (uintptr_t)value);
    return 0;
}

int ep7211_enable_dtmf(audio *a, int on)
{
    codec_ioctl(a->play_fd, EP7211_ENABLE_DTMF, (uintptr_t)on);
    return 0;
}

int ep7211_setfm(audio *a, int value)
{
    codec_ioctl(a->play_fd, EP7211_SETFM, (uintptr_t)value);
    return 0;
}

/* ---- ports ---------------------------------------------------------------------------------- */

static int set_pin(int fd, int pin, int level)
{
    gpiodev_request r{ pin, (uint8_t)level };
    return gpiodev_ioctl(fd, GPIODEV_SET, &r);
}

static int ep7211_set_gain(int fd, int value)
{
    if (set_pin(fd, 19, value > 1 ? 1 : 0) < 0 || set_pin(fd, 26, value & 1) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

static int ep7211_set_lcd_contrast(int fd, int value)
{
    if (set_pin(fd, 17, value % 2 == 0 ? 1 : 0) < 0
        || set_pin(fd, 18, value == 0 || value == 1 ? 1 : 0) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

static int ep7211_speaker_handset_switch(audio *a, int fd, int value)
{
    int v = value;
    if (set_pin(fd, 24, value & 0xff) < 0
        || codec_ioctl(a->play_fd, EP7211_OUTPUT, (uintptr_t)&v) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

int ep7211_set_port(audio *a, int selector, int value)
{
    int fd = gpiodev_open("/dev/gpio", O_RDWR);
    if (fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    if (selector == PORT_GAIN)
        ep7211_set_gain(fd, value);
    else if (selector == PORT_CONTRAST)
        ep7211_set_lcd_contrast(fd, value);
    else if (selector == PORT_OUTPUT)
        ep7211_speaker_handset_switch(a, fd, value);
    gpiodev_close(fd);
    return 0;
}
