#include "phone/volume/volume.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <libintl.h>
#include <string>

#include "audio/audio.h"
#include "lights/lights.h"
#include "phone/hold/hold.h"
#include "phone/volume/borrowed.h"
#include "syscfg/syscfg.h"
#include "vop/vopui.h"

/* ---- contents ----
 * the three stored levels (set_volume2 and its pieces); the state wrappers; STO and the icon;
 * the colour panel's up/down levels and their saving.
 */
static int  step_level(int level, const char *key);
static void store_level(const char *key, int level);
static void show_level(vopui_struct *r, const char *title);
static void key_click(vopui_struct *r);
static void show_icon(vopui_struct *r, int state);
static int  reload_after(ui_client *ctx, const char *data, const char *name,
                         const ui_state_row *table, int timeout, int channel);
static void oled_step(vopui_struct *r, int up);
static void ring_bells(vopui_struct *r, int level);

static vopui_struct *record_of(ui_client *ctx)
{
    return reinterpret_cast<vopui_struct *>(ctx);   /* the record begins with its header */
}

/* ---- the three stored levels --------------------------------------------------------------- */

/* 'l' is one up, 'r' one down, within 0..5; any other key keeps the level.  A level the store
 * brought in from outside that range is pulled back into it. */
static int step_level(int level, const char *key)
{
    if (key && key[0] == 'l')
        level++;
    else if (key && key[0] == 'r')
        level--;
    if (level < 0)
        return 0;
    return level > VOLUME_LEVEL_MAX ? VOLUME_LEVEL_MAX : level;
}

static void store_level(const char *key, int level)
{
    char text[16];
    snprintf(text, sizeof text, "%d", level);
    setsyscfg(key, text);
    syscfg_save();
}

static void show_level(vopui_struct *r, const char *title)
{
    std::string screen = std::string("disp\n<S \n<M") + title +
                         "\n<M \n\nnotify\n<MPress STO to save\n<MPress CLR to exit\n";
    ui_client_display(&r->ui, screen.c_str());
}

static void show_icon(vopui_struct *r, int state)
{
    const uint8_t icon[2] = { (uint8_t)VOLUME_ICON_KIND, (uint8_t)state };
    ui_client_icon(&r->ui, icon);
}

/* The click of a volume key.  While a ring plays the tone carries the keep-sound flag, so the
 * ring goes on under the click, and the voice path stays where the ring put it.  arrow_timer
 * ends the click 100 ms later. */
static void key_click(vopui_struct *r)
{
    audio *a = r->owner.audio;
    int tone = r->ring_adjust | VOLUME_CLICK_TONE;
    printf("tone %d\n", tone);
    if (!a)
        return;
    if (tone == VOLUME_CLICK_TONE) {
        if (acp_out == 0)
            a->ops->set_port(a, PORT_OUTPUT, 5);
        a->ops->set_port(a, PORT_GAIN, kt_vol);
    } else {
        a->ops->set_port(a, PORT_GAIN, ep_vol);
    }
    a->ops->play_tone(a, tone);
}

int set_volume2(vopui_struct *r, const char *key)
{
    audio *a = r->owner.audio;
    start_timer(r->arrow_timer, 1);
    if (key && key[0] == 'G')
        r->vol_target = VOLUME_RINGER;
    else if (key && key[0] == 'g')
        r->vol_target = VOLUME_KEY_TONE;

    int level;
    switch (r->vol_target) {
    case VOLUME_EARPIECE:
        level = r->ep_level = step_level(r->ep_level, key);
        store_level("EP_VOL", level);
        ep_vol = vopui_gain(level);
        if (a)
            a->ops->set_port(a, PORT_GAIN, ep_vol);
        show_level(r, "Earpiece Volume");
        break;
    case VOLUME_RINGER:
        level = r->rg_level = step_level(r->rg_level, key);
        store_level("RG_VOL", level);
        rg_vol = vopui_gain(level);
        if (a)
            a->ops->set_port(a, PORT_GAIN, rg_vol);
        fprintf(stderr, "%s:%d(): set ringer volume GAIN to %x\n", __FILE_NAME__, __LINE__,
                rg_vol);
        show_level(r, "Ringer Volume");
        break;
    case VOLUME_KEY_TONE:
        level = r->kt_level = step_level(r->kt_level, key);
        store_level("KT_VOL", level);
        kt_vol = volume_kt_gain(level);   /* heard only in the click: no port for it here */
        show_level(r, "Key Tone Volume");
        break;
    default:
        return 0;
    }
    show_icon(r, level);
    fprintf(stderr, "%s:%d():CHECKPOINT\n", __FILE_NAME__, __LINE__);
    key_click(r);
    return 0;
}

/* ---- the state wrappers -------------------------------------------------------------------- */

/* The level changed and the state loaded again.  Channel 2, when asked, goes up first so that
 * the volume screen covers the call or dialling screen; a second key while it is up keeps it
 * (change_channel refuses the channel already in use). */
static int reload_after(ui_client *ctx, const char *data, const char *name,
                        const ui_state_row *table, int timeout, int channel)
{
    vopui_struct *r = record_of(ctx);
    if (channel)
        change_channel(r, channel);
    r->vol_icon_shown = 1;
    set_volume2(r, data);
    ui_client_load_state(&r->ui, name, table, timeout);
    return 0;
}

