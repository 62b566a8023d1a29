/*
 * audio - making the audio record, choosing its back end, the levels from the store, and the
 * sound files.  A back end that does not open leaves no record behind, so the next use tries
 * again; once one has opened the choice stays for the life of the process.
 */
#include "audio/audio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "audio/dsp.h"
#include "audio/ep7211.h"
#include "base/devpath.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"

// Builds the one audio record, picks the back end that serves it and reads its starting levels.
// open_audio tries the DSP first and the EP7211 codec second, and the one that opens supplies the
// operations table the other functions call through. get_settings and vopui_set_output work on
// owner->audio and return early while it is NULL. The variables below are shared with the back
// ends, and calls to the layers above go through the stored hooks.
int        acp_out;
int        enable_speaker;
int        side_tone;
int        ep_vol;
bl_record *bl;
int        audio_opened;

static audio_hooks hooks;

static int store_level(const char *key, int absent);

void audio_set_hooks(const audio_hooks *h)
{
    // The table is copied, so the caller's own need not live on. NULL stores a table of null
    // pointers, which the test before each hook call skips.
    hooks = h ? *h : audio_hooks{};
}

bl_record *audio_bl_create(int gpio_id, int ctl_fd)
{
    return hooks.bl_create ? hooks.bl_create(gpio_id, ctl_fd) : nullptr;
}

int open_audio(audio_owner *owner)
{
    if (audio_opened != 0)
        return 0;
    audio *a = static_cast<audio *>(calloc(1, sizeof *a));
    if (!a) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    // calloc leaves the buffers, positions and queue empty, but 0 is a valid descriptor and
    // dsp_stop_music takes 0 or more as open, so both descriptors must start at -1.
    a->play_fd = -1;
    a->ctl_fd = -1;
    owner->audio = a;
    int dsp = 0;
    if (dsp_init(a) == 0) {
        dsp = 1;
        if (bl && hooks.bl_set_ui)
            hooks.bl_set_ui(bl, owner->ui);
        // The table is set only after dsp_init has returned, which is why dsp_init calls
        // dsp_set_port directly and not through a->ops.
        a->ops = &dsp_ops;
        register_itimer(a, itimer_dsp_play_ring);
    } else if (ep7211_init(a) == 0) {
        set_tone_mode(a);
        a->ops = &ep7211_ops;
        load_music_file(a);                 /* nothing else would fill the sound table */
    } else {
        EVLOG(1, "SYS ERROR: %m");
        free(a);
        owner->audio = nullptr;
        return -1;
    }
    if (dsp) {
        printf("enable_acp_en_monitor: CGPIO2 %d\n", DSP_ACP_EN_PIN);
        fflush(stdout);
        dsp_request(a->ctl_fd, DSP_REQ_ACP_MONITOR, DSP_ACP_EN_PIN);
    }
    fprintf(stderr, "%s():%d: Open audio device succeed !!!!!!!!!!!!!!!!!!\n", __func__, __LINE__);
    audio_opened++;
    owner->audio_ready = 1;
    a->inband_dtmf = 0;
    a->muted = 0;
    a->ringing = 0;
    a->ops->enable_dtmf(a, 1);
    get_settings(owner);
    const char *inband = getsyscfg("INBAND_DTMF");
    a->inband_dtmf = inband && strcmp(inband, "1") == 0;
    a->ops->set_port(a, PORT_CODEC_GAIN, -6);
    return 0;
}

/* strtol with base 0 of at most 9 characters of the key's value; `absent` when it has none. */
static int store_level(const char *key, int absent)
{
    const char *v = getsyscfg(key);
    if (!v || !v[0])
        return absent;
    // Base 0 accepts "12", "0x0c" and "014" alike as 12. Text that does not start with a number
    // gives 0, not `absent`.
    char text[10];
    snprintf(text, sizeof text, "%s", v);
    return (int)strtol(text, nullptr, 0);
}

void get_settings(audio_owner *owner)
{
    audio *a = owner->audio;
    if (!a)
        return;
    a->speaker_level = store_level("speaker", 0);
    a->handset_level = store_level("handset", 0);
    a->ring_level = store_level("ring", 1);
    a->gray_level = store_level("gray", 0);
    if (hooks.ring_vol_icon)
        hooks.ring_vol_icon(owner, a->ring_level);
    if (owner->lcd_type == 0 || owner->lcd_type == 1)
        a->ops->set_port(a, PORT_CONTRAST, a->gray_level);
}

int vopui_set_output(audio_owner *owner, const char *output)
{
    audio *a = owner->audio;
    if (!a || a->ringing)
        return 0;
    fprintf(stderr, "%s():%d: set output to %s\n", __func__, __LINE__, output);
    if (strcmp(output, "handset") == 0) {
        // While the ACP path is selected the output is left alone and only the gain is applied.
        if (acp_out == 0)
            a->ops->set_port(a, PORT_OUTPUT, 0);
        a->ops->set_port(a, PORT_GAIN, ep_vol);
    }
    return 0;
}

int load_file(const char *path, unsigned char **place)
{
    int fd = open(devpath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        EVLOG(4, "file: %s", path);
        return -1;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    // The length is returned as an int, so a larger file is refused here rather than cut.
    if (size < 0 || size > 0x7fffffff || lseek(fd, 0, SEEK_SET) < 0) {
        EVLOG(2, "FAILED");
        close(fd);
        return -1;
    }
    /* one byte more, so an empty file still gets a buffer of its own */
    unsigned char *buf = static_cast<unsigned char *>(malloc((size_t)size + 1));
    if (!buf) {
        EVLOG(2, "FAILED");
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < (size_t)size) {
        ssize_t n = read(fd, buf + got, (size_t)size - got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a lasting error ends the loop. Whatever arrived by then is returned as
        // the length; it counts as a failure only when a non-empty file gave no bytes at all.
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (got == 0 && size > 0) {
        EVLOG(2, "FAILED");
        free(buf);
        return -1;
    }
    *place = buf;
    return (int)got;
}

void audio_forget(audio_owner *owner)
{
    audio *a = owner->audio;
    if (a) {
        // The address of the operations table tells which back end opened, so that one closes its
        // nodes before the record is freed.
        if (a->ops == &dsp_ops)
            dsp_forget(a);
        else if (a->ops == &ep7211_ops)
            ep7211_forget(a);
        free(a);
    }
    owner->audio = nullptr;
    owner->audio_ready = 0;
    audio_opened = 0;
    bl = nullptr;
}
