/*
 * dsp - the voice DSP back end.
 * A sound is the whole file sent as 128-byte frames of 20 samples, up to eight frames a tick;
 * at its end it starts over (music, rings) or goes on with the next digit's file (spoken
 * digits).  DTMF digits wait in a queue that moves on as the driver reports each digit done.
 *
 * Sections: opening; sounds and the tick; tones and DTMF; ports; the control messages and the
 * loopback; GPIO pins.
 */
#include "audio/dsp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"
#include "voicedsp/voicedsp.h"

// Drives the voice DSP through two device nodes: the control node, open from dsp_init on, and the
// voice node, opened for each sound or loopback. Starting a sound stops the old one, opens the
// voice node, loads a file into a->data and arms the interval timer, whose tick passes the data on
// frame by frame through send_frame. Messages on the control node arrive in dspctl_callback, which
// moves the DTMF queue on and follows the ACP_EN pin. Sound and loopback share a->play_fd, so
// dsp_stop_music has to undo either one before the node is opened again.
static constexpr int DSP_PATH_MAX    = 127;   /* "/usr/au/%s.au", cut to 126 characters */
// 20 samples of 2 bytes. With the 6 header bytes a frame uses 46 of its 128 bytes, and the rest
// stays zero.
static constexpr int DSP_FRAME_BYTES = 40;    /* sound bytes in one frame */
static constexpr int DSP_DIGIT_PAUSE_MS = 200;
static constexpr uint8_t DSP_MSG_DTMF_DONE = 0xE6;
static constexpr uint8_t DSP_MSG_ACP_EN    = 0xEF;
// A bit in the second byte of the DTMF-done message; when it is set the queue is not moved on.
static constexpr uint8_t DSP_MSG_FOREIGN   = 0x10;

// Both counters run on from one sound to the next and wrap at their own width: 255 is followed by
// 0 here, and a stamp of 65520 by 4.
uint8_t  frame_seq;
uint16_t frame_stamp;
// No tone left after masking out the keep flag equals -1, so the first request gets past the
// repeat test in dsp_play_tone, even a request for tone 0.
int      pre_tone = -1;

const audio_ops dsp_ops = {
    .play_music  = dsp_play_music,
    .stop_music  = dsp_stop_music,
    .play_digit  = dsp_play_digit,
    .play_tone   = dsp_play_tone,
    .play_dtmf   = dsp_play_dtmf,
    .enable_dtmf = dsp_enable_dtmf,
    .mute        = dsp_mute,
    .setfm       = dsp_setfm,
    .set_port    = dsp_set_port,
};

// A character without a row, such as '*', makes get_file return NULL, and load_digit then ends the
// spoken digits there.
static const struct {
    char        c;
    const char *path;
} file_table[] = {
    { '0', "/usr/au/digit/0.au" }, { '1', "/usr/au/digit/1.au" }, { '2', "/usr/au/digit/2.au" },
    { '3', "/usr/au/digit/3.au" }, { '4', "/usr/au/digit/4.au" }, { '5', "/usr/au/digit/5.au" },
    { '6', "/usr/au/digit/6.au" }, { '7', "/usr/au/digit/7.au" }, { '8', "/usr/au/digit/8.au" },
    { '9', "/usr/au/digit/9.au" }, { '.', "/usr/au/digit/dot.au" },
};

static int  open_voice(audio *a);
static int  send_frame(audio *a);
static int  dtmf_code(int key);
static int  gen_dtmf(int fd, int key, int inband);
static int  vgc_of(const char *key);
static int  select_pin(int fd, uint32_t word);
static int  is_pa_mode(void);
static void loopback_stop(audio *a);

/* ---- opening -------------------------------------------------------------------------------- */

int dsp_request(int fd, int n, uint32_t value)
{
    uint32_t v = value;
    return voicedsp_ioctl(fd, voicedsp_request(n), &v);
}