int set_volume_in_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    fprintf(stderr, "%s:%s():%d\n", __FILE_NAME__, __func__, __LINE__);
    return reload_after(ctx, data, "IDLE", idle_state, VOLUME_SHOW_S, 0);
}

int set_volume_in_ringing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    return reload_after(ctx, data, "IN RINGING STATE", adjust_volume_in_ringing_state,
                        VOLUME_SHOW_S, 0);
}

int set_volume_in_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    return reload_after(ctx, data, "IN CALLING STATE", in_calling_state, VOLUME_SHOW_S, 2);
}

int set_volume_in_dialing_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    return reload_after(ctx, data, "AWAITING INPUT", awaiting_input_state, VOLUME_SHOW_S, 2);
}

int set_volume_in_another_calling_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    return reload_after(ctx, data, "ANOTHER CALLING", another_call_in_progress_state, 0, 0);
}

int set_volume_in_conf_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    return reload_after(ctx, data, "IN CONFERENCE STATE", conf_state, 0, 0);
}

/* ---- STO and the icon ---------------------------------------------------------------------- */

int save_volume(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    static const struct {
        int         target;
        const char *working, *saved;
    } keys[] = {
        { VOLUME_EARPIECE, "EP_VOL", "SAVEEP_VOL" },
        { VOLUME_RINGER, "RG_VOL", "SAVERG_VOL" },
        { VOLUME_KEY_TONE, "KT_VOL", "SAVEKT_VOL" },
    };
    vopui_struct *r = record_of(ctx);
    for (const auto &k : keys) {
        if (k.target != r->vol_target)
            continue;
        const char *v = getsyscfg(k.working);
        std::string text = v ? v : "";   /* a copy: setting a key may move the store's texts */
        setsyscfg(k.saved, text.c_str());
        fprintf(stderr, "%s():%d: set %s=%s\n", __func__, __LINE__, k.saved, text.c_str());
        syscfg_save();
    }
    return 0;
}

void hide_vol_icon(vopui_struct *r)
{
    show_icon(r, VOLUME_ICON_HIDE);
}

/* ---- the colour panel's up/down levels ----------------------------------------------------- */

int tavrel_set_volume(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    if (r->owner.lcd_type != 3)
        return 0;
    fprintf(stderr, "%s:%s():%d\n", __FILE_NAME__, __func__, __LINE__);
    change_channel(r, 3);
    r->vol_changed = 1;
    if (data && data[0] == 'd')
        set_volume_down(r);
    else
        set_volume_up(r);
    stop_timer(r->vol_timer);
    start_timer(r->vol_timer, 1);
    return 0;
}

void set_volume_up(vopui_struct *r)
{
    oled_step(r, 1);
}

void set_volume_down(vopui_struct *r)
{
    oled_step(r, 0);
}

/* The bells of the text panel follow the ring level. */
static void ring_bells(vopui_struct *r, int level)
{
    ring_vol_icon(vopui_lights(r), level);
}

static void oled_step(vopui_struct *r, int up)
{
    audio *a = r->owner.audio;
    if (!a) {
        EVLOG(4, "no audio record: the up/down levels are not there");
        return;
    }
    int *level = a->ringing ? &a->ring_level : &a->speaker_level;
    if (up && *level < VOLUME_LEVEL_MAX)
        (*level)++;
    else if (!up && *level > 0)
        (*level)--;
    if (*level < 0)
        *level = 0;   /* a level read from the store may lie outside 0..5 */
    if (*level > VOLUME_LEVEL_MAX)
        *level = VOLUME_LEVEL_MAX;
    std::string bar(static_cast<size_t>(*level) + 1, '*');

    std::string text;
    if (a->ringing) {
        ring_bells(r, *level);
        a->ops->set_port(a, PORT_GAIN, *level);   /* the level itself is the gain here */
        a->ops->mute(a, *level == 0 ? 2 : 0);
        text = std::string("ALPHABET:") + dcgettext(nullptr, "RING:", LC_MESSAGES) + " " + bar;
    } else {
        a->ops->set_port(a, PORT_GAIN, *level);
        std::string line = std::string(dcgettext(nullptr, "SPEAKER:", LC_MESSAGES)) + " " + bar;
        text = "ALPHABET:" + line.substr(0, VOLUME_TEXT_MAX);
    }
    text.resize(std::min(text.size(), (size_t)VOLUME_TEXT_MAX));
    /* panod draws screen markup only: the level goes out as a screen of its own, its words on
     * the line where a read-out shows its number */
    std::string screen = "disp\n<L \n<M" + text.substr(strlen("ALPHABET:")) + "\n";
    ui_client_display2(&r->ui, screen.c_str());
}

int set_vol_timeout(void *record)
{
    vopui_struct *r = static_cast<vopui_struct *>(record);
    audio *a = r->owner.audio;
    if (a)
        save_volume_and_gray(a->speaker_level, a->handset_level, a->ring_level, a->gray_level);
    close_channel(r, 3);
    return 0;
}
