/*
 * lights - start-up of the lights (hooks into the audio and the engine, the main record's
 * timers) and the volume key's click timer.
 */
#include "lights/lights.h"

#include <cstdio>
#include <cstdlib>

// Ties the lights to the audio, the engine and the event loop, and undoes those ties.
// lights_install hands over the callbacks, through which the audio later makes the backlight
// controller and a key restarts it. lights_create_timers fills the record's timers, which stay
// idle until the LED, icon or volume-key code starts them. arrow_timeout is one such expiry and
// picks between rg_vol and ep_vol for the gain.
int rg_vol;

static void bl_set_ui(bl_record *b, void *ui)
{
    // blCreate can return null, and there is then no controller to give the context to.
    if (b)
        b->ui = static_cast<ui_client *>(ui);
}

/* The audio knows only its part of the main record; the record itself is its ui. */
static void ring_icon_of(audio_owner *owner, int level)
{
    if (owner->ui)
        ring_vol_icon(static_cast<lights_owner *>(owner->ui), level);
}

/* A key restarts the controller the audio made, which may come after the hook is set. */
static int key_start_bl(void *record, int ms, int mode)
{
    (void)record;
    return start_bl(bl, ms, mode);
}

void lights_install(void)
{
    audio_hooks h{};
    h.bl_create = blCreate;
    h.bl_set_ui = bl_set_ui;
    h.ring_vol_icon = ring_icon_of;
    audio_set_hooks(&h);
    ui_client_set_start_bl(key_start_bl, nullptr);
}

int lights_create_timers(lights_owner *o)
{
    struct {
        app_timer  **slot;
        int          ms;
        app_timer_cb cb;
    } rows[] = {
        { &o->arrow_timer, 100, arrow_timeout },
        { &o->hold_led_off_timer, 500, turn_off_hold_led },
        { &o->hold_led_on_timer, 500, turn_on_hold_led },
        { &o->spk_led_off_timer, 100, turn_off_spk_led },
        { &o->spk_led_on_timer, 100, turn_on_spk_led },
        { &o->net_led_off_timer, 1500, turn_off_network_led },
        { &o->net_led_on_timer, 1500, turn_on_network_led },
        { &o->icon_timer, 1000, icon_flashing },
    };
    for (auto &r : rows) {
        // Other LCD types skip the row and leave icon_timer untouched.
        if (r.slot == &o->icon_timer && o->media.lcd_type != 0 && o->media.lcd_type != 1)
            continue;
        *r.slot = create_timer(r.ms, o, r.cb);
        if (!*r.slot) {
            // Timers made by earlier rows stay in the record, where lights_forget finds and
            // destroys them.
            EVLOG(1, "SYS ERROR: %m");
            return -1;
        }
    }
    return 0;
}

void lights_forget(lights_owner *o)
{
    app_timer **timers[] = { &o->icon_timer,        &o->arrow_timer,       &o->hold_led_off_timer,
                             &o->hold_led_on_timer, &o->spk_led_off_timer, &o->spk_led_on_timer,
                             &o->net_led_off_timer, &o->net_led_on_timer };
    for (app_timer **t : timers) {
        destroy_timer(*t);
        *t = nullptr;
    }
    // The timer goes before the record it has as data. With bl null, a later start_bl does
    // nothing.
    if (bl) {
        destroy_timer(bl->timer);
        free(bl);
        bl = nullptr;
    }
    // Clears only the copies in memory; nothing is written to the panel.
    icon_mask_a = icon_mask_b = icon_mask_c = 0;
    net_led_requested = 0;
    icon_flash_phase = 0;
    audio_set_hooks(nullptr);
    ui_client_set_start_bl(nullptr, nullptr);
}

int arrow_timeout(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    audio *a = o->media.audio;
    if (a) {
        a->ops->play_tone(a, o->ring_adjust);
        // Output returns to port value 0 only when both flags are 0; with either set it stays
        // where it is.
        if (enable_speaker == 0 && acp_out == 0) {
            fprintf(stderr, "%s():%d: speaker switch to 0\n", __func__, __LINE__);
            a->ops->set_port(a, PORT_OUTPUT, 0);
        }
        int gain = enable_speaker == 1 ? rg_vol : ep_vol;
        a->ops->set_port(a, PORT_GAIN, gain);
        fprintf(stderr, "%s():%d: set GAIN to %x\n", __func__, __LINE__, gain);
    }
    // Makes the timer one-shot: it runs again only when something starts it.
    stop_timer(o->arrow_timer);
    return 0;
}