int dsp_init(audio *a)
{
    // Non-blocking, so that a read in dspctl_callback with no message waiting returns EAGAIN
    // instead of holding up the event loop.
    int fd = voicedsp_open("/dev/vpdspctl", O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    a->play_fd = -1;
    a->ctl_fd = fd;
    // Only a node that does not open fails the start; a refused set-up request is logged and the
    // rest goes on.
    if (dsp_request(fd, DSP_REQ_SETUP, 3) < 0)
        EVLOG(1, "SYS ERROR: %m");
    bl = audio_bl_create(DSP_GPIO + 3, fd);
    register_sock(fd, EVLOOP_READABLE, a, dspctl_callback);
    dsp_set_port(a, PORT_OUTPUT, 0);
    // A failed read gives -1, which is not 0, so the handset path is chosen then as well.
    int s = vpdsp_gpio_get_state(fd, DSP_ACP_EN_PIN);
    printf("acp state=%x\n", s);
    fflush(stdout);
    dsp_set_port(a, PORT_ACP, s == 0 ? 1 : 0);   /* a low ACP_EN pin selects the ACP path */
    vpdsp_gpio_ctl(fd, DSP_GPIO_LOOPBACK, 0);
    return 0;
}

void dsp_forget(audio *a)
{
    dsp_stop_music(a);
    // dsp_stop_music stops the timer only when the voice node is open, so it is stopped here for
    // the other case.
    stop_itimer();
    if (a->ctl_fd >= 0) {
        // The callback is removed before the close, because the system may hand the same
        // descriptor number to the next file opened.
        unregister_sock(a->ctl_fd, a, dspctl_callback);
        voicedsp_close(a->ctl_fd);
        a->ctl_fd = -1;
    }
}

/* ---- sounds and the tick -------------------------------------------------------------------- */

static int open_voice(audio *a)
{
    a->play_fd = voicedsp_open("/dev/vpdsp", O_RDWR);
    if (a->play_fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    if (dsp_request(a->play_fd, DSP_REQ_CHANNEL, DSP_CHANNEL_PLAY) < 0)
        EVLOG(1, "SYS ERROR: %m");
    return 0;
}

int dsp_play_music(audio *a, const char *name)
{
    EVLOG(4, "dsp_play_music(): %s", name);
    // This must come first: it closes the old voice node and frees a->data, whose pointers would
    // be lost when the lines below overwrite them.
    dsp_stop_music(a);
    if (open_voice(a) < 0)
        return -1;
    char path[DSP_PATH_MAX];
    snprintf(path, sizeof path, "/usr/au/%s.au", name);
    a->data_len = load_file(path, &a->data);
    if (a->data_len < 0) {
        EVLOG(4, "load file %s failed!", path);
        a->data_len = 0;
        return -1;                          /* the voice node stays open until the next stop */
    }
    a->data_pos = 0;
    start_itimer(DSP_TICK_MS, DSP_TICK_MS);
    // The first frames go out at once instead of after the first 40 ms.
    itimer_dsp_play_ring(a);
    return 0;
}

int dsp_play_digit(audio *a, const char *digits)
{
    dsp_stop_music(a);
    if (open_voice(a) < 0)
        return -1;
    // Set after dsp_stop_music, which clears it, and before load_digit, which does nothing while
    // it is 0.
    a->digit.active = 1;
    a->digit.pos = 0;
    snprintf(a->digit.digit_buf, sizeof a->digit.digit_buf, "%s", digits);
    printf("audio->digit.digit_buf = [%s] \n ", a->digit.digit_buf);
    fflush(stdout);
    // An empty string fails here, since its first character is already the terminator; the voice
    // node is closed again.
    if (load_digit(a) < 0) {
        EVLOG(4, "load digit failed!");
        dsp_stop_music(a);
        return -1;
    }
    ptime_sleep_ms(DSP_DIGIT_PAUSE_MS);
    start_itimer(DSP_TICK_MS, DSP_TICK_MS);
    itimer_dsp_play_ring(a);
    return 0;
}

const char *get_file(int c)
{
    for (const auto &f : file_table)
        if (f.c == c)
            return f.path;
    return nullptr;
}

int load_digit(audio *a)
{
    if (!a->digit.active)
        return 0;
    // The finished digit's samples are freed and the pointer cleared, so that an early return
    // below leaves nothing for dsp_stop_music to free twice.
    free(a->data);
    a->data = nullptr;
    a->data_len = 0;
    // For "42", dsp_play_digit loads '4' and leaves pos at 1; the last frame of '4' loads '2' and
    // leaves pos at 2; the last frame of '2' meets the terminator and gets -1. That -1 is the
    // normal end of the digits, on which send_frame stops the sound.
    char c = a->digit.pos < (int)sizeof a->digit.digit_buf ? a->digit.digit_buf[a->digit.pos] : 0;
    a->digit.pos++;
    const char *path = c ? get_file(c) : nullptr;
    if (!path)
        return -1;
    int n = load_file(path, &a->data);
    if (n < 0) {
        EVLOG(4, "load file %s failed!", path);
        return -1;
    }
    a->data_len = n;
    a->data_pos = 0;
    return 0;
}

/* One frame: 1, 0, 20 samples, the sequence, the stamp after this frame, the samples turned
 * from the file's most-significant-first order into the driver's, and zero to 128 bytes. */
static int send_frame(audio *a)
{
    uint8_t f[128] = { 1, 0, 20, frame_seq++ };
    frame_stamp = (uint16_t)(frame_stamp + 20);
    f[4] = (uint8_t)(frame_stamp & 0xff);
    f[5] = (uint8_t)(frame_stamp >> 8);
    // True when 40 bytes or fewer remain. With 100 bytes, the frames at 0 and 40 are not the last;
    // the one at 80 is, and carries 20 bytes of sound and 20 of zeros.
    int last = !(a->data_pos + DSP_FRAME_BYTES < a->data_len);
    for (int i = 0; i < DSP_FRAME_BYTES; i += 2) {
        int p = a->data_pos + i;
        // File bytes 12 34 go out as 34 12. Positions past the end give zero, also for the missing
        // half of an odd-length file's last sample.
        f[6 + i] = p + 1 < a->data_len ? a->data[p + 1] : 0;
        f[7 + i] = p < a->data_len ? a->data[p] : 0;
    }
    if (voicedsp_write(a->play_fd, f, sizeof f) < 0)
        perror("write dsp");
    if (!last) {
        a->data_pos += DSP_FRAME_BYTES;
        return 0;
    }
    // Music has digit.active at 0, so it skips this and starts over from position 0. Digits go on
    // with the next file, or stop when load_digit finds none.
    if (a->digit.active && load_digit(a) < 0) {
        EVLOG(4, "load digit failed!");
        dsp_stop_music(a);
        return -1;
    }
    a->data_pos = 0;
    return 0;
}

int itimer_dsp_play_ring(void *data)
{
    audio *a = static_cast<audio *>(data);
    for (int i = 0; i < DSP_FRAMES_PER_TICK; i++) {
        // Tested before each frame, because send_frame may close the node and free the data in the
        // middle of a tick. The data test also keeps the tick from writing while the loopback
        // holds the node.
        if (a->play_fd < 0 || !a->data || send_frame(a) < 0)
            break;
    }
    return 0;
}

int dsp_stop_music(audio *a)
{
    // Cleared even when no node is open, so load_digit has nothing more to do. The whole function
    // can be called again with nothing playing.
    a->digit.active = 0;
    if (a->play_fd >= 0) {
        stop_itimer();
        /* the loopback may own the node: its registration must not outlive the descriptor */
        unregister_sock(a->play_fd, a, loopback_callback);
        // The channel is stopped while the descriptor is still open, as the request goes to the
        // voice node itself.
        dsp_request(a->play_fd, DSP_REQ_CHANNEL, DSP_CHANNEL_STOP);
        voicedsp_close(a->play_fd);
        a->play_fd = -1;
    }
    free(a->data);
    a->data = nullptr;
    a->data_len = 0;
    a->data_pos = 0;
    memset(a->dtmf_queue, 0, sizeof a->dtmf_queue);
    return 0;
}

/* ---- tones and DTMF ------------------------------------------------------------------------- */

int dsp_play_tone(audio *a, int tone)
{
    // The keep flag travels in the tone number: 0x40000005 means tone 5 with the playing sound
    // left alone.
    int keep = (tone & AUDIO_TONE_KEEP_SOUND) != 0;
    int t = tone & ~AUDIO_TONE_KEEP_SOUND;
    EVLOG(4, "dsp_play_tone(): tone=%x", tone);
    EVLOG(4, "dsp_play_tone(): pre_tone = %d, tone=%d, stop_music=%x", pre_tone, t, !keep);
    // Asking for the current tone again does nothing at all: the tone is not restarted, and a
    // playing sound goes on even without the keep flag.
    if (t == pre_tone)
        return 0;
    pre_tone = t;
    if (a->play_fd >= 0 && !keep) {
        fprintf(stderr, "%s():%d: dsp stop music!!\n", __func__, __LINE__);
        dsp_stop_music(a);
    }
    if (dsp_request(a->ctl_fd, DSP_REQ_TONE, DSP_TONE_STOP) < 0)
        EVLOG(1, "SYS ERROR: %m");
    // The old tone has been stopped above, so tone 0 simply means silence and needs no second
    // request.
    if (t != 0 && dsp_request(a->ctl_fd, DSP_REQ_TONE, (uint32_t)t) < 0)
        EVLOG(1, "SYS ERROR: %m");
    EVLOG(4, "play tone complete");
    return 0;
}

static int dtmf_code(int key)
{
    // Digits 1 to 9 are their own codes; the three others follow as '*' 10, '0' 11 and '#' 12, so
    // '0' must not be sent as 0.
    if (key >= '1' && key <= '9')
        return key - '0';
    switch (key) {
    case '0': return 11;
    case '*': return 10;
    case '#': return 12;
    default:  return -1;
    }
}

static int gen_dtmf(int fd, int key, int inband)
{
    EVLOG(4, "dsp_play_dtmf(): key=%d", key);
    int code = dtmf_code(key);
    if (code < 0)
        return -1;
    // With in-band on, key '5' sends 0x8205 and then 0x8105; with it off, only 0x8105. If the
    // first request fails the second is not sent.
    if (inband && dsp_request(fd, DSP_REQ_DTMF, 0x8200 + (uint32_t)code) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    if (dsp_request(fd, DSP_REQ_DTMF, 0x8100 + (uint32_t)code) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

/* The queue stays NUL-ended: its last byte is never a digit. */
int dsp_play_dtmf(audio *a, int key)
{
    // A digit in slot 0 is still sounding, so the new key takes the first free slot from 1 to 126
    // and waits for dspctl_callback. With no slot free the key is refused.
    if (a->dtmf_queue[0]) {
        for (size_t i = 1; i + 1 < sizeof a->dtmf_queue; i++) {
            if (!a->dtmf_queue[i]) {
                a->dtmf_queue[i] = (char)key;
                return 0;
            }
        }
        return -1;
    }
    // A key without a code is dropped and must not take slot 0: nothing would sound, so no done
    // message would come to clear it.
    if (dtmf_code(key) >= 0) {
        a->dtmf_queue[0] = (char)key;
        gen_dtmf(a->ctl_fd, key, a->inband_dtmf);
    }
    return 0;
}

// Does nothing, but the slot must be filled because open_audio calls it through the table without
// a test.
int dsp_enable_dtmf(audio *a, int on)
{
    (void)a;
    (void)on;
    return 0;
}

int dsp_mute(audio *a, int value)
{
    dsp_request(a->ctl_fd, DSP_REQ_MUTE, (uint32_t)value);
    return 0;
}

int dsp_setfm(audio *a, int value)
{
    (void)a;
    (void)value;
    return 0;
}

/* ---- ports ---------------------------------------------------------------------------------- */

/* The decimal value of a store key, 0 when it is absent. */
static int vgc_of(const char *key)
{
    const char *v = getsyscfg(key);
    return v ? atoi(v) : 0;
}

int dsp_set_port(audio *a, int selector, int value)
{
    int fd = a->ctl_fd;
    switch (selector) {
    case PORT_GAIN:
    case PORT_CODEC_GAIN: {
        // The gain is sent as a signed byte: -6 becomes 0xfa, and for the codec gain bit 8 is
        // added, giving 0x1fa.
        uint32_t cgc = (uint32_t)value & 0xff;
        if (selector == PORT_CODEC_GAIN)
            cgc += 0x100;
        if (dsp_request(fd, DSP_REQ_CGC, cgc) < 0) {
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
        return 0;
    }
    case PORT_OUTPUT: {
        // The handset output has two settings: value 0 is sent as 9 when side_tone is 0 and as 0
        // otherwise. Other values pass unchanged.
        int afe = value == 0 && side_tone == 0 ? 9 : value;
        vpdsp_gpio_ctl(fd, DSP_GPIO + 1, value == 0 ? 1 : 0);
        fprintf(stderr, "set afe to %d\n", afe);
        if (dsp_request(fd, DSP_REQ_AFE, (uint32_t)afe) < 0) {
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
        a->muted = 0;
        // The ringer and the handset take their level from the store; other outputs get 0. Only
        // the low byte is sent, so a negative level goes out in two's complement.
        int vgc = value == 5 ? vgc_of("VPDSP_RINGER_VGC_D") : value == 0 ? vgc_of("VPDSP_HS_VGC_D") : 0;
        dsp_request(fd, DSP_REQ_VGC, (uint32_t)vgc & 0xff);
        return 0;
    }
    case PORT_ACP: {
        int afe = value == 0 && side_tone == 0 ? 9 : value;
        // Stored before the driver is asked, so acp_out holds the requested path even when the
        // request below fails.
        acp_out = value;
        fprintf(stderr, "set afe to %d\n", afe);
        if (dsp_request(fd, DSP_REQ_AFE, (uint32_t)afe) < 0) {
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
        int vgc = value == 0 ? vgc_of("VPDSP_HS_VGC_D") : vgc_of("VPDSP_ACP_VGC_D");
        dsp_request(fd, DSP_REQ_VGC, (uint32_t)vgc & 0xff);
        return 0;
    }
    case PORT_LOOPBACK:
        if (value == 0) {
            loopback_stop(a);
            return 0;
        }
        /* one voice node at a time: a sound or a loopback already on it is stopped, so its
         * descriptor is not lost and no sound frame goes into the echo */
        if (a->play_fd >= 0)
            dsp_stop_music(a);
        vpdsp_gpio_ctl(fd, DSP_GPIO_LOOPBACK, value);
        // Non-blocking, unlike the node opened for a sound, because loopback_callback reads it
        // from the event loop.
        a->play_fd = voicedsp_open("/dev/vpdsp", O_RDWR | O_NONBLOCK);
        if (a->play_fd < 0) {
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
        if (dsp_request(a->play_fd, DSP_REQ_CHANNEL, DSP_CHANNEL_LOOPBACK) < 0) {
            // The stop request and the close may both change errno, so the cause is kept for the
            // %m in the message.
            int err = errno;
            dsp_request(a->play_fd, DSP_REQ_CHANNEL, DSP_CHANNEL_STOP);
            voicedsp_close(a->play_fd);
            errno = err;
            fprintf(stderr, "%d fd=%d cannot set codec %.04x: %m\n", __LINE__, a->play_fd,
                    (unsigned)DSP_CHANNEL_LOOPBACK);
            // Cleared only after the message has printed the number; left set, it would make the
            // next stop close that descriptor again.
            a->play_fd = -1;
            return -1;
        }
        register_sock(a->play_fd, EVLOOP_READABLE, a, loopback_callback);
        return 0;
    default:
        return 0;
    }
}

static void loopback_stop(audio *a)
{
    // The pin goes low even when no node is open, so switching the loopback off twice does no
    // harm.
    vpdsp_gpio_ctl(a->ctl_fd, DSP_GPIO_LOOPBACK, 0);
    if (a->play_fd >= 0) {
        unregister_sock(a->play_fd, a, loopback_callback);
        voicedsp_close(a->play_fd);
    }
    a->play_fd = -1;
}

/* ---- the control messages and the loopback -------------------------------------------------- */

static int is_pa_mode(void)
{
    const char *v = getsyscfg("PA_MODE_ENABLE");
    return v && strcmp(v, "1") == 0;
}

int dspctl_callback(void *data, int mask, int fd)
{
    (void)mask;
    (void)fd;
    audio *a = static_cast<audio *>(data);
    uint8_t msg[128];
    ssize_t n = voicedsp_read(a->ctl_fd, msg, sizeof msg);
    if (n < 0) {
        if (errno != EAGAIN)
            EVLOG(1, "SYS ERROR: %m");
        return 0;
    }
    if (n < 1)
        return 0;
    EVLOG(4, "msg.type=%x", msg[0]);
    // The length tests guard the bytes read below: this message needs msg[1], and the ACP_EN one
    // needs up to msg[9].
    if (msg[0] == DSP_MSG_DTMF_DONE && n >= 2) {
        if (!(msg[1] & DSP_MSG_FOREIGN) && a->dtmf_queue[0]) {
            // Slot 0 is the digit just finished. A queue of "123" becomes "23" and '2' is
            // generated next; the byte freed at the end is zeroed to keep the terminator.
            memmove(a->dtmf_queue, a->dtmf_queue + 1, sizeof a->dtmf_queue - 1);
            a->dtmf_queue[sizeof a->dtmf_queue - 1] = 0;
            if (a->dtmf_queue[0]) {
                EVLOG(4, "gen next dtmf %c(%d)", a->dtmf_queue[0], a->dtmf_queue[0]);
                gen_dtmf(a->ctl_fd, a->dtmf_queue[0], a->inband_dtmf);
            }
        }
        // With neither the loudspeaker nor ACP in use, the voice goes back to the handset after
        // each done message; the gain is then applied whichever path is in use.
        if (enable_speaker == 0 && acp_out == 0) {
            EVLOG(4, "%s():%d: Switch speaker\n", __func__, __LINE__);
            a->ops->set_port(a, PORT_OUTPUT, 0);
        }
        a->ops->set_port(a, PORT_GAIN, ep_vol);
    } else if (msg[0] == DSP_MSG_ACP_EN && n >= 10) {
        // In PA mode the ACP_EN pin does not switch the path.
        if (is_pa_mode())
            return 0;
        // Low byte first: msg[8] 0 and msg[9] 1 make 256. Anything but 0 counts as high and
        // selects the handset path.
        int level = msg[8] | msg[9] << 8;
        if (level != 0) {
            EVLOG(4, "ACP_EN go to hight");
            acp_out = 0;
            dsp_set_port(a, PORT_ACP, 0);
        } else {
            EVLOG(4, "ACP_EN go to low");
            acp_out = 1;
            dsp_set_port(a, PORT_ACP, 1);
        }
        dsp_set_port(a, PORT_GAIN, ep_vol);
    }
    return 0;
}

/* A read or write that fails for good stops the loopback, as switching it off does; the
 * program goes on without it. */
int loopback_callback(void *data, int mask, int fd)
{
    audio *a = static_cast<audio *>(data);
    if (!(mask & EVLOOP_READABLE))
        return 0;
    uint8_t frame[128];
    ssize_t n = voicedsp_read(fd, frame, sizeof frame);
    if (n < 0) {
        if (errno == EAGAIN)
            return 0;
        fprintf(stderr, "loopback read error: %m\n");
        loopback_stop(a);
        return 0;
    }
    // A short read is filled up with zeros, so a full frame goes back and no stale stack bytes are
    // sent.
    if (n < (ssize_t)sizeof frame)
        memset(frame + n, 0, sizeof frame - (size_t)n);
    if (voicedsp_write(fd, frame, sizeof frame) < 0) {
        fprintf(stderr, "loopback write error: %m\n");
        loopback_stop(a);
    }
    return 0;
}

/* ---- GPIO pins ------------------------------------------------------------------------------ */

/* The pin's direction; the older driver lacks request 83 and takes its own set-up instead. */
static int select_pin(int fd, uint32_t word)
{
    if (dsp_request(fd, DSP_REQ_PIN_SELECT, word) == 0)
        return 0;
    // errno still belongs to the request above, so no other call may come between. Only ENOSYS
    // leads to the older request; other errors are logged and fail.
    if (errno == ENOSYS) {
        uint8_t block[8] = { 0, 0, 0, 0, 10, 0, 0, 0 };
        if (voicedsp_ioctl(fd, voicedsp_request(DSP_REQ_GPIO_SETUP), block) == 0)
            return 0;
    }
    EVLOG(1, "SYS ERROR: %m");
    return -1;
}

int vpdsp_gpio_ctl(int fd, int id, int value)
{
    if (!(id & DSP_GPIO))
        return -1;
    int n = id & ~DSP_GPIO;
    // Pin 5 (id 0x8005) gives 5 * 16 + 0x201 = 0x251. The lowest bit is 1 for writing;
    // vpdsp_gpio_get_state uses 0x200 for reading.
    if (select_pin(fd, (uint32_t)((n & 15) * 16) + 0x201) < 0)
        return -1;
    // For pin 5 set to 1, mask and bits are both 0x20; set to 0, the mask stays 0x20 and the bits
    // are 0. Both go into the block low byte first.
    uint16_t mask = (uint16_t)(1u << (n & 31)), bits = (uint16_t)((unsigned)value << (n & 31));
    uint8_t block[8] = { 2, 0, (uint8_t)mask, (uint8_t)(mask >> 8), (uint8_t)bits,
                         (uint8_t)(bits >> 8), 0, 0 };
    if (voicedsp_ioctl(fd, voicedsp_request(DSP_REQ_GPIO_WRITE), block) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

int vpdsp_gpio_get_state(int fd, int pin)
{
    if (select_pin(fd, (uint32_t)((pin & 15) * 16) + 0x200) < 0)
        return -1;
    uint8_t block[8] = { (uint8_t)pin, (uint8_t)(pin >> 8) };
    if (voicedsp_ioctl(fd, voicedsp_request(DSP_REQ_GPIO_READ), block) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    // The driver puts its answer in the same block, bytes 2 and 3, low byte first. The result is 0
    // to 65535, so -1 can only mean failure.
    return block[2] | block[3] << 8;
}
