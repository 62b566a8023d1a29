/*
 * leds - the speaker (7), hold (8) and network (9) LEDs, steady or blinking.  A blinking LED
 * runs on two timers of the main record: the off-timer's interval is the lit time, the
 * on-timer's the dark time; each expiry switches the LED and starts the other timer.
 */
#include "lights/lights.h"

#include "gpio/gpiodev.h"

int net_led_requested;

void led(int id, int lcd_type, int off)
{
    (void)lcd_type;                       /* one driver for every panel */
    gpiodev_led(id, off);
}

static void steady(lights_owner *o, int id, app_timer *off_timer, app_timer *on_timer, int on)
{
    stop_timer(off_timer);
    stop_timer(on_timer);
    led(id, o->media.lcd_type, on ? 0 : 1);
}

void hold_led(lights_owner *o, int on)
{
    steady(o, LED_HOLD, o->hold_led_off_timer, o->hold_led_on_timer, on);
}

void speaker_led(lights_owner *o, int on)
{
    steady(o, LED_SPEAKER, o->spk_led_off_timer, o->spk_led_on_timer, on);
}

void network_led(lights_owner *o, int on)
{
    steady(o, LED_NETWORK, o->net_led_off_timer, o->net_led_on_timer, on);
}

/* Lit now, dark when the off-timer expires. */
static int blink_on(lights_owner *o, int id, app_timer *off_timer)
{
    led(id, o->media.lcd_type, 0);
    start_timer(off_timer, 1);
    return 0;
}

/* Dark now, lit again when the on-timer expires. */
static int blink_off(lights_owner *o, int id, app_timer *on_timer)
{
    led(id, o->media.lcd_type, 1);
    start_timer(on_timer, 1);
    return 0;
}

int turn_on_hold_led(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    return blink_on(o, LED_HOLD, o->hold_led_off_timer);
}

int turn_off_hold_led(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    return blink_off(o, LED_HOLD, o->hold_led_on_timer);
}

int turn_on_spk_led(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    return blink_on(o, LED_SPEAKER, o->spk_led_off_timer);
}

int turn_off_spk_led(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    return blink_off(o, LED_SPEAKER, o->spk_led_on_timer);
}

int turn_on_network_led(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    return blink_on(o, LED_NETWORK, o->net_led_off_timer);
}

int turn_off_network_led(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    return blink_off(o, LED_NETWORK, o->net_led_on_timer);
}

void hold_led_blink(lights_owner *o)
{
    turn_on_hold_led(o);
}

void spk_led_blink(lights_owner *o)
{
    turn_on_spk_led(o);
}

void network_led_blink(lights_owner *o, int on)
{
    if (o->media.lcd_type != 3)
        return;
    on = on != 0;
    if (on == net_led_requested)
        return;
    net_led_requested = on;
    if (on)
        turn_on_network_led(o);
    else
        network_led(o, 0);
}
